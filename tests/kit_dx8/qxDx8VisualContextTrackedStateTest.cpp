// The values tracked states give shader constants on the Direct3D 8 context,
// their modifiers and refusals, and the older trackable tables as bindings.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "kitDx8TestSupport.h"
#include "qxDx8Classes.h"
#include "qxGfxClasses.h"
#include "qxGfxEnums.h"
#include "qxMathMetaFields.h"

namespace {

using namespace d3d8;

// Builds a pooled modifier list that keeps the order of the braces, since a request takes its
// modifiers as a sequence. The caller owns the one reference and must release it; the fixture does
// so through mods.
qxGfxStateModifierList* modifiers(std::initializer_list<int> values)
{
    auto* list = qxGfxStateModifierList::instantiateFromPool(nullptr);
    // The 4 is the byte size of one element, an int. TrackableTablesBecomeConstantBindings reads
    // such lists back as int32_t.
    for (int v : values)
        list->appendElement(&v, 4);
    return list;
}

// Gives each test its own initialised context and two reusable output lists. A test sets state on
// the context, calls vector() or matrix() to ask for values, checks the returned count and then
// reads the answers with v() and mat(). The next call of the same helper overwrites those answers.
class TrackedValuesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setGfxSettings("");
        context = makeContext(16, 16);
        ASSERT_NE(context, nullptr);
        // A failed assertion here skips the test body, but gtest still runs TearDown, so the
        // members may be null there.
        ASSERT_EQ(context->initializeDevice(), kSuccess) << context->getDeviceError();
        vectors = qxVec4fList::instantiateFromPool(nullptr);
        matrices = qxMatrix44fList::instantiateFromPool(nullptr);
    }
    void TearDown() override
    {
        qxRelease(vectors);
        qxRelease(matrices);
        qxRelease(mods);
        // SetUp can stop with no context, hence the check before the member call.
        if (context)
            context->unref();
    }
    // getStateValue for n values from element e; the list keeps the answer.
    int vector(int state, int e, int n, std::initializer_list<int> m = {})
    {
        // The request carries no count of its own, so the size of the list is what tells the
        // context how many values are wanted. A negative n becomes an empty list.
        vectors->resize(n < 0 ? 0 : n, int(sizeof(qxVec4f)));
        // Fills the list with a marker, so that a value left over from an earlier call, or one the
        // context did not write, cannot pass for an answer. No expected vector has -7 in all four
        // components.
        for (int i = 0; i < vectors->getCount(); ++i)
            vectors->at(i) = qxVec4f(-7, -7, -7, -7);
        // The previous modifier list is dropped here and not right after its request. The fixture
        // keeps its own reference to the current one until the next call or TearDown.
        qxRelease(mods);
        // An empty brace list is sent as a null pointer, not as a list of length zero.
        mods = m.size() ? modifiers(m) : nullptr;
        vectors->ref();  // the operation drops the request's reference
        return context->getStateValue({state, e, vectors, mods});
    }
    // The matrix twin of vector(): the list size is again the number of values asked, and the
    // return value is the number answered or -1 for a refusal.
    int matrix(int state, int e, int n, std::initializer_list<int> m = {})
    {
        matrices->resize(n < 0 ? 0 : n, int(sizeof(qxMatrix44f)));
        qxMatrix44f zero;
        // Zero is the marker for matrices. Each matrix the tests expect has at least one element
        // that is not zero, so an entry that was not written fails the comparison.
        std::fill(zero.m, zero.m + 16, 0.0f);
        for (int i = 0; i < matrices->getCount(); ++i)
            matrices->at(i) = zero;
        qxRelease(mods);
        mods = m.size() ? modifiers(m) : nullptr;
        // Balances the reference that getMatrixStateValue drops. Without it the fixture's own
        // reference would go and the list could not be used again.
        matrices->ref();
        return context->getMatrixStateValue({state, e, matrices, mods});
    }
    qxVec4f v(int i) const { return vectors->get(i); }
    qxMatrix44f mat(int i) const { return matrices->get(i); }

    // SetUp and the two request helpers fill these. Each non-null pointer stands for one reference
    // that TearDown gives back.
    qxDxVisualContext* context = nullptr;
    qxVec4fList* vectors = nullptr;
    qxMatrix44fList* matrices = nullptr;
    qxGfxStateModifierList* mods = nullptr;
};

// The tolerance is absolute. For large values it amounts to equality: near 765 neighbouring floats
// are about 0.00006 apart, so the blend helper's w has to match to the last bit.
void expectVec(const qxVec4f& a, float x, float y, float z, float w, const char* what)
{
    EXPECT_NEAR(a.x, x, 1e-5f) << what;
    EXPECT_NEAR(a.y, y, 1e-5f) << what;
    EXPECT_NEAR(a.z, z, 1e-5f) << what;
    EXPECT_NEAR(a.w, w, 1e-5f) << what;
}

