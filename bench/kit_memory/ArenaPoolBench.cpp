// The arena and the fixed-size pool beside the malloc pool and the run-time
// heap (glibc) in one run: malloc+free pairs, a mixed batch of 512 live
// blocks and a realistic heap of many live blocks. The arena here is the
// plain pool (no lock, no zeroing); the kit's root pool as the kit calls it is
// measured in the root-pool benchmark, mimalloc in a program of its own (it
// replaces the run-time heap of any program it is linked into).
#include "AllocatorWorkloads.h"

#include "qxArenaMemoryPool.h"
#include "qxFixedSizeMemoryPool.h"
#include "qxMallocMemoryPool.h"
#include "qxMemory.h"

#include <cstdlib>
#include <vector>

namespace {

constexpr uint64_t kElement = 256;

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
    Fixed() : raw(kElement * (workloads::kBatch + 64))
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

template <class A>
void BM_Pair(benchmark::State& state)
{
    A a;
    workloads::Pair(state, a);
}

template <class A>
void BM_Batch(benchmark::State& state)
{
    A a;
    workloads::Batch(state, a);
}

template <class A>
void BM_LiveHeap(benchmark::State& state)
{
    A a;
    workloads::LiveHeap(state, a);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Pair, Arena)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK_TEMPLATE(BM_Pair, Fixed)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK_TEMPLATE(BM_Pair, Malloc)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK_TEMPLATE(BM_Pair, Glibc)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK_TEMPLATE(BM_Batch, Arena);
BENCHMARK_TEMPLATE(BM_Batch, Fixed);
BENCHMARK_TEMPLATE(BM_Batch, Malloc);
BENCHMARK_TEMPLATE(BM_Batch, Glibc);
BENCHMARK_TEMPLATE(BM_LiveHeap, Arena)->Arg(10000)->Arg(100000);
BENCHMARK_TEMPLATE(BM_LiveHeap, Glibc)->Arg(10000)->Arg(100000);
