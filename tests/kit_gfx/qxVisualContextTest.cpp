// The visual context's own behaviour: shadowed render state, disable flags,
// matrix stacks, view inverse, palette, gamma, default state, frame rate and
// the process-wide context list. A deviceless context stands in for a back end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qxGfxClasses.h"
#include "qxGfxEnums.h"
#include "qxMetaObject.h"
#include "qxRecordingVisualContext.h"
#include "qxRegistry.h"

namespace {

// Owns one reference and gives it back at the end of the scope, also when an assertion leaves the
// test early. Null is allowed. It is not to be copied, as each copy would release the same
// reference.
template <class T>
struct Held {
    T* object;
    explicit Held(T* o) : object(o) {}
    ~Held()
    {
        if (object)
            object->unref();
    }
    T* operator->() const { return object; }
    T* get() const { return object; }
};

qxMatrix44f translation(float x, float y, float z)
{
    qxMatrix44f m;
    m.makeTranslation(qxVec3f(x, y, z));
    return m;
}
qxMatrix44f scale(float k)
{
    qxMatrix44f m;
    m.makeUniformScale(k);
    return m;
}
// Compares with a small tolerance because products and inverses round, and names the element that
// differs.
void expectMatrix(const qxMatrix44f& actual, const qxMatrix44f& expected)
{
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(actual[k], expected[k], 1e-5f) << "element " << k;
}

// Gives each test a context of its own and puts back the process-wide state that tests share: the
// frame rate sums before a test and the disable flags after it.
class VisualContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vc = qxRecordingVisualContext::instantiateFromPool(nullptr);
        ASSERT_NE(vc, nullptr);
        // The sums belong to the class and not to the context, so frames from an earlier test
        // would otherwise shorten the first window.
        qxVisualContext::resetFrameRateAccumulator();
    }
    void TearDown() override
    {
        // Clearing the flags here also covers a test that stopped halfway, which would otherwise
        // leave a switch forced off for the tests after it.
        for (int flag = 0; flag < kQxGfxDisableFlagCount; ++flag)
            qxVisualContext::setStateDisabled(flag, false);
        // TearDown also runs when the assertion in SetUp failed, and then there is no context to
        // release.
        if (vc)
            vc->unref();
    }
    qxRecordingVisualContext* vc = nullptr;
};

TEST_F(VisualContextTest, ScissorAlwaysEqualsTheViewportAndReservedOperationsAnswerFixedValues)
{
    EXPECT_EQ(vc->getScissorType(), QX_GFX_SCISSOR_TYPE_EQUALS_VIEWPORT);
    // The setter is accepted but has no effect; the next line still reads the old type.
    vc->setScissorType(QX_GFX_SCISSOR_TYPE_INDEPENDENT);
    EXPECT_EQ(vc->getScissorType(), QX_GFX_SCISSOR_TYPE_EQUALS_VIEWPORT);

    uint32_t value = 0;
    // The same all-ones value is both returned and written to the argument, so value starts at 0
    // to show the write.
    EXPECT_EQ(vc->getReservedColorValue(value), 0xFFFFFFFFu);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    EXPECT_EQ(vc->reservedQueryOne(), 1);
    EXPECT_FALSE(vc->reservedTextureQuery(7, 9));
    vc->setReservedHandleA(42);
    vc->setReservedHandleB(43);
    // Both handles read 0 although they were just set to 42 and 43: the setters keep nothing.
    EXPECT_EQ(vc->getReservedHandleA(), 0u);
    EXPECT_EQ(vc->getReservedHandleB(), 0u);
}

TEST_F(VisualContextTest, ContextIndicesFollowInitialisationAndTheFirstInstanceOutlivesItsPredecessor)
{
    Held<qxRecordingVisualContext> first(qxRecordingVisualContext::instantiateFromPool(nullptr));
    Held<qxRecordingVisualContext> second(qxRecordingVisualContext::instantiateFromPool(nullptr));
    ASSERT_NE(first.get(), nullptr);
    ASSERT_NE(second.get(), nullptr);
    // Creating a context does not list it; that happens in initializeBase. The fixture's own
    // context is never initialised here, so it takes no index and first gets 0.
    EXPECT_EQ(first->_contextIndex, -1);
    EXPECT_EQ(qxVisualContext::getFirstInstance(), nullptr);

    first->initializeBase();
    second->initializeBase();
    EXPECT_EQ(first->_contextIndex, 0);
    EXPECT_EQ(second->_contextIndex, 1);
    EXPECT_NE(first->_timer, nullptr);
    EXPECT_EQ(qxVisualContext::getFirstInstance(), first.get());

    // The contexts shut down in the order they were initialised, so the answer has to move on to
    // second and not go empty while a member is left.
    first->shutdownBase();
    EXPECT_EQ(first->_timer, nullptr);
    EXPECT_EQ(qxVisualContext::getFirstInstance(), second.get());
    second->shutdownBase();
    EXPECT_EQ(qxVisualContext::getFirstInstance(), nullptr);

    // The list was released with its last member: a new one numbers from 0 again.
    second->initializeBase();
    EXPECT_EQ(second->_contextIndex, 0);
    // Every initializeBase is paired with a shutdownBase before the context is released, so the
    // list holds no dead entry.
    second->shutdownBase();
}

