// Texture units and stages of the Direct3D 8 context: the combine setup as
// the device's stage states after a draw, and the pixels it gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kitDx8TestSupport.h"
#include "qxDx8Classes.h"
#include "qxGfxEnums.h"
#include "qxImage.h"
#include "qxMemory.h"
#include "qxMetaObject.h"

namespace {

using namespace d3d8;
using namespace qxVertexFormat;

// Selects which half of a stage a call writes. kBoth sets the colour and the alpha half in one
// call, which is why the first test can expect the same operation in COLOROP and ALPHAOP.
constexpr int kColour = QX_MULTITEXTURE_FUNCTION_TYPE_COLOR, kAlpha = QX_MULTITEXTURE_FUNCTION_TYPE_ALPHA,
              kBoth = QX_MULTITEXTURE_FUNCTION_TYPE_COLOR_AND_ALPHA;
// The kit counts stage functions from 0 where Direct3D's matching operations start at
// D3DTOP_SELECTARG1 (2), so 2 arrives as D3DTOP_MODULATE (4) and the 5 used further down as
// D3DTOP_ADD (7).
constexpr int kModulate = 2; // the stage function after SELECTARG1 and SELECTARG2

// Adds to the started context one quad that fills the viewport, with helpers that draw it and read
// states back from the device itself, so that a test sees what was sent and not what the context
// has stored.
class StagesTest : public StartedContextTest<> {
protected:
    void SetUp() override
    {
        StartedContextTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so without this
        // check the lines below would run on a context that did not start.
        if (HasFatalFailure())
            return;
        // With lighting, culling and depth test off, the pixel depends on the texture stages and
        // the current colour alone. Tests that need lighting switch it on themselves.
        context->setLightingEnabled(false);
        context->setCullingEnabled(false);
        context->setDepthTestEnabled(false);
        quad = qxRef<qxDxVertexArray1_1>::adopt(
            dynamic_cast<qxDxVertexArray1_1*>(qxVertexArray::getMetaObject()->createInstance(qxGetDefaultMemoryPool())));
        ASSERT_GT(quad->configure(make(kPosition, 0, 0, 1, 0), 4, 0, context), 0u);
        // Each row is x, y, u, v in triangle strip order. v runs against y (y -1 has v 1, y 1 has
        // v 0), so the first texture row is at the top of the screen.
        const float corners[4][4] = {{-1, -1, 0, 1}, {-1, 1, 0, 0}, {1, -1, 1, 1}, {1, 1, 1, 0}};
        for (uint32_t i = 0; i < 4; ++i) {
            quad->setPosition(i, qxVec3f(corners[i][0], corners[i][1], 0.5f));
            quad->setTextureCoord(0, i, qxVec2f(corners[i][2], corners[i][3]));
        }
    }
    // The quad was configured with the context, so it is let go first, while that context still
    // exists.
    void TearDown() override
    {
        quad = qxRef<qxDxVertexArray1_1>();
        StartedContextTest::TearDown();
    }
    // Makes a 2x2 texture of a single colour, so neither the filter nor the exact coordinate can
    // change the texel that a test calculates with. The caller deletes the returned id.
    int texture(uint32_t bgra)
    {
        std::vector<uint32_t> pixels(4, bgra);
        qxImage* image = qxCreateImage(nullptr);
        EXPECT_TRUE(image->setupPlatform(pixels.data(), QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 2, 2));
        const int id = context->createTexture(2, 2, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 0, 0);
        EXPECT_TRUE(context->loadTextureImage(id, image, 0));
        image->unref();
        return id;
    }
    // Draws one frame and ends the scene without presenting it, so the back buffer and the stage
    // states stay as the draw left them. A failed ASSERT in here leaves this helper only; the
    // calling test goes on.
    void draw()
    {
        context->setVertexStream(quad.get());
        ASSERT_TRUE(context->beginScene());
        context->getDxDevice()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        ASSERT_EQ(context->drawNonIndexedPrimitives(QX_GFX_DRAW_TRIANGLE_STRIP, 2, 0), kSuccess);
        context->getDxDevice()->EndScene();
    }
    // Asks the device, not the context. The value starts at 0, so a read that fails shows up as 0
    // and not as a random number.
    DWORD stage(DWORD s, D3DTEXTURESTAGESTATETYPE type)
    {
        DWORD v = 0;
        context->getDxDevice()->GetTextureStageState(s, type, &v);
        return v;
    }
    DWORD renderState(D3DRENDERSTATETYPE s)
    {
        DWORD v = 0;
        context->getDxDevice()->GetRenderState(s, &v);
        return v;
    }
    qxRef<qxDxVertexArray1_1> quad;
};

TEST_F(StagesTest, TheCombineSetupBecomesTheStageStates)
{
    const int t = texture(0xFF808080);
    context->setColorPacked(0xFF4080C0); // kit order: red 0xC0, green 0x80, blue 0x40
    // The same colour as a D3DCOLOR, which has red above blue: 0xFF4080C0 in the kit's order
    // becomes 0xFFC08040.
    const DWORD current = 0xFFC08040;
    // A factor of 0 means that the texture factor is not compared in that case.
    struct Case {
        const char* name;
        bool textured, lit;
        DWORD colourOp, colourArg2, factor;
    };
    // The combine setup is the same in the four cases. Unlit, the current colour comes in as the
    // texture factor, and untextured SELECTARG2 passes it through. Lit, the second argument is the
    // lit diffuse colour, and untextured stage 0 can be disabled, as Direct3D then outputs the
    // diffuse colour unchanged.
    const Case cases[] = {
        {"textured, unlit, no vertex colour", true, false, D3DTOP_MODULATE, D3DTA_TFACTOR, current},
        {"untextured, unlit", false, false, D3DTOP_SELECTARG2, D3DTA_TFACTOR, current},
        {"untextured, lit", false, true, D3DTOP_DISABLE, D3DTA_DIFFUSE, 0},
        {"textured, lit", true, true, D3DTOP_MODULATE, D3DTA_DIFFUSE, 0},
    };
    context->setTextureStageType(0, kBoth, QX_MULTITEXTURE_STAGE_COMBINE2);
    context->setTextureStageFunction(0, kBoth, kModulate);
    context->setTextureStageArgument(0, kBoth, 0, QX_MULTITEXTURE_ARGUMENT_TEXTURE);
    // Stage 0 has no stage before it, so the previous output is replaced by the texture factor or
    // the diffuse colour. On unit 1 the same argument becomes D3DTA_CURRENT.
    context->setTextureStageArgument(0, kBoth, 1, QX_MULTITEXTURE_ARGUMENT_PREV_STAGE_OUTPUT);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context->bindTexture(t, 0);
        context->setTextureEnabled(0, c.textured);
        context->setLightingEnabled(c.lit);
        draw();
        EXPECT_EQ(stage(0, D3DTSS_COLOROP), c.colourOp);
        EXPECT_EQ(stage(0, D3DTSS_ALPHAOP), c.colourOp);
        EXPECT_EQ(stage(0, D3DTSS_COLORARG1), DWORD(D3DTA_TEXTURE));
        EXPECT_EQ(stage(0, D3DTSS_COLORARG2), c.colourArg2);
        EXPECT_EQ(stage(0, D3DTSS_ALPHAARG2), c.colourArg2);
        if (c.factor) {
            EXPECT_EQ(renderState(D3DRS_TEXTUREFACTOR), c.factor);
        }
        EXPECT_EQ(stage(1, D3DTSS_COLOROP), DWORD(D3DTOP_DISABLE)) << "unit 1 is off";
    }
    context->setLightingEnabled(false);

