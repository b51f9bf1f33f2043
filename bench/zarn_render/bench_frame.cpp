// The frame loop on an empty globe: the update step, the render step, and a
// renderFrame of a frame where nothing changed, single-threaded and threaded.
#include <benchmark/benchmark.h>

#include "core/kuOptions.h"
#include "core/nav/kuViewState.h"
#include "render/context/RenderContextImpl.h"
#include "render/context/VisualContextX.h"
#include "render/context/kuRenderParts.h"

#include "qxCore.h"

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
#include "qxVisualContext.h"

namespace {

using namespace ku::ZARN;

bool yes() { return true; }
bool no() { return false; }
int zero() { return 0; }
void nothing() {}
ku::landbook::AbstractFeature* noPick(const float*, const kuMat4d&, float*, int*) { return nullptr; }
const kuDatabaseParts kOpenEmpty{nothing, nothing, yes, no, no, zero, nothing, nothing, nothing, nothing, nothing, noPick};

RenderContextImpl* context()
{
    static RenderContextImpl* rc = [] {
        qxCoreSetSettingsText("");
        kuViewState::createSingleton();
        installDatabaseParts(&kOpenEmpty);
        RenderContextImpl* c = RenderContextImpl::getSingleton();
        InitInfoX info;
        info.width = 512;
        info.height = 512;
        if (c->init(info) != 0)
            return static_cast<RenderContextImpl*>(nullptr);
        // A still view: the start-up flight would change every frame.
        kuViewState::getSingleton()->setActiveModel(nullptr);
        kuMat4d m;
        m.at(3, 2) = -3;
        for (int i = 0; i < 4; ++i)
            kuViewState::getSingleton()->getRecord(i).setViewMatrix(m.m);
        return c;
    }();
    return rc;
}

void BM_UpdateStep(benchmark::State& state)
{
    RenderContextImpl* rc = context();
    if (!rc) {
        state.SkipWithError("no off-screen device");
        return;
    }
    const long before = gAllocations.load();
    for (auto _ : state)
        rc->visualContext()->update();
    state.counters["allocs/iter"] = double(gAllocations.load() - before) / double(state.iterations());
}
BENCHMARK(BM_UpdateStep);

void BM_RenderStep(benchmark::State& state)
{
    RenderContextImpl* rc = context();
    if (!rc) {
        state.SkipWithError("no off-screen device");
        return;
    }
    VisualContextX* vc = rc->visualContext();
    const long before = gAllocations.load();
    for (auto _ : state) {
        vc->beginScene();
        benchmark::DoNotOptimize(vc->render());
        vc->kit()->finish();
    }
    state.counters["allocs/iter"] = double(gAllocations.load() - before) / double(state.iterations());
}
BENCHMARK(BM_RenderStep)->Unit(benchmark::kMicrosecond);

void BM_RenderFrameUnchanged(benchmark::State& state)
{
    RenderContextImpl* rc = context();
    if (!rc) {
        state.SkipWithError("no off-screen device");
        return;
    }
    sSingleThreadDraw.setValue(state.range(0) ? 1 : 0);
    rc->renderFrame();
    const long before = gAllocations.load();
    for (auto _ : state)
        rc->renderFrame();
    state.counters["allocs/iter"] = double(gAllocations.load() - before) / double(state.iterations());
    sSingleThreadDraw.setValue(1);
}
BENCHMARK(BM_RenderFrameUnchanged)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

} // namespace