TEST_F(VisualContextTest, InitialisationReadsAndStoresTheFrameRateSettings)
{
    qxRegistry* registry = qxGetCoreRegistry();
    ASSERT_NE(registry, nullptr);
    qxRegistrySetString(registry, qxRegistry::kGfx, "showFrameRate", "true");
    vc->initializeBase();
    EXPECT_TRUE(vc->_showFrameRate);
    // Both the start value and the fallback are true, so reading false proves that initialisation
    // stored the setting.
    bool stored = true;
    EXPECT_TRUE(registry->getBool(qxRegistry::kGfx, "commandLineFrameRate", &stored, true, false));
    EXPECT_FALSE(stored);
    vc->shutdownBase();
    // The registry is shared by the process, so the setting is put back; otherwise contexts
    // initialised in later tests would show the frame rate.
    qxRegistrySetString(registry, qxRegistry::kGfx, "showFrameRate", "false");
}

TEST_F(VisualContextTest, FrameRateTextChangesOnTheFrameThatCompletesOneAndAHalfSeconds)
{
    vc->_showFrameRate = true;
    // Five frames of 0.25 s add up to 1.25 s, short of the 1.5 s window. The sixth reaches it
    // exactly and sets the text.
    for (int frame = 1; frame <= 5; ++frame) {
        vc->updateFrameRate(0.25f, 0.1f);
        EXPECT_STREQ(qxVisualContext::getFrameRateText(), "") << "frame " << frame;
    }
    vc->updateFrameRate(0.25f, 0.1f);
    EXPECT_STREQ(qxVisualContext::getFrameRateText(), "[ 4: 4]   4 fps/f");
    // The text is drawn every frame, empty until the first window closed.
    std::vector<std::string> drawn = vc->getCallsOf("drawDebugText");
    ASSERT_EQ(drawn.size(), 6u);
    EXPECT_EQ(drawn[0], "drawDebugText(0, 0, \"\")");
    // The sixth frame already draws the new text, so the window is closed before the drawing in
    // the same call.
    EXPECT_EQ(drawn[5], "drawDebugText(0, 0, \"[ 4: 4]   4 fps/f\")");

    // The next window starts from empty sums: mixed frames give their own extremes.
    vc->updateFrameRate(0.5f, 0.1f);
    vc->updateFrameRate(1.0f, 0.1f);
    // Frames of 0.5 s and 1 s run at 2 and 1 frames a second, the two extremes in the brackets. A
    // 4 left over from the first window would show up as the upper one.
    EXPECT_STREQ(qxVisualContext::getFrameRateText(), "[ 1: 2]   1 fps/f");

    // On the command line nothing is drawn; the line is printed once per window.
    vc->_commandLineFrameRate = true;
    // The log still holds the texts drawn above and has to be emptied before checking that no more
    // are drawn.
    vc->clearCalls();
    ::testing::internal::CaptureStdout();
    // The first second does not fill the window, so nothing is printed yet; the second frame
    // brings it to 2 s and prints the line.
    vc->updateFrameRate(1.0f, 0.5f);
    vc->updateFrameRate(1.0f, 0.5f);
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(vc->getCallsOf("drawDebugText").empty());
    EXPECT_STREQ(qxVisualContext::getFrameRateText(), "[ 1: 1]   1 fps/f");
    EXPECT_EQ(printed, "FRAME RATE:       [ 1: 1]   1 fps/f\n");
}

TEST_F(VisualContextTest, PresentingAFrameRunsTheFrameRateStepOnlyWhenItIsShown)
{
    vc->initializeBase();
    ASSERT_TRUE(vc->beginScene());
    vc->drawNonIndexedPrimitives(QX_GFX_DRAW_TRIANGLES, 3, 0);
    ASSERT_TRUE(vc->endSceneAndPresent());
    EXPECT_TRUE(vc->getCallsOf("updateFrameRate").empty());
    // The count is still 3 after presenting while the frame rate is not shown.
    EXPECT_EQ(vc->_primitiveCount, 3);

    vc->_showFrameRate = true;
    ASSERT_TRUE(vc->beginScene());
    ASSERT_TRUE(vc->endSceneAndPresent());
    EXPECT_EQ(vc->getCallsOf("updateFrameRate").size(), 1u);
    // The log was not cleared between the two frames, so one entry of each kind covers both
    // presents.
    EXPECT_EQ(vc->getCallsOf("onFrameEnd").size(), 1u);
    EXPECT_EQ(vc->_primitiveCount, 0);
    vc->shutdownBase();
}

