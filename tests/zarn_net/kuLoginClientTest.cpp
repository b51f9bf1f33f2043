// The login client against the local data service: sessions and cookies,
// the refresh, refusals, replays, a server that is down, offline login, and
// the stored records it leaves.
#include "NetTestServer.h"

#include "Cache/Net/ConnectionContextImpl.h"
#include "Cache/Net/kuLoginClient.h"
#include "Cache/Net/kuLoginRecords.h"
#include "Cache/kuServerOptions.h"
#include "bedrock/Timer.h"
#include "core/kuRoot.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QSettings>

#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ku::ZARN;

namespace {

// One callback as the tests compare it: op is a value of the enum below, code is the status code
// the callback carried. The equality operator lets a whole expected sequence be compared in one
// EXPECT_EQ, so order and number count as well as content.
struct Event {
    int op;
    int32_t code;
    bool operator==(const Event& o) const { return op == o.op && code == o.code; }
};
// Found by googletest through the argument's namespace, so a failed comparison prints pairs such
// as {2,12} and not raw bytes.
std::ostream& operator<<(std::ostream& s, const Event& e) { return s << "{" << e.op << "," << e.code << "}"; }

enum { kChanged, kNotice, kError, kIn, kOut };

// Keeps the callbacks in order of arrival. The context holds a bare pointer to this object, so the
// context must be gone before the fixture's members are destroyed; TearDown sees to that.
struct Recorder : StatusObserver {
    std::vector<Event> events;
    void statusChanged(const StatusEvent& e) override { events.push_back({kChanged, e.code}); }
    void statusNotice(const StatusEvent& e) override { events.push_back({kNotice, e.code}); }
    void statusError(const StatusEvent& e) override { events.push_back({kError, e.code}); }
    void loggedIn(const StatusEvent& e) override { events.push_back({kIn, e.code}); }
    void loggedOut(const StatusEvent& e) override { events.push_back({kOut, e.code}); }
    // Leaves out progress changes, logins and logouts, so a test can check what was reported to
    // the user without fixing the exact steps that led there. The order of the remaining events is
    // kept.
    std::vector<Event> errorsAndNotices() const
    {
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.op == kNotice || e.op == kError)
                out.push_back(e);
        return out;
    }
};

// Stands in for the user at the login prompt. The counter asked tells a login that needed the user
// from one that ran on a remembered password, and confirmRetry plays back a scripted list of
// answers.
struct Provider : CredentialProvider {
    std::string user = "demo", password = "demo";
    bool remember = true;
    int asked = 0;
    std::vector<bool> retries; // answers to confirmRetry, in turn; then false
    int retryAsked = 0;
    bool provideCredentials(CredentialRequest& r) override
    {
        ++asked;
        // snprintf cuts a name that is too long and still writes the terminating zero, so the
        // fixed-size fields of the request stay valid C strings.
        std::snprintf(r.userName, sizeof r.userName, "%s", user.c_str());
        std::snprintf(r.password, sizeof r.password, "%s", password.c_str());
        r.remember = remember;
        return true;
    }
    bool confirmRetry(CredentialRequest& r) override
    {
        EXPECT_EQ(r.question, 3);
        // The number of earlier calls is the index of the answer. With retries {true, true}, a
        // first and a second call return true, and a third would return false because the index 2
        // is past the end.
        const size_t i = size_t(retryAsked++);
        return i < retries.size() && retries[i];
    }
};

// Cuts each UTF-16 unit down to one char, which is exact for ASCII text alone. A null pointer
// gives an empty string.
std::string narrowOf(const char16_t* s)
{
    std::string o;
    for (; s && *s; ++s)
        o += char(*s);
    return o;
}

// Builds the Cookie header value from one snapshot, so name and value belong together. With both
// options empty the result is "=", which the tests below read as "no session".
std::string sessionCookie()
{
    auto snap = StreamServerOptions::instance().snapshot();
    return narrowOf(snap.sessionCookieName.c_str()) + "=" + narrowOf(snap.sessionCookieValue.c_str());
}

