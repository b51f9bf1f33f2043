// The connection context: its lists, emissions while observers come and go,
// emissions from other threads, and the results of its operations while the
// database manager is not part of the library.
#include "Cache/Net/ConnectionContextImpl.h"
#include "Cache/Net/kuLoginClient.h"
#include "Cache/kuServerOptions.h"
#include "bedrock/Timer.h"
#include "core/seams/kuConnectionSide.h"

#include <gtest/gtest.h>

#include <thread>

using namespace ku::ZARN;

namespace {

// Funnels the five callbacks into one list of codes. The code is stored before onCall runs, so a
// hook can look at what has arrived, and may add or remove observers or emit again in the middle
// of an emission.
struct Observer : StatusObserver {
    std::vector<int32_t> codes;
    std::function<void()> onCall;
    void record(const StatusEvent& e)
    {
        codes.push_back(e.code);
        if (onCall)
            onCall();
    }
    void statusChanged(const StatusEvent& e) override { record(e); }
    void statusNotice(const StatusEvent& e) override { record(e); }
    void statusError(const StatusEvent& e) override { record(e); }
    void loggedIn(const StatusEvent& e) override { record(e); }
    void loggedOut(const StatusEvent& e) override { record(e); }
};

// Either answers or declines, as set by the test, and counts the requests in both cases.
struct Provider : CredentialProvider {
    bool answer = false;
    int calls = 0;
    bool provideCredentials(CredentialRequest& r) override
    {
        ++calls;
        if (answer) {
            std::snprintf(r.password, sizeof r.password, "pw");
            r.remember = 0x100; // only the low byte counts
        }
        return answer;
    }
    bool confirmRetry(CredentialRequest&) override { return answer; }
};

class ConnectionContextImplTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The context goes first; the pump then runs what is still queued, so that it does not
        // fire in the middle of the next test.
        ConnectionContextImpl::destroySingleton();
        ku::PumpedTimerManager::defaultManager().pump();
    }
    // Gtest builds a new fixture for each test, so the singleton is fetched again after the
    // previous TearDown destroyed it.
    ConnectionContextImpl* ctx = ConnectionContextImpl::getSingleton();
};

} // namespace

TEST_F(ConnectionContextImplTest, TheApiHandsOutThisContext)
{
    EXPECT_EQ(connectionSide().getSingleton(), ctx);
}

TEST_F(ConnectionContextImplTest, ListsRefuseNullAndDoubles)
{
    Provider p;
    Observer o;
    EXPECT_FALSE(ctx->addCredentialProvider(nullptr));
    EXPECT_TRUE(ctx->addCredentialProvider(&p));
    // Refused without a second entry; the count below stays at 1.
    EXPECT_FALSE(ctx->addCredentialProvider(&p));
    EXPECT_EQ(ctx->getCredentialProviderCount(), 1);
    EXPECT_TRUE(ctx->hasCredentialProvider(&p));
    EXPECT_FALSE(ctx->removeCredentialProvider(nullptr));
    EXPECT_TRUE(ctx->removeCredentialProvider(&p));
    EXPECT_TRUE(ctx->removeCredentialProvider(&p)) << "true also when none was found";
    EXPECT_EQ(ctx->getCredentialProviderCount(), 0);
    EXPECT_FALSE(ctx->addStatusObserver(nullptr));
    EXPECT_TRUE(ctx->addStatusObserver(&o));
    EXPECT_FALSE(ctx->addStatusObserver(&o));
    EXPECT_EQ(ctx->getStatusObserverCount(), 1);
}

