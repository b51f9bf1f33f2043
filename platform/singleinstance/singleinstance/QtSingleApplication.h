#pragma once

#include <QApplication>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

// The process's QApplication, guarded so that one instance runs per user and
// identifier. The first start holds a lock file in the user's runtime folder;
// later starts find it held and send their message to the first one over a
// local socket beside it (owner-only access), which acknowledges it.
class QtSingleApplication : public QApplication {
    Q_OBJECT
public:
    enum Type { GUIClient };

    QtSingleApplication(const QString& id, int& argc, char** argv, Type type = GUIClient);
    ~QtSingleApplication() override;

    // Delivers the message to the running instance; true once it acknowledged
    // it. False at once when this process is the first instance; otherwise
    // retried until the timeout (the first one may not listen yet).
    bool sendMessage(const QString& message, int timeoutMs = 5000);
    // True while another instance holds the guard.
    bool isRunning();
    // Starts receiving the messages of later starts (first instance only).
    bool initialize(bool activate = true);

    QString id() const { return appId; }
    // Where the guard and the socket live.
    QString lockPath() const;
    QString socketPath() const;

    // Largest message accepted, in bytes of UTF-8.
    static constexpr int maxMessageBytes = 64 * 1024;

signals:
    void messageReceived(const QString& message);

private:
    bool holdGuard();
    void acceptConnections();

    QString appId;
    std::unique_ptr<QLockFile> lock;
    QLocalServer* server = nullptr;
    bool primary = false;
};