// Asks the data service directly, without the login client, so the status shows what the server
// itself thinks of the cookie. An empty cookie sends no Cookie header, and -1 means that no HTTP
// answer came back.
int dataStatus(int port, const std::string& cookie)
{
    httplib::Client c("127.0.0.1", port);
    auto r = cookie.empty() ? c.Get("/flatfile?q2-0") : c.Get("/flatfile?q2-0", {{"Cookie", cookie}});
    return r ? r->status : -1;
}

} // namespace

class kuLoginClientTest : public ::testing::Test {
protected:
    // Client, context, root, server options and network switch are shared by the whole process, so
    // state from an earlier test would show here. Stored records are removed too, since a
    // remembered password or cached login would change which path a login takes.
    void SetUp() override
    {
        ASSERT_FALSE(nettest::sampleDb().empty()) << "SOLVANE_NET_SAMPLE_DB names the sample database";
        nettest::clearStoredRecords();
        kuRoot::destroySingleton();
        kuLoginClient::setClock(nullptr);
        auto& so = StreamServerOptions::instance();
        {
            // Name and value are changed under one lock, so a reader that takes the same lock
            // cannot see a new name with an old value.
            std::lock_guard<std::mutex> g(so.lock);
            setOptionString(so.sessionCookieName, u"");
            setOptionString(so.sessionCookieValue, u"");
        }
        ConnectionOptions::sInstance.enableNetwork.setValue(1);
        ctx = ConnectionContextImpl::getSingleton();
        ctx->addStatusObserver(&recorder);
        ctx->addCredentialProvider(&provider);
    }
    // The client goes first and the context second, while recorder and provider still exist for
    // late callbacks. The pump then runs what is still queued in the timer manager, so it does not
    // reach the next test.
    void TearDown() override
    {
        kuLoginClient::destroySingleton();
        ConnectionContextImpl::destroySingleton();
        ku::PumpedTimerManager::defaultManager().pump();
        kuLoginClient::setClock(nullptr);
    }
    // Drops the client object but leaves the files on disk and the other singletons, as a restart
    // of the client would. What the new client knows about the user must therefore come from the
    // stored records or from a provider.
    int32_t freshLogin()
    {
        kuLoginClient::destroySingleton();
        return kuLoginClient::getSingleton()->login(0);
    }
    void pump() { ku::PumpedTimerManager::defaultManager().pump(); }

    ConnectionContextImpl* ctx = nullptr;
    Recorder recorder;
    Provider provider;
};

