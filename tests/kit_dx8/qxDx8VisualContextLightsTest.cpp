// Lights, material and the current colour of the Direct3D 8 context: what
// reaches the device, and the lit pixels against Direct3D's formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kitDx8TestSupport.h"
#include "qxDx8Classes.h"
#include "qxGfxEnums.h"
#include "qxMemory.h"
#include "qxMetaObject.h"

namespace {

using namespace d3d8;
using namespace qxVertexFormat;

// Drives the context's light, material and colour setters, then checks the outcome by reading
// records and render states back from the Direct3D device, or by drawing a quad and comparing
// pixels. The base fixture supplies the started context; draw builds the quad on first use, clears
// the target and draws into it under whatever state the test has set. Light ids come from
// createLight and go to the other light calls, while deviceLight takes the device's own light
// index, so the tests pass an id there only where the two agree.
class LightsTest : public StartedContextTest<> {
protected:
    void SetUp() override
    {
        // A fatal assertion in the base SetUp only leaves that function, so the check after it is
        // needed before the context is touched.
        StartedContextTest::SetUp();
        if (HasFatalFailure())
            return;
        // With culling and depth testing off, neither the quad's winding nor depth left by an
        // earlier draw can hide it.
        context->setCullingEnabled(false);
        context->setDepthTestEnabled(false);
    }
    void TearDown() override
    {
        // The array was configured against the context, so its reference is dropped before the
        // base class tears down.
        quad = qxRef<qxDxVertexArray1_1>();
        StartedContextTest::TearDown();
    }
    // A quad over the middle of the target facing the viewer (normals towards -z).
    void draw()
    {
        // Built once per test and kept, so later draws reuse the same vertices and only the
        // context's state differs. The assertions in here return from draw alone; the calling test
        // goes on.
        if (!quad) {
            quad = qxRef<qxDxVertexArray1_1>::adopt(dynamic_cast<qxDxVertexArray1_1*>(
                qxVertexArray::getMetaObject()->createInstance(qxGetDefaultMemoryPool())));
            ASSERT_GT(quad->configure(kPosition | kNormal, 4, 0, context), 0u);
            // Strip order: the triangles 0-1-2 and 1-2-3 together fill the square from -0.5 to
            // 0.5.
            const float corners[4][2] = {{-0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}};
            for (uint32_t i = 0; i < 4; ++i) {
                quad->setPosition(i, qxVec3f(corners[i][0], corners[i][1], 0.5f));
                quad->setNormal(i, qxVec3f(0, 0, -1));
            }
        }
        context->setVertexStream(quad.get());
        ASSERT_TRUE(context->beginScene());
        // Clears to opaque black, the colour the tests expect outside the quad and wherever no
        // light contributes. Only the colour target is cleared, which is enough with depth testing
        // off.
        context->getDxDevice()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
        ASSERT_EQ(context->drawNonIndexedPrimitives(QX_GFX_DRAW_TRIANGLE_STRIP, 2, 0), kSuccess);
        // Ended on the device itself rather than with endSceneAndPresent, so nothing is presented
        // before the pixels are read.
        context->getDxDevice()->EndScene();
    }
    D3DLIGHT8 deviceLight(int index)
    {
        // Zeroed first, so a failed read is reported by the expectation and still returns a
        // defined record.
        D3DLIGHT8 l{};
        EXPECT_EQ(context->getDxDevice()->GetLight(DWORD(index), &l), D3D_OK);
        return l;
    }
    qxRef<qxDxVertexArray1_1> quad;
};

TEST_F(LightsTest, LightRecordsReachTheDeviceAsDirect3DLights)
{
    const int spot = context->createLight(QX_GFX_LIGHT_TYPE_SPOT);
    ASSERT_GE(spot, 0);
    EXPECT_EQ(context->getLightType(spot), QX_GFX_LIGHT_TYPE_SPOT);
    struct Case {
        float degrees, phi, answer;
    };
    // The cutoff is half the cone in degrees, Phi the whole cone in radians: 30 gives 60 degrees,
    // or 1.0472. Doubling 120 would pass a half turn, so Phi stops at pi and the getter answers
    // 90.
    for (const Case& c : {Case{30, 1.0471976f, 30}, Case{120, 3.1415927f, 90}}) {
        context->setLightSpotCutoff(spot, c.degrees);
        EXPECT_NEAR(deviceLight(spot).Phi, c.phi, 1e-5f);
        EXPECT_NEAR(context->getLightSpotCutoff(spot), c.answer, 1e-3f);
    }
    context->setLightSpotExponent(spot, 2);
    EXPECT_EQ(deviceLight(spot).Falloff, 128.0f);
    EXPECT_EQ(context->getLightSpotExponent(spot), 2.0f);
    context->setLightAttenuation(spot, qxVec3f(1, 0.5f, 0.25f));
    EXPECT_EQ(deviceLight(spot).Attenuation2, 0.25f);

    // Positions and directions go through the model-view matrix of the moment.
    qxMatrix44f away;
    // With this matrix the position's z becomes 3 - 5 = -2 on the device. The matrix has to be set
    // before the light's position and direction, as they are converted when they are given.
    away.makeTranslation(qxVec3f(0, 0, -5));
    context->setMatrix(1, away);
    context->setLightPosition(spot, qxVec3f(1, 2, 3));
    context->setLightDirection(spot, qxVec3f(0, 1, 0));
    const D3DLIGHT8 sent = deviceLight(spot);
    EXPECT_FLOAT_EQ(sent.Position.x, 1);
    EXPECT_FLOAT_EQ(sent.Position.z, -2);
    EXPECT_FLOAT_EQ(sent.Direction.y, 1);
    EXPECT_FLOAT_EQ(sent.Direction.z, 0) << "a direction takes no translation";
    qxVec3f given;
    // The getter returns the position as the caller gave it, not the transformed one the device
    // holds.
    context->getLightPosition(spot, given);
    EXPECT_EQ(given.z, 3.0f);
    qxMatrix44f identity;
    identity.makeIdentity();
    // Put back so that the lights set up below are not moved.
    context->setMatrix(1, identity);

    // Eight lights on at most; switching one off moves the last into its slot.
    int ids[9];
    ids[0] = spot;
    for (int i = 1; i < 9; ++i)
        ids[i] = context->createLight(QX_GFX_LIGHT_TYPE_DIRECTIONAL);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(context->setLightEnabled(ids[i], true));
    EXPECT_FALSE(context->setLightEnabled(ids[8], true)) << "a ninth light";
    EXPECT_FALSE(context->isLightEnabled(ids[8]));
    EXPECT_TRUE(context->setLightEnabled(ids[1], false));
    EXPECT_TRUE(context->setLightEnabled(ids[1], false)) << "already off";
    BOOL on = 1;
    // The slot that is refilled belongs to the context's own bookkeeping: the device light
    // numbered ids[1] must itself be off. The variable starts at 1, so a call that left it
    // untouched would fail the check.
    context->getDxDevice()->GetLightEnable(DWORD(ids[1]), &on);
    EXPECT_FALSE(on);
    EXPECT_TRUE(context->isLightEnabled(ids[7]));
    // Destroying a light that is still on also switches it off.
    context->destroyLight(ids[2]);
    EXPECT_FALSE(context->isLightEnabled(ids[2]));
    EXPECT_EQ(context->createLight(QX_GFX_LIGHT_TYPE_POINT), ids[2]) << "the freed id comes back first";
    EXPECT_FALSE(context->setLightEnabled(12345, true)) << "no such light";
    // A light numbered past the device's slots still reaches it, in a free slot.
    for (int i = 0; i < 8; ++i)
        context->setLightEnabled(ids[i], false);
    // Nine ids are taken by now, so this one lies beyond the device's eight slots and cannot serve
    // as a device index. That is why the slots are searched below.
    const int late = context->createLight(QX_GFX_LIGHT_TYPE_POINT);
    ASSERT_GE(late, 8);
    context->setLightDiffuse(late, qxVec4f(0.25f, 0.5f, 0.75f, 1));
    ASSERT_TRUE(context->setLightEnabled(late, true));
    bool found = false;
    for (DWORD slot = 0; slot < 8; ++slot) {
        BOOL slotOn = 0;
        // A slot whose query fails is skipped. The point light that reused ids[2] is off, so only
        // the late light can match type and colour.
        if (context->getDxDevice()->GetLightEnable(slot, &slotOn) == D3D_OK && slotOn) {
            D3DLIGHT8 l = deviceLight(int(slot));
            found = found || (l.Type == D3DLIGHT_POINT && l.Diffuse.g == 0.5f);
        }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(context->createLight(7), -1) << "no such type";

    // The current colour, in the device's byte order, and the material sources.
    context->setColorPacked(0x80FF0000);
    EXPECT_EQ(context->_globalVertexColor, 0x800000FFu);
    EXPECT_EQ(context->getColorPacked(), 0x80FF0000u);
    context->setColorMaterial(QX_GFX_MATERIAL_COMPONENT_AMBIENT_AND_DIFFUSE);
    // No draw comes between the setter and the reads below, so pending state is flushed by hand.
    context->flushChangedState();
    // Started at 9, which is no material source, so an unanswered query cannot pass. 1 is the
    // vertex's diffuse colour and 0 the material.
    DWORD diffuse = 9, ambient = 9, specular = 9, emissive = 9;
    context->getDxDevice()->GetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, &diffuse);
    context->getDxDevice()->GetRenderState(D3DRS_AMBIENTMATERIALSOURCE, &ambient);
    context->getDxDevice()->GetRenderState(D3DRS_SPECULARMATERIALSOURCE, &specular);
    context->getDxDevice()->GetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, &emissive);
    EXPECT_EQ(diffuse, 1u);
    EXPECT_EQ(ambient, 1u);
    EXPECT_EQ(specular, 0u);
    EXPECT_EQ(emissive, 0u);
    EXPECT_EQ(context->getColorMaterial(), QX_GFX_MATERIAL_COMPONENT_AMBIENT_AND_DIFFUSE);
}

