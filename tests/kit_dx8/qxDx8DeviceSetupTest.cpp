/*
 * Checks the decisions made before and around device creation: depth and back buffer formats,
 * presentation interval, vertex processing, state values, viewport, gamma ramp and matrix
 * conversion. No real device takes part. A fake adapter answers format questions from lists that a
 * test fills and refuses everything else it is asked for, so the expected values follow from the
 * inputs shown. The remaining checks call plain functions with numbers and compare the results.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qxDx8DeviceSetup.h"

using namespace qxDx8;

namespace {

// An adapter that takes the formats it is given and no others.
class FakeDirect3D : public IDirect3D8 {
public:
    // A test fills these before it asks for a choice; an empty list refuses every format.
    std::vector<D3DFORMAT> backBuffers, depths;
    // The fake lives on the stack, so the reference calls count nothing and free nothing.
    DWORD AddRef() override { return 1; }
    DWORD Release() override { return 1; }
    UINT GetAdapterCount() override { return 1; }
    HRESULT GetAdapterIdentifier(UINT, DWORD, D3DADAPTER_IDENTIFIER8*) override { return D3DERR_NOTAVAILABLE; }
    HRESULT GetAdapterDisplayMode(UINT, D3DDISPLAYMODE*) override { return D3DERR_NOTAVAILABLE; }
    HRESULT CheckDeviceType(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT back, BOOL) override
    {
        return has(backBuffers, back) ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    // Answers from the depth list whatever usage or resource type is asked about.
    HRESULT CheckDeviceFormat(UINT, D3DDEVTYPE, D3DFORMAT, DWORD, D3DRESOURCETYPE, D3DFORMAT f) override
    {
        return has(depths, f) ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    HRESULT GetDeviceCaps(UINT, D3DDEVTYPE, D3DCAPS8*) override { return D3DERR_NOTAVAILABLE; }
    HRESULT CreateDevice(UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS*, IDirect3DDevice8**) override
    {
        return D3DERR_NOTAVAILABLE;
    }

private:
    static bool has(const std::vector<D3DFORMAT>& list, D3DFORMAT f)
    {
        for (D3DFORMAT g : list)
            if (g == f)
                return true;
        return false;
    }
};

// Runs both steps as one: the list is built from what the fake accepts, then the choice is made
// from that list. defaultDepth stands in for a negative depth request, so -1 with the default 16
// picks D16 in the table below.
D3DFORMAT depthFor(const std::vector<D3DFORMAT>& offered, int d, int s, int defaultDepth = 16)
{
    FakeDirect3D d3d;
    d3d.depths = offered;
    D3DCAPS8 caps{};
    std::vector<DepthStencilFormat> list;
    buildDepthStencilFormatList(&d3d, caps, D3DFMT_X8R8G8B8, list);
    return chooseDepthStencilFormat(list, d, s, defaultDepth);
}

} // namespace

TEST(qxDx8DeviceSetup, DepthStencilChoiceFollowsItsPasses)
{
    struct Case {
        std::vector<D3DFORMAT> offered;
        int d, s;
        D3DFORMAT expected;
    };
    // Each remark names the rule that decides the case. For 20/0, all three formats are deep
    // enough, but D24S8 has stencil bits that were not asked for, and 24 + 0 is less than 32 + 0.
    // For 16/2, both formats have enough stencil, and 24 + 4 is less than 24 + 8.
    const Case cases[] = {
        {{D3DFMT_D16, D3DFMT_D24X8}, 24, 8, D3DFMT_D24X8},             // no stencil anywhere: deepest small sum
        {{D3DFMT_D24S8, D3DFMT_D24X8}, 32, 0, D3DFMT_D24X8},           // nothing deep enough: deepest, less stencil
        {{D3DFMT_D16, D3DFMT_D24S8, D3DFMT_D24X8}, 24, 8, D3DFMT_D24S8}, // exact
        {{D3DFMT_D16, D3DFMT_D24S8, D3DFMT_D24X8}, 16, 0, D3DFMT_D16},   // exact, earliest
        {{D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D32}, 20, 0, D3DFMT_D24X8}, // depth >= d, same stencil, smallest sum
        {{D3DFMT_D24S8, D3DFMT_D24X4S4}, 16, 2, D3DFMT_D24X4S4},         // stencil >= s, smallest sum
        {{D3DFMT_D15S1, D3DFMT_D16}, 24, 8, D3DFMT_D15S1},               // some stencil, largest sum
        {{D3DFMT_D16, D3DFMT_D24S8}, -1, 0, D3DFMT_D16},                 // the default depth
        {{}, 24, 8, D3DFMT_UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.d << "/" << c.s);
        EXPECT_EQ(depthFor(c.offered, c.d, c.s), c.expected);
    }
}

TEST(qxDx8DeviceSetup, BackBufferCandidatesAndTheirBits)
{
    FakeDirect3D d3d;
    d3d.backBuffers = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
    D3DCAPS8 caps{};
    // With the last argument true, the choice stays with the display's format. It moves to the
    // alpha form only when alpha bits are asked for, so 24/8 and 24/0 differ.
    EXPECT_EQ(chooseBackBufferFormat(&d3d, caps, D3DFMT_X8R8G8B8, 24, 8, true), D3DFMT_A8R8G8B8);
    EXPECT_EQ(chooseBackBufferFormat(&d3d, caps, D3DFMT_X8R8G8B8, 24, 0, true), D3DFMT_X8R8G8B8);
    // R5G6B5 is not offered, and a windowed choice does not move to another colour layout, so
    // nothing is found.
    EXPECT_EQ(chooseBackBufferFormat(&d3d, caps, D3DFMT_R5G6B5, 16, 0, true), D3DFMT_UNKNOWN);
    // Full screen walks the fixed list: 16 bits without alpha finds X8R8G8B8 after the 16-bit ones.
    EXPECT_EQ(chooseBackBufferFormat(&d3d, caps, D3DFMT_X8R8G8B8, 16, 0, false), D3DFMT_X8R8G8B8);
    EXPECT_EQ(chooseBackBufferFormat(&d3d, caps, D3DFMT_X8R8G8B8, 32, 8, false), D3DFMT_A8R8G8B8);
    EXPECT_EQ(chooseBackBufferFormat(nullptr, caps, D3DFMT_X8R8G8B8, 24, 0, true), D3DFMT_UNKNOWN);
    int c = -1, a = -1;
    // Colour and alpha bits are counted apart: 5 + 5 + 5 = 15 and 1.
    EXPECT_TRUE(colourBitsOf(D3DFMT_A1R5G5B5, c, a));
    EXPECT_EQ(c, 15);
    EXPECT_EQ(a, 1);
    // A depth format has no colour bits, which the false result reports.
    EXPECT_FALSE(colourBitsOf(D3DFMT_D16, c, a));
    EXPECT_EQ(opaqueVariant(D3DFMT_A4R4G4B4), D3DFMT_X4R4G4B4);
    EXPECT_EQ(alphaVariant(D3DFMT_X8R8G8B8), D3DFMT_A8R8G8B8);
    // R5G6B5 has no form with alpha, so it comes back unchanged.
    EXPECT_EQ(alphaVariant(D3DFMT_R5G6B5), D3DFMT_R5G6B5);
}

TEST(qxDx8DeviceSetup, PresentationIntervalAndVertexProcessing)
{
    // The shortest supported interval that is not below the request wins: 2 is not on offer here,
    // so it becomes four. Where nothing is long enough, as with 3 against only ONE, the result is
    // IMMEDIATE.
    EXPECT_EQ(choosePresentationInterval(2, D3DPRESENT_INTERVAL_ONE | kPresentIntervalFour), kPresentIntervalFour);
    EXPECT_EQ(choosePresentationInterval(0, D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE),
              D3DPRESENT_INTERVAL_IMMEDIATE);
    EXPECT_EQ(choosePresentationInterval(0, kPresentIntervalTwo), kPresentIntervalTwo);
    EXPECT_EQ(choosePresentationInterval(3, D3DPRESENT_INTERVAL_ONE), D3DPRESENT_INTERVAL_IMMEDIATE);
    EXPECT_EQ(choosePresentationInterval(7, 0), D3DPRESENT_INTERVAL_IMMEDIATE);

    const DWORD tnl = D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE;
    EXPECT_EQ(vertexProcessingFlags(tnl, false, false, true), D3DCREATE_MIXED_VERTEXPROCESSING); // pure needs hw-only
    EXPECT_EQ(vertexProcessingFlags(tnl, false, true, true),
              D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE);
    // Without the pure device capability, the wish for a pure device is dropped and hardware
    // processing stays.
    EXPECT_EQ(vertexProcessingFlags(D3DDEVCAPS_HWTRANSFORMANDLIGHT, false, true, true),
              D3DCREATE_HARDWARE_VERTEXPROCESSING);
    // The second argument outranks the rest and gives software processing even where the hardware
    // can transform.
    EXPECT_EQ(vertexProcessingFlags(tnl, true, true, true), D3DCREATE_SOFTWARE_VERTEXPROCESSING);
    EXPECT_EQ(vertexProcessingFlags(0, false, false, false), D3DCREATE_SOFTWARE_VERTEXPROCESSING);
}

TEST(qxDx8DeviceSetup, ValueTablesColourViewportAndGamma)
{
    // Channels are scaled by 255 and cut off, not rounded: 0.5 gives 127.5 and so 7F, 0.25 gives
    // 63.75 and so 3F. Alpha takes the top byte.
    EXPECT_EQ(packColour(1.0f, 0.5f, 0.25f, 1.0f), 0xFFFF7F3Fu);
    EXPECT_EQ(packColour(1.0f, 0.0f, 0.5f, 1.0f), 0xFFFF007Fu);
    EXPECT_EQ(blendFactor(6), DWORD(D3DBLEND_DESTCOLOR));
    EXPECT_EQ(blendFactor(8), DWORD(D3DBLEND_DESTALPHA));
    // Kit and device numbers differ by no fixed offset (2 to 3, 4 to 7, 5 to 5), so a value must
    // go through the table.
    EXPECT_EQ(stencilOperation(2), 3u);
    EXPECT_EQ(stencilOperation(4), 7u);
    EXPECT_EQ(stencilOperation(5), 5u);
    EXPECT_EQ(fillMode(0), DWORD(D3DFILL_SOLID));
    EXPECT_EQ(fogMode(0), DWORD(D3DFOG_LINEAR));
    EXPECT_EQ(compareFunction(3), DWORD(D3DCMP_LESSEQUAL));
    EXPECT_EQ(cullMode(true, 0), DWORD(D3DCULL_CW));
    EXPECT_EQ(cullMode(true, 1), DWORD(D3DCULL_CCW));
    // With culling off, the second argument has no effect.
    EXPECT_EQ(cullMode(false, 1), DWORD(D3DCULL_NONE));

    D3DVIEWPORT8 vp = deviceViewport(-10, -10, 5000, 5000, -1.0f, 2.0f, 800, 600);
    EXPECT_EQ(vp.X, 0u);
    EXPECT_EQ(vp.Y, 0u);
    EXPECT_EQ(vp.Width, 800u);
    EXPECT_EQ(vp.Height, 600u);
    EXPECT_EQ(vp.MinZ, 0.0f);
    EXPECT_EQ(vp.MaxZ, 1.0f);
    // The kit counts y from the bottom edge and the device from the top: 600 - 0 - 50 = 550.
    EXPECT_EQ(deviceViewport(0, 0, 100, 50, 0, 1, 800, 600).Y, 550u);
    // The largest numbers a caller can give stay inside the destination.
    vp = deviceViewport(0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0, 1, 64, 64);
    // The position stops at the last column, 63, which leaves a width of 64 - 63 = 1. The same
    // clamping in y, turned over, gives 64 - 63 - 1 = 0.
    EXPECT_EQ(vp.X, 63u);
    EXPECT_EQ(vp.Width, 1u);
    EXPECT_EQ(vp.Y, 0u);
    // A negative or zero size becomes one pixel.
    vp = deviceViewport(10, 10, -5, 0, 0, 1, 64, 64);
    EXPECT_EQ(vp.Width, 1u);
    EXPECT_EQ(vp.Height, 1u);

    D3DGAMMARAMP ramp;
    gammaRamp(1.0f, ramp);
    // Entry i is (i + 1) * 256 at gamma 1: entry 0 is 256 and entry 127 is 32768. Entry 255 would
    // be 65536, which does not fit in 16 bits, so it is held at 65535.
    EXPECT_EQ(ramp.red[0], 256);
    EXPECT_EQ(ramp.green[255], 65535);
    EXPECT_EQ(ramp.blue[127], 32768);
}

TEST(qxDx8DeviceSetup, MatricesAsTheDeviceTakesThem)
{
    // OpenGL perspective, near 1, far 100.
    float p[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -101.0f / 99, -1, 0, 0, -200.0f / 99, 0};
    float d[16];
    projectionToDevice(p, d);
    // Device depth runs from 0 to 1 instead of -1 to 1, so the new z is (z + w) / 2. The sign of
    // this column is also turned, to match a view whose z is negated; that is why d[11] is 1 where
    // p[11] was -1.
    EXPECT_NEAR(d[10], (101.0f / 99 + 1) / 2, 1e-5);
    EXPECT_NEAR(d[11], 1.0f, 1e-6);
    EXPECT_NEAR(d[14], -100.0f / 99, 1e-5);
    // Eye depth -1 lands at clip depth 0 and -100 at w, with the view's z negated.
    float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, v[16];
    viewToDevice(view, -1.0f, v);
    for (float eyeZ : {-1.0f, -100.0f}) {
        const float z = eyeZ * v[10];  // the point (0, 0, eyeZ, 1) through the device view
        // For eyeZ -100, z is 100, clipZ is 100 * 100/99 - 100/99 = 100 and clipW is 100, so the
        // far plane lands at 1.
        const float clipZ = z * d[10] + d[14], clipW = z * d[11] + d[15];
        EXPECT_NEAR(clipZ / clipW, eyeZ == -1.0f ? 0.0f : 1.0f, 1e-4);
    }
    float t[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, o[16];
    // With two coordinates, the fourth column and fourth row move into third place: o[2] takes
    // t[3], and o[8], o[9] and o[10] take t[12], t[13] and t[15].
    textureToDevice(t, 2, false, o);
    EXPECT_EQ(o[2], 4);
    EXPECT_EQ(o[6], 8);
    EXPECT_EQ(o[8], 13);
    EXPECT_EQ(o[9], 14);
    EXPECT_EQ(o[10], 16);
    textureToDevice(t, 3, false, o);
    // With three coordinates the third row stays where it was, so o[8] is t[8].
    EXPECT_EQ(o[8], 9);
    float id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The flag adds a map from -1..1 to 0..1, a half scale and a half offset: -1 gives -0.5 + 0.5
    // = 0 and 1 gives 1.
    textureToDevice(id, 2, true, o);
    EXPECT_EQ(o[0], 0.5f);
    EXPECT_EQ(o[12], 0.5f);
    EXPECT_EQ(o[13], 0.5f);
    EXPECT_EQ(o[15], 1.0f);
}