TEST_F(kuLoginClientTest, ALoginGivesASessionWhoseCookieOpensTheData)
{
    dataserver::ServerOptions o;
    o.sessionLifetime = 3600;
    nettest::Server server(o);
    nettest::pointEngineAt(server.port());
    EXPECT_EQ(sessionCookie(), "=") << "no session cookie before a login";
    EXPECT_EQ(dataStatus(server.port(), ""), 403);

    const int64_t t0 = 1800000000;
    // A clock that stands still makes the expiry and refresh times below exact numbers.
    kuLoginClient::setClock([t0] { return t0; });
    kuLoginClient* c = kuLoginClient::getSingleton();
    ASSERT_EQ(c->login(0), 0);
    EXPECT_TRUE(c->loggedIn());
    EXPECT_FALSE(c->offline());
    EXPECT_EQ(recorder.events, (std::vector<Event>{{kChanged, 1}, {kChanged, 2}, {kChanged, 3}, {kChanged, 4}}));
    const std::string cookie = sessionCookie();
    ASSERT_EQ(cookie.rfind("SessionId=", 0), 0u) << cookie;
    // "SessionId=" has 10 characters and the id that follows has 32.
    EXPECT_EQ(cookie.size(), 10u + 32u);
    EXPECT_EQ(dataStatus(server.port(), cookie), 200);

    kuRoot* root = kuRoot::getSingleton();
    EXPECT_EQ(root->authInfo.expiration.get(), t0 + 3600);
    // 0.666 * 3600 is 2397.6, which is cut to 2397 seconds after the login.
    EXPECT_EQ(root->authInfo.refresh.get(), t0 + 2397) << "0.666 of the lifetime, truncated";
    EXPECT_EQ(narrowOf(root->authInfo.message.get()), "Welcome to the Solvane sample database.");
    EXPECT_TRUE(ctx->getText()->isEmpty()) << "the message is shown only while the login reports";
    EXPECT_TRUE(ConnectionOptions::sInstance.enableNetwork.get());
    EXPECT_EQ(provider.asked, 1);
    EXPECT_EQ(c->login(0), 0) << "a second login of a logged-in client";
    EXPECT_EQ(provider.asked, 1);
    // The counter holds the id for the next message. One login message took id 1, and the second
    // call to login sent nothing, so it still stands at 2.
    EXPECT_EQ(c->messageCounter(), 2u);

    // The records: mode 0600, nothing readable in them, the name in settings.
    kuLoginStore store(u"Solvane");
    for (auto slot : {kuLoginStore::kAccount, kuLoginStore::kCachedLogin}) {
        struct stat st;
        ASSERT_EQ(::stat(store.pathOf(slot).c_str(), &st), 0) << store.pathOf(slot);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The raw file is searched for the user name, which is also the password here, so one
        // search covers both.
        std::ifstream f(store.pathOf(slot), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(f)), {});
        EXPECT_EQ(bytes.find("demo"), std::string::npos) << "user and password are enciphered";
    }
    struct stat dir;
    ASSERT_EQ(::stat(store.folder().c_str(), &dir), 0);
    // Group and others have no rights on the folder, whatever its owner bits are.
    EXPECT_EQ(dir.st_mode & 0077, 0u);
    QSettings settings(QStringLiteral("Solvane"), QStringLiteral("Solvane"));
    EXPECT_EQ(settings.value(QStringLiteral("Username")).toString(), QStringLiteral("demo"));
    EXPECT_FALSE(settings.contains(QStringLiteral("Passport"))) << "the passport renews sessions: not in clear";

    // The remembered password logs the next client in without asking.
    EXPECT_EQ(freshLogin(), 0);
    EXPECT_EQ(provider.asked, 1);
}

