/*
 * Checks how cache nodes move between lists, how their data is loaded, locked and evicted, and how
 * threads share the loader lock. A node is acquired by id, its packet passes through decodeNode,
 * either from FakeLoader or handed in by the test, and completeLoads then files the node as
 * loaded. PagesType turns a packet into a heap chunk of known size, so page counts can be compared
 * exactly. The memory size, the capture switches and the packet key are process-wide: the fixture
 * sets the first two before a test and removes the key after it.
 */
#include "Cache/kuCache.h"
#include "Cache/kuCrypt.h"

#include "core/kuRoot.h"

#include "bedrock/System.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace ku::ZARN;

namespace {

// Data of a test packet: the first u32 is the number of pages to allocate;
// the packet's bytes are kept so tests can see what the decoder got.
struct PagesData {
    // Points just behind this struct in the same heap chunk, so it goes away with the node's heap.
    // At most 64 packet bytes are kept there, while length holds the full packet length.
    uint8_t* bytes;
    size_t length;
};

struct PagesType : kuCacheNodeType {
    // The two bytes match the id types used below: kind 0x02 with 0x09 serves ids of type 0x0902,
    // kind 0x01 those of type 0x0901.
    PagesType(uint8_t kind) : kuCacheNodeType(kind, 0x09, false) {}
    // Goes on counting across tests because the type object is static, so a test compares it with
    // a value read beforehand.
    std::atomic<int> freed{0};
    void* decode(kuCache* cache, kuCacheNode* node, kuPacketBuffer* packet) override
    {
        // A null result makes decodeNode report kuDECODE_FAILED; FailedLoads relies on this with a
        // two-byte packet.
        if (packet->length < 4)
            return nullptr;
        uint32_t pages;
        std::memcpy(&pages, packet->data, 4);
        if (!pages)
            return nullptr;
        // The heap belongs to the node, so the data needs no release of its own and freeData has
        // nothing to do but count.
        kuNodeHeap* heap = cache->getNodeHeap(node);
        // One chunk of exactly `pages` pages.
        auto* d = static_cast<PagesData*>(heap->alloc(pages * 4096 - 128));
        d->bytes = reinterpret_cast<uint8_t*>(d + 1);
        // The cap keeps the copy inside the smallest chunk: one page gives 4096 - 128 = 3968
        // bytes, and the struct plus 64 bytes fit well within that.
        std::memcpy(d->bytes, packet->data, packet->length < 64 ? packet->length : 64);
        d->length = packet->length;
        return d;
    }
    void freeData(kuCache*, kuCacheNode*, void*) override { ++freed; }
};

PagesType& pagesType()
{
    // Constructed on first use and kept until the process ends, so the type outlives the caches
    // whose nodes refer to it.
    static PagesType t(0x02);
    return t;
}
PagesType& kindOneType()
{
    static PagesType t(0x01);
    return t;
}

kuCacheId idFor(int i, uint16_t type = 0x0902)
{
    // Called for their side effect: both node types are constructed before an id that needs them
    // reaches a cache.
    pagesType();
    kindOneType();
    // The two path digits are the low four bits of i, so 6 and 22 both give {2, 1}. The version,
    // which is i itself, keeps such ids apart and is also the key FakeLoader looks up.
    const uint8_t d[2] = {uint8_t(i & 3), uint8_t((i >> 2) & 3)};
    return kuCacheId::make(type, uint16_t(i), 0, 2, d);
}

// A loader that fetches at once: loadNow reads the page count the test gave
// the id and completes the load on the calling thread.
struct FakeLoader : kuCacheLoader {
    // Guards the request list and the lookups in the two maps, since the thread test calls the
    // loader from several threads at once.
    std::mutex m;
    std::vector<kuCacheNode*> requests;
    // A version without an entry loads as one page.
    std::map<uint32_t, uint32_t> pages; // by version
    // An entry's status is reported in place of a decode, so such a load never builds a heap or
    // data.
    std::map<uint32_t, int32_t> failWith;
    std::atomic<int> loads{0};
    // Passed on with each result. For a failed load it decides whether loadSync tries again: true
    // ends after one load, false uses up the attempts.
    bool permanent = true;
    bool running = false;

