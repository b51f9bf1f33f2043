/*
 * Logs an account in at the remote service and keeps its session alive. authenticate collects
 * credentials, sends them through sendLogin and post, stores the result and publishes the session
 * cookie for the data requests; a readable cached login lets it succeed offline. Once logged in,
 * refreshIfDue starts a background thread that renews the session with the account's passport or,
 * after a refusal, with the held password. Account, session and cookie are shared under the stream
 * options' lock, while the client's own lock covers the connection and the local address. Network
 * calls run with neither lock held, so destroySingleton can cancel a request and join the thread.
 */
#include "Cache/Net/kuLoginClient.h"

#include "Cache/Net/ConnectionContextImpl.h"
#include "Cache/Net/kuCipher.h"
#include "Cache/Net/kuLoginMessages.h"
#include "Cache/Net/kuLoginRecords.h"
#include "Cache/kuServerOptions.h"
#include "core/SystemContextImpl.h"
#include "core/kuRoot.h"
#include "transport/HttpConnection.h"
#include "transport/UrlFormat.h"

#include <QSettings>
#include <QString>

#include <openssl/crypto.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

namespace ku::ZARN {

namespace {

// Guards the pointer below, not the client it points to.
std::mutex gGlobalLock;
kuLoginClient* gClient = nullptr;

// Guards the service key and its flag, which are process-wide: a key can be set before any client
// exists.
std::mutex gKeyLock;
kuRsaPublicKey gServiceKey;
bool gHaveServiceKey = false;

// Guards the replaceable clock; an empty function means system time.
std::mutex gClockLock;
std::function<int64_t()> gClock;

// Overwrites the characters but keeps the length, so a caller that wants an empty string must also
// clear it.
void wipe(std::string& s)
{
    if (!s.empty())
        OPENSSL_cleanse(s.data(), s.size());
}

// Keeps the low byte of each unit. Text up to U+00FF survives and widen restores it, but U+0141
// turns into 0x41.
std::string narrow(const std::u16string& s)
{
    std::string out;
    out.reserve(s.size());
    for (char16_t c : s)
        out += static_cast<char>(c & 0xFF);
    return out;
}

std::string narrow(const char16_t* s) { return s ? narrow(std::u16string(s)) : std::string(); }

// Reads the bytes as unsigned: through a signed char, 0xE9 would widen to 0xFFE9 instead of
// U+00E9.
std::u16string widen(const std::string& s)
{
    std::u16string out;
    out.reserve(s.size());
    for (unsigned char c : s)
        out += char16_t(c);
    return out;
}

// The service's message, when it is valid UTF-8.
bool fromUtf8(const std::string& s, std::u16string& out)
{
    // Qt replaces malformed sequences while decoding, so encoding again and comparing with the
    // input reveals them. On a mismatch out is left untouched.
    const QByteArray bytes(s.data(), qsizetype(s.size()));
    const QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() != bytes)
        return false;
    out = text.toStdU16String();
    return true;
}

// Builds a session from reply fields. Expiry counts from the local clock, so an error in the
// server's time does not shift it. A message that is not valid UTF-8 is treated as absent.
std::unique_ptr<kuSession> makeSession(uint32_t lifetime, const std::string& id, const std::string& message)
{
    auto s = std::make_unique<kuSession>();
    s->lifetime = lifetime;
    s->expiresAt = kuLoginClient::clockSeconds() + lifetime;
    s->sessionId = widen(id);
    s->hasMessage = !message.empty() && fromUtf8(message, s->message);
    return s;
}

// The settings file, the login store and the message keys all use this name, so changing it makes
// the client look for its records under another one.
std::u16string appName()
{
    const std::u16string& a = SystemOptions::sInstance.appName;
    return a.empty() ? std::u16string(u"Solvane") : a;
}

void writeUserName(const std::string& name)
{
    QSettings s(QStringLiteral("Solvane"), QString::fromStdU16String(appName()));
    // The name is held one byte per character, hence the Latin-1 reading.
    s.setValue(QStringLiteral("Username"), QString::fromLatin1(name.data(), qsizetype(name.size())));
}

// Sets the cookie that data requests send; an empty value clears the name as well. Call it with
// the stream options' lock held, as the callers here do.
void setCookie(const std::u16string& value)
{
    StreamServerOptions& o = StreamServerOptions::instance();
    setOptionString(o.sessionCookieName, value.empty() ? u"" : u"SessionId");
    setOptionString(o.sessionCookieValue, value.c_str());
}

void setAuthText(kuMetaString& field, const std::u16string& text)
{
    field.assignText(text.empty() ? nullptr : text.c_str());
}

} // namespace