TEST_F(kuLoginClientTest, TheRefreshRenewsTheSessionBeforeItEnds)
{
    // The clock function copies the shared pointer, so the time value lives on until TearDown has
    // destroyed the client, which is after this test's locals are gone. It is atomic because a
    // refresh may read it while the test goes on.
    auto now = std::make_shared<std::atomic<int64_t>>(1800000000);
    dataserver::ServerOptions o;
    o.sessionLifetime = 60;
    nettest::Server server(o);
    // Client and server have separate clocks. The test moves both for the renewal that succeeds,
    // so the server counts the new session from the same moment as the client.
    server.clock->store(now->load());
    nettest::pointEngineAt(server.port());
    kuLoginClient::setClock([now] { return now->load(); });
    kuLoginClient* c = kuLoginClient::getSingleton();
    ASSERT_EQ(c->login(0), 0);
    const std::string first = sessionCookie();
    kuRoot* root = kuRoot::getSingleton();
    const int64_t due = root->authInfo.refresh.get();
    // 0.666 * 60 is 39.96, cut to 39 seconds.
    EXPECT_EQ(due, now->load() + 39);

    *now = due - 1;
    // One second before the due time nothing starts; at the due time itself the refresh does.
    c->refreshIfDue();
    EXPECT_FALSE(c->refreshRunning());
    *now = due;
    server.clock->store(due);
    c->refreshIfDue();
    c->waitForRefresh();
    const std::string second = sessionCookie();
    EXPECT_NE(second, first);
    EXPECT_EQ(dataStatus(server.port(), second), 200);
    EXPECT_EQ(root->authInfo.expiration.get(), due + 60);
    EXPECT_EQ(root->authInfo.refresh.get(), due + 39);
    EXPECT_EQ(c->messageCounter(), 3u) << "the login and the session carried ids 1 and 2";
    // The reports of a refresh are checked after a pump, so that those still queued in the timer
    // manager have reached the recorder and an empty list means something.
    pump();
    EXPECT_TRUE(recorder.errorsAndNotices().empty()) << "a renewal that had a cookie reports nothing";

    // The server goes away. While the session is still valid, a failed
    // renewal keeps the cookie and tries again 240 s later.
    server.stop();
    *now = due + 39;
    // The session ends at due + 60, so at due + 39 it still has 21 seconds left when the renewal
    // fails.
    c->refreshIfDue();
    c->waitForRefresh();
    EXPECT_EQ(sessionCookie(), second);
    EXPECT_EQ(root->authInfo.refresh.get(), due + 39 + 240);
    *now = due + 39 + 239;
    c->refreshIfDue();
    // The time is now due + 278, long after the session ended at due + 60. An ended session does
    // not bring the retry forward; the retry waits for due + 279.
    EXPECT_FALSE(c->refreshRunning());

    // Once it has expired, the next failure clears the cookie and says so once.
    *now = due + 39 + 240;
    c->refreshIfDue();
    c->waitForRefresh();
    EXPECT_EQ(sessionCookie(), "=");
    pump();
    // Code 17 comes as a notice, not as an error, and it comes with the failure that clears the
    // cookie.
    EXPECT_EQ(recorder.errorsAndNotices(), (std::vector<Event>{{kNotice, 17}}));
    *now += 240;
    c->refreshIfDue();
    c->waitForRefresh();
    pump();
    // This renewal fails as well, but there is no longer a cookie to lose, so the list keeps its
    // single entry.
    EXPECT_EQ(recorder.errorsAndNotices().size(), 1u);
}

TEST_F(kuLoginClientTest, RejectedCredentialsAskToRetry)
{
    nettest::Server server;
    nettest::pointEngineAt(server.port());
    struct Case {
        const char* what;
        std::vector<bool> retries;
        // Expected number of prompts. With {true, true} the client asks, is rejected and asks
        // again twice; the third rejection ends the login with error 12 and no further question. A
        // user who declines gets the same return value without an error report.
        int asked;
        std::vector<Event> reports;
    } cases[] = {
        {"declined at once", {false}, 1, {}},
        {"two retries, the third rejection reports", {true, true}, 3, {{kError, 12}}},
    };
    for (const Case& c : cases) {
        recorder.events.clear();
        // Assigning a new value resets the counters but keeps the object's address, so its
        // registration with the context stays good.
        provider = Provider();
        provider.password = "wrong";
        provider.retries = c.retries;
        EXPECT_EQ(freshLogin(), kuLOGIN_BAD_CREDENTIALS) << c.what;
        EXPECT_EQ(provider.asked, c.asked) << c.what;
        EXPECT_EQ(recorder.errorsAndNotices(), c.reports) << c.what;
        EXPECT_EQ(sessionCookie(), "=");
    }
    // An empty password is not sent: the user is asked whether to retry.
    provider = Provider();
    provider.password = "";
    EXPECT_EQ(freshLogin(), kuLOGIN_BAD_CREDENTIALS);
    // The retry question comes up although no server has rejected anything. The answer list is
    // empty, so the reply is no and the login ends as bad credentials.
    EXPECT_EQ(provider.retryAsked, 1);
    // One message for the declined case and three for the case with two retries make 4.
    EXPECT_EQ(server.log("POST").size(), 4u) << "two cases of rejections, nothing for the empty password";

    // No provider answers: the user cancelled.
    ctx->removeCredentialProvider(&provider);
    EXPECT_EQ(freshLogin(), kuLOGIN_CANCELLED);
}

