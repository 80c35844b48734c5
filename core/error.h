// The one error type of the program. Its message is the text the user sees
// (before the error handler's final full stop); nothing else is attached.
#pragma once

#include <stdexcept>
#include <string>

namespace siatkomir {

class AppError : public std::runtime_error {
public:
    explicit AppError(const std::string& message) : std::runtime_error(message) {}
};

namespace messages {
inline constexpr const char* kFloatOverflow = "Floating point overflow";
inline constexpr const char* kFloatDivideByZero = "Floating point division by zero";
inline constexpr const char* kFloatInvalid = "Invalid floating point operation";
inline constexpr const char* kStreamWrite = "Stream write error";

std::string InvalidInteger(const std::string& text);  // "'%s' is not a valid integer value"
std::string InvalidFloat(const std::string& text);    // "'%s' is not a valid floating point value"
std::string CannotOpenFile(const std::string& path);  // "Cannot open file %s"
std::string CannotCreateFile(const std::string& path);  // "Cannot create file %s"
}  // namespace messages

}  // namespace siatkomir