// Credentials and account records are copied freely during a login, so wiping in the destructors
// covers early returns as well.
kuCredentials::~kuCredentials() { wipe(password); }
kuAccountRecord::~kuAccountRecord()
{
    wipe(password);
    wipe(passport);
}

// ---- singleton -----------------------------------------------------------

kuLoginClient* kuLoginClient::getSingleton()
{
    // The constructor runs with this lock held. It must not call getSingleton or existing, since
    // the mutex is not recursive.
    std::lock_guard<std::mutex> g(gGlobalLock);
    if (!gClient)
        gClient = new kuLoginClient;
    return gClient;
}

// Unlike getSingleton this never creates a client, so the result may be null.
kuLoginClient* kuLoginClient::existing()
{
    std::lock_guard<std::mutex> g(gGlobalLock);
    return gClient;
}

// Order matters here: unpublish the pointer, set _closing, cancel the request, join the thread,
// clear the cookie, delete. Deleting before the join would leave refreshSession running on a dead
// object.
int32_t kuLoginClient::destroySingleton()
{
    kuLoginClient* c;
    {
        // Taking the pointer out under the lock lets just one of two simultaneous calls delete the
        // client.
        std::lock_guard<std::mutex> g(gGlobalLock);
        c = gClient;
        gClient = nullptr;
    }
    if (!c)
        return 0;
    // The refresh thread uses the client: cancel its request and wait for it.
    c->_closing = true;
    {
        // post sends without holding this lock, so the shutdown gets through while a request is
        // under way.
        std::lock_guard<std::mutex> g(c->_lock);
        if (c->_connection)
            c->_connection->shutdown();
    }
    // Joined without the stream options' lock, because refreshSession needs that lock to finish.
    if (c->_refresh.joinable())
        c->_refresh.join();
    // The session ends with its client: data requests stop carrying its cookie.
    {
        StreamServerOptions& so = StreamServerOptions::instance();
        std::lock_guard<std::mutex> g(so.lock);
        const char16_t* v = so.sessionCookieValue;
        // The cookie goes only when it is still this session's; a value set by someone else stays.
        if (c->_session && v && c->_session->sessionId == v)
            setCookie(std::u16string());
    }
    delete c;
    return 0;
}

bool kuLoginClient::setServiceKey(const uint8_t* record, size_t size)
{
    // Parsed into a local first, so a malformed record leaves the key in use unchanged.
    kuRsaPublicKey k;
    if (!k.fromRecord(record, size))
        return false;
    std::lock_guard<std::mutex> g(gKeyLock);
    gServiceKey = k;
    gHaveServiceKey = true;
    return true;
}

// Replaces the time source for all clients; an empty function brings back the system clock.
void kuLoginClient::setClock(std::function<int64_t()> clock)
{
    std::lock_guard<std::mutex> g(gClockLock);
    gClock = std::move(clock);
}

int64_t kuLoginClient::clockSeconds()
{
    std::function<int64_t()> c;
    {
        std::lock_guard<std::mutex> g(gClockLock);
        // Copied so that the call happens outside the lock; a clock function may then call
        // setClock itself without deadlock.
        c = gClock;
    }
    return c ? c() : static_cast<int64_t>(std::time(nullptr));
}

kuLoginClient::kuLoginClient()
{
    // The key and the seed come from the system's generator: a key drawn
    // from a generator seeded with 32 bits could be guessed.
    uint8_t seed[4] = {};
    secureRandomBytes(seed, 4);
    randomSeed(uint32_t(seed[0]) << 24 | uint32_t(seed[1]) << 16 | uint32_t(seed[2]) << 8 | seed[3]);
    // One session key lasts for the client's lifetime: prepareKeys copies it into the keys of
    // every message.
    secureRandomBytes(_sessionKey, sizeof _sessionKey);

    {
        std::lock_guard<std::mutex> g(gKeyLock);
        // A key given through setServiceKey takes precedence; the environment variable is
        // consulted only when there is none.
        if (!gHaveServiceKey)
            if (const char* path = std::getenv("SOLVANE_SERVICE_KEY"); path && *path) {
                // A file that cannot be opened yields an empty record, which fromRecord rejects by
                // its size, so the flag stays false.
                std::ifstream f(path, std::ios::binary);
                std::vector<uint8_t> rec((std::istreambuf_iterator<char>(f)), {});
                gHaveServiceKey = gServiceKey.fromRecord(rec.data(), rec.size());
            }
    }

    _store = std::make_unique<kuLoginStore>(appName());
    kuStoredAccount stored;
    // Without a stored account _account remains null until authenticate creates an empty one.
    if (_store->readAccount(stored) == 0) {
        _account = std::make_unique<kuAccountRecord>();
        _account->userName = stored.userName;
        _account->password = stored.password;
        _account->accountNumber = stored.accountNumber;
        _account->accountValue = stored.accountValue;
        // authenticate stores the password only for a remembered account, so its presence is
        // enough to restore the flag.
        _account->remember = !stored.password.empty();
    }
}