// The second login builds its own message, but the proxy sends the first one again. The service
// must refuse a message it has already accepted, and the client must turn that into an error, not
// a session.
TEST_F(kuLoginClientTest, AReplayedLoginIsRefused)
{
    nettest::Server server;
    // A proxy in front of the service that replays the first login it saw.
    httplib::Server proxy;
    std::string firstBody;
    const int target = server.port();
    proxy.Post("/cgi-bin/client_login", [&](const httplib::Request& req, httplib::Response& res) {
        // Kept from the first request on; later bodies are dropped and this one is forwarded in
        // their place.
        if (firstBody.empty())
            firstBody = req.body;
        httplib::Client c("127.0.0.1", target);
        auto r = c.Post("/cgi-bin/client_login", firstBody, "application/x-www-form-urlencoded");
        res.status = r ? r->status : 502;
        res.set_content(r ? r->body : "", "text/plain");
    });
    // The port is bound before the thread starts, so it is known when the engine is pointed at it.
    // The handler and the thread use locals by reference, so stop and join must run before the
    // test returns.
    const int port = proxy.bind_to_any_port("127.0.0.1");
    std::thread t([&] { proxy.listen_after_bind(); });
    nettest::pointEngineAt(port);
    // With remember off, the second client has no password to reuse and goes through the provider
    // again.
    provider.remember = false;
    EXPECT_EQ(freshLogin(), 0);
    recorder.events.clear();
    EXPECT_EQ(freshLogin(), kuLOGIN_REFUSED_STATUS);
    EXPECT_EQ(recorder.errorsAndNotices(), (std::vector<Event>{{kError, 14}}));
    proxy.stop();
    t.join();
    const auto posts = server.log("POST");
    ASSERT_EQ(posts.size(), 2u);
    // A log entry starts with method, path and status, so a match at position 0 proves that the
    // last post was refused with 403.
    EXPECT_EQ(posts.back().find("POST /cgi-bin/client_login 403"), 0u) << posts.back();
}

// The same failure, code 7, is reported in two ways: as an error when no cached login fits, and as
// a notice when one does and the login goes on offline.
TEST_F(kuLoginClientTest, AServerThatIsDownLogsInOfflineFromTheCachedLogin)
{
    // Nobody there and nothing cached.
    nettest::pointEngineAt(nettest::closedPort());
    EXPECT_EQ(freshLogin(), kuLOGIN_UNREACHABLE);
    EXPECT_EQ(recorder.errorsAndNotices(), (std::vector<Event>{{kError, 7}}));
    EXPECT_TRUE(ConnectionOptions::sInstance.enableNetwork.get());

    // An online login leaves a cached login behind.
    {
        // The inner scope ends the server's life before the next login, so that login can only use
        // what this one left on disk.
        nettest::Server server;
        nettest::pointEngineAt(server.port());
        ASSERT_EQ(freshLogin(), 0);
    }
    // The service stops: the same user logs in offline.
    nettest::pointEngineAt(nettest::closedPort());
    recorder.events.clear();
    ASSERT_EQ(freshLogin(), 0);
    kuLoginClient* c = kuLoginClient::existing();
    EXPECT_TRUE(c->offline());
    EXPECT_FALSE(c->hasSession());
    EXPECT_EQ(recorder.errorsAndNotices(), (std::vector<Event>{{kNotice, 7}}));
    EXPECT_FALSE(ConnectionOptions::sInstance.enableNetwork.get()) << "the loader stays off the network";
    EXPECT_EQ(sessionCookie(), "=");
    // A refresh time of 0 is long past, so the refresh is certainly due and the offline state is
    // what holds it back.
    kuRoot::getSingleton()->authInfo.refresh.set(0);
    c->refreshIfDue();
    EXPECT_FALSE(c->refreshRunning()) << "no refresh while offline";

    // Another user's credentials do not open the cached login.
    nettest::clearStoredRecords();
    {
        nettest::Server server;
        nettest::pointEngineAt(server.port());
        ASSERT_EQ(freshLogin(), 0);
    }
    nettest::pointEngineAt(nettest::closedPort());
    kuLoginStore store(u"Solvane");
    ::unlink(store.pathOf(kuLoginStore::kAccount).c_str()); // forget the remembered password
    provider.user = "demo";
    provider.password = "other";
    recorder.events.clear();
    // The cached login is still on disk but opens only with the name and password it was written
    // under, so "other" finds nothing to use and the result is that of an unreachable server.
    EXPECT_EQ(freshLogin(), kuLOGIN_UNREACHABLE);
    EXPECT_EQ(recorder.errorsAndNotices(), (std::vector<Event>{{kError, 7}}));

    // Back online: the network is on again.
    nettest::Server server;
    nettest::pointEngineAt(server.port());
    provider.password = "demo";
    ASSERT_EQ(freshLogin(), 0);
    EXPECT_TRUE(ConnectionOptions::sInstance.enableNetwork.get());
}

