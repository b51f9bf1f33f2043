// The frame loop over the sample database as the program runs it: the render
// context's renderFrame at the still start view, its terrain streamed from
// the in-process data service, drawn single-threaded and with the update on
// its own thread, and the heap allocations a frame makes.
#include <benchmark/benchmark.h>

#include "GlobeBench.h"

#include "core/kuOptions.h"

#include <atomic>
#include <cstdlib>
#include <new>

// Heap allocations of the program, counted so a frame's own can be reported.
static std::atomic<long> gAllocations{0};
void* operator new(std::size_t n)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace ku::ZARN;

void BM_RenderFrame(benchmark::State& state)
{
    std::string error;
    globebench::Session* s = globebench::Session::at(globebench::startView(), error);
    if (!s) {
        globebench::fail(state, error);
        return;
    }
    RenderContext* rc = s->engine().renderContext();
    sSingleThreadDraw.setValue(state.range(0) ? 1 : 0);
    rc->renderFrame();
    const globebench::TerrainCount t = globebench::Session::terrain();
    if (t.meshPatches == 0) {
        globebench::fail(state, "no mesh patches in the frame's terrain draw list");
        sSingleThreadDraw.setValue(1);
        return;
    }
    const long before = gAllocations.load();
    for (auto _ : state)
        rc->renderFrame();
    state.counters["allocs/iter"] = double(gAllocations.load() - before) / double(state.iterations());
    state.counters["mesh patches"] = t.meshPatches;
    state.counters["window"] = s->windowed() ? 1 : 0;
    sSingleThreadDraw.setValue(1);
}
BENCHMARK(BM_RenderFrame)->ArgName("single")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return globebench::run(argc, argv); }
