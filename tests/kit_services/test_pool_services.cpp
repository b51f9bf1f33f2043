// The malloc pool over the kit's services: locking by a kit semaphore, and
// the dumps that write into kit files.
#include "servicesEnvironment.h"

#include "qxMallocMemoryPool.h"
#include "qxMemory.h"
#include "qxReport.h"
#include "qxThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <thread>
#include <vector>

namespace {

// A registered pool of its own, released with the test.
class PoolServices : public ::testing::Test {
protected:
    void SetUp() override
    {
        pool = qxMallocMemoryPool::instantiateFromPool(nullptr);
        ASSERT_NE(pool, nullptr);
        pool->activate();
    }
    void TearDown() override
    {
        // TearDown also runs after a failed assertion in SetUp, when the pool may be null. Locking
        // goes off before the last reference, so the semaphore is given back while the pool still
        // exists.
        if (pool) {
            pool->setLocking(false);
            pool->unref();
        }
        // A test may have put in a handler of its own; later tests count on the capturing one.
        qxSetReportHandler(captureReport);
    }
    qxMallocMemoryPool* pool = nullptr;
};

// Fills a block with a pattern of its owner, so that two threads handed the
// same or overlapping bytes see it.
void fill(void* block, uint64_t size, unsigned char tag)
{
    std::memset(block, tag, size_t(size));
}
// A size of 0 is intact without a byte being read.
bool intact(const void* block, uint64_t size, unsigned char tag)
{
    auto* p = static_cast<const unsigned char*>(block);
    for (uint64_t i = 0; i < size; ++i)
        if (p[i] != tag)
            return false;
    return true;
}

// Every kind of operation, from one thread; answers the number of damaged blocks.
int churn(qxMallocMemoryPool* pool, unsigned char tag, int rounds)
{
    int damaged = 0;
    // A block made in round r is checked and freed in round r + 16, so up to sixteen blocks of one
    // thread are alive together. As 16 is a multiple of 4, a slot gets its block from the same
    // kind of operation each time.
    constexpr int kLive = 16;
    void* live[kLive] = {};
    uint64_t sizes[kLive] = {};
    for (int r = 0; r < rounds; ++r) {
        int slot = r % kLive;
        if (live[slot]) {
            // The check must come before the free, since afterwards the bytes may belong to the
            // other thread.
            damaged += !intact(live[slot], sizes[slot], tag);
            pool->free(live[slot]);
        }
        // Sizes run from 0 to 299: round 1 asks for 37 bytes, round 9 for 333 % 300 = 33. Round 0
        // asks for 0 bytes, and since a null result counts as damage below, the pool has to answer
        // a block even then.
        uint64_t size = uint64_t((r * 37) % 300);
        switch (r % 4) {
        case 0: live[slot] = pool->malloc(size); break;
        case 1: live[slot] = pool->mallocAligned(size, 64); break;
        case 2: {
            void* block = pool->malloc(size / 2);
            if (block)
                fill(block, size / 2, tag);
            // The block doubles and its old half must survive the move. In round 2 the size is 74:
            // 37 bytes are filled, the block grows to 74, and those first 37 are compared.
            live[slot] = pool->realloc(block, size);
            if (live[slot] && !intact(live[slot], size / 2, tag))
                ++damaged;
            break;
        }
        default: {
            const uint64_t memberSizes[3] = {size, 8, 24};
            void* members[3];
            if (pool->mallocMultiple(3, memberSizes, members) == kSuccess) {
                // All three members are filled before the first is checked, so a member reaching
                // into its neighbour is seen.
                for (int i = 0; i < 3; ++i)
                    fill(members[i], memberSizes[i], tag);
                for (int i = 0; i < 3; ++i)
                    damaged += !intact(members[i], memberSizes[i], tag);
                // Both ways of giving members back are used: rounds 3, 11, 19 free them in one
                // call, rounds 7, 15, 23 one by one from the last to the first.
                if (r % 8 == 3)
                    pool->freeMultiple(3, members);
                else
                    for (int i = 2; i >= 0; --i)
                        pool->free(members[i]);
            } else {
                ++damaged;
            }
            live[slot] = pool->calloc(1, size);
        }
        }
        // The size is kept even if the allocation failed; it is read only for a slot whose pointer
        // is not null.
        sizes[slot] = size;
        if (live[slot])
            fill(live[slot], size, tag);
        else
            ++damaged;
    }
    // Frees what the last sixteen rounds left behind, so that the caller can expect a pool with no
    // allocated bytes.
    for (int i = 0; i < kLive; ++i)
        if (live[i]) {
            damaged += !intact(live[i], sizes[i], tag);
            pool->free(live[i]);
        }
    return damaged;
}

}  // namespace