    void request(kuCache*, kuCacheNode* n, int8_t) override
    {
        std::lock_guard<std::mutex> g(m);
        // Requests are only collected. Nothing takes them out again, so the count reported by
        // flushRequests grows until the loader goes away.
        requests.push_back(n);
    }
    void loadNow(kuCache* cache, kuCacheNode* n) override
    {
        ++loads;
        // The node is marked in flight before the decode and leaves that state through
        // completeLoads below, which is the order StateTransitions walks through by hand.
        cache->setInFlight(0, &n, 1);
        uint32_t p;
        int32_t fail = 0;
        {
            // The lock ends with this block, before the calls into the cache. Should the cache
            // call back into request while it was held, the thread would wait for itself.
            std::lock_guard<std::mutex> g(m);
            auto it = pages.find(n->id.version());
            p = it == pages.end() ? 1 : it->second;
            auto f = failWith.find(n->id.version());
            if (f != failWith.end())
                fail = f->second;
        }
        uint8_t bytes[16] = {};
        std::memcpy(bytes, &p, 4);
        kuPacketBuffer packet{bytes, sizeof bytes, sizeof bytes};
        int32_t status = fail ? fail : cache->decodeNode(n, &packet);
        kuLoadResult r{n, status, permanent};
        cache->completeLoads(&r, 1);
    }
    void cancel(kuCache*, kuCacheNode*) override {}
    int flushRequests() override
    {
        std::lock_guard<std::mutex> g(m);
        return int(requests.size());
    }
    // A recognisable value, so the test can tell that the cache passes the loader's own result
    // through.
    int32_t flushDiskCache() override { return 7; }
    // The flag bit of a queued node. Once StateTransitions has set 0x01 on a node, a further
    // getData makes no second request.
    uint8_t getRequestFlag() const override { return 0x01; }
    void startThread() override { running = true; }
    void stopThread() override { running = false; }
    bool isThreadRunning() const override { return running; }
};

// Members are destroyed in reverse order, the loader before the cache. TearDown therefore detaches
// the loader while both still exist, or the cache would be left with a dangling pointer.
struct CacheTest : ::testing::Test {
    kuCache cache;
    FakeLoader loader;
    void SetUp() override
    {
        // In megabytes: 32 is 8192 pages of 4096 bytes. Setting it here also undoes the size of 1
        // that EvictionsGiveMemoryBackSeldom leaves behind.
        kuCache::setMemoryCacheSize(32);
        kuRoot::getSingleton()->synchronization.enable.set(false);
        kuRoot::getSingleton()->synchronization.failed.set(false);
        cache.setLoader(&loader);
        cache.update(false);
    }
    void TearDown() override
    {
        cache.setLoader(nullptr);
        kuPacketKey::uninstall();
    }
    char where(kuCacheNode* n) { return cache.listOf(n); }
    // One update whose eviction is not cut short by its time budget (as in a
    // capture), so a loaded machine gives the same result.
    static bool untimedUpdate(kuCache& c)
    {
        kuRoot::getSingleton()->synchronization.enable.set(true);
        const bool r = c.update(false);
        // Switched off at once, because with the switch on a later getData would load on the
        // calling thread instead of queueing a request.
        kuRoot::getSingleton()->synchronization.enable.set(false);
        return r;
    }
    // Frames as the frame loop steps them.
    static void stepFrames(uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            ku::System::setNextFrame();
    }
    void nextFrames(uint32_t n)
    {
        stepFrames(n);
        cache.update(false);
    }
};

} // namespace

// Two acquires give one node with two references, so the first release must leave it in P and the
// second moves it to I. The pointer must not be used after the update, which deletes the node.
TEST_F(CacheTest, NodeLifeThroughTheLists)
{
    kuCacheNode* a = cache.acquireNode(idFor(1));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(cache.acquireNode(idFor(1)), a);
    EXPECT_EQ(cache.refsOf(a), 2);
    EXPECT_EQ(where(a), 'P');
    cache.releaseNode(a);
    EXPECT_EQ(where(a), 'P');
    cache.releaseNode(a);
    EXPECT_EQ(where(a), 'I');
    untimedUpdate(cache);
    EXPECT_EQ(cache.counts().nodes, 0u); // the idle phase deleted it
}

