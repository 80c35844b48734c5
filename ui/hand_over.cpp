#include "ui/hand_over.h"

#include <QApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

namespace siatkomir {

namespace {
constexpr int kConnectMs = 2000;
constexpr int kAnswerMs = 5000;
constexpr quint32 kLongestPath = 65536;
constexpr char kTaken = 'k';
// How often a file handed over while a dialog is open looks for its end.
constexpr int kRetryMs = 200;
}  // namespace

bool HandToRunningWindow(const QString& socketPath, const QString& file) {
    if (socketPath.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(kConnectMs)) return false;
    const QByteArray path = QFile::encodeName(file);
    char length[4];
    qToBigEndian(static_cast<quint32>(path.size()), length);
    socket.write(length, sizeof length);
    socket.write(path);
    if (!socket.waitForBytesWritten(kConnectMs)) return false;
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(kAnswerMs)) return false;
    char answer = 0;
    return socket.getChar(&answer) && answer == kTaken;
}

HandOverServer::HandOverServer(const QString& socketPath, std::function<void(const QString&)> open, QObject* parent)
    : QObject(parent), open_(std::move(open)), server_(new QLocalServer(this)), retry_(new QTimer(this)) {
    retry_->setInterval(kRetryMs);
    connect(retry_, &QTimer::timeout, this, &HandOverServer::OpenWaiting);
    if (socketPath.isEmpty()) return;
    // Whoever held the lock before us has ended: a socket left is theirs, dead.
    QLocalServer::removeServer(socketPath);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath)) return;
    connect(server_, &QLocalServer::newConnection, this, &HandOverServer::Accept);
}

HandOverServer::~HandOverServer() {
    server_->close();
}

bool HandOverServer::Listening() const {
    return server_->isListening();
}

void HandOverServer::Accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QPointer<QLocalSocket> guarded(socket);
        connect(socket, &QLocalSocket::readyRead, this, [this, guarded] {
            QLocalSocket* socket = guarded.data();
            if (socket == nullptr || socket->bytesAvailable() < 4) return;
            char length[4];
            socket->peek(length, sizeof length);
            const quint32 size = qFromBigEndian<quint32>(length);
            if (size == 0 || size > kLongestPath) {
                socket->abort();
                return;
            }
            if (socket->bytesAvailable() < 4 + static_cast<qint64>(size)) return;
            socket->read(length, sizeof length);
            const QString file = QFile::decodeName(socket->read(size));
            socket->putChar(kTaken);
            socket->flush();
            socket->disconnectFromServer();
            waiting_ << file;
            // After this handler: the load must not run inside the socket's signal.
            QTimer::singleShot(0, this, &HandOverServer::OpenWaiting);
        });
    }
}

void HandOverServer::OpenWaiting() {
    // A picture dialog or a message box has the user's attention and runs its
    // own loop; the file opens once it has closed.
    if (QApplication::activeModalWidget() != nullptr || QApplication::activePopupWidget() != nullptr) {
        if (!retry_->isActive()) retry_->start();
        return;
    }
    retry_->stop();
    while (!waiting_.isEmpty()) {
        const QString file = waiting_.takeFirst();
        if (open_) open_(file);
    }
}

}  // namespace siatkomir
