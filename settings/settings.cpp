#include "settings/settings.h"

#include <cerrno>
#include <iconv.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string_view>
#include <vector>
#include <utility>

#include "core/convert.h"
#include "core/error.h"
#include "core/files.h"

namespace siatkomir {

namespace {

constexpr std::array<std::pair<const char*, Field>, 8> kTextKeys = {{
    {"MaskEdit1", Field::MaskEdit1},
    {"MaskEdit2", Field::MaskEdit2},
    {"MaskEdit3", Field::MaskEdit3},
    {"MaskEdit4", Field::MaskEdit4},
    {"MM1B", Field::Edit_MM1B},
    {"szer", Field::Edit5},
    {"wyso", Field::Edit6},
    {"Edit1", Field::Edit1},
}};
constexpr std::array<std::pair<const char*, Flag>, 3> kFlagKeys = {{
    {"CheckBox1", Flag::CheckBox1},
    {"CheckBox2", Flag::CheckBox2},
    {"CheckBox3", Flag::CheckBox3},
}};
constexpr const char* kDecimalSignKey = "znak_dziesietny";

bool SameKey(std::string_view name, std::string_view key) {
    if (name.size() != key.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(name[i]) != lower(key[i])) return false;
    }
    return true;
}

// The value of the first line whose name (text before its first '=') is the key.
std::string ValueOf(const CalibrationTemplate& buffer, std::string_view key) {
    for (const std::string& line : buffer.Lines()) {
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos && SameKey(std::string_view(line).substr(0, eq), key)) return line.substr(eq + 1);
    }
    return {};
}

bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else
            return false;
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// A file that is not UTF-8 is read as code page 1250, the 8-bit Polish encoding
// of settings files made on Windows machines.
std::string Cp1250ToUtf8(const std::string& text) {
    iconv_t cd = iconv_open("UTF-8", "CP1250");
    if (cd == reinterpret_cast<iconv_t>(-1)) return text;
    std::string out(text.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* dst = out.data();
    std::size_t outLeft = out.size();
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &dst, &outLeft) == static_cast<std::size_t>(-1)) {
            // Bytes that code page leaves undefined become '?'.
            ++in;
            --inLeft;
            *dst++ = '?';
            --outLeft;
        }
    }
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

// The first character of a UTF-8 text (empty for an empty text).
std::string FirstCharacter(const std::string& text) {
    if (text.empty()) return {};
    std::size_t length = 1;
    while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        ++length;
    return text.substr(0, length);
}

}  // namespace

void CreateSettingsFolder(const std::string& path) {
    // Every missing folder above the file, as `mkdir -p` would.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0700);
}

namespace {

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    // No usable HOME (a service, `env -i`): the account's own home folder. The
    // root folder stands for no home at all in many accounts' entries.
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> strings(16384);
    if (::getpwuid_r(::getuid(), &entry, strings.data(), strings.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/' || std::string_view(found->pw_dir) == "/")
        return {};
    return found->pw_dir;
}

void RefuseWithoutPath(const std::string& path) {
    if (path.empty()) throw AppError(kNoHomeFolderMessage);
}

}  // namespace

std::string UserHomeFolder() {
    return HomeFolder();
}

std::string DefaultSettingsPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const std::string home = HomeFolder();
        if (home.empty()) return {};
        base = home + "/.config";
    }
    return base + "/siatkomir/tyczkownia.ini";
}

void LoadSettings(SheetFields& fields, CalibrationTemplate& buffer, const std::string& path) {
    fields.SetDecimalSign(".");
    RefuseWithoutPath(path);
    WhileDoing("reading the settings file " + path, [&] { ApplySettingsText(fields, buffer, ReadWholeFile(path)); });
}

