/*
 * Cuts a text into lines and joins them again with CR LF, so mixed line breaks come out uniform
 * while the bytes within the lines stay as they were.
 */
#include "mapfile/calibration_template.h"

namespace siatkomir {

void CalibrationTemplate::SetText(std::string_view text) {
    lines_.clear();
    // Counted first, so a text of many short lines costs its lines and no more.
    std::size_t breaks = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++breaks;
    lines_.reserve(breaks + 1);
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines_.push_back(std::move(line));
            // A moved-from string has no promised content, so it is emptied before the next line
            // collects in it.
            line.clear();
            // Steps over the LF of a CR LF pair, so "a\r\nb" gives two lines, not three.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    lines_.push_back(std::move(line));
}

std::string CalibrationTemplate::Text() const {
    std::string text;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i > 0) text += "\r\n";
        text += lines_[i];
    }
    return text;
}

void CalibrationTemplate::SetLine(std::size_t n, std::string text) {
    if (n < lines_.size()) lines_[n] = std::move(text);
}

}  // namespace siatkomir