TEST_F(CacheTest, StateTransitions)
{
    // Each step: an operation on one node and the list, flags and references after it.
    kuCacheNode* n = cache.acquireNode(idFor(2));
    // The flag calls take an array and a count, so the single node is wrapped in an array of one.
    kuCacheNode* arr[1] = {n};
    struct Step {
        const char* what;
        // The steps run in order on the same node, and each one starts from the state the step
        // before it left. Moving or removing a step changes what the later ones should expect.
        std::function<void()> op;
        char list;
        // The whole flag byte is compared. The rows show 0x01 for queued, 0x20 for in flight and
        // 0x10 for loaded; locking adds 0x80 (0x90 in all) and marking adds 0x08 (0x18).
        uint8_t flags;
    } steps[] = {
        {"request", [&] { EXPECT_EQ(cache.getData(n, 0), nullptr); }, 'P', 0},
        {"queued", [&] { cache.setFlags(0x01, arr, 1); }, 'P', 0x01},
        {"request again is not repeated", [&] { cache.getData(n, 0); }, 'P', 0x01},
        {"in flight", [&] { cache.setInFlight(0x01, arr, 1); }, 'P', 0x20},
        {"loaded",
         [&] {
             uint8_t b[8] = {1};
             kuPacketBuffer p{b, 8, 8};
             ASSERT_EQ(cache.decodeNode(n, &p), 0);
             kuLoadResult r{n, 0, false};
             cache.completeLoads(&r, 1);
         },
         'D', 0x10},
        {"used", [&] { EXPECT_NE(cache.getData(n, 0), nullptr); }, 'D', 0x10},
        {"locked", [&] { EXPECT_NE(cache.lockData(n), nullptr); }, 'L', 0x90},
        {"locked twice gives null", [&] { EXPECT_EQ(cache.lockData(n), nullptr); }, 'L', 0x90},
        {"unlocked", [&] { cache.unlockData(n); }, 'D', 0x10},
        {"unlock again changes nothing", [&] { cache.unlockData(n); }, 'D', 0x10},
        {"released: loaded stays", [&] { cache.releaseNode(n); }, 'D', 0x10},
        {"loader lets go of an unreferenced node: marked", [&] { cache.clearFlags(0x01, arr, 1); }, 'R', 0x18},
        {"evicted", [&] { cache.acquireNode(idFor(2)); cache.update(false); }, 'P', 0x00},
    };
    // The last step takes a new reference before its update. That is why the node outlives the
    // loss of its data and n can still be inspected.
    for (Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.op();
        EXPECT_EQ(where(n), s.list);
        EXPECT_EQ(cache.flagsOf(n), s.flags);
    }
    // The first step's request stays the only one: the node was already queued at the second
    // getData and loaded at the third.
    EXPECT_EQ(loader.requests.size(), 1u);
}

// A marked node still has its data until an eviction runs. Acquiring it and calling getData before
// the next update moves it back to D, whereas the last step of StateTransitions updates first and
// loses the data.
TEST_F(CacheTest, MarkedNodeIsTakenBackWithoutANewRequest)
{
    kuCacheNode* n = cache.acquireNode(idFor(3));
    ASSERT_NE(cache.loadSync(n, 0), nullptr);
    kuCacheNode* arr[1] = {n};
    cache.releaseNode(n);
    // No bit is cleared here. The call still makes the cache file the node anew, and as it is
    // loaded and unreferenced it becomes marked.
    cache.clearFlags(0, arr, 1);
    EXPECT_EQ(where(n), 'R');
    const auto before = cache.counts();
    cache.acquireNode(idFor(3));
    EXPECT_NE(cache.getData(n, 0), nullptr);
    EXPECT_EQ(where(n), 'D');
    // Marking had taken the node's pages out of the unmarked count. It is the only loaded node, so
    // loadedPages is exactly what must come back, one page here.
    EXPECT_EQ(cache.counts().unmarkedPages, before.unmarkedPages + before.loadedPages);
    // loadSync goes through loadNow and not request, so an entry here could only come from getData
    // asking for data that was still there.
    EXPECT_TRUE(loader.requests.empty());
}

// The in-flight flag alone keeps the node alive after its last release. When the load completes
// with no reference left, the node goes straight to R instead of D.
TEST_F(CacheTest, UnreferencedCompletionIsMarkedAndFreedByTheNextEviction)
{
    kuCacheNode* n = cache.acquireNode(idFor(4));
    kuCacheNode* arr[1] = {n};
    cache.setInFlight(0, arr, 1);
    cache.releaseNode(n);
    EXPECT_EQ(where(n), 'P'); // busy keeps it
    uint8_t b[8] = {1};
    kuPacketBuffer p{b, 8, 8};
    ASSERT_EQ(cache.decodeNode(n, &p), 0);
    kuLoadResult r{n, 0, false};
    const int freed = pagesType().freed;
    cache.completeLoads(&r, 1);
    EXPECT_EQ(where(n), 'R');
    untimedUpdate(cache);
    EXPECT_EQ(pagesType().freed, freed + 1);
    EXPECT_EQ(cache.counts().nodes, 0u);
    EXPECT_EQ(cache.counts().loadedPages, 0u);
}