TEST_F(VisualContextTest, InverseViewMatrixIsCachedUntilTheViewChanges)
{
    qxMatrix44f inverse;
    vc->getInverseViewMatrix(inverse);
    expectMatrix(inverse, qxMatrix44f::identityMatrix);

    vc->setViewMatrix(translation(5, 0, 0));
    vc->getInverseViewMatrix(inverse);
    expectMatrix(inverse, translation(-5, 0, 0));
    // Reading the inverse clears the dirty flag, which setViewMatrix had raised; until it is
    // raised again the cached matrix is answered.
    EXPECT_FALSE(vc->_viewMatrixDirty);

    // Without a new setViewMatrix the cached inverse is answered as it is.
    vc->_viewMatrixHint = translation(9, 9, 9);
    vc->getInverseViewMatrix(inverse);
    expectMatrix(inverse, translation(-5, 0, 0));

    // A singular view keeps the last good inverse; the view itself is kept.
    vc->setViewMatrix(qxMatrix44f::zeroMatrix);
    vc->getInverseViewMatrix(inverse);
    expectMatrix(inverse, translation(-5, 0, 0));
    qxMatrix44f view;
    vc->getViewMatrix(view);
    expectMatrix(view, qxMatrix44f::zeroMatrix);
}

TEST_F(VisualContextTest, BlendMatricesKeepAlignedInverseTransposesWithoutTranslation)
{
    // The palette mixes translations with a scale, because an inverse transpose without its
    // translation turns the first into the identity and the second into a scale of 0.5.
    const qxMatrix44f palette[3] = {translation(1, 2, 3), scale(2), translation(0, 0, 1)};
    // The answer counts accepted calls and not matrices: setting two matrices first gives 1, and
    // the next accepted call gives 2.
    EXPECT_EQ(vc->setBlendMatrices(2, palette), 1u);
    EXPECT_EQ(vc->_blendMatricesCount, 2);
    // The context keeps the caller's pointer and does not copy the palette, so the array has to
    // stay alive while it is set. The inverse transposes live in a block of the context's own.
    EXPECT_EQ(vc->_blendMatrices, static_cast<const void*>(palette));
    ASSERT_NE(vc->_inverseTranspose, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(vc->_inverseTranspose) % 16, 0u);
    const qxMatrix44f* block = static_cast<const qxMatrix44f*>(vc->_inverseTranspose);
    expectMatrix(block[0], qxMatrix44f::identityMatrix);
    expectMatrix(block[1], scale(0.5f));
    EXPECT_EQ(vc->_inverseTransposeCount, 2u);

    EXPECT_EQ(vc->setBlendMatrices(3, palette), 2u);
    // Three matrices do not fit the block made for two, so it grows. The call with one matrix
    // afterwards leaves it at 3.
    EXPECT_EQ(vc->_inverseTransposeCount, 3u);
    EXPECT_EQ(vc->setBlendMatrices(1, palette), 3u);
    EXPECT_EQ(vc->_inverseTransposeCount, 3u);  // a smaller palette keeps the block

    // Counts that no block holds are refused and change nothing.
    EXPECT_EQ(vc->setBlendMatrices(-1, palette), 3u);
    EXPECT_EQ(vc->setBlendMatrices(2, nullptr), 3u);
    EXPECT_EQ(vc->_blendMatricesCount, 1);
}

TEST_F(VisualContextTest, GammaBuildsTheRampFromItsFormulaAndARampSetDirectlyForgetsIt)
{
    float gamma = 0;
    // No gamma has been set yet, so there is none to answer.
    EXPECT_FALSE(vc->getGamma(gamma));
    ASSERT_TRUE(vc->setGamma(1.0f));
    uint16_t ramp[kQxGfxGammaRampSize];
    ASSERT_TRUE(vc->getGammaRamp(ramp));
    // Entry k is 65535 * ((k + 1) / 256)^(1 / gamma), rounded. With gamma 1, entry 0 is 255.996,
    // which rounds to 256, and entry 255 is 65535.
    EXPECT_EQ(ramp[0], 256);
    EXPECT_EQ(ramp[255], 65535);
    for (int k = 1; k < 256; ++k) {
        // The exact step is 65535 / 256 = 255.996, so rounded neighbours differ by 255 or 256.
        int step = ramp[k] - ramp[k - 1];
        EXPECT_TRUE(step == 255 || step == 256) << "entry " << k;
    }
    // The ramp is three runs of 256 entries, and a single gamma fills all three alike.
    EXPECT_EQ(0, std::memcmp(ramp, ramp + 256, 256 * sizeof(uint16_t)));
    EXPECT_EQ(0, std::memcmp(ramp, ramp + 512, 256 * sizeof(uint16_t)));
    EXPECT_TRUE(vc->getGamma(gamma));
    EXPECT_FLOAT_EQ(gamma, 1.0f);

    ASSERT_TRUE(vc->setGamma(2.0f));
    vc->getGammaRamp(ramp);
    EXPECT_EQ(ramp[63], 32768);  // 65535 * (64/256)^(1/2) = 32767.5
    EXPECT_EQ(ramp[0], 4096);    // 65535 * (1/256)^(1/2) = 4095.94

    // The values are the very ones that gamma 2 produced, yet the gamma is forgotten: a ramp set
    // directly is not traced back to a formula.
    ASSERT_TRUE(vc->setGammaRamp(ramp));
    EXPECT_FALSE(vc->getGamma(gamma));

    // A gamma of 0 or below has no ramp: refused, the ramp stays.
    EXPECT_FALSE(vc->setGamma(0.0f));
    // The formula divides by gamma, so 0 has no result, and a negative value is refused along with
    // it.
    EXPECT_FALSE(vc->setGamma(-1.0f));
    uint16_t after[kQxGfxGammaRampSize];
    vc->getGammaRamp(after);
    EXPECT_EQ(0, std::memcmp(ramp, after, sizeof ramp));
}

