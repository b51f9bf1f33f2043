/*
 * Turns the caller's wishes and the adapter's answers into values that Direct3D 8 accepts. The
 * functions keep no state beyond constant tables, and those that need the adapter only query it.
 * Format choice runs as a chain: buildDepthStencilFormatList takes a back-buffer format and tests
 * the depth formats against it, and chooseDepthStencilFormat picks from the resulting list. The
 * later functions are plain conversions of kit enums, colours, viewports, gamma and matrices.
 */
#include "qxDx8DeviceSetup.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qxDx8 {

// A display mode has no alpha channel, so the checks below pass this variant as the adapter format
// while the back buffer itself may keep its alpha.
D3DFORMAT opaqueVariant(D3DFORMAT f)
{
    switch (f) {
    case D3DFMT_A8R8G8B8: return D3DFMT_X8R8G8B8;
    case D3DFMT_A1R5G5B5: return D3DFMT_X1R5G5B5;
    case D3DFMT_A4R4G4B4: return D3DFMT_X4R4G4B4;
    default: return f;
    }
}

// R5G6B5 has no partner with alpha and comes back unchanged, so a caller asking for alpha must
// still be ready to get none.
D3DFORMAT alphaVariant(D3DFORMAT f)
{
    switch (f) {
    case D3DFMT_X8R8G8B8: return D3DFMT_A8R8G8B8;
    case D3DFMT_X1R5G5B5: return D3DFMT_A1R5G5B5;
    case D3DFMT_X4R4G4B4: return D3DFMT_A4R4G4B4;
    default: return f;
    }
}

bool colourBitsOf(D3DFORMAT f, int& colour, int& alpha)
{
    struct Entry {
        D3DFORMAT f;
        int c, a;
    };
    // The colour figure counts red, green and blue bits only. Padding counts as neither colour nor
    // alpha: X1R5G5B5 gives 15 and 0, A1R5G5B5 gives 15 and 1.
    static const Entry k[] = {{D3DFMT_R8G8B8, 24, 0},   {D3DFMT_X8R8G8B8, 24, 0}, {D3DFMT_A8R8G8B8, 24, 8},
                              {D3DFMT_R5G6B5, 16, 0},   {D3DFMT_X1R5G5B5, 15, 0}, {D3DFMT_A1R5G5B5, 15, 1},
                              {D3DFMT_A4R4G4B4, 12, 4}, {D3DFMT_R3G3B2, 8, 0},    {D3DFMT_A8, 0, 8},
                              {D3DFMT_A8R3G3B2, 8, 8},  {D3DFMT_X4R4G4B4, 12, 0}};
    for (const Entry& e : k)
        if (e.f == f) {
            colour = e.c;
            alpha = e.a;
            return true;
        }
    return false;
}

namespace {
// The order matters: the device's list keeps it, and chooseDepthStencilFormat settles ties in
// favour of the earlier entry. D16_LOCKABLE stands last so that plain D16 wins whenever both are
// available.
const DepthStencilFormat kDepthFormats[] = {{16, 0, D3DFMT_D16},   {32, 0, D3DFMT_D32},     {15, 1, D3DFMT_D15S1},
                                            {24, 8, D3DFMT_D24S8}, {24, 0, D3DFMT_D24X8},   {24, 4, D3DFMT_D24X4S4},
                                            {16, 0, D3DFMT_D16_LOCKABLE}};
} // namespace

bool depthBitsOf(D3DFORMAT f, int& depth, int& stencil)
{
    for (const DepthStencilFormat& e : kDepthFormats)
        if (e.format == f) {
            depth = e.depth;
            stencil = e.stencil;
            return true;
        }
    return false;
}

bool backBufferFormatUsable(IDirect3D8* d3d, const D3DCAPS8& caps, D3DFORMAT f, bool windowed)
{
    if (!d3d)
        return false;
    return SUCCEEDED(d3d->CheckDeviceType(caps.AdapterOrdinal, caps.DeviceType, opaqueVariant(f), f, windowed ? 1 : 0));
}