    // A second unit with a modified argument: sent as Direct3D's argument and flags.
    const int t2 = texture(0xFF00FF00);
    context->bindTexture(t2, 1);
    context->setTextureEnabled(0, true);
    context->setTextureEnabled(1, true);
    // Colour and alpha get different types on purpose: the colour half uses its function and
    // becomes ADD, while COMBINE1 on the alpha half gives SELECTARG1.
    context->setTextureStageType(1, kColour, QX_MULTITEXTURE_STAGE_COMBINE2);
    context->setTextureStageType(1, kAlpha, QX_MULTITEXTURE_STAGE_COMBINE1);
    context->setTextureStageFunction(1, kColour, 5); // ADD
    context->setTextureStageArgument(1, kColour, 0, QX_MULTITEXTURE_ARGUMENT_TEXTURE | 0x10000);
    context->setTextureCoordSource(1, QX_GFX_TEXTURE_COORD_SOURCE_VERTEX, 0);
    context->setTextureCoordSource(0, QX_GFX_TEXTURE_COORD_SOURCE_SPHERE_MAP, 1);
    draw();
    EXPECT_EQ(stage(1, D3DTSS_COLOROP), DWORD(D3DTOP_ADD));
    EXPECT_EQ(stage(1, D3DTSS_ALPHAOP), DWORD(D3DTOP_SELECTARG1));
    EXPECT_EQ(stage(1, D3DTSS_COLORARG1), DWORD(D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE));
    EXPECT_EQ(stage(1, D3DTSS_COLORARG2), DWORD(D3DTA_CURRENT));
    // The low word is the coordinate set, 1, and the high word is Direct3D's camera-space normal
    // generator, 0x10000; together they give 0x10001.
    EXPECT_EQ(stage(0, D3DTSS_TEXCOORDINDEX), 0x10001u) << "sphere map as camera-space normals";
    EXPECT_EQ(stage(1, D3DTSS_TEXCOORDINDEX), 0u);
    int source = -1, set = -1;
    context->getTextureCoordSource(0, source, set);
    EXPECT_EQ(source, QX_GFX_TEXTURE_COORD_SOURCE_SPHERE_MAP);
    EXPECT_EQ(set, 1);

