#pragma once

// A navigation context with its view state, a fixed frame time and helpers to
// step the active motion as the frame loop does.
#include "core/nav/NavigationContextImpl.h"
#include "core/nav/NavigationModels.h"
#include "core/nav/kuViewState.h"

#include "bedrock/System.h"

#include <gtest/gtest.h>

namespace navtest {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDt = 1.0 / 60;

class MotionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ku::System::setGlobalDT(kDt);
        ctx = ku::ZARN::NavigationContextImpl::getSingleton();
        ASSERT_NE(ctx, nullptr);
        vs = ku::ZARN::kuViewState::getSingleton();
        ASSERT_NE(vs, nullptr);
    }
    void TearDown() override
    {
        ku::ZARN::NavigationContextImpl::destroySingleton();
        ku::System::setGlobalDT(0);
    }
    // Jumps the view to the start place at this range (planet radii) and lets it settle.
    void startAt(double range, double tilt = 0)
    {
        auto* autopilot = static_cast<ku::ZARN::AutopilotMMImpl*>(ctx->getAutopilotModel());
        autopilot->activate();
        ASSERT_TRUE(autopilot->jumpTo(-96.5, 40.5, range * ku::System::getPlanetRadius(), tilt, 0));
        stepFrames(autopilot->getMotion(), 200);
        ASSERT_NEAR(current().range, range, 1e-9);
    }
    const ku::ZARN::kuViewRecord& current() const { return vs->getRecord(0); }
    // Steps the active motion up to n frames; the number of frames it moved.
    int stepFrames(ku::ZARN::kuMotionModel* m, int n)
    {
        int moved = 0;
        for (int i = 0; i < n; ++i)
            if (m->step())
                ++moved;
        return moved;
    }

    ku::ZARN::NavigationContextImpl* ctx = nullptr;
    ku::ZARN::kuViewState* vs = nullptr;
};

} // namespace navtest
