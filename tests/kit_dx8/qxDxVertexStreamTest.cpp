/*
 * Tests the Direct3D vertex stream, which packs the separate component lists of a vertex array
 * into one interleaved buffer. The helpers make lists, hang them on an array and get a stream
 * built from them; the tests then check the packed bytes, the lock rules and the pixels drawn
 * through a device. Three ways of handling weights appear: none, blended on the CPU before
 * drawing, and carried in the vertex for a shader. Where there is a context, bindings and streams
 * are let go before it is released.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kitDx8TestSupport.h"
#include "qxDx8Classes.h"
#include "qxDx8Enums.h"
#include "qxGfxEnums.h"
#include "qxMathMetaFields.h"
#include "qxMemory.h"
#include "qxMetaObject.h"

namespace {

using namespace d3d8;

template <class T>
qxRef<T> create()
{
    return qxRef<T>::adopt(dynamic_cast<T*>(T::getMetaObject()->createInstance(qxGetDefaultMemoryPool())));
}

// Adds one zero-filled component to the array. The count n is in list elements, not vertices: two
// vertices of 80 floats need n = 160 and size = 80. The caller gets a plain pointer for writing
// values and does not release it.
template <class L>
L* addEntry(qxVertexArray2* a, int type, uint32_t index, int n, uint32_t size = 1)
{
    qxRef<qxVertexData> d = create<qxVertexData>();
    L* list = static_cast<L*>(L::getMetaObject()->createInstance(qxGetDefaultMemoryPool()));
    list->setCount(n);
    std::memset(list->getData(), 0, size_t(n) * sizeof(typename L::Element));
    d->_data = list;
    d->_componentType = type;
    d->_componentIndex = index;
    d->_componentSize = size;
    a->addVertexData(d.get());
    return list;
}

// Returns null both when the build is refused and when the stream is not of the Direct3D class, so
// one check in the caller covers the two.
qxDxVertexStream* build(qxVertexArray2* a, qxVisualContext* context)
{
    if (!a->buildVertexArray(QX_GFX_DRAW_TRIANGLES, 0, 0, context))
        return nullptr;
    return dynamic_cast<qxDxVertexStream*>(a->_vertexStream);
}

// Components are sorted into Direct3D's order and packed; the shortest list decides the count.
TEST(qxDxVertexStream, SortsPacksAndDerivesTheFormat)
{
    qxDxVisualContext* context = makeContext();
    ASSERT_NE(context, nullptr);
    qxRef<qxVertexArray2> a = create<qxVertexArray2>();
    // Given out of order: texture, colour, position.
    addEntry<qxVec2fList>(a.get(), QX_VERTEX_COMPONENT_TEXCOORD, 0, 8);
    qxUnsignedIntList* colours = addEntry<qxUnsignedIntList>(a.get(), QX_VERTEX_COMPONENT_COLOR, 0, 10);
    qxVec3fList* positions = addEntry<qxVec3fList>(a.get(), QX_VERTEX_COMPONENT_POSITION, 0, 10);
    colours->set(3, 0x11223344u);
    positions->set(3, qxVec3f(1, 2, 3));
    qxDxVertexStream* s = build(a.get(), context);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->_isConfigured);
    EXPECT_EQ(s->_count, 8u);
    // Position 12, colour 4 and one texture pair 8 make 24. The format word is position 0x2,
    // diffuse 0x40 and one texture set 0x100.
    EXPECT_EQ(s->_stride, 24);
    EXPECT_EQ(s->_fvfFlags, 0x142u);
    EXPECT_EQ(s->_compatibilityFlags, uint32_t(HAS_POSITION | HAS_DIFFUSE | HAS_TEXCOORD));
    uint32_t c;
    // Vertex 3 starts at byte 72 and its colour at 84. Red and blue have traded places on the way:
    // 0x11223344 became 0x11443322.
    std::memcpy(&c, s->interleaved() + 3 * 24 + 12, 4);
    EXPECT_EQ(c, 0x11443322u);
    float p[3];
    std::memcpy(p, s->interleaved() + 3 * 24, 12);
    EXPECT_EQ(p[2], 3.0f);
    // A second texture set out of sequence leaves the layout without a flexible format.
    qxRef<qxVertexArray2> b = create<qxVertexArray2>();
    addEntry<qxVec3fList>(b.get(), QX_VERTEX_COMPONENT_POSITION, 0, 4);
    addEntry<qxVec2fList>(b.get(), QX_VERTEX_COMPONENT_TEXCOORD, 1, 4);
    qxDxVertexStream* t = build(b.get(), context);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->_fvfFlags, 0u);
    // The hook returns a stream to the unconfigured state, and runs while the context the streams
    // were built with is still there.
    a->reservedArrayHook();
    b->reservedArrayHook();
    EXPECT_FALSE(s->_isConfigured);
    context->unref();
}

TEST(qxDxVertexStream, LocksAreClampedAndRefusedPastTheEnd)
{
    qxRef<qxVertexArray2> a = create<qxVertexArray2>();
    addEntry<qxVec3fList>(a.get(), QX_VERTEX_COMPONENT_POSITION, 0, 8);
    addEntry<qxVec4ucList>(a.get(), QX_VERTEX_COMPONENT_COLOR, 0, 8);
    a->_vertexStream = qxVertexStream::instantiateFromPool(qxGetDefaultMemoryPool());
    qxRef<qxVertexDataList> list = create<qxVertexDataList>();
    a->collectVertexData(list.get());
    auto* s = dynamic_cast<qxDxVertexStream*>(a->_vertexStream);
    // The list's reference is handed over to configure through release(), so the list is not
    // touched again here.
    ASSERT_TRUE(s->configure(list.release(), 0, 0, nullptr));
    qxVertexComponentDesc d;
    d.component = QX_VERTEX_COMPONENT_COLOR;
    // Starting at vertex 5 of 8 leaves 3 to lock. The colour sits after the 12-byte position in a
    // 16-byte vertex, so the pointer is 5 * 16 + 12 = 92 bytes in.
    d.firstVertex = 5;
    ASSERT_EQ(s->lockComponent(&d), kSuccess);
    EXPECT_EQ(d.lockedCount, 3u);
    EXPECT_EQ(d.stride, 16u);
    EXPECT_EQ(static_cast<uint8_t*>(d.data), s->interleaved() + 5 * 16 + 12);
    s->_dxVertexBufferDirtyFlags = qxDxVertexStream::kClean;
    s->unlockComponent(&d);
    EXPECT_TRUE(s->isDirty());
    // Vertex 8 is one past the last. A component missing from the stream is refused too, even at a
    // valid vertex.
    d.firstVertex = 8;
    EXPECT_EQ(s->lockComponent(&d), kFailure);
    d.firstVertex = 0;
    d.component = QX_VERTEX_COMPONENT_NORMAL;
    EXPECT_EQ(s->lockComponent(&d), kFailure);
    // Vertices wider than a byte can say are refused, not wrapped.
    qxRef<qxVertexArray2> wide = create<qxVertexArray2>();
    addEntry<qxVec3fList>(wide.get(), QX_VERTEX_COMPONENT_POSITION, 0, 2);
    // 80 floats and a position take 320 + 12 = 332 bytes, which would wrap to 76 in a byte.
    addEntry<qxFloatList>(wide.get(), QX_VERTEX_COMPONENT_CUSTOM, 0, 2 * 80, 80);
    qxRef<qxVertexDataList> wideList = create<qxVertexDataList>();
    wide->collectVertexData(wideList.get());
    qxRef<qxVertexStream> w = qxRef<qxVertexStream>::adopt(qxVertexStream::instantiateFromPool(qxGetDefaultMemoryPool()));
    EXPECT_FALSE(w->configure(wideList.release(), 0, 0, nullptr));
    EXPECT_FALSE(w->_isConfigured);
}

// Array mode: a stream-based array drawn to the target, before and after a lost device.
TEST(qxDxVertexStream, DrawsInArrayModeAndSurvivesALostDevice)
{
    setGfxSettings("");
    qxDxVisualContext* context = makeContext();
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(context->initializeDevice(), kSuccess);
    IDirect3DDevice8* device = context->getDxDevice();
    // With lighting off the vertex colour reaches the target unchanged; culling and the depth test
    // are off so that neither can drop the triangles.
    device->SetRenderState(D3DRS_LIGHTING, 0);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ZENABLE, 0);
    qxRef<qxVertexArray2> a = create<qxVertexArray2>();
    qxVec3fList* p = addEntry<qxVec3fList>(a.get(), QX_VERTEX_COMPONENT_POSITION, 0, 4);
    qxUnsignedIntList* c = addEntry<qxUnsignedIntList>(a.get(), QX_VERTEX_COMPONENT_COLOR, 0, 4);
    // In strip order these four corners make two triangles that fill the target.
    const float xy[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
        p->set(i, qxVec3f(xy[i][0], xy[i][1], 0.5f));
        c->set(i, 0xFF00FF00u);
    }
    context->setVertexArray(a.get(), 0);
    auto frame = [&]() {
        EXPECT_TRUE(context->beginScene());
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        EXPECT_EQ(context->drawPrimitives(QX_GFX_DRAW_TRIANGLE_STRIP, 2, 0), kSuccess);
        // The scene ends without a present, so pixelAt can still read what was drawn.
        device->EndScene();
    };
    frame();
    qxDxVertexStream* s = dynamic_cast<qxDxVertexStream*>(context->getVertexArrayStream(0));
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s->getDeviceBuffer(), nullptr);
    EXPECT_TRUE(near(pixelAt(context, 32, 32), 0, 255, 0));
    // Two separate triangles need 6 vertices where the strip needed 4, and the array has only 4.
    EXPECT_EQ(context->drawNonIndexedPrimitives(QX_GFX_DRAW_TRIANGLES, 2, 0), kFailure);  // past the end

    // The loss is only simulated. The present runs into it, and checkDeviceLost then brings the
    // device back, returning 0.
    testhooks::injectDeviceLost(device);
    context->endSceneAndPresent();
    ASSERT_EQ(context->checkDeviceLost(), 0);
    // A device reset puts render states back to their defaults, so they are set again.
    device->SetRenderState(D3DRS_LIGHTING, 0);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ZENABLE, 0);
    EXPECT_NE(s->getDeviceBuffer(), nullptr);
    // The stream has a buffer again but its contents are gone; being dirty makes the next draw
    // upload them.
    EXPECT_TRUE(s->isDirty());
    frame();
    EXPECT_TRUE(near(pixelAt(context, 32, 32), 0, 255, 0));
    EXPECT_FALSE(s->isDirty());
    context->clearBindings();
    a->reservedArrayHook();
    context->unref();
}

}  // namespace

namespace {

// With vertex blending on and no blending shaders, a stream with weights is
// skinned on the CPU before it is drawn: the palette moves the triangle.
TEST(qxDxVertexStream, BlendsOnTheCpuWhenVertexBlendingIsOn)
{
    setGfxSettings("disableVertexShaderBlending = true");
    qxDxVisualContext* context = makeContext();
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(context->initializeDevice(), kSuccess);
    IDirect3DDevice8* device = context->getDxDevice();
    device->SetRenderState(D3DRS_LIGHTING, 0);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ZENABLE, 0);
    qxMatrix44f palette[2];
    palette[0].makeIdentity();
    palette[1].makeIdentity();
    palette[1].m[12] = 1;  // one to the right: the left half moves to the right half
    context->setBlendMatrices(2, palette);
    context->setVertexBlendingEnabled(true);

    qxRef<qxVertexArray2> a = create<qxVertexArray2>();
    qxVec3fList* p = addEntry<qxVec3fList>(a.get(), QX_VERTEX_COMPONENT_POSITION, 0, 4);
    qxUnsignedIntList* c = addEntry<qxUnsignedIntList>(a.get(), QX_VERTEX_COMPONENT_COLOR, 0, 4);
    qxFloatList* w = addEntry<qxFloatList>(a.get(), QX_VERTEX_COMPONENT_WEIGHT, 0, 4);
    qxUnsignedCharList* k = addEntry<qxUnsignedCharList>(a.get(), QX_VERTEX_COMPONENT_INDEX, 0, 4);
    // The strip covers x from -1 to 0 only. Weight 1 on matrix 1 adds 1 to x, so the blended strip
    // covers 0 to 1: column 48 turns blue and column 16 stays black.
    const float xy[4][2] = {{-1, -1}, {-1, 1}, {0, -1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
        p->set(i, qxVec3f(xy[i][0], xy[i][1], 0.5f));
        c->set(i, 0xFFFF0000u);  // blue
        w->set(i, 1.0f);
        k->set(i, 1);
    }
    context->setVertexArray(a.get(), 0);
    ASSERT_TRUE(context->beginScene());
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    EXPECT_EQ(context->drawPrimitives(QX_GFX_DRAW_TRIANGLE_STRIP, 2, 0), kSuccess);
    device->EndScene();
    auto* s = dynamic_cast<qxDxVertexStream*>(context->getVertexArrayStream(0));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->_vertexBlendingState, VERTEX_BLENDING_HOST);
    EXPECT_EQ(s->_stride, 16);  // weights and indices stay out of the vertex
    EXPECT_EQ(s->_fvfFlags, 0x42u);
    EXPECT_TRUE(near(pixelAt(context, 48, 32), 0, 0, 255));
    EXPECT_TRUE(near(pixelAt(context, 16, 32), 0, 0, 0));

    // Blending off again: the stream is configured afresh and drawn where its positions say.
    context->setVertexBlendingEnabled(false);
    ASSERT_TRUE(context->beginScene());
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    EXPECT_EQ(context->drawPrimitives(QX_GFX_DRAW_TRIANGLE_STRIP, 2, 0), kSuccess);
    device->EndScene();
    s = dynamic_cast<qxDxVertexStream*>(context->getVertexArrayStream(0));
    EXPECT_EQ(s->_vertexBlendingState, VERTEX_BLENDING_NONE);
    EXPECT_TRUE(near(pixelAt(context, 16, 32), 0, 0, 255));
    EXPECT_TRUE(near(pixelAt(context, 48, 32), 0, 0, 0));
    context->clearBindings();
    a->reservedArrayHook();
    context->setBlendMatrices(0, nullptr);
    context->unref();
}

}  // namespace

namespace {

// Weights and indices carried to the application's own vertex shader: what is
// written through a lock of the unblended copies reaches the packed vertex.
TEST(qxDxVertexStream, CarriedWeightsAndIndicesReachTheVertexOnUnlock)
{
    qxDxVisualContext* context = makeContext();
    ASSERT_NE(context, nullptr);
    context->setVertexPipelineMode(1);
    qxRef<qxVertexArray2> a = create<qxVertexArray2>();
    addEntry<qxVec3fList>(a.get(), QX_VERTEX_COMPONENT_POSITION, 0, 3);
    addEntry<qxFloatList>(a.get(), QX_VERTEX_COMPONENT_WEIGHT, 0, 3 * 2, 2);
    addEntry<qxUnsignedCharList>(a.get(), QX_VERTEX_COMPONENT_INDEX, 0, 3 * 2, 2);
    a->_vertexStream = qxVertexStream::instantiateFromPool(qxGetDefaultMemoryPool());
    qxRef<qxVertexDataList> list = create<qxVertexDataList>();
    a->collectVertexData(list.get());
    auto* s = dynamic_cast<qxDxVertexStream*>(a->_vertexStream);
    // Both this switch and the pipeline mode are set before configure, which settles the blending
    // state.
    s->_vertexShaderBlendingEnabled = false;
    ASSERT_TRUE(s->configure(list.release(), 0, 0, context));
    ASSERT_EQ(s->_vertexBlendingState, VERTEX_BLENDING_CARRY_WEIGHT);
    ASSERT_EQ(s->_stride, 32);  // position 12, four weights 16, four indices 4

    qxVertexComponentDesc d;
    d.component = QX_VERTEX_COMPONENT_WEIGHT;
    d.firstVertex = 1;
    ASSERT_EQ(s->lockComponent(&d), kSuccess);
    EXPECT_EQ(d.stride, 8u);  // the copy holds two weights a vertex
    EXPECT_EQ(d.lockedCount, 2u);
    const float written[2][2] = {{0.25f, 0.75f}, {0.5f, 0.125f}};
    // The copy is packed at two weights a vertex, so its rows are 8 bytes apart and not the 32 of
    // the interleaved vertex.
    for (int v = 0; v < 2; ++v)
        std::memcpy(static_cast<uint8_t*>(d.data) + v * d.stride, written[v], 8);
    s->unlockComponent(&d);
    for (int v = 0; v < 2; ++v) {
        float four[4];
        // The lock began at vertex 1, hence v + 1; weights follow the 12-byte position, so those
        // of vertex 1 are at byte 44. The two given weights fill the first places, the spare ones
        // stay 0, and 0.5 with 0.125 shows that nothing is normalized.
        std::memcpy(four, s->interleaved() + (v + 1) * 32 + 12, 16);
        EXPECT_EQ(four[0], written[v][0]);
        EXPECT_EQ(four[1], written[v][1]);
        EXPECT_EQ(four[2], 0.0f);
        EXPECT_EQ(four[3], 0.0f);
    }

    qxVertexComponentDesc e;
    e.component = QX_VERTEX_COMPONENT_INDEX;
    e.firstVertex = 2;
    ASSERT_EQ(s->lockComponent(&e), kSuccess);
    EXPECT_EQ(e.stride, 2u);
    static_cast<uint8_t*>(e.data)[0] = 3;
    static_cast<uint8_t*>(e.data)[1] = 5;
    s->unlockComponent(&e);
    // Indices come after position and weights, 12 + 16 = 28 bytes into the vertex, so those of
    // vertex 2 are at byte 92.
    const uint8_t* k = s->interleaved() + 2 * 32 + 28;
    EXPECT_EQ(k[0], 3);
    EXPECT_EQ(k[1], 5);
    EXPECT_EQ(k[2], 0);
    EXPECT_EQ(k[3], 0);
    a->reservedArrayHook();
    context->unref();
}

}  // namespace
