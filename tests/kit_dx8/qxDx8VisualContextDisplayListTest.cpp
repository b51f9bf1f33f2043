// Display lists of the Direct3D 8 context: recording copies the draws,
// closing packs them into shared arrays, calling draws the same picture.
#include <gtest/gtest.h>

#include <vector>

#include "kitDx8TestSupport.h"
#include "qxDx8Classes.h"
#include "qxGfxEnums.h"
#include "qxMemory.h"
#include "qxMetaObject.h"

namespace {

using namespace d3d8;
using namespace qxVertexFormat;

template <class T>
qxRef<T> create(qxMetaObject* meta)
{
    // The cast gives null if the meta object makes something other than a T, and callers use the
    // result unchecked. T and meta must therefore match, as qxDxVertexArray1_1 does with
    // qxVertexArray::getMetaObject().
    return qxRef<T>::adopt(dynamic_cast<T*>(meta->createInstance(qxGetDefaultMemoryPool())));
}

// Red sits in the low byte here, while rgb() returns 0xRRGGBB: kBlue, 0xFFFF0000, reads back as
// 0x0000FF.
constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0xFF00FF00, kBlue = 0xFFFF0000;

class DisplayListTest : public StartedContextTest<> {
protected:
    void SetUp() override
    {
        StartedContextTest::SetUp();
        // A failed assertion in the base SetUp() returns only from that function, so without this
        // check the lines below would still use the context.
        if (HasFatalFailure())
            return;
        context->setLightingEnabled(false);
        context->setCullingEnabled(false);
        context->setDepthTestEnabled(false);
    }
    // A quad of one colour over x0..x1 (clip space, y full height), as four vertices.
    qxRef<qxDxVertexArray1_1> quad(float x0, float x1, uint32_t colour, uint32_t extra = 0)
    {
        qxRef<qxDxVertexArray1_1> a = create<qxDxVertexArray1_1>(qxVertexArray::getMetaObject());
        EXPECT_GT(a->configure(kPosition | kColor, 4 + extra, 0, context), 0u);
        const float xy[4][2] = {{x0, -1}, {x0, 1}, {x1, -1}, {x1, 1}};
        // Extra vertices repeat the four corners: with extra = 10, vertex 13 gets corner 13 % 4 =
        // 1. A caller that wants other positions overwrites them afterwards.
        for (uint32_t i = 0; i < 4 + extra; ++i) {
            a->setPosition(i, qxVec3f(xy[i % 4][0], xy[i % 4][1], 0.5f));
            a->setColorPacked(i, colour);
        }
        return a;
    }
    qxRef<qxDxIndexArray> indices(const std::vector<uint32_t>& list)
    {
        qxRef<qxDxIndexArray> x = create<qxDxIndexArray>(qxIndexArray::getMetaObject());
        EXPECT_GT(x->configure(uint32_t(list.size()), 0, QX_GFX_INDEX_SIZE_16_BIT, context), 0u);
        for (uint32_t i = 0; i < list.size(); ++i)
            x->setIndex(i, list[i]);
        return x;
    }
    void begin()
    {
        ASSERT_TRUE(context->beginScene());
        context->getDxDevice()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    }
    void end() { context->getDxDevice()->EndScene(); }
    uint32_t rgb(int x, int y)
    {
        Rgb p = pixelAt(context, x, y);
        return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | uint32_t(p.b);
    }
};

TEST_F(DisplayListTest, RecordedDrawsShareArraysAndReplayTheSamePicture)
{
    const int list = context->createDisplayList();
    EXPECT_EQ(list, 15) << "the first list takes the top of the free stack";
    // Three draws: an indexed strip over vertices 10..13 of a larger array, a
    // plain strip, and indexed triangles of another array of the same format.
    qxRef<qxDxVertexArray1_1> left = quad(-1, -0.5f, kRed, 10);
    // These positions lie outside the clip volume, so a replay that reached vertices 0..3 instead
    // of 10..13 would lose the red quad.
    for (uint32_t i = 0; i < 10; ++i)
        left->setPosition(i, qxVec3f(5, 5, 5)); // never drawn
    const float xy[4][2] = {{-1, -1}, {-1, 1}, {-0.5f, -1}, {-0.5f, 1}};
    for (uint32_t i = 10; i < 14; ++i)
        left->setPosition(i, qxVec3f(xy[i - 10][0], xy[i - 10][1], 0.5f));
    qxRef<qxDxIndexArray> strip = indices({10, 11, 12, 13});
    qxRef<qxDxVertexArray1_1> middle = quad(-0.25f, 0.25f, kGreen);
    qxRef<qxDxVertexArray1_1> right = quad(0.5f, 1, kBlue);
    qxRef<qxDxIndexArray> triangles = indices({0, 1, 2, 2, 1, 3});

    context->beginDisplayList(list);
    // The clear goes straight to the device and still takes effect while the list records. Only
    // the draws made through the context are captured, which is why the target reads black after
    // end().
    begin();
    context->setVertexStream(left.get());
    context->setIndexArray(strip.get());
    ASSERT_EQ(context->drawIndexedPrimitives(QX_GFX_DRAW_TRIANGLE_STRIP, 2, 0, 10, 13), kSuccess);
    context->setIndexArray(nullptr);
    context->setVertexStream(middle.get());
    ASSERT_EQ(context->drawNonIndexedPrimitives(QX_GFX_DRAW_TRIANGLE_STRIP, 2, 0), kSuccess);
    context->setVertexStream(right.get());
    // These indices count from 0 in their own array, while the strip's run from 10 to 13 in
    // another. Once packed into one shared array, each draw must still find its own vertices.
    context->setIndexArray(triangles.get());
    ASSERT_EQ(context->drawIndexedPrimitives(QX_GFX_DRAW_TRIANGLES, 2, 0, 0, 3), kSuccess);
    end();
    EXPECT_EQ(rgb(4, 32), 0x000000u) << "recording draws nothing";
    ASSERT_TRUE(context->endDisplayList());
    EXPECT_EQ(context->getDisplayListDrawCount(list), 3);
    int indexArrays = 0;
    EXPECT_EQ(context->getDisplayListArrayCounts(list, indexArrays), 1) << "one format, one shared array";
    EXPECT_EQ(indexArrays, 1);

    // The caller's own arrays come back with its next draw.
    qxRef<qxDxVertexArray1_1> own = quad(-0.25f, 0.25f, kBlue);
    context->setIndexArray(nullptr);
    context->setVertexStream(own.get());
    // Round 0 calls the list on the device it was recorded on, then loses and restores that
    // device. Round 1 repeats the same checks, so the shared arrays must survive the reset.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "called" : "called after a lost device");
        begin();
        ASSERT_TRUE(context->callDisplayList(list));
        end();
        // Clip x maps to pixel (x + 1) * 32 on the 64-pixel target. The quads cover columns 0..16,
        // 24..40 and 48..64, so 4, 32 and 60 hit one each and 44 falls in a gap.
        EXPECT_EQ(rgb(4, 32), 0xFF0000u);
        EXPECT_EQ(rgb(32, 32), 0x00FF00u);
        EXPECT_EQ(rgb(60, 32), 0x0000FFu);
        EXPECT_EQ(rgb(44, 32), 0x000000u);
        EXPECT_EQ(context->getIndexArray(), nullptr) << "the list's indices are not left bound";
        begin();
        // Nothing is bound again before this draw. The blue at (32, 32), where the list drew
        // green, shows that the context went back to the caller's vertex array by itself.
        ASSERT_EQ(context->drawNonIndexedPrimitives(QX_GFX_DRAW_TRIANGLE_STRIP, 2, 0), kSuccess);
        end();
        EXPECT_EQ(rgb(32, 32), 0x0000FFu) << "the caller's array drew again";
        if (round == 0) {
            testhooks::injectDeviceLost(context->getDxDevice());
            ASSERT_TRUE(context->beginScene());
            context->endSceneAndPresent();
            ASSERT_EQ(context->checkDeviceLost(), 0);
            // A reset returns render states to their defaults, with lighting on, so it is switched
            // off again to keep the plain vertex colours.
            context->getDxDevice()->SetRenderState(D3DRS_LIGHTING, 0);
        }
    }
    // Unknown lists and recordings dropped by array mode.
    EXPECT_FALSE(context->callDisplayList(3)) << "never made";
    context->deleteDisplayList(list);
    EXPECT_FALSE(context->callDisplayList(list));
    EXPECT_EQ(context->createDisplayList(), list) << "the freed id comes back";
    context->beginDisplayList(list);
    context->setVertexArray(nullptr, 0); // array mode
    EXPECT_FALSE(context->endDisplayList());
}

} // namespace
