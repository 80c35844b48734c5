/*
 * Turns exceptions thrown by a handler into text and shows it. Guarded runs the handler, MessageOf
 * picks the wording, and ShowApplicationError punctuates it and passes it to a sink or a modal
 * box. Plain notices go a parallel way with their own sink and unchanged text. Both sinks are
 * process-wide state, and an empty one means the box is used.
 */
#include "ui/error_handler.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>
#include <new>

#include "core/error.h"

namespace siatkomir {

namespace {
ErrorSink& Sink() {
    static ErrorSink sink;
    return sink;
}

ErrorSink& PlainSink() {
    static ErrorSink sink;
    return sink;
}
}  // namespace

std::string DisplayedMessage(std::string_view message) {
    std::string shown(message);
    // Compared as unsigned, so a UTF-8 letter's last byte (0x80 or above) counts as above '.';
    // "Brak pliku" gains a dot, "Stop!" does not.
    if (!shown.empty() && static_cast<unsigned char>(shown.back()) > '.') shown += '.';
    return shown;
}

std::string ApplicationTitleFor(std::string_view executablePath) {
    // Without a '/', rfind gives npos and npos + 1 wraps to 0, keeping the whole text;
    // "/opt/SIATKOMIR.bin" ends as "Siatkomir".
    std::string name(executablePath.substr(executablePath.rfind('/') + 1));
    name = name.substr(0, name.find('.'));
    // The rest of the name in lower case, letter by letter (UTF-8 aware through Qt).
    const QString title = QString::fromStdString(name);
    if (title.isEmpty()) return {};
    return (title.left(1) + title.mid(1).toLower()).toStdString();
}

// Passing an empty function brings the modal box back.
void SetErrorSink(ErrorSink sink) {
    Sink() = std::move(sink);
}

void ShowApplicationError(const std::string& message) {
    const std::string shown = DisplayedMessage(message);
    if (Sink()) {
        Sink()(shown);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), QString::fromStdString(shown),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void SetPlainMessageSink(ErrorSink sink) {
    PlainSink() = std::move(sink);
}

void ShowPlainMessage(const std::string& text) {
    if (PlainSink()) {
        PlainSink()(text);
        return;
    }
    // An empty title lets the toolkit put in its default, the application's name.
    QMessageBox box(QMessageBox::NoIcon, QString(), QString::fromStdString(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

std::string MessageOf(const std::exception& error, std::string_view doing) {
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return messages::OutOfMemory(std::string(doing));
    return error.what();
}

// Anything not derived from std::exception, other than LoadCancelled, passes through to the
// caller.
bool Guarded(const std::function<void()>& handler, std::string_view doing) {
    try {
        handler();
        return true;
    } catch (const LoadCancelled&) {
        // Called off by the user or the program's end: nothing to report.
    } catch (const std::exception& error) {
        ShowApplicationError(MessageOf(error, doing));
    }
    return false;
}

}  // namespace siatkomir