TEST_F(PoolServices, LockingMakesOneSemaphoreAndDroppingItGivesItBack)
{
    qxMemoryPool* root = qxGetRootMemoryPool();
    // The semaphore comes from the root pool, not from the pool it guards, so its cost shows up
    // against this figure and must vanish again when locking is dropped.
    uint64_t rootBytes = root->getAllocatedBytes();
    EXPECT_EQ(pool->setLocking(true), kSuccess);
    qxSemaphore* lock = pool->_allocationLock;
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(lock->isOfType(qxPthreadSemaphore::getMetaObject()));
    // A count of 1 lets one holder in at a time. Each later check for 1 shows that a wait was
    // matched by a release.
    EXPECT_EQ(lock->getCount(), 1u);
    EXPECT_GT(root->getAllocatedBytes(), rootBytes) << "made in the default pool";
    EXPECT_EQ(pool->setLocking(true), kSuccess);
    EXPECT_EQ(pool->_allocationLock, lock) << "a second switch keeps the lock";

    void* block = pool->malloc(40);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(lock->getCount(), 1u) << "given back after the operation";
    pool->free(block);

    EXPECT_EQ(pool->setLocking(false), kSuccess);
    EXPECT_EQ(pool->_allocationLock, nullptr);
    EXPECT_EQ(root->getAllocatedBytes(), rootBytes) << "the semaphore was released";
    // Switching off twice is allowed, and the pool goes on working without a lock.
    EXPECT_EQ(pool->setLocking(false), kSuccess);
    block = pool->malloc(40);
    EXPECT_NE(block, nullptr);
    pool->free(block);
}

TEST_F(PoolServices, AnOperationWaitsWhileTheLockIsHeld)
{
    ASSERT_EQ(pool->setLocking(true), kSuccess);
    qxSemaphore* lock = pool->_allocationLock;
    // The test takes the pool's own lock, so from here to the release it must not call the pool
    // itself, or it would wait for itself.
    ASSERT_EQ(lock->wait(true), kSuccess);
    std::atomic<void*> block{nullptr};
    std::atomic<bool> done{false};
    std::thread other([&] {
        // The pointer is stored before the flag, so whoever sees done as true also sees the block.
        block = pool->malloc(24);
        done = true;
    });
    // Gives the other thread time to reach the lock. If it starts late the check below still
    // holds, so a slow machine cannot make this test fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load()) << "the allocation did not wait for the lock";
    // The release has to come before the join, as the other thread cannot end until it gets the
    // lock.
    lock->release();
    other.join();
    EXPECT_TRUE(done.load());
    ASSERT_NE(block.load(), nullptr);
    pool->free(block.load());
    EXPECT_EQ(pool->getAllocatedBytes(), 0u);
}

TEST_F(PoolServices, ALockedPoolServesTwoThreadsAtOnce)
{
    ASSERT_EQ(pool->setLocking(true), kSuccess);
    constexpr int kRounds = 4000;
    int damaged[2] = {0, 0};
    // Each thread writes its own array element and uses its own tag, so bytes handed to both show
    // up as damage in at least one of them.
    std::thread a([&] { damaged[0] = churn(pool, 0xA5, kRounds); });
    std::thread b([&] { damaged[1] = churn(pool, 0x5A, kRounds); });
    a.join();
    b.join();
    EXPECT_EQ(damaged[0], 0);
    EXPECT_EQ(damaged[1], 0);
    EXPECT_EQ(pool->getAllocatedBytes(), 0u);
    EXPECT_EQ(pool->getAllocatedBytesWithOverhead(), 0u);
    EXPECT_EQ(pool->getAllocationCount(), pool->getFreeCount());
    // Each round makes at least one allocation, which gives 8000 for two threads of 4000 rounds.
    // The extra blocks of the realloc and multiple cases lift the count above that.
    EXPECT_GT(pool->getAllocationCount(), 2 * kRounds);
}

