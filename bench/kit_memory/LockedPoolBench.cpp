// The malloc pool with its lock on, as the kit's root pool runs once the kit
// has started: the price of the semaphore around every operation.
#include "BenchFailures.h"

#include "qxCore.h"
#include "qxMallocMemoryPool.h"
#include "qxMemory.h"
#include "qxReport.h"
#include "qxThread.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Drops each report unread and answers kContinue, so a report prints nothing from here.
int quietReports(int, const char*) { return kContinue; }

// Start-up and both pools are function-local statics: they are made once, on the first call, even
// if several benchmark threads arrive together. Neither pool is released here, so the pointers
// stay good for later runs.
qxMallocMemoryPool* startedPool(bool locked)
{
    static bool started = [] {
        // Set before qxCoreInit so that the handler is already in place during start-up.
        qxSetReportHandler(quietReports);
        qxCoreSetRootPoolClassName("qxMallocMemoryPool");
        qxCoreInit(kQxHeaderVersion);
        return true;
    }();
    (void)started;
    static qxMallocMemoryPool* lockedPool = [] {
        qxMallocMemoryPool* pool = qxMallocMemoryPool::instantiateFromPool(nullptr);
        pool->activate();
        pool->setLocking(true);
        return pool;
    }();
    static qxMallocMemoryPool* unlockedPool = [] {
        qxMallocMemoryPool* pool = qxMallocMemoryPool::instantiateFromPool(nullptr);
        pool->activate();
        return pool;
    }();
    return locked ? lockedPool : unlockedPool;
}

// With Threads(n) every thread gets the same pool, so the threads compete for its one lock.
void mallocFree(benchmark::State& state, bool locked)
{
    qxMallocMemoryPool* pool = startedPool(locked);
    const uint64_t size = uint64_t(state.range(0));
    for (auto _ : state) {
        void* p = pool->malloc(size);
        if (!p)
            return benchfailures::fail(state, "the pool refused a request");
        benchmark::DoNotOptimize(p);
        pool->free(p);
    }
}

void BM_UnlockedPoolMallocFree(benchmark::State& state) { mallocFree(state, false); }
void BM_LockedPoolMallocFree(benchmark::State& state) { mallocFree(state, true); }

void BM_LockedPoolBatchMixed(benchmark::State& state)
{
    qxMallocMemoryPool* pool = startedPool(true);
    constexpr int kBatch = 512;
    std::vector<void*> blocks(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            // i = 0 asks for 16 bytes, i = 15 for 256, and i = 16 starts again at 16, making 32
            // rounds per batch.
            blocks[i] = pool->malloc(16 + uint64_t(i % 16) * 16);
            if (!blocks[i]) {
                // The pool outlives this run, so blocks 0 to i - 1 go back before leaving.
                for (int j = 0; j < i; ++j)
                    pool->free(blocks[j]);
                return benchfailures::fail(state, "the pool refused a request");
            }
        }
        // Frees 0, 2, ... 510 first, then 1, 3, ... 511.
        for (int i = 0; i < kBatch; i += 2)
            pool->free(blocks[i]);
        for (int i = 1; i < kBatch; i += 2)
            pool->free(blocks[i]);
        benchmark::ClobberMemory();
    }
    // Counts blocks, not batches, as items.
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// The lock alone: one uncontended wait and release.
void BM_SemaphoreWaitRelease(benchmark::State& state)
{
    // Called only to start the kit before the semaphore is made.
    startedPool(true);
    static qxSemaphore* lock = qxCreateSemaphore(1, 1);
    for (auto _ : state) {
        lock->wait(true);
        lock->release();
    }
}

}  // namespace

BENCHMARK(BM_UnlockedPoolMallocFree)->Arg(64);
BENCHMARK(BM_LockedPoolMallocFree)->Arg(64);
// Threads that must sleep for the lock: the slow path.
BENCHMARK(BM_LockedPoolMallocFree)->Arg(64)->Threads(2)->Threads(4)->UseRealTime();
BENCHMARK(BM_LockedPoolBatchMixed);
BENCHMARK(BM_SemaphoreWaitRelease);