// Ties a disable flag to the setter and getter it governs, so one loop can check all the switches.
// Those that exist per texture unit fix a unit inside the lambdas.
struct SwitchCase {
    const char* name;
    int flag;
    std::function<void(qxVisualContext*, bool)> set;
    std::function<bool(qxVisualContext*)> get;
};

TEST_F(VisualContextTest, DisableFlagsForceTheirSwitchesOff)
{
    const std::vector<SwitchCase> cases = {
        {"lighting", QX_GFX_DISABLE_LIGHTING, [](qxVisualContext* c, bool b) { c->setLightingEnabled(b); },
         [](qxVisualContext* c) { return c->getLightingEnabled(); }},
        {"texture", QX_GFX_DISABLE_TEXTURE, [](qxVisualContext* c, bool b) { c->setTextureEnabled(3, b); },
         [](qxVisualContext* c) { return c->getTextureEnabled(3); }},
        {"blending", QX_GFX_DISABLE_BLENDING, [](qxVisualContext* c, bool b) { c->setBlendingEnabled(b); },
         [](qxVisualContext* c) { return c->getBlendingEnabled(); }},
        {"texture matrix", QX_GFX_DISABLE_TEXTUREMATRIX,
         [](qxVisualContext* c, bool b) { c->setTextureMatrixEnabled(1, b); },
         [](qxVisualContext* c) { return c->getTextureMatrixEnabled(1); }},
        {"fog", QX_GFX_DISABLE_FOG, [](qxVisualContext* c, bool b) { c->setFogEnabled(b); },
         [](qxVisualContext* c) { return c->getFogEnabled(); }},
        {"depth test", QX_GFX_DISABLE_DEPTHTEST, [](qxVisualContext* c, bool b) { c->setDepthTestEnabled(b); },
         [](qxVisualContext* c) { return c->getDepthTestEnabled(); }},
        {"vertex blending", QX_GFX_DISABLE_VERTEXBLENDING,
         [](qxVisualContext* c, bool b) { c->setVertexBlendingEnabled(b); },
         [](qxVisualContext* c) { return c->getVertexBlendingEnabled(); }},
        {"alpha test", QX_GFX_DISABLE_ALPHATEST, [](qxVisualContext* c, bool b) { c->setAlphaTestEnabled(b); },
         [](qxVisualContext* c) { return c->getAlphaTestEnabled(); }},
        {"culling", QX_GFX_DISABLE_CULLFACE, [](qxVisualContext* c, bool b) { c->setCullingEnabled(b); },
         [](qxVisualContext* c) { return c->getCullingEnabled(); }},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The switch must work with the flag clear, or the later false would prove nothing.
        c.set(vc, true);
        EXPECT_TRUE(c.get(vc));
        qxVisualContext::setStateDisabled(c.flag, true);
        EXPECT_TRUE(qxVisualContext::isStateDisabled(c.flag));
        // The switch is set again after each change of the flag, so what is checked is the flag's
        // effect on the setter and not on a value stored earlier.
        c.set(vc, true);
        EXPECT_FALSE(c.get(vc));
        qxVisualContext::setStateDisabled(c.flag, false);
        // Clearing the flag is followed by a new set before reading; the test does not expect the
        // value to return by itself.
        c.set(vc, true);
        EXPECT_TRUE(c.get(vc));
    }
    // Flags outside 0-9 do not exist.
    qxVisualContext::setStateDisabled(12, true);
    EXPECT_FALSE(qxVisualContext::isStateDisabled(12));
}