TEST_F(CacheTest, FailedLoads)
{
    loader.failWith[5] = int32_t(0xC0000005u);
    loader.failWith[6] = int32_t(0xC000000Cu);
    kuCacheNode* perm = cache.acquireNode(idFor(5));
    // Three further attempts are allowed, but the permanent result ends the call after the first
    // load.
    EXPECT_EQ(cache.loadSync(perm, 3), nullptr);
    EXPECT_EQ(loader.loads, 1); // failed for good: no retry
    EXPECT_EQ(cache.flagsOf(perm), kuNODE_FAILED);
    // A failed node gives null and is not queued again, which the empty request list confirms.
    EXPECT_EQ(cache.getData(perm, 0), nullptr);
    EXPECT_TRUE(loader.requests.empty());

    loader.permanent = false;
    kuCacheNode* transient = cache.acquireNode(idFor(6));
    EXPECT_EQ(cache.loadSync(transient, 2), nullptr);
    // One load comes from the permanent failure above and 2 + 1 from this call, four in all.
    EXPECT_EQ(loader.loads, 1 + 3); // attempts + 1
    EXPECT_EQ(where(transient), 'P');
    cache.releaseNode(transient);
    EXPECT_EQ(where(transient), 'I');

    // A decode that fails leaves no heap behind.
    kuCacheNode* bad = cache.acquireNode(idFor(7));
    uint8_t b[2] = {0, 0};
    kuPacketBuffer p{b, 2, 2};
    EXPECT_EQ(cache.decodeNode(bad, &p), kuDECODE_FAILED);
    EXPECT_EQ(bad->heap, nullptr);
    EXPECT_EQ(bad->data, nullptr);
}

// Every node holds 256 pages, 1 MB, against a size of 32. With 40 nodes the 8 oldest lose their
// data and with 36 the 4 oldest, but 34 stay untouched: a small excess is tolerated, and once
// eviction starts it goes down to 32, not just below the threshold.
TEST_F(CacheTest, BudgetEvictsTheLeastRecentlyUsedDownToTheBudget)
{
    struct Case {
        int megabytes;
        int evicted;
    } cases[] = {{40, 8}, {34, 0}, {36, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.megabytes);
        // A cache of its own for each case, so pages from the case before do not count towards
        // this one.
        kuCache local;
        local.setLoader(&loader);
        untimedUpdate(local);
        std::vector<kuCacheNode*> nodes;
        for (int i = 0; i < c.megabytes; ++i) {
            loader.pages[100 + i] = 256;
            nodes.push_back(local.acquireNode(idFor(100 + i)));
            ASSERT_NE(local.loadSync(nodes.back(), 0), nullptr);
        }
        EXPECT_EQ(local.counts().unmarkedPages, uint32_t(c.megabytes) * 256);
        stepFrames(100); // all older than the protection window
        untimedUpdate(local);
        // Nodes were loaded in index order, so the low indices are the least recently used. They
        // are still referenced, so even an evicted node exists and its flags can be read.
        for (int i = 0; i < c.megabytes; ++i)
            EXPECT_EQ(local.flagsOf(nodes[i]) & kuNODE_LOADED, i < c.evicted ? 0 : kuNODE_LOADED) << i;
        EXPECT_EQ(local.counts().loadedPages, uint32_t(c.megabytes - c.evicted) * 256);
        local.setLoader(nullptr);
    }
}

// Eviction starts at the least recently used end and stops at the first node that is both
// referenced and recently used, even though 40 MB are loaded against 32.
TEST_F(CacheTest, RecentlyUsedReferencedNodeStopsTheBudgetPhase)
{
    nextFrames(100);
    std::vector<kuCacheNode*> nodes;
    for (int i = 0; i < 40; ++i) {
        loader.pages[200 + i] = 256;
        nodes.push_back(cache.acquireNode(idFor(200 + i)));
        ASSERT_NE(cache.loadSync(nodes.back(), 0), nullptr);
    }
    // The least recently used node is referenced and used this frame: nothing goes.
    untimedUpdate(cache);
    EXPECT_EQ(cache.counts().loadedPages, 40u * 256);
    // Unreferenced, the same node goes; the referenced one behind it stops the phase.
    cache.releaseNode(nodes[0]);
    // nodes[0] has no reference left and may be deleted by this update, so the checks look at
    // nodes[1] and the page total: 39 * 256 = 9984.
    untimedUpdate(cache);
    EXPECT_EQ(cache.flagsOf(nodes[1]) & kuNODE_LOADED, kuNODE_LOADED);
    EXPECT_EQ(cache.counts().loadedPages, 39u * 256);
}

