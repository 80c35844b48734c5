#include "ui/slow_work.h"

#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include "core/error.h"

namespace siatkomir {
namespace {

QPointer<QWidget> programWindow;

// The wait that is running (only one can: input is held meanwhile). Touched
// on the GUI thread alone.
struct Wait {
    std::atomic<bool>& Cancel;
    QEventLoop& Loop;
    bool CalledOff = false;
};
Wait* runningWait = nullptr;

bool IsUserInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

// Input to any window is dropped while the work runs: a click or key would
// otherwise reach the dialog whose command is running and start it again.
// Mouse button and key releases pass, so that a press from before the wait
// ends where it began.
// A close request for another window than the program's is refused too (the
// dialog closes by itself once its load is done), until the work is called
// off: the program's end may close every window.
class InputHold : public QObject {
public:
    explicit InputHold(const Wait& wait) : wait_(wait) { qApp->installEventFilter(this); }
    ~InputHold() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (IsUserInput(event->type())) return true;
        if (event->type() == QEvent::Close && !wait_.CalledOff && target->isWidgetType() &&
            target != programWindow.data() && static_cast<QWidget*>(target)->isWindow()) {
            event->ignore();
            return true;
        }
        return false;
    }

private:
    const Wait& wait_;
};

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// The window manager's close button sends the window a WM_DELETE_WINDOW
// message. The toolkit drops it for a window that a modal dialog blocks, and
// the picture dialog is up while it loads: seen here first, the program
// window's request closes it (a close the dialog does not block). Only on X11;
// elsewhere nothing is watched.
class CloseRequestWatch : public QAbstractNativeEventFilter {
public:
    CloseRequestWatch() {
        const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (x11 == nullptr || x11->connection() == nullptr) return;
        protocols_ = Atom(x11->connection(), "WM_PROTOCOLS");
        deleteWindow_ = Atom(x11->connection(), "WM_DELETE_WINDOW");
        if (protocols_ == XCB_ATOM_NONE || deleteWindow_ == XCB_ATOM_NONE) return;
        qApp->installNativeEventFilter(this);
        installed_ = true;
    }
    ~CloseRequestWatch() override {
        if (installed_) qApp->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t" || programWindow.isNull()) return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
        const auto* request = static_cast<const xcb_client_message_event_t*>(message);
        if (request->format != 32 || request->type != protocols_ || request->data.data32[0] != deleteWindow_ ||
            request->window != programWindow->winId())
            return false;
        QMetaObject::invokeMethod(
            programWindow.data(),
            [window = programWindow] {
                if (window) window->close();
            },
            Qt::QueuedConnection);
        return true;
    }

private:
    xcb_atom_t protocols_ = XCB_ATOM_NONE;
    xcb_atom_t deleteWindow_ = XCB_ATOM_NONE;
    bool installed_ = false;
};

}  // namespace

void RunKeepingWindowsAlive(const SlowWork& work) {
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    QEventLoop loop;
    std::thread worker([&] {
        try {
            work(cancel);
        } catch (...) {
            failure = std::current_exception();
        }
        done.store(true);
        // Queued: reaches the loop also when it has not started yet.
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    QApplication::setOverrideCursor(Qt::WaitCursor);
    {
        // Repaints, timers and close requests go on; input is held. The
        // program window's close or the application's end leaves the loop
        // before the work is done.
        Wait wait{cancel, loop};
        const InputHold hold(wait);
        const CloseRequestWatch watch;
        Wait* const outer = runningWait;
        runningWait = &wait;
        if (!done.load()) loop.exec();
        runningWait = outer;
    }
    QApplication::restoreOverrideCursor();
    if (!done.load()) cancel.store(true);
    worker.join();
    // Events the worker posted to the loop go with it.
    if (failure) std::rethrow_exception(failure);
}

void KeepWindowsAliveDuringLoads() {
    SetSlowWorkRunner([](const SlowWork& work) { RunKeepingWindowsAlive(work); });
}

void SetProgramWindow(QWidget* window) {
    programWindow = window;
}

void CallOffSlowWork() {
    if (runningWait == nullptr) return;
    runningWait->CalledOff = true;
    runningWait->Cancel.store(true);
    runningWait->Loop.quit();
}

}  // namespace siatkomir
