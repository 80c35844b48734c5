// The application's error handler: every error raised inside an event handler
// ends that handler and is shown here, in a modal box with a stop icon, and the
// program goes on. Handlers are wrapped with Guarded().
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

class QString;
class QWidget;

namespace siatkomir {

// The message as the box shows it: a '.' appended when the text is not empty and
// its last character has a code above that of '.'.
std::string DisplayedMessage(std::string_view message);

// The application's title from the executable's path: the file name without its
// folder, cut at its first '.', every character after the first in lower case.
std::string ApplicationTitleFor(std::string_view executablePath);

// Shows `message` through the application's error handler.
void ShowApplicationError(const std::string& message);

// Tests (and anything headless) can take the messages instead of a modal box.
using ErrorSink = std::function<void(const std::string& shownText)>;
void SetErrorSink(ErrorSink sink);

// The program's own notices ("Najpierw oznacz wszystkie punkty."): a plain modal
// box with an OK button, no icon and the toolkit's default title. Tests can take
// them through their own sink, like the errors.
void ShowPlainMessage(const std::string& text);
void SetPlainMessageSink(ErrorSink sink);

// The text an exception shows: its message, except that running out of memory
// reads "Out of memory while <doing>" rather than the C++ library's type name.
std::string MessageOf(const std::exception& error, std::string_view doing);

// Runs `handler`; an exception it raises is shown and swallowed. Returns whether
// the handler ran to its end. `doing` completes the out-of-memory message when
// nothing closer to the work has said what was being done.
bool Guarded(const std::function<void()>& handler, std::string_view doing = "carrying out the command");

}  // namespace siatkomir
