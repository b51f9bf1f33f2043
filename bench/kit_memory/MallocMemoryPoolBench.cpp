// The malloc pool against the run-time heap it sits on: the difference is the
// pool's header work and statistics. Every pool is made as the program makes
// one once the kit has started (a kit object, entered in a pool table), since
// a pool in no table refuses every request.
#include "BenchFailures.h"

#include "qxCore.h"
#include "qxMallocMemoryPool.h"
#include "qxMemory.h"
#include "qxMetaRegistry.h"

#include <cstdlib>
#include <vector>

namespace {

constexpr int kBatch = 512;

// Sizes cycle through 16..256 bytes in steps of 16.
uint64_t sizeAt(int i) { return 16 + uint64_t(i % 16) * 16; }

bool startKit()
{
    static bool started = [] {
        qxCoreSetRootPoolClassName("qxMallocMemoryPool");
        qxCoreInit(kQxHeaderVersion);
        return qxGetRootMemoryPool() != nullptr && qxIsCoreRegistered();
    }();
    return started;
}

// A pool of the started kit, registered by its construction; released with the scope.
struct KitPool {
    KitPool() : pool(startKit() ? qxMallocMemoryPool::instantiateFromPool(nullptr) : nullptr)
    {
        if (pool)
            pool->activate();
    }
    ~KitPool() { qxRelease(pool); }
    bool usable() const { return pool && qxGetMemoryPoolIndex(pool) >= 0; }
    qxMallocMemoryPool* pool;
};

void BM_PoolMallocFree(benchmark::State& state)
{
    KitPool kit;
    if (!kit.usable())
        return benchfailures::fail(state, "no registered pool");
    qxMallocMemoryPool* pool = kit.pool;
    const uint64_t size = uint64_t(state.range(0));
    for (auto _ : state) {
        void* p = pool->malloc(size);
        if (!p)
            return benchfailures::fail(state, "the pool refused a request");
        benchmark::DoNotOptimize(p);
        pool->free(p);
    }
}

// A pool in slot 8 of pool table 0: every header then carries the pool's
// slot, which the pool knows without a table scan.
qxMallocMemoryPool* poolInSlot8()
{
    static qxMallocMemoryPool* pool = [] {
        static std::vector<qxMallocMemoryPool*> made;
        qxMallocMemoryPool* p = nullptr;
        while (startKit() && made.size() < 16) {
            p = qxMallocMemoryPool::instantiateFromPool(nullptr);
            if (!p)
                return static_cast<qxMallocMemoryPool*>(nullptr);
            p->activate();
            made.push_back(p);
            if (qxGetMemoryPoolIndex(p) == 16)
                return p;
        }
        return static_cast<qxMallocMemoryPool*>(nullptr);
    }();
    return pool;
}

void BM_RegisteredPoolMallocFree(benchmark::State& state)
{
    qxMallocMemoryPool* pool = poolInSlot8();
    if (!pool || qxGetMemoryPoolIndex(pool) != 16)
        return benchfailures::fail(state, "the pool is not in slot 8");
    const uint64_t size = uint64_t(state.range(0));
    for (auto _ : state) {
        void* p = pool->malloc(size);
        if (!p)
            return benchfailures::fail(state, "the pool refused a request");
        benchmark::DoNotOptimize(p);
        pool->free(p);
    }
}

void BM_HeapMallocFree(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    for (auto _ : state) {
        void* p = std::malloc(size);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

// Many live blocks of mixed sizes, freed in another order than allocated.
void BM_PoolBatchMixed(benchmark::State& state)
{
    KitPool kit;
    if (!kit.usable())
        return benchfailures::fail(state, "no registered pool");
    qxMallocMemoryPool* pool = kit.pool;
    std::vector<void*> blocks(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            blocks[i] = pool->malloc(sizeAt(i));
            if (!blocks[i]) {
                for (int j = 0; j < i; ++j)
                    pool->free(blocks[j]);
                return benchfailures::fail(state, "the pool refused a request");
            }
        }
        for (int i = 0; i < kBatch; i += 2)
            pool->free(blocks[i]);
        for (int i = 1; i < kBatch; i += 2)
            pool->free(blocks[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_HeapBatchMixed(benchmark::State& state)
{
    std::vector<void*> blocks(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            blocks[i] = std::malloc(sizeAt(i));
        for (int i = 0; i < kBatch; i += 2)
            std::free(blocks[i]);
        for (int i = 1; i < kBatch; i += 2)
            std::free(blocks[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// The heap asked for what the pool asks of it (16 bytes more per block, the
// room of the header in front of 16-byte aligned data): the part of the
// difference that is the heap's, not the pool's.
void BM_HeapBatchMixedWithHeaderRoom(benchmark::State& state)
{
    std::vector<void*> blocks(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            blocks[i] = std::malloc(sizeAt(i) + 16);
        for (int i = 0; i < kBatch; i += 2)
            std::free(blocks[i]);
        for (int i = 1; i < kBatch; i += 2)
            std::free(blocks[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

BENCHMARK(BM_PoolMallocFree)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_RegisteredPoolMallocFree)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_HeapMallocFree)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_PoolBatchMixed);
BENCHMARK(BM_HeapBatchMixed);
BENCHMARK(BM_HeapBatchMixedWithHeaderRoom);