TEST_F(VisualContextTest, SettersStoreWhatGettersAnswer)
{
    vc->setStencilOperations(QX_GFX_STENCIL_OPERATION_ZERO, QX_GFX_STENCIL_OPERATION_INCR,
                             QX_GFX_STENCIL_OPERATION_INVERT);
    // The outputs start at -1, so one that the getter leaves unwritten shows up. Three different
    // operations reveal a swapped pair.
    int fail = -1, pass = -1, depthFail = -1;
    vc->getStencilOperations(fail, pass, depthFail);
    EXPECT_EQ(fail, QX_GFX_STENCIL_OPERATION_ZERO);
    EXPECT_EQ(pass, QX_GFX_STENCIL_OPERATION_INCR);
    EXPECT_EQ(depthFail, QX_GFX_STENCIL_OPERATION_INVERT);

    vc->setColorPacked(0xFF0000FFu);
    EXPECT_EQ(vc->getColorPacked(), 0xFF0000FFu);
    vc->setClearColor(qxVec4f(0, 1, 0, 1));
    qxVec4f colour;
    vc->getClearColor(colour);
    EXPECT_FLOAT_EQ(colour.y, 1.0f);

    // The value is set for colour and alpha together and read back through alpha alone. On the way
    // 3 | 0x20000 is split into the argument 3 and the flag 0x20000.
    vc->setTextureStageArgument(2, QX_MULTITEXTURE_FUNCTION_TYPE_COLOR_AND_ALPHA, 1, 3 | 0x20000);
    int argument = -1, flags = -1;
    vc->getTextureStageArgument(2, QX_MULTITEXTURE_FUNCTION_TYPE_ALPHA, 1, argument, flags);
    EXPECT_EQ(argument, 3);
    EXPECT_EQ(flags, 0x20000);

    vc->setTextureTransformFlags(4, 3, true);
    EXPECT_EQ(vc->getTextureTransformCoordCount(4), 3);
    EXPECT_TRUE(vc->isTextureTransformProjected(4));
    // Unit 5 was never set and answers -1, so the flags of unit 4 did not spill over.
    EXPECT_EQ(vc->getTextureTransformCoordCount(5), -1);

    // Units outside 0-7 are ignored.
    vc->setTextureEnabled(8, true);
    EXPECT_FALSE(vc->getTextureEnabled(8));
    EXPECT_FALSE(vc->getTextureEnabled(-1));
}

TEST_F(VisualContextTest, LightsKeepTheirValuesPerIdAndFreedIdsAreReused)
{
    // Ids are handed out from 0, and the lowest freed one comes back below.
    int a = vc->createLight(QX_GFX_LIGHT_TYPE_DIRECTIONAL);
    int b = vc->createLight(QX_GFX_LIGHT_TYPE_SPOT);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(vc->getLightType(b), QX_GFX_LIGHT_TYPE_SPOT);
    vc->setLightDiffuse(a, qxVec4f(1, 0, 0, 1));
    vc->setLightDiffuse(b, qxVec4f(0, 0, 1, 1));
    vc->setLightPosition(b, qxVec3f(1, 2, 3));
    vc->setLightSpotCutoff(b, 30);
    qxVec4f diffuse;
    // Each light has a different channel set, so values stored under the wrong id would show.
    vc->getLightDiffuse(a, diffuse);
    EXPECT_FLOAT_EQ(diffuse.x, 1.0f);
    vc->getLightDiffuse(b, diffuse);
    EXPECT_FLOAT_EQ(diffuse.z, 1.0f);
    qxVec3f position;
    vc->getLightPosition(b, position);
    EXPECT_FLOAT_EQ(position.z, 3.0f);
    EXPECT_FLOAT_EQ(vc->getLightSpotCutoff(b), 30.0f);

    EXPECT_TRUE(vc->setLightEnabled(a, true));
    EXPECT_TRUE(vc->isLightEnabled(a));
    vc->destroyLight(a);
    EXPECT_FALSE(vc->isLightEnabled(a));
    // destroyLight switches the light off through setLightEnabled, so that call appears in the log
    // although the test did not make it.
    EXPECT_EQ(vc->getCallsOf("setLightEnabled").back(), "setLightEnabled(0, false) -> true");
    // Id 0 is used again at once, and the new light must start disabled whatever its predecessor
    // was.
    EXPECT_EQ(vc->createLight(QX_GFX_LIGHT_TYPE_POINT), 0);
    EXPECT_FALSE(vc->isLightEnabled(0));

    // Ids that were never handed out are ignored.
    EXPECT_FALSE(vc->setLightEnabled(99, true));
    EXPECT_FALSE(vc->setLightEnabled(-1, true));
    EXPECT_EQ(vc->getLightType(99), -1);
}