kuLoginClient::~kuLoginClient()
{
    OPENSSL_cleanse(_sessionKey, sizeof _sessionKey);
    std::lock_guard<std::mutex> g(_lock);
    _connection.reset();
}

// The flag belongs to the refresh thread and refreshIfDue, which both change it under this same
// lock.
bool kuLoginClient::refreshRunning()
{
    std::lock_guard<std::mutex> g(StreamServerOptions::instance().lock);
    return _refreshRunning;
}

void kuLoginClient::waitForRefresh()
{
    std::thread t;
    {
        std::lock_guard<std::mutex> g(StreamServerOptions::instance().lock);
        // Moving the thread out under the lock and joining outside it lets refreshSession take the
        // lock for its last step. The member is left empty, so refreshIfDue has nothing more to
        // join.
        t.swap(_refresh);
    }
    if (t.joinable())
        t.join();
}

// Also true for the empty account that authenticate creates, so it does not prove that credentials
// are known.
bool kuLoginClient::hasAccount()
{
    std::lock_guard<std::mutex> g(StreamServerOptions::instance().lock);
    return _account != nullptr;
}

// False after an offline login, which has no session.
bool kuLoginClient::hasSession()
{
    std::lock_guard<std::mutex> g(StreamServerOptions::instance().lock);
    return _session != nullptr;
}

std::u16string kuLoginClient::sessionId()
{
    std::lock_guard<std::mutex> g(StreamServerOptions::instance().lock);
    // Returns a copy, since the refresh thread may replace the session as soon as the lock is
    // released.
    return _session ? _session->sessionId : std::u16string();
}

// ---- login ---------------------------------------------------------------

int32_t kuLoginClient::login(int)
{
    // The argument is ignored. The started and finished statuses surround authenticate whatever
    // its result, even when it returns at once because the client is already logged in.
    ConnectionContextImpl* ctx = ConnectionContextImpl::getSingleton();
    ctx->emitStatus(ConnectionContextImpl::kStatusChanged, ConnectionContextImpl::kLoginStarted);
    const int32_t r = authenticate();
    ctx->emitStatus(ConnectionContextImpl::kStatusChanged, ConnectionContextImpl::kLoginFinished);
    // A successful login can leave the service's message in the status text; it is removed only
    // after the finished status has gone out.
    ctx->setText(QString());
    return r;
}

// Fills the keys for one exchange. The user name and password are passed as pointers into the
// credentials, which must therefore outlive the keys; with null credentials those pointers are
// left alone.
void kuLoginClient::prepareKeys(kuLoginKeys& keys, const kuCredentials* credentials)
{
    {
        std::lock_guard<std::mutex> g(gKeyLock);
        keys.serviceKey = gServiceKey;
        keys.haveServiceKey = gHaveServiceKey;
    }
    std::memcpy(keys.sessionKey, _sessionKey, 32);
    keys.appName = narrow(appName());
    if (credentials) {
        keys.userName = &credentials->userName;
        keys.password = &credentials->password;
    }
}

