// The price of tracking: a tracked allocation and free recorded with its call
// stack, and the recording alone without one, beside glibc's malloc and free
// and glibc's backtrace (the capture that every tracked event makes).
#include "qxCore.h"
#include "qxEventTracker.h"
#include "qxMallocMemoryPool.h"
#include "qxMemory.h"
#include "qxReport.h"

#include <benchmark/benchmark.h>
#include <execinfo.h>

#include <cstdlib>

namespace {

int quietReports(int, const char*) { return kContinue; }

struct Tracked {
    qxMallocMemoryPool* pool;
    qxEventTracker* tracker;
};

Tracked& tracked()
{
    static Tracked t = [] {
        qxSetReportHandler(quietReports);
        qxCoreSetRootPoolClassName("qxMallocMemoryPool");
        qxCoreInit(kQxHeaderVersion);
        Tracked made;
        made.pool = qxMallocMemoryPool::instantiateFromPool(nullptr);
        made.pool->activate();
        made.tracker = qxEventTracker::instantiateFromPool(nullptr);
        made.tracker->setCapacity(1 << 16);
        made.tracker->initialize();
        made.pool->setEventTracker(made.tracker);
        return made;
    }();
    return t;
}

// The stream grows with every event: emptied now and then, outside the timing.
void keepSmall(benchmark::State& state, qxEventTracker* tracker)
{
    if (tracker->getRecordBytes() > (8 << 20)) {
        state.PauseTiming();
        tracker->reset();
        state.ResumeTiming();
    }
}

void BM_GlibcMallocFree(benchmark::State& state)
{
    for (auto _ : state) {
        void* p = std::malloc(64);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

void BM_GlibcBacktrace(benchmark::State& state)
{
    void* frames[32];
    for (auto _ : state)
        benchmark::DoNotOptimize(backtrace(frames, 19));
}

void BM_TrackedMallocFree(benchmark::State& state)
{
    Tracked& t = tracked();
    for (auto _ : state) {
        void* p = t.pool->mallocTracked(64, 0, "bench", nullptr, "EventTrackerBench.cpp", 1, 0);
        benchmark::DoNotOptimize(p);
        t.pool->freeTracked(p, 0, "bench", nullptr, "EventTrackerBench.cpp", 2, 0);
        keepSmall(state, t.tracker);
    }
}

void BM_RecordWithoutCallStack(benchmark::State& state)
{
    Tracked& t = tracked();
    uint64_t address = 0x10000;
    for (auto _ : state) {
        address += 64;
        qxEvent a = qxEvent::memory(qxEventTracker::kMemoryAllocation, address, 64, 16, "bench", nullptr, nullptr,
                                    nullptr, "EventTrackerBench.cpp", 1);
        benchmark::DoNotOptimize(t.tracker->recordEvent(&a, -1));
        qxEvent f = qxEvent::memory(qxEventTracker::kMemoryDeallocation, address, 0, 0, "bench", nullptr, nullptr,
                                    nullptr, "EventTrackerBench.cpp", 2);
        benchmark::DoNotOptimize(t.tracker->recordEvent(&f, -1));
        if (address > (1u << 24))
            address = 0x10000;
        keepSmall(state, t.tracker);
    }
}

}  // namespace

BENCHMARK(BM_GlibcMallocFree);
BENCHMARK(BM_GlibcBacktrace);
BENCHMARK(BM_TrackedMallocFree);
BENCHMARK(BM_RecordWithoutCallStack);
