// One window per settings file: a scan named on the command line while the
// program already runs (a file manager's "Open with") is handed to the running
// window, which opens it as if it had been picked in the picture dialog, and
// the second copy ends quietly. The running copy listens on a local socket in
// the user's runtime folder (settings/instance_lock.h: HandOverSocketPath).
//
// On the socket: the file's absolute path as file-system bytes, after its
// length as 4 bytes, most significant first; the running copy answers one
// byte, 'k', once it has taken the file.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QLocalServer;
class QTimer;

namespace siatkomir {

// Hands `file` to the copy listening at `socketPath`; true once it has taken it.
bool HandToRunningWindow(const QString& socketPath, const QString& file);

class HandOverServer : public QObject {
    Q_OBJECT
public:
    // `open` runs for each file handed over, on the window's thread, never
    // while a dialog or a message box of the program is open (the file waits).
    HandOverServer(const QString& socketPath, std::function<void(const QString&)> open, QObject* parent = nullptr);
    ~HandOverServer() override;

    bool Listening() const;

private:
    void Accept();
    void OpenWaiting();

    std::function<void(const QString&)> open_;
    QLocalServer* server_;
    QTimer* retry_;
    QStringList waiting_;
};

}  // namespace siatkomir