// A negative age still leaves a window of one frame, and a frame time of 0 must also lead to six.
// Both setters are static, so the last values set here stay in force for later tests.
TEST_F(CacheTest, ProtectionWindowDefaultsToSixFrames)
{
    EXPECT_EQ(kuCache::protectionWindow(), 6u);
    kuCache::setMinimumAge(-1);
    EXPECT_EQ(kuCache::protectionWindow(), 1u);
    kuCache::setMinimumAge(0.1);
    kuCache::setFrameTime(0);
    EXPECT_EQ(kuCache::protectionWindow(), 6u);
}

TEST_F(CacheTest, CaptureLoadsSynchronouslyUntilItFails)
{
    kuRoot* root = kuRoot::getSingleton();
    root->synchronization.enable.set(true);
    kuCacheNode* n = cache.acquireNode(idFor(8));
    // With the capture switch on, getData loads through loadNow before it returns, so the data is
    // there on the first call.
    EXPECT_NE(cache.getData(n, 0), nullptr);
    EXPECT_EQ(loader.loads, 1);
    kuCacheNode* m = cache.acquireNode(idFor(9));
    // Once the capture has failed, getData no longer loads on the spot: the load count stays at 1
    // and m gets no data.
    root->synchronization.failed.set(true);
    EXPECT_EQ(cache.getData(m, 0), nullptr);
    EXPECT_EQ(loader.loads, 1);
    root->synchronization.enable.set(false);
    root->synchronization.failed.set(false);
}

TEST_F(CacheTest, ClearDropsLoadedNodesButKeepsLockedOnes)
{
    kuCacheNode* a = cache.acquireNode(idFor(10));
    kuCacheNode* b = cache.acquireNode(idFor(11));
    ASSERT_NE(cache.loadSync(a, 0), nullptr);
    // Nothing has loaded b before this, so lockData has to get the data itself before it can
    // return it.
    ASSERT_NE(cache.lockData(b), nullptr);
    // Set by hand so the check after clear can tell that a running loader thread is left running,
    // even if clear stops it in between.
    loader.running = true;
    cache.clear();
    EXPECT_TRUE(loader.running);
    EXPECT_EQ(cache.flagsOf(a) & kuNODE_LOADED, 0);
    EXPECT_EQ(where(b), 'L');
    loader.running = false;
}

TEST_F(CacheTest, PacketsAreDescrambledWithTheInstalledKeyExceptKindOne)
{
    const uint8_t key[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x10, 0x20, 0x30, 0x40, 0, 0, 0, 0};
    kuPacketKey::install(key, sizeof key);
    // The first four bytes are the page count 1. PagesType reads it after descrambling, so a wrong
    // key would ask for a quite different amount.
    uint8_t raw[8] = {1, 0, 0, 0, 0xAA, 0, 0, 0};
    uint8_t bytes[8];
    std::memcpy(bytes, raw, 8);
    // Descrambling is an XOR, so applying it to plain bytes scrambles them. The first block uses
    // key bytes 16 to 23, which turns 01 00 00 00 AA into 11 20 30 40 AA.
    kuDescramble(bytes, 8, key, sizeof key);
    kuCacheNode* n = cache.acquireNode(idFor(12));
    kuPacketBuffer p{bytes, 8, 8};
    ASSERT_EQ(cache.decodeNode(n, &p), 0);
    EXPECT_EQ(std::memcmp(static_cast<PagesData*>(n->data)->bytes, raw, 8), 0);

    // The key is still installed, but this packet is handed over unscrambled and must arrive
    // unchanged: kind 0x01 is exempt.
    kuCacheNode* one = cache.acquireNode(idFor(13, 0x0901));
    std::memcpy(bytes, raw, 8);
    kuPacketBuffer q{bytes, 8, 8};
    ASSERT_EQ(cache.decodeNode(one, &q), 0);
    EXPECT_EQ(std::memcmp(static_cast<PagesData*>(one->data)->bytes, raw, 8), 0);
    kuLoadResult r[2] = {{n, 0, false}, {one, 0, false}};
    cache.completeLoads(r, 2);
}