void ApplySettingsText(SheetFields& fields, CalibrationTemplate& buffer, std::string text) {
    if (!IsValidUtf8(text)) text = Cp1250ToUtf8(text);
    buffer.SetText(text);

    for (const auto& [key, field] : kTextKeys)
        fields.SetText(field, ValueOf(buffer, key));
    for (const auto& [key, flag] : kFlagKeys)
        fields.SetChecked(flag, StrToInt(ValueOf(buffer, key)) != 0);

    const std::string sign = FirstCharacter(ValueOf(buffer, kDecimalSignKey));
    fields.SetDecimalSign(sign);
    if (sign == ",") fields.SetRadioGroup1(DecimalChoice::Przecinek);
}

void LoadTemplate(CalibrationTemplate& buffer, const std::string& path) {
    try {
        WhileDoing("reading the template " + path, [&] { buffer.SetText(ReadWholeFile(path)); });
    } catch (const AppError& error) {
        buffer.SetTemplateMissing(error.what());
        throw;
    }
    buffer.SetTemplateLoaded();
}

std::string SettingsText(const SheetFields& fields) {
    std::string text;
    const auto line = [&](const char* key, const std::string& value) {
        if (!value.empty()) text += std::string(key) + "=" + value + "\r\n";
    };
    for (const auto& [key, field] : kTextKeys)
        line(key, fields.Text(field));
    for (const auto& [key, flag] : kFlagKeys)
        line(key, fields.Checked(flag) ? "1" : "0");
    // The key is written even for the empty sign, so the next start reads it back empty.
    text += std::string(kDecimalSignKey) + "=" + fields.DecimalSign() + "\r\n";
    return text;
}

void SaveSettings(const SheetFields& fields, CalibrationTemplate& buffer, const std::string& path) {
    WhileDoing("writing the settings file " + path, [&] {
        buffer.Clear();
        const std::string text = SettingsText(fields);
        buffer.SetText(text.substr(0, text.size() - 2));
        RefuseWithoutPath(path);
        CreateSettingsFolder(path);
        // A settings file that is a symbolic link (kept in a synced folder, say)
        // stays one: the new file goes where the link leads.
        const std::string target = FollowLinks(path);
        // A file that cannot be written through (a full disk, a size limit) is, to
        // the user, a settings file that could not be created: one message for both.
        // The previous file stays whole either way.
        try {
            WriteFileAtomically(target, text, path);
        } catch (const AppError&) {
            throw AppError(messages::CannotCreateFile(path));
        }
    });
}

namespace {

// Nothing at all at the path, not even a dangling link.
bool Absent(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) != 0 && errno == ENOENT;
}

}  // namespace

void LoadAtStartUp(SheetFields& fields, CalibrationTemplate& buffer, const std::string& settingsPath,
                   const std::string& templatePath, const std::string& defaultsPath) {
    if (settingsPath.empty()) {
        // No home folder is no first run: it stays so at every start. The
        // template is loaded all the same, or no save could ever succeed.
        fields.SetDecimalSign(".");
        LoadTemplate(buffer, templatePath);
        fields.SetEdit1Enabled(fields.Checked(Flag::CheckBox2));
        throw AppError(kNoHomeFolderMessage);
    }
    fields.SetDecimalSign(".");
    std::string settingsText;
    // The first run of an installed program: its defaults, without a word.
    bool fromDefaults = false;
    if (!defaultsPath.empty() && Absent(settingsPath)) {
        try {
            settingsText = ReadWholeFile(defaultsPath);
            fromDefaults = true;
        } catch (const AppError&) {}
    }
    if (!fromDefaults) try {
            WhileDoing("reading the settings file " + settingsPath,
                       [&] { settingsText = ReadWholeFile(settingsPath); });
        } catch (const AppError&) {
            // A first run: nothing to apply, and the user is told so. The template
            // is there all the same, and without it every save would fail; when it
            // is missing too, the save says so.
            try {
                LoadTemplate(buffer, templatePath);
            } catch (const AppError&) {}
            throw;
        }
    ApplySettingsText(fields, buffer, std::move(settingsText));
    LoadTemplate(buffer, templatePath);
    fields.SetEdit1Enabled(fields.Checked(Flag::CheckBox2));
}

}  // namespace siatkomir
