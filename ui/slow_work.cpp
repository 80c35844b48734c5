#include "ui/slow_work.h"

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>

#include <atomic>
#include <exception>
#include <thread>

#include "core/error.h"

namespace siatkomir {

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
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Input stays queued until the work is done, as the toolkit's own modal
    // loops keep it from other windows; repaints, timers and the window
    // system's close requests go on. The application's end leaves every loop,
    // this one included, before the work is done.
    if (!done.load()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    QApplication::restoreOverrideCursor();
    if (!done.load()) cancel.store(true);
    worker.join();
    // Events the worker posted to the loop go with it.
    if (failure) std::rethrow_exception(failure);
}

void KeepWindowsAliveDuringLoads() {
    SetSlowWorkRunner([](const SlowWork& work) { RunKeepingWindowsAlive(work); });
}

}  // namespace siatkomir
