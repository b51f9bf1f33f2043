// mimalloc on the workloads of the arena benchmark, in a program of its own:
// linked in, it replaces the run-time heap, so no other allocator measured
// beside it would be what its name says.
#include "AllocatorWorkloads.h"

#include <cstring>
#include <mimalloc.h>

namespace {

struct Mimalloc {
    void* get(uint64_t n) { return mi_malloc(n); }
    void put(void* p) { mi_free(p); }
};

// Zeroing every new block, as the kit's root pool does.
struct MimallocZeroed {
    void* get(uint64_t n)
    {
        void* p = mi_malloc(n);
        if (p)
            std::memset(p, 0, n);
        return p;
    }
    void put(void* p) { mi_free(p); }
};

void BM_Pair_Mimalloc(benchmark::State& state)
{
    Mimalloc a;
    workloads::Pair(state, a);
}
void BM_Batch_Mimalloc(benchmark::State& state)
{
    Mimalloc a;
    workloads::Batch(state, a);
}
void BM_LiveHeap_Mimalloc(benchmark::State& state)
{
    Mimalloc a;
    workloads::LiveHeap(state, a);
}
void BM_LiveHeap_MimallocZeroed(benchmark::State& state)
{
    MimallocZeroed a;
    workloads::LiveHeap(state, a);
}

}  // namespace

BENCHMARK(BM_Pair_Mimalloc)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_Batch_Mimalloc);
BENCHMARK(BM_LiveHeap_Mimalloc)->Arg(10000)->Arg(100000);
BENCHMARK(BM_LiveHeap_MimallocZeroed)->Arg(10000)->Arg(100000);
BENCHMARK(BM_LiveHeap_Mimalloc)->Arg(10000)->Arg(100000)->Threads(4)->UseRealTime();
BENCHMARK(BM_LiveHeap_MimallocZeroed)->Arg(10000)->Arg(100000)->Threads(4)->UseRealTime();