// Runs on the caller's thread and loops until a login succeeds, the user gives up or an error ends
// it. Both an accepted login and an offline one with a readable cache leave the loop by break and
// share the code below it; the other outcomes return from inside.
int32_t kuLoginClient::authenticate()
{
    if (_loggedIn)
        return 0;
    ConnectionContextImpl* ctx = ConnectionContextImpl::getSingleton();
    kuRoot* root = kuRoot::getSingleton();
    // Limits rejected passwords to three sends: the count goes 3, 2, 1, and a rejection at 1 ends
    // the login without another question.
    int attempts = 3;
    if (!_account) {
        std::lock_guard<std::mutex> g(StreamServerOptions::instance().lock);
        _account = std::make_unique<kuAccountRecord>();
    }
    kuAccountRecord account;
    kuCachedLogin cached;
    std::unique_ptr<kuSession> session;
    for (;;) {
        kuCredentials cred;
        // A held password is tried without asking, unless the options say to ignore it.
        if (!root->authInfo.ignorePassword.get() && !_account->password.empty()) {
            cred.userName = _account->userName;
            cred.password = _account->password;
            cred.remember = true;
        } else {
            cred.userName = _account->userName;
            if (!ctx->requestCredentials(cred))
                return kuLOGIN_CANCELLED;
            if (cred.userName.empty() || cred.password.empty()) {
                if (!ctx->askRetry(3))
                    return kuLOGIN_BAD_CREDENTIALS;
                // Incomplete input asks again without using up an attempt, since nothing was sent.
                continue;
            }
        }

        _offline = false;
        kuLoginKeys keys;
        // These keys point into cred, so both live for one pass; they serve to read the cached
        // login here and to write it after success.
        prepareKeys(keys, &cred);
        kuStoredCachedLogin stored;
        const bool haveCache = _store->readCachedLogin(keys, stored) == 0;
        // Tells the service that the cached login could not be read.
        const uint32_t unreadable = haveCache ? 0 : 1;
        // Emptied on each pass, so values from an earlier attempt with other credentials cannot
        // carry over.
        cached = kuCachedLogin{};
        if (haveCache)
            cached = {stored.serverTime, int32_t(stored.clockOffset), stored.loginTime,
                      stored.loginTime2,  stored.expiry,              stored.flag};

        ctx->emitStatus(ConnectionContextImpl::kStatusChanged, ConnectionContextImpl::kLoginSending);
        // The exchange works on a copy, so a rejected login does not alter the held account.
        account.userName = _account->userName;
        account.password = _account->password;
        account.passport = _account->passport;
        account.accountNumber = _account->accountNumber;
        account.accountValue = _account->accountValue;
        account.remember = _account->remember;
        // Drops the session of the previous attempt, whose message would otherwise be shown for
        // this one.
        session.reset();
        const int32_t r = sendLogin(cred, account, cached, unreadable, session);
        if (r == 0) {
            kuStoredAccount sa;
            sa.userName = account.userName;
            // Without the remember choice an empty password is written, which also removes one
            // stored earlier.
            sa.password = account.remember ? account.password : std::string();
            sa.accountNumber = account.accountNumber;
            sa.accountValue = account.accountValue;
            _store->writeAccount(sa);
            const kuStoredCachedLogin sc{cached.serverTime, uint32_t(cached.clockOffset), cached.loginTime,
                                         cached.loginTime2, cached.expiry,                cached.flag};
            _store->writeCachedLogin(keys, sc);
            writeUserName(account.userName);
            break;
        }
        // sendLogin builds a session for refused logins too, which is how the service's
        // explanation arrives here.
        const std::u16string message = session && session->hasMessage ? session->message : std::u16string();
        if (r == kuLOGIN_UNREACHABLE) {
            // Stays set from here on: refreshIfDue does nothing while it is true, and the next
            // pass of this loop resets it.
            _offline = true;
            if (haveCache) {
                ctx->emitStatus(ConnectionContextImpl::kStatusNotice, ConnectionContextImpl::kUnreachable);
                break; // the held account stays; nothing is written
            }
            ctx->emitStatus(ConnectionContextImpl::kStatusError, ConnectionContextImpl::kUnreachable);
        } else if (r == kuLOGIN_ACCOUNT_REJECTED) {
            setAuthText(root->authInfo.message, message);
            ctx->emitStatus(ConnectionContextImpl::kStatusError, ConnectionContextImpl::kAccountRejected);
        } else if (r == kuLOGIN_ACCOUNT_EXPIRED) {
            setAuthText(root->authInfo.message, message);
            // The text is set around the status only, so whoever handles that status can show the
            // message.
            ctx->setText(QString::fromStdU16String(message));
            ctx->emitStatus(ConnectionContextImpl::kStatusError, ConnectionContextImpl::kAccountExpired);
            ctx->setText(QString());
            // The reply still names the account's passport.
            _account->passport = account.passport;
            session.reset();
        } else if (r == kuLOGIN_BAD_CREDENTIALS) {
            if (attempts < 2) {
                ctx->emitStatus(ConnectionContextImpl::kStatusError, ConnectionContextImpl::kCredentialsRejected);
            } else if (ctx->askRetry(3)) {
                // With the held password gone, the next pass has to ask for a new one.
                wipe(_account->password);
                _account->password.clear();
                --attempts;
                continue;
            }
        } else if (r == kuLOGIN_REFUSED) {
            setAuthText(root->authInfo.message, message);
            ctx->emitStatus(ConnectionContextImpl::kStatusError, ConnectionContextImpl::kLoginRefused);
        } else {
            ctx->emitStatus(ConnectionContextImpl::kStatusError, ConnectionContextImpl::kLoginFailed);
        }
        return r;
    }

    // Success, online or offline with the cached login.
    ctx->emitStatus(ConnectionContextImpl::kStatusChanged, ConnectionContextImpl::kLoginAccepted);
    // Copied before the session is moved into the client below.
    const std::u16string message = session && session->hasMessage ? session->message : std::u16string();
    StreamServerOptions& opts = StreamServerOptions::instance();
    {
        std::lock_guard<std::mutex> g(opts.lock);
        // Offline, nothing was confirmed by the service, so the held account is not overwritten.
        if (!_offline) {
            _account->userName = account.userName;
            _account->password = account.password;
            _account->passport = account.passport;
            _account->accountNumber = account.accountNumber;
            _account->accountValue = account.accountValue;
            _account->remember = account.remember;
        }
        _cachedLogin = std::make_unique<kuCachedLogin>(cached);
        _session = std::move(session);
    }
    setAuthText(root->authInfo.message, message);
    if (!message.empty())
        ctx->setText(QString::fromStdU16String(message));
    ConnectionOptions::sInstance.accountNumber = int32_t(_account->accountNumber);
    {
        std::lock_guard<std::mutex> g(opts.lock);
        // There is no session after an offline login; expiry, refresh time and cookie then keep
        // their values.
        if (_session) {
            const int64_t now = clockSeconds();
            root->authInfo.expiration.set(int32_t(now + _session->lifetime));
            // Renewal falls due after about two thirds of the lifetime: 3600 seconds give 2397,
            // leaving some 20 minutes to retry before expiry.
            root->authInfo.refresh.set(int32_t(now + int64_t(0.666 * _session->lifetime)));
            root->authInfo.cookie.assignText(_session->sessionId.empty() ? nullptr : _session->sessionId.c_str());
            setCookie(_session->sessionId);
        }
    }
    ConnectionOptions::sInstance.enableNetwork.setValue(_offline ? 0.0 : 1.0);
    // Set last, because refreshIfDue starts work only once this is true. An offline login sets it
    // as well, so a later authenticate returns 0 without contacting the service.
    _loggedIn = true;
    return 0;
}