TEST_F(ConnectionContextImplTest, ObserversThatLeaveDuringAnEmission)
{
    Observer a, b, c, d;
    for (Observer* o : {&a, &b, &c, &d})
        ctx->addStatusObserver(o);
    // b removes itself, c removes a (already called) and d (still to come).
    b.onCall = [&] { ctx->removeStatusObserver(&b); };
    c.onCall = [&] {
        ctx->removeStatusObserver(&a);
        ctx->removeStatusObserver(&d);
    };
    // Observers are called in the order they were added. By the time c runs, a has its code
    // already, while d is taken out before its turn and must not be called.
    ctx->emitStatus(ConnectionContextImpl::kStatusChanged, 1);
    EXPECT_EQ(a.codes, std::vector<int32_t>{1});
    EXPECT_EQ(b.codes, std::vector<int32_t>{1});
    EXPECT_EQ(c.codes, std::vector<int32_t>{1});
    EXPECT_TRUE(d.codes.empty());
    EXPECT_EQ(ctx->getStatusObserverCount(), 1);

    // An emission inside an emission: both walks stay right.
    Observer e;
    ctx->addStatusObserver(&e);
    c.onCall = [&] {
        // On its second code c leaves the list and then emits 9, while the outer walk is still at
        // its place. So c never sees the 9, and e gets it from the inner walk before the outer one
        // brings the 2.
        if (c.codes.size() == 2) {
            ctx->removeStatusObserver(&c);
            ctx->emitStatus(ConnectionContextImpl::kStatusNotice, 9);
        }
    };
    ctx->emitStatus(ConnectionContextImpl::kStatusChanged, 2);
    EXPECT_EQ(c.codes, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(e.codes, (std::vector<int32_t>{9, 2}));
}

TEST_F(ConnectionContextImplTest, AnEmissionFromAnotherThreadWaitsForTheMainThread)
{
    Observer o;
    ctx->addStatusObserver(&o);
    std::thread t([&] { ctx->emitStatus(ConnectionContextImpl::kStatusNotice, 16); });
    t.join(); // the emitting thread did not wait
    // Nothing may arrive before the pump, which delivers the event on this thread.
    EXPECT_TRUE(o.codes.empty());
    ku::PumpedTimerManager::defaultManager().pump();
    EXPECT_EQ(o.codes, std::vector<int32_t>{16});
}

TEST_F(ConnectionContextImplTest, CredentialsComeFromTheFirstProviderThatAnswers)
{
    Provider silent, answering;
    answering.answer = true;
    ctx->addCredentialProvider(&silent);
    ctx->addCredentialProvider(&answering);
    kuCredentials c;
    // The request carries the name in a fixed field: 255 characters survive, and the rest is cut
    // off.
    c.userName = std::string(300, 'u'); // longer than the request's field
    ASSERT_TRUE(ctx->requestCredentials(c));
    EXPECT_EQ(c.userName, std::string(255, 'u'));
    EXPECT_EQ(c.password, "pw");
    EXPECT_FALSE(c.remember) << "only the low byte of remember counts";
    // The declining provider was added first, so it is asked first, and its refusal passes the
    // request on to the next.
    EXPECT_EQ(silent.calls, 1);
    // One provider refuses the retry and the other agrees; a single refusal does not settle it.
    EXPECT_TRUE(ctx->askRetry(3));
    ctx->removeCredentialProvider(&answering);
    EXPECT_FALSE(ctx->requestCredentials(c));
}

TEST_F(ConnectionContextImplTest, WithoutTheDatabaseManager)
{
    Observer o;
    ctx->addStatusObserver(&o);
    EXPECT_EQ(ctx->getConnectionState(), 6);
    EXPECT_EQ(ctx->logout(), 8);
    EXPECT_EQ(ctx->openDatabase(0), 3);
    // The three calls above produce one event between them.
    EXPECT_EQ(o.codes, std::vector<int32_t>{18});

    // A database manager that opens, is busy once at close, then closes.
    static int closes = 0;
    // Static because the lambdas below are stored as plain function pointers and so cannot capture
    // locals.
    static bool open = false;
    // Statics keep their values when the test is repeated in one process, so both are set again
    // here.
    closes = 0;
    static constexpr kuDatabaseSide fake{
        [](const char16_t*, int32_t, int32_t, const char16_t*) { return 0; },
        [](int32_t) {
            open = true;
            return 0;
        },
        [] {
            if (++closes == 1)
                return int32_t(-1); // the main-thread lock was busy
            open = false;
            return 0;
        },
        [] { return true; },
        [] { return open; }};
    // This setting outlives the test body and must be taken back at the end; the table itself is
    // static, so the pointer stays valid.
    setDatabaseSide(&fake);
    o.codes.clear();
    EXPECT_EQ(ctx->openDatabase(1), 0);
    EXPECT_TRUE(o.codes.empty()) << "logged-in reaches observers after the call returned";
    ku::PumpedTimerManager::defaultManager().pump();
    EXPECT_EQ(o.codes, std::vector<int32_t>{5});
    EXPECT_EQ(ctx->getConnectionState(), 5);
    // Logout reports success although the first close returned -1; the close is tried again later
    // from a timer.
    EXPECT_EQ(ctx->logout(), 0);
    EXPECT_EQ(closes, 1);
    // The retry needs both time and pumping, so this polls in 5 ms sleeps, at most 100 of them,
    // and stops as soon as the second close has run.
    for (int i = 0; i < 100 && closes < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ku::PumpedTimerManager::defaultManager().pump();
    }
    EXPECT_EQ(closes, 2);
    // The 6 follows the close that worked; the busy attempt sent nothing of its own.
    EXPECT_EQ(o.codes, (std::vector<int32_t>{5, 6}));
    EXPECT_EQ(ctx->getConnectionState(), 6);
    setDatabaseSide(nullptr);

    auto& so = StreamServerOptions::instance();
    // A null host is stored as an empty string, and the port keeps its low 16 bits: 0x10050
    // becomes 0x50.
    ctx->setStreamServer(nullptr, 0x10050);
    auto snap = so.snapshot();
    EXPECT_EQ(snap.host, u"");
    EXPECT_EQ(snap.port, 0x50);
}