    // The short forms and their answers.
    context->setTextureFunction(2, QX_GFX_TEXTURE_FUNCTION_REPLACE);
    EXPECT_EQ(context->getTextureFunction(2), QX_GFX_TEXTURE_FUNCTION_REPLACE);
    context->setTextureFunction(2, QX_GFX_TEXTURE_FUNCTION_ADD);
    EXPECT_EQ(context->getTextureFunction(2), QX_GFX_TEXTURE_FUNCTION_ADD);
    int argument = -1, flags = -1;
    // The argument was set as one number with the flag or-ed in, and is read back in two parts:
    // the plain argument and 0x10000.
    context->getTextureStageArgument(1, kColour, 0, argument, flags);
    EXPECT_EQ(argument, QX_MULTITEXTURE_ARGUMENT_TEXTURE);
    EXPECT_EQ(flags, 0x10000);

    // Units and values outside the device's are refused and change nothing.
    context->setTextureStageType(8, kBoth, QX_MULTITEXTURE_STAGE_COMBINE1);
    context->setTextureStageType(-1, kBoth, QX_MULTITEXTURE_STAGE_COMBINE1);
    context->setTextureStageFunction(1, kColour, 99);
    context->setTextureStageArgument(1, kColour, 2, QX_MULTITEXTURE_ARGUMENT_TEXTURE);
    context->setDxTextureStageState(9, 0, D3DTOP_ADD);
    // Function 5 and COMBINE2 were set before the refused calls, so finding them here shows that
    // neither 99 nor the calls for units 8 and -1 overwrote them.
    EXPECT_EQ(context->getTextureStageFunction(1, kColour), 5);
    EXPECT_EQ(context->getTextureStageType(1, kColour), QX_MULTITEXTURE_STAGE_COMBINE2);