// Sends name and password and translates the answer. Once a reply has been decoded, the cached
// values, account and session are filled in whatever its status, because the caller needs the
// message and the passport from refusals too. When post fails, they are left as they came in.
int32_t kuLoginClient::sendLogin(const kuCredentials& cred, kuAccountRecord& account, kuCachedLogin& cached,
                                 uint32_t unreadable, std::unique_ptr<kuSession>& session)
{
    const SystemOptions& so = SystemOptions::sInstance;
    kuLoginRequest req;
    req.userName = cred.userName;
    req.password = cred.password;
    req.accountNumber = account.accountNumber;
    req.language = narrow(so.language);
    req.applicationId = narrow(so.appId);
    req.version = narrow(so.version);
    req.localAddress = localAddress();
    req.machineId = machineId();
    req.unreadableCopies = unreadable;
    kuLoginReply reply;
    // The codec travels as void* and is cast back here. The lambdas run before post returns, so
    // capturing the locals by reference is sound.
    int32_t r = post(
        kuMSG_LOGIN, "login",
        [&](void* c) { return codeLoginRequest(*static_cast<kuMessageCodec*>(c), req); },
        [&](void* c) { return codeLoginReply(*static_cast<kuMessageCodec*>(c), reply); });
    // Having no request at all, as while the client is closing, counts as unreachable, just like a
    // failed connection.
    if (r == ku::Network::kHttpNoRequest || r == ku::Network::kHttpUnreachable)
        return kuLOGIN_UNREACHABLE;
    if (r == static_cast<int32_t>(0xC00A0193u))
        return kuLOGIN_REFUSED_STATUS;
    if (r)
        return r;
    switch (reply.status) {
    case 0: r = 0; break;
    case 2: r = kuLOGIN_ACCOUNT_REJECTED; break;
    case 3: r = kuLOGIN_ACCOUNT_EXPIRED; break;
    case 4: r = kuLOGIN_BAD_CREDENTIALS; break;
    case 5: r = kuLOGIN_REFUSED; break;
    default: r = kuLOGIN_REFUSED_STATUS; break;
    }
    const int64_t now = clockSeconds();
    // Subtracted in 64 bits before narrowing, so a server behind the local clock gives a negative
    // offset: 1000 against 1060 yields -60.
    const int32_t offset = static_cast<int32_t>(int64_t(reply.serverTime) - now);
    cached.serverTime = reply.serverTime;
    cached.clockOffset = offset;
    cached.loginTime = cached.loginTime2 = uint32_t(now);
    cached.expiry = reply.expiry ? uint32_t(int64_t(reply.expiry) + offset) : 0;
    cached.flag = reply.flag != 0;
    // The credentials just sent move into the account, so the caller can store exactly what was
    // accepted.
    account.userName = cred.userName;
    account.password = cred.password;
    account.remember = cred.remember;
    account.passport = reply.passport;
    account.accountValue = reply.accountValue;
    session = makeSession(reply.lifetime, reply.sessionId, reply.message);
    return r;
}