// A lit quad against Direct3D's formula (emissive + ambient x (scene ambient
// + light ambient) + diffuse x light diffuse x N.L), before and after a lost device.
TEST_F(LightsTest, ALitQuadMatchesTheFormulaAndAResetKeepsIt)
{
    context->setLightingEnabled(true);
    const qxVec4f ma(0.5f, 0.25f, 1.0f, 1), md(0.8f, 0.6f, 0.4f, 1), me(0.05f, 0.1f, 0, 0), scene(0.1f, 0.2f, 0.1f, 1);
    // Specular is black, so the highlight term adds nothing and can be left out of the formula.
    context->setMaterial(ma, md, qxVec4f(0, 0, 0, 1), me, 4);
    context->setAmbientColor(scene);
    struct Case {
        const char* name;
        qxVec3f direction;
        qxVec4f diffuse, ambient;
    };
    // Red worked through: straight on, 0.05 + 0.5 x (0.1 + 0.2) + 0.8 = 1.0, byte 255; at 60
    // degrees, 0.05 + 0.05 + 0.8 x 0.9 x 0.5 = 0.46, byte 117; from behind only 0.05 + 0.5 x 0.4 =
    // 0.25 remains, byte 64. The directions have unit length, so z alone is N.L.
    const Case cases[] = {
        {"straight on", qxVec3f(0, 0, 1), qxVec4f(1, 1, 1, 1), qxVec4f(0.2f, 0.2f, 0.2f, 1)},
        {"at 60 degrees", qxVec3f(0.8660254f, 0, 0.5f), qxVec4f(0.9f, 0.7f, 0.5f, 1), qxVec4f(0, 0, 0, 1)},
        {"from behind", qxVec3f(0, 0, -1), qxVec4f(1, 1, 1, 1), qxVec4f(0.3f, 0.3f, 0.3f, 1)},
    };
    const int light = context->createLight(QX_GFX_LIGHT_TYPE_DIRECTIONAL);
    ASSERT_TRUE(context->setLightEnabled(light, true));
    auto byte = [](float f) { return int(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f)); };
    // The second round sets only the light's direction and colours again. The lighting switch,
    // material, scene ambient and enabled light must survive the reset by themselves.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "before the loss" : "after the reset");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            context->setLightDirection(light, c.direction);
            context->setLightDiffuse(light, c.diffuse);
            context->setLightAmbient(light, c.ambient);
            draw();
            // The light travels along its direction; the quad faces -z.
            const float nl = std::max(0.0f, c.direction.z);
            const float want[3] = {me.x + ma.x * (scene.x + c.ambient.x) + md.x * c.diffuse.x * nl,
                                   me.y + ma.y * (scene.y + c.ambient.y) + md.y * c.diffuse.y * nl,
                                   me.z + ma.z * (scene.z + c.ambient.z) + md.z * c.diffuse.z * nl};
            const Rgb p = pixelAt(context, 32, 32);
            EXPECT_TRUE(near(p, byte(want[0]), byte(want[1]), byte(want[2]), 4))
                << p.r << "," << p.g << "," << p.b << " want " << byte(want[0]) << "," << byte(want[1]) << ","
                << byte(want[2]);
            const Rgb outside = pixelAt(context, 2, 2);
            EXPECT_TRUE(near(outside, 0, 0, 0, 0));
        }
        if (round == 0) {
            // A frame is run through the context after the injected loss, and checkDeviceLost must
            // then answer 0 before the second round can draw.
            testhooks::injectDeviceLost(context->getDxDevice());
            ASSERT_TRUE(context->beginScene());
            context->endSceneAndPresent();
            ASSERT_EQ(context->checkDeviceLost(), 0);
            BOOL on = 0;
            ASSERT_EQ(context->getDxDevice()->GetLightEnable(DWORD(light), &on), D3D_OK) << "the light was sent again";
            EXPECT_TRUE(on);
        }
    }
}

} // namespace

