/*
 * Runs the data service session: login, opening and closing the database, and passing status
 * changes and credential questions to the host. The database work goes through a replaceable table
 * of function pointers, so this code has no direct call into the manager. One heap-allocated
 * context holds the observers and providers; timers and posted calls look it up again when they
 * run, so they do nothing once it is gone. Status reaches observers on the main thread only, and a
 * static object registers the whole at load time.
 */
#include "Cache/Net/ConnectionContextImpl.h"

#include "Cache/Net/kuLoginClient.h"
#include "Cache/kuServerOptions.h"
#include "bedrock/System.h"
#include "bedrock/Timer.h"
#include "core/kuRoot.h"
#include "core/kuStatus.h"
#include "core/seams/kuConnectionSide.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cstring>

// The data service's public stream port; a build setting like its host.
#ifndef SOLVANE_DEFAULT_STREAM_PORT
#define SOLVANE_DEFAULT_STREAM_PORT 80
#endif

namespace ku::ZARN {

namespace {

// ---- database manager seam -----------------------------------------------

int32_t noFetch(const char16_t*, int32_t, int32_t, const char16_t*) { return kuE_NOT_AVAILABLE; }
int32_t noOpen(int32_t) { return kuE_NOT_AVAILABLE; }
// logout() turns this code into 8, the same answer it gives when no manager exists.
int32_t noClose() { return static_cast<int32_t>(0xC000002Bu); }
bool noManager() { return false; }

constexpr kuDatabaseSide kNoDatabase{noFetch, noOpen, noClose, noManager, noManager};
std::atomic<const kuDatabaseSide*> gDatabase{&kNoDatabase};

// Owned by getSingleton() and destroySingleton(). Deferred objects keep no pointer of their own
// but read this one when they run.
ConnectionContextImpl* gContext = nullptr;

} // namespace

const kuDatabaseSide& databaseSide() { return *gDatabase.load(std::memory_order_acquire); }
// Null puts the failing defaults back, so databaseSide() can dereference without a check. Only the
// pointer is stored: the table must outlive its use.
void setDatabaseSide(const kuDatabaseSide* ops) { gDatabase.store(ops ? ops : &kNoDatabase); }

// ---- singleton -----------------------------------------------------------

ConnectionContextImpl* ConnectionContextImpl::getSingleton()
{
    if (!gContext)
        gContext = new ConnectionContextImpl;
    return gContext;
}

ConnectionContextImpl* ConnectionContextImpl::existing() { return gContext; }

int32_t ConnectionContextImpl::destroySingleton()
{
    // The destructor's logout() may start a retry timer. Firing after the next line, it finds null
    // and just deletes itself.
    delete gContext;
    gContext = nullptr;
    return 0;
}

// Room for an emission and one nested inside it before the vector has to grow.
ConnectionContextImpl::ConnectionContextImpl() { _cursors.reserve(2); }

ConnectionContextImpl::~ConnectionContextImpl()
{
    logout();
}

// ---- servers -------------------------------------------------------------

QString& ConnectionContextImpl::getGeoServer(QString& out)
{
    out = GeoServerOptions::instance().getHost();
    return out;
}

QString& ConnectionContextImpl::getYPServer(QString& out)
{
    out = YPServerOptions::instance().getHost();
    return out;
}

int32_t ConnectionContextImpl::setStreamServer(const char16_t* host, int32_t port)
{
    StreamServerOptions::instance().setStreamServer(host, static_cast<uint32_t>(port));
    return 0;
}

// ---- connecting ----------------------------------------------------------

int32_t ConnectionContextImpl::connect()
{
    if (kuLoginClient::getSingleton()->login(0) != 0)
        return 1;
    // The stream server is set only after a successful login; a failed one returns 1 and leaves
    // the options as they were.
    setStreamServer(SOLVANE_DEFAULT_STREAM_HOST, SOLVANE_DEFAULT_STREAM_PORT);
    kuRoot* root = kuRoot::getSingleton();
    const int32_t r = databaseSide().fetchPrivateSettings(root->authServer.host.get(), root->authServer.port.get(),
                                                          0, SOLVANE_DEFAULT_STREAM_HOST);
    return r == 0 ? 0 : 1;
}

// Returns 0 when opened, 4 or 7 for the two codes singled out below, and 3 otherwise. Only the
// last case emits an error status; for 4 and 7 the return value is the only signal.
int32_t ConnectionContextImpl::openDatabase(int32_t secure)
{
    const int32_t r = databaseSide().open(secure);
    if (r == 0) {
        postLoggedIn();
        return 0;
    }
    if (r == static_cast<int32_t>(0xC0000029u))
        return 4;
    if (r == static_cast<int32_t>(0xC000002Au))
        return 7;
    emitStatus(kStatusError, kOpenFailed);
    return 3;
}

namespace {

// Tries the logout again 10 ms later while the database manager is busy.
class LogoutHandler final : public ku::Timer {
public:
    LogoutHandler() : ku::Timer() {}
    void timeout() override
    {
        // A logout that fails again starts a new handler, so the attempts go on until the close
        // succeeds, the manager is gone or close() answers 0xC000002B.
        if (ConnectionContextImpl* c = ConnectionContextImpl::existing())
            c->logout();
        delete this;
    }
};

// Delivers the logged-in status from a timer, so observers are not called from inside
// openDatabase(). It deletes itself and must be created with new.
class LoggedInNotification final : public ku::Timer {
public:
    void timeout() override
    {
        if (ConnectionContextImpl* c = ConnectionContextImpl::existing())
            c->emitStatus(ConnectionContextImpl::kLoggedInOp, ConnectionContextImpl::kLoggedIn);
        delete this;
    }
};

} // namespace

int32_t ConnectionContextImpl::logout()
{
    if (!databaseSide().exists())
        return 8;
    const int32_t r = databaseSide().close();
    if (r == static_cast<int32_t>(0xC000002Bu))
        return 8;
    // The 0 returned here means only that a retry is scheduled; observers hear of the logout when
    // a later close succeeds.
    if (r != 0) {
        (new LogoutHandler)->start(10, true);
        return 0;
    }
    emitStatus(kLoggedOutOp, kLoggedOut);
    return 0;
}

int32_t ConnectionContextImpl::getConnectionState()
{
    // The order matters: the manager is asked about its database only once it is known to exist.
    return databaseSide().exists() && databaseSide().hasOpenDatabase() ? 5 : 6;
}

void ConnectionContextImpl::postLoggedIn() { (new LoggedInNotification)->start(0, true); }

// ---- observers -----------------------------------------------------------

bool ConnectionContextImpl::addCredentialProvider(CredentialProvider* p)
{
    if (!p || hasCredentialProvider(p))
        return false;
    _providers.push_back(p);
    return true;
}

// True for any non-null pointer, even one that was never added.
bool ConnectionContextImpl::removeCredentialProvider(CredentialProvider* p)
{
    if (!p)
        return false;
    _providers.erase(std::remove(_providers.begin(), _providers.end(), p), _providers.end());
    return true;
}

bool ConnectionContextImpl::hasCredentialProvider(CredentialProvider* p)
{
    return std::find(_providers.begin(), _providers.end(), p) != _providers.end();
}

bool ConnectionContextImpl::addStatusObserver(StatusObserver* o)
{
    if (!o || hasStatusObserver(o))
        return false;
    _observers.push_back(o);
    return true;
}

bool ConnectionContextImpl::removeStatusObserver(StatusObserver* o)
{
    if (!o)
        return false;
    // Example: observers A, B, C with B being called, so the cursor is 2. Removing A or B shifts C
    // to index 1 and the cursor drops to 1, so C is still called once. Removing C leaves the
    // cursor at 2, which equals the new size and ends the emission.
    for (size_t i = 0; i < _observers.size();) {
        if (_observers[i] != o) {
            ++i;
            continue;
        }
        _observers.erase(_observers.begin() + std::ptrdiff_t(i));
        // An emission standing on or past the entry goes on with its successor.
        for (size_t& c : _cursors)
            if (c > i)
                --c;
    }
    return true;
}

bool ConnectionContextImpl::hasStatusObserver(StatusObserver* o)
{
    return std::find(_observers.begin(), _observers.end(), o) != _observers.end();
}

void ConnectionContextImpl::emitNow(Operation op, int32_t code)
{
    if (_observers.empty())
        return;
    const StatusEvent e{this, code};
    // The cursor is the index of the next entry; removals before it move it back.
    _cursors.push_back(0);
    // Kept as an index, not a reference: an observer may start another emission, whose push can
    // reallocate the vector. Nested emissions pop their own entry first, so the slot stays valid.
    const size_t slot = _cursors.size() - 1;
    while (_cursors[slot] < _observers.size()) {
        // The cursor moves on before the call, so an observer can remove itself during it. The
        // size is read anew each round, so one added meanwhile is called too.
        StatusObserver* o = _observers[_cursors[slot]++];
        switch (op) {
        case kStatusChanged: o->statusChanged(e); break;
        case kStatusNotice: o->statusNotice(e); break;
        case kStatusError: o->statusError(e); break;
        case kLoggedInOp: o->loggedIn(e); break;
        case kLoggedOutOp: o->loggedOut(e); break;
        }
    }
    _cursors.pop_back();
}

namespace {

struct PostedStatus final : ku::Timer::SyncMethod {
    ConnectionContextImpl::Operation op;
    int32_t code;
    void run() override
    {
        if (ConnectionContextImpl* c = ConnectionContextImpl::existing())
            c->emitStatus(op, code);
        delete this;
    }
};

} // namespace

void ConnectionContextImpl::postStatus(Operation op, int32_t code)
{
    auto* m = new PostedStatus;
    m->op = op;
    m->code = code;
    ku::Timer::execute(m, false);
}

void ConnectionContextImpl::emitStatus(Operation op, int32_t code)
{
    // On the main thread observers have run by the time this returns; elsewhere the call is only
    // queued, and comes back through here when it runs.
    if (!ku::System::isMainThread()) {
        postStatus(op, code);
        return;
    }
    emitNow(op, code);
}

// ---- credentials ---------------------------------------------------------

namespace {

void clearRequest(CredentialRequest& r)
{
    // A plain memset of an object about to die may be optimised away; this call is not.
    OPENSSL_cleanse(&r, sizeof r);
}

} // namespace

bool ConnectionContextImpl::requestCredentials(kuCredentials& credentials)
{
    CredentialRequest r;
    std::memset(&r, 0, sizeof r);
    r.context = this;
    // A longer name is cut to leave room for the terminator, which the zeroed buffer supplies.
    const size_t n = std::min(credentials.userName.size(), sizeof r.userName - 1);
    std::memcpy(r.userName, credentials.userName.data(), n);
    // Iterates over a copy, since a provider may add or remove providers while it is asked. The
    // first to answer ends the search.
    const std::vector<CredentialProvider*> copy = _providers;
    bool answered = false;
    for (CredentialProvider* p : copy)
        if (p->provideCredentials(r)) {
            answered = true;
            break;
        }
    if (answered) {
        // A provider may have filled a buffer to its end, so both are terminated before being read
        // as strings.
        r.userName[sizeof r.userName - 1] = 0;
        r.password[sizeof r.password - 1] = 0;
        credentials.userName = r.userName;
        credentials.password = r.password;
        // Only the low byte counts: 0x100 would read as false.
        credentials.remember = (r.remember & 0xFF) != 0;
    }
    clearRequest(r); // the password never outlives the call
    return answered;
}

// True as soon as one provider confirms; with none registered the answer is false.
bool ConnectionContextImpl::askRetry(int32_t question)
{
    CredentialRequest r;
    std::memset(&r, 0, sizeof r);
    r.context = this;
    r.question = question;
    const std::vector<CredentialProvider*> copy = _providers;
    bool answered = false;
    for (CredentialProvider* p : copy)
        if (p->confirmRetry(r)) {
            answered = true;
            break;
        }
    clearRequest(r);
    return answered;
}

// ---- installation --------------------------------------------------------

namespace {

ConnectionContext* getContext() { return ConnectionContextImpl::getSingleton(); }

int32_t destroyContext()
{
    // The context goes first, its destructor still closing the database; the result returned is
    // the login client's.
    ConnectionContextImpl::destroySingleton();
    return kuLoginClient::destroySingleton();
}

constexpr kuConnectionSide kSide{getContext, destroyContext};

// Registers during static initialisation. kSide is a constant expression, so it is ready whatever
// order the initialisers run in.
struct Install {
    Install() { setConnectionSide(&kSide); }
} gInstall;

} // namespace

} // namespace ku::ZARN