namespace {
// Globals, because a report handler receives only a level and a text. The pool must be set before
// the handler is installed.
qxMallocMemoryPool* gReportingPool = nullptr;
int gReportsSeen = 0;
// A handler that allocates from the pool whose report it handles.
int allocatingHandler(int level, const char* text)
{
    ++gReportsSeen;
    // If the pool reported while still holding its lock, this call would wait forever. The 16
    // bytes fit under the limit of 100 set by the test, so the request is granted and sets off no
    // further report.
    if (void* block = gReportingPool->malloc(16))
        gReportingPool->free(block);
    return captureReport(level, text);
}
}  // namespace

TEST_F(PoolServices, ALockedPoolReportsAfterGivingBackItsLock)
{
    ASSERT_EQ(pool->setLocking(true), kSuccess);
    pool->setMessageLevel(qxMallocMemoryPool::kNotifications);
    pool->setMaxSize(100);
    gReportingPool = pool;
    gReportsSeen = 0;
    clearReports();
    qxSetReportHandler(allocatingHandler);
    EXPECT_EQ(pool->malloc(200), nullptr);
    EXPECT_EQ(pool->mallocAligned(200, 32), nullptr);
    // The size is 8 GiB. Cut to 32 bits it would be 0 and pass the limit, so a refusal shows that
    // the full 64 bits are compared.
    EXPECT_EQ(pool->malloc(uint64_t(1) << 33), nullptr);
    qxSetReportHandler(captureReport);
    // One report for each of the three refusals; the handler's own allocations add none.
    EXPECT_EQ(gReportsSeen, 3);
    EXPECT_TRUE(reportsContain("refused request of 200 bytes"));
    EXPECT_TRUE(reportsContain("refused allocation request of 200 bytes on 32 alignment"));
    EXPECT_EQ(pool->getAllocatedBytes(), 0u);
}

// ---- dumps into files --------------------------------------------------------------

TEST_F(PoolServices, PoolDumpWritesItsSentenceIntoTheFile)
{
    TempFolder folder;
    // Standard output is captured to show that a dump with a file name leaves it empty.
    testing::internal::CaptureStdout();
    pool->dump(4, 4, 8, folder.file("pool.txt").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(folder.read("pool.txt"), "The method dump() has no meaning for an qxMallocMemoryPool\n");
}

TEST_F(PoolServices, PoolDumpToAFileThatCannotBeOpenedWarnsFromWarningLevelOn)
{
    TempFolder folder;
    // The folder "missing" is not created, so opening the file fails whatever the user's rights.
    const std::string name = folder.file("missing/pool.txt");
    const std::string warning = "qxMallocMemoryPool::dump() Could not open file (" + name + ") for output\n";
    struct Case {
        int level;
        bool warns;
    } cases[] = {{qxMallocMemoryPool::kErrorMessages, false}, {qxMallocMemoryPool::kWarningMessages, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        clearReports();
        pool->setMessageLevel(c.level);
        pool->dump(0, 0, 0, name.c_str());
        // The count is asserted first, because the lines below index the first report.
        ASSERT_EQ(capturedReports().size(), c.warns ? 1u : 0u);
        if (c.warns) {
            EXPECT_EQ(capturedReports()[0].level, qxReportLevel::kWarning);
            EXPECT_EQ(capturedReports()[0].text, warning);
        }
    }
}

TEST(HexDumpToFile, TheFileGetsWhatTheOutputChannelWouldGet)
{
    unsigned char data[40];
    for (int i = 0; i < 40; ++i)
        data[i] = static_cast<unsigned char>(i);
    // Besides the common units there is one of 3 bytes and a dump of length 0, where file and
    // channel must still agree.
    struct Case {
        int unit, perLine, digits;
        uint64_t length;
    } cases[] = {{1, 8, 0, 8}, {4, 4, 8, 32}, {8, 2, 0, 16}, {3, 3, 4, 9}, {2, 5, 0, 0}};
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.unit << " " << c.perLine << " " << c.digits << " " << c.length);
        // The run without a file name supplies the expected text for the second run. All cases
        // write the same file, so a dump must replace the old content and not append to it.
        testing::internal::CaptureStdout();
        qxHexDump(c.unit, c.perLine, c.digits, data, c.length, nullptr);
        std::string channel = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        qxHexDump(c.unit, c.perLine, c.digits, data, c.length, folder.file("dump.txt").c_str());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing on the output channel";
        EXPECT_EQ(folder.read("dump.txt"), channel);
    }
    qxHexDump(4, 4, 0, data, 32, folder.file("words.txt").c_str());
    // Bytes 00 01 02 03 print as 03020100, the order of a little-endian machine. Four units of 4
    // bytes fill a line, so 32 bytes make two, each with a blank before its end.
    EXPECT_EQ(folder.read("words.txt"), "03020100 07060504 0b0a0908 0f0e0d0c \n13121110 17161514 1b1a1918 1f1e1d1c \n");
    char line[64];
    // Asking for 8 digits puts the address in front of the line, while 0 in the dump above leaves
    // it out. Eight is a minimum width: a longer address is printed whole.
    std::snprintf(line, sizeof line, "0x%08" PRIxPTR ": 00 01 \n", reinterpret_cast<uintptr_t>(data));
    qxHexDump(1, 2, 8, data, 2, folder.file("address.txt").c_str());
    EXPECT_EQ(folder.read("address.txt"), line);
}

