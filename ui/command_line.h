// The program's command line: `siatkomir [FILE]` or `siatkomir --review
// FOLDER` (the folder's review list worked through), plus --help and --version,
// which print and end the run before anything needs a display. The toolkit's
// own options (-platform, -display, ...) are taken out by the toolkit before
// ParseCommandLine sees the rest. Nothing here touches the windows.
#pragma once

#include <string>

namespace siatkomir {

struct CommandLine {
    enum class Action { Run, Help, Version, Wrong };
    Action What = Action::Run;
    std::string File;         // the picture to open at start, empty for none
    std::string Error;        // for Wrong: what is wrong, for the user
    std::string Review = {};  // the folder whose review list to open at start, empty for none
};

// Only --help/-h and --version/-V, looked for before the toolkit starts (which
// needs a display). Everything else is Run.
CommandLine InformationRequest(int argc, const char* const* argv);

// The whole command line, once the toolkit has taken its options out: at most
// one file ("--" ends the options, so a file may begin with '-'), or
// --review FOLDER (also --review=FOLDER) instead of it.
CommandLine ParseCommandLine(int argc, const char* const* argv);

std::string HelpText(const std::string& version);
std::string VersionText(const std::string& version);

}  // namespace siatkomir
