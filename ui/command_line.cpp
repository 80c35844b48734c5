/*
 * Turns the program's arguments into a CommandLine value and builds the texts for help and
 * version. InformationRequest is a first pass that looks for the two printing options and lets
 * everything else through as Run. ParseCommandLine reads the arguments strictly and stops at the
 * first error. Both share the same option tests and both treat "--" as the end of options.
 */
#include "ui/command_line.h"

#include <string_view>

#include "picture/formats/picture_format.h"

namespace siatkomir {

namespace {

bool IsHelp(std::string_view argument) {
    return argument == "--help" || argument == "-h";
}
// The short form is a capital V; "-v" is refused by ParseCommandLine as an unknown option.
bool IsVersion(std::string_view argument) {
    return argument == "--version" || argument == "-V";
}

// "jpg, jpeg, bmp, ...": every extension the loader opens.
std::string PictureExtensions() {
    std::string list;
    for (const picture::PictureFormat& format : picture::kPictureFormats) {
        for (const std::string_view extension : format.Extensions) {
            // An empty entry would otherwise leave a stray ", " in the list.
            if (extension.empty()) continue;
            if (!list.empty()) list += ", ";
            list += extension;
        }
    }
    return list;
}

}  // namespace

CommandLine InformationRequest(int argc, const char* const* argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--") break;
        if (IsHelp(argument)) return {CommandLine::Action::Help, {}, {}};
        // Unknown options do not stop this pass: "--foo --help" gives Help here, while
        // ParseCommandLine answers Wrong at "--foo".
        if (IsVersion(argument)) return {CommandLine::Action::Version, {}, {}};
    }
    return line;
}

CommandLine ParseCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && IsHelp(argument)) return {CommandLine::Action::Help, {}, {}};
        if (!optionsEnded && IsVersion(argument)) return {CommandLine::Action::Version, {}, {}};
        // This test has to come before the general one for a leading '-', which would refuse
        // --review as unknown.
        if (!optionsEnded && (argument == "--review" || argument.starts_with("--review="))) {
            if (argument == "--review" && i + 1 == argc)
                return {CommandLine::Action::Wrong, {}, "--review: brak katalogu"};
            // The separate form takes the next argument and moves i past it, so the folder is not
            // read again as a file. The check above ensures that there is one. The joined form
            // cuts the nine characters of "--review=", so "--review=mapy" gives "mapy". A repeated
            // --review replaces the earlier folder.
            line.Review = argument == "--review" ? std::string(argv[++i]) : std::string(argument.substr(9));
            if (line.Review.empty()) return {CommandLine::Action::Wrong, {}, "--review: brak katalogu"};
            continue;
        }
        // A lone "-" is too short to count as an option and is taken as a file name.
        if (!optionsEnded && argument.size() > 1 && argument[0] == '-')
            return {CommandLine::Action::Wrong, {}, "nieznana opcja " + std::string(argument)};
        if (!line.File.empty()) return {CommandLine::Action::Wrong, {}, "można otworzyć tylko jeden plik naraz"};
        line.File = argument;
    }
    // Checked after the loop, so the file and --review exclude each other in whichever order they
    // were given.
    if (!line.File.empty() && !line.Review.empty())
        return {CommandLine::Action::Wrong, {}, "--review otwiera skany z listy: bez pliku"};
    return line;
}

// The extensions come from the format table, so the help follows it when a format is added.
std::string HelpText(const std::string& version) {
    return "Użycie: siatkomir [PLIK]\n"
           "Siatkomir " +
           version +
           " - kalibracja zeskanowanych arkuszy map dla OziExplorera.\n"
           "\n"
           "  PLIK           skan arkusza (" +
           PictureExtensions() +
           ")\n"
           "                 otwierany od razu, jak wybrany w oknie \"Wczytaj Mapę\"\n"
           "  --review KATALOG\n"
           "                 skany z listy siatkomir-do-przejrzenia.txt w KATALOGU (zostawione\n"
           "                 przez siatkomir-batch) otwierane po kolei, każdy z powodem;\n"
           "                 skan z zapisanym plikiem .map znika z listy\n"
           "  -h, --help     ten opis\n"
           "  -V, --version  wersja programu\n"
           "\n"
           "Szablon pusty.map: z katalogu startowego, potem z $XDG_CONFIG_HOME/siatkomir/\n"
           "(zwykle ~/.config/siatkomir/), potem domyślny z instalacji (share/siatkomir/).\n"
           "Ustawienia: $XDG_CONFIG_HOME/siatkomir/tyczkownia.ini. Zob. man siatkomir.\n";
}

std::string VersionText(const std::string& version) {
    return "siatkomir " + version + "\n";
}

}  // namespace siatkomir
