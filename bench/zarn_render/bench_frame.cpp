// The frame loop on an empty globe: the update step, the render step, and a
// renderFrame of a frame where nothing changed, single-threaded and threaded.
#include <benchmark/benchmark.h>

#include "core/kuOptions.h"
#include "core/nav/kuViewState.h"
#include "render/context/RenderContextImpl.h"
#include "render/context/VisualContextX.h"
#include "render/context/kuRenderParts.h"

#include "qxCore.h"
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
    for (auto _ : state)
        rc->visualContext()->update();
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
    for (auto _ : state) {
        vc->beginScene();
        benchmark::DoNotOptimize(vc->render());
        vc->kit()->finish();
    }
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
    for (auto _ : state)
        rc->renderFrame();
    sSingleThreadDraw.setValue(1);
}
BENCHMARK(BM_RenderFrameUnchanged)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

} // namespace
