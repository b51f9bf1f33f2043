/*
 * Decides through a per-user lock file which process is the first instance, and carries messages
 * to it over a local socket. isRunning(), sendMessage() and initialize() all go through
 * holdGuard(), which takes the lock when it is free, so merely asking can make this process the
 * first one. A later start writes one length-prefixed frame and waits for a single byte in return.
 * That byte comes from acceptConnections(), which is connected only after initialize() has
 * succeeded in the first instance.
 */
#include "singleinstance/QtSingleApplication.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace {

const char kAck = 'A';

QString runtimeFolder()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir;
}

// Replaces whatever is not a letter, digit, '-' or '_', so "My App/2" becomes "My_App_2" and an id
// cannot add a folder to the paths.
QString safeName(const QString& id)
{
    QString out;
    for (QChar c : id)
        out += (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_')) ? c : QLatin1Char('_');
    return out;
}

}  // namespace

QtSingleApplication::QtSingleApplication(const QString& id, int& argc, char** argv, Type)
    : QApplication(argc, argv), appId(id)
{
}

QtSingleApplication::~QtSingleApplication()
{
    // The socket is closed before the lock is given up; the other way round, closing could remove
    // the socket file that a new first instance had just created.
    if (server) {
        server->close();
        delete server;
        server = nullptr;
    }
    if (lock)
        lock->unlock();
}

QString QtSingleApplication::lockPath() const
{
    return runtimeFolder() + QStringLiteral("/%1-%2.lock").arg(safeName(appId)).arg(getuid());
}

QString QtSingleApplication::socketPath() const
{
    return runtimeFolder() + QStringLiteral("/%1-%2.socket").arg(safeName(appId)).arg(getuid());
}

bool QtSingleApplication::holdGuard()
{
    if (primary)
        return true;
    if (!lock) {
        lock = std::make_unique<QLockFile>(lockPath());
        // A lock left by a process that is gone is taken over at once.
        lock->setStaleLockTime(0);
    }
    primary = lock->tryLock(0);
    return primary;
}

bool QtSingleApplication::isRunning()
{
    return !holdGuard();
}

bool QtSingleApplication::sendMessage(const QString& message, int timeoutMs)
{
    if (holdGuard())
        return false;
    QByteArray bytes = message.toUtf8();
    if (bytes.size() > maxMessageBytes)
        return false;
    // A negative timeout becomes 0, since -1 would mean waiting for ever. The loop below still
    // makes one attempt with 0.
    QDeadlineTimer deadline(timeoutMs < 0 ? 0 : timeoutMs);
    do {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
            QByteArray frame;
            QDataStream out(&frame, QIODevice::WriteOnly);
            // QDataStream writes the length as four big-endian bytes: "hi" travels as 00 00 00 02
            // 68 69.
            out << static_cast<quint32>(bytes.size());
            frame.append(bytes);
            socket.write(frame);
            // Waits in short slices, so that a broken connection or the deadline is noticed soon.
            while (socket.bytesAvailable() < 1 && !deadline.hasExpired()) {
                socket.waitForBytesWritten(50);
                if (!socket.waitForReadyRead(static_cast<int>(std::min<qint64>(100, std::max<qint64>(1, deadline.remainingTime())))))
                    if (socket.state() != QLocalSocket::ConnectedState)
                        break;
            }
            char ack = 0;
            if (socket.read(&ack, 1) == 1 && ack == kAck)
                return true;
        }
        // The first instance is gone: nothing to hand over.
        if (holdGuard())
            return false;
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return false;
}

bool QtSingleApplication::initialize(bool)
{
    if (!holdGuard())
        return false;
    if (server)
        return true;
    server = new QLocalServer();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the guard, so a socket file left here belongs to a dead instance.
    QLocalServer::removeServer(socketPath());
    // When listening fails the guard stays held, so this process remains the first instance and
    // may call initialize() again.
    if (!server->listen(socketPath())) {
        qWarning("QtSingleApplication: cannot listen on %s: %s", qPrintable(socketPath()),
                 qPrintable(server->errorString()));
        delete server;
        server = nullptr;
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, &QtSingleApplication::acceptConnections);
    return true;
}

void QtSingleApplication::acceptConnections()
{
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() < 4)
                return;
            // Only peeks, because the frame may arrive in pieces: the length must still be there
            // when the next readyRead starts over.
            QDataStream in(socket->peek(4));
            quint32 size = 0;
            in >> size;
            if (size > static_cast<quint32>(maxMessageBytes)) {
                socket->abort();
                return;
            }
            if (socket->bytesAvailable() < 4 + static_cast<qint64>(size))
                return;
            socket->read(4);
            const QString message = QString::fromUtf8(socket->read(size));
            // Acknowledged and flushed before the signal, so the sender does not wait for the
            // slots to finish.
            socket->write(&kAck, 1);
            socket->flush();
            emit messageReceived(message);
        });
    }
}
