// The terrain's update step on the program's road: the render context's
// frames over the sample database served in-process, its terrain packets
// streamed, at the start view and at a tilted view over land. Each frame's
// update step (level of detail and tessellation into the draw list, as the
// frame statistics time it) beside a bare walk over the nodes the level of
// detail kept.
#include "GlobeBench.h"

#include "core/kuOptions.h"
#include "render/context/RenderContextImpl.h"
#include "render/context/VisualContextX.h"
#include "render/context/kuFrameStats.h"
#include "terrain/kuQuadTreeWalk.h"

using namespace ku::ZARN;

namespace {

// The start view, and 2,000 km from the Alps tilted 60 degrees towards the horizon.
globeflight::Target view(int which)
{
    return which == 0 ? globebench::startView() : globeflight::Target{10.0, 46.0, 2000000.0, 60.0};
}

void counters(benchmark::State& state, const globebench::TerrainCount& t)
{
    state.counters["mesh patches"] = t.meshPatches;
    state.counters["grid patches"] = t.gridPatches;
    state.counters["triangles"] = double(t.meshTriangles + t.gridTriangles);
}

// The seconds of a phase of the last finished frame.
double phase(const kuFrameStats& stats, kuFrameStats::Phase p)
{
    const double* pairs = stats.pairs(1);
    return pairs ? pairs[2 * p + 1] - pairs[2 * p] : -1;
}

void BM_TerrainUpdateStep(benchmark::State& state)
{
    std::string error;
    globebench::Session* s = globebench::Session::at(view(int(state.range(0))), error);
    if (!s) {
        globebench::fail(state, error);
        return;
    }
    RenderContext* rc = s->engine().renderContext();
    RenderContextImpl* impl = RenderContextImpl::peekSingleton();
    if (!impl || !impl->visualContext()) {
        globebench::fail(state, "no visual context");
        return;
    }
    const kuFrameStats& stats = impl->visualContext()->stats();
    DebugOptions::sInstance.frameStatsState.setValue(1);
    rc->renderFrame();
    const globebench::TerrainCount t = globebench::Session::terrain();
    if (t.meshPatches == 0 || phase(stats, kuFrameStats::kUpdate) < 0) {
        DebugOptions::sInstance.frameStatsState.setValue(0);
        globebench::fail(state, t.meshPatches ? "no frame statistics" : "no mesh patches in the terrain draw list");
        return;
    }
    double tessellation = 0;
    for (auto _ : state) {
        rc->renderFrame();
        state.SetIterationTime(phase(stats, kuFrameStats::kUpdate));
        tessellation += phase(stats, kuFrameStats::kUpdateTerrain);
    }
    DebugOptions::sInstance.frameStatsState.setValue(0);
    counters(state, t);
    state.counters["tessellation us"] = 1e6 * tessellation / double(state.iterations());
}

// The peer: visiting the nodes the level of detail keeps, doing nothing else.
int bareWalk(kuQuadTree* tree, kuQuadTreeNode* n)
{
    int visited = 1;
    if (!(n->flags & 0xF0))
        return visited;
    kuQuadTreeNode* c[4];
    kuQuadTreeNodeWalk::getChildren(tree, n, c);
    for (int i = 0; i < 4; ++i)
        if (c[i] && (n->flags & (0x10u << i)))
            visited += bareWalk(tree, c[i]);
    return visited;
}

void BM_BareWalkOfTheSameNodes(benchmark::State& state)
{
    std::string error;
    globebench::Session* s = globebench::Session::at(view(int(state.range(0))), error);
    if (!s) {
        globebench::fail(state, error);
        return;
    }
    s->engine().renderContext()->renderFrame();
    kuCachedQuadTree* tree = kuTerrainQuadTree();
    const globebench::TerrainCount t = globebench::Session::terrain();
    if (!tree || !tree->getRoot() || t.meshPatches == 0) {
        globebench::fail(state, "no terrain tree or no mesh patches");
        return;
    }
    int nodes = 0;
    tree->beginWalk(kuQuadTree::kWalkQuery);
    for (auto _ : state)
        benchmark::DoNotOptimize(nodes = bareWalk(tree, tree->getRoot()));
    tree->endWalk();
    counters(state, t);
    state.counters["nodes"] = nodes;
}

// A view's pair side by side: the engine flies once a view. A frame of the
// update step's manual time takes some 20 ms of drawing besides.
BENCHMARK(BM_TerrainUpdateStep)->ArgName("view")->Arg(0)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_BareWalkOfTheSameNodes)->ArgName("view")->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TerrainUpdateStep)->ArgName("view")->Arg(1)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_BareWalkOfTheSameNodes)->ArgName("view")->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) { return globebench::run(argc, argv); }