    // The fixed-function mode sends the raw values as given, up to the first disabled stage.
    context->setPixelPipelineMode(QX_GFX_PIXEL_PIPELINE_MODE_DX_FIXED_FUNCTION);
    context->setDxTextureStageState(0, 0, D3DTOP_ADDSIGNED);
    context->setDxTextureStageState(0, 2, D3DTA_TFACTOR);
    // The second parameter is the kit's own slot number, not a D3DTSS value: slot 0 reaches
    // COLOROP and slot 2 reaches COLORARG1. Stage 1 gets no raw operation here and is sent as
    // disabled, so the SUBTRACT on stage 2 must not arrive.
    context->setDxTextureStageState(2, 0, D3DTOP_SUBTRACT);
    draw();
    EXPECT_EQ(stage(0, D3DTSS_COLOROP), DWORD(D3DTOP_ADDSIGNED));
    EXPECT_EQ(stage(0, D3DTSS_COLORARG1), DWORD(D3DTA_TFACTOR));
    EXPECT_EQ(stage(1, D3DTSS_COLOROP), DWORD(D3DTOP_DISABLE));
    EXPECT_NE(stage(2, D3DTSS_COLOROP), DWORD(D3DTOP_SUBTRACT)) << "after the disabled stage";
    EXPECT_EQ(context->getPixelPipelineMode(), QX_GFX_PIXEL_PIPELINE_MODE_DX_FIXED_FUNCTION);
    // A number that is no pipeline mode leaves the present mode in force.
    context->setPixelPipelineMode(77);
    EXPECT_EQ(context->getPixelPipelineMode(), QX_GFX_PIXEL_PIPELINE_MODE_DX_FIXED_FUNCTION);
    context->deleteTexture(t);
    context->deleteTexture(t2);
}

// The pixels: the current colour untextured, the texel times the current
// colour textured, the sum of two units; and after a lost device the same.
TEST_F(StagesTest, StagesShowOnThePixelsAndComeBackAfterAReset)
{
    const uint32_t texelBgra = 0xFF406080; // blue 0x80, green 0x60, red 0x40
    const int t0 = texture(texelBgra), t1 = texture(0xFF202020);
    context->setColorPacked(0xFF80FF40); // red 0x40, green 0xFF, blue 0x80
    context->setTextureStageType(0, kBoth, QX_MULTITEXTURE_STAGE_COMBINE2);
    context->setTextureStageFunction(0, kBoth, kModulate);
    context->bindTexture(t0, 0);
    context->bindTexture(t1, 1);
    // Direct3D multiplies colours as fractions of 1, so the product of two bytes is divided by
    // 255: 0x40 * 0x40 gives 4096 / 255, or 16, and 0x60 * 0xFF leaves 0x60.
    auto modulated = [](int a, int b) { return int(std::lround(a * b / 255.0)); };
    struct Case {
        const char* name;
        bool unit0, unit1;
        int r, g, b;
    };
    // The sums stay below 255, so the clamping of ADD plays no part: 16 + 32 = 48, 96 + 32 = 128
    // and 64 + 32 = 96.
    const Case cases[] = {
        {"current colour", false, false, 0x40, 0xFF, 0x80},
        {"texel times current colour", true, false, modulated(0x40, 0x40), modulated(0x60, 0xFF),
         modulated(0x80, 0x80)},
        {"plus a second unit", true, true, modulated(0x40, 0x40) + 0x20, modulated(0x60, 0xFF) + 0x20,
         modulated(0x80, 0x80) + 0x20},
    };
    context->setTextureStageType(1, kBoth, QX_MULTITEXTURE_STAGE_COMBINE2);
    context->setTextureStageFunction(1, kBoth, 5); // ADD
    // The second round neither loads the textures nor sets up the stages again, so equal pixels
    // mean that the context itself brought both back after the reset.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "before the loss" : "after the reset");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            context->setTextureEnabled(0, c.unit0);
            context->setTextureEnabled(1, c.unit1);
            draw();
            const Rgb p = pixelAt(context, 32, 32);
            EXPECT_TRUE(near(p, c.r, c.g, c.b, 3)) << p.r << "," << p.g << "," << p.b;
        }
        if (round == 0) {
            // The loss is not noticed when it happens: the next scene still begins, and its
            // present finds the device lost. checkDeviceLost then has to reset it and answers 0
            // for a device that works again.
            testhooks::injectDeviceLost(context->getDxDevice());
            ASSERT_TRUE(context->beginScene());
            context->endSceneAndPresent();
            ASSERT_EQ(context->checkDeviceLost(), 0);
        }
    }
    context->deleteTexture(t0);
    context->deleteTexture(t1);
}

