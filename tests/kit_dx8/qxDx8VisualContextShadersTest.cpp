// Shaders on the Direct3D 8 context: vertex programs with tracked-state
// constants drawn on the off-screen device, device shaders per layout, pixel
// shaders and their samplers, the skinning shaders against the CPU blend, a
// device reset, the blending-shader manager's limits and table, and the Cg
// runtime's absence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "d3d8/D3DX8Shader.h"
#include "kitDx8TestSupport.h"
#include "qxMetaObject.h"
#include "qxDx8Cg.h"
#include "qxDx8Classes.h"
#include "qxGfxClasses.h"
#include "qxGfxEnums.h"
#include "qxMemory.h"
#include "qxUtility.h"

namespace {

using namespace d3d8;
using namespace qxVertexFormat;

// Runs vertex and pixel programs through the context on a small off-screen target and judges them
// by pixels, return codes and device shader counts. A test usually builds a constant list with
// this helper, creates a program from text or tokens, enables and binds it, then calls clear, draw
// and pixelAt. Objects from instantiateFromPool come with a reference the test drops once a list
// or the context has taken them. Later tests set shader skinning against the CPU path, probe the
// blending manager's table through state words, and check how Cg requests fail without the
// runtime.
qxGfxShaderConstant* constant(const char* state, uint32_t reg, uint32_t size = 1)
{
    auto* c = qxGfxShaderConstant::instantiateFromPool(nullptr);
    c->setName(state);
    c->_baseRegister = reg;
    c->_elementSize = size;
    return c;
}

// Owns one context per test through a raw pointer and one reference, and keeps the vertex arrays
// alive beside it. The context is made in open, so a test can start again under other settings.
class ShadersTest : public ::testing::Test {
protected:
    void SetUp() override { open(""); }
    // The settings go in before the context is made so that it starts under them. Lighting is
    // switched off as well, so unlit vertex colours and shader results show unchanged.
    void open(const char* settings)
    {
        setGfxSettings(settings);
        context = makeContext(64, 64);
        ASSERT_NE(context, nullptr);
        ASSERT_EQ(context->initializeDevice(), kSuccess) << context->getDeviceError();
        context->setCullingEnabled(false);
        context->setDepthTestEnabled(false);
        context->setLightingEnabled(false);
    }
    // A test may call this itself to start over, but must then call open, because the pointer is
    // not cleared here.
    void TearDown() override
    {
        // The fixture's array references go first, then whatever the context still has bound, and
        // the context itself last.
        arrays.clear();
        if (context) {
            context->clearBindings();
            context->unref();
        }
    }
    qxDxVertexArray1_1* array(uint32_t format, uint32_t n)
    {
        // adopt takes over the reference createInstance returned. The copy in arrays keeps the
        // object alive until TearDown, so the raw pointer handed out stays valid for the whole
        // test.
        auto a = qxRef<qxDxVertexArray1_1>::adopt(
            dynamic_cast<qxDxVertexArray1_1*>(qxVertexArray::getMetaObject()->createInstance(qxGetDefaultMemoryPool())));
        // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_GT(a->configure(format, n, 0, context), 0u);
        arrays.push_back(a);
        return a.get();
    }
    // A quad over x0..x1 in clip space, the full height.
    qxDxVertexArray1_1* quad(float x0, float x1, uint32_t format = kPosition)
    {
        // On the 64-pixel target, quad(-1, 0) covers columns 0 to 31: a sample at x = 16 lies
        // inside and one at x = 48 outside.
        qxDxVertexArray1_1* a = array(format, 4);
        const float corners[4][2] = {{x0, -1}, {x0, 1}, {x1, -1}, {x1, 1}};
        for (uint32_t i = 0; i < 4; ++i)
            a->setPosition(i, qxVec3f(corners[i][0], corners[i][1], 0.5f));
        return a;
    }
    // Draws over what is already there, so tests that compare pixels call clear first. The count
    // is in triangles: a strip of n vertices has n - 2.
    void draw(qxDxVertexArray1_1* a, int primitives = 2)
    {
        context->setVertexStream(a);
        ASSERT_TRUE(context->beginScene());
        ASSERT_EQ(context->drawNonIndexedPrimitives(QX_GFX_DRAW_TRIANGLE_STRIP, primitives, 0), kSuccess);
        context->getDxDevice()->EndScene();
    }
    void clear()
    {
        ASSERT_TRUE(context->beginScene());
        context->getDxDevice()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        context->getDxDevice()->EndScene();
    }
    std::vector<Rgb> image()
    {
        // Takes every second pixel in both directions, row by row: 32 x 32 = 1024 samples in a
        // fixed order, so two images can be compared index by index.
        std::vector<Rgb> out;
        for (int y = 0; y < 64; y += 2)
            for (int x = 0; x < 64; x += 2)
                out.push_back(pixelAt(context, x, y));
        return out;
    }
    qxDxVisualContext* context = nullptr;
    std::vector<qxRef<qxDxVertexArray1_1>> arrays;
};

// m4x4 reads four registers in a row, so the matrix takes c1 to c4 and the colour sits in the next
// one, c5. A tracked matrix must therefore be bound at register 1 with size 4.
const char* kColourProgram = "vs.1.1\n"
                             "m4x4 oPos, v0, c1\n"
                             "mov oD0, c5\n";

TEST_F(ShadersTest, AVertexProgramTakesTheTrackedMatrixAndConstantsChangedBetweenDraws)
{
    auto* list = qxGfxShaderConstantList::instantiateFromPool(nullptr);
    qxGfxShaderConstant* mvp = constant("matrix.mvp", 1, 4);
    list->append(mvp);
    mvp->unref();
    const int id = context->createVertexShaderFromText(kColourProgram, 0, nullptr, list, nullptr, nullptr, 0);
    list->unref();
    ASSERT_GE(id, 0);
    context->setVertexShaderEnabled(true);
    context->bindVertexShader(id);
    EXPECT_EQ(context->getBoundVertexShader(), id);
    const float green[4] = {0, 1, 0, 1};
    // Register 5 lies outside the four the tracked matrix fills, so sending the matrix does not
    // overwrite the colour.
    EXPECT_EQ(context->setVertexShaderConstants(5, green, 1), 0);

    // The model-view moves the left-half quad to the right half.
    qxMatrix44f move;
    // Moves x from -1..0 to 0..1, so green is expected at column 48 and the clear colour at 16.
    // That only happens if the tracked matrix was sent to c1.
    move.makeTranslation(qxVec3f(1, 0, 0));
    context->setMatrix(QX_GFX_MATRIX_STACK_MODELVIEW, move);
    qxDxVertexArray1_1* q = quad(-1, 0);
    clear();
    draw(q);
    EXPECT_TRUE(near(pixelAt(context, 48, 32), 0, 255, 0)) << pixelAt(context, 48, 32).g;
    EXPECT_TRUE(near(pixelAt(context, 16, 32), 0, 0, 0));
    float back[4] = {};
    EXPECT_EQ(context->getVertexShaderConstants(5, back, 1), 0);
    EXPECT_EQ(back[1], 1.0f);

    // A new colour and a new model-view before the next draw.
    const float red[4] = {1, 0, 0, 1};
    // The program is not bound again: the new constant and matrix alone have to reach the next
    // draw.
    context->setVertexShaderConstants(5, red, 1);
    move.makeIdentity();
    context->setMatrix(QX_GFX_MATRIX_STACK_MODELVIEW, move);
    clear();
    draw(q);
    EXPECT_TRUE(near(pixelAt(context, 16, 32), 255, 0, 0));
    EXPECT_TRUE(near(pixelAt(context, 48, 32), 0, 0, 0));

    // Registers past the last are refused.
    EXPECT_EQ(context->setVertexShaderConstants(95, red, 2), -1);
    EXPECT_EQ(context->setVertexShaderConstants(-1, red, 1), -1);
    EXPECT_EQ(context->setVertexShaderConstants(0, nullptr, 1), -1);

    // Deleting the program the last draw used puts the device back on a plain format.
    EXPECT_EQ(context->deleteVertexShader(id), 0);
    // In Direct3D 8 the same call sets a shader handle or a vertex format code, so the value read
    // back can be compared with D3DFVF_XYZ.
    DWORD current = 0;
    context->getDxDevice()->GetVertexShader(&current);
    EXPECT_EQ(current, DWORD(D3DFVF_XYZ));
    EXPECT_EQ(context->getBoundVertexShader(), -1);
    EXPECT_EQ(context->deleteVertexShader(id), -1) << "a free id";
}

TEST_F(ShadersTest, AProgramOwnsOneDeviceShaderPerVertexLayout)
{
    // Created without a declaration, so no device shader can be made until a draw supplies a
    // vertex layout.
    const int id = context->createVertexShaderFromText(kColourProgram, 0, nullptr, nullptr, nullptr, nullptr, 0);
    ASSERT_GE(id, 0);
    EXPECT_EQ(context->getVertexShaderDeviceShaderCount(id), 0) << "made with the first layout drawn";
    context->setVertexShaderEnabled(true);
    context->bindVertexShader(id);
    qxDxVertexArray1_1* plain = quad(-1, 1);
    qxDxVertexArray1_1* coloured = quad(-1, 1, kPosition | kColor);
    // Only the shader counts matter here, so nothing is cleared and the second array's colours are
    // never filled in.
    draw(plain);
    EXPECT_EQ(context->getVertexShaderDeviceShaderCount(id), 1);
    draw(coloured);
    EXPECT_EQ(context->getVertexShaderDeviceShaderCount(id), 2);
    draw(plain);
    EXPECT_EQ(context->getVertexShaderDeviceShaderCount(id), 2) << "the first layout's shader again";
    // An unknown id answers -1, which keeps it apart from a known program that has no device
    // shader yet.
    EXPECT_EQ(context->getVertexShaderDeviceShaderCount(id + 100), -1);
}

TEST_F(ShadersTest, ABindingToAMissingCustomStateOrBadTokensMakeNoProgram)
{
    auto* list = qxGfxShaderConstantList::instantiateFromPool(nullptr);
    qxGfxShaderConstant* c = constant("nosuch.state", 7);
    list->append(c);
    c->unref();
    // A name that is no state resolves to -1: the binding sends nothing.
    const int quiet = context->createVertexShaderFromText(kColourProgram, 0, nullptr, list, nullptr, nullptr, 0);
    EXPECT_GE(quiet, 0);
    context->deleteVertexShader(quiet);
    // A custom state that goes after the binding resolved: the record is refused.
    qxObject* state[1] = {qxCustomVectorState::instantiateFromPool(nullptr)};
    // The expected 0 is the collection's slot number, which removeCustomStateCollection(0) relies
    // on below.
    ASSERT_EQ(context->registerCustomStateCollection(state, 1, "glow"), 0);
    state[0]->unref();
    c->setName("glow.value");
    // The record caches the number its name resolved to. Setting it back to -1 makes the next
    // creation look up the new name.
    c->_stateFieldHandle = -1;
    // This first creation succeeds and leaves the resolved number in the record. The second, after
    // the collection is removed, uses the same record and must fail.
    const int id = context->createPixelShader("ps.1.1\nmov r0, c0\n", nullptr, list, nullptr, nullptr, nullptr);
    EXPECT_GE(id, 0);
    context->deletePixelShader(id);
    context->removeCustomStateCollection(0);
    EXPECT_EQ(context->createPixelShader("ps.1.1\nmov r0, c0\n", nullptr, list, nullptr, nullptr, nullptr), -1)
        << "the cached state number names an empty slot";
    list->unref();
    // Taken once the earlier shaders are deleted, so the final comparison shows whether one of the
    // failed creations left a device shader behind.
    const unsigned before = testhooks::shaderCount(context->getDxDevice(), true);
    EXPECT_EQ(context->createPixelShader("ps.1.1\nfoo r0, c0\n", nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(context->createPixelShaderFromTokens(nullptr, 8, nullptr, nullptr), -1);
    // Sizes are in bytes and the array holds 8, so 7 would cut a token in half. The full 8 bytes
    // are refused by the vertex call because the version token is that of a pixel shader.
    const uint32_t odd[] = {0xFFFF0101u, 0xFFFF};
    EXPECT_EQ(context->createPixelShaderFromTokens(odd, 7, nullptr, nullptr), -1);
    EXPECT_EQ(context->createVertexShader(odd, 8, 0, nullptr, nullptr, nullptr, nullptr, 0), -1) << "pixel tokens";
    EXPECT_EQ(testhooks::shaderCount(context->getDxDevice(), true), before) << "nothing kept";
}

TEST_F(ShadersTest, APixelShaderShowsATrackedStateAndItsSamplersRemapTheUnits)
{
    auto* list = qxGfxShaderConstantList::instantiateFromPool(nullptr);
    qxGfxShaderConstant* c = constant("material.diffuse", 2);
    list->append(c);
    c->unref();
    auto* samplers = qxTextureSamplerSourceList::instantiateFromPool(nullptr);
    auto* s = qxTextureSamplerSource::instantiateFromPool(nullptr);
    // Asks for texture unit 2 on sampler 0, so the table cannot stay one to one.
    s->_textureUnit = 2;
    s->_samplerNumber = 0;
    samplers->append(s);
    s->unref();
    const int id = context->createPixelShader("ps.1.1\nmov r0, c2\n", samplers, list, nullptr, nullptr, nullptr);
    list->unref();
    samplers->unref();
    ASSERT_GE(id, 0);
    // Set before the shader is bound and with lighting off: the tracked constant takes the
    // material's value regardless of the lighting switch.
    context->setMaterialDiffuse(qxVec4f(0, 0, 1, 1));
    EXPECT_EQ(context->setPixelShaderEnabled(true), 0);
    EXPECT_TRUE(context->isPixelShaderEnabled());
    context->bindPixelShader(id);
    EXPECT_EQ(context->getBoundPixelShader(), id);
    qxDxVertexArray1_1* q = quad(-1, 1);
    clear();
    draw(q);
    EXPECT_TRUE(near(pixelAt(context, 32, 32), 0, 0, 255)) << pixelAt(context, 32, 32).b;
    // Indexed by unit, giving the stage. Unit 2 takes stage 0 as asked; units 0 and 1 then get the
    // next free stages, 1 and 2, and unit 3 onwards stay in place.
    const uint32_t expected[8] = {1, 2, 0, 3, 4, 5, 6, 7};
    for (int u = 0; u < 8; ++u)
        EXPECT_EQ(context->_textureSamplerTable[u], expected[u]) << "unit " << u;
    context->setMaterialDiffuse(qxVec4f(1, 1, 0, 1));
    // Drawn without clearing or binding again; the quad covers the whole target, so the sample can
    // only show the new colour.
    draw(q);
    EXPECT_TRUE(near(pixelAt(context, 32, 32), 255, 255, 0)) << "the constant follows the material";

    // Back to the stages: no device shader, each unit on its own stage.
    context->setPixelShaderEnabled(false);
    EXPECT_FALSE(context->isPixelShaderEnabled());
    // Starts at 1, so the 0 must come from the device, where it means that no pixel shader is set.
    DWORD ps = 1;
    context->getDxDevice()->GetPixelShader(&ps);
    EXPECT_EQ(ps, 0u);
    for (int u = 0; u < 8; ++u)
        EXPECT_EQ(context->_textureSamplerTable[u], uint32_t(u));
    float out[4];
    const float values[4] = {1, 2, 3, 4};
    // 7 + 2 = 9 passes the eight pixel registers, while one constant at 7 just fits.
    EXPECT_EQ(context->setPixelShaderConstants(7, values, 2), -1) << "eight registers";
    EXPECT_EQ(context->setPixelShaderConstants(7, values, 1), 0);
    EXPECT_EQ(context->getPixelShaderConstants(7, out, 1), 0);
    EXPECT_EQ(out[3], 4.0f);
    context->deletePixelShader(id);
    EXPECT_EQ(context->getBoundPixelShader(), -1);
}

// A strip of quads bent by two palette matrices, weights moving from the first to the second.
qxDxVertexArray1_1* skinnedStrip(ShadersTest&, qxDxVertexArray1_1* a)
{
    // Nine columns of two vertices make 18, so the array passed in must be configured for 18 and
    // is drawn with 16 triangles.
    const int columns = 9;
    for (int i = 0; i < columns; ++i)
        for (int k = 0; k < 2; ++k) {
            const uint32_t v = uint32_t(2 * i + k);
            const float x = -0.8f + 1.6f * float(i) / float(columns - 1);
            a->setPosition(v, qxVec3f(x, k ? 0.3f : -0.3f, 0.5f));
            // The two weights add up to 1 in each column. The fifth (i = 4) has x = 0 and weights
            // 0.5 and 0.5, the ends follow one matrix alone.
            const float w = float(i) / float(columns - 1);
            a->setBlendWeight(0, v, 1 - w);
            a->setBlendWeight(1, v, w);
            a->setBlendIndex(0, v, 0);
            a->setBlendIndex(1, v, 1);
            // One colour throughout, so the two images can differ only where the shape does.
            a->setColorPacked(v, 0xFF20C0FFu);
        }
    return a;
}

TEST_F(ShadersTest, TheSkinningShaderDrawsWhatTheCpuBlendDraws)
{
    qxMatrix44f palette[2];
    palette[0].makeIdentity();
    // A turn of 0.6 radians about z plus an offset of 0.2, unlike the identity beside it, so
    // ignored weights or swapped indices would visibly change the strip.
    palette[1].makeRotation(0.6f, qxVec3f(0, 0, 1));
    palette[1].m[13] = 0.2f;
    context->setVertexBlendingEnabled(true);
    context->setBlendMatrices(2, palette);
    context->setVertexBlendMatrixCount(2, palette);

    const uint32_t format = make(kPosition | kColor, 2, 2, 0, 0);
    qxDxVertexArray1_1* gpu = skinnedStrip(*this, array(format, 18));
    // Checked before the draw as well as after it, since a draw that found no fitting shader would
    // otherwise pass as the shader path.
    ASSERT_TRUE(gpu->_vertexShaderBlendingEnabled) << "blended by a shader where one fits";
    clear();
    draw(gpu, 16);
    EXPECT_TRUE(gpu->_vertexShaderBlendingEnabled) << "a blending shader took the draw";
    // This is the handle of the context's own blending shader; the test itself has bound no
    // program.
    EXPECT_GE(context->_internalVertexShaderHandle, 0);
    const std::vector<Rgb> shaded = image();

    qxDxVertexArray1_1* cpu = array(format, 18);
    // Turns the shader path off for this array only. The context keeps its palette and blending
    // switch, so the same data must now be drawn with no internal shader.
    cpu->setVertexShaderBlending(false);
    skinnedStrip(*this, cpu);
    clear();
    draw(cpu, 16);
    EXPECT_EQ(context->_internalVertexShaderHandle, -1);
    const std::vector<Rgb> blended = image();

    // Same pixels, but for a few on the edges where the two rasterise differently.
    int lit = 0, differing = 0;
    // The strip's colour bytes add up to 255 + 192 + 32 = 479 and the background's to 0, so 200
    // separates them. Counting lit samples keeps two empty images from passing as equal.
    for (size_t i = 0; i < shaded.size(); ++i) {
        lit += blended[i].r + blended[i].g + blended[i].b > 200;
        if (!near(shaded[i], blended[i].r, blended[i].g, blended[i].b, 8))
            ++differing;
    }
    EXPECT_GT(lit, 40) << "the strip is drawn";
    EXPECT_LE(differing, 8) << "of " << shaded.size() << " sampled pixels";
}

TEST_F(ShadersTest, AfterADeviceResetProgramsConstantsAndPixelShadersAreBack)
{
    // Starts over because the shadowing setting has to be in place before the context is made.
    TearDown();
    open("shadowShaderConstants = true");
    auto* list = qxGfxShaderConstantList::instantiateFromPool(nullptr);
    qxGfxShaderConstant* mvp = constant("matrix.mvp", 1, 4);
    list->append(mvp);
    mvp->unref();
    // Stream 0 with a three-float position in v0, matching the arrays that quad makes by default.
    // With a declaration the device shader need not wait for a draw.
    const uint32_t declaration[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_END()};
    const int vs = context->createVertexShaderFromText(kColourProgram, 0, nullptr, list, declaration, nullptr, 0);
    list->unref();
    ASSERT_GE(vs, 0);
    EXPECT_EQ(context->getVertexShaderDeviceShaderCount(vs), 1) << "made at once with its own declaration";
    // v0 is the interpolated colour the vertex program wrote to oD0. (1, 0.5, 0) times (0.5, 1, 1)
    // gives (0.5, 0.5, 0), about 128, 128, 0, so a lost constant on either side would change the
    // picture.
    const int ps = context->createPixelShader("ps.1.1\nmul r0, v0, c1\n", nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_GE(ps, 0);
    context->setVertexShaderEnabled(true);
    context->bindVertexShader(vs);
    context->setPixelShaderEnabled(true);
    context->bindPixelShader(ps);
    const float colour[4] = {1, 0.5f, 0, 1};
    const float half[4] = {0.5f, 1, 1, 1};
    context->setVertexShaderConstants(5, colour, 1);
    context->setPixelShaderConstants(1, half, 1);
    qxDxVertexArray1_1* q = quad(-1, 0);
    clear();
    draw(q);
    const std::vector<Rgb> before = image();
    EXPECT_TRUE(near(pixelAt(context, 16, 32), 128, 128, 0, 4)) << pixelAt(context, 16, 32).r;

    ASSERT_TRUE(context->resetDevice());
    // Exactly one of each kind: a shader that was lost or created twice would show in the count.
    EXPECT_EQ(testhooks::shaderCount(context->getDxDevice(), false), 1u) << "the declared program again";
    EXPECT_EQ(testhooks::shaderCount(context->getDxDevice(), true), 1u);
    float back[4] = {};
    context->getVertexShaderConstants(5, back, 1);
    EXPECT_EQ(back[1], 0.5f) << "the shadowed constants on the device again";
    clear();
    // Drawn with the same array and no program enabled, bound or given constants again, so that
    // state must come through the reset by itself.
    draw(q);
    const std::vector<Rgb> after = image();
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i)
        ASSERT_TRUE(near(after[i], before[i].r, before[i].g, before[i].b, 1)) << "sample " << i;
}

// ---------------------------------------------------------------- the blending-shader manager

TEST(qxDxVertexBlendingShaderManager, LimitsFromTheCostModel)
{
    // Made without a context, as the cost formulas are plain arithmetic on the arguments.
    auto* m = qxDx8VertexBlendingShaderManager::instantiateFromPool(nullptr);
    // A CPU of 1215 MHz at rating 1 has efficiency 1.
    int d = 8, p = 8, t = 8;
    // The three integers are start values going in and limits coming out. For directional lights
    // the GPU cost at 8 is 3 x 8 + 27 = 51 against 2.5 x 8 + 45 = 65. For point lights 2 still
    // passes, with 49 against 50.8.
    m->computeLimits(&d, &p, &t, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(d, 8) << "the GPU cost never passes the CPU cost: the start value stays";
    EXPECT_EQ(p, 2) << "11 x 3 + 27 = 60 > 2.9 x 3 + 45";
    EXPECT_EQ(t, 8);
    // Reset because the previous call overwrote them.
    d = p = t = 8;
    m->computeLimits(&d, &p, &t, 0.1f, 0.05f, 1.0f);
    EXPECT_EQ(d, 0) << "a slow vertex shader: the first comparison stops at -1, raised to 0";
    EXPECT_EQ(p, 0);
    EXPECT_EQ(t, -1) << "the total keeps -1: not even the unlit shaders";
    EXPECT_FLOAT_EQ(m->cpuCost(1, 1, 2, 1), 2 * 2.5f + 2.9f + 45);
    // 3 for the directional light, 11 for the point light and 27 fixed, divided by the rating of
    // 2.
    EXPECT_FLOAT_EQ(m->gpuCost(2, 1, 1), (3 + 11 + 27) / 2.0f);
    m->unref();
}

TEST_F(ShadersTest, TheManagerBuildsTheVariantsItsLimitsAllowAndFindsThemByState)
{
    // Borrowed from the context, so unlike the instance in the test before it is not released
    // here.
    auto* m = dynamic_cast<qxDxVertexBlendingShaderManager*>(context->getVertexBlendingShaderManager());
    ASSERT_NE(m, nullptr);
    // Sets the limits by hand, so the set of variants does not depend on the machine's speed.
    m->setLightLimits(8, 2, 8);
    // Variants 1-14, 15-18 and 23-30 are built; 19-22 need three point lights.
    for (int v = 1; v <= 30; ++v) {
        const uint32_t s = qxDxVertexBlendingShaderManager::variantStateWord(v);
        const int program = m->findShader(s, 1, 4);
        if (v >= 19 && v <= 22)
            EXPECT_EQ(program, -1) << "variant " << v;
        else
            EXPECT_GE(program, 0) << "variant " << v;
    }
    // A lit draw, one directional light, unit 0 textured from the vertices, fog off: variant 8.
    const uint32_t lit = 0x800000u | 1u | 0x10u | 0x800u;
    EXPECT_EQ(m->findShader(lit, 2, 4), m->findShader(qxDxVertexBlendingShaderManager::variantStateWord(8), 1, 4));
    EXPECT_EQ(m->findShader(lit | (1u << 10), 2, 4), -1) << "with specular in effect";
    EXPECT_EQ(m->findShader(lit | (1u << 16), 2, 4), -1) << "with a texture matrix on unit 0";
    // Unlit without texture: variant 1 or 3 by the vertex colour, whatever the lights.
    const int one = m->findShader(qxDxVertexBlendingShaderManager::variantStateWord(1), 1, 4);
    const int three = m->findShader(qxDxVertexBlendingShaderManager::variantStateWord(3), 1, 4);
    EXPECT_NE(one, three);
    // Bit 10 made the lit lookup above fail. Here the lit bit is missing, so the light and
    // specular bits have no effect and the plain variant is found.
    EXPECT_EQ(m->findShader(0x800000u | 0x30u | (1u << 10), 1, 4), one);
    EXPECT_EQ(m->findShader(0x800000u | 0x4000u, 1, 4), three);
    // Palettes: variant 1 holds (96 - 6) / 3 = 30 matrices, variant 29 (96 - 16) / 3 = 26.
    const uint32_t v1 = qxDxVertexBlendingShaderManager::variantStateWord(1);
    const uint32_t v29 = qxDxVertexBlendingShaderManager::variantStateWord(29);
    EXPECT_GE(m->findShader(v1, 30, 4), 0);
    EXPECT_EQ(m->findShader(v1, 31, 4), -1);
    EXPECT_GE(m->findShader(v29, 26, 4), 0);
    EXPECT_EQ(m->findShader(v29, 27, 4), -1);
    // Fog on: no shader writes fog.
    EXPECT_EQ(m->findShader(v1 | (1u << 24), 1, 4), -1);
    // The table's records can be taken out and put back.
    const qxVertexBlendShaderCapsInfo removed = m->removeShader(v1);
    EXPECT_EQ(removed._shaderHandle, one);
    EXPECT_EQ(removed._maxPaletteSize, 30);
    EXPECT_EQ(m->findShader(v1, 1, 4), -1);
    EXPECT_EQ(m->removeShader(v1)._shaderHandle, 0) << "all zero when none matched";
    // The fields are the state word, the program handle and the largest palette.
    m->addShader({v1, one, 30});
    EXPECT_EQ(m->findShader(v1, 1, 4), one);

    // Fewer lights: fewer shaders, the others deleted.
    m->setLightLimits(0, 0, 0);
    EXPECT_GE(m->findShader(qxDxVertexBlendingShaderManager::variantStateWord(5), 1, 4), 0);
    EXPECT_EQ(m->findShader(qxDxVertexBlendingShaderManager::variantStateWord(7), 1, 4), -1);
}

TEST_F(ShadersTest, EveryVariantAssemblesAndLightsLikeTheFixedFunctionPipeline)
{
    for (int v = 1; v <= 30; ++v) {
        const std::string text = qxDxVertexBlendingShaderManager::variantText(v);
        // The assembler hands back buffers the caller must release, and either may be null, so
        // both are tested before use.
        ID3DXBuffer *tokens = nullptr, *errors = nullptr;
        EXPECT_EQ(D3DXAssembleShader(text.c_str(), UINT(text.size()), 0, nullptr, &tokens, &errors), D3D_OK)
            << v << ": " << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
        if (tokens)
            tokens->Release();
        if (errors)
            errors->Release();
    }
    EXPECT_TRUE(qxDxVertexBlendingShaderManager::variantText(31).empty());

    // A lit skinned quad under one directional light: the shader against the CPU blend.
    context->setLightingEnabled(true);
    // Red comes to 0.2 x 0.5 + 0.8 = 0.9, green to 0.7 and blue to 0.5. No channel saturates and
    // the three differ, so a wrong term or swapped channels would show.
    context->setMaterial(qxVec4f(0.2f, 0.2f, 0.2f, 1), qxVec4f(0.8f, 0.6f, 0.4f, 1), qxVec4f(0, 0, 0, 1),
                         qxVec4f(0, 0, 0, 1), 1);
    context->setAmbientColor(qxVec4f(0.5f, 0.5f, 0.5f, 1));
    const int sun = context->createLight(QX_GFX_LIGHT_TYPE_DIRECTIONAL);
    context->setLightDirection(sun, qxVec3f(0, 0, 1));
    context->setLightDiffuse(sun, qxVec4f(1, 1, 1, 1));
    context->setLightAmbient(sun, qxVec4f(0, 0, 0, 1));
    ASSERT_TRUE(context->setLightEnabled(sun, true));
    // Specular must be off, because a lit state with it in effect finds no blending shader and
    // pass 0 would fall back to the CPU.
    context->setSpecularEnabled(false);
    // One identity matrix leaves the quad where it is, so the comparison is about lighting and not
    // about skinning.
    qxMatrix44f palette[1];
    palette[0].makeIdentity();
    context->setVertexBlendingEnabled(true);
    context->setBlendMatrices(1, palette);
    context->setVertexBlendMatrixCount(1, palette);
    const uint32_t format = make(kPosition | kNormal, 1, 1, 0, 0);
    std::vector<Rgb> seen[2];
    // Pass 0 goes through the blending shader, pass 1 through the CPU blend and the fixed-function
    // lights.
    for (int pass = 0; pass < 2; ++pass) {
        qxDxVertexArray1_1* a = array(format, 4);
        if (pass == 1)
            a->setVertexShaderBlending(false);
        const float corners[4][2] = {{-0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}};
        for (uint32_t i = 0; i < 4; ++i) {
            a->setPosition(i, qxVec3f(corners[i][0], corners[i][1], 0.5f));
            a->setNormal(i, qxVec3f(0, 0, -1));
            a->setBlendWeight(0, i, 1);
            a->setBlendIndex(0, i, 0);
        }
        clear();
        draw(a);
        // Confirms that the two passes took different paths; otherwise equal colours would prove
        // nothing.
        EXPECT_EQ(context->_internalVertexShaderHandle >= 0, pass == 0) << "pass " << pass;
        seen[pass].push_back(pixelAt(context, 32, 32));
    }
    EXPECT_TRUE(near(seen[0][0], seen[1][0].r, seen[1][0].g, seen[1][0].b, 4))
        << seen[0][0].r << " " << seen[0][0].g << " " << seen[0][0].b << " against " << seen[1][0].r << " "
        << seen[1][0].g << " " << seen[1][0].b;
}

// ---------------------------------------------------------------- the Cg runtime

TEST_F(ShadersTest, WithoutTheCgRuntimeCgRequestsFailAndCgTextIsAssembled)
{
    // This test depends on the machine: it holds only where the Cg runtime cannot be loaded.
    EXPECT_EQ(context->_cgContext, nullptr) << "no Cg runtime is installed here";
    EXPECT_EQ(qxLoadCgRuntime(), kFailure);
    EXPECT_EQ(qxCgEntryPoints().createProgram, nullptr);
    // Called directly, the Cg creators have no assembler to fall back on and return -1. The
    // text-based calls below do fall back.
    EXPECT_EQ(context->createCgVertexShader("//!Cg\nvoid main() {}", nullptr, "main", nullptr, nullptr, 0), -1);
    EXPECT_EQ(context->createCgPixelShader("//!HLSL\n", nullptr, nullptr, "main", nullptr, nullptr), -1);
    // The marker is a comment to the assembler, which takes the text after the Cg path fails.
    EXPECT_GE(context->createVertexShaderFromText("//!Cg\nvs.1.1\nmov oPos, v0\n", 0, nullptr, nullptr, nullptr,
                                                  nullptr, 0),
              0);
    EXPECT_GE(context->createPixelShader("//!HLSL\nps.1.1\nmov r0, v0\n", nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    // Both routes fail here, since the body is not assembly, and the result is -1.
    EXPECT_EQ(context->createPixelShader("//!HLSL\nfloat4 main() : COLOR { return 1; }\n", nullptr, nullptr, "main",
                                         nullptr, nullptr),
              -1)
        << "HLSL the assembler cannot read";
}

TEST(qxDxCg, CompileDefinesListTheEnabledDefinesAndThePaletteSize)
{
    auto* defines = qxGfxShaderDefineList::instantiateFromPool(nullptr);
    auto* bones = qxGfxShaderDefine::instantiateFromPool(nullptr);
    bones->setName("BONES");
    auto* value = qxIntObject::instantiateFromPool(nullptr);
    value->_value = 4;
    bones->_value = value;
    auto* off = qxGfxShaderDefine::instantiateFromPool(nullptr);
    off->setName("OFF");
    // A disabled define must be left out. The other one never sets the flag, so a new define
    // counts as enabled.
    off->_enabledState = false;
    defines->append(bones);
    defines->append(off);
    bones->unref();
    off->unref();
    EXPECT_EQ(qxCgBuildCompileDefines(defines, 1), " -DBONES=4 -DQX_MAX_BLEND_MATRICES=1 -DQX_MAX_BLEND_MATRICES_X3=3 ");
    // A null list is accepted and leaves only the palette defines. The second is three times the
    // first, 26 x 3 = 78, the registers needed at three per matrix.
    EXPECT_EQ(qxCgBuildCompileDefines(nullptr, 26), " -DQX_MAX_BLEND_MATRICES=26 -DQX_MAX_BLEND_MATRICES_X3=78 ");
    defines->unref();
}

} // namespace