TEST_F(VisualContextTest, MatrixStackOperations)
{
    const qxMatrix44f a = translation(1, 2, 3);
    const qxMatrix44f b = scale(2);
    qxMatrix44f ab, ba;
    // A translation and a scale do not commute, so ab and ba differ and a product taken in the
    // wrong order is caught.
    ab.multiply(a, b);
    ba.multiply(b, a);
    const int stack = QX_GFX_MATRIX_STACK_MODELVIEW;
    // The stack is also read directly, because the depth and the changed mark are checked as
    // fields.
    qxGfxMatrixStack* s = vc->matrixStack(stack);
    ASSERT_NE(s, nullptr);

    // One operation with the depth and top expected after it. Each step works on the stack the one
    // before it left, so the steps cannot be reordered.
    struct Step {
        const char* name;
        std::function<void()> run;
        int count;
        qxMatrix44f top;
    };
    // The depth goes 1, 2, 2, 1, 1, 1, 2, 3. Popping the product ab brings back a, which shows
    // that pushMatrix made a copy; the last step multiplies a onto the pushed ab.
    const std::vector<Step> steps = {
        {"setMatrix on an empty stack", [&] { vc->setMatrix(stack, a); }, 1, a},
        {"pushMatrix copies the top", [&] { vc->pushMatrix(stack); }, 2, a},
        {"multiplyMatrix: top x m", [&] { vc->multiplyMatrix(stack, b); }, 2, ab},
        {"popMatrix", [&] { vc->popMatrix(stack); }, 1, a},
        {"preMultiplyMatrix: m x top", [&] { vc->preMultiplyMatrix(stack, b); }, 1, ba},
        {"setMatrix replaces the top", [&] { vc->setMatrixAlias(stack, a); }, 1, a},
        {"pushAndMultiplyMatrix", [&] { vc->pushAndMultiplyMatrix(stack, b); }, 2, ab},
        {"pushAndPreMultiplyMatrix", [&] { vc->pushAndPreMultiplyMatrix(stack, a); }, 3, [&] {
             qxMatrix44f m;
             m.multiply(a, ab);
             return m;
         }()},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The mark is cleared before each step, so a mark left by the previous one cannot hide an
        // operation that forgets to set it.
        s->changed = false;
        step.run();
        EXPECT_TRUE(s->changed);
        EXPECT_EQ(s->count, step.count);
        qxMatrix44f top;
        vc->getMatrix(stack, top);
        expectMatrix(top, step.top);
    }
    vc->setMatrixStackCapacity(stack, 40);
    EXPECT_EQ(vc->getMatrixStackCapacity(stack), 40);
    // Changing the capacity keeps the three matrices already on the stack.
    EXPECT_EQ(s->count, 3);

    // Stack 15 does not exist: every operation leaves everything alone.
    EXPECT_EQ(vc->matrixStack(15), nullptr);
    vc->setMatrix(15, a);
    vc->pushMatrix(15);
    vc->popMatrix(15);
    vc->multiplyMatrix(15, b);
    // The output starts as b and must still be b, since getMatrix writes nothing for a stack that
    // does not exist.
    qxMatrix44f untouched = b;
    vc->getMatrix(15, untouched);
    expectMatrix(untouched, b);
    EXPECT_EQ(vc->getMatrixStackCapacity(15), 0);
    // Popping an empty stack leaves it empty.
    vc->popMatrix(QX_GFX_MATRIX_STACK_PROJECTION);
    vc->popMatrix(QX_GFX_MATRIX_STACK_PROJECTION);
    EXPECT_EQ(vc->matrixStack(QX_GFX_MATRIX_STACK_PROJECTION)->count, 0);
}

TEST_F(VisualContextTest, DefaultStateRestoresEveryGroupInOrder)
{
    qxRegistry* registry = qxGetCoreRegistry();
    ASSERT_NE(registry, nullptr);
    // These settings steer the result below: cullMode 1 gives front face culling and cullEnable
    // switches it on.
    qxRegistrySetInt(registry, qxRegistry::kGfx, "cullMode", 1);
    qxRegistrySetString(registry, qxRegistry::kGfx, "cullEnable", "true");

    // Two states are moved away from their defaults first, so their later values must come from
    // the reset and not from a new context.
    vc->setDepthFunction(QX_GFX_DEPTH_TEST_FUNCTION_ALWAYS);
    vc->setBlendingEnabled(true);
    vc->setDefaultState(QX_GFX_DEFAULT_STATE_ALL);

    EXPECT_EQ(vc->getDepthFunction(), QX_GFX_DEPTH_TEST_FUNCTION_LEQUAL);
    EXPECT_FLOAT_EQ(vc->getFogEnd(), 1000.0f);
    EXPECT_FLOAT_EQ(vc->getFogStart(), 1.0f);
    EXPECT_EQ(vc->getFogMode(), QX_GFX_FOG_MODE_EXP2);
    EXPECT_EQ(vc->getStencilMask(), 0xFFFFFFFFu);
    EXPECT_EQ(vc->getStencilWriteMask(), 0xFFFFFFFFu);
    EXPECT_EQ(vc->getStencilFunction(), QX_GFX_STENCIL_FUNCTION_ALWAYS);
    EXPECT_EQ(vc->getBlendSourceFactor(), QX_GFX_BLENDING_FUNCTION_SOURCE_ALPHA);
    EXPECT_EQ(vc->getBlendDestinationFactor(), QX_GFX_BLENDING_FUNCTION_ONE_MINUS_SOURCE_ALPHA);
    EXPECT_FALSE(vc->getBlendingEnabled());
    EXPECT_TRUE(vc->getSpecularEnabled());
    EXPECT_EQ(vc->getAlphaFunction(), QX_GFX_ALPHA_FUNCTION_GEQUAL);
    EXPECT_TRUE(vc->getDepthTestEnabled());
    EXPECT_TRUE(vc->getDepthWriteEnabled());
    EXPECT_TRUE(vc->getClippingEnabled());
    EXPECT_EQ(vc->getShadingMode(), QX_GFX_SHADING_MODE_SMOOTH);
    EXPECT_TRUE(vc->getCullingEnabled());
    EXPECT_EQ(vc->getCullFaceMode(), QX_GFX_CULL_FACE_MODE_FRONT);
    EXPECT_EQ(vc->getRenderMode(), QX_GFX_RENDER_MODE_FILL);
    EXPECT_EQ(vc->getTextureFunction(0), QX_GFX_TEXTURE_FUNCTION_MODULATE);
    EXPECT_FLOAT_EQ(vc->getClearDepth(), 1.0f);
    qxVec4f colour;
    vc->getMaterialEmission(colour);
    EXPECT_FLOAT_EQ(colour.w, 1.0f);
    vc->getColor(colour);
    EXPECT_FLOAT_EQ(colour.x, 1.0f);
    EXPECT_EQ(vc->getCallsOf("setVertexArray").size(), 16u);

    // The settings read are stored when absent.
    int stored = -1;
    // Reading with -1 as fallback tells a stored setting from a missing one: the reset itself must
    // have written 1 for shadingMode and 0 for fillMode.
    EXPECT_TRUE(registry->getInt(qxRegistry::kGfx, "shadingMode", &stored, -1, false));
    EXPECT_EQ(stored, 1);
    EXPECT_TRUE(registry->getInt(qxRegistry::kGfx, "fillMode", &stored, -1, false));
    EXPECT_EQ(stored, 0);

    // The groups run in the fixed order, each setter through the interface.
    vc->clearCalls();
    vc->setDefaultState(QX_GFX_DEFAULT_STATE_LIGHTING | QX_GFX_DEFAULT_STATE_BLEND_MODE);
    // Two group bits are combined into the 9 of the first line. setBlendFunction passes its pair
    // on to the two factor setters, which is why 4 and 5 appear again one by one.
    const std::vector<std::string> expected = {
        "setDefaultState(9)",
        "setLightingEnabled(false)",
        "setNormalizeNormals(false)",
        "setAmbientColor((0,0,0,0))",
        "setBlendingEnabled(false)",
        "setBlendFunction(4, 5)",
        "setBlendSourceFactor(4)",
        "setBlendDestinationFactor(5)",
    };
    EXPECT_EQ(vc->getCalls(), expected);

    // The shared registry goes back to no culling, so later contexts do not pick up this test's
    // settings.
    qxRegistrySetInt(registry, qxRegistry::kGfx, "cullMode", 0);
    qxRegistrySetString(registry, qxRegistry::kGfx, "cullEnable", "false");
}

