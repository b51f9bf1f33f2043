// Upload and draw of 100,000 textured vertices a frame (a texture bound) through the context's
// four draw operations on the off-screen device, beside a plain memcpy of the
// same bytes.
#include "BenchRun.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "qxCore.h"
#include "qxDx8Classes.h"
#include "qxGfxEnums.h"
#include "qxImage.h"
#include "qxMemory.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"

namespace {

using namespace qxVertexFormat;

// Sends one vertex set through several kinds of draw call, so that their costs can be compared
// over equal data. The scene function builds the context, vertices, indices, strip lengths and
// texture once; each draw benchmark hands frames a lambda holding its single draw call. For each
// pass of the loop, frames marks the vertices dirty if an upload is wanted, draws, and ends the
// scene. The memcpy benchmark uses no device and gives a byte rate to hold the others against.
constexpr uint32_t kVertices = 100000;
constexpr uint32_t kStripLength = 1000;

struct Scene {
    qxDxVisualContext* context = nullptr;
    qxDxVertexArray1_1* array = nullptr;
    qxDxIndexArray* indices = nullptr;
    qxPrimLengthArray* lengths = nullptr;
    bool textured = false;
};

// The Scene is kept for the whole process, so state set by one benchmark is still there for the
// next. If the device does not start, the arrays stay null and textured stays false.
Scene& scene()
{
    static Scene s;
    if (s.context)
        return s;
    qxVisualContext::registerClass();
    qxMetaObject* meta = qxFindMetaObject("qxVisualContext");
    // The cast gives null when the registered class makes some other kind of context, and the
    // benchmarks then report no device.
    s.context = meta ? dynamic_cast<qxDxVisualContext*>(meta->createInstance(nullptr)) : nullptr;
    if (!s.context)
        return s;
    qxGfxRenderDestinationDesc desc{QX_GFX_RENDERDESTINATION_DOUBLE_BUFFERED_VISUAL, 64, 64, 24, 0, 24, 8, -1.0f};
    s.context->createRenderDestination(desc);
    if (s.context->initializeDevice() != kSuccess)
        return s;
    d3d8::IDirect3DDevice8* d = s.context->getDxDevice();
    // The vertices carry no normals to light.
    d->SetRenderState(d3d8::D3DRS_LIGHTING, 0);
    d->SetRenderState(d3d8::D3DRS_CULLMODE, d3d8::D3DCULL_NONE);
    s.array = dynamic_cast<qxDxVertexArray1_1*>(qxVertexArray::instantiateFromPool(qxGetDefaultMemoryPool()));
    s.array->configure(make(kPosition, 0, 0, 1, 0), kVertices, QX_GFX_USAGE_FREQUENT_UPDATES, s.context);
    // Small triangles in a grid, so the work is in the vertices, not the pixels.
    for (uint32_t v = 0; v < kVertices; ++v) {
        // Rows of 300 are a multiple of 3, so no triangle of the list runs over a row's end. The
        // small shifts keep its three vertices off one line: 0, 1 and 2 differ in x, and only 2 is
        // raised, by 0.004.
        const float x = float(v % 300) / 150.0f - 1, y = float(v / 300) / 170.0f - 1;
        s.array->setPosition(v, qxVec3f(x + (v % 3 == 1 ? 0.004f : 0), y + (v % 3 == 2 ? 0.004f : 0), 0.5f));
        s.array->setTextureCoord(0, v, qxVec2f(x, y));
    }
    s.indices = dynamic_cast<qxDxIndexArray*>(qxIndexArray::instantiateFromPool(qxGetDefaultMemoryPool()));
    // Indices run up to 99,999, beyond the 65,535 that 16 bits can hold.
    s.indices->configure(kVertices, 0, QX_GFX_INDEX_SIZE_32_BIT, s.context);
    // Each index names its own position, so the indexed list draws the same triangles as the plain
    // one and differs only in the call.
    for (uint32_t i = 0; i < kVertices; ++i)
        s.indices->setIndex(i, i);
    s.lengths = qxPrimLengthArray::instantiateFromPool(qxGetDefaultMemoryPool());
    s.lengths->configure(kVertices / kStripLength, 32, 0);
    // 100 strips of 1,000 vertices use up the array exactly; kStripLength must divide kVertices
    // for that to hold.
    for (uint32_t i = 0; i < kVertices / kStripLength; ++i)
        s.lengths->setLength(i, kStripLength);
    s.context->setVertexStream(s.array);
    s.context->setPrimLengthArray(s.lengths);
    // The vertices are textured: a 64 x 64 texture is bound on stage 0.
    qxImage* image = qxCreateImage(nullptr);
    if (image && image->setupPlatform(nullptr, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 64, 64)) {
        for (int32_t i = 0; i < image->_imageSize; ++i)
            image->_pImage[i] = uint8_t(i * 29);
        int id = s.context->createTexture(64, 64, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 0, 0);
        s.context->setTextureEnabled(0, true);
        // True only when both the load and the bind succeed; otherwise frames refuses to time an
        // untextured draw.
        s.textured = s.context->loadTextureImage(id, image, 0) && s.context->bindTexture(id, 0);
    }
    if (image)
        image->unref();
    return s;
}

// One frame: the vertices change, one draw sends and draws them, the frame ends.
template <class Draw>
void frames(benchmark::State& state, bool indexed, Draw draw, bool upload = true)
{
    Scene& s = scene();
    if (!s.context || !s.context->getDxDevice()) {
        state.SkipWithError("no device");
        return;
    }
    if (!s.textured) {
        state.SkipWithError("no texture bound");
        return;
    }
    // Set on every run, null included, because the shared context would otherwise keep the indices
    // of an earlier benchmark.
    s.context->setIndexArray(indexed ? s.indices : nullptr);
    for (auto _ : state) {
        s.context->beginScene();
        if (upload)
            s.array->markDirty();
        if (draw(s.context) != kSuccess) {
            state.SkipWithError("draw refused");
            // SkipWithError does not leave the loop by itself.
            break;
        }
        s.context->getDxDevice()->EndScene();
        s.context->finish();
    }
    // Counts the whole array per frame even when upload is false, so there the rate is of bytes
    // drawn, not sent.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.array->interleavedBytes()));
}

void BM_DrawPrimitivesStrip(benchmark::State& state)
{
    frames(state, false, [](qxDxVisualContext* c) {
        // A strip of n vertices holds n - 2 triangles, here 99,998, against 33,333 for the list
        // over the same vertices.
        return c->drawPrimitives(QX_GFX_DRAW_TRIANGLE_STRIP, int(kVertices - 2), 0);
    });
}
void BM_DrawNonIndexedList(benchmark::State& state)
{
    frames(state, false, [](qxDxVisualContext* c) {
        return c->drawNonIndexedPrimitives(QX_GFX_DRAW_TRIANGLES, int(kVertices / 3), 0);
    });
}
void BM_DrawIndexedList(benchmark::State& state)
{
    frames(state, true, [](qxDxVisualContext* c) {
        return c->drawIndexedPrimitives(QX_GFX_DRAW_TRIANGLES, int(kVertices / 3), 0, 0, int(kVertices - 1));
    });
}
void BM_DrawMultipleStrips(benchmark::State& state)
{
    frames(state, false, [](qxDxVisualContext* c) {
        // The count is of strips, 100, each with its length from the array set in scene; at 998
        // triangles a strip that makes 99,800.
        return c->drawMultiplePrimitives(QX_GFX_DRAW_MULTIPLE_TRIANGLE_STRIPS, int(kVertices / kStripLength), 0, 0);
    });
}

// The same list without the upload: what the draw alone costs.
void BM_DrawNonIndexedListUnchanged(benchmark::State& state)
{
    frames(
        state, false,
        [](qxDxVisualContext* c) { return c->drawNonIndexedPrimitives(QX_GFX_DRAW_TRIANGLES, int(kVertices / 3), 0); },
        false);
}

// The peer: copying the same bytes once.
void BM_MemcpySameBytes(benchmark::State& state)
{
    // 20 bytes a vertex: three floats of position and two of texture coordinate. A change to the
    // format in scene has to be followed here.
    const size_t bytes = size_t(kVertices) * 20;
    std::vector<char> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        // This and the clobber below make the copy count as used, so the compiler cannot drop it.
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

BENCHMARK(BM_MemcpySameBytes);
BENCHMARK(BM_DrawPrimitivesStrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawNonIndexedList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawIndexedList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawMultipleStrips)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawNonIndexedListUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    qxDx8InstallBackEnd();
    qxCoreSetSettingsText("");
    qxCoreInit(kQxHeaderVersion);
    return benchrun::run(argc, argv);
}