// A window shares the desktop's format, so there only the alpha wish counts and the colour depth
// is ignored. Full screen ignores the desktop format and tries a preference list instead.
D3DFORMAT chooseBackBufferFormat(IDirect3D8* d3d, const D3DCAPS8& caps, D3DFORMAT desktop, int colour, int alpha,
                                 bool windowed)
{
    std::vector<D3DFORMAT> candidates;
    if (windowed) {
        if (alpha > 0)
            candidates.push_back(alphaVariant(desktop));
        candidates.push_back(desktop);
    } else if (colour <= 16 && alpha <= 0) {
        // Each of the four full-screen lists holds the same eight formats in a different order.
        // The wishes therefore only rank the formats, and one that the device accepts is found
        // even if it matches poorly.
        candidates = {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_R8G8B8,
                      D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_X4R4G4B4, D3DFMT_A4R4G4B4};
    } else if (colour <= 16) {
        candidates = {D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5,
                      D3DFMT_X1R5G5B5, D3DFMT_R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_X4R4G4B4};
    } else if (alpha <= 0) {
        candidates = {D3DFMT_R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5,
                      D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_X4R4G4B4, D3DFMT_A4R4G4B4};
    } else {
        candidates = {D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_R8G8B8,
                      D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_X4R4G4B4};
    }
    for (D3DFORMAT f : candidates)
        if (backBufferFormatUsable(d3d, caps, f, windowed))
            return f;
    return D3DFMT_UNKNOWN;
}

void buildDepthStencilFormatList(IDirect3D8* d3d, const D3DCAPS8& caps, D3DFORMAT backBuffer,
                                 std::vector<DepthStencilFormat>& out)
{
    // Cleared before the null check, so a missing interface leaves an empty list, for which
    // chooseDepthStencilFormat answers D3DFMT_UNKNOWN.
    out.clear();
    if (!d3d)
        return;
    for (const DepthStencilFormat& e : kDepthFormats)
        if (SUCCEEDED(d3d->CheckDeviceFormat(caps.AdapterOrdinal, caps.DeviceType, opaqueVariant(backBuffer),
                                             D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, e.format)))
            out.push_back(e);
}

// Tries an exact match first and then a series of looser passes, so a list that is not empty
// always yields some format. With the full table, 16 depth and 1 stencil bits have no exact match.
// D15S1 is too shallow, and of D24S8 (sum 32) and D24X4S4 (sum 28) the second pass takes the
// smaller, D24X4S4.
D3DFORMAT chooseDepthStencilFormat(const std::vector<DepthStencilFormat>& list, int d, int s, int defaultDepth)
{
    if (list.empty())
        return D3DFMT_UNKNOWN;
    if (d < 0)
        d = defaultDepth;
    for (const DepthStencilFormat& e : list)
        if (e.depth == d && e.stencil == s)
            return e.format;
    // One pass: the earliest entry that passes and is strictly better wins.
    auto pass = [&](auto accept, auto better) -> const DepthStencilFormat* {
        const DepthStencilFormat* best = nullptr;
        for (const DepthStencilFormat& e : list)
            if (accept(e) && (!best || better(e, *best)))
                best = &e;
        return best;
    };
    auto sum = [](const DepthStencilFormat& e) { return e.depth + e.stencil; };
    auto smallerSum = [&](const DepthStencilFormat& a, const DepthStencilFormat& b) { return sum(a) < sum(b); };
    // Keeps the stencil size exact and lets only the depth grow; the smallest sum wastes the
    // fewest bits.
    if (auto* e = pass([&](const DepthStencilFormat& x) { return x.depth >= d && x.stencil == s; }, smallerSum))
        return e->format;
    if (auto* e = pass([&](const DepthStencilFormat& x) { return x.depth >= d && x.stencil >= s; }, smallerSum))
        return e->format;
    // From here no format has both enough depth and enough stencil. Having some stencil ranks
    // above its size: first the most stencil bits at sufficient depth.
    if (s > 0) {
        if (auto* e = pass([&](const DepthStencilFormat& x) { return x.depth >= d && x.stencil > 0; },
                           [](const DepthStencilFormat& a, const DepthStencilFormat& b) { return a.stencil > b.stencil; }))
            return e->format;
        // For a wanted depth of 1 or more this is 1, so depth hardly counts any more. A wish for
        // 32 and 8 ends here with D24S8, the largest sum among the stencil formats.
        const int low = std::min(d, 1);
        if (auto* e = pass([&](const DepthStencilFormat& x) { return x.depth >= low && x.stencil > 0; },
                           [&](const DepthStencilFormat& a, const DepthStencilFormat& b) { return sum(a) > sum(b); }))
            return e->format;
    }
    // Gives up the stencil: with only D16 and D32 in the list, a wish for 24 and 8 gets D32.
    if (auto* e = pass([&](const DepthStencilFormat& x) { return x.depth >= d; }, smallerSum))
        return e->format;
    // Accepts everything, so the result is null only for an empty list, which was turned away at
    // the top. The deepest format wins, and fewer stencil bits break a tie.
    const DepthStencilFormat* e = pass([](const DepthStencilFormat&) { return true; },
                                       [](const DepthStencilFormat& a, const DepthStencilFormat& b) {
                                           return a.depth > b.depth || (a.depth == b.depth && a.stencil < b.stencil);
                                       });
    return e->format;
}