TEST_F(VisualContextTest, DefaultTextureStateCoversTheReportedStagesUpToSixteen)
{
    // At least unit 0 is reset even when 0 stages are reported, and 16 units are the ceiling.
    // Reports up to 512 are capped at it, while 513 and 1000 fall back to one unit.
    const struct {
        unsigned int stages;
        size_t units;
    } cases[] = {{0, 1}, {1, 1}, {4, 4}, {16, 16}, {20, 16}, {512, 16}, {513, 1}, {1000, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stages);
        vc->setCapabilityAnswer(QX_GFX_CAPABILITY_MAX_TEXTURE_STAGES, c.stages);
        vc->clearCalls();
        vc->setDefaultState(QX_GFX_DEFAULT_STATE_TEXTURE);
        EXPECT_EQ(vc->getCallsOf("setTextureEnabled").size(), c.units);
        EXPECT_EQ(vc->getCallsOf("setTextureCoordSource").size(), c.units);
    }
}

TEST_F(VisualContextTest, MultiplePrimitivesSplitTheLengthArrayIntoStrips)
{
    Held<qxPrimLengthArray> lengths(static_cast<qxPrimLengthArray*>(
        qxPrimLengthArray::getMetaObject()->createInstance(nullptr)));
    ASSERT_NE(lengths.get(), nullptr);
    // Each entry is the vertex count of one strip. The object is pointed at this local array and
    // does not get a copy.
    uint32_t entries[] = {4, 5, 1, 3};
    lengths->_lengthData = entries;
    lengths->_numStrips = 4;
    vc->setPrimLengthArray(lengths.get());

    vc->clearCalls();
    // After the kind come the number of strips, the first vertex and the first entry to use. A
    // strip of n vertices has n - 2 triangles: 4 vertices give 2 from vertex 0, and 5 give 3 from
    // vertex 4.
    EXPECT_EQ(vc->drawMultiplePrimitives(QX_GFX_DRAW_MULTIPLE_TRIANGLE_STRIPS, 2, 0, 0), kSuccess);
    std::vector<std::string> draws = vc->getCallsOf("drawNonIndexedPrimitives");
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0], "drawNonIndexedPrimitives(4, 2, 0) -> 0");
    EXPECT_EQ(draws[1], "drawNonIndexedPrimitives(4, 3, 4) -> 0");

    // A strip too short for one primitive draws nothing but still uses its vertices.
    vc->clearCalls();
    // Starting at entry 1, the strips have 5, 1 and 3 vertices from vertex 10. The first draws 4
    // lines at 10, the single vertex at 15 draws none, and the last draws 2 lines at 16.
    EXPECT_EQ(vc->drawMultiplePrimitives(QX_GFX_DRAW_MULTIPLE_LINE_STRIPS, 3, 10, 1), kSuccess);
    draws = vc->getCallsOf("drawNonIndexedPrimitives");
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0], "drawNonIndexedPrimitives(2, 4, 10) -> 0");
    EXPECT_EQ(draws[1], "drawNonIndexedPrimitives(2, 2, 16) -> 0");

    // Strips past the array, negative counts and unknown kinds are refused whole.
    vc->clearCalls();
    // Two strips from entry 3 would need a fifth entry. The check comes before the first draw, so
    // the strip that does exist is not drawn either.
    EXPECT_EQ(vc->drawMultiplePrimitives(QX_GFX_DRAW_MULTIPLE_TRIANGLE_FANS, 2, 0, 3), kFailure);
    EXPECT_EQ(vc->drawMultiplePrimitives(QX_GFX_DRAW_MULTIPLE_TRIANGLE_FANS, -1, 0, 0), kFailure);
    // Adding one strip to 0x7FFFFFFF overflows a signed int, so the range test must not rely on
    // that sum.
    EXPECT_EQ(vc->drawMultiplePrimitives(QX_GFX_DRAW_MULTIPLE_TRIANGLE_FANS, 1, 0, 0x7FFFFFFF), kFailure);
    EXPECT_EQ(vc->drawMultiplePrimitives(7, 1, 0, 0), kFailure);
    EXPECT_TRUE(vc->getCallsOf("drawNonIndexedPrimitives").empty());

    vc->setPrimLengthArray(nullptr);
    EXPECT_EQ(vc->drawMultiplePrimitives(QX_GFX_DRAW_MULTIPLE_TRIANGLE_STRIPS, 1, 0, 0), kFailure);
    // Locals die in reverse order, so entries is gone before lengths is released; without this the
    // object would still point at it.
    lengths->_lengthData = nullptr;
}