TEST_F(kuLoginClientTest, StoredRecordsRefuseWhatTheyDidNotWrite)
{
    kuLoginStore store(u"Solvane");
    kuStoredAccount a;
    a.userName = "demo";
    a.password = "";
    a.accountNumber = 7;
    ASSERT_EQ(store.writeAccount(a), 0);
    kuStoredAccount back;
    ASSERT_EQ(store.readAccount(back), 0);
    EXPECT_EQ(back.userName, "demo");
    EXPECT_EQ(back.password, "");
    EXPECT_EQ(back.accountNumber, 7u);

    std::vector<uint8_t> raw;
    ASSERT_EQ(store.readSlot(kuLoginStore::kAccount, raw), 0);
    // The type goes with the slot and is checked apart from the bytes: the first case leaves the
    // bytes whole and changes 3 to 1. The other cases keep type 3 and spoil the bytes, where
    // indices 15 and 17 are the low bytes of the header's version and record type.
    struct Case {
        const char* what;
        uint32_t type;
        std::function<void(std::vector<uint8_t>&)> spoil;
        int32_t result;
    } cases[] = {
        {"another value type", 1, [](std::vector<uint8_t>&) {}, kuLOGIN_STORE_TYPE},
        {"a flipped ciphertext byte", 3, [](std::vector<uint8_t>& b) { b.back() ^= 1; }, kuLOGIN_BAD_FORMAT},
        {"cut short", 3, [](std::vector<uint8_t>& b) { b.resize(b.size() - 3); }, kuLOGIN_BAD_FORMAT},
        {"a trailing byte", 3, [](std::vector<uint8_t>& b) { b.push_back(0); }, kuLOGIN_BAD_FORMAT},
        {"another record type", 3, [](std::vector<uint8_t>& b) { b[17] = 2; }, kuLOGIN_BAD_FORMAT},
        {"header version 2", 3, [](std::vector<uint8_t>& b) { b[15] = 2; }, kuLOGIN_BAD_FORMAT},
    };
    for (const Case& c : cases) {
        // Works on a fresh copy of the good record, so the damage of one case does not carry into
        // the next.
        std::vector<uint8_t> b = raw;
        c.spoil(b);
        ASSERT_EQ(store.writeSlot(kuLoginStore::kAccount, b.data(), b.size(), c.type), 0);
        kuStoredAccount r;
        EXPECT_EQ(store.readAccount(r), c.result) << c.what;
    }
    ::unlink(store.pathOf(kuLoginStore::kAccount).c_str());
    kuStoredAccount none;
    // A missing file has its own result, apart from a wrong type and from damaged bytes.
    EXPECT_EQ(store.readAccount(none), kuLOGIN_STORE_READ);

    // A client that finds a remember-off record asks the providers.
    ASSERT_EQ(store.writeAccount(a), 0);
    // The record just written holds an empty password, which is how a login without remember is
    // stored. The client must not try to log in with it.
    nettest::Server server;
    nettest::pointEngineAt(server.port());
    EXPECT_EQ(freshLogin(), 0);
    EXPECT_EQ(provider.asked, 1);
}