TEST(HexDumpToFile, AFileThatCannotBeOpenedIsReportedAndNothingIsPrinted)
{
    TempFolder folder;
    const std::string name = folder.file("missing/dump.txt");
    unsigned char data[4] = {1, 2, 3, 4};
    clearReports();
    testing::internal::CaptureStdout();
    qxHexDump(1, 4, 0, data, 4, name.c_str());
    // The bytes do not fall back to the output channel when the file cannot be opened.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(capturedReports().size(), 1u);
    EXPECT_EQ(capturedReports()[0].level, qxReportLevel::kWarning);
    EXPECT_EQ(capturedReports()[0].text, "qxHexDump() Could not open file (" + name + ") for output\n");
}

// A thread stopped while it allocates from a locked pool is stopped outside
// the pool: no block is lost half freed.
TEST_F(PoolServices, AStoppedThreadNeverStopsInsideALockedPool)
{
    ASSERT_EQ(pool->setLocking(true), kSuccess);
    // Repeated because the cancel lands at another point of the loop each time.
    for (int round = 0; round < 20; ++round) {
        std::atomic<bool> started{false};
        // The thread gets pointers to this round's locals, which is sound because it is joined
        // before the round ends.
        struct Args {
            qxMallocMemoryPool* pool;
            std::atomic<bool>* started;
        } args{pool, &started};
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, nullptr,
                                 [](void* a) -> void* {
                                     auto* args = static_cast<Args*>(a);
                                     args->started->store(true);
                                     for (;;) {
                                         void* block = args->pool->malloc(64);
                                         args->pool->free(block);
                                         // Cancellation is deferred by default and acts only at
                                         // cancellation points. Here the block has been freed, so
                                         // stopping leaves nothing allocated. A stop inside malloc
                                         // or free, for instance while waiting for the semaphore,
                                         // could lose a block or keep the lock.
                                         pthread_testcancel();
                                     }
                                     return nullptr;
                                 },
                                 &args),
                  0);
        // Without this wait the cancel could arrive before the thread had entered its loop, and
        // the round would test nothing.
        while (!started.load())
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        pthread_cancel(thread);
        // Only after the join is the thread surely gone, so the byte count below is final.
        pthread_join(thread, nullptr);
        EXPECT_EQ(pool->getAllocatedBytes(), 0u) << "round " << round;
        // The lock was let go: this thread can still take it.
        void* block = pool->malloc(16);
        ASSERT_NE(block, nullptr);
        pool->free(block);
    }
}
