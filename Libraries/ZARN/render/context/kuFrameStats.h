#pragma once

// Frame statistics (Debug/frameStatsState): the start and end of each phase of
// the last 1200 frames, and per-phase averages written once a second to the
// copyright block's lines.
#include <cstdint>
#include <memory>

namespace ku::ZARN {

class kuFrameStats {
public:
    enum Phase {
        kFrame, kUpdate, kRender, kSwap,          // the four of the simple line
        kRenderPre, kTerrain, kDrawables, kText, // inside the render step
        kScreenOverlays, kDebug, kUpdateCull, kUpdateTerrain,
        kPhases = 12
    };
    static constexpr int kRing = 1200;

    void begin(Phase p, double now);
    void end(Phase p, double now);
    // After each frame: averages go out once more than a second has gathered.
    void frameDone(double now);
    // Frees the ring (statistics turned off).
    void release();
    bool active() const { return _ring != nullptr; }
    int framesGathered() const { return _count; }
    // The 12 start and end pairs of the frame back frames before the one now
    // being gathered (1: the last finished); null beyond the ring.
    const double* pairs(int back) const
    {
        if (!_ring || back < 1 || back >= kRing)
            return nullptr;
        return &_ring[size_t((_slot - back + kRing) % kRing) * kPhases * 2];
    }
    // The texts last written, for tests.
    const char16_t* line(int i) const { return _lines[i]; }

private:
    void publish();
    std::unique_ptr<double[]> _ring;
    int _slot = 0;
    double _totals[kPhases] = {};
    int _count = 0;
    double _since = -1;
    char16_t _lines[4][256] = {};
};

} // namespace ku::ZARN
