// The line buffer behind the main window (MemoMAP): the calibration template's
// lines, numbered from 0, as 8-bit bytes that pass through untouched. It also
// serves the settings file as scratch. It knows nothing of what the lines mean.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace siatkomir {

class CalibrationTemplate {
public:
    // CR LF, a lone CR and a lone LF each end a line; a text that ends with a line
    // break has one more, empty, line; an empty text is one empty line.
    void SetText(std::string_view text);
    // All lines joined by CR LF, no break after the last one.
    std::string Text() const;

    std::size_t LineCount() const { return lines_.size(); }
    const std::string& Line(std::size_t n) const { return lines_.at(n); }
    // Replaces line n when there is one; otherwise does nothing.
    void SetLine(std::size_t n, std::string text);
    void Clear() { lines_.clear(); }
    void Append(std::string line) { lines_.push_back(std::move(line)); }
    const std::vector<std::string>& Lines() const { return lines_; }

    // Whether the template file was read at start-up; when not, why not (the
    // message of the failed or skipped load), which the save raises again.
    bool TemplateLoaded() const { return !templateMissing_; }
    const std::string& TemplateMissingMessage() const { return *templateMissing_; }
    void SetTemplateLoaded() { templateMissing_.reset(); }
    void SetTemplateMissing(std::string message) { templateMissing_ = std::move(message); }

private:
    std::vector<std::string> lines_;
    std::optional<std::string> templateMissing_ = std::string("Cannot open file pusty.map");
};

}  // namespace siatkomir