DWORD choosePresentationInterval(int wanted, DWORD intervals)
{
    static const DWORD k[4] = {D3DPRESENT_INTERVAL_ONE, kPresentIntervalTwo, kPresentIntervalThree,
                               kPresentIntervalFour};
    // Searches towards longer intervals only. A wish for 2 on a device offering ONE and FOUR gives
    // FOUR; a wish for 4 on one offering only ONE gives IMMEDIATE.
    if (wanted >= 1 && wanted <= 4) {
        for (int n = wanted; n <= 4; ++n)
            if (intervals & k[n - 1])
                return k[n - 1];
        return D3DPRESENT_INTERVAL_IMMEDIATE;
    }
    // Any other wish means no waiting. If the device does not list IMMEDIATE, the shortest
    // interval it does list is used.
    if (intervals & D3DPRESENT_INTERVAL_IMMEDIATE)
        return D3DPRESENT_INTERVAL_IMMEDIATE;
    for (DWORD v : k)
        if (intervals & v)
            return v;
    return D3DPRESENT_INTERVAL_IMMEDIATE;
}

DWORD vertexProcessingFlags(DWORD devCaps, bool disableHWTransformAndLight, bool disableMixedMode, bool usePureDevice)
{
    // The order of the tests sets the precedence: software overrules all other keys, and mixed
    // mode overrules the pure device, which is combined only with hardware processing.
    if (disableHWTransformAndLight || !(devCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT))
        return D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    if (!disableMixedMode)
        return D3DCREATE_MIXED_VERTEXPROCESSING;
    DWORD flags = D3DCREATE_HARDWARE_VERTEXPROCESSING;
    if (usePureDevice && (devCaps & D3DDEVCAPS_PUREDEVICE))
        flags |= D3DCREATE_PUREDEVICE;
    return flags;
}

namespace {
template <size_t N>
DWORD lookUp(const DWORD (&table)[N], int kit)
{
    // The sign is tested before the cast, since a negative value would turn into a huge index.
    return kit >= 0 && static_cast<size_t>(kit) < N ? table[kit] : table[0];
}
} // namespace

DWORD compareFunction(int kit)
{
    static const DWORD k[] = {D3DCMP_NEVER, D3DCMP_LESS, D3DCMP_EQUAL, D3DCMP_LESSEQUAL,
                              D3DCMP_GREATER, D3DCMP_NOTEQUAL, D3DCMP_GREATEREQUAL, D3DCMP_ALWAYS};
    return lookUp(k, kit);
}

DWORD shadeMode(int kit)
{
    static const DWORD k[] = {D3DSHADE_FLAT, D3DSHADE_GOURAUD};
    return lookUp(k, kit);
}

DWORD fillMode(int kit)
{
    static const DWORD k[] = {D3DFILL_SOLID, D3DFILL_WIREFRAME, D3DFILL_POINT};
    return lookUp(k, kit);
}

DWORD blendFactor(int kit)
{
    static const DWORD k[] = {D3DBLEND_ZERO,     D3DBLEND_ONE,          D3DBLEND_SRCCOLOR,  D3DBLEND_INVSRCCOLOR,
                              D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA,  D3DBLEND_DESTCOLOR, D3DBLEND_INVDESTCOLOR,
                              D3DBLEND_DESTALPHA, D3DBLEND_INVDESTALPHA, D3DBLEND_SRCALPHASAT};
    return lookUp(k, kit);
}

DWORD stencilOperation(int kit)
{
    // The kit puts each saturating operation before its wrapping one, unlike Direct3D's numbering,
    // so the table cannot be replaced by adding an offset.
    static const DWORD k[] = {D3DSTENCILOP_KEEP, D3DSTENCILOP_ZERO,    D3DSTENCILOP_REPLACE, D3DSTENCILOP_INCRSAT,
                              D3DSTENCILOP_INCR, D3DSTENCILOP_DECRSAT, D3DSTENCILOP_DECR,    D3DSTENCILOP_INVERT};
    return lookUp(k, kit);
}

DWORD fogMode(int kit)
{
    static const DWORD k[] = {D3DFOG_LINEAR, D3DFOG_EXP, D3DFOG_EXP2};
    return lookUp(k, kit);
}

DWORD cullMode(bool enabled, int kitFace)
{
    if (!enabled)
        return D3DCULL_NONE;
    // Every face value other than 1 culls clockwise triangles.
    return kitFace == 1 ? D3DCULL_CCW : D3DCULL_CW;
}