// Asks for a new session with the passport instead of the password. Unlike sendLogin it builds a
// session only for status 0, so on any error the caller's pointer is unchanged.
int32_t kuLoginClient::sendSession(const kuAccountRecord& account, std::unique_ptr<kuSession>& session)
{
    const SystemOptions& so = SystemOptions::sInstance;
    kuSessionRequest req;
    req.passport = account.passport;
    req.accountNumber = account.accountNumber;
    req.language = narrow(so.language);
    req.applicationId = narrow(so.appId);
    req.version = narrow(so.version);
    req.localAddress = localAddress();
    req.machineId = machineId();
    kuSessionReply reply;
    int32_t r = post(
        kuMSG_SESSION, "session",
        [&](void* c) { return codeSessionRequest(*static_cast<kuMessageCodec*>(c), req); },
        [&](void* c) { return codeSessionReply(*static_cast<kuMessageCodec*>(c), reply); });
    if (r == ku::Network::kHttpNoRequest || r == ku::Network::kHttpUnreachable)
        return kuLOGIN_UNREACHABLE;
    if (r == static_cast<int32_t>(0xC00A0193u))
        return kuLOGIN_REFUSED_STATUS;
    if (r)
        return r;
    switch (reply.status) {
    case 0:
        session = makeSession(reply.lifetime, reply.sessionId, reply.message);
        return 0;
    case 2: return kuLOGIN_ACCOUNT_REJECTED;
    case 3: return kuLOGIN_ACCOUNT_EXPIRED;
    case 4: return kuLOGIN_BAD_CREDENTIALS;
    case 5: return kuLOGIN_REFUSED;
    default: return kuLOGIN_REFUSED_STATUS;
    }
}

// Creates the connection on first use and then keeps it, so later changes to the server options
// have no effect on this client. Once closing has begun no new one is made and the result may be
// null. The client keeps ownership of the returned pointer.
ku::Network::HttpConnection* kuLoginClient::connection()
{
    std::lock_guard<std::mutex> g(_lock);
    if (!_connection && !_closing) {
        kuRoot* root = kuRoot::getSingleton();
        ku::Network::ServerInfo info;
        info.host = narrow(root->authServer.host.get());
        info.name = narrow(SystemOptions::sInstance.clientId);
        info.port = static_cast<uint16_t>(root->authServer.port.get());
        info.secure = root->authServer.secureSSL.get();
        ku::Network::HttpConnection::Limits limits;
        limits.timeoutSeconds = 60;
        limits.maxConnections = 1;
        limits.maxReplyBytes = 256 * 1024; // base64 of the codec's largest stream
        _connection = ku::Network::HttpConnection::create(info, limits);
        // Path and retry count are read together with the connection, so post must call connection
        // before it uses them.
        _path = narrow(root->authServer.path.get());
        _retries = root->authServer.retries.get();
    }
    return _connection.get();
}

// Performs one exchange: encode, base64, form body, send, then the reverse for the reply.
// Transport errors are returned unchanged for the callers to interpret; anything that cannot be
// encoded or decoded becomes kuLOGIN_BAD_FORMAT.
int32_t kuLoginClient::post(uint32_t type, const char* operation, const std::function<int(void*)>& encode,
                            const std::function<int(void*)>& decode)
{
    kuLoginKeys keys;
    // The same keys encode the request and decode its reply, so they must stay unchanged between
    // the two.
    prepareKeys(keys, nullptr);
    std::string body;
    {
        kuMemoryStream s;
        // The atomic counter gives the main thread and the refresh thread different message
        // numbers.
        const uint32_t id = _messageCounter.fetch_add(1);
        if (encodeLoginMessage(keys, id, type, [&](kuMessageCodec& c) { return encode(&c); }, s))
            return kuLOGIN_BAD_FORMAT;
        std::string text = s.toBase64();
        // Base64 can contain plus, slash and equals signs, which have meanings of their own in a
        // form body, so the text is URL-formatted after the operation name.
        body = std::string(operation) + "=" + ku::Network::FormatUrlString(text, false);
        wipe(text);
    }
    ku::Network::HttpConnection* conn = connection();
    if (!conn) {
        wipe(body);
        return ku::Network::kHttpNoRequest;
    }
    // Counts sends, not repeats: a setting of 3 allows three in all, and zero or less still allows
    // one.
    int attempts = std::max(1, _retries);
    std::shared_ptr<ku::Network::HttpRequest> req;
    int32_t st;
    for (;;) {
        // Each try gets a new request object but the same body, so repeats carry the same message
        // number.
        req = conn->createRequest(ku::Network::HttpRequest::kPost, _path);
        if (!req) {
            wipe(body);
            return ku::Network::kHttpNoRequest;
        }
        req->setCacheDirective("no-store");
        req->addHeader("Content-Type: application/x-www-form-urlencoded\r\n");
        req->setBody(body);
        st = conn->send(req);
        // Only an unreachable server is tried again, and closing ends the retries so that
        // destroySingleton does not have to wait for them.
        if (st == ku::Network::kHttpUnreachable && --attempts > 0 && !_closing)
            continue;
        break;
    }
    wipe(body);
    if (st)
        return st;
    std::string text(req->reply().begin(), req->reply().end());
    // Trailing line ends are not part of the base64 text, so they are removed before decoding.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    if (text.empty())
        return kuLOGIN_BAD_FORMAT;
    kuMemoryStream in;
    if (in.fromBase64(text.data(), text.size()))
        return kuLOGIN_BAD_FORMAT;
    if (decodeLoginReply(keys, in, [&](kuMessageCodec& c) { return decode(&c); }))
        return kuLOGIN_BAD_FORMAT;
    return 0;
}

