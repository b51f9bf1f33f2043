// The kit's root pool (the arena) as the kit calls it once started: qxMalloc
// and qxFree, with the pool's zeroing and its lock, beside the run-time heap
// (glibc, zeroing as the pool does, by calloc, and plain) on the same work,
// on one thread and on four; the owner lookup beside the heap's size query.
// mimalloc's figures come from its own program (bench_kit_memory_mimalloc).
#include "AllocatorWorkloads.h"

#include "qxArenaMemoryPool.h"
#include "qxCore.h"
#include "qxMemory.h"
#include "qxReport.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace {

int quietReports(int, const char*) { return kContinue; }

bool startKit()
{
    static bool started = [] {
        qxSetReportHandler(quietReports);
        qxCoreSetRootPoolClassName(nullptr);  // the arena
        qxCoreInit(kQxHeaderVersion);
        auto* root = static_cast<qxArenaMemoryPool*>(qxGetRootMemoryPool());
        return root && root->_meta == qxArenaMemoryPool::getMetaObject() && root->_allocationLock &&
               (root->getPoolOptionFlags() & qxArenaMemoryPool::kZeroMemory);
    }();
    return started;
}

// The kit's calls.
struct Kit {
    void* get(uint64_t n) { return qxMalloc(n); }
    void put(void* p) { qxFree(p); }
};

// The run-time heap with the same zeroing the root pool does.
struct Glibc {
    void* get(uint64_t n)
    {
        void* p = std::malloc(n);
        if (p)
            std::memset(p, 0, n);
        return p;
    }
    void put(void* p) { std::free(p); }
};

// The run-time heap's own zeroing allocation.
struct GlibcCalloc {
    void* get(uint64_t n) { return std::calloc(1, n); }
    void put(void* p) { std::free(p); }
};

// The run-time heap as it is, without zeroing.
struct GlibcPlain {
    void* get(uint64_t n) { return std::malloc(n); }
    void put(void* p) { std::free(p); }
};

template <class A>
void BM_Pair(benchmark::State& state)
{
    if (!startKit()) {
        return benchfailures::fail(state, "the root pool is not a locked, zeroing arena");
    }
    A a;
    workloads::Pair(state, a);
}

template <class A>
void BM_Batch(benchmark::State& state)
{
    if (!startKit()) {
        return benchfailures::fail(state, "the root pool is not a locked, zeroing arena");
    }
    A a;
    workloads::Batch(state, a);
}

template <class A>
void BM_LiveHeap(benchmark::State& state)
{
    if (!startKit()) {
        return benchfailures::fail(state, "the root pool is not a locked, zeroing arena");
    }
    A a;
    workloads::LiveHeap(state, a);
}

// The owner lookup behind qxGetMemorySize, qxRealloc and every object's
// creation, for a block of the root pool, beside the run-time heap's own
// size query.
void BM_SizeOfBlock_Kit(benchmark::State& state)
{
    if (!startKit()) {
        return benchfailures::fail(state, "the root pool is not a locked, zeroing arena");
    }
    void* p = qxMalloc(64);
    if (!p)
        return benchfailures::fail(state, "the root pool refused a request");
    for (auto _ : state)
        benchmark::DoNotOptimize(qxGetMemorySize(p));
    qxFree(p);
}

void BM_SizeOfBlock_Glibc(benchmark::State& state)
{
    void* p = std::malloc(64);
    for (auto _ : state)
        benchmark::DoNotOptimize(malloc_usable_size(p));
    std::free(p);
}

}  // namespace

BENCHMARK(BM_SizeOfBlock_Kit);
BENCHMARK(BM_SizeOfBlock_Glibc);
BENCHMARK_TEMPLATE(BM_Pair, Kit)->Arg(64);
BENCHMARK_TEMPLATE(BM_Pair, Glibc)->Arg(64);
BENCHMARK_TEMPLATE(BM_Pair, GlibcCalloc)->Arg(64);
BENCHMARK_TEMPLATE(BM_Pair, GlibcPlain)->Arg(64);
BENCHMARK_TEMPLATE(BM_Pair, Kit)->Arg(64)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Pair, Glibc)->Arg(64)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Pair, GlibcCalloc)->Arg(64)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Pair, GlibcPlain)->Arg(64)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Batch, Kit);
BENCHMARK_TEMPLATE(BM_Batch, Glibc);
BENCHMARK_TEMPLATE(BM_Batch, GlibcCalloc);
BENCHMARK_TEMPLATE(BM_Batch, Kit)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Batch, Glibc)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Batch, GlibcCalloc)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_LiveHeap, Kit)->Arg(10000)->Arg(100000);
BENCHMARK_TEMPLATE(BM_LiveHeap, Glibc)->Arg(10000)->Arg(100000);
BENCHMARK_TEMPLATE(BM_LiveHeap, GlibcCalloc)->Arg(10000)->Arg(100000);
BENCHMARK_TEMPLATE(BM_LiveHeap, GlibcPlain)->Arg(10000)->Arg(100000);
// The same heap shared out among four threads.
BENCHMARK_TEMPLATE(BM_LiveHeap, Kit)->Arg(10000)->Arg(100000)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_LiveHeap, Glibc)->Arg(10000)->Arg(100000)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_LiveHeap, GlibcCalloc)->Arg(10000)->Arg(100000)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_LiveHeap, GlibcPlain)->Arg(10000)->Arg(100000)->Threads(4)->UseRealTime();