// The specular switch: a highlight while on, none while off, and the state
// word's specular bit following it.
TEST_F(LightsTest, TheSpecularSwitchTurnsTheHighlightOnAndOff)
{
    context->setLightingEnabled(true);
    const qxVec4f black(0, 0, 0, 1), white(1, 1, 1, 1);
    // Material and light are black except for their specular colours, so any brightness comes from
    // the highlight. Power 1 makes it broad enough to reach the middle from lighting worked out at
    // the corners.
    context->setMaterial(black, black, white, black, 1);
    context->setAmbientColor(black);
    const int light = context->createLight(QX_GFX_LIGHT_TYPE_DIRECTIONAL);
    context->setLightDirection(light, qxVec3f(0, 0, 1));
    context->setLightDiffuse(light, black);
    context->setLightAmbient(light, black);
    context->setLightSpecular(light, white);
    ASSERT_TRUE(context->setLightEnabled(light, true));
    // Off comes both first and last, so switching off is also tested after a highlight has been
    // drawn.
    for (bool on : {false, true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        context->setSpecularEnabled(on);
        EXPECT_EQ(context->getSpecularEnabled(), on);
        draw();
        const Rgb p = pixelAt(context, 32, 32);
        if (on)
            EXPECT_GT(p.r, 150) << "the highlight";
        else
            EXPECT_TRUE(near(p, 0, 0, 0, 2)) << p.r << "," << p.g << "," << p.b;
        EXPECT_EQ((context->_fixedFunctionState >> 10) & 1u, on ? 1u : 0u);
        // Read after the draw, by which time the switch must have reached the device.
        DWORD sent = 9;
        context->getDxDevice()->GetRenderState(D3DRS_SPECULARENABLE, &sent);
        EXPECT_EQ(sent, on ? 1u : 0u);
    }
}
