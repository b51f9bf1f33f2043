// Fetches by address against a local HTTP server: the shared pool runs a
// bounded number at once, queues the rest and completes each on the main
// thread; redirects keep a cookie with the server that set it.
#include "transport/FetchPool.h"
#include "transport/Fetcher.h"

#include "bedrock/Timer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <unistd.h>

using namespace ku::Network;

namespace {

struct LocalServer {
    httplib::Server http;
    std::thread thread;
    int port = 0;
    std::atomic<int> running{0}, most{0}, served{0};

    LocalServer()
    {
        http.new_task_queue = [] { return new httplib::ThreadPool(32); };
        // The pool keeps its connections: the server ends them, so that it
        // stops at once.
        http.set_keep_alive_max_count(1);
        http.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
            const int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            --running;
            ++served;
            res.set_content("done", "text/plain");
        });
        http.Get("/cookie", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("cookie:" + req.get_header_value("Cookie"), "text/plain");
        });
        http.Get(R"(/to/([^/]+)/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "http://" + req.matches[1].str() + ":" + std::to_string(port) + "/" +
                                           req.matches[2].str());
        });
        port = http.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { http.listen_after_bind(); });
        while (!http.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LocalServer()
    {
        http.stop();
        thread.join();
    }
    std::u16string url(const std::string& path) const
    {
        const std::string u = "http://127.0.0.1:" + std::to_string(port) + path;
        return std::u16string(u.begin(), u.end());
    }
};

struct Result {
    bool done = false;
    int32_t error = 0;
    std::string body;
};

void onDone(Fetcher* f, void* context)
{
    auto* r = static_cast<Result*>(context);
    r->done = true;
    r->error = f->error();
    r->body.assign(reinterpret_cast<const char*>(f->data()), f->size());
}

// Pumps the main thread until the condition holds or seconds have passed.
bool pumpUntil(const std::function<bool()>& done, double seconds = 10)
{
    auto& main = ku::PumpedTimerManager::defaultManager();
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && std::chrono::steady_clock::now() < until) {
        main.waitForPosted(0.02);
        main.pump();
    }
    return done();
}

TEST(FetcherTest, ManyFetchesRunAFewAtATimeAndAllComplete)
{
    LocalServer server;
    constexpr int count = 40;
    std::vector<Result> results(count);
    std::vector<std::shared_ptr<Fetcher>> fetchers;
    for (int i = 0; i < count; ++i)
        fetchers.push_back(Fetcher::fetch(server.url("/slow"), nullptr, 0, &onDone, &results[i]));
    // One stopped while it waits: it never completes, and its place is not lost.
    fetchers.back()->stop();
    ASSERT_TRUE(pumpUntil([&] {
        return std::all_of(results.begin(), results.end() - 1, [](const Result& r) { return r.done; });
    }));
    for (int i = 0; i + 1 < count; ++i)
        EXPECT_EQ(results[i].body, "done") << i;
    EXPECT_FALSE(results.back().done);
    EXPECT_LE(server.most.load(), FetchPool::Limits{}.maxPerHost);
    EXPECT_GE(server.most.load(), 2); // in parallel all the same
    EXPECT_LE(server.served.load(), count);
}

TEST(FetcherTest, ACookieFollowsARedirectOnlyToItsOwnServer)
{
    LocalServer server;
    const Fetcher::Header cookie{2, "session", "s3cret"};
    const struct {
        std::string path;
        const char* body;
    } cases[] = {
        {"/cookie", "cookie:session=s3cret"},
        {"/to/127.0.0.1/cookie", "cookie:session=s3cret"}, // the same server
        {"/to/localhost/cookie", "cookie:"},               // another name: another server
    };
    for (const auto& c : cases) {
        Result r;
        auto f = Fetcher::fetch(server.url(c.path), &cookie, 1, &onDone, &r);
        ASSERT_TRUE(pumpUntil([&] { return r.done; })) << c.path;
        EXPECT_EQ(r.error, 0) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
    }
}

// A process that ends as soon as its fetches are done, without its static
// destructors (as the engine's processes end with the process), leaves no
// worker thread of the pool finished and never joined behind: the
// ThreadSanitizer build reports such a thread as leaked when it ends.
TEST(FetcherTest, AProcessEndingOnceThePoolIsIdleLeavesNoWorkerBehind)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            {
                LocalServer server;
                Result r;
                auto f = Fetcher::fetch(server.url("/cookie"), nullptr, 0, &onDone, &r);
                if (!pumpUntil([&] { return r.done; }) || r.error != 0)
                    _exit(2);
                if (!pumpUntil([] { return !FetchPool::shared().workerRunning(); }))
                    _exit(3);
            }
            // The idle worker has left its loop; let it end.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