// ---- refresh -------------------------------------------------------------

void kuLoginClient::refreshIfDue()
{
    // Cheap exits before the lock: an offline login has nothing to renew, and a closing client
    // must not start a thread.
    if (_offline || _closing)
        return;
    StreamServerOptions& opts = StreamServerOptions::instance();
    std::lock_guard<std::mutex> g(opts.lock);
    if (!_account || !_loggedIn)
        return;
    // The option is a signed 32-bit field; read as unsigned, it still compares correctly for times
    // beyond 2^31 - 1.
    const uint32_t due = static_cast<uint32_t>(kuRoot::getSingleton()->authInfo.refresh.get());
    const int64_t now = clockSeconds();
    // A refused session is renewed ahead of time, but at most every 5 seconds. With the last such
    // refresh at 100, a refusal at 103 stays pending until a call at 105 or later.
    const bool refused = _sessionRefused.load(std::memory_order_relaxed) && now - _lastRefusedRefresh >= 5;
    if (!refused && due > static_cast<uint32_t>(now))
        return;
    if (_refreshRunning)
        return;
    // Joining with the lock held cannot deadlock: refreshSession clears the flag in its last
    // locked section and takes no lock afterwards.
    if (_refresh.joinable())
        _refresh.join(); // the last one has ended: it cleared the flag
    if (refused) {
        // Cleared before the thread starts, so a refusal reported during the refresh is kept for
        // the next call.
        _sessionRefused.store(false, std::memory_order_relaxed);
        _lastRefusedRefresh = now;
    }
    // Set before the thread exists, so no later call can start a second one.
    _refreshRunning = true;
    _refresh = std::thread([this, refused] { refreshSession(refused); });
}

// Body of the refresh thread. It copies what it needs under the lock, talks to the service without
// it, then takes it again to publish the result. Every way out clears _refreshRunning, otherwise
// no further refresh would ever start.
void kuLoginClient::refreshSession(bool refused)
{
    StreamServerOptions& opts = StreamServerOptions::instance();
    kuRoot* root = kuRoot::getSingleton();
    bool hadCookie, stillValid;
    kuAccountRecord account;
    kuCredentials cred;
    {
        std::lock_guard<std::mutex> g(opts.lock);
        const char16_t* cookie = root->authInfo.cookie.get();
        hadCookie = cookie && *cookie;
        // Decides what a failure means: a session still within its lifetime keeps its cookie, an
        // expired one loses it.
        stillValid = static_cast<uint32_t>(clockSeconds()) < static_cast<uint32_t>(root->authInfo.expiration.get());
        account.passport = _account->passport;
        account.accountNumber = _account->accountNumber;
        // The password is copied only when the fallback login below may need it.
        if (refused) {
            cred.userName = _account->userName;
            cred.password = _account->password;
            cred.remember = _account->remember;
        }
    }
    std::unique_ptr<kuSession> session;
    // While closing, no request is started and the refresh ends as if the service were
    // unreachable.
    int32_t r = _closing ? kuLOGIN_UNREACHABLE : sendSession(account, session);
    // A service started again knows neither the session nor the passport:
    // the held account logs in again (never with an empty password).
    if (r != 0 && r != kuLOGIN_UNREACHABLE && refused && !_closing && !cred.userName.empty() &&
        !cred.password.empty()) {
        kuCachedLogin cached;
        session.reset();
        r = sendLogin(cred, account, cached, 0, session);
        if (r == 0) {
            // Only what the service issued is taken over; name and password came from this account
            // in the first place.
            std::lock_guard<std::mutex> g(opts.lock);
            _account->passport = account.passport;
            _account->accountValue = account.accountValue;
        }
        wipe(account.password);
    }
    // Reports reach the host from the main thread; the refresh does not wait
    // for them, so a client that goes away never waits on the main thread.
    if (r != 0) {
        // Reported once: the cookie is removed below, so the next failure finds hadCookie false.
        if (hadCookie && !stillValid && !_closing)
            ConnectionContextImpl::postStatus(ConnectionContextImpl::kStatusNotice,
                                              ConnectionContextImpl::kSessionExpired);
        std::lock_guard<std::mutex> g(opts.lock);
        if (hadCookie && !stillValid) {
            setCookie(std::u16string());
            root->authInfo.cookie.assignText(nullptr);
        }
        _session.reset();
        // Tries again in four minutes. Without a new time the refresh would be due on every call.
        root->authInfo.refresh.set(int32_t(clockSeconds() + 240));
        _refreshRunning = false;
        return;
    }
    // Routine renewals are silent; only getting a session where there was no cookie is reported.
    if (!hadCookie && !_closing)
        ConnectionContextImpl::postStatus(ConnectionContextImpl::kStatusNotice, ConnectionContextImpl::kSessionObtained);
    std::lock_guard<std::mutex> g(opts.lock);
    const int64_t now = clockSeconds();
    // A result of 0 from either request comes with a session, so the pointer is set here.
    root->authInfo.expiration.set(int32_t(now + session->lifetime));
    root->authInfo.refresh.set(int32_t(now + int64_t(0.666 * session->lifetime)));
    root->authInfo.cookie.assignText(session->sessionId.empty() ? nullptr : session->sessionId.c_str());
    setCookie(session->sessionId);
    // Moved last, since the lines above still read from it.
    _session = std::move(session);
    _refreshRunning = false;
}

