// A skinned mesh of 10,000 vertices (two weights, position, normal, lit by
// one directional light) whose four-matrix palette moves every frame, drawn
// on the off-screen device: blended by the skinning shader against blended on
// the CPU before the draw.
#include "BenchRun.h"

#include <benchmark/benchmark.h>

#include <cmath>

#include "qxCore.h"
#include "qxDx8Classes.h"
#include "qxGfxEnums.h"
#include "qxMemory.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"

namespace {

using namespace qxVertexFormat;

// Builds one lit scene with two copies of the same mesh, one left to shader blending and one with
// it switched off, and times frames of either. Both benchmarks go through frames, which gets the
// shared Scene, picks the copy, moves the palette and draws. After the loop it checks which path
// took the draw, so a silent fallback is reported as an error and not as a time. The core must be
// initialized before the first call of scene, as main does.
constexpr uint32_t kVertices = 10000;
constexpr int kPalette = 4;

struct Scene {
    qxDxVisualContext* context = nullptr;
    qxDxVertexArray1_1* shader = nullptr;
    qxDxVertexArray1_1* cpu = nullptr;
    qxMatrix44f palette[kPalette];
};

qxDxVertexArray1_1* mesh(qxDxVisualContext* c, bool shaderBlending)
{
    auto* a = dynamic_cast<qxDxVertexArray1_1*>(qxVertexArray::instantiateFromPool(qxGetDefaultMemoryPool()));
    a->configure(make(kPosition | kNormal, 2, 2, 0, 0), kVertices, QX_GFX_USAGE_FREQUENT_UPDATES, c);
    if (!shaderBlending)
        a->setVertexShaderBlending(false);
    // A 100 x 100 grid as one triangle list of small triangles, each vertex between two bones.
    for (uint32_t v = 0; v < kVertices; ++v) {
        // Three vertices in a row would lie on one line, so the second is pushed right and the
        // third up: vertices 0, 1 and 2 land at (-1, -1), (-0.97, -1) and (-0.96, -0.99).
        const float x = float(v % 100) / 50.0f - 1, y = float(v / 100) / 50.0f - 1;
        a->setPosition(v, qxVec3f(x + (v % 3 == 1 ? 0.01f : 0), y + (v % 3 == 2 ? 0.01f : 0), 0.5f));
        a->setNormal(v, qxVec3f(0, 0, -1));
        // The two weights of a vertex sum to 1: column 0 gets 0.25 and 0.75, column 50 gets 0.5
        // and 0.5.
        a->setBlendWeight(0, v, 0.25f + 0.5f * float(v % 100) / 100.0f);
        a->setBlendWeight(1, v, 0.75f - 0.5f * float(v % 100) / 100.0f);
        // Neighbouring palette entries, wrapping at the end: vertex 7 uses matrices 3 and 0.
        a->setBlendIndex(0, v, uint8_t(v % kPalette));
        a->setBlendIndex(1, v, uint8_t((v + 1) % kPalette));
    }
    return a;
}

// Built on first use and then shared. A failed device start leaves the context set but both meshes
// null, so callers must check the device too.
Scene& scene()
{
    static Scene s;
    if (s.context)
        return s;
    qxVisualContext::registerClass();
    qxMetaObject* meta = qxFindMetaObject("qxVisualContext");
    s.context = meta ? dynamic_cast<qxDxVisualContext*>(meta->createInstance(nullptr)) : nullptr;
    if (!s.context)
        return s;
    qxGfxRenderDestinationDesc desc{QX_GFX_RENDERDESTINATION_DOUBLE_BUFFERED_VISUAL, 64, 64, 24, 0, 24, 8, -1.0f};
    s.context->createRenderDestination(desc);
    if (s.context->initializeDevice() != kSuccess)
        return s;
    s.context->setCullingEnabled(false);
    s.context->setLightingEnabled(true);
    s.context->setSpecularEnabled(false);
    const int sun = s.context->createLight(QX_GFX_LIGHT_TYPE_DIRECTIONAL);
    // Opposite to the mesh normals, so the vertices face the light.
    s.context->setLightDirection(sun, qxVec3f(0, 0, 1));
    s.context->setLightEnabled(sun, true);
    s.context->setVertexBlendingEnabled(true);
    s.shader = mesh(s.context, true);
    s.cpu = mesh(s.context, false);
    return s;
}

void frames(benchmark::State& state, bool shaderBlending)
{
    Scene& s = scene();
    if (!s.context || !s.context->getDxDevice()) {
        state.SkipWithError("no device");
        return;
    }
    qxDxVertexArray1_1* a = shaderBlending ? s.shader : s.cpu;
    s.context->setVertexStream(a);
    float angle = 0;
    for (auto _ : state) {
        angle += 0.01f;
        for (int i = 0; i < kPalette; ++i) {
            // Each matrix turns at its own speed, 0.01 to 0.04 in the first frame, so the blend
            // mixes matrices that really differ.
            s.palette[i].makeRotation(angle * float(i + 1), qxVec3f(0, 0, 1));
            s.palette[i].m[12] = 0.05f * float(i);
        }
        s.context->setBlendMatrices(kPalette, s.palette);
        s.context->setVertexBlendMatrixCount(kPalette, s.palette);
        s.context->beginScene();
        if (s.context->drawNonIndexedPrimitives(QX_GFX_DRAW_TRIANGLES, int(kVertices / 3), 0) != kSuccess) {
            state.SkipWithError("draw refused");
            break;
        }
        s.context->getDxDevice()->EndScene();
        s.context->finish();
    }
    // A handle of 0 or more counts as a shader having taken the draw; it must agree with the path
    // asked for.
    if (shaderBlending != (s.context->_internalVertexShaderHandle >= 0))
        state.SkipWithError(shaderBlending ? "no skinning shader took the draw" : "a shader took the CPU draw");
    state.SetItemsProcessed(int64_t(state.iterations()) * kVertices);
}

void BM_SkinnedMeshShaderBlend(benchmark::State& state) { frames(state, true); }
void BM_SkinnedMeshCpuBlend(benchmark::State& state) { frames(state, false); }

BENCHMARK(BM_SkinnedMeshShaderBlend)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SkinnedMeshCpuBlend)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    qxDx8InstallBackEnd();
    qxCoreSetSettingsText("");
    qxCoreInit(kQxHeaderVersion);
    return benchrun::run(argc, argv);
}
