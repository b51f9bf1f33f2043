#pragma once

// The engine's API object for the data service connection: servers, login,
// opening and closing the server's database, the connection state, and the
// host's credential providers and status observers.
#include "core/Contexts.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace ku::ZARN {

struct kuCredentials;

// The database manager's part in connecting, installed by the manager's
// library; without it (the session's own tests) each operation fails.
struct kuDatabaseSide {
    int32_t (*fetchPrivateSettings)(const char16_t* authHost, int32_t authPort, int32_t flags,
                                    const char16_t* streamHost);
    int32_t (*open)(int32_t secure);
    int32_t (*close)();
    bool (*exists)();
    bool (*hasOpenDatabase)();
};
const kuDatabaseSide& databaseSide();
void setDatabaseSide(const kuDatabaseSide* ops);

class ConnectionContextImpl final : public ConnectionContext {
public:
    // Status codes of the observers.
    enum Code : int32_t {
        kLoginStarted = 1,
        kLoginSending = 2,
        kLoginAccepted = 3,
        kLoginFinished = 4,
        kLoggedIn = 5,
        kLoggedOut = 6,
        kUnreachable = 7,
        kAccountRejected = 8,
        kAccountExpired = 10,
        kCredentialsRejected = 12,
        kLoginRefused = 13,
        kLoginFailed = 14,
        kSessionObtained = 16,
        kSessionExpired = 17,
        kOpenFailed = 18,
        // The globe's root data did not arrive; it is asked for again.
        kGlobeDataMissing = kStatusGlobeDataMissing,
    };
    enum Operation { kStatusChanged, kStatusNotice, kStatusError, kLoggedInOp, kLoggedOutOp };

    static ConnectionContextImpl* getSingleton();
    // Null when none exists (never creates one).
    static ConnectionContextImpl* existing();
    static int32_t destroySingleton();

    QString& getGeoServer(QString& out) override;
    QString& getYPServer(QString& out) override;
    int32_t setStreamServer(const char16_t* host, int32_t port) override;
    int32_t connect() override;
    int32_t openDatabase(int32_t secure) override;
    int32_t logout() override;
    int32_t getConnectionState() override;
    const QString* getText() override { return &_text; }
    bool addCredentialProvider(CredentialProvider* p) override;
    bool removeCredentialProvider(CredentialProvider* p) override;
    bool hasCredentialProvider(CredentialProvider* p) override;
    int32_t getCredentialProviderCount() override { return int32_t(_providers.size()); }
    bool addStatusObserver(StatusObserver* o) override;
    bool removeStatusObserver(StatusObserver* o) override;
    bool hasStatusObserver(StatusObserver* o) override;
    int32_t getStatusObserverCount() override { return int32_t(_observers.size()); }
    void setText(const QString& text) { _text = text; }

    // For the login client.
    void emitStatus(Operation op, int32_t code);
    // From any thread: the emission runs later on the main thread, on the
    // context that exists then (none: nothing happens).
    static void postStatus(Operation op, int32_t code);
    bool requestCredentials(kuCredentials& credentials);
    bool askRetry(int32_t question);
    void postLoggedIn();

private:
    ConnectionContextImpl();
    ~ConnectionContextImpl() override;
    void emitNow(Operation op, int32_t code);

    std::vector<CredentialProvider*> _providers;
    std::vector<StatusObserver*> _observers;
    std::vector<size_t> _cursors; // one per emission in progress
    QString _text;
};

} // namespace ku::ZARN
