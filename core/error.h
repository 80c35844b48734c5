// The one error type of the program. Its message is the text the user sees
// (before the error handler's final full stop); nothing else is attached.
#pragma once

#include <new>
#include <stdexcept>
#include <string>

namespace siatkomir {

class AppError : public std::runtime_error {
public:
    explicit AppError(const std::string& message) : std::runtime_error(message) {}
};

// A load called off before its end (the program is closing): nothing to tell
// the user, the command just ends.
class LoadCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "The load was called off"; }
};

namespace messages {
inline constexpr const char* kFloatOverflow = "Floating point overflow";
inline constexpr const char* kFloatDivideByZero = "Floating point division by zero";
inline constexpr const char* kFloatInvalid = "Invalid floating point operation";
inline constexpr const char* kStreamWrite = "Stream write error";

std::string InvalidInteger(const std::string& text);    // "'%s' is not a valid integer value"
std::string InvalidFloat(const std::string& text);      // "'%s' is not a valid floating point value"
std::string CannotOpenFile(const std::string& path);    // "Cannot open file %s"
std::string CannotCreateFile(const std::string& path);  // "Cannot create file %s"
std::string OutOfMemory(const std::string& doing);      // "Out of memory while %s"
}  // namespace messages

// Runs `work`; running out of memory inside it becomes the user's message
// "Out of memory while <doing>" instead of a C++ type name.
template <class Work>
decltype(auto) WhileDoing(const std::string& doing, Work&& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        throw AppError(messages::OutOfMemory(doing));
    }
}

}  // namespace siatkomir
