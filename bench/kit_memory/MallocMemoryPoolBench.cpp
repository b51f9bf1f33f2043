// The malloc pool against the run-time heap it sits on: the difference is the
// pool's header work and statistics.
#include "qxMallocMemoryPool.h"

#include "qxMemory.h"
#include "qxMetaRegistry.h"
#include "qxReport.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int kBatch = 512;

// Sizes cycle through 16..256 bytes in steps of 16.
uint64_t sizeAt(int i) { return 16 + uint64_t(i % 16) * 16; }

void BM_PoolMallocFree(benchmark::State& state)
{
    qxMallocMemoryPool pool;
    pool.activate();
    const uint64_t size = uint64_t(state.range(0));
    for (auto _ : state) {
        void* p = pool.malloc(size);
        benchmark::DoNotOptimize(p);
        pool.free(p);
    }
}

int quietReports(int, const char*) { return kContinue; }

// A pool in slot 8 of pool table 0 with the kit core registered: every header
// then carries the pool's slot, which the pool knows without a table scan.
qxMallocMemoryPool* registeredPool()
{
    static qxMallocMemoryPool* pool = [] {
        static qxMallocMemoryPool root;
        static std::vector<std::unique_ptr<qxMallocMemoryPool>> others;
        qxReportHandler previous = qxSetReportHandler(quietReports);  // field classes not linked in
        qxInstallRootMemoryPool(&root);
        qxMetaSystemInit(&root);
        qxMetaSystemSetRegistered(true);
        qxSetReportHandler(previous);
        for (int i = 0; i < 8; ++i) {
            others.push_back(std::make_unique<qxMallocMemoryPool>());
            others.back()->activate();
            qxRegisterMemoryPool(others.back().get());
        }
        return others.back().get();
    }();
    return pool;
}

void BM_RegisteredPoolMallocFree(benchmark::State& state)
{
    qxMallocMemoryPool* pool = registeredPool();
    if (qxGetMemoryPoolIndex(pool) != 16) {
        state.SkipWithError("the pool is not in slot 8");
        return;
    }
    const uint64_t size = uint64_t(state.range(0));
    for (auto _ : state) {
        void* p = pool->malloc(size);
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
    qxMallocMemoryPool pool;
    pool.activate();
    std::vector<void*> blocks(kBatch);
    int64_t refused = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            blocks[i] = pool.malloc(sizeAt(i));
            refused += blocks[i] == nullptr;
        }
        for (int i = 0; i < kBatch; i += 2)
            pool.free(blocks[i]);
        for (int i = 1; i < kBatch; i += 2)
            pool.free(blocks[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    // A refused request costs less than a served one: a run with any is no measure.
    if (refused)
        state.SkipWithError("the pool refused requests");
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