// While the loader thread is enabled the frame side holds the loader lock between relock and
// update. update gives it up so decoders can run, and relock takes it back for the next frame's
// work.
TEST_F(CacheTest, UpdateHandsOverRequestsAndTheLoaderLock)
{
    EXPECT_EQ(cache.flushDiskCache(), 7);
    cache.enableLoaderThread(true);
    EXPECT_TRUE(cache.loaderLockHeldByCaller());
    kuCacheNode* n = cache.acquireNode(idFor(14));
    cache.getData(n, 0);
    EXPECT_TRUE(cache.update(false)); // one request still queued
    EXPECT_EQ(cache.queuedCount(), 1);
    // The same count is also published through the root object's settings.
    EXPECT_EQ(kuRoot::getSingleton()->cache.queuedCount.get(), 1);
    EXPECT_FALSE(cache.loaderLockHeldByCaller()); // released for the rest of the frame
    // A decoder may take turns now.
    std::thread decoder([&] {
        cache.yieldAndLock();
        cache.unlockLoader(true);
    });
    // Joined before relock, so the decoder has already given the lock back and the result does not
    // depend on timing.
    decoder.join();
    EXPECT_TRUE(cache.relock());
    EXPECT_TRUE(cache.loaderLockHeldByCaller());
    cache.enableLoaderThread(false);
    EXPECT_FALSE(cache.loaderLockHeldByCaller());
}

// With no loader attached, the calls return null, 0 or false instead of reaching through a null
// pointer, even when retries are allowed.
TEST(kuCacheNoLoader, WithoutALoaderNothingIsRequested)
{
    kuCache cache;
    kuCacheNode* n = cache.acquireNode(idFor(15));
    EXPECT_EQ(cache.getData(n, 0), nullptr);
    EXPECT_EQ(cache.loadSync(n, 2), nullptr);
    EXPECT_EQ(cache.flushDiskCache(), 0);
    EXPECT_FALSE(cache.update(false));
}

// lock(true) marks a hold of the frame side, which another thread may take over without waiting. A
// hold taken with lock(false) makes stealOwnership wait until it is released.
TEST(kuBatonLock, FrameSideHoldIsTakenOverADecodersIsWaitedFor)
{
    kuBatonLock lock;
    lock.lock(true);
    std::thread t([&] {
        lock.stealOwnership();
        EXPECT_TRUE(lock.ownedByCaller());
        EXPECT_TRUE(lock.unlock());
    });
    t.join();
    EXPECT_FALSE(lock.isLocked());
    // The lock is already free, so unlock reports false instead of true.
    EXPECT_FALSE(lock.unlock());

    lock.lock(false);
    std::atomic<bool> stole{false};
    std::thread u([&] {
        lock.stealOwnership();
        stole = true;
        lock.unlock();
    });
    // Gives the other thread time to reach stealOwnership. If it starts late the check below still
    // passes, so a slow machine cannot make this fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(stole);
    lock.unlock();
    u.join();
    EXPECT_TRUE(stole);
    lock.lock();
    // forceUnlock works from a thread that does not own the lock.
    std::thread v([&] { lock.forceUnlock(); });
    v.join();
    EXPECT_FALSE(lock.isLocked());
}

TEST(kuCacheThreads, ManyThreadsRequestAndDecodeTheSameIds)
{
    kuCache cache;
    FakeLoader loader;
    cache.setLoader(&loader);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    std::atomic<int> got{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                // Sixteen ids shared by four threads, each shifted by its own number, so the
                // threads keep meeting on the same nodes.
                kuCacheNode* n = cache.acquireNode(idFor(300 + (round + t) % 16));
                if (!n)
                    continue;
                // Every third round loads on the calling thread. The others merely ask, and
                // succeed when some thread's load has left the data in place.
                if (round % 3 == 0 ? cache.loadSync(n, 1) != nullptr : cache.getData(n, 0) != nullptr)
                    ++got;
                cache.releaseNode(n);
            }
        });
    }
    std::thread frames([&] {
        while (!stop) {
            // Ten frames are more than the six-frame protection window, so evictions compete with
            // the loads while the threads run.
            CacheTest::stepFrames(10);
            cache.update(false);
            std::this_thread::yield();
        }
    });
    for (auto& t : threads)
        t.join();
    stop = true;
    frames.join();
    EXPECT_GT(got, 0);
    CacheTest::stepFrames(100);
    // Forced, and run after all threads have joined. Every acquire was paired with a release, so
    // nothing may be left.
    cache.update(true);
    const auto c = cache.counts();
    EXPECT_EQ(c.loaded + c.removal + c.locked, 0u);
    EXPECT_EQ(c.nodes, 0u);
    EXPECT_EQ(c.loadedPages, 0u);
    // The loader was declared after the cache and is destroyed first, so it has to be detached
    // here.
    cache.setLoader(nullptr);
}