// The multi-texture extension: its short list of functions lands on the
// context's stage functions.
TEST_F(StagesTest, TheMultiTextureExtensionForwardsToTheStages)
{
    auto* ext = dynamic_cast<qxMultiTextureExt*>(context->getExtension("qxMultiTextureExt"));
    ASSERT_NE(ext, nullptr);
    struct Case {
        int function, stageFunction;
    };
    // The extension's numbers follow an order of their own, so they are mapped and not passed on:
    // 1 becomes 2 (modulate) and 2 becomes 5 (add). 0 and 4 both land on 0, so the mapping cannot
    // be reversed.
    const Case cases[] = {{0, 0}, {1, 2}, {2, 5}, {3, 8}, {4, 0}, {5, 1}, {6, 3}, {7, 4},
                          {8, 6}, {9, 7}, {10, 9}, {11, 10}, {12, 11}, {13, 12}, {14, 13}, {15, 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        ext->setStageFunction(1, kColour, c.function);
        EXPECT_EQ(context->getTextureStageFunction(1, kColour), c.stageFunction);
    }
    ext->setStageFunction(1, kColour, 16); // not one of the list: nothing changes
    // 14 is what function 15, the last row of the table, left behind.
    EXPECT_EQ(context->getTextureStageFunction(1, kColour), 14);
    // Remembered because the type of the colour half was not set in this test, so the check
    // compares with whatever it was before.
    const int colourBefore = context->getTextureStageType(2, kColour);
    ext->setStageType(2, kAlpha, QX_MULTITEXTURE_STAGE_COMBINE1);
    EXPECT_EQ(context->getTextureStageType(2, kAlpha), QX_MULTITEXTURE_STAGE_COMBINE1);
    EXPECT_EQ(context->getTextureStageType(2, kColour), colourBefore) << "the alpha one only";
    ext->setStageArgument(2, kAlpha, 1, QX_MULTITEXTURE_ARGUMENT_DIFFUSE | 0x20000);
    int argument = -1, flags = -1;
    context->getTextureStageArgument(2, kAlpha, 1, argument, flags);
    EXPECT_EQ(argument, QX_MULTITEXTURE_ARGUMENT_DIFFUSE);
    EXPECT_EQ(flags, 0x20000);
}

// The context holds its extensions, so the extension's reference back is not
// counted: neither its copies nor its going may touch the context's count.
TEST_F(StagesTest, TheMultiTextureExtensionLeavesTheContextCountAlone)
{
    context->ref(); // an extra hold, so that a wrong release shows as a count, not a freed context
    const uint32_t before = context->getRefCount();
    auto* ext = dynamic_cast<qxDxMultiTextureExt*>(context->getExtension("qxMultiTextureExt"));
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->_context, context);
    EXPECT_EQ(context->getRefCount(), before);
    // Both kinds of copy are tried, since a deep copy that followed the pointer would duplicate
    // the context and a counted pointer would raise its count.
    for (auto kind : {qxObject::kShallowCopy, qxObject::kDeepCopy}) {
        SCOPED_TRACE(kind == qxObject::kDeepCopy ? "deep" : "shallow");
        auto* copy = static_cast<qxDxMultiTextureExt*>(ext->createCopyInPool(nullptr, kind));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->_context, context) << "the same context, not a clone of it";
        EXPECT_EQ(context->getRefCount(), before);
        copy->unref();
        EXPECT_EQ(context->getRefCount(), before);
    }
    ASSERT_NE(context->_pExtInstances, nullptr);
    // Takes the extension out of the list through which the context holds it; ext is not used
    // after this point.
    EXPECT_EQ(context->_pExtInstances->remove(ext), kSuccess);
    EXPECT_EQ(context->getRefCount(), before) << "the extension's going released the context";
    // Gives back the extra hold taken at the start of the test.
    context->unref();
}

} // namespace
