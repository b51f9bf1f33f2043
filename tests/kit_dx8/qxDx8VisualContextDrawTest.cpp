/*
 * Draws small coloured shapes through the Direct3D 8 context and reads pixels back to check the
 * draw kinds, the range checks, the upload of changed buffers, the recovery from a lost device and
 * the mode switches. Most tests take the same route: vertices() and indices() fill arrays, the
 * context binds them, a draw runs between begin() and end(), and rgb() looks at the target. Upload
 * counters and dirty flags show what reached the device. After a reset, deviceStates() has to run
 * before the next draw.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kitDx8TestSupport.h"
#include "qxDx8Classes.h"
#include "qxGfxEnums.h"
#include "qxMemory.h"
#include "qxMetaObject.h"

namespace {

using namespace qxVertexFormat;
using namespace d3d8;

template <class T>
qxRef<T> create(qxMetaObject* meta)
{
    // Null when the created object is not a T. The helpers below go on to call configure() on the
    // result without a test, so a wrong pairing of T and meta crashes there.
    return qxRef<T>::adopt(dynamic_cast<T*>(meta->createInstance(qxGetDefaultMemoryPool())));
}

// One corner of a test shape in clip space, x and y from -1 to 1 with y upwards; vertices() adds a
// fixed depth of 0.5.
struct V {
    float x, y;
    uint32_t rgba;  // kit order: red in bits 0-7
};

// 0xFF00FFFF has red and green set, so kYellow reads back through rgb() as 0xFFFF00.
constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000, kYellow = 0xFF00FFFF;

class DrawTest : public StartedContextTest<> {
protected:
    void SetUp() override
    {
        StartedContextTest::SetUp();
        // An assertion that fails in the base SetUp() leaves only that function; this keeps the
        // rest from running on a context that did not start.
        if (HasFatalFailure())
            return;
        ASSERT_NE(context->getDxDevice(), nullptr);
        deviceStates();
    }
    // Kept apart from SetUp() because a reset returns render states to their defaults, where
    // lighting and culling are on. The lost-device tests call it again before they draw; without
    // it the vertex colours would be lit and triangles could be culled by their winding.
    void deviceStates()
    {
        IDirect3DDevice8* d = context->getDxDevice();
        d->SetRenderState(D3DRS_LIGHTING, 0);
        d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        d->SetRenderState(D3DRS_ZENABLE, 0);
    }
    qxRef<qxDxVertexArray1_1> vertices(const std::vector<V>& vs, uint32_t usage = 0)
    {
        qxRef<qxDxVertexArray1_1> a = create<qxDxVertexArray1_1>(qxVertexArray::getMetaObject());
        EXPECT_GT(a->configure(kPosition | kColor, uint32_t(vs.size()), usage, context), 0u);
        // The setters write by index into storage that configure() sized, so configure() has to
        // come first.
        for (uint32_t i = 0; i < vs.size(); ++i) {
            a->setPosition(i, qxVec3f(vs[i].x, vs[i].y, 0.5f));
            a->setColorPacked(i, vs[i].rgba);
        }
        return a;
    }
    qxRef<qxDxIndexArray> indices(const std::vector<uint32_t>& is, int size)
    {
        qxRef<qxDxIndexArray> x = create<qxDxIndexArray>(qxIndexArray::getMetaObject());
        EXPECT_GT(x->configure(uint32_t(is.size()), 0, size, context), 0u);
        for (uint32_t i = 0; i < is.size(); ++i)
            x->setIndex(i, is[i]);
        return x;
    }
    // Black is the background each probe relies on: a pixel no draw touched reads 0x000000. A
    // failed assertion here ends only begin(), not the test that called it.
    void begin()
    {
        ASSERT_TRUE(context->beginScene());
        context->getDxDevice()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    }
    // Ends the scene without presenting, so the drawn picture can still be read with rgb().
    void end() { context->getDxDevice()->EndScene(); }
    // 0xRRGGBB of a pixel, rows from the top.
    uint32_t rgb(int x, int y)
    {
        Rgb p = pixelAt(context, x, y);
        return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | uint32_t(p.b);
    }
};

// A quad over the whole target made of two triangles, corners (-1,-1) .. (1,1).
std::vector<V> quad(uint32_t c) { return {{-1, -1, c}, {-1, 1, c}, {1, -1, c}, {1, 1, c}}; }

TEST_F(DrawTest, EveryDrawKindReachesThePixels)
{
    // Pixel positions follow from clip space by (x + 1) * 32 and, as rows run from the top, (1 -
    // y) * 32. The first case fills the half above the diagonal from bottom left to top right, so
    // (4, 4) is red and (60, 60) stays black.
    struct Probe {
        int x, y;
        uint32_t rgb;
    };
    struct Case {
        const char* what;
        std::vector<V> vs;
        std::vector<uint32_t> is;  // empty: no index array
        int indexSize;
        int op;  // 0 drawPrimitives, 1 multiple
        // For op 0 count is the number of triangles, for op 1 the number of strips or fans. With
        // indices, first is a position in the index array: 3 in the 32-bit case skips 0, 1, 2 and
        // draws 2, 1, 3, the upper right half, so (60, 4) is blue and (4, 60) is not.
        int type, count, first;
        // Vertices, or indices, in each strip or fan, which lie one after another. With {4, 5} the
        // red strip takes vertices 0..3 and the green one 4..8. The ninth vertex repeats the
        // eighth, which adds an empty triangle and makes the two lengths differ.
        std::vector<uint32_t> lengths;
        std::vector<Probe> probes;
    } cases[] = {
        {"triangle list", {{-1, -1, kRed}, {-1, 1, kRed}, {1, 1, kRed}}, {}, 0, 0, QX_GFX_DRAW_TRIANGLES, 1, 0, {},
         {{4, 4, 0xFF0000}, {60, 60, 0x000000}}},
        {"indexed 16-bit quad", quad(kGreen), {0, 1, 2, 2, 1, 3}, QX_GFX_INDEX_SIZE_16_BIT, 0, QX_GFX_DRAW_TRIANGLES, 2,
         0, {}, {{4, 4, 0x00FF00}, {60, 60, 0x00FF00}, {4, 60, 0x00FF00}}},
        {"indexed 32-bit, second triangle only", quad(kBlue), {0, 1, 2, 2, 1, 3}, QX_GFX_INDEX_SIZE_32_BIT, 0,
         QX_GFX_DRAW_TRIANGLES, 1, 3, {}, {{60, 4, 0x0000FF}, {4, 60, 0x000000}}},
        {"strip", quad(kYellow), {}, 0, 0, QX_GFX_DRAW_TRIANGLE_STRIP, 2, 0, {},
         {{4, 4, 0xFFFF00}, {60, 60, 0xFFFF00}}},
        {"fan", {{0, 0, kRed}, {-1, -1, kRed}, {-1, 1, kRed}, {1, 1, kRed}}, {}, 0, 0, QX_GFX_DRAW_TRIANGLE_FAN, 2, 0,
         {}, {{4, 32, 0xFF0000}, {32, 4, 0xFF0000}, {60, 32, 0x000000}}},
        {"two strips",
         {{-1, -1, kRed}, {-1, 1, kRed}, {0, -1, kRed}, {0, 1, kRed},
          {0, -1, kGreen}, {0, 1, kGreen}, {1, -1, kGreen}, {1, 1, kGreen}, {1, 1, kGreen}},
         {}, 0, 1, QX_GFX_DRAW_MULTIPLE_TRIANGLE_STRIPS, 2, 0, {4, 5},
         {{8, 32, 0xFF0000}, {56, 32, 0x00FF00}}},
        {"two indexed fans",
         {{-1, -1, kBlue}, {-1, 1, kBlue}, {0, 1, kBlue}, {0, -1, kBlue},
          {0, -1, kYellow}, {0, 1, kYellow}, {1, 1, kYellow}, {1, -1, kYellow}},
         {0, 1, 2, 3, 4, 5, 6, 7}, QX_GFX_INDEX_SIZE_16_BIT, 1, QX_GFX_DRAW_MULTIPLE_TRIANGLE_FANS, 2, 0, {4, 4},
         {{8, 32, 0x0000FF}, {56, 32, 0xFFFF00}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qxRef<qxDxVertexArray1_1> a = vertices(c.vs);
        EXPECT_NE(a->getDeviceBuffer(), nullptr);  // buffers by default
        // Stays null for a case without indices. Both kinds go through the same drawPrimitives()
        // call, so the null binding is all that tells them apart.
        qxRef<qxDxIndexArray> x;
        if (!c.is.empty())
            x = indices(c.is, c.indexSize);
        qxRef<qxPrimLengthArray> lengths = create<qxPrimLengthArray>(qxPrimLengthArray::getMetaObject());
        lengths->configure(uint32_t(c.lengths.size()), 32, 0);
        for (uint32_t i = 0; i < c.lengths.size(); ++i)
            lengths->setLength(i, c.lengths[i]);
        context->setVertexStream(a.get());
        context->setIndexArray(x.get());
        context->setPrimLengthArray(lengths.get());
        begin();
        if (c.op == 0)
            EXPECT_EQ(context->drawPrimitives(c.type, c.count, c.first), kSuccess);
        else
            EXPECT_EQ(context->drawMultiplePrimitives(c.type, c.count, c.first, 0), kSuccess);
        end();
        // Probes sit inside and outside the shape. The fan around (0, 0) fills the left and top
        // quarters, so (4, 32) and (32, 4) are red while (60, 32), in the right quarter, must stay
        // black.
        for (const Probe& p : c.probes)
            EXPECT_EQ(rgb(p.x, p.y), p.rgb) << p.x << "," << p.y;
        // No array of this case may stay bound into the next one, which would otherwise draw with
        // leftovers.
        context->clearBindings();
    }
}

// Without device buffers the same draws come from system memory.
TEST_F(DrawTest, SystemMemoryDrawsMatch)
{
    setGfxSettings("autoVertexBuffers = false\nforceVertexBuffers = false");
    // The policy has to be applied after the settings change and before the arrays are configured;
    // the null device buffers below show that it took hold.
    context->applyVertexBufferPolicy();
    qxRef<qxDxVertexArray1_1> a = vertices(quad(kGreen));
    qxRef<qxDxIndexArray> x = indices({0, 1, 2, 2, 1, 3}, QX_GFX_INDEX_SIZE_32_BIT);
    EXPECT_EQ(a->getDeviceBuffer(), nullptr);
    EXPECT_EQ(x->getDeviceBuffer(), nullptr);
    context->setVertexStream(a.get());
    context->setIndexArray(x.get());
    begin();
    // One triangle from index 3, that is 2, 1, 3, with 0 and 3 as the lowest and highest vertex.
    // It covers only the upper right half.
    EXPECT_EQ(context->drawIndexedPrimitives(QX_GFX_DRAW_TRIANGLES, 1, 3, 0, 3), kSuccess);
    end();
    EXPECT_EQ(rgb(60, 4), 0x00FF00u);
    EXPECT_EQ(rgb(4, 60), 0x000000u);
    context->clearBindings();
    setGfxSettings("");
    // Applied again so that later tests do not inherit the system-memory policy;
    // OnlyTheDirtyBufferIsUploaded, for one, counts buffer uploads.
    context->applyVertexBufferPolicy();
}

TEST_F(DrawTest, DrawsPastTheEndAreRefused)
{
    // The limits the cases run against: 4 vertices, 6 indices and 1 strip length.
    qxRef<qxDxVertexArray1_1> a = vertices(quad(kRed));
    qxRef<qxDxIndexArray> x = indices({0, 1, 2, 2, 1, 3}, QX_GFX_INDEX_SIZE_16_BIT);
    qxRef<qxPrimLengthArray> lengths = create<qxPrimLengthArray>(qxPrimLengthArray::getMetaObject());
    lengths->configure(1, 32, 0);
    lengths->setLength(0, 4);
    context->setVertexStream(a.get());
    context->setPrimLengthArray(lengths.get());
    begin();
    // Each case breaks one limit. A strip of 3 triangles needs 3 + 2 = 5 vertices, a triangle from
    // vertex 2 needs 2 + 3 = 5, and two triangles from index 3 need 3 + 6 = 9 indices. The huge
    // line count needs twice 0x7FFFFFFF vertices, which does not fit a signed 32-bit int, so the
    // check must not wrap round to a small number.
    struct Case {
        const char* what;
        bool indexed;
        // op selects the call: 0 without indices, 1 indexed, 2 multiple. low and high matter only
        // for op 1, as the range of vertices the indices may use; both ends are included, so 4 is
        // already past the last vertex.
        int op, type, count, first, low, high;
    } cases[] = {
        {"strip one past the end", false, 0, QX_GFX_DRAW_TRIANGLE_STRIP, 3, 0, 0, 0},
        {"list from the last vertex", false, 0, QX_GFX_DRAW_TRIANGLES, 1, 2, 0, 0},
        {"negative first vertex", false, 0, QX_GFX_DRAW_TRIANGLES, 1, -1, 0, 0},
        {"huge count", false, 0, QX_GFX_DRAW_LINES, 0x7FFFFFFF, 0, 0, 0},
        {"indices past the end", true, 1, QX_GFX_DRAW_TRIANGLES, 2, 3, 0, 3},
        {"vertex range past the end", true, 1, QX_GFX_DRAW_TRIANGLES, 1, 0, 0, 4},
        {"inverted range", true, 1, QX_GFX_DRAW_TRIANGLES, 1, 0, 3, 2},
        {"lengths past the end", false, 2, QX_GFX_DRAW_MULTIPLE_TRIANGLE_STRIPS, 2, 0, 0, 0},
        {"unknown type", false, 0, 17, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        context->setIndexArray(c.indexed ? x.get() : nullptr);
        qxResult r;
        if (c.op == 0)
            r = context->drawNonIndexedPrimitives(c.type, c.count, c.first);
        else if (c.op == 1)
            r = context->drawIndexedPrimitives(c.type, c.count, c.first, c.low, c.high);
        else
            r = context->drawMultiplePrimitives(c.type, c.count, c.first, 0);
        EXPECT_EQ(r, kFailure);
    }
    // A count below 1 draws nothing and is no error; nothing above reached the target.
    EXPECT_EQ(context->drawNonIndexedPrimitives(QX_GFX_DRAW_TRIANGLES, 0, 0), kSuccess);
    end();
    EXPECT_EQ(rgb(32, 32), 0x000000u);
}

// Between draws only what changed goes to the device.
TEST_F(DrawTest, OnlyTheDirtyBufferIsUploaded)
{
    qxRef<qxDxVertexArray1_1> a = vertices(quad(kRed));
    qxRef<qxDxIndexArray> x = indices({0, 1, 2, 2, 1, 3}, QX_GFX_INDEX_SIZE_16_BIT);
    context->setVertexStream(a.get());
    context->setIndexArray(x.get());
    IDirect3DDevice8* d = context->getDxDevice();
    begin();
    // Reset after the arrays are filled and bound, so the count covers the draw alone. The two
    // uploads that follow show that it is the draw that sends the data.
    testhooks::resetCounters(d);
    ASSERT_EQ(context->drawPrimitives(QX_GFX_DRAW_TRIANGLES, 2, 0), kSuccess);
    EXPECT_EQ(testhooks::bufferUploads(d), 2u);  // first draw: both
    testhooks::resetCounters(d);
    ASSERT_EQ(context->drawPrimitives(QX_GFX_DRAW_TRIANGLES, 2, 0), kSuccess);
    EXPECT_EQ(testhooks::bufferUploads(d), 0u);
    // Only the vertex array changes here; the index array stays clean and must not be sent again,
    // which leaves one upload.
    for (uint32_t v = 0; v < 4; ++v)
        a->setColorPacked(v, kBlue);
    EXPECT_FALSE(x->isDirty());
    ASSERT_EQ(context->drawPrimitives(QX_GFX_DRAW_TRIANGLES, 2, 0), kSuccess);
    EXPECT_EQ(testhooks::bufferUploads(d), 1u);
    EXPECT_FALSE(a->isDirty());
    end();
    EXPECT_EQ(rgb(32, 32), 0x0000FFu);
    // A new clear is needed: without it the blue of the draw before would still stand at (60, 4)
    // and hide the missing triangle.
    begin();
    testhooks::resetCounters(d);
    // Index 5 goes from 3 to 2, turning the triangle 2, 1, 3 into 2, 1, 2, which has no area. The
    // first triangle still covers (4, 60).
    x->setIndex(5, 2);  // the second triangle degenerates
    ASSERT_EQ(context->drawPrimitives(QX_GFX_DRAW_TRIANGLES, 2, 0), kSuccess);
    EXPECT_EQ(testhooks::bufferUploads(d), 1u);
    end();
    EXPECT_EQ(rgb(60, 4), 0x000000u);
    EXPECT_EQ(rgb(4, 60), 0x0000FFu);
}

// A lost device: the context releases the buffers, resets and re-makes them
// from their system-memory copies; the next draw shows the same picture.
TEST_F(DrawTest, BuffersSurviveALostDevice)
{
    qxRef<qxDxVertexArray1_1> a = vertices({{-1, -1, kGreen}, {-1, 1, kGreen}, {1, 1, kGreen}});
    qxRef<qxDxIndexArray> x = indices({2, 1, 0}, QX_GFX_INDEX_SIZE_32_BIT);
    context->setVertexStream(a.get());
    context->setIndexArray(x.get());
    // One entry for each array. The vertex count is checked again after the reset, since making
    // the buffer anew must not register its array twice.
    EXPECT_EQ(context->getDeviceResourceCount(qxDxDeviceResource::kVertexArray), 1);
    EXPECT_EQ(context->getDeviceResourceCount(qxDxDeviceResource::kIndexArray), 1);
    begin();
    ASSERT_EQ(context->drawPrimitives(QX_GFX_DRAW_TRIANGLES, 1, 0), kSuccess);
    end();
    ASSERT_EQ(rgb(4, 4), 0x00FF00u);
    ASSERT_NE(a->getDeviceBuffer(), nullptr);

    testhooks::injectDeviceLost(context->getDxDevice());
    context->endSceneAndPresent();  // Present reports the loss
    ASSERT_EQ(context->checkDeviceLost(), 0);  // reset and restored
    deviceStates();
    EXPECT_NE(a->getDeviceBuffer(), nullptr);
    EXPECT_NE(x->getDeviceBuffer(), nullptr);
    // The remade buffer does not have the vertices yet, so the array counts as dirty until the
    // next draw uploads them.
    EXPECT_TRUE(a->isDirty());
    EXPECT_EQ(context->getDeviceResourceCount(qxDxDeviceResource::kVertexArray), 1);
    begin();
    ASSERT_EQ(context->drawPrimitives(QX_GFX_DRAW_TRIANGLES, 1, 0), kSuccess);
    end();
    EXPECT_EQ(rgb(4, 4), 0x00FF00u);
    EXPECT_EQ(rgb(60, 60), 0x000000u);
    EXPECT_FALSE(a->isDirty());
    EXPECT_FALSE(x->isDirty());
}

// The device still holds the buffers of the last draw after the context let
// go of them (a new binding is only sent with the next draw): the reset must
// still succeed, whether the binding went, changed or stayed.
TEST_F(DrawTest, ADeviceThatDrewFromBuffersIsResetWhateverIsBoundNow)
{
    enum Rebind { kKept, kUnbound, kReplaced };
    for (Rebind how : {kKept, kUnbound, kReplaced}) {
        SCOPED_TRACE(int(how));
        qxRef<qxDxVertexArray1_1> a = vertices({{-1, -1, kGreen}, {-1, 1, kGreen}, {1, 1, kGreen}});
        qxRef<qxDxVertexArray1_1> other = vertices({{-1, -1, kRed}, {-1, 1, kRed}, {1, 1, kRed}});
        qxRef<qxDxIndexArray> x = indices({2, 1, 0}, QX_GFX_INDEX_SIZE_16_BIT);
        context->setVertexStream(a.get());
        context->setIndexArray(x.get());
        begin();
        ASSERT_EQ(context->drawIndexedPrimitives(QX_GFX_DRAW_TRIANGLES, 1, 0, 0, 2), kSuccess);
        end();
        ASSERT_EQ(rgb(4, 4), 0x00FF00u);
        if (how == kUnbound) {
            context->setVertexStream(nullptr);
            context->setIndexArray(nullptr);
        } else if (how == kReplaced) {
            context->setVertexStream(other.get());
            context->setIndexArray(nullptr);
        }
        testhooks::injectDeviceLost(context->getDxDevice());
        context->endSceneAndPresent();
        // Confirms that the loss was noticed, so the 0 from checkDeviceLost() below stands for a
        // reset that really took place.
        ASSERT_TRUE(context->_deviceLost);
        ASSERT_EQ(context->checkDeviceLost(), 0) << "the reset was refused";
        EXPECT_FALSE(context->_deviceLost);
        deviceStates();
        // Needed after kUnbound and kReplaced, where other bindings are in force; after kKept it
        // only repeats what is bound.
        context->setVertexStream(a.get());
        context->setIndexArray(x.get());
        begin();
        ASSERT_EQ(context->drawIndexedPrimitives(QX_GFX_DRAW_TRIANGLES, 1, 0, 0, 2), kSuccess);
        end();
        EXPECT_EQ(rgb(4, 4), 0x00FF00u);
        context->clearBindings();
    }
}

TEST_F(DrawTest, PipelineModeAndSoftwareProcessingSwitches)
{
    // Cleared before each step so that a flag found set afterwards can only come from the call
    // under test.
    context->_dirtyFlags = 0;
    context->setVertexPipelineMode(1);
    EXPECT_TRUE(context->isVertexShaderEnabled());
    EXPECT_TRUE(context->_dirtyFlags & qxDxVisualContext::DIRTY_VERTEX_SHADER);
    context->_dirtyFlags = 0;
    context->setVertexPipelineMode(2);  // changes nothing
    EXPECT_EQ(context->getVertexPipelineMode(), 1);
    EXPECT_EQ(context->_dirtyFlags, 0u);
    context->setVertexShaderEnabled(false);
    EXPECT_EQ(context->getVertexPipelineMode(), 0);
    // Only a mixed device changes its mode; the policy runs again either way.
    const uint32_t flags = context->_deviceFlags;
    for (bool mixedDevice : {false, true}) {
        // Only the context's record of the creation flags is changed, not the device, so both
        // branches run on one device. The saved flags go back after the loop.
        context->_deviceFlags = mixedDevice ? (flags | D3DCREATE_MIXED_VERTEXPROCESSING)
                                            : (flags & ~D3DCREATE_MIXED_VERTEXPROCESSING);
        // Starts each round from false, so reading true afterwards means the call switched the
        // mode; without the mixed flag it must stay false.
        context->_softwareVertexProcessing = false;
        context->setSoftwareVertexProcessing(true);
        EXPECT_EQ(context->getSoftwareVertexProcessing(), mixedDevice);
    }
    context->_deviceFlags = flags;
    context->setSoftwareVertexProcessing(false);
    // Set wrong by hand, so that finding it true again proves the policy ran during the call
    // below.
    qxDxGetVertexBufferPolicy().forceVertexBuffers = false;
    context->_dirtyFlags = 0;
    context->setSoftwareVertexProcessing(false);
    EXPECT_TRUE(qxDxGetVertexBufferPolicy().forceVertexBuffers);
    EXPECT_TRUE(context->_dirtyFlags & qxDxVisualContext::DIRTY_VERTEX_ARRAY);
}

}  // namespace