// ---- machine and address -------------------------------------------------

std::string kuLoginClient::machineId()
{
    // Made once per process, so login and session requests carry the same identifier for its whole
    // run.
    static std::once_flag once;
    static std::string id;
    std::call_once(once, [] {
        // The last six bytes of a time-based UUID are its node part, hence the offset 10 and the
        // length 6 below.
        uuid_t u;
        if (uuid_generate_time_safe(u) < -1 || formatId(1, u + 10, 6, id) != 0)
            id = "0:";
    });
    return id;
}

std::string kuLoginClient::localAddress()
{
    // Held for the whole lookup, including name resolution, so a second caller waits and then gets
    // the stored text.
    std::lock_guard<std::mutex> g(_lock);
    if (!_localAddress.empty())
        return _localAddress;
    // Stored before the search: if both methods below fail, this placeholder is kept and no later
    // call searches again.
    _localAddress = "0.0.0.0";
    const std::string host = narrow(StreamServerOptions::instance().snapshot().host);
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    sockaddr_storage local{};
    socklen_t len = 0;
    // The port is there only because connecting needs one. Of the resolved addresses just the
    // first is tried.
    if (!host.empty() && getaddrinfo(host.c_str(), "80", &hints, &res) == 0 && res) {
        // The route towards the stream server names the local interface; a
        // datagram socket connects without sending anything.
        const int fd = ::socket(res->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            // getsockname reads the buffer size from len and writes the address size back. Zero
            // afterwards means no address was found and sends the code to the interface list.
            len = sizeof local;
            if (::connect(fd, res->ai_addr, res->ai_addrlen) != 0 ||
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0)
                len = 0;
            ::close(fd);
        }
        freeaddrinfo(res);
    }
    if (len == 0) {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) == 0) {
            // Takes the first interface that is up, is not loopback and has an IPv4 or IPv6
            // address. Entries without an address exist in this list, hence the null test.
            for (ifaddrs* i = list; i; i = i->ifa_next)
                if (i->ifa_addr && (i->ifa_flags & IFF_UP) && !(i->ifa_flags & IFF_LOOPBACK) &&
                    (i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6)) {
                    // The generic address carries no length here, so its family decides how many
                    // bytes to copy.
                    len = i->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
                    std::memcpy(&local, i->ifa_addr, len);
                    break;
                }
            freeifaddrs(list);
        }
    }
    char text[64];
    if (len && local.ss_family == AF_INET) {
        // The bytes are in network order, which is also the order of printing, so no swap is
        // needed.
        const uint8_t* a = reinterpret_cast<const uint8_t*>(&reinterpret_cast<sockaddr_in*>(&local)->sin_addr);
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
        _localAddress = text;
    } else if (len && local.ss_family == AF_INET6) {
        const uint8_t* a = reinterpret_cast<const uint8_t*>(&reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr);
        std::string s;
        for (int i = 0; i < 8; ++i) {
            // Writes eight full groups of four hex digits without shortening runs of zeros: bytes
            // 0x20 0x01 give "2001", and a following 0x00 0x05 gives ":0005".
            std::snprintf(text, sizeof text, i ? ":%02x%02x" : "%02x%02x", a[2 * i], a[2 * i + 1]);
            s += text;
        }
        _localAddress = s;
    }
    return _localAddress;
}

} // namespace ku::ZARN
