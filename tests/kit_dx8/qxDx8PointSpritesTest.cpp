// Direct3D 8 point sprites: which arrays the device draws as points and
// which fall back to quads, the render states around the sprites, and the
// pixels of sprites of a given size.
#include <gtest/gtest.h>

#include <cstring>

#include "kitDx8TestSupport.h"
#include "qxDx8Classes.h"
#include "qxDx8RenderStateCache.h"
#include "qxGfxEnums.h"
#include "qxMemory.h"
#include "qxMetaObject.h"

namespace {

using namespace d3d8;
using namespace qxVertexFormat;

float stateFloat(qxDxVisualContext* context, D3DRENDERSTATETYPE state)
{
    DWORD bits = context->renderStates().get(state);
    float f;
    // Direct3D takes float states as raw bits in a DWORD, so the bits are copied back; a cast
    // would convert the number instead.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Adds a plain drawing state to the started context, so that a sprite's colour and place reach the
// back buffer without lighting, depth or matrices changing them. ext is borrowed: the context
// holds its extensions, so the fixture never releases it.
class PointSpriteTest : public StartedContextTest<> {
protected:
    void SetUp() override
    {
        StartedContextTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that call, so it has to be asked
        // about here before the context is used.
        if (HasFatalFailure())
            return;
        context->setLightingEnabled(false);
        context->setDepthTestEnabled(false);
        // The quads of the fallback face either way as the matrices turn them.
        context->setCullingEnabled(false);
        context->setMatrix(QX_GFX_MATRIX_STACK_PROJECTION, qxMatrix44f::identityMatrix);
        context->setMatrix(QX_GFX_MATRIX_STACK_MODELVIEW, qxMatrix44f::identityMatrix);
        ext = dynamic_cast<qxDxPointSpriteExt*>(context->getExtension("qxPointSpriteExt"));
        ASSERT_NE(ext, nullptr);
    }
    // The caller owns the array and must unref it.
    qxVertexArray* newArray()
    {
        return static_cast<qxVertexArray*>(qxVertexArray::getMetaObject()->createInstance(qxGetDefaultMemoryPool()));
    }
    // Draws the held sprites 0..count-1 on black and leaves the scene.
    void drawSprites(qxVertexArray* array, uint32_t count)
    {
        ASSERT_TRUE(context->beginScene());
        // Opaque black underneath means that a lit pixel can only come from the sprites.
        context->getDxDevice()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        // The sprites come from the array set as the stream; the size test has already let go of
        // its held array when it calls this. Quads are built only between begin and end, which set
        // and restore the states.
        context->setVertexStream(array);
        ext->beginSoftwareSprites();
        EXPECT_EQ(ext->buildSpriteQuads(count, 0), kSuccess);
        ext->endSoftwareSprites();
        context->getDxDevice()->EndScene();
    }
    // The lit columns of row y: first and last, or -1.
    std::pair<int, int> litSpan(int y)
    {
        // Pixels count as lit by their green value, which suits the pure green that the size test
        // draws. Only the outer columns are kept, so a gap between them would not show.
        int first = -1, last = -1;
        for (int x = 0; x < 64; ++x)
            if (pixelAt(context, x, y).g > 128) {
                if (first < 0) first = x;
                last = x;
            }
        return {first, last};
    }
    qxDxPointSpriteExt* ext = nullptr;
};

}  // namespace

TEST_F(PointSpriteTest, HardwareArraysAndFallbacks)
{
    EXPECT_STREQ(ext->getMeta()->getName(), "qxDx8PointSpriteExt");
    EXPECT_EQ(ext->getMaxSize(), 64.0f) << "read from the device";
    // The five sprites take one vertex each as device points and six each as quads, 5 * 6 = 30. A
    // nonzero fourth or fifth argument to make is what leads to quads here.
    const struct {
        uint32_t format;
        uint32_t vertices;
        bool hardware;
    } kCases[] = {
        {make(kPosition | kColor, 0, 0, 0, 0), 5, true},
        {make(kPosition, 0, 0, 0, 0), 5, true},
        {make(kPosition | kColor, 0, 0, 1, 0), 30, false},
        {make(kPosition | kColor, 0, 0, 0, 1), 30, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.format);
        qxVertexArray* array = newArray();
        EXPECT_GT(ext->createQuadVertexArray(array, &c.format, 5, QX_GFX_USAGE_POINT_SPRITES), 0u);
        EXPECT_EQ(array->getVertexCount(), c.vertices);
        // The point sprite usage is asked for in every case, but the array keeps it only when the
        // device draws the points itself.
        EXPECT_EQ((array->getUsage() & QX_GFX_USAGE_POINT_SPRITES) != 0, c.hardware);
        EXPECT_EQ(ext->inHardwareMode(), c.hardware);
        // One vertex a sprite, or six.
        ext->setSpritePosition(4, qxVec3f(1, 2, 3));
        qxVec3f p;
        ext->getSpritePosition(4, &p);
        EXPECT_EQ(p.y, 2.0f);
        ext->setSpriteColorPacked(4, 0xFF00FF00u);
        // Sprite 4 is the last of the five, and its first vertex shows that the index is scaled: 4
        // for points, 4 * 6 = 24 for quads.
        if (c.format & kColor)
            EXPECT_EQ(array->getColorPacked(c.hardware ? 4 : 24), 0xFF00FF00u);
        // The extension lets go of the array before the test drops its own reference, so no case
        // starts with the array of the one before.
        ext->holdVertexArray(nullptr);
        array->unref();
    }
    // Sizes and attenuation reach the device's states as float bits.
    ext->setMinSize(2);
    ext->setMaxSize(32);
    ext->setAttenuation(1, 0.5f, 0.25f);
    ext->setSpriteSizeValue(6);
    // These are read from the context's state cache rather than from the extension, which proves
    // that the setters passed the values on.
    EXPECT_EQ(stateFloat(context, D3DRS_POINTSIZE_MIN), 2.0f);
    EXPECT_EQ(stateFloat(context, D3DRS_POINTSIZE_MAX), 32.0f);
    EXPECT_EQ(stateFloat(context, D3DRS_POINTSCALE_B), 0.5f);
    EXPECT_EQ(stateFloat(context, D3DRS_POINTSIZE), 6.0f);
    float k[3];
    ext->getAttenuation(k);
    EXPECT_EQ(k[2], 0.25f);
    EXPECT_EQ(ext->getMinSize(), 2.0f);
}

TEST_F(PointSpriteTest, StatesAroundHardwareSprites)
{
    qxVertexArray* array = newArray();
    const uint32_t format = make(kPosition | kColor, 0, 0, 0, 0);
    // No usage is asked for, yet the sprites still turn out as device points, as the enabled state
    // below shows; the format settles it.
    ASSERT_GT(ext->createQuadVertexArray(array, &format, 1, 0), 0u);
    for (int space : {QX_GFX_SPRITE_SIZE_WORLD_COORDINATE, QX_GFX_SPRITE_SIZE_SCREEN_COORDINATE})
        for (bool culling : {true, false}) {
            SCOPED_TRACE(testing::Message() << "space " << space << " culling " << culling);
            ext->setSpriteSizeSpace(space);
            context->setCullingEnabled(culling);
            context->setVertexStream(array);
            ext->beginSoftwareSprites();
            // Begin turns culling off and end puts back what the caller had. Both starting values
            // are run because with culling already off a missing restore would not show.
            EXPECT_FALSE(context->getCullingEnabled());
            EXPECT_EQ(context->renderStates().get(D3DRS_POINTSPRITEENABLE), 1u);
            // Only a world size needs scaling by the device; a screen size is in pixels already.
            EXPECT_EQ(context->renderStates().get(D3DRS_POINTSCALEENABLE), space == QX_GFX_SPRITE_SIZE_WORLD_COORDINATE ? 1u : 0u);
            ext->endSoftwareSprites();
            EXPECT_EQ(context->getCullingEnabled(), culling);
            EXPECT_EQ(context->renderStates().get(D3DRS_POINTSPRITEENABLE), 0u);
            EXPECT_EQ(context->renderStates().get(D3DRS_POINTSCALEENABLE), 0u);
        }
    // Sprites past those held are refused.
    context->setVertexStream(array);
    ext->beginSoftwareSprites();
    // The array was made for one sprite, so asking for two must fail. End still follows, to put
    // the states back.
    EXPECT_EQ(ext->buildSpriteQuads(2, 0), kFailure);
    ext->endSoftwareSprites();
    ext->holdVertexArray(nullptr);
    array->unref();
}

TEST_F(PointSpriteTest, SpritesOfAGivenSize)
{
    // Device points: 8 pixels in screen space; in world space 0.125 of the
    // 64-pixel viewport height at attenuation (1, 0, 0), 8 pixels again.
    // Quads in screen space: the same 8 pixels through the pixel matrices.
    const struct {
        uint32_t format;
        int space;
        float size;
    } kCases[] = {
        {make(kPosition | kColor, 0, 0, 0, 0), QX_GFX_SPRITE_SIZE_SCREEN_COORDINATE, 8},
        {make(kPosition | kColor, 0, 0, 0, 0), QX_GFX_SPRITE_SIZE_WORLD_COORDINATE, 0.125f},
        {make(kPosition | kColor, 0, 0, 1, 0), QX_GFX_SPRITE_SIZE_SCREEN_COORDINATE, 8},
    };
    qxMatrix44f frustum;
    // The quads need a perspective view, and z -2 lies between the near plane at 1 and the far
    // plane at 10. Device points keep the identity matrix, where z 0.5 is inside the device's 0 to
    // 1 depth range.
    frustum.makeFrustum(-1, 1, -1, 1, 1, 10);
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " space " << c.space);
        const bool quads = texCoordCount(c.format) > 0;
        context->setMatrix(QX_GFX_MATRIX_STACK_PROJECTION, quads ? frustum : qxMatrix44f::identityMatrix);
        qxVertexArray* array = newArray();
        ext->setSpriteSizeSpace(c.space);
        // Direct3D multiplies a world size by the viewport height and by sqrt(1 / (A + B*d +
        // C*d*d)). With (1, 0, 0) the root is 1, so distance plays no part.
        ext->setAttenuation(1, 0, 0);
        ext->setSpriteSizeValue(c.size);
        ASSERT_GT(ext->createQuadVertexArray(array, &c.format, 1, 0), 0u);
        ext->setSpritePosition(0, qxVec3f(0, 0, quads ? -2.0f : 0.5f));
        ext->setSpriteColorPacked(0, 0xFF00FF00u);
        ext->holdVertexArray(nullptr);
        drawSprites(array, 1);
        auto [first, last] = litSpan(32);
        // Eight pixels centred on 32 run from 32 - 4 = 28 to 32 + 4 - 1 = 35. The same holds for
        // the rows, so 27 and 36 must be dark and 28 lit.
        EXPECT_EQ(first, 28);
        EXPECT_EQ(last, 35);
        EXPECT_EQ(litSpan(27).first, -1) << "rows above the sprite";
        EXPECT_NE(litSpan(28).first, -1);
        EXPECT_EQ(litSpan(36).first, -1);
        array->unref();
    }
}
