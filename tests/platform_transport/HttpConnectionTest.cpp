// The transport against a local HTTP server: statuses, cookies and headers,
// time-outs, the reply cap, TLS refusals, kept-alive connections, delivery
// on the main thread, and a shut-down with requests under way.
#include "transport/HttpConnection.h"
#include "transport/UrlFormat.h"

#include "bedrock/System.h"
#include "bedrock/Timer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

using namespace ku::Network;

namespace {

// A server inside the test process, on a port the system picks. Its /ok handler notes what each
// request carried, so a test can check what really went over the wire and not just what the client
// reports.
struct LocalServer {
    httplib::Server http;
    std::thread thread;
    int port = 0;
    // Handlers run on the server's own threads; this keeps their writes to the containers below
    // apart.
    std::mutex lock;
    std::vector<std::string> cookies, agents;
    // A TCP connection keeps its client port, so requests sent over one connection add a single
    // entry.
    std::set<int> clientPorts;
    LocalServer()
    {
        http.Get("/ok", [&](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> g(lock);
            cookies.push_back(req.get_header_value("Cookie"));
            agents.push_back(req.get_header_value("User-Agent"));
            clientPorts.insert(req.remote_port);
            res.set_content("hello", "text/plain");
        });
        http.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(100000, 'x'), "text/plain");
        });
        http.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            // Longer than the 1 second time-out of the status test and than the 1.2 seconds
            // allowed for the shut-down.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            res.set_content("late", "text/plain");
        });
        http.Get("/forbidden", [](const httplib::Request&, httplib::Response& res) { res.status = 403; });
        http.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Content-Type") + "|" + req.get_header_value("Cache-Control") + "|" +
                                req.body,
                            "text/plain");
        });
        // Binding comes before the thread starts, so the port is known as soon as the constructor
        // returns.
        port = http.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { http.listen_after_bind(); });
        while (!http.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LocalServer()
    {
        // stop() makes the listening call return; without it join() would wait for ever.
        http.stop();
        thread.join();
    }
};

// Gives null when create() refuses the settings. The defaults allow 5 seconds, a reply of 1 MiB
// and one connection, so a test passes just the limits it wants to cross.
std::unique_ptr<HttpConnection> connect(int port, double timeout = 5, size_t cap = 1 << 20, bool secure = false,
                                        int connections = 1)
{
    ServerInfo info;
    info.host = "127.0.0.1";
    info.name = "solvane_test/1";
    info.port = uint16_t(port);
    info.secure = secure;
    HttpConnection::Limits l;
    l.timeoutSeconds = timeout;
    l.maxReplyBytes = cap;
    l.maxConnections = connections;
    return HttpConnection::create(info, l);
}

int closedPort()
{
    httplib::Server s;
    const int p = s.bind_to_any_port("127.0.0.1");
    s.stop();
    return p;
}

} // namespace

TEST(HttpConnectionTest, StatusesOfTheAnswers)
{
    LocalServer server;
    // The limits are picked so that /slow (1.5 s) and /big (100000 bytes) go over them and the
    // other paths stay within.
    auto c = connect(server.port, 1.0, 50000);
    ASSERT_TRUE(c);
    // 0x193 is 403, so the HTTP code sits in the low bits of the status. Writing that case as a
    // literal pins the number itself, which is negative as an int32_t.
    struct Case {
        const char* path;
        int32_t status;
    } cases[] = {
        {"/ok", kHttpOk},
        {"/missing", kHttpStatusBase + 404},
        {"/forbidden", static_cast<int32_t>(0xC00A0193u)},
        {"/slow", kHttpUnreachable}, // past the time-out
        {"/big", kHttpFailed},       // above the reply cap
    };
    // The cases share one connection object, so /big also shows that it still works after /slow
    // has timed out.
    for (const Case& k : cases) {
        auto r = c->createRequest(HttpRequest::kGet, k.path);
        ASSERT_TRUE(r);
        EXPECT_EQ(c->send(r), k.status) << k.path;
        EXPECT_EQ(r->status(), k.status) << k.path;
        if (k.status == kHttpOk) {
            EXPECT_EQ(std::string(r->reply().begin(), r->reply().end()), "hello");
        } else {
            // A failed request keeps no part of a body, even where some bytes had arrived.
            EXPECT_TRUE(r->reply().empty()) << k.path;
        }
    }
    // No answer at all gives the same status as an answer that comes too late.
    auto down = connect(closedPort());
    auto r = down->createRequest(HttpRequest::kGet, "/ok");
    EXPECT_EQ(down->send(r), kHttpUnreachable);
}