namespace {

// Fails the decode of a packet whose first byte is 1; a good packet's decode
// takes its time with the heap it was given and tells whether the heap stayed
// the node's all along.
struct HeapWatchType : kuCacheNodeType {
    HeapWatchType() : kuCacheNodeType(0x03, 0x09, false) {}
    // Raised from inside the failing decode, so the second thread starts its own decode while the
    // first still holds the lock.
    std::atomic<bool> failing{false};
    std::atomic<int> heapLost{0};
    void* decode(kuCache* cache, kuCacheNode* node, kuPacketBuffer* packet) override
    {
        kuNodeHeap* heap = cache->getNodeHeap(node);
        if (packet->data[0] == 1) {
            // 64 chunks of 200 KB, 12.5 MB in all, make freeing this heap take longer and so widen
            // the gap in which the other decode could be handed it.
            for (int i = 0; i < 64; ++i)
                heap->alloc(200 * 1024);
            failing = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the other decode waits for the lock
            return nullptr;
        }
        auto* p = static_cast<uint8_t*>(heap->alloc(64));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (node->heap != heap)
            ++heapLost;
        // Written after the pause: if the heap had been freed meanwhile, the write would hit
        // memory the node no longer owns. The test reads back byte 63.
        std::memset(p, 0xAB, 64);
        return p;
    }
    void freeData(kuCache*, kuCacheNode*, void*) override {}
};

} // namespace

TEST(kuCacheDecode, AFailedDecodeFreesTheHeapBeforeASecondDecodeCanUseIt)
{
    static HeapWatchType type;
    kuCache cache;
    // One processor and a low priority for the failing decode, so the waiting
    // decode runs the moment the lock is free.
    cpu_set_t one;
    CPU_ZERO(&one);
    // Both threads are pinned to the processor the test runs on now, so only one of them can run
    // at a time.
    CPU_SET(sched_getcpu(), &one);
    for (int round = 0; round < 10; ++round) {
        const uint8_t d[1] = {uint8_t(round & 3)};
        kuCacheNode* n = cache.acquireNode(kuCacheId::make(0x0903, uint16_t(round), 0, 1, d));
        type.failing = false;
        std::thread a([&] {
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            // On Linux this priority belongs to a single thread when given its thread id, so the
            // other decode keeps its normal priority.
            setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 19);
            uint8_t bad[8] = {1};
            kuPacketBuffer p{bad, 8, 8};
            EXPECT_NE(cache.decodeNode(n, &p), 0);
        });
        std::thread b([&] {
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            // Yielding matters because both threads share one processor: a plain spin would hold
            // up the very thread it waits for.
            while (!type.failing)
                std::this_thread::yield();
            uint8_t good[8] = {2};
            kuPacketBuffer p{good, 8, 8};
            EXPECT_EQ(cache.decodeNode(n, &p), 0);
        });
        a.join();
        b.join();
        // Whatever the failed decode cleaned up, the node must end with the data and heap of the
        // successful one.
        ASSERT_NE(n->data, nullptr);
        EXPECT_NE(n->heap, nullptr) << "the data's heap is the node's";
        EXPECT_EQ(static_cast<uint8_t*>(n->data)[63], 0xAB);
        kuLoadResult r{n, 0, false};
        cache.completeLoads(&r, 1);
        cache.releaseNode(n);
    }
    EXPECT_EQ(type.heapLost, 0) << "a failed decode freed a heap in use";
    cache.update(true);
}

