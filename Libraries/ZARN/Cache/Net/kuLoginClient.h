#pragma once

// The login client: logs the user in to the data service, keeps the data
// session alive from a refresh thread of its own, and logs in offline from
// the cached login when the service cannot be reached.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ku::Network {
class HttpConnection;
}

namespace ku::ZARN {

// Login failures.
constexpr int32_t kuLOGIN_REFUSED_STATUS = static_cast<int32_t>(0xC00B0001u);
constexpr int32_t kuLOGIN_UNREACHABLE = static_cast<int32_t>(0xC00B0002u);
constexpr int32_t kuLOGIN_ACCOUNT_REJECTED = static_cast<int32_t>(0xC00B0003u);
constexpr int32_t kuLOGIN_ACCOUNT_EXPIRED = static_cast<int32_t>(0xC00B0004u);
constexpr int32_t kuLOGIN_BAD_CREDENTIALS = static_cast<int32_t>(0xC00B0005u);
constexpr int32_t kuLOGIN_REFUSED = static_cast<int32_t>(0xC00B0006u);
constexpr int32_t kuLOGIN_CANCELLED = static_cast<int32_t>(0xC00B0009u);

struct kuLoginKeys;
class kuLoginStore;

// What the user typed or what was stored; the password is wiped when freed.
struct kuCredentials {
    std::string userName, password;
    bool remember = false;
    ~kuCredentials();
};

struct kuAccountRecord {
    std::string userName, password, passport;
    uint32_t accountNumber = 0, accountValue = 0;
    bool remember = false;
    ~kuAccountRecord();
};

struct kuCachedLogin {
    uint32_t serverTime = 0;
    int32_t clockOffset = 0;
    uint32_t loginTime = 0, loginTime2 = 0, expiry = 0, flag = 0;
};

struct kuSession {
    uint32_t lifetime = 0;
    int64_t expiresAt = 0;
    std::u16string sessionId;
    std::u16string message; // empty when absent or not valid UTF-8
    bool hasMessage = false;
};

class kuLoginClient {
public:
    static kuLoginClient* getSingleton();
    // Null when none exists.
    static kuLoginClient* existing();
    // Ends a running refresh (cancelling its request) before the client goes.
    static int32_t destroySingleton();

    // The service's public key record (u16 bit count, modulus, exponent); a
    // setting of the build. Without one, $SOLVANE_SERVICE_KEY names a file
    // holding it. False for a record that is not one.
    static bool setServiceKey(const uint8_t* record, size_t size);
    // The clock in whole seconds (time() by default); for tests.
    static void setClock(std::function<int64_t()> clock);
    static int64_t clockSeconds();

    int32_t login(int flags);
    // Once a frame on the main thread: starts the refresh when it is due.
    void refreshIfDue();
    // A data request was refused for its session (403): the session is
    // renewed at the next frame (at most every 5 s), and when the service no
    // longer knows the passport (it was started again) the login is made
    // again with the held account. Any thread.
    void sessionRefused() { _sessionRefused.store(true, std::memory_order_relaxed); }

    bool loggedIn() const { return _loggedIn; }
    bool offline() const { return _offline; }
    bool refreshRunning();
    // Waits until no refresh runs (tests).
    void waitForRefresh();
    uint32_t messageCounter() const { return _messageCounter.load(); }
    // Copies under the lock, for tests and diagnostics.
    bool hasAccount();
    bool hasSession();
    std::u16string sessionId();

private:
    kuLoginClient();
    ~kuLoginClient();
    int32_t authenticate();
    int32_t sendLogin(const kuCredentials& c, kuAccountRecord& account, kuCachedLogin& cached, uint32_t unreadable,
                      std::unique_ptr<kuSession>& session);
    int32_t sendSession(const kuAccountRecord& account, std::unique_ptr<kuSession>& session);
    int32_t post(uint32_t type, const char* operation, const std::function<int(void*)>& encode,
                 const std::function<int(void*)>& decode);
    void refreshSession(bool refused);
    ku::Network::HttpConnection* connection();
    std::string machineId();
    std::string localAddress();
    void prepareKeys(kuLoginKeys& keys, const kuCredentials* credentials);

    std::atomic<bool> _loggedIn{false};
    std::unique_ptr<kuAccountRecord> _account;
    std::unique_ptr<kuCachedLogin> _cachedLogin;
    std::unique_ptr<kuSession> _session;
    std::atomic<uint32_t> _messageCounter{1};
    uint8_t _sessionKey[32] = {};
    bool _refreshRunning = false; // under the stream server options' lock
    std::atomic<bool> _sessionRefused{false};
    int64_t _lastRefusedRefresh = 0; // under the stream server options' lock
    std::atomic<bool> _offline{false};
    std::atomic<bool> _closing{false};
    std::thread _refresh;
    std::mutex _lock; // the connection and the local address
    std::unique_ptr<ku::Network::HttpConnection> _connection;
    std::unique_ptr<kuLoginStore> _store;
    std::string _path;
    int _retries = 2;
    std::string _localAddress;
};

} // namespace ku::ZARN