// Compares all 16 elements as a flat array, with a wider tolerance than for vectors because some
// of the matrices come from products and inversions.
void expectMatrix(const qxMatrix44f& a, const qxMatrix44f& b, const char* what)
{
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(a.m[k], b.m[k], 1e-4f) << what << " element " << k;
}

// In this layout the offsets sit in the fourth row, m[12] to m[14], and points multiply from the
// left as row vectors.
qxMatrix44f translation(float x, float y, float z)
{
    qxMatrix44f m;
    m.makeTranslation(qxVec3f(x, y, z));
    return m;
}

TEST_F(TrackedValuesTest, SingleValueStatesFromTheMaterialTheSceneAndTheFog)
{
    // The colours go in as ambient, diffuse, specular and emission, followed by the shininess. All
    // four differ, so a mix-up between them shows in the table below.
    context->setMaterial(qxVec4f(0.1f, 0.2f, 0.3f, 0.4f), qxVec4f(0.5f, 0.6f, 0.7f, 0.8f),
                         qxVec4f(0.9f, 0.8f, 0.7f, 0.6f), qxVec4f(0.05f, 0.04f, 0.03f, 0.02f), 12);
    // With emission 0.05, 0.04, 0.03 and ambient 0.1, 0.2, 0.3, the ambient material sum is 0.05 +
    // 0.1 x 0.5 = 0.1, then 0.04 + 0.2 x 0.5 = 0.14, then 0.03 + 0.3 x 1 = 0.33. No light is on,
    // so the lighting ambient gives the same figures.
    context->setAmbientColor(qxVec4f(0.5f, 0.5f, 1.0f, 1.0f));
    context->setFogColor(qxVec4f(0.25f, 0.5f, 0.75f, 1));
    // Density, start and end fill x, y and z of the fog parameters. The w component is 1 / (end -
    // start), here 1 / (110 - 10) = 0.01.
    context->setFogDensity(0.5f);
    context->setFogStart(10);
    context->setFogEnd(110);
    struct Case {
        int state;
        float x, y, z, w;
    } cases[] = {
        {QX_GFX_STATE_CONSTANT_ZERO, 0, 0, 0, 0},
        {QX_GFX_STATE_CONSTANT_BLENDHELPER, 1.0f, 0.5f, 0.0f, 765.01f},
        {QX_GFX_STATE_MATERIAL_AMBIENT, 0.1f, 0.2f, 0.3f, 0.4f},
        {QX_GFX_STATE_MATERIAL_DIFFUSE, 0.5f, 0.6f, 0.7f, 0.8f},
        {QX_GFX_STATE_MATERIAL_SPECULAR, 0.9f, 0.8f, 0.7f, 0.6f},
        {QX_GFX_STATE_MATERIAL_EMISSION, 0.05f, 0.04f, 0.03f, 0.02f},
        {QX_GFX_STATE_MATERIAL_SHININESS, 12, 0, 0, 1},
        {QX_GFX_STATE_LIGHTMODEL_SCENEAMBIENT, 0.5f, 0.5f, 1.0f, 1.0f},
        // Emission + ambient x scene ambient, alpha from the diffuse colour.
        {QX_GFX_STATE_LIGHTMODEL_SCENEAMBIENTMATERIAL, 0.1f, 0.14f, 0.33f, 0.8f},
        {QX_GFX_STATE_LIGHTMODEL_LIGHTINGAMBIENT, 0.1f, 0.14f, 0.33f, 0.8f},
        {QX_GFX_STATE_FOG_COLOR, 0.25f, 0.5f, 0.75f, 1},
        {QX_GFX_STATE_FOG_PARAMETERS, 0.5f, 10, 110, 0.01f},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(vector(c.state, 0, 1), 1) << qxGfxBuiltInStateName(c.state);
        expectVec(v(0), c.x, c.y, c.z, c.w, qxGfxBuiltInStateName(c.state));
        // One value from element 0 only.
        EXPECT_EQ(vector(c.state, 0, 2), -1) << qxGfxBuiltInStateName(c.state);
        EXPECT_EQ(vector(c.state, 1, 1), -1) << qxGfxBuiltInStateName(c.state);
    }
    // Start and end are now both 10, so the reciprocal of the range would divide by zero. The
    // answer in w is the largest finite float instead of infinity.
    context->setFogEnd(10);
    ASSERT_EQ(vector(QX_GFX_STATE_FOG_PARAMETERS, 0, 1), 1);
    EXPECT_EQ(v(0).w, FLT_MAX) << "near equal to far";
}