D3DCOLOR packColour(float r, float g, float b, float a)
{
    // Truncates, so 0.5 becomes 127. The mask keeps an out-of-range component from spilling into
    // its neighbours, but it does not clamp: 2.0 gives 510, which is stored as 254.
    auto byte = [](float v) { return static_cast<DWORD>(static_cast<int>(v * 255.0f)) & 0xFFu; };
    return (byte(a) << 24) | (byte(r) << 16) | (byte(g) << 8) | byte(b);
}

// Render states take floats as raw 32-bit patterns; a numeric cast would change the value, and
// memcpy copies the bits without breaking aliasing rules.
DWORD floatBits(float f)
{
    DWORD v;
    std::memcpy(&v, &f, sizeof v);
    return v;
}

D3DVIEWPORT8 deviceViewport(int x, int y, int w, int h, float nearZ, float farZ, int width, int height)
{
    width = std::max(width, 1);
    height = std::max(height, 1);
    // Wide arithmetic: the caller's numbers may be anything.
    long long w1 = std::max(w, 1), h1 = std::max(h, 1);
    // The origin is held to the last pixel at most, so the sizes cut below stay at least 1. On a
    // width of 640, x 600 with w 100 keeps 40 columns.
    const long long x1 = std::clamp<long long>(x, 0, width - 1), y1 = std::clamp<long long>(y, 0, height - 1);
    w1 = std::min<long long>(w1, width - x1);
    h1 = std::min<long long>(h1, height - y1);
    // Written so that NaN fails the first comparison and becomes 0.
    auto unit = [](float v) { return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f; };
    D3DVIEWPORT8 vp;
    vp.X = static_cast<DWORD>(x1);
    // Flips the origin from the bottom edge to the top: with height 480, y 0 and h 100, the result
    // is 380. It needs the clipped height, so it must follow the cut.
    vp.Y = static_cast<DWORD>(height - y1 - h1);
    vp.Width = static_cast<DWORD>(w1);
    vp.Height = static_cast<DWORD>(h1);
    vp.MinZ = unit(nearZ);
    vp.MaxZ = unit(farZ);
    return vp;
}

void gammaRamp(float g, D3DGAMMARAMP& out)
{
    // The factor 0.00390625 below is 1/256. The loop starts at 1, so the last entry is the full
    // 65535 and the first is slightly above black. With g 2, i 64 gives the root of 0.25, stored
    // as 32768.
    const double e = 1.0 / static_cast<double>(g);
    for (int i = 1; i <= 256; ++i) {
        const double v = std::pow(i * 0.00390625, e) * 65535.0 + 0.5;
        const WORD w = static_cast<WORD>(static_cast<long long>(v) & 0xFFFF);
        out.red[i - 1] = out.green[i - 1] = out.blue[i - 1] = w;
    }
}

// Vectors are rows, so the third row scales eye z and the third column yields clip z. Negating the
// row cancels a zScale of -1 in viewToDevice. Averaging the third and fourth columns moves the
// depth range from -w..w to 0..w: z = -w gives 0 and z = w stays w.
void projectionToDevice(const float* p, float* out)
{
    std::memcpy(out, p, 16 * sizeof(float));
    for (int i = 8; i < 12; ++i)
        out[i] = -out[i];
    for (int r = 0; r < 4; ++r)
        out[r * 4 + 2] = (out[r * 4 + 2] + out[r * 4 + 3]) * 0.5f;
}

void viewToDevice(const float* v, float zScale, float* out)
{
    std::memcpy(out, v, 16 * sizeof(float));
    for (int r = 0; r < 4; ++r)
        out[r * 4 + 2] *= zScale;
}

void textureToDevice(const float* t, int coordCount, bool sphereMapEmulated, float* out)
{
    // Appends a scale and shift by one half, which takes s and t from -1..1 to 0..1. The
    // coordinate count plays no part here. The output must not be the input array, because
    // elements of t are read after parts of out are written.
    if (sphereMapEmulated) {
        static const float b[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                float s = 0;
                for (int k = 0; k < 4; ++k)
                    s += t[r * 4 + k] * b[k * 4 + c];
                out[r * 4 + c] = s;
            }
        return;
    }
    std::memcpy(out, t, 16 * sizeof(float));
    // With two coordinates the device takes the shift from the third row, not the fourth, so the
    // translation moves up to 8 and 9. The fourth column moves to the third in the same way, with
    // t[15] landing at 10.
    if (coordCount == 2) {
        out[2] = t[3];
        out[6] = t[7];
        out[8] = t[12];
        out[9] = t[13];
        out[10] = t[15];
    }
}

} // namespace qxDx8
