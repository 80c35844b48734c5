/*
 * Traces a conversion error back to the field whose text caused it. FieldReadTrace::Text logs each
 * text as an operation reads it, and WithFieldNamed takes the quoted text out of the error message
 * and looks it up in that log. The match rests on the exact wording of the messages in
 * core/convert.cpp.
 */
#include "core/field_names.h"

#include <string_view>

namespace siatkomir {

// A field without a case here would show an empty label in the error.
const char* FieldLabel(Field field) {
    switch (field) {
    case Field::MaskEdit1:
        return "długość geograficzna punktu (0,0), stopnie";
    case Field::MaskEdit2:
        return "długość geograficzna punktu (0,0), minuty";
    case Field::MaskEdit3:
        return "szerokość geograficzna punktu (0,0), stopnie";
    case Field::MaskEdit4:
        return "szerokość geograficzna punktu (0,0), minuty";
    case Field::Edit5:
        return "szerokość mapy w minutach";
    case Field::Edit6:
        return "wysokość mapy w minutach";
    case Field::Edit_MM1B:
        return "MM1B (metry/piksel)";
    case Field::Edit1:
        return "podkatalog";
    case Field::Edit1x:
        return "x narożnika 1";
    case Field::Edit1y:
        return "y narożnika 1";
    case Field::Edit2x:
        return "x narożnika 2";
    case Field::Edit2y:
        return "y narożnika 2";
    case Field::Edit3x:
        return "x narożnika 3";
    case Field::Edit3y:
        return "y narożnika 3";
    case Field::Edit4x:
        return "x narożnika 4";
    case Field::Edit4y:
        return "y narożnika 4";
    }
    return "";
}

std::string FieldReadTrace::Text(Field field) const {
    std::string text = fields_.Text(field);
    // Logged before the caller converts the text, so the read that fails is already the last
    // entry.
    reads_.emplace_back(field, text);
    return text;
}

std::string FieldReadTrace::WithFieldNamed(const std::string& message) const {
    // The quoted text is what the conversion was given, the field's text as read.
    static constexpr std::string_view kEndings[] = {"' is not a valid floating point value",
                                                    "' is not a valid integer value"};
    for (const std::string_view ending : kEndings) {
        // The extra character is the opening quote. The size test must come first, as it keeps the
        // subtraction below from wrapping.
        if (message.size() < ending.size() + 1 || message.front() != '\'' ||
            message.compare(message.size() - ending.size(), ending.size(), ending) != 0)
            continue;
        // Empty for an empty field. Searching from the end matters when fields share a text: "1.5"
        // is fine as minutes in MaskEdit4, then fails as whole degrees in MaskEdit3, and the later
        // read is the one named.
        const std::string quoted = message.substr(1, message.size() - ending.size() - 1);
        // Converted as soon as read: the latest read of that text is the one.
        for (auto read = reads_.rbegin(); read != reads_.rend(); ++read)
            if (read->second == quoted)
                return message + ".\nPole: " + FieldLabel(read->first) + " (" + FieldName(read->first) + ").";
    }
    // An unchanged message tells NamingTheFailedField to rethrow the original error.
    return message;
}

}  // namespace siatkomir
