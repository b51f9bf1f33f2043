// The arena and the fixed-size pool beside the malloc pool, the run-time heap
// (glibc) and mimalloc, in one run: malloc+free pairs and a mixed batch of
// 512 live blocks.
#include "qxArenaMemoryPool.h"
#include "qxFixedSizeMemoryPool.h"
#include "qxMallocMemoryPool.h"
#include "qxMemory.h"

#include <benchmark/benchmark.h>
#include <mimalloc.h>

#include <cstdlib>
#include <vector>

namespace {

constexpr int kBatch = 512;
constexpr uint64_t kElement = 256;

// Sizes cycle through 16..256 bytes in steps of 16.
uint64_t sizeAt(int i) { return 16 + uint64_t(i % 16) * 16; }

// The arena as the kit uses it for plain blocks: no guard words, fills or
// checks (kZeroMemory off: the heaps beside it do not zero either).
struct Arena {
    Arena()
    {
        pool.setPoolOptionFlags(0);
        pool.activate();
    }
    void* get(uint64_t n) { return pool.malloc(n); }
    void put(void* p) { pool.free(p); }
    qxArenaMemoryPool pool;
};

struct Fixed {
    Fixed() : raw(kElement * (kBatch + 64))
    {
        static qxArenaMemoryPool root;  // the bit array comes from the default pool
        if (!qxGetRootMemoryPool()) {
            root.activate();
            qxInstallRootMemoryPool(&root);
        }
        pool.setRawMemory(raw.data(), raw.size(), false);
        pool.setAlignment(16);
        pool.setElementSize(kElement);
        pool.activate();
    }
    void* get(uint64_t n) { return pool.malloc(n); }
    void put(void* p) { pool.free(p); }
    std::vector<char> raw;
    qxFixedSizeMemoryPool pool;
};

struct Malloc {
    Malloc() { pool.activate(); }
    void* get(uint64_t n) { return pool.malloc(n); }
    void put(void* p) { pool.free(p); }
    qxMallocMemoryPool pool;
};

struct Glibc {
    void* get(uint64_t n) { return std::malloc(n); }
    void put(void* p) { std::free(p); }
};

struct Mimalloc {
    void* get(uint64_t n) { return mi_malloc(n); }
    void put(void* p) { mi_free(p); }
};

template <class A>
void BM_Pair(benchmark::State& state)
{
    A a;
    const uint64_t size = uint64_t(state.range(0));
    for (auto _ : state) {
        void* p = a.get(size);
        benchmark::DoNotOptimize(p);
        a.put(p);
    }
}

template <class A>
void BM_Batch(benchmark::State& state)
{
    A a;
    std::vector<void*> blocks(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            blocks[i] = a.get(sizeAt(i));
        benchmark::DoNotOptimize(blocks.data());
        for (int i = 0; i < kBatch; i += 2)
            a.put(blocks[i]);
        for (int i = 1; i < kBatch; i += 2)
            a.put(blocks[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Pair, Arena)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK_TEMPLATE(BM_Pair, Fixed)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK_TEMPLATE(BM_Pair, Malloc)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK_TEMPLATE(BM_Pair, Glibc)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK_TEMPLATE(BM_Pair, Mimalloc)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK_TEMPLATE(BM_Batch, Arena);
BENCHMARK_TEMPLATE(BM_Batch, Fixed);
BENCHMARK_TEMPLATE(BM_Batch, Malloc);
BENCHMARK_TEMPLATE(BM_Batch, Glibc);
BENCHMARK_TEMPLATE(BM_Batch, Mimalloc);
