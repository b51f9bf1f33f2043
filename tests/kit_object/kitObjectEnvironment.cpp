/*
 * Records the blocks of a malloc-backed pool in an ordered map from start address to requested
 * size, and runs the kit on one such pool for the whole test program. Allocating and freeing keep
 * the map and the byte total in step under one lock. A global environment installs the report
 * handler, the root pool and the meta system before the first test and takes them down in reverse
 * after the last.
 */
#include "kitObjectEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "qxMetaRegistry.h"
#include "qxReport.h"
#include "qxStringPool.h"

TestPool::TestPool(bool addressRange) : _blocks(new std::map<const char*, uint64_t>), _addressRange(addressRange) {}

TestPool::~TestPool()
{
    reset();
    delete _blocks;
}

void TestPool::reset()
{
    std::lock_guard<std::recursive_mutex> hold(_lock);
    for (auto& b : *_blocks)
        std::free(const_cast<char*>(b.first));
    _blocks->clear();
    _allocated = 0;
}

void* TestPool::malloc(uint64_t size)
{
    std::lock_guard<std::recursive_mutex> hold(_lock);
    if (!_active)
        return nullptr;
    void* block = nullptr;
    // A request for 0 bytes still gets a real block with an address of its own, though the map
    // records its size as 0.
    if (posix_memalign(&block, 16, size_t(size ? size : 1)) != 0)
        return nullptr;
    (*_blocks)[static_cast<char*>(block)] = size;
    _allocated += size;
    return block;
}

void* TestPool::calloc(uint64_t count, uint64_t size)
{
    uint64_t total;
    if (__builtin_mul_overflow(count, size, &total))
        return nullptr;
    void* block = malloc(total);
    if (block)
        std::memset(block, 0, size_t(total));
    return block;
}

void* TestPool::realloc(void* block, uint64_t size)
{
    std::lock_guard<std::recursive_mutex> hold(_lock);
    if (!block)
        return malloc(size);
    auto it = _blocks->find(static_cast<char*>(block));
    if (it == _blocks->end())
        return nullptr;
    // Allocating before freeing leaves the old block intact on failure. Both calls take the lock
    // already held here, so it must be recursive.
    void* grown = malloc(size);
    if (!grown)
        return nullptr;
    std::memcpy(grown, block, size_t(std::min(size, it->second)));
    free(block);
    return grown;
}

qxResult TestPool::mallocMultiple(uint16_t count, const uint64_t* sizes, void** blocks)
{
    for (uint16_t i = 0; i < count; ++i) {
        blocks[i] = malloc(sizes[i]);
        if (!blocks[i]) {
            // Only entries before i hold blocks: a failure at index 2 frees 0 and 1.
            freeMultiple(i, blocks);
            return kFailure;
        }
    }
    return kSuccess;
}

void TestPool::freeMultiple(uint16_t count, void** blocks)
{
    for (uint16_t i = 0; i < count; ++i)
        free(blocks[i]);
}

void TestPool::free(void* block)
{
    std::lock_guard<std::recursive_mutex> hold(_lock);
    auto it = _blocks->find(static_cast<char*>(block));
    // A failed assertion returns here, so an unknown or null pointer never reaches std::free.
    ASSERT_NE(it, _blocks->end()) << "a block freed to a pool that does not own it";
    _allocated -= it->second;
    _blocks->erase(it);
    std::free(block);
}

uint64_t TestPool::getMemorySize(const void* block)
{
    std::lock_guard<std::recursive_mutex> hold(_lock);
    auto it = _blocks->find(static_cast<const char*>(block));
    return it == _blocks->end() ? 0 : it->second;
}

bool TestPool::ownsMemory(const void* address)
{
    std::lock_guard<std::recursive_mutex> hold(_lock);
    if (_claimAll)
        return true;
    const char* a = static_cast<const char*>(address);
    // The only candidate is the last block starting at or below the address: with 100-byte blocks
    // at 1000 and 2000, 1050 steps back to 1000 and is owned, while 1100 is not.
    auto it = _blocks->upper_bound(a);
    if (it == _blocks->begin())
        return false;
    --it;
    return a < it->first + (it->second ? it->second : 1);
}

namespace {

std::vector<CapturedReport> gReports;
int gAnswer = kContinue;
TestPool* gRoot;

int captureReport(int level, const char* text)
{
    gReports.push_back({level, text});
    return gAnswer;
}

class KitObjectEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        qxSetReportHandler(captureReport);
        gRoot = new TestPool(false);
        qxInstallRootMemoryPool(gRoot);
        ASSERT_TRUE(qxMetaSystemInit(gRoot));
        qxMetaSystemSetRegistered(true);
        clearReports();
    }
    void TearDown() override
    {
        // The root pool must outlast the meta system and the string pool, or the count below would
        // include their blocks.
        qxMetaSystemExit();
        qxDestroyDefaultStringPool();
        qxUninstallRootMemoryPool(gRoot);
        // Everything the kit made went back to the root pool.
        EXPECT_EQ(gRoot->liveBlocks(), 0u);
        delete gRoot;
        qxSetReportHandler(qxDefaultReportHandler);
    }
};

// Registers during static initialization, before main runs the tests; googletest owns and deletes
// the environment.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new KitObjectEnvironment);

}  // namespace

std::vector<CapturedReport>& capturedReports() { return gReports; }
void clearReports()
{
    gReports.clear();
    gAnswer = kContinue;
}
void setReportAnswer(int answer) { gAnswer = answer; }
bool reportsContain(const std::string& part)
{
    for (auto& r : gReports)
        if (r.text.find(part) != std::string::npos)
            return true;
    return false;
}
TestPool* rootPool() { return gRoot; }
