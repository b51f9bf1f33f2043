// The recording context: a frame's calls come back in the order they began,
// with their arguments and answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qxGfxEnums.h"
#include "qxMetaObject.h"
#include "qxRecordingVisualContext.h"

namespace {

// Calls that the context makes on itself are logged too, so one call from the test can leave
// several lines. An entry takes its place when the call begins and still shows the answer, which
// is known later.
TEST(RecordingVisualContext, RecordsAShortFrame)
{
    qxRecordingVisualContext* vc = qxRecordingVisualContext::instantiateFromPool(nullptr);
    ASSERT_NE(vc, nullptr);
    EXPECT_EQ(vc->getMetaObject(), qxRecordingVisualContext::getMetaObject());

    ASSERT_TRUE(vc->beginScene());
    vc->clear(3);
    vc->setViewport(0, 0, 640, 480, 0.0f, 1.0f);
    vc->setMatrix(QX_GFX_MATRIX_STACK_MODELVIEW, qxMatrix44f::identityMatrix);
    vc->setBlendingEnabled(true);
    vc->setColor(qxVec4f(1, 0.5f, 0, 1));
    vc->drawPrimitives(QX_GFX_DRAW_TRIANGLES, 2, 0);
    int x = 0, y = 0, w = 0, h = 0;
    vc->getViewportRect(x, y, w, h);
    ASSERT_TRUE(vc->endSceneAndPresent());

    // drawPrimitives asks for the index array, finds null and passes the draw on to
    // drawNonIndexedPrimitives, so its one line is followed by two nested ones. Numbers print in
    // shortest form: 0.0f becomes 0 and 0.5f stays 0.5.
    const std::vector<std::string> expected = {
        "beginScene() -> true",
        "clear(3) -> 0",
        "setViewport(0, 0, 640, 480, 0, 1)",
        "setMatrix(1, (1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1))",
        "setBlendingEnabled(true)",
        "setColor((1,0.5,0,1))",
        "drawPrimitives(3, 2, 0) -> 0",
        "getIndexArray() -> null",
        "drawNonIndexedPrimitives(3, 2, 0) -> 0",
        "getViewportRect(0, 0, 640, 480)",
        "endSceneAndPresent() -> true",
    };
    EXPECT_EQ(vc->getCalls(), expected);
    // The two triangles are counted once, although the draw went through two recorded functions;
    // counting in both would give 4.
    EXPECT_EQ(vc->_primitiveCount, 2);

    // While recording is off the calls are still answered.
    vc->clearCalls();
    vc->setRecording(false);
    vc->setStencilMask(0xF0u);
    vc->setRecording(true);
    // The mask set while recording was off comes back, so the setter did run. The getter's own
    // line is then the whole log.
    EXPECT_EQ(vc->getStencilMask(), 0xF0u);
    EXPECT_EQ(vc->getCalls(), std::vector<std::string>{"getStencilMask() -> 0xF0"});
    vc->unref();
}

TEST(RecordingVisualContext, DefaultStateIsSentGroupByGroupInItsFixedOrder)
{
    qxRecordingVisualContext* vc = qxRecordingVisualContext::instantiateFromPool(nullptr);
    ASSERT_NE(vc, nullptr);
    vc->setCapabilityAnswer(QX_GFX_CAPABILITY_MAX_TEXTURE_STAGES, 2);
    vc->clearCalls();
    vc->setDefaultState(QX_GFX_DEFAULT_STATE_ALL);
    const std::vector<std::string>& calls = vc->getCalls();
    // Answers the position of the first call starting with the prefix, or -1. It reads the
    // context's live list by reference, so after clearCalls it searches the new calls.
    auto first = [&](const std::string& prefix) {
        auto it = std::find_if(calls.begin(), calls.end(),
                               [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
        return it == calls.end() ? -1 : int(it - calls.begin());
    };
    // The first call of each group: lighting, material, texture, blending,
    // stencil, fog, render mode, modes.
    const char* const kGroups[] = {"setLightingEnabled", "setColor",        "setTextureEnabled", "setBlendingEnabled",
                                   "setStencilEnabled",  "setFogEnabled",   "setClearColor",     "setAlphaTestEnabled"};
    int previous = -1;
    for (const char* name : kGroups) {
        SCOPED_TRACE(name);
        // The added parenthesis ends the name, so setColor cannot match a longer name that starts
        // the same way.
        int at = first(std::string(name) + "(");
        ASSERT_GE(at, 0) << "sent";
        EXPECT_GT(at, previous) << "after the group before it";
        previous = at;
    }
    // Two reported stages: units 0 and 1 only.
    EXPECT_GE(first("setTextureEnabled(1"), 0);
    EXPECT_EQ(first("setTextureEnabled(2"), -1);
    // Only the groups asked for.
    vc->clearCalls();
    vc->setDefaultState(QX_GFX_DEFAULT_STATE_FOG);
    // The log holds the setDefaultState call itself at 0, so the first setter of the fog group is
    // at 1.
    EXPECT_EQ(first("setDefaultState("), 0);
    EXPECT_EQ(first("setFogEnabled("), 1);
    EXPECT_EQ(first("setLightingEnabled("), -1);
    EXPECT_EQ(first("setAlphaTestEnabled("), -1);
    vc->unref();
}

TEST(RecordingVisualContext, IsNeverTheClassCreatedForTheDrawingInterface)
{
    // Registering first gives the recording class its chance to be picked when the interface is
    // asked for an instance.
    qxRecordingVisualContext::registerClass();
    qxObject* created = qxVisualContext::getMetaObject()->createInstance(nullptr);
    ASSERT_NE(created, nullptr);
    EXPECT_NE(dynamic_cast<qxVisualContext*>(created), nullptr);
    // A null cast is the wanted result: the created object must implement the interface without
    // being a deviceless context.
    EXPECT_EQ(dynamic_cast<qxDevicelessVisualContext*>(created), nullptr);
    created->unref();
}

}  // namespace