// The ids of a session's tiles: imagery at every level and terrain at the
// even ones, for every path down to 8 digits, as the decoders key them.
TEST_F(CacheTest, TileIdsSpreadOverATableThatGrowsWithTheNodes)
{
    // Depths 1 to 8 give 87380 paths, and the even depths add 69904 terrain ids, 157284 in all.
    // The versions are constant per type, so the spread has to come from the path digits.
    std::vector<kuCacheId> ids;
    uint8_t digits[8];
    for (int depth = 1; depth <= 8; ++depth) {
        for (uint32_t p = 0; p < (1u << 2 * depth); ++p) {
            // Takes two bits per digit from the top down: at depth 3, p = 27 (binary 011011) gives
            // the digits 1, 2, 3.
            for (int i = 0; i < depth; ++i)
                digits[i] = uint8_t(p >> 2 * (depth - 1 - i) & 3);
            ids.push_back(kuCacheId::make(0x182, 7, 0, depth, digits));
            if (depth % 2 == 0)
                ids.push_back(kuCacheId::make(0x183, 2, 0, depth, digits));
        }
    }
    std::vector<kuCacheNode*> nodes;
    for (const kuCacheId& id : ids) {
        nodes.push_back(cache.acquireNode(id));
        ASSERT_NE(nodes.back(), nullptr);
    }
    ASSERT_EQ(cache.counts().nodes, ids.size());
    const kuCache::TableStats st = cache.tableStats();
    EXPECT_GE(st.buckets, ids.size());
    EXPECT_LE(st.longestRun, 64u) << "of " << st.buckets << " buckets";
    // Looking the ids up again after all inserts shows that no node was lost or duplicated as the
    // table grew. Two releases match the two acquires.
    for (size_t i = 0; i < ids.size(); ++i) {
        ASSERT_EQ(cache.acquireNode(ids[i]), nodes[i]) << i;
        cache.releaseNode(nodes[i]);
        cache.releaseNode(nodes[i]);
    }
    cache.update(true); // forced: the idle phase deletes every node
    EXPECT_EQ(cache.counts().nodes, 0u);
}

TEST_F(CacheTest, EvictionsGiveMemoryBackSeldom)
{
    // Many frames that each free a node over the budget: the heap is not
    // walked every time.
    kuCache::setMemoryCacheSize(1);
    // The counter is process-wide, so the checks below use the difference from this value.
    const uint32_t before = kuCache::trimCount();
    for (int i = 0; i < 60; ++i) {
        // 300 pages exceed the 256 pages of a 1 MB budget, so a single node is already too much
        // and can go once its ten frames have passed.
        loader.pages[600 + i] = 300;
        kuCacheNode* n = cache.acquireNode(idFor(600 + i));
        ASSERT_NE(cache.loadSync(n, 0), nullptr);
        cache.releaseNode(n);
        nextFrames(10);
    }
    EXPECT_LE(kuCache::trimCount() - before, 1u);
    EXPECT_LE(cache.counts().loadedPages, 300u) << "the frames did evict";
    // A clear gives it back at once.
    kuCacheNode* n = cache.acquireNode(idFor(700));
    ASSERT_NE(cache.loadSync(n, 0), nullptr);
    cache.clear();
    EXPECT_GT(kuCache::trimCount(), before);
    cache.releaseNode(n);
}

TEST(kuNodeHeap, ADeletedHeapsPagesServeTheNextHeapOfTheirSizeWithinABound)
{
    // The pool is shared by all heaps, so pages left by earlier tests are released first to make
    // the byte counts exact.
    kuNodeHeap::releasePooled();
    ASSERT_EQ(kuNodeHeap::pooledBytes(), 0u);
    void* first;
    {
        kuNodeHeap h;
        first = h.alloc(128 * 1024); // a tile's texels: a chunk of its own, 33 pages
        ASSERT_NE(first, nullptr);
    }
    EXPECT_EQ(kuNodeHeap::pooledBytes(), 33u * 4096);
    {
        kuNodeHeap h;
        EXPECT_EQ(h.alloc(128 * 1024), first) << "the same pages again";
        EXPECT_EQ(kuNodeHeap::pooledBytes(), 0u);
    }
    // Many heaps deleted at once: the pool keeps a bounded part of them.
    {
        std::vector<std::unique_ptr<kuNodeHeap>> heaps;
        for (int i = 0; i < 200; ++i) {
            heaps.push_back(std::make_unique<kuNodeHeap>());
            ASSERT_NE(heaps.back()->alloc(200 * 1024), nullptr);
        }
    }
    // The 200 heaps held about 39 MB. The pool may keep at most 8 MB of that, and the check below
    // that it holds more than 7 shows the bound is really used.
    EXPECT_LE(kuNodeHeap::pooledBytes(), size_t(8) << 20);
    EXPECT_GT(kuNodeHeap::pooledBytes(), size_t(7) << 20);
    kuNodeHeap::releasePooled();
    EXPECT_EQ(kuNodeHeap::pooledBytes(), 0u);
}