TEST_F(VisualContextTest, DrawingWithoutTheIndexArrayRestoresIt)
{
    Held<qxIndexArray> indices(
        static_cast<qxIndexArray*>(qxIndexArray::getMetaObject()->createInstance(nullptr)));
    ASSERT_NE(indices.get(), nullptr);
    vc->setIndexArray(indices.get());
    vc->clearCalls();
    // The index array is taken off for the draw and bound again afterwards. The call must
    // therefore come out as non-indexed although an array is set.
    EXPECT_EQ(vc->drawWithoutIndexArray(QX_GFX_DRAW_TRIANGLES, 2, 6), kSuccess);
    EXPECT_EQ(vc->getIndexArray(), indices.get());
    EXPECT_EQ(vc->getCallsOf("drawNonIndexedPrimitives").size(), 1u);
    EXPECT_TRUE(vc->getCallsOf("drawIndexedPrimitives").empty());

    // With it bound, drawPrimitives draws indexed.
    vc->clearCalls();
    vc->drawPrimitives(QX_GFX_DRAW_TRIANGLES, 2, 6);
    EXPECT_EQ(vc->getCallsOf("drawIndexedPrimitives").size(), 1u);
    // The fixture's context outlives indices, so the array is unbound before its holder lets go of
    // it.
    vc->setIndexArray(nullptr);
}

TEST_F(VisualContextTest, DriverDatabaseStepAsksTheContextUnlessIgnored)
{
    qxRegistry* registry = qxGetCoreRegistry();
    ASSERT_NE(registry, nullptr);
    qxRegistrySetString(registry, qxRegistry::kGfx, "ignoreDriverDatabase", "true");
    vc->applyDriverDatabase();
    // With the database ignored the step ends before asking the context to describe its driver.
    EXPECT_TRUE(vc->getCallsOf("describeDriver").empty());

    // The false value makes the step run and, being the last one written, also leaves it switched
    // on for later tests.
    qxRegistrySetString(registry, qxRegistry::kGfx, "ignoreDriverDatabase", "false");
    vc->applyDriverDatabase();
    EXPECT_EQ(vc->getCallsOf("describeDriver").size(), 1u);
}

TEST_F(VisualContextTest, OperationsThatNeedADeviceReportAndFail)
{
    EXPECT_EQ(vc->createTextureFull(4, 4, 0, 0, 0, 0, 1, 0), -1);
    // The short form goes through createTextureFull, which is why the log holds two of those calls
    // after one direct use.
    EXPECT_EQ(vc->createTexture(4, 4, 0, 0, 0), -1);
    EXPECT_EQ(vc->getCallsOf("createTextureFull").size(), 2u);  // the short form forwards
    EXPECT_EQ(vc->createCubeTexture(4, 4, 0, 0, 0, 1), -1);
    // A cube texture takes the same path with 6 in the seventh argument, where the direct call
    // above passed 1.
    EXPECT_EQ(vc->getCallsOf("createTextureFull").back(), "createTextureFull(4, 4, 0, 0, 0, 1, 6, 1) -> -1");
    EXPECT_FALSE(vc->bindTexture(0, 0));
    EXPECT_EQ(vc->createPixelShader("ps", nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    // An operation that answers an object reports failure with null, where those answering a
    // handle use -1.
    EXPECT_EQ(vc->createCpuBlendedVertexArray(nullptr), nullptr);
}

}  // namespace
