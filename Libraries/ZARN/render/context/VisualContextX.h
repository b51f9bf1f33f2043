#pragma once

// The Linux form of the frame loop's visual context: binds the kit's visual
// context to an X11 window (through EGL) or to an off-screen EGL surface,
// checks for a depth buffer, creates the atmosphere and takes the frame period
// from the display's refresh rate.
#include "render/context/VisualContext.h"

namespace ku::ZARN {

struct InitInfoX;

class VisualContextX final : public VisualContext {
public:
    static constexpr int kReady = 0;
    static constexpr int kNoDevice = static_cast<int>(0xC0000026u);
    static constexpr int kNoDepthBuffer = static_cast<int>(0xC0000027u);

    VisualContextX() = default;
    ~VisualContextX() override;

    int init(const InitInfoX& info);

    // The frame period for a measured present rate: the nearest common
    // refresh rate between 60 and 120 Hz (the first wins a tie), else 1/60 s;
    // a rate above 120 Hz means presents do not wait for the display, and
    // paceBySleeping says so.
    static double framePeriodForRate(double rate, bool* paceBySleeping);

private:
    void measureRefreshRate();
};

} // namespace ku::ZARN