TEST(HttpConnectionTest, RefusesWhatWouldChangeTheRequest)
{
    LocalServer server;
    ServerInfo info;
    for (const char* host : {"", "evil.example/path", "user@host", "host:81", "a b", "http://x"}) {
        info.host = host;
        EXPECT_FALSE(HttpConnection::create(info, {})) << host;
    }
    // The host is made valid again below, so the limit of zero is the one reason left for the
    // refusal.
    HttpConnection::Limits zero;
    zero.maxConnections = 0;
    info.host = "127.0.0.1";
    EXPECT_FALSE(HttpConnection::create(info, zero));

    auto c = connect(server.port);
    // A path has to start with a slash and hold no blank or control character: a line break would
    // end the request line and begin a header.
    for (const char* path : {"", "ok", "/a b", "/a\r\nX: y", "/\x7f"})
        EXPECT_FALSE(c->createRequest(HttpRequest::kGet, path)) << path;
    auto r = c->createRequest(HttpRequest::kGet, "/ok");
    // A semicolon separates cookies, so "1; admin=1" would reach the server as two. A refused call
    // adds nothing and leaves the request usable, as the header recorded below shows.
    EXPECT_FALSE(r->addCookie("a;b", "1"));
    EXPECT_FALSE(r->addCookie("a", "1; admin=1"));
    EXPECT_FALSE(r->addCookie("", "1"));
    EXPECT_FALSE(r->addCookie("a", "x\r\nHost: other"));
    EXPECT_TRUE(r->addCookie("SessionId", "abc"));
    EXPECT_TRUE(r->addCookie("State", "1"));
    EXPECT_FALSE(r->addHeader("X-A: 1\r\nX-B: 2"));
    EXPECT_FALSE(r->addHeader("no colon"));
    ASSERT_EQ(c->send(r), 0);
    ASSERT_EQ(server.cookies.size(), 1u);
    EXPECT_EQ(server.cookies[0], "SessionId=abc; State=1");
    EXPECT_EQ(server.agents[0], "solvane_test/1");
    EXPECT_EQ(c->send(r), kHttpNoRequest) << "a request is sent once";
}

TEST(HttpConnectionTest, PostsAFormWithItsHeaders)
{
    LocalServer server;
    auto c = connect(server.port);
    auto r = c->createRequest(HttpRequest::kPost, "/echo");
    r->setCacheDirective("no-store");
    // One line break at the end is accepted, unlike the one in the middle of a header that the
    // test above sees refused.
    ASSERT_TRUE(r->addHeader("Content-Type: application/x-www-form-urlencoded\r\n"));
    // In a form a plus sign stands for a blank, so it has to go out as %2B to arrive as itself.
    r->setBody("login=" + FormatUrlString("ab+/=c", false));
    ASSERT_EQ(c->send(r), 0);
    EXPECT_EQ(std::string(r->reply().begin(), r->reply().end()),
              "application/x-www-form-urlencoded|no-store|login=ab%2B%2F%3Dc");
    // With true the slash stays, as a path needs; the blank is still escaped.
    EXPECT_EQ(FormatUrlString("a/b c~", true), "a/b%20c~");
}

TEST(HttpConnectionTest, TlsIsVerified)
{
    // A plain server behind an https request: the handshake fails, and the
    // request does not fall back to plain text.
    LocalServer server;
    auto c = connect(server.port, 2, 1 << 20, true);
    auto r = c->createRequest(HttpRequest::kGet, "/ok");
    const int32_t s = c->send(r);
    EXPECT_NE(s, kHttpOk);
    // The handler adds an entry even for a request without a cookie, so an empty list means that
    // it never ran.
    EXPECT_TRUE(server.cookies.empty()) << "nothing reached the handler";
}

TEST(HttpConnectionTest, OneConnectionIsKeptAlive)
{
    LocalServer server;
    auto c = connect(server.port);
    for (int i = 0; i < 5; ++i) {
        auto r = c->createRequest(HttpRequest::kGet, "/ok");
        ASSERT_EQ(c->send(r), 0);
    }
    EXPECT_EQ(server.clientPorts.size(), 1u);
}

TEST(HttpConnectionTest, CompletionsOnTheMainThreadAndAtShutDown)
{
    LocalServer server;
    // The counters are atomic because a completion may come on a worker thread. The status is
    // stored before the count goes up, so whoever sees the new count also sees its status.
    struct Cb : HttpRequest::Callback {
        std::atomic<int> calls{0};
        std::atomic<bool> onMain{true};
        std::atomic<int32_t> last{-1};
        int completed(HttpRequest* r) override
        {
            if (!ku::System::isMainThread())
                onMain = false;
            last = r->status();
            ++calls;
            return 0;
        }
    };
    {
        // Declared before the connection and so destroyed after it: a completion made while the
        // connection goes still finds its callback.
        Cb cb;
        auto c = connect(server.port);
        auto r = c->createRequest(HttpRequest::kGet, "/ok");
        ASSERT_EQ(c->submit(r, &cb, true), 0);
        auto& m = ku::PumpedTimerManager::defaultManager();
        // A completion meant for the main thread is delivered by pumping, here for at most 500
        // rounds of about 10 ms.
        for (int i = 0; i < 500 && cb.calls == 0; ++i) {
            m.waitForPosted(0.01);
            m.pump();
        }
        EXPECT_EQ(cb.calls, 1);
        EXPECT_TRUE(cb.onMain);
        EXPECT_EQ(cb.last, 0);
    }
    // Requests under way when the connection goes end cancelled, at once.
    Cb cb;
    const auto start = std::chrono::steady_clock::now();
    {
        // With a time-out of 30 seconds, the shut-down is what ends the requests; four connections
        // let all four run at once.
        auto c = connect(server.port, 30, 1 << 20, false, 4);
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(c->submit(c->createRequest(HttpRequest::kGet, "/slow"), &cb), 0);
        // Gives the requests time to get under way; a request still in the queue would not test
        // the same thing.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(c->inFlight(), 4);
    }
    // Checked straight after the block without pumping: the connection's destructor does not
    // return before the callbacks have run.
    EXPECT_EQ(cb.calls, 4);
    EXPECT_EQ(cb.last, kHttpCancelled);
    // Below the 1.5 seconds /slow takes, so the shut-down cannot have waited for the replies.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));

    // After shutdown nothing new is taken.
    auto c = connect(server.port);
    c->shutdown();
    EXPECT_EQ(c->submit(c->createRequest(HttpRequest::kGet, "/ok"), &cb), kHttpCancelled);
}
