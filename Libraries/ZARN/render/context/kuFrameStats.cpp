#include "render/context/kuFrameStats.h"

#include "core/kuOptions.h"
#include "render/context/kuRenderParts.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale.h>

namespace ku::ZARN {

namespace {
// The C locale whatever the process's: "12.5ms", never "12,5ms".
void format(char16_t* out, const char* fmt, const double* v, int n)
{
    // Made once and kept. uselocale affects the calling thread alone, and the old locale is put
    // back right after formatting.
    static locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    const locale_t old = c ? uselocale(c) : nullptr;
    char text[256];
    std::snprintf(text, sizeof text, fmt, v[0], n > 1 ? v[1] : 0.0, n > 2 ? v[2] : 0.0, n > 3 ? v[3] : 0.0,
                  n > 4 ? v[4] : 0.0, n > 5 ? v[5] : 0.0, n > 6 ? v[6] : 0.0, n > 7 ? v[7] : 0.0);
    if (old)
        uselocale(old);
    size_t i = 0;
    // Widening byte by byte is enough for these ASCII texts; the limit leaves room for the closing
    // zero in a 256-unit line.
    for (; text[i] && i < 255; ++i)
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    out[i] = 0;
}
} // namespace

void kuFrameStats::begin(Phase p, double now)
{
    // The ring is allocated, zeroed, by the first begin, so unused statistics cost no memory.
    if (!_ring) {
        _ring.reset(new double[size_t(kRing) * kPhases * 2]());
        _slot = 0;
    }
    // Each slot holds 12 pairs: slot 2, phase 2 starts at index 52, with its end at 53.
    _ring[(size_t(_slot) * kPhases + p) * 2] = now;
}

void kuFrameStats::end(Phase p, double now)
{
    if (!_ring)
        return;
    double* pair = &_ring[(size_t(_slot) * kPhases + p) * 2];
    pair[1] = now;
    // A phase run several times in a frame adds up here, while the ring keeps its last run.
    // Without a begin in the same frame the start would read 0.
    if (now >= pair[0])
        _totals[p] += now - pair[0];
}

void kuFrameStats::frameDone(double now)
{
    if (!_ring)
        return;
    ++_count;
    _slot = (_slot + 1) % kRing;
    // The slot about to be filled still holds the frame from 1200 frames ago.
    for (int p = 0; p < kPhases; ++p)
        _ring[(size_t(_slot) * kPhases + p) * 2] = _ring[(size_t(_slot) * kPhases + p) * 2 + 1] = 0;
    if (_since < 0)
        _since = now;
    if (now - _since > 1.0) {
        publish();
        for (double& t : _totals)
            t = 0;
        _count = 0;
        _since = now;
    }
}

void kuFrameStats::publish()
{
    double ms[kPhases];
    // Seconds to milliseconds per frame: 0.5 s over 50 frames gives 10.0.
    for (int p = 0; p < kPhases; ++p)
        ms[p] = _count ? _totals[p] * 1000.0 / _count : 0.0;
    if (sSimpleFrameStats.get()) {
        const double v[4] = {ms[kFrame], ms[kUpdate], ms[kRender], ms[kSwap]};
        format(_lines[0], "frame %.1fms update %.1fms render %.1fms swap %.1fms", v, 4);
        // Blanks what the detailed form may have left in the other lines.
        _lines[1][0] = _lines[2][0] = _lines[3][0] = 0;
    } else {
        const double ui = 0; // the host's time between frames is not seen from here
        const double l0[2] = {ms[kFrame], ui};
        format(_lines[0], "frame %.1fms ui %.1fms", l0, 2);
        const double l1[8] = {ms[kRender], ms[kRenderPre], ms[kTerrain], 0, ms[kDrawables], ms[kText],
                              ms[kScreenOverlays], ms[kDebug]};
        format(_lines[1],
               "render() %.1fms(pre %.1fms, terrain %.1fms, GOverlays %.1fms, drawables %.1fms, text %.1fms, "
               "SOverlay %.1fms, debug %.1fms)",
               l1, 8);
        // What remains of the update after cull and terrain: 8 ms less 3 and 2 leaves 3.
        const double pre = ms[kUpdate] - ms[kUpdateCull] - ms[kUpdateTerrain];
        const double l2[5] = {ms[kUpdate], pre > 0 ? pre : 0, ms[kUpdateCull], ms[kUpdateTerrain], 0};
        format(_lines[2], "update()%.1fms(pre %.1fms, cull %.1fms, terrain %.1fms, drawable %.1fms)", l2, 5);
        const double l3[3] = {ms[kSwap], 0, 0};
        format(_lines[3], "swap() %.1fms, sync %.1fms, compact %.1fms", l3, 3);
    }
    for (int i = 0; i < 4; ++i)
        textParts().copyrightSetLineText(i, _lines[i]);
}

void kuFrameStats::release()
{
    _ring.reset();
    for (double& t : _totals)
        t = 0;
    _count = 0;
    // Negative means no period has begun; the next frameDone starts one.
    _since = -1;
}

} // namespace ku::ZARN