TEST_F(kuLoginClientTest, ConnectLogsInThenNeedsTheDatabaseManager)
{
    nettest::Server server;
    nettest::pointEngineAt(server.port());
    // The return value is 1 here and also for the failed login at the end, so it does not tell the
    // two apart; the client's loggedIn on the next line does.
    EXPECT_EQ(ctx->connect(), 1) << "the private settings are the database manager's";
    EXPECT_TRUE(kuLoginClient::existing()->loggedIn());
    const auto snap = StreamServerOptions::instance().snapshot();
    EXPECT_EQ(snap.host, std::u16string(SOLVANE_DEFAULT_STREAM_HOST));
    EXPECT_EQ(snap.port, 80);
    nettest::pointEngineAt(nettest::closedPort());
    kuLoginClient::destroySingleton();
    // Without this the login made above would have left a cached login, and the client could log
    // in offline instead of failing.
    nettest::clearStoredRecords();
    EXPECT_EQ(ctx->connect(), 1) << "a failed login";
}

// The stored login records live only in folders of the user's own: under
// the password database's home when HOME is not set, never in a folder or
// file another user made.
TEST(kuLoginStoreTest, RecordsStayInTheUsersOwnFolders)
{
    // The values are copied into strings at once, because the pointers from getenv need not
    // outlive the changes to the environment below.
    const std::string xdg = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    // Puts back the variables that had a value. The skips below leave the test early, so they call
    // it themselves; otherwise later tests would keep their records under the temporary folder.
    auto restore = [&] {
        if (!xdg.empty())
            ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
        if (!home.empty())
            ::setenv("HOME", home.c_str(), 1);
    };
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    const passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(kuLoginStore(u"Solvane").folder(), std::string(pw->pw_dir) + "/.config/Solvane/Solvane");

    namespace fs = std::filesystem;
    const char* tmp = std::getenv("TMPDIR");
    const fs::path base = fs::path(tmp ? tmp : "/tmp") / "login_owners";
    // Giving a file to another user normally takes root's rights. Where chown fails the test is
    // skipped, since the ownership checks cannot be tried.
    constexpr uid_t kOther = 12345;
    const uint8_t record[] = {1, 2, 3, 4};
    for (bool folderOfAnother : {true, false}) {
        SCOPED_TRACE(folderOfAnother ? "a configuration folder of another user" : "a record of another user");
        fs::remove_all(base);
        fs::create_directories(base);
        ::setenv("XDG_CONFIG_HOME", base.c_str(), 1);
        kuLoginStore store(u"Solvane");
        if (folderOfAnother) {
            // The folder is opened to everybody, so a refused write comes from the check of its
            // owner and not from missing permissions.
            fs::permissions(base, fs::perms::all);
            if (::chown(base.c_str(), kOther, kOther) != 0) {
                restore();
                GTEST_SKIP() << "files of another user cannot be made here";
            }
            EXPECT_NE(store.writeSlot(kuLoginStore::kAccount, record, sizeof record), 0);
            EXPECT_FALSE(fs::exists(base / "Solvane")) << "nothing is made inside another user's folder";
        } else {
            // The record is first written in the normal way and then given away, so its owner is
            // the one thing wrong with it.
            ASSERT_EQ(store.writeSlot(kuLoginStore::kAccount, record, sizeof record), 0);
            if (::chown(store.pathOf(kuLoginStore::kAccount).c_str(), kOther, kOther) != 0) {
                restore();
                GTEST_SKIP() << "files of another user cannot be made here";
            }
            std::vector<uint8_t> out;
            EXPECT_NE(store.readSlot(kuLoginStore::kAccount, out), 0) << "another user's record is not read";
            EXPECT_TRUE(out.empty());
        }
    }
    fs::remove_all(base);
    restore();
}