TEST_F(TrackedValuesTest, LightListStatesReadTheActiveLightsInOrder)
{
    context->setMaterial(qxVec4f(0.5f, 0.5f, 0.5f, 0.25f), qxVec4f(0.5f, 1, 0.5f, 0.75f), qxVec4f(1, 1, 1, 0.5f),
                         qxVec4f(0, 0, 0, 0), 1);
    // A black scene ambient, together with the zero emission above, leaves the lights as the sole
    // source of the ambient sums checked further down.
    context->setAmbientColor(qxVec4f(0, 0, 0, 0));
    int points[2];
    for (int i = 0; i < 2; ++i) {
        points[i] = context->createLight(QX_GFX_LIGHT_TYPE_POINT);
        // The x coordinate equals the loop index, which tells the two point lights apart when
        // positions are read back.
        context->setLightPosition(points[i], qxVec3f(float(i), 2, 3));
        context->setLightDiffuse(points[i], qxVec4f(1, 0.5f, 0.25f, 1));
        context->setLightAmbient(points[i], qxVec4f(0.2f, 0.2f, 0.2f, 1));
        context->setLightAttenuation(points[i], qxVec3f(1, 0.5f, 0.25f));
        ASSERT_TRUE(context->setLightEnabled(points[i], true));
    }
    const int sun = context->createLight(QX_GFX_LIGHT_TYPE_DIRECTIONAL);
    context->setLightDirection(sun, qxVec3f(0, 0, 1));
    // This position matters for the half vector: (0, 3, 3) plus (0, 0, 1) is (0, 3, 4), of length
    // 5, which normalises to (0, 0.6, 0.8).
    context->setLightPosition(sun, qxVec3f(0, 3, 3));
    context->setLightAmbient(sun, qxVec4f(0.4f, 0.4f, 0.4f, 1));
    ASSERT_TRUE(context->setLightEnabled(sun, true));
    const int spot = context->createLight(QX_GFX_LIGHT_TYPE_SPOT);
    context->setLightSpotCutoff(spot, 30);
    context->setLightDirection(spot, qxVec3f(0, -1, 0));
    context->setLightAmbient(spot, qxVec4f(1, 1, 1, 1));
    ASSERT_TRUE(context->setLightEnabled(spot, true));

    EXPECT_EQ(vector(QX_GFX_STATE_LIGHT_POINT_POSITION, 1, 2), -1) << "1 + 2 lights past the 2 on";
    ASSERT_EQ(vector(QX_GFX_STATE_LIGHT_POINT_POSITION, 0, 2), 2);
    expectVec(v(0), 0, 2, 3, 1, "first point light");
    expectVec(v(1), 1, 2, 3, 1, "second point light");
    // Element 1 is the second point light. Its colour is multiplied by the material per component:
    // 1 x 0.5, 0.5 x 1 and 0.25 x 0.5, while alpha is the material's 0.75 and not a product.
    ASSERT_EQ(vector(QX_GFX_STATE_LIGHT_POINT_DIFFUSEMATERIAL, 1, 1), 1);
    expectVec(v(0), 0.5f, 0.5f, 0.125f, 0.75f, "diffuse x material, the material's alpha");
    ASSERT_EQ(vector(QX_GFX_STATE_LIGHT_POINT_ATTENUATION, 0, 1), 1);
    EXPECT_EQ(v(0).x, 1.0f);
    EXPECT_EQ(v(0).y, 0.5f);
    EXPECT_EQ(v(0).z, 0.25f);

    ASSERT_EQ(vector(QX_GFX_STATE_LIGHT_DIRECTIONAL_DIRECTION, 0, 1), 1);
    expectVec(v(0), 0, 0, 1, 1, "direction");
    // The direction is answered with w = 1 by default. NEGATE3 flips x, y and z and leaves w
    // alone, so W_ZERO is needed to clear it.
    ASSERT_EQ(vector(QX_GFX_STATE_LIGHT_DIRECTIONAL_DIRECTION, 0, 1,
                     {QX_GFX_STATE_MODIFIER_NEGATE3, QX_GFX_STATE_MODIFIER_W_ZERO}),
              1);
    expectVec(v(0), 0, 0, -1, 0, "negated, w zero");
    ASSERT_EQ(vector(QX_GFX_STATE_LIGHT_DIRECTIONAL_HALF, 0, 1), 1);
    const float k = 1 / std::sqrt(9.0f + 16.0f);
    expectVec(v(0), 0, 3 * k, 4 * k, 1, "half vector from the light's position record");

    // Reads the cone angle back from the device, where the light has the same index as in the
    // context. The expected w then follows from the angle the device really holds, in radians, and
    // not from a second conversion of the 30 given above.
    D3DLIGHT8 device{};
    ASSERT_EQ(context->getDxDevice()->GetLight(DWORD(spot), &device), D3D_OK);
    ASSERT_EQ(vector(QX_GFX_STATE_LIGHT_SPOT_DIRECTION, 0, 1), 1);
    expectVec(v(0), 0, -1, 0, std::cos(device.Phi), "spot direction with cos(phi)");
    EXPECT_EQ(vector(QX_GFX_STATE_LIGHT_SPOT_DIRECTION, 1, 1), -1);

    // Ambient sums: 0.5 x (0.2 + 0.2 + 0.4) with the spot light's 0.5 x 1 or without it.
    ASSERT_EQ(vector(QX_GFX_STATE_LIGHTMODEL_LIGHTINGAMBIENT, 0, 1), 1);
    expectVec(v(0), 0.9f, 0.9f, 0.9f, 0.75f, "every active light");
    ASSERT_EQ(vector(QX_GFX_STATE_LIGHTMODEL_LIGHTINGAMBIENT_NONSPOT, 0, 1), 1);
    expectVec(v(0), 0.4f, 0.4f, 0.4f, 0.75f, "without the spot light");

    // Element numbers count the enabled lights of one type and are not light indexes. With the
    // first point light off, element 0 moves on to the second one, whose x is 1.
    context->setLightEnabled(points[0], false);
    ASSERT_EQ(vector(QX_GFX_STATE_LIGHT_POINT_POSITION, 0, 1), 1);
    expectVec(v(0), 1, 2, 3, 1, "the light still on");
}

TEST_F(TrackedValuesTest, ModifiersTransformByTheModelViewAndModelMatrices)
{
    context->setViewMatrix(translation(0, 0, -10));
    context->setMatrix(QX_GFX_MATRIX_STACK_MODELVIEW, translation(1, 2, -10));  // model: translate (1, 2, 0)
    // The scene ambient comes back unchanged when there are no modifiers, which makes it a handy
    // carrier for a test vector. Its w of 1 lets the 4x4 transforms apply their translation.
    context->setAmbientColor(qxVec4f(1, 2, 3, 1));
    // Worked from (1, 2, 3, 1): the model-view adds (1, 2, -10) and gives (2, 4, -7), its inverse
    // subtracts it and gives (0, 0, 13). The 3x3 form ignores translation, so the vector stays as
    // it was. For the transposed matrix w becomes 1 x 1 + 2 x 2 + 3 x (-10) + 1 = -24.
    struct Case {
        int modifier;
        float x, y, z, w;
    } cases[] = {
        {QX_GFX_STATE_MODIFIER_NONE, 1, 2, 3, 1},
        {QX_GFX_STATE_MODIFIER_XFORM33_MODELVIEW, 1, 2, 3, 1},
        {QX_GFX_STATE_MODIFIER_XFORM44_MODELVIEW, 2, 4, -7, 1},
        {QX_GFX_STATE_MODIFIER_XFORM44_INVERTED_MODELVIEW, 0, 0, 13, 1},
        {QX_GFX_STATE_MODIFIER_XFORM44_MODEL, 2, 4, 3, 1},
        {QX_GFX_STATE_MODIFIER_XFORM44_INVERTED_MODEL, 0, 0, 3, 1},
        {QX_GFX_STATE_MODIFIER_XFORM44_VIEW, 1, 2, -7, 1},
        {QX_GFX_STATE_MODIFIER_XFORM44_INVERTED_VIEW, 1, 2, 13, 1},
        // A transposed translation moves w instead: w' = x tx + y ty + z tz + w.
        {QX_GFX_STATE_MODIFIER_XFORM44_TRANSPOSED_MODELVIEW, 1, 2, 3, -24},
        {QX_GFX_STATE_MODIFIER_NORMALIZE3, 1 / std::sqrt(14.0f), 2 / std::sqrt(14.0f), 3 / std::sqrt(14.0f), 1},
        {QX_GFX_STATE_MODIFIER_NEGATE4, -1, -2, -3, -1},
        {QX_GFX_STATE_MODIFIER_W_ZERO, 1, 2, 3, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(vector(QX_GFX_STATE_LIGHTMODEL_SCENEAMBIENT, 0, 1, {c.modifier}), 1) << c.modifier;
        expectVec(v(0), c.x, c.y, c.z, c.w, "modifier");
    }
    // Chosen so that the two steps can be told apart: dividing by w gives (1, 0, 0, 1), whereas
    // scaling by the four-component length would give about 0.707 in x and w.
    context->setAmbientColor(qxVec4f(2, 0, 0, 2));
    ASSERT_EQ(vector(QX_GFX_STATE_LIGHTMODEL_SCENEAMBIENT, 0, 1, {QX_GFX_STATE_MODIFIER_NORMALIZE4}), 1);
    expectVec(v(0), 1, 0, 0, 1, "divided by w, then normalised");
    // Transpose and invert apply to matrices and are refused for a vector, as is the number 99.
    // The valid W_ONE in front shows that one bad modifier refuses the whole request, wherever it
    // stands in the list.
    for (int bad : {int(QX_GFX_STATE_MODIFIER_TRANSPOSE), int(QX_GFX_STATE_MODIFIER_INVERT), 99})
        EXPECT_EQ(vector(QX_GFX_STATE_LIGHTMODEL_SCENEAMBIENT, 0, 1, {QX_GFX_STATE_MODIFIER_W_ONE, bad}), -1) << bad;
}

TEST_F(TrackedValuesTest, MatrixStatesAndTheirModifiers)
{
    const qxMatrix44f view = translation(0, 0, -10);
    const qxMatrix44f mv = translation(1, 2, -10);
    qxMatrix44f projection;
    projection.makeIdentity();
    // Scaling x and feeding z into w makes the product depend on its order. Model-view first gives
    // m[12] = 1 x 2 = 2 and m[15] = -10 + 1 = -9; the other order would leave them at 1 and 1.
    projection.m[0] = 2;
    projection.m[11] = 1;
    context->setViewMatrix(view);
    context->setMatrix(QX_GFX_MATRIX_STACK_MODELVIEW, mv);
    context->setMatrix(QX_GFX_MATRIX_STACK_PROJECTION, projection);
    // Texture matrices have one stack per unit, numbered on from unit 0. The state lookup below
    // reaches the same matrix as element 3.
    context->setMatrix(QX_GFX_MATRIX_STACK_TEXTURE_0 + 3, translation(0.5f, 0, 0));
    qxMatrix44f mvp;
    mvp.multiply(mv, projection);

    ASSERT_EQ(matrix(QX_GFX_STATE_MATRIX_MODEL, 0, 1), 1);
    expectMatrix(mat(0), translation(1, 2, 0), "model = model-view x inverse view");
    ASSERT_EQ(matrix(QX_GFX_STATE_MATRIX_VIEW, 0, 1), 1);
    expectMatrix(mat(0), view, "view");
    ASSERT_EQ(matrix(QX_GFX_STATE_MATRIX_MODELVIEW, 0, 1), 1);
    expectMatrix(mat(0), mv, "model-view");
    ASSERT_EQ(matrix(QX_GFX_STATE_MATRIX_PROJECTION, 0, 1), 1);
    expectMatrix(mat(0), projection, "projection");
    ASSERT_EQ(matrix(QX_GFX_STATE_MATRIX_MVP, 0, 1), 1);
    expectMatrix(mat(0), mvp, "model-view x projection");
    EXPECT_EQ(matrix(QX_GFX_STATE_MATRIX_MVP, 0, 2), -1);

    ASSERT_EQ(matrix(QX_GFX_STATE_MATRIX_MODELVIEW, 0, 1, {QX_GFX_STATE_MODIFIER_TRANSPOSE}), 1);
    qxMatrix44f t;
    t.transposeFrom(mv);
    expectMatrix(mat(0), t, "transposed");
    ASSERT_EQ(matrix(QX_GFX_STATE_MATRIX_MODELVIEW, 0, 1, {QX_GFX_STATE_MODIFIER_INVERT}), 1);
    expectMatrix(mat(0), translation(-1, -2, 10), "inverted");
    // Only one element is set, so the determinant is zero and there is no inverse. The request
    // still succeeds with a count of 1, so a caller cannot learn from the count that the inversion
    // was not done.
    qxMatrix44f singular;
    std::fill(singular.m, singular.m + 16, 0.0f);
    singular.m[0] = 1;
    context->setMatrix(QX_GFX_MATRIX_STACK_MODELVIEW, singular);
    ASSERT_EQ(matrix(QX_GFX_STATE_MATRIX_MODELVIEW, 0, 1, {QX_GFX_STATE_MODIFIER_INVERT}), 1);
    expectMatrix(mat(0), singular, "a singular matrix stays");
    // The counterpart of the vector case: a modifier meant for vectors refuses a matrix request.
    EXPECT_EQ(matrix(QX_GFX_STATE_MATRIX_MODELVIEW, 0, 1, {QX_GFX_STATE_MODIFIER_NEGATE3}), -1);

    // Texture matrices are indexed by unit up to the device's stage count. The tests here need
    // unit 3 to exist.
    const int stages = context->_maxTexStages;
    ASSERT_GE(stages, 4);
    ASSERT_EQ(matrix(QX_GFX_STATE_MATRIX_TEXTURE, 3, 1), 1);
    expectMatrix(mat(0), translation(0.5f, 0, 0), "texture unit 3");
    // The last unit, then one past the device's stages: the first stays written.
    EXPECT_EQ(matrix(QX_GFX_STATE_MATRIX_TEXTURE, stages - 1, 2), -1);
    qxMatrix44f identity;
    identity.makeIdentity();
    // A -1 does not promise an untouched list. matrix() had cleared the entries to zero, so the
    // identity found here must come from the refused call.
    expectMatrix(mat(0), identity, "written before the refusal");
}

TEST_F(TrackedValuesTest, TheBlendingPaletteAnswersHowManyMatricesItHas)
{
    qxMatrix44f palette[3] = {translation(1, 0, 0), translation(2, 0, 0), translation(3, 0, 0)};
    context->setVertexBlendMatrixCount(3, palette);
    // Unlike the other states, the palette may answer fewer values than asked. Entries 1 and 2
    // exist out of 1 to 4, so the count is 2 and the last two slots of the list are not filled.
    ASSERT_EQ(matrix(QX_GFX_STATE_MATRIX_BLENDING, 1, 4), 2) << "palette entries 1 and 2 of 4 asked";
    expectMatrix(mat(0), palette[1], "entry 1");
    expectMatrix(mat(1), palette[2], "entry 2");
    // Starting past the end gives 0, an empty answer, and not the -1 of a refusal. Callers have to
    // keep the two apart.
    EXPECT_EQ(matrix(QX_GFX_STATE_MATRIX_BLENDING, 5, 1), 0) << "past the palette";
    ASSERT_EQ(matrix(QX_GFX_STATE_MATRIX_BLENDING, 0, 1, {QX_GFX_STATE_MODIFIER_TRANSPOSE}), 1);
    // Transposing moves the x offset of palette entry 0 from m[12] to m[3].
    EXPECT_EQ(mat(0).m[3], 1.0f) << "the translation in the first row's fourth element";
    // A count of zero with no array empties the palette, after which even entry 0 answers 0.
    context->setVertexBlendMatrixCount(0, nullptr);
    EXPECT_EQ(matrix(QX_GFX_STATE_MATRIX_BLENDING, 0, 1), 0);
}

TEST_F(TrackedValuesTest, RefusalsAnswerMinusOneAndTheOutputReferenceIsAlwaysDropped)
{
    EXPECT_EQ(vector(QX_GFX_STATE_CONSTANT_ZERO, 0, 0), -1) << "nothing asked";
    EXPECT_EQ(vector(QX_GFX_STATE_CONSTANT_ZERO, -1, 1), -1);
    EXPECT_EQ(vector(QX_GFX_STATE_MATRIX_MVP, 0, 1), -1) << "a matrix state as a vector";
    EXPECT_EQ(vector(-2, 0, 1), -1);
    // The first index after the built-in states is where custom ones start. With no collection
    // registered there is nothing behind it.
    EXPECT_EQ(vector(kQxGfxBuiltInStateCount, 0, 1), -1) << "no custom state";
    EXPECT_EQ(matrix(QX_GFX_STATE_FOG_COLOR, 0, 1), -1) << "a vector state as a matrix";
    EXPECT_EQ(matrix(QX_GFX_STATE_MATRIX_VIEW, 0, 0), -1);
    // vector() and matrix() add a reference before each request. A count of 1 after all these
    // refusals shows that the early exits drop it just as a successful request does.
    EXPECT_EQ(vectors->getRefCount(), 1u);
    EXPECT_EQ(matrices->getRefCount(), 1u);
    // A list of the wrong class is refused, and its reference dropped too.
    matrices->resize(1, int(sizeof(qxMatrix44f)));
    // The list has one element, so its class is the reason for the refusal and not an empty size.
    // The reference is added by hand because this call bypasses the helpers.
    matrices->ref();
    EXPECT_EQ(context->getStateValue({QX_GFX_STATE_CONSTANT_ZERO, 0, matrices, nullptr}), -1);
    // The vector list still has the single element from the last vector() call.
    vectors->ref();
    EXPECT_EQ(context->getMatrixStateValue({QX_GFX_STATE_MATRIX_VIEW, 0, vectors, nullptr}), -1);
    // With no output list there is nowhere to write and no reference to drop, so the request is
    // simply refused.
    EXPECT_EQ(context->getStateValue({QX_GFX_STATE_CONSTANT_ZERO, 0, nullptr, nullptr}), -1);
    EXPECT_EQ(vectors->getRefCount(), 1u);
    EXPECT_EQ(matrices->getRefCount(), 1u);
}

TEST_F(TrackedValuesTest, CustomStatesReadTheFieldOfEachCollectionEntry)
{
    qxObject* states[3];
    for (int i = 0; i < 3; ++i) {
        auto* s = qxCustomVectorState::instantiateFromPool(nullptr);
        // The entry number goes into x, so each answer shows which entry it was read from.
        s->_value = qxVec4f(float(i), 1, 2, 3);
        states[i] = s;
    }
    qxObject* frames[1];
    auto* frame = qxCustomMatrixState::instantiateFromPool(nullptr);
    frame->_value = translation(4, 5, 6);
    frames[0] = frame;
    // Registration returns the collection's own index, 0 and then 1, which is what removal takes
    // later. State indexes are a separate numbering.
    ASSERT_EQ(context->registerCustomStateCollection(states, 3, "Glow"), 0);
    ASSERT_EQ(context->registerCustomStateCollection(frames, 1, "Frame"), 1);
    // The test gives up its references at once but still reads the values below, so the
    // collections have to keep the entries alive.
    for (qxObject* o : states)
        o->unref();
    frame->unref();
    // A custom state is named by its collection and field. The lookup finds it in lower case
    // although the collection was registered with a capital.
    const int glow = context->getStateIndex("glow.value");
    const int place = context->getStateIndex("frame.value");
    // The two collections get consecutive state indexes in the order of their registration,
    // whether the field is a vector or a matrix.
    ASSERT_EQ(glow, 47);
    ASSERT_EQ(place, 48);
    // For custom states the element number selects the collection entry. Asking for two from
    // element 1 reads entries 1 and 2, and the modifier clears the w of 3 in both.
    ASSERT_EQ(vector(glow, 1, 2, {QX_GFX_STATE_MODIFIER_W_ZERO}), 2);
    expectVec(v(0), 1, 1, 2, 0, "entry 1");
    expectVec(v(1), 2, 1, 2, 0, "entry 2");
    // Entries 2 and 3 are asked of a collection of three. The request is refused instead of being
    // shortened as it is for the blending palette.
    EXPECT_EQ(vector(glow, 2, 2), -1) << "past the collection";
    EXPECT_EQ(matrix(glow, 0, 1), -1) << "a vector field as a matrix";
    ASSERT_EQ(matrix(place, 0, 1, {QX_GFX_STATE_MODIFIER_INVERT}), 1);
    expectMatrix(mat(0), translation(-4, -5, -6), "custom matrix, inverted");
    EXPECT_EQ(vector(place, 0, 1), -1);
    // The index in glow was obtained before the removal. Using it afterwards is answered with -1.
    ASSERT_EQ(context->removeCustomStateCollection(0), kSuccess);
    EXPECT_EQ(vector(glow, 0, 1), -1) << "a removed collection";
}

TEST_F(TrackedValuesTest, TrackableTablesBecomeConstantBindings)
{
    struct Expected {
        const char* name;
        uint32_t reg, size, index, count;
        std::vector<int> modifiers; // owned: a braced list's array ends with its full expression
    };
    struct Case {
        // Holds the state kind, the first register and a count. The count gives the matrices of a
        // palette or the lights of a bundle; the single-value kinds pass 0.
        qxGfxLegacyStateBinding entry;
        // An empty vector means that the entry adds no constants. The conversion still returns a
        // list.
        std::vector<Expected> constants;
    };
    const int n3 = QX_GFX_STATE_MODIFIER_NORMALIZE3, g3 = QX_GFX_STATE_MODIFIER_NEGATE3,
              wz = QX_GFX_STATE_MODIFIER_W_ZERO;
    // A directional light takes two registers and a point light three, so light 1 of a point
    // bundle at 20 starts at 23. Thirty blend matrices of three registers fill 6 to 95, and their
    // helper constant goes to register 0 whatever the base is. In the world variants the transform
    // precedes normalising. A vertex blend entry of kind 1, an unknown kind, a negative register
    // and a count of 2^30 lights, whose 3 x 2^30 registers exceed a signed 32-bit integer, add
    // nothing.
    const Case cases[] = {
        {{TRACK_PROJECTION_MODELVIEW, 1, 0}, {{"matrix.mvp", 1, 4, 0, 1, {}}}},
        {{TRACK_PROJECTION, 5, 0}, {{"matrix.projection", 5, 4, 0, 1, {}}}},
        {{TRACK_MODELVIEW, 9, 0}, {{"matrix.modelview", 9, 4, 0, 1, {}}}},
        {{TRACK_TEXTURE_3, 12, 0}, {{"matrix.texture", 12, 4, 3, 1, {}}}},
        {{TRACK_VERTEX_BLEND_1, 12, 0}, {}},
        {{TRACK_VERTEX_BLEND_MATRICES, 6, 30},
         {{"constant.blendhelper", 0, 1, 0, 1, {}}, {"matrix.blending", 6, 3, 0, 30, {}}}},
        {{TRACK_DIRECTIONAL_LIGHT_BUNDLE, 6, 2},
         {{"light.directional.diffusematerial", 6, 1, 0, 1, {wz}},
          {"light.directional.direction", 7, 1, 0, 1, {n3, g3}},
          {"light.directional.diffusematerial", 8, 1, 1, 1, {wz}},
          {"light.directional.direction", 9, 1, 1, 1, {n3, g3}}}},
        {{TRACK_DIRECTIONAL_LIGHT_BUNDLE_WORLD, 6, 1},
         {{"light.directional.diffusematerial", 6, 1, 0, 1, {wz}},
          {"light.directional.direction", 7, 1, 0, 1, {QX_GFX_STATE_MODIFIER_XFORM33_TRANSPOSED_MODELVIEW, n3, g3}}}},
        {{TRACK_POINT_LIGHT_BUNDLE, 20, 2},
         {{"light.point.diffusematerial", 20, 1, 0, 1, {wz}},
          {"light.point.position", 21, 1, 0, 1, {}},
          {"light.point.attenuation", 22, 1, 0, 1, {}},
          {"light.point.diffusematerial", 23, 1, 1, 1, {wz}},
          {"light.point.position", 24, 1, 1, 1, {}},
          {"light.point.attenuation", 25, 1, 1, 1, {}}}},
        {{TRACK_POINT_LIGHT_BUNDLE_WORLD, 10, 1},
         {{"light.point.diffusematerial", 10, 1, 0, 1, {wz}},
          {"light.point.position", 11, 1, 0, 1, {QX_GFX_STATE_MODIFIER_XFORM44_INVERTED_MODELVIEW}},
          {"light.point.attenuation", 12, 1, 0, 1, {}}}},
        {{TRACK_AMBIENT_LIGHT, 5, 0}, {{"lightmodel.lightingambient", 5, 1, 0, 1, {}}}},
        {{77, 5, 0}, {}},
        {{TRACK_POINT_LIGHT_BUNDLE, -1, 2}, {}},
        {{TRACK_POINT_LIGHT_BUNDLE, 0, 1 << 30}, {}},
    };
    for (const Case& c : cases) {
        qxGfxShaderConstantList* list = qxDxVisualContext::trackablesToShaderConstants(&c.entry, 1);
        ASSERT_NE(list, nullptr);
        // Fatal on a mismatch, because the loop below indexes the list by the expected count.
        ASSERT_EQ(list->getCount(), int(c.constants.size())) << "kind " << c.entry.stateKind;
        for (size_t i = 0; i < c.constants.size(); ++i) {
            const Expected& e = c.constants[i];
            auto* k = static_cast<qxGfxShaderConstant*>(list->get(int(i)));
            EXPECT_STREQ(k->getName(), e.name);
            EXPECT_EQ(k->_baseRegister, e.reg) << e.name;
            EXPECT_EQ(k->_elementSize, e.size) << e.name;
            EXPECT_EQ(k->_elementIndex, e.index) << e.name;
            EXPECT_EQ(k->_elementCount, e.count) << e.name;
            // A constant without modifiers may have no list at all, which counts as zero here.
            const int got = k->_modifiers ? k->_modifiers->getCount() : 0;
            // Also fatal: the comparison below walks the raw modifier data and would read past its
            // end, or through a null list, if the counts differed.
            ASSERT_EQ(got, int(e.modifiers.size())) << e.name;
            int m = 0;
            for (int want : e.modifiers)
                EXPECT_EQ(static_cast<const int32_t*>(k->_modifiers->getData())[m++], want) << e.name;
            // The name has to resolve to a state of the live context, so that the binding can
            // really be evaluated and does not just look right as text.
            EXPECT_GE(k->getStateIndex(context), 0) << e.name;
        }
        // The conversion returns a list that the caller owns, even when it is empty.
        list->unref();
    }
    // The constants of one entry share their modifier lists.
    const qxGfxLegacyStateBinding bundle{TRACK_DIRECTIONAL_LIGHT_BUNDLE, 6, 2};
    qxGfxShaderConstantList* list = qxDxVisualContext::trackablesToShaderConstants(&bundle, 1);
    // Positions 1 and 3 are the direction constants of lights 0 and 1. Both point to the same list
    // object, so changing the modifiers of one would change the other.
    EXPECT_EQ(static_cast<qxGfxShaderConstant*>(list->get(1))->_modifiers,
              static_cast<qxGfxShaderConstant*>(list->get(3))->_modifiers);
    list->unref();

    // A null table gives an empty list whatever the count says, and so does a negative count with
    // a real table at the end of this test.
    list = qxDxVisualContext::trackablesToShaderConstants(nullptr, 4);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getCount(), 0);
    list->unref();
    // One constant per entry, collected into a single list: the projection uses registers 0 to 3
    // and the ambient light register 4.
    const qxGfxLegacyStateBinding two[2] = {{TRACK_PROJECTION, 0, 0}, {TRACK_AMBIENT_LIGHT, 4, 0}};
    list = qxDxVisualContext::trackablesToShaderConstants(two, 2);
    EXPECT_EQ(list->getCount(), 2);
    list->unref();
    list = qxDxVisualContext::trackablesToShaderConstants(two, -1);
    EXPECT_EQ(list->getCount(), 0);
    list->unref();
}

}  // namespace
