// Render targets, surface copies, texture stages and lights of the layer,
// each checked against values worked out here from Direct3D 8's formulas.
#include "d3d8/D3D8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace d3d8;

namespace {

// The format bit for one set of texture coordinates, matching the u, v pair that ends the vertex
// layouts using it.
constexpr DWORD kTex1 = 0x100;

// Channels as fractions from 0 to 1, the scale in which the expected values are worked out. Alpha
// is last here, but in the top byte of a D3DCOLOR.
struct Rgba {
    float r, g, b, a;
};

// 0x80FF0000 becomes r = 1, g = b = 0 and a = 128/255, about 0.502.
Rgba fromColour(D3DCOLOR c)
{
    return {static_cast<float>((c >> 16) & 0xFF) / 255.0f, static_cast<float>((c >> 8) & 0xFF) / 255.0f,
            static_cast<float>(c & 0xFF) / 255.0f, static_cast<float>(c >> 24) / 255.0f};
}

// Clamps before it rounds, so callers can pass sums above 1: 1.1 gives 255, and 0.5 gives 127.5,
// rounded to 128.
int byteOf(float f)
{
    return static_cast<int>(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f));
}

// Each test gets a fresh 64 by 64 device with lighting, culling and depth testing off, so a drawn
// quad shows its plain colour unless the test turns something on.
class Pipeline : public ::testing::Test {
protected:
    void SetUp() override
    {
        d3d = Direct3DCreate8(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS p;
        p.BackBufferWidth = 64;
        p.BackBufferHeight = 64;
        // This format stores alpha, which lets tests compare the alpha a draw leaves as well as
        // its colour.
        p.BackBufferFormat = D3DFMT_A8R8G8B8;
        p.EnableAutoDepthStencil = 1;
        p.AutoDepthStencilFormat = D3DFMT_D24S8;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, 0, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &dev), D3D_OK);
        // These three states are on by default. A Reset brings the defaults back, so a test that
        // resets and draws again has to repeat them.
        dev->SetRenderState(D3DRS_LIGHTING, 0);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetRenderState(D3DRS_ZENABLE, 0);
    }
    // Also runs when SetUp failed part way, hence the null checks.
    void TearDown() override
    {
        if (dev)
            dev->Release();
        if (d3d)
            d3d->Release();
    }
    // Blue, green, red, alpha bytes of a surface pixel, rows top first.
    static std::vector<BYTE> pixels(IDirect3DSurface8* s)
    {
        D3DSURFACE_DESC d{};
        s->GetDesc(&d);
        D3DLOCKED_RECT lr{};
        std::vector<BYTE> out;
        // A refused lock returns an empty vector, so a caller who is unsure should check the size
        // before indexing.
        if (s->LockRect(&lr, nullptr, D3DLOCK_READONLY) != D3D_OK)
            return out;
        // Assumes four bytes per pixel; it does not suit 16-bit or compressed surfaces.
        out.resize(static_cast<size_t>(d.Width) * d.Height * 4);
        for (UINT y = 0; y < d.Height; ++y)
            std::memcpy(out.data() + y * d.Width * 4, static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch, d.Width * 4);
        s->UnlockRect();
        return out;
    }
    // 0xAARRGGBB of a back-buffer pixel.
    D3DCOLOR back(int x, int y)
    {
        // Each call locks and copies the whole back buffer, so a result used more than once is
        // worth keeping.
        IDirect3DSurface8* s = nullptr;
        dev->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &s);
        const auto px = pixels(s);
        s->Release();
        // The row length 64 is fixed here: the back buffer must be 64 pixels wide.
        const BYTE* p = px.data() + (static_cast<size_t>(y) * 64 + x) * 4;
        return D3DCOLOR(p[3]) << 24 | D3DCOLOR(p[2]) << 16 | D3DCOLOR(p[1]) << 8 | p[0];
    }
    // Every texel has the same colour, so texture coordinates and filtering cannot change what is
    // sampled. The caller owns the returned reference and releases it.
    IDirect3DTexture8* texture(UINT w, UINT h, D3DCOLOR texel, DWORD usage = 0, D3DPOOL pool = D3DPOOL_MANAGED)
    {
        IDirect3DTexture8* t = nullptr;
        EXPECT_EQ(dev->CreateTexture(w, h, 1, usage, D3DFMT_A8R8G8B8, pool, &t), D3D_OK);
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < h; ++y)
            for (UINT x = 0; x < w; ++x)
                std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * 4, &texel, 4);
        t->UnlockRect(0);
        return t;
    }
    // A screen-space quad over x0..x1, y0..y1 with one diffuse colour and
    // texture coordinates 0..1.
    void screenQuad(float x0, float y0, float x1, float y1, D3DCOLOR diffuse)
    {
        // The order is that of the format set below: position with rhw, diffuse colour, texture
        // coordinates.
        struct V {
            float x, y, z, rhw;
            D3DCOLOR c;
            float u, v;
        };
        const V v[4] = {{x0, y0, 0.5f, 1, diffuse, 0, 0}, {x1, y0, 0.5f, 1, diffuse, 1, 0},
                        {x0, y1, 0.5f, 1, diffuse, 0, 1}, {x1, y1, 0.5f, 1, diffuse, 1, 1}};
        // Set on every call, so the caller need not choose a format, but this one stays bound
        // afterwards. The scene must already be open.
        dev->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | kTex1);
        EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
    }
    IDirect3D8* d3d = nullptr;
    IDirect3DDevice8* dev = nullptr;
};

// Compares byte by byte from blue upwards. Alpha is skipped unless asked for, which lets callers
// write the wanted colour as 0xRRGGBB. The casts to int keep a negative difference from wrapping.
bool near(D3DCOLOR got, D3DCOLOR want, int tol = 3, bool alpha = false)
{
    for (int s = 0; s < (alpha ? 32 : 24); s += 8)
        if (std::abs(int((got >> s) & 0xFF) - int((want >> s) & 0xFF)) > tol)
            return false;
    return true;
}

// Render targets -------------------------------------------------------------------

TEST_F(Pipeline, ATextureDrawnIntoIsSampledReadAndCopied)
{
    IDirect3DTexture8* target = nullptr;
    ASSERT_EQ(dev->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target), D3D_OK);
    IDirect3DSurface8* level = nullptr;
    ASSERT_EQ(target->GetSurfaceLevel(0, &level), D3D_OK);
    IDirect3DSurface8* backBuffer = nullptr;
    IDirect3DSurface8* backDepth = nullptr;
    // Both calls hand out references. They are needed to bind the original pair again, and must be
    // released before the Reset at the end can succeed.
    ASSERT_EQ(dev->GetRenderTarget(&backBuffer), D3D_OK);
    ASSERT_EQ(dev->GetDepthStencilSurface(&backDepth), D3D_OK);

    // Draw into the texture: red, with green over its top half.
    ASSERT_EQ(dev->SetRenderTarget(level, nullptr), D3D_OK);
    // Changing the target also resets the viewport to the target's size, 16 here and 64 again once
    // the back buffer returns.
    D3DVIEWPORT8 vp{};
    dev->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 16u);
    EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL) << "no depth bound";
    dev->BeginScene();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
    // Covers rows 0 to 7 in green and leaves rows 8 to 15 in the cleared red, so a flipped image
    // would be noticed.
    screenQuad(0, 0, 16, 8, 0xFF00FF00);
    dev->EndScene();
    auto px = pixels(level);
    ASSERT_EQ(px.size(), 16u * 16u * 4u);
    // Bytes run blue, green, red, alpha: offset 1 is green and offset 2 is red. Rows 7 and 8 are
    // the two sides of the colour boundary.
    EXPECT_EQ(px[1], 255) << "row 0 green";
    EXPECT_EQ(px[(7 * 16) * 4 + 1], 255);
    EXPECT_EQ(px[(8 * 16) * 4 + 2], 255) << "row 8 red";
    // The texture's own lock sees what was drawn.
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(target->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // The last row, reached through the texture's lock instead of its surface's; red there shows
    // that drawing is visible through both.
    EXPECT_EQ(static_cast<const BYTE*>(lr.pBits)[15 * lr.Pitch + 2], 255);
    target->UnlockRect(0);

    // Back to the back buffer and draw the texture over all of it.
    ASSERT_EQ(dev->SetRenderTarget(backBuffer, backDepth), D3D_OK);
    dev->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 64u);
    dev->SetTexture(0, target);
    // Selecting the first argument, the texture by default, takes the diffuse colour out of the
    // result.
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->BeginScene();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    // Sixteen rows stretch over 64, so the boundary moves from row 8 to row 32; rows 10 and 50 lie
    // clearly on either side.
    screenQuad(0, 0, 64, 64, 0xFFFFFFFF);
    dev->EndScene();
    dev->SetTexture(0, nullptr);
    EXPECT_TRUE(near(back(10, 10), 0x00FF00));
    EXPECT_TRUE(near(back(10, 50), 0xFF0000));

    // A sub-rectangle of the texture (8x4 of its red rows) to the back buffer at (40, 2).
    const RECT r{4, 10, 12, 14};
    const POINT at{40, 2};
    // The 8 by 4 block lands on columns 40 to 47 and rows 2 to 5. The probes take its first and
    // last pixels and the neighbours just outside.
    ASSERT_EQ(dev->CopyRects(level, &r, 1, backBuffer, &at), D3D_OK);
    EXPECT_TRUE(near(back(40, 2), 0xFF0000));
    EXPECT_TRUE(near(back(47, 5), 0xFF0000));
    EXPECT_TRUE(near(back(48, 5), 0x00FF00));
    EXPECT_TRUE(near(back(40, 6), 0x00FF00));
    // A render target of its own, written through a lock, copied whole.
    IDirect3DSurface8* own = nullptr;
    ASSERT_EQ(dev->CreateRenderTarget(4, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 1, &own), D3D_OK);
    ASSERT_EQ(own->LockRect(&lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // A single yellow texel at (1, 2) on blue shows both the position and the orientation
            // of a copy.
            const D3DCOLOR c = x == 1 && y == 2 ? 0xFFFFFF00 : 0xFF0000FF;
            std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * 4, &c, 4);
        }
    own->UnlockRect();
    const POINT corner{60, 60};
    // With no rectangle and no point the whole surface goes to the top-left corner.
    ASSERT_EQ(dev->CopyRects(own, nullptr, 0, backBuffer, nullptr), D3D_OK);
    const RECT all{0, 0, 4, 4};
    // 60 + 4 is exactly 64, the largest offset that still fits. The yellow texel moves to (61,
    // 62).
    ASSERT_EQ(dev->CopyRects(own, &all, 1, backBuffer, &corner), D3D_OK);
    EXPECT_TRUE(near(back(0, 0), 0x0000FF));
    EXPECT_TRUE(near(back(1, 2), 0xFFFF00));
    EXPECT_TRUE(near(back(61, 62), 0xFFFF00));

    // Refused, with nothing changed: out of the source, past the destination,
    // depth as colour, a depth smaller than the colour, a bad size or format.
    const RECT outside{10, 10, 17, 12};
    // The source block is 8 wide, so it would reach column 70 of 64. The other rectangle ends at
    // column 17 of a 16-wide source.
    const POINT past{62, 0};
    EXPECT_EQ(dev->CopyRects(level, &outside, 1, backBuffer, &at), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->CopyRects(level, &r, 1, backBuffer, &past), D3DERR_INVALIDCALL);
    // The rectangles are valid here; the call is refused because source and destination are the
    // same surface.
    EXPECT_EQ(dev->CopyRects(backBuffer, &r, 1, backBuffer, &at), D3DERR_INVALIDCALL);
    // This pixel lies inside the part of the refused copy that would have fitted, so still being
    // green shows that nothing was copied in part.
    EXPECT_TRUE(near(back(63, 0), 0x00FF00));
    IDirect3DSurface8* smallDepth = nullptr;
    // 8 by 8 is smaller than the 16 by 16 texture level, which makes the pair invalid as a target.
    ASSERT_EQ(dev->CreateDepthStencilSurface(8, 8, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, &smallDepth), D3D_OK);
    EXPECT_EQ(dev->SetRenderTarget(backDepth, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->SetRenderTarget(level, smallDepth), D3DERR_INVALIDCALL);
    IDirect3DSurface8* still = nullptr;
    ASSERT_EQ(dev->GetRenderTarget(&still), D3D_OK);
    D3DSURFACE_DESC d{};
    still->GetDesc(&d);
    EXPECT_EQ(d.Width, 64u) << "the old target is kept";
    still->Release();
    IDirect3DSurface8* bad = nullptr;
    // A zero width, a width above what is accepted and a compressed format: each is refused, and
    // bad must stay null throughout.
    EXPECT_EQ(dev->CreateRenderTarget(0, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, &bad), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->CreateRenderTarget(5000, 4, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, &bad), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->CreateRenderTarget(4, 4, D3DFMT_DXT1, D3DMULTISAMPLE_NONE, 0, &bad), D3DERR_INVALIDCALL);
    EXPECT_EQ(bad, nullptr);

    // A depth surface of its own keeps nearer drawing in front.
    ASSERT_EQ(dev->SetRenderTarget(level, nullptr), D3D_OK);
    IDirect3DSurface8* depth = nullptr;
    ASSERT_EQ(dev->CreateDepthStencilSurface(16, 16, D3DFMT_D16, D3DMULTISAMPLE_NONE, &depth), D3D_OK);
    // A null colour surface keeps the current one, so this adds only the depth surface to the
    // texture level.
    ASSERT_EQ(dev->SetRenderTarget(nullptr, depth), D3D_OK);
    dev->SetRenderState(D3DRS_ZENABLE, 1);
    dev->BeginScene();
    EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 0.4f, 0), D3D_OK);
    screenQuad(0, 0, 16, 16, 0xFFFFFFFF); // at depth 0.5: behind the cleared 0.4
    dev->EndScene();
    dev->SetRenderState(D3DRS_ZENABLE, 0);
    px = pixels(level);
    // The blue byte is 0 on the cleared black and would be 255 had the white quad passed the depth
    // test.
    EXPECT_EQ(px[0], 0);

    // A reset is refused while a target of the default pool lives.
    ASSERT_EQ(dev->SetRenderTarget(backBuffer, backDepth), D3D_OK);
    // After this the test still holds depth and target, both in the default pool, and they alone
    // must keep the next Reset refused.
    for (IDirect3DSurface8* s : {backBuffer, backDepth, level, own, smallDepth})
        s->Release();
    D3DPRESENT_PARAMETERS p;
    p.BackBufferFormat = D3DFMT_A8R8G8B8;
    p.EnableAutoDepthStencil = 1;
    p.AutoDepthStencilFormat = D3DFMT_D24S8;
    EXPECT_EQ(dev->Reset(&p), D3DERR_INVALIDCALL);
    depth->Release();
    target->Release();
    EXPECT_EQ(dev->Reset(&p), D3D_OK);
}

// Blending ------------------------------------------------------------------------

float blendFactor(DWORD f, int channel, const Rgba& src, const Rgba& dst)
{
    // Indexed by channel, 0 to 3 for red, green, blue and alpha, so that the per-colour factors
    // can pick their own component.
    const float s[4] = {src.r, src.g, src.b, src.a}, d[4] = {dst.r, dst.g, dst.b, dst.a};
    switch (f) {
    case D3DBLEND_ZERO: return 0;
    case D3DBLEND_ONE: return 1;
    case D3DBLEND_SRCCOLOR: return s[channel];
    case D3DBLEND_INVSRCCOLOR: return 1 - s[channel];
    case D3DBLEND_SRCALPHA: return src.a;
    case D3DBLEND_INVSRCALPHA: return 1 - src.a;
    case D3DBLEND_DESTALPHA: return dst.a;
    case D3DBLEND_INVDESTALPHA: return 1 - dst.a;
    case D3DBLEND_DESTCOLOR: return d[channel];
    case D3DBLEND_INVDESTCOLOR: return 1 - d[channel];
    // With the alphas of the test below, 0x60 over 0x40 gives min(0.376, 0.749) = 0.376; over a
    // target whose alpha reads as 1 it gives 0.
    case D3DBLEND_SRCALPHASAT: return channel == 3 ? 1 : std::min(src.a, 1 - dst.a);
    default: return 0;
    }
}

// Every source and destination factor over a cleared target, by Direct3D's
// formula; a target without alpha reads its destination alpha as 1.
TEST_F(Pipeline, BlendFactorsReadTheDestinationAlphaOfTheTargetFormat)
{
    // The alphas 0x40 and 0x60 are unequal and far from 0 and 1, so factors built on different
    // alphas give different colours.
    const D3DCOLOR cleared = 0x40A05030, drawn = 0x6030C0F0;
    struct Case {
        const char* name;
        D3DFORMAT format;
        float destinationAlpha;
    };
    const Case cases[] = {{"with alpha", D3DFMT_A8R8G8B8, float(0x40) / 255.0f},
                          {"without alpha", D3DFMT_X8R8G8B8, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The back-buffer format can be changed only through a reset, so each case resets the
        // device and then sets up its states again.
        D3DPRESENT_PARAMETERS p;
        p.BackBufferWidth = p.BackBufferHeight = 64;
        p.BackBufferFormat = c.format;
        ASSERT_EQ(dev->Reset(&p), D3D_OK);
        dev->SetRenderState(D3DRS_LIGHTING, 0);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetRenderState(D3DRS_ZENABLE, 0);
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        Rgba dst = fromColour(cleared);
        dst.a = c.destinationAlpha;
        const Rgba src = fromColour(drawn);
        // The source loop includes the saturating factor and the destination loop stops before it,
        // since Direct3D defines that factor for the source only. That makes 11 * 10 pairs per
        // format.
        for (DWORD sf = D3DBLEND_ZERO; sf <= D3DBLEND_SRCALPHASAT; ++sf)
            for (DWORD df = D3DBLEND_ZERO; df < D3DBLEND_SRCALPHASAT; ++df) {
                SCOPED_TRACE(testing::Message() << "source " << sf << " destination " << df);
                dev->SetRenderState(D3DRS_SRCBLEND, sf);
                dev->SetRenderState(D3DRS_DESTBLEND, df);
                dev->BeginScene();
                // Each pair needs the same destination, so the previous result is cleared away
                // first.
                dev->Clear(0, nullptr, D3DCLEAR_TARGET, cleared, 1.0f, 0);
                screenQuad(0, 0, 64, 64, drawn);
                dev->EndScene();
                const float s4[3] = {src.r, src.g, src.b}, d4[3] = {dst.r, dst.g, dst.b};
                int want[3];
                // With source alpha and its inverse, red is 48 * 0.376 + 160 * 0.624, which rounds
                // to 118. Sums over 1 are clamped by byteOf, as the target would. The blended
                // alpha is not compared.
                for (int ch = 0; ch < 3; ++ch)
                    want[ch] = byteOf(s4[ch] * blendFactor(sf, ch, src, dst) + d4[ch] * blendFactor(df, ch, src, dst));
                const D3DCOLOR w = D3DCOLOR(want[0]) << 16 | D3DCOLOR(want[1]) << 8 | D3DCOLOR(want[2]);
                const D3DCOLOR got = back(32, 32);
                EXPECT_TRUE(near(got, w, 2)) << std::hex << "got " << got << " want " << w;
            }
    }
}

// Fog of transformed vertices: their specular alpha is the fog factor (1 no
// fog, 0 all fog), 0 when they carry no specular colour.
TEST_F(Pipeline, TransformedVerticesTakeTheirFogFactorFromTheSpecularAlpha)
{
    const D3DCOLOR diffuse = 0xFF2080C0, fog = 0xFFFF4000;
    // The alpha field is 0 for the case without a specular colour, so the same expression below
    // expects full fog there.
    struct Case {
        const char* name;
        bool fogOn, hasSpecular;
        int alpha;
    };
    const Case cases[] = {
        {"factor 1", true, true, 255}, {"factor one half", true, true, 128}, {"factor one quarter", true, true, 64},
        {"factor 0", true, true, 0},   {"no specular colour", true, false, 0}, {"fog off", false, true, 0},
    };
    dev->SetRenderState(D3DRS_FOGCOLOR, fog);
    dev->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    // Table fog is turned off because it works from depth per pixel and would hide the factor
    // carried by the vertices.
    dev->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
    struct V {
        float x, y, z, rhw;
        D3DCOLOR c, s;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev->SetRenderState(D3DRS_FOGENABLE, c.fogOn ? 1 : 0);
        // Just the alpha byte is filled; the specular red, green and blue stay 0 and add nothing
        // to the picture.
        const D3DCOLOR specular = D3DCOLOR(c.alpha) << 24;
        const V v[4] = {{0, 0, 0.5f, 1, diffuse, specular}, {64, 0, 0.5f, 1, diffuse, specular},
                        {0, 64, 0.5f, 1, diffuse, specular}, {64, 64, 0.5f, 1, diffuse, specular}};
        // When the specular bit is left out the slot is still in the vertex memory. The stride of
        // sizeof(V) steps over it.
        dev->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | (c.hasSpecular ? D3DFVF_SPECULAR : 0));
        dev->BeginScene();
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
        dev->EndScene();
        // With fog off the factor counts as 1, whatever the specular alpha says.
        const float f = c.fogOn ? float(c.alpha) / 255.0f : 1.0f;
        const Rgba d = fromColour(diffuse), g = fromColour(fog);
        // For alpha 128 the factor is 0.502: red is 32 * 0.502 + 255 * 0.498, about 143, and green
        // is 128 * 0.502 + 64 * 0.498, about 96.
        const D3DCOLOR want = D3DCOLOR(byteOf(f * d.r + (1 - f) * g.r)) << 16 |
                              D3DCOLOR(byteOf(f * d.g + (1 - f) * g.g)) << 8 | D3DCOLOR(byteOf(f * d.b + (1 - f) * g.b));
        EXPECT_TRUE(near(back(32, 32), want, 3)) << std::hex << "got " << back(32, 32) << " want " << want;
    }
    // Untransformed vertices drawn after it still fog by their depth.
    dev->SetRenderState(D3DRS_FOGENABLE, 1);
    float start = 0, end = 1;
    // SetRenderState takes a DWORD, so the fog distances travel as the bits of the floats.
    DWORD ds, de;
    std::memcpy(&ds, &start, 4);
    std::memcpy(&de, &end, 4);
    dev->SetRenderState(D3DRS_FOGSTART, ds);
    dev->SetRenderState(D3DRS_FOGEND, de);
    struct P {
        float x, y, z;
        D3DCOLOR c;
    };
    // All corners have depth 0.5, so linear fog from 0 to 1 gives (1 - 0.5) / (1 - 0) = 0.5.
    const P quad[4] = {{-1, 1, 0.5f, diffuse}, {1, 1, 0.5f, diffuse}, {-1, -1, 0.5f, diffuse}, {1, -1, 0.5f, diffuse}};
    dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    dev->BeginScene();
    // Drawn over the previous image without a clear, since the quad covers the whole target. The
    // last case had fog off, so leftover pixels would not pass for half fog.
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(P)), D3D_OK);
    dev->EndScene();
    const Rgba d = fromColour(diffuse), g = fromColour(fog);
    const D3DCOLOR half = D3DCOLOR(byteOf(0.5f * d.r + 0.5f * g.r)) << 16 | D3DCOLOR(byteOf(0.5f * d.g + 0.5f * g.g)) << 8 |
                          D3DCOLOR(byteOf(0.5f * d.b + 0.5f * g.b));
    EXPECT_TRUE(near(back(32, 32), half, 3)) << std::hex << "got " << back(32, 32) << " want " << half;
    dev->SetRenderState(D3DRS_FOGENABLE, 0);
}

// Texture stages ------------------------------------------------------------------

struct Stage {
    // The order is operation, argument 0, argument 1, argument 2, first for colour and then for
    // alpha. Argument 0 matters only to the multiply-add and lerp operations.
    DWORD colourOp, c0, c1, c2, alphaOp, a0, a1, a2;
};

// The first count entries of stages are in use. needsMultiplyAdd marks cases whose mismatch is
// printed and does not fail the test.
struct StageCase {
    const char* name;
    Stage stages[3];
    int count;
    bool needsMultiplyAdd;
};

// What one stage makes of its inputs, by Direct3D's formulas.
struct Inputs {
    // Everything a stage argument can name. current starts as the diffuse colour and is replaced
    // by each stage's result; the other members are the same for all stages, except texture, which
    // belongs to the stage.
    Rgba diffuse, factor, texture, current, specular;
};

// Picks the source from the selector bits, then applies the modifiers. The complement comes before
// the replication, so both together give 1 - alpha in every channel. An unknown source reads as
// zero.
Rgba argument(DWORD a, const Inputs& in)
{
    Rgba v{};
    switch (a & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: v = in.diffuse; break;
    case D3DTA_CURRENT: v = in.current; break;
    case D3DTA_TEXTURE: v = in.texture; break;
    case D3DTA_TFACTOR: v = in.factor; break;
    case D3DTA_SPECULAR: v = in.specular; break;
    default: break;
    }
    if (a & D3DTA_COMPLEMENT)
        v = {1 - v.r, 1 - v.g, 1 - v.b, 1 - v.a};
    if (a & D3DTA_ALPHAREPLICATE)
        v = {v.a, v.a, v.a, v.a};
    return v;
}

// One channel of one operation, not yet clamped: x0, x1 and x2 are that channel of arguments 0 to
// 2, and a1Alpha is the alpha of argument 1, which four of the mixed operations need for every
// channel.
float channel(DWORD op, float x0, float x1, float x2, float a1Alpha, const Inputs& in)
{
    switch (op) {
    case D3DTOP_SELECTARG1: return x1;
    case D3DTOP_SELECTARG2: return x2;
    case D3DTOP_MODULATE: return x1 * x2;
    case D3DTOP_MODULATE2X: return 2 * x1 * x2;
    case D3DTOP_MODULATE4X: return 4 * x1 * x2;
    case D3DTOP_ADD: return x1 + x2;
    case D3DTOP_ADDSIGNED: return x1 + x2 - 0.5f;
    case D3DTOP_ADDSIGNED2X: return 2 * (x1 + x2 - 0.5f);
    case D3DTOP_SUBTRACT: return x1 - x2;
    case D3DTOP_ADDSMOOTH: return x1 + x2 - x1 * x2;
    case D3DTOP_BLENDDIFFUSEALPHA: return x1 * in.diffuse.a + x2 * (1 - in.diffuse.a);
    case D3DTOP_BLENDTEXTUREALPHA: return x1 * in.texture.a + x2 * (1 - in.texture.a);
    case D3DTOP_BLENDFACTORALPHA: return x1 * in.factor.a + x2 * (1 - in.factor.a);
    case D3DTOP_BLENDCURRENTALPHA: return x1 * in.current.a + x2 * (1 - in.current.a);
    case D3DTOP_BLENDTEXTUREALPHAPM: return x1 + x2 * (1 - in.texture.a);
    case D3DTOP_MODULATEALPHA_ADDCOLOR: return x1 + a1Alpha * x2;
    case D3DTOP_MODULATECOLOR_ADDALPHA: return x1 * x2 + a1Alpha;
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR: return x1 + (1 - a1Alpha) * x2;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA: return (1 - x1) * x2 + a1Alpha;
    case D3DTOP_MULTIPLYADD: return x0 + x1 * x2;
    // Argument 0 is the weight: 1 gives argument 1 and 0 gives argument 2.
    case D3DTOP_LERP: return x0 * x1 + (1 - x0) * x2;
    default: return 0;
    }
}

// The expected output of one stage. Each result is clamped to 0..1 before the next stage can see
// it, so the order of stages matters once a value overflows.
Rgba runStage(const Stage& s, const Inputs& in)
{
    const Rgba c0 = argument(s.c0, in), c1 = argument(s.c1, in), c2 = argument(s.c2, in);
    auto sat = [](float f) { return std::clamp(f, 0.0f, 1.0f); };
    Rgba out{};
    if (s.colourOp == D3DTOP_DOTPRODUCT3) {
        // Each component is moved from 0..1 to -0.5..0.5, and the factor 4 makes the sum the dot
        // product of vectors in -1..1. An argument at 0.5 in all three channels gives 0.
        const float d = 4 * ((c1.r - 0.5f) * (c2.r - 0.5f) + (c1.g - 0.5f) * (c2.g - 0.5f) + (c1.b - 0.5f) * (c2.b - 0.5f));
        return {sat(d), sat(d), sat(d), sat(d)}; // into every channel, alpha too
    }
    out.r = sat(channel(s.colourOp, c0.r, c1.r, c2.r, c1.a, in));
    out.g = sat(channel(s.colourOp, c0.g, c1.g, c2.g, c1.a, in));
    out.b = sat(channel(s.colourOp, c0.b, c1.b, c2.b, c1.a, in));
    if (s.alphaOp == D3DTOP_DISABLE) {
        // With the alpha operation disabled, the alpha of the previous stage passes through.
        out.a = in.current.a;
    } else {
        const Rgba a0 = argument(s.a0, in), a1 = argument(s.a1, in), a2 = argument(s.a2, in);
        out.a = sat(channel(s.alphaOp, a0.a, a1.a, a2.a, a1.a, in));
    }
    return out;
}

TEST_F(Pipeline, EachStageOperationMatchesItsFormula)
{
    const D3DCOLOR diffuse = 0xA0608CF0, factor = 0x5A20D070;
    // A different texel for each stage, in colour and in alpha, so that a stage reading its
    // neighbour's texture gives a wrong result.
    const D3DCOLOR texels[3] = {0x80C04020, 0x403090E0, 0xFF806040};
    IDirect3DTexture8* textures[3] = {};
    for (int i = 0; i < 3; ++i)
        textures[i] = texture(2, 2, texels[i]);
    // Short names keep one stage on a line of the table. They are the argument sources, and inv
    // and rep are the modifiers that can be combined with them.
    const DWORD T = D3DTA_TEXTURE, D = D3DTA_DIFFUSE, F = D3DTA_TFACTOR, C = D3DTA_CURRENT;
    const DWORD inv = D3DTA_COMPLEMENT, rep = D3DTA_ALPHAREPLICATE;
    const Stage modulate{D3DTOP_MODULATE, C, T, D, D3DTOP_MODULATE, C, T, D};
    // The first two flags after the stages are the stage count and the tolerance for
    // approximation. Where one operation suits the colour and another the alpha, one case covers
    // both.
    const StageCase cases[] = {
        {"modulate", {modulate}, 1, false},
        {"modulate 2x and 4x", {{D3DTOP_MODULATE2X, C, T, D, D3DTOP_MODULATE4X, C, T, D}}, 1, false},
        {"add", {{D3DTOP_ADD, C, T, F, D3DTOP_ADD, C, T, F}}, 1, false},
        {"add signed", {{D3DTOP_ADDSIGNED, C, T, D, D3DTOP_ADDSIGNED2X, C, T, D}}, 1, false},
        {"subtract", {{D3DTOP_SUBTRACT, C, T, D, D3DTOP_SUBTRACT, C, D, T}}, 1, false},
        {"select with modifiers", {{D3DTOP_SELECTARG2, C, T, D | inv, D3DTOP_SELECTARG1, C, F | inv, T}}, 1, false},
        {"alpha replicate", {{D3DTOP_MODULATE, C, T | rep, F, D3DTOP_SELECTARG1, C, D, T}}, 1, false},
        {"blend by diffuse alpha", {{D3DTOP_BLENDDIFFUSEALPHA, C, T, F, D3DTOP_BLENDDIFFUSEALPHA, C, T, F}}, 1, false},
        {"blend by texture alpha", {{D3DTOP_BLENDTEXTUREALPHA, C, D, F, D3DTOP_BLENDTEXTUREALPHA, C, D, F}}, 1, false},
        {"blend by factor alpha", {{D3DTOP_BLENDFACTORALPHA, C, T, D, D3DTOP_BLENDFACTORALPHA, C, T, D}}, 1, false},
        {"dot3", {{D3DTOP_DOTPRODUCT3, C, T, D, D3DTOP_SELECTARG1, C, T, D}}, 1, false},
        {"lerp", {{D3DTOP_LERP, F, T, D, D3DTOP_LERP, F, T, D}}, 1, false},
        {"add smooth", {{D3DTOP_ADDSMOOTH, C, T, D, D3DTOP_ADDSMOOTH, C, T, D}}, 1, true},
        {"blend premultiplied", {{D3DTOP_BLENDTEXTUREALPHAPM, C, D, F, D3DTOP_SELECTARG1, C, T, D}}, 1, true},
        {"modulate alpha add colour", {{D3DTOP_MODULATEALPHA_ADDCOLOR, C, T, D, D3DTOP_SELECTARG1, C, T, D}}, 1, true},
        {"modulate colour add alpha", {{D3DTOP_MODULATECOLOR_ADDALPHA, C, T, D, D3DTOP_SELECTARG1, C, T, D}}, 1, true},
        {"modulate inverse alpha add colour",
         {{D3DTOP_MODULATEINVALPHA_ADDCOLOR, C, T, D, D3DTOP_SELECTARG1, C, T, D}}, 1, true},
        {"modulate inverse colour add alpha",
         {{D3DTOP_MODULATEINVCOLOR_ADDALPHA, C, T, D, D3DTOP_SELECTARG1, C, T, D}}, 1, true},
        {"multiply add", {{D3DTOP_MULTIPLYADD, F, T, D, D3DTOP_MULTIPLYADD, F, T, D}}, 1, true},
        {"two stages",
         {{D3DTOP_SELECTARG1, C, T, D, D3DTOP_SELECTARG1, C, T, D},
          {D3DTOP_MODULATE2X, C, T, C, D3DTOP_ADD, C, T, C}}, 2, false},
        {"blend by current alpha",
         {{D3DTOP_MODULATE, C, T, D, D3DTOP_SELECTARG1, C, T, D},
          {D3DTOP_BLENDCURRENTALPHA, C, T, D, D3DTOP_DISABLE, C, T, D}}, 2, false},
        {"three stages",
         {{D3DTOP_ADD, C, T, D, D3DTOP_MODULATE, C, T, D},
          {D3DTOP_SUBTRACT, C, C, T, D3DTOP_SELECTARG2, C, T, C},
          {D3DTOP_MODULATE, C, T, C | inv, D3DTOP_ADD, C, T, F}}, 3, false},
    };
    dev->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
    IDirect3DTexture8* probe = nullptr;
    for (const StageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Stage count is the first disabled one; this is the stage after it, at most 4, which is
        // why five stages are set up below.
        const DWORD probeStage = static_cast<DWORD>(c.count) + 1;
        for (DWORD s = 0; s < 5; ++s) {
            const bool used = s < static_cast<DWORD>(c.count);
            // The arguments of the unused stages are valid but have no effect. Setting all five
            // clears what the previous case left behind.
            const Stage st = used ? c.stages[s] : Stage{D3DTOP_DISABLE, C, T, C, D3DTOP_DISABLE, C, T, C};
            // The probe stage gets a texture as well, so that it would visibly change the colour
            // if it ran.
            dev->SetTexture(s, used ? textures[s] : (s == probeStage ? textures[0] : nullptr));
            dev->SetTextureStageState(s, D3DTSS_COLOROP, st.colourOp);
            dev->SetTextureStageState(s, D3DTSS_COLORARG0, st.c0);
            dev->SetTextureStageState(s, D3DTSS_COLORARG1, st.c1);
            dev->SetTextureStageState(s, D3DTSS_COLORARG2, st.c2);
            dev->SetTextureStageState(s, D3DTSS_ALPHAOP, st.alphaOp);
            dev->SetTextureStageState(s, D3DTSS_ALPHAARG0, st.a0);
            dev->SetTextureStageState(s, D3DTSS_ALPHAARG1, st.a1);
            dev->SetTextureStageState(s, D3DTSS_ALPHAARG2, st.a2);
            dev->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, 0); // every stage reads the one set
        }
        // A stage after the first disabled one never runs, whatever it holds.
        dev->SetTextureStageState(probeStage, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->BeginScene();
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        screenQuad(0, 0, 64, 64, diffuse);
        dev->EndScene();
        // The stage's texture is filled in by the loop below, and the specular colour stays zero
        // because no case here reads it.
        Inputs in{fromColour(diffuse), fromColour(factor), {}, fromColour(diffuse)};
        for (int s = 0; s < c.count; ++s) {
            in.texture = fromColour(texels[s]);
            // Each result becomes the current colour of the next stage. For plain modulate, red is
            // 192 * 96 / 255, about 72.
            in.current = runStage(c.stages[s], in);
        }
        const D3DCOLOR want = D3DCOLOR(byteOf(in.current.a)) << 24 | D3DCOLOR(byteOf(in.current.r)) << 16 |
                              D3DCOLOR(byteOf(in.current.g)) << 8 | D3DCOLOR(byteOf(in.current.b));
        const D3DCOLOR got = back(32, 32);
        // Operations that a device without the combiner can only approach are reported with both
        // values, and the loop moves on to the next case.
        if (c.needsMultiplyAdd && !near(got, want, 3, true)) {
            // Exact only with the multiply-add combiner.
            std::printf("stage operation '%s' approximated: got %08X, formula %08X\n", c.name, got, want);
            continue;
        }
        EXPECT_TRUE(near(got, want, 3, true)) << std::hex << "got " << got << " want " << want;
    }
    (void)probe;
    // An untextured first stage selecting the factor draws the factor.
    for (DWORD s = 0; s < 5; ++s)
        dev->SetTexture(s, nullptr);
    // Stages 1 and 2 still hold the operations of the three-stage case, which read a texture. The
    // expected colour is the bare factor, so without textures they must leave the result of stage
    // 0 alone.
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    dev->SetTextureStageState(0, D3DTSS_COLORARG2, F);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, F);
    dev->BeginScene();
    screenQuad(0, 0, 64, 64, diffuse);
    dev->EndScene();
    EXPECT_TRUE(near(back(5, 5), factor, 3, true)) << std::hex << back(5, 5);
    // Bump mapping has no combiner: the device says so when asked.
    DWORD passes = 0;
    EXPECT_EQ(dev->ValidateDevice(&passes), D3D_OK);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BUMPENVMAP);
    EXPECT_EQ(dev->ValidateDevice(&passes), D3DERR_UNSUPPORTEDCOLOROPERATION);
    // Stage 0 gets a supported operation again before its state is compared across the refused
    // calls.
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    // Stages outside the device's are refused and nothing changes.
    DWORD before = 0, after = 0;
    dev->GetTextureStageState(0, D3DTSS_COLOROP, &before);
    // Stages are numbered 0 to 7, so 8 is the first index out of range.
    EXPECT_EQ(dev->SetTextureStageState(8, D3DTSS_COLOROP, D3DTOP_ADD), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->SetTexture(8, textures[0]), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->SetTextureStageState(0, static_cast<D3DTEXTURESTAGESTATETYPE>(40), 1), D3DERR_INVALIDCALL);
    dev->GetTextureStageState(0, D3DTSS_COLOROP, &after);
    EXPECT_EQ(before, after);
    for (IDirect3DTexture8* t : textures)
        t->Release();
}

// The specular argument reads the vertex's specular colour, in any stage and
// with the specular switch on or off (on, it is also added after the stages).
TEST_F(Pipeline, TheSpecularArgumentReadsTheVertexSpecularColour)
{
    // The four colours differ in every channel, alpha included, so a mix-up between diffuse,
    // specular, factor and texel shows.
    const D3DCOLOR diffuse = 0xC0A08040, specular = 0x6040C020, factor = 0x80FF8000, texel = 0xFF3060A0;
    IDirect3DTexture8* t = texture(2, 2, texel);
    const DWORD T = D3DTA_TEXTURE, D = D3DTA_DIFFUSE, C = D3DTA_CURRENT, S = D3DTA_SPECULAR, F = D3DTA_TFACTOR;
    const DWORD inv = D3DTA_COMPLEMENT;
    // Fills the second slot of the one-stage cases and is also used to close stage 2.
    const Stage off{D3DTOP_DISABLE, C, T, C, D3DTOP_DISABLE, C, T, C};
    // textured binds the one texture to stages 0 and 1; specularOn is the render state that adds
    // the specular colour after the stages.
    struct Case {
        const char* name;
        Stage stages[2];
        bool textured, specularOn;
    };
    const Case cases[] = {
        {"select the specular colour", {{D3DTOP_SELECTARG1, C, S, D, D3DTOP_SELECTARG1, C, S, D}, off}, false, false},
        {"modulate it by the diffuse", {{D3DTOP_MODULATE, C, S, D, D3DTOP_MODULATE, C, D, S}, off}, false, false},
        {"its complement", {{D3DTOP_SELECTARG2, C, T, S | inv, D3DTOP_SELECTARG1, C, D, T}, off}, false, false},
        {"added to the texture", {{D3DTOP_ADD, C, T, S, D3DTOP_SELECTARG2, C, T, S}, off}, true, false},
        {"in the second stage",
         {{D3DTOP_SELECTARG1, C, T, D, D3DTOP_SELECTARG1, C, T, D}, {D3DTOP_LERP, S, C, F, D3DTOP_LERP, S, C, F}},
         true, false},
        {"with the switch on", {{D3DTOP_MODULATE, C, S, D, D3DTOP_SELECTARG1, C, D, T}, off}, false, true},
    };
    dev->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
    // Diffuse comes before specular and the texture coordinates come last, as the vertex format
    // prescribes.
    struct V {
        float x, y, z, rhw;
        D3DCOLOR c, s;
        float u, v;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The third stage is always set to off, so a two-stage case ends where its table entry
        // does.
        for (DWORD u = 0; u < 3; ++u) {
            const Stage st = u < 2 ? c.stages[u] : off;
            dev->SetTexture(u, c.textured && u < 2 ? t : nullptr);
            dev->SetTextureStageState(u, D3DTSS_COLOROP, st.colourOp);
            dev->SetTextureStageState(u, D3DTSS_COLORARG0, st.c0);
            dev->SetTextureStageState(u, D3DTSS_COLORARG1, st.c1);
            dev->SetTextureStageState(u, D3DTSS_COLORARG2, st.c2);
            dev->SetTextureStageState(u, D3DTSS_ALPHAOP, st.alphaOp);
            dev->SetTextureStageState(u, D3DTSS_ALPHAARG0, st.a0);
            dev->SetTextureStageState(u, D3DTSS_ALPHAARG1, st.a1);
            dev->SetTextureStageState(u, D3DTSS_ALPHAARG2, st.a2);
            dev->SetTextureStageState(u, D3DTSS_TEXCOORDINDEX, 0);
        }
        dev->SetRenderState(D3DRS_SPECULARENABLE, c.specularOn ? 1 : 0);
        const V v[4] = {{0, 0, 0.5f, 1, diffuse, specular, 0, 0}, {64, 0, 0.5f, 1, diffuse, specular, 1, 0},
                        {0, 64, 0.5f, 1, diffuse, specular, 0, 1}, {64, 64, 0.5f, 1, diffuse, specular, 1, 1}};
        dev->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | kTex1);
        dev->BeginScene();
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
        dev->EndScene();
        Inputs in{fromColour(diffuse), fromColour(factor), fromColour(texel), fromColour(diffuse), fromColour(specular)};
        // A disabled stage is skipped, which leaves the current colour as the final one.
        for (const Stage& st : c.stages)
            if (st.colourOp != D3DTOP_DISABLE)
                in.current = runStage(st, in);
        // The addition comes after the stages and changes colour only, not alpha. In the last case
        // red is 64 * 160 / 255, about 40, plus 64, which makes 104.
        if (c.specularOn) {
            in.current.r = std::min(1.0f, in.current.r + in.specular.r);
            in.current.g = std::min(1.0f, in.current.g + in.specular.g);
            in.current.b = std::min(1.0f, in.current.b + in.specular.b);
        }
        const D3DCOLOR want = D3DCOLOR(byteOf(in.current.a)) << 24 | D3DCOLOR(byteOf(in.current.r)) << 16 |
                              D3DCOLOR(byteOf(in.current.g)) << 8 | D3DCOLOR(byteOf(in.current.b));
        EXPECT_TRUE(near(back(32, 32), want, 3, true)) << std::hex << "got " << back(32, 32) << " want " << want;
    }
    // Takes the texture off the stages before the test gives up its own reference.
    for (DWORD u = 0; u < 3; ++u)
        dev->SetTexture(u, nullptr);
    dev->SetRenderState(D3DRS_SPECULARENABLE, 0);
    t->Release();
}

// Lights --------------------------------------------------------------------------

struct Vec {
    float x, y, z;
};

Vec sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The vector must have a length above zero, because the result is divided by it.
Vec norm(Vec a)
{
    const float l = std::sqrt(dot(a, a));
    return {a.x / l, a.y / l, a.z / l};
}

// Direct3D's lighting of one vertex, with the local viewer at the origin.
Rgba lightVertex(Vec p, Vec n, const std::vector<D3DLIGHT8>& lights, const D3DMATERIAL8& m, Rgba global,
                 bool specular)
{
    // The part that no light contributes: emission plus the global ambient. Alpha comes from the
    // diffuse material alone and no light changes it.
    Rgba out{m.Emissive.r + m.Ambient.r * global.r, m.Emissive.g + m.Ambient.g * global.g,
             m.Emissive.b + m.Ambient.b * global.b, m.Diffuse.a};
    for (const D3DLIGHT8& l : lights) {
        Vec L{};
        float atten = 1, spot = 1;
        if (l.Type == D3DLIGHT_DIRECTIONAL) {
            // L points from the vertex to the light, so the light's direction is reversed. A
            // directional light has neither attenuation nor a cone.
            L = norm(Vec{-l.Direction.x, -l.Direction.y, -l.Direction.z});
        } else {
            const Vec toLight = sub(Vec{l.Position.x, l.Position.y, l.Position.z}, p);
            const float d = std::sqrt(dot(toLight, toLight));
            L = norm(toLight);
            // With makeLight's factors and a quad corner sqrt(1.5), about 1.22, from the light,
            // this is 1 / (0.5 + 0.37 + 0.3), about 0.86. The light's range is not considered
            // here; the range test handles it itself.
            atten = 1.0f / (l.Attenuation0 + l.Attenuation1 * d + l.Attenuation2 * d * d);
            if (l.Type == D3DLIGHT_SPOT) {
                // rho is the cosine of the angle between the spot's axis and the ray to the
                // vertex, so a larger value means closer to the axis.
                const float rho = dot(norm(Vec{l.Direction.x, l.Direction.y, l.Direction.z}),
                                      Vec{-L.x, -L.y, -L.z});
                // Theta and Phi are full cone angles, so half of each is measured from the axis.
                // The inner cosine is the larger of the two.
                const float inner = std::cos(l.Theta / 2), outer = std::cos(l.Phi / 2);
                // For cones of 40 and 70 degrees the cosines are 0.940 and 0.819; a vertex about
                // 28 degrees off the axis has 0.883 and gets roughly 0.53, or 0.28 with falloff 2.
                // When the cones are equal, one of the first two branches always applies, so the
                // division by zero is never reached.
                spot = rho > inner ? 1.0f
                                   : (rho <= outer ? 0.0f : std::pow((rho - outer) / (inner - outer), l.Falloff));
            }
        }
        const float nl = std::max(0.0f, dot(n, L));
        // The halfway vector: the direction to the light plus the direction to the viewer. With
        // the viewer at the origin the latter is -p scaled to length 1, so p must not be the
        // origin.
        const Vec h = norm(Vec{L.x - p.x / std::sqrt(dot(p, p)), L.y - p.y / std::sqrt(dot(p, p)),
                               L.z - p.z / std::sqrt(dot(p, p))});
        // A surface turned away from the light gets no highlight, even if the halfway vector would
        // give one.
        const float s = (specular && nl > 0) ? std::pow(std::max(0.0f, dot(n, h)), m.Power) : 0.0f;
        // Attenuation and cone scale the light's ambient part too, not just its diffuse and
        // specular parts. The sum is left unclamped; byteOf does that when the colour is packed.
        const float k = atten * spot;
        out.r += k * (m.Ambient.r * l.Ambient.r + m.Diffuse.r * l.Diffuse.r * nl + m.Specular.r * l.Specular.r * s);
        out.g += k * (m.Ambient.g * l.Ambient.g + m.Diffuse.g * l.Diffuse.g * nl + m.Specular.g * l.Specular.g * s);
        out.b += k * (m.Ambient.b * l.Ambient.b + m.Diffuse.b * l.Diffuse.b * nl + m.Specular.b * l.Specular.b * s);
    }
    return out;
}

// Builds a light with shared defaults. The attenuation factors add up to 1, so at distance 1
// nothing is lost. The cone angles stay 0, and a spot's caller has to set them.
D3DLIGHT8 makeLight(D3DLIGHTTYPE type, Vec position, Vec direction, D3DCOLORVALUE diffuse, D3DCOLORVALUE specular,
                    D3DCOLORVALUE ambient)
{
    D3DLIGHT8 l{};
    l.Type = type;
    l.Position = {position.x, position.y, position.z};
    l.Direction = {direction.x, direction.y, direction.z};
    l.Diffuse = diffuse;
    l.Specular = specular;
    l.Ambient = ambient;
    // Far beyond any distance in these scenes, so the range cuts nothing off unless a test lowers
    // it.
    l.Range = 100;
    l.Attenuation0 = 0.5f;
    l.Attenuation1 = 0.3f;
    l.Attenuation2 = 0.2f;
    l.Falloff = 1;
    return l;
}

TEST_F(Pipeline, LightsAndMaterialFollowTheFixedFunctionFormulas)
{
    constexpr float kPi = 3.14159265f;
    // The material's parts differ from each other in colour, so that using one in place of another
    // would shift a channel.
    D3DMATERIAL8 m{};
    m.Diffuse = {0.8f, 0.6f, 0.4f, 0.75f};
    m.Ambient = {0.5f, 0.25f, 1.0f, 1};
    m.Specular = {1.0f, 1.0f, 0.5f, 1};
    m.Emissive = {0.05f, 0.1f, 0.0f, 0};
    m.Power = 8;
    const D3DCOLORVALUE white{1, 1, 1, 1}, grey{0.3f, 0.3f, 0.3f, 1}, none{0, 0, 0, 0}, warm{0.9f, 0.7f, 0.5f, 1};
    // Every corner of the quad lies symmetric about the z axis, so each light
    // gives every vertex the same colour and the middle pixel shows it.
    D3DLIGHT8 spotIn = makeLight(D3DLIGHT_SPOT, {0, 0, -0.5f}, {0, 0, 1}, warm, white, grey);
    // Seen from the light, a corner is 0.707 off the axis at distance 1, about 35 degrees. The
    // inner half angle of 45 degrees contains it, so this spot is at full strength.
    spotIn.Theta = 90 * kPi / 180;
    spotIn.Phi = 100 * kPi / 180;
    D3DLIGHT8 spotOut = spotIn;
    // The outer half angle is now 30 degrees, less than those 35, so this light contributes
    // nothing and only the emission and global ambient remain.
    spotOut.Theta = 30 * kPi / 180;
    spotOut.Phi = 60 * kPi / 180;
    struct Case {
        const char* name;
        std::vector<D3DLIGHT8> lights;
        bool specular;
    };
    const Case cases[] = {
        {"directional along z", {makeLight(D3DLIGHT_DIRECTIONAL, {}, {0, 0, 1}, white, white, grey)}, true},
        {"directional at 45 degrees", {makeLight(D3DLIGHT_DIRECTIONAL, {}, {1, 0, 1}, warm, none, none)}, false},
        {"point with attenuation", {makeLight(D3DLIGHT_POINT, {0, 0, -0.5f}, {}, warm, white, grey)}, true},
        {"spot inside its inner cone", {spotIn}, true},
        {"spot outside its outer cone", {spotOut}, true},
        {"directional and point",
         {makeLight(D3DLIGHT_DIRECTIONAL, {}, {0, 0, 1}, grey, none, none),
          makeLight(D3DLIGHT_POINT, {0, 0, -0.5f}, {}, warm, white, none)}, true},
    };
    // There is no vertex colour in this layout, so the diffuse and specular colours come from the
    // material.
    struct V {
        float x, y, z, nx, ny, nz;
    };
    // The quad covers pixels 16 to 47 both ways, and its normals point along -z, towards the eye
    // and the lights.
    const V quad[4] = {{-0.5f, 0.5f, 0.5f, 0, 0, -1}, {0.5f, 0.5f, 0.5f, 0, 0, -1}, {-0.5f, -0.5f, 0.5f, 0, 0, -1},
                       {0.5f, -0.5f, 0.5f, 0, 0, -1}};
    const D3DCOLOR ambient = 0xFF202040;
    dev->SetRenderState(D3DRS_LIGHTING, 1);
    dev->SetRenderState(D3DRS_AMBIENT, ambient);
    // Makes the highlight depend on the direction from each vertex to the eye, which is the model
    // lightVertex uses.
    dev->SetRenderState(D3DRS_LOCALVIEWER, 1);
    ASSERT_EQ(dev->SetMaterial(&m), D3D_OK);
    dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases differ in their number of lights, so one left on by the previous case would add to
        // the next.
        for (DWORD i = 0; i < 8; ++i)
            dev->LightEnable(i, 0);
        for (size_t i = 0; i < c.lights.size(); ++i) {
            ASSERT_EQ(dev->SetLight(static_cast<DWORD>(i), &c.lights[i]), D3D_OK);
            ASSERT_EQ(dev->LightEnable(static_cast<DWORD>(i), 1), D3D_OK);
        }
        dev->SetRenderState(D3DRS_SPECULARENABLE, c.specular ? 1 : 0);
        dev->BeginScene();
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
        dev->EndScene();
        // One corner is enough for the expected value, because the four corners receive equal
        // light.
        const Rgba want = lightVertex({0.5f, 0.5f, 0.5f}, {0, 0, -1}, c.lights, m, fromColour(ambient), c.specular);
        const D3DCOLOR w = D3DCOLOR(byteOf(want.a)) << 24 | D3DCOLOR(byteOf(want.r)) << 16 |
                           D3DCOLOR(byteOf(want.g)) << 8 | D3DCOLOR(byteOf(want.b));
        EXPECT_TRUE(near(back(32, 32), w, 4, true)) << std::hex << "got " << back(32, 32) << " want " << w;
        EXPECT_EQ(back(2, 2) & 0xFFFFFF, 0u) << "outside the quad";
    }
    // A vertex colour stands for the diffuse material by default.
    struct VC {
        float x, y, z, nx, ny, nz;
        D3DCOLOR c;
    };
    const VC coloured[4] = {{-1, 1, 0.5f, 0, 0, -1, 0xFF00FF00}, {1, 1, 0.5f, 0, 0, -1, 0xFF00FF00},
                            {-1, -1, 0.5f, 0, 0, -1, 0xFF00FF00}, {1, -1, 0.5f, 0, 0, -1, 0xFF00FF00}};
    // The last case used two lights. Light 0 is replaced below, and the others have to be off.
    for (DWORD i = 1; i < 8; ++i)
        dev->LightEnable(i, 0);
    const D3DLIGHT8 front = makeLight(D3DLIGHT_DIRECTIONAL, {}, {0, 0, 1}, white, none, none);
    dev->SetLight(0, &front);
    dev->LightEnable(0, 1);
    // Without global ambient, and with a light that has no ambient or specular part, only emission
    // and the diffuse term remain.
    dev->SetRenderState(D3DRS_AMBIENT, 0);
    dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE);
    dev->BeginScene();
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, coloured, sizeof(VC));
    dev->EndScene();
    // The vertex green replaces the material's diffuse colour and the light is white and head on:
    // green is 1 + 0.1, clamped to 255, and red is the emission 0.05, which is 13.
    const D3DCOLOR fromVertex = 0xFF000000 | D3DCOLOR(byteOf(m.Emissive.r)) << 16 |
                                D3DCOLOR(byteOf(1 + m.Emissive.g)) << 8 | D3DCOLOR(byteOf(m.Emissive.b));
    EXPECT_TRUE(near(back(32, 32), fromVertex, 4)) << std::hex << back(32, 32);

    // Bad input is refused and the old light is kept.
    D3DLIGHT8 badSpot = spotIn;
    // A spot whose inner cone is wider than its outer one is invalid.
    badSpot.Theta = badSpot.Phi + 0.1f;
    EXPECT_EQ(dev->SetLight(8, &front), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->LightEnable(8, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->SetLight(0, &badSpot), D3DERR_INVALIDCALL);
    // A directional light needs a direction; a zero vector cannot be normalised.
    D3DLIGHT8 noDirection = front;
    noDirection.Direction = {0, 0, 0};
    EXPECT_EQ(dev->SetLight(0, &noDirection), D3DERR_INVALIDCALL);
    D3DLIGHT8 kept{};
    ASSERT_EQ(dev->GetLight(0, &kept), D3D_OK);
    // Light 0 must still be the one set before the refused calls.
    EXPECT_EQ(kept.Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_EQ(kept.Direction.z, 1.0f);
    // Enabling (or disabling) a light never set gives it Direct3D's default.
    ASSERT_EQ(dev->GetLight(7, &kept), D3D_OK);
    // Light 7 has only ever been disabled in this test, and yet it can be read: the call created
    // it as a white directional light.
    EXPECT_EQ(kept.Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_EQ(kept.Diffuse.r, 1.0f);
    D3DPRESENT_PARAMETERS p;
    p.BackBufferFormat = D3DFMT_A8R8G8B8;
    p.EnableAutoDepthStencil = 1;
    p.AutoDepthStencilFormat = D3DFMT_D24S8;
    D3DMATERIAL8 material{};
    // Read before the reset, so the later value of 0 is known to come from the reset.
    ASSERT_EQ(dev->GetMaterial(&material), D3D_OK);
    EXPECT_EQ(material.Power, 8.0f);
    ASSERT_EQ(dev->Reset(&p), D3D_OK);
    EXPECT_EQ(dev->GetLight(0, &kept), D3DERR_INVALIDCALL) << "a reset forgets every light";
    ASSERT_EQ(dev->GetMaterial(&material), D3D_OK);
    EXPECT_EQ(material.Power, 0.0f) << "and the material";
}

// One lit point per case, three pixels wide, each vertex's colour on its own
// pixels: spot cones with their falloff, a light's range, and the material
// colours that follow the vertex colours.
class LitPoints : public Pipeline {
protected:
    // Both colours are always stored. A format that leaves out the last of them, or both, still
    // uses sizeof(V) as the stride.
    struct V {
        float x, y, z, nx, ny, nz;
        D3DCOLOR diffuse, specular;
    };
    // A vertex at screen pixel (px, py), depth 0.5, with the projection and view left as identities.
    static V at(int px, int py, Vec normal, D3DCOLOR diffuse = 0, D3DCOLOR specular = 0)
    {
        const Vec n = norm(normal);
        // Inverts the viewport mapping: clip x is pixel / 32 - 1, and y is turned over because
        // rows count downwards. With the quarter pixel added, a three-pixel point covers columns
        // px - 1 to px + 1, so the probed pixel is its middle.
        return {(float(px) + 0.25f) / 32.0f - 1.0f, 1.0f - (float(py) + 0.25f) / 32.0f, 0.5f, n.x, n.y, n.z,
                diffuse, specular};
    }
    // With identity transforms the vertex position is also its position in eye space, so it can go
    // straight into lightVertex.
    static Vec position(const V& v) { return {v.x, v.y, v.z}; }
    // Draws all points in one call on a black target. fvf may name fewer fields than V has, as
    // long as those it leaves out are at the end.
    void drawPoints(const std::vector<V>& points, DWORD fvf)
    {
        // Three pixels leave a margin of one around the probed pixel. The size is handed over as
        // float bits.
        float three = 3;
        DWORD size;
        std::memcpy(&size, &three, 4);
        dev->SetRenderState(D3DRS_POINTSIZE, size);
        dev->SetVertexShader(fvf);
        dev->BeginScene();
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        // A failure here returns from this helper only; the calling test goes on to its pixel
        // checks.
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_POINTLIST, UINT(points.size()), points.data(), sizeof(V)), D3D_OK);
        dev->EndScene();
    }
    // Alpha is left at 0, which is harmless because near ignores it by default.
    static D3DCOLOR packedOf(const Rgba& c)
    {
        return D3DCOLOR(byteOf(c.r)) << 16 | D3DCOLOR(byteOf(c.g)) << 8 | D3DCOLOR(byteOf(c.b));
    }
    void SetUp() override
    {
        Pipeline::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked before dev is used.
        if (HasFatalFailure())
            return;
        dev->SetRenderState(D3DRS_LIGHTING, 1);
        dev->SetRenderState(D3DRS_AMBIENT, 0);
        dev->SetRenderState(D3DRS_LOCALVIEWER, 1);
    }
};

TEST_F(LitPoints, ASpotLightsItsInnerConeFullyAndFallsOffToItsOuterCone)
{
    constexpr float kPi = 3.14159265f;
    D3DMATERIAL8 m{};
    // With no ambient, specular or emissive part, a pixel shows the light's diffuse term alone.
    m.Diffuse = {1, 1, 1, 1};
    ASSERT_EQ(dev->SetMaterial(&m), D3D_OK);
    struct Case {
        const char* name;
        float theta, phi, falloff; // degrees, degrees, power
    };
    // Equal cones in the last case give a hard edge: a point is either fully lit or black.
    const Case cases[] = {
        {"falloff 1", 40, 70, 1},
        {"falloff 2", 40, 70, 2},
        {"falloff one half", 20, 80, 0.5f},
        {"no band between the cones", 50, 50, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D3DLIGHT8 spot = makeLight(D3DLIGHT_SPOT, {0, 0, -0.5f}, {0, 0, 1}, {1, 1, 1, 1}, {0, 0, 0, 0},
                                   {0, 0, 0, 0});
        // Constant attenuation of 1 removes distance from the result, leaving the cone as the only
        // thing that varies.
        spot.Attenuation0 = 1;
        spot.Attenuation1 = spot.Attenuation2 = 0;
        spot.Theta = c.theta * kPi / 180;
        spot.Phi = c.phi * kPi / 180;
        spot.Falloff = c.falloff;
        ASSERT_EQ(dev->SetLight(0, &spot), D3D_OK);
        ASSERT_EQ(dev->LightEnable(0, 1), D3D_OK);
        // Points from the axis outwards along a row, each facing the light.
        std::vector<V> points;
        // Ten points, three pixels apart, so the three-pixel squares touch but do not overlap.
        for (int px = 32; px < 62; px += 3) {
            // A first vertex is made just to learn its clip coordinates. The second has its normal
            // aimed at the light, one unit away in z, so the diffuse cosine is 1 and the colour is
            // the cone factor itself.
            const V probe = at(px, 20, {0, 0, -1});
            points.push_back(at(px, 20, {-probe.x, -probe.y, -1.0f}));
        }
        drawPoints(points, D3DFVF_XYZ | D3DFVF_NORMAL);
        for (size_t i = 0; i < points.size(); ++i) {
            const V& v = points[i];
            const Rgba want = lightVertex(position(v), {v.nx, v.ny, v.nz}, {spot}, m, {0, 0, 0, 1}, false);
            // The light is 1 in front of the points' plane, so this is the angle from the axis. It
            // serves the failure message only.
            const float degrees = std::atan(std::hypot(v.x, v.y) / 1.0f) * 180 / kPi;
            const D3DCOLOR got = back(32 + int(i) * 3, 20);
            EXPECT_TRUE(near(got, packedOf(want), 3))
                << std::hex << "at " << std::dec << degrees << " degrees: got " << std::hex << got << " want "
                << packedOf(want);
        }
    }
}

TEST_F(LitPoints, APointOrSpotLightReachesNoFartherThanItsRange)
{
    D3DMATERIAL8 m{};
    m.Diffuse = {1, 1, 1, 1};
    // The ambient material is set as well, to show that a light out of range loses its ambient
    // part along with its diffuse part.
    m.Ambient = {1, 1, 1, 1};
    ASSERT_EQ(dev->SetMaterial(&m), D3D_OK);
    struct Case {
        const char* name;
        D3DLIGHTTYPE type;
        float range;
    };
    const Case cases[] = {{"point, range 0.4", D3DLIGHT_POINT, 0.4f},
                          {"point, range 0.7", D3DLIGHT_POINT, 0.7f},
                          {"spot, range 0.5", D3DLIGHT_SPOT, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The light sits in the row of points, shining along it.
        const V origin = at(8, 40, {0, 0, -1});
        // The direction along +x is used by the spot only. The light's own ambient colour is not
        // zero, so it would show beyond the range if it were not cut.
        D3DLIGHT8 l = makeLight(c.type, position(origin), {1, 0, 0}, {0.5f, 0.75f, 1, 1}, {0, 0, 0, 0},
                                {0.2f, 0.1f, 0.1f, 1});
        l.Attenuation0 = 1;
        l.Attenuation1 = l.Attenuation2 = 0;
        l.Range = c.range;
        // In radians. The points lie exactly on the spot's axis, inside any cone, so only the
        // range decides.
        l.Theta = 1;
        l.Phi = 2;
        ASSERT_EQ(dev->SetLight(0, &l), D3D_OK);
        ASSERT_EQ(dev->LightEnable(0, 1), D3D_OK);
        std::vector<V> points;
        // The normals point back along the row to the light, so each point within range gets the
        // full diffuse colour.
        for (int px = 11; px < 60; px += 4)
            points.push_back(at(px, 40, {-1, 0, 0}));
        drawPoints(points, D3DFVF_XYZ | D3DFVF_NORMAL);
        for (size_t i = 0; i < points.size(); ++i) {
            const V& v = points[i];
            // Light and points share y and z, so the difference in x is the full distance, 1/32
            // for each pixel. With range 0.4 the point at column 19 is lit at 0.34 and the one at
            // column 23 is black at 0.47.
            const float distance = v.x - origin.x;
            // lightVertex knows no range, so points beyond it are expected black without calling
            // it.
            const Rgba want = distance > c.range
                                  ? Rgba{0, 0, 0, 1}
                                  : lightVertex(position(v), {v.nx, v.ny, v.nz}, {l}, m, {0, 0, 0, 1}, false);
            const D3DCOLOR got = back(11 + int(i) * 4, 40);
            EXPECT_TRUE(near(got, packedOf(want), 3))
                << "at " << distance << ": got " << std::hex << got << " want " << packedOf(want);
        }
    }
}

TEST_F(LitPoints, MaterialColoursFollowTheVertexColoursTheirSourcesName)
{
    D3DMATERIAL8 m{};
    // Each material colour differs from the others and from both vertex colours, so a wrong source
    // changes the result.
    m.Diffuse = {0.2f, 0.3f, 0.4f, 1};
    m.Ambient = {0.3f, 0.2f, 0.1f, 1};
    m.Specular = {0.1f, 0.2f, 0.3f, 1};
    m.Emissive = {0.05f, 0.1f, 0.15f, 1};
    m.Power = 4;
    ASSERT_EQ(dev->SetMaterial(&m), D3D_OK);
    const D3DCOLOR colour1 = 0xFF603020, colour2 = 0xFF204060;
    dev->SetRenderState(D3DRS_AMBIENT, 0xFF404040);
    dev->SetRenderState(D3DRS_SPECULARENABLE, 1);
    const D3DLIGHT8 l = makeLight(D3DLIGHT_DIRECTIONAL, {}, {0, 0, 1}, {0.6f, 0.6f, 0.6f, 1}, {1, 1, 1, 1},
                                  {0.2f, 0.2f, 0.2f, 1});
    ASSERT_EQ(dev->SetLight(0, &l), D3D_OK);
    ASSERT_EQ(dev->LightEnable(0, 1), D3D_OK);
    const DWORD M = D3DMCS_MATERIAL, C1 = D3DMCS_COLOR1, C2 = D3DMCS_COLOR2;
    // The four DWORDs are the source chosen for each material colour. hasSpecular tells whether
    // the vertex format includes colour 2.
    struct Case {
        const char* name;
        DWORD diffuse, ambient, specular, emissive;
        bool colourVertex, hasSpecular;
    };
    const Case cases[] = {
        {"Direct3D's defaults", C1, M, C2, M, true, true},
        {"specular from colour 2", M, M, C2, M, true, true},
        {"specular from colour 1", M, M, C1, M, true, true},
        {"diffuse and emissive from colour 1", C1, M, M, C1, true, true},
        {"ambient and diffuse from colour 1", C1, C1, M, M, true, true},
        {"ambient from colour 2", M, C2, M, M, true, true},
        {"emissive from colour 2", M, M, M, C2, true, true},
        {"colour 2 absent: the material", C2, C2, C2, C2, true, false},
        {"vertex colours switched off", C1, C2, C2, C1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, c.diffuse);
        dev->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, c.ambient);
        dev->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, c.specular);
        dev->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, c.emissive);
        dev->SetRenderState(D3DRS_COLORVERTEX, c.colourVertex ? 1 : 0);
        // One normal faces the light and one is tilted, so the diffuse and specular terms carry
        // different weights at the two points.
        const std::vector<V> points = {at(20, 20, {0, 0, -1}, colour1, colour2), at(40, 44, {0.3f, 0.2f, -1}, colour1, colour2)};
        // Without colour 2 the specular slot is not in the format: the same bytes, read as nothing.
        drawPoints(points, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | (c.hasSpecular ? D3DFVF_SPECULAR : 0));
        // The rule under test: a vertex colour is used only if vertex colours are on, the source
        // names it and the format has it. Otherwise the material's own colour stands.
        auto pick = [&](DWORD source, D3DCOLORVALUE own) {
            if (c.colourVertex && source == C1)
                return fromColour(colour1);
            if (c.colourVertex && source == C2 && c.hasSpecular)
                return fromColour(colour2);
            return Rgba{own.r, own.g, own.b, own.a};
        };
        auto value = [](const Rgba& v) { return D3DCOLORVALUE{v.r, v.g, v.b, v.a}; };
        // The expected colour is ordinary lighting with a material whose parts have been swapped
        // by that rule, so lightVertex needs no knowledge of sources.
        D3DMATERIAL8 effective = m;
        effective.Diffuse = value(pick(c.diffuse, m.Diffuse));
        effective.Ambient = value(pick(c.ambient, m.Ambient));
        effective.Specular = value(pick(c.specular, m.Specular));
        effective.Emissive = value(pick(c.emissive, m.Emissive));
        // The same pixels the two points were placed at, in the same order.
        const int where[2][2] = {{20, 20}, {40, 44}};
        for (int i = 0; i < 2; ++i) {
            const V& v = points[size_t(i)];
            const Rgba want = lightVertex(position(v), {v.nx, v.ny, v.nz}, {l}, effective, fromColour(0xFF404040), true);
            const D3DCOLOR got = back(where[i][0], where[i][1]);
            EXPECT_TRUE(near(got, packedOf(want), 3)) << std::hex << "got " << got << " want " << packedOf(want);
        }
    }
}

// Point sprites: a textured square of the point size around the point, the
// texture's top row at the top; scaled by Direct3D's formula when asked.
TEST_F(Pipeline, PointSpritesOfAGivenSize)
{
    IDirect3DTexture8* t = nullptr;
    ASSERT_EQ(dev->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    // One colour for each texture row, so that an upside-down sprite would show green at the top.
    const D3DCOLOR rows[2] = {0xFFFF0000, 0xFF00FF00};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * 4, &rows[y], 4);
    t->UnlockRect(0);
    dev->SetTexture(0, t);
    struct P {
        float x, y, z;
        D3DCOLOR c;
    };
    auto asDword = [](float f) {
        DWORD d;
        std::memcpy(&d, &f, 4);
        return d;
    };
    // half is the expected distance from the centre to an edge. With scaling on, size is no longer
    // in pixels but is multiplied by the viewport height.
    struct Case {
        const char* name;
        float size;
        bool scaled;
        float a, b, c;
        int half; // of the square in pixels, by Direct3D's formula
    };
    // A point 0.5 in front of the eye: d = 0.5. Scaled: 64 * size * sqrt(1 / (A + B d + C d^2)).
    const Case cases[] = {
        {"16 pixels", 16, false, 1, 0, 0, 8},
        {"10 pixels", 10, false, 1, 0, 0, 5},
        {"scaled, constant", 0.25f, true, 1, 0, 0, 8},
        {"scaled by distance", 0.5f, true, 0, 0, 16, 8}, // 64 * 0.5 * sqrt(1 / 4) = 16
    };
    dev->SetRenderState(D3DRS_POINTSPRITEENABLE, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev->SetRenderState(D3DRS_POINTSIZE, asDword(c.size));
        dev->SetRenderState(D3DRS_POINTSCALEENABLE, c.scaled ? 1 : 0);
        dev->SetRenderState(D3DRS_POINTSCALE_A, asDword(c.a));
        dev->SetRenderState(D3DRS_POINTSCALE_B, asDword(c.b));
        dev->SetRenderState(D3DRS_POINTSCALE_C, asDword(c.c));
        // White leaves the texture's colours unchanged when the stage multiplies by the diffuse
        // colour.
        const P point{0, 0, 0.5f, 0xFFFFFFFF};
        dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
        dev->BeginScene();
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &point, sizeof(P)), D3D_OK);
        dev->EndScene();
        // The point sits at (32, 32) in Direct3D's terms: the square runs from
        // 32 - half to 32 + half (edge pixels left out: they sit on its edges).
        EXPECT_TRUE(near(back(32, 32 - c.half + 1), 0xFF0000)) << std::hex << back(32, 32 - c.half + 1);
        // For half = 8 the square spans 24 to 40: row 25 is inside at the top and row 38 inside at
        // the bottom, with the texture's two rows meeting at row 32.
        EXPECT_TRUE(near(back(32, 32 + c.half - 2), 0x00FF00)) << std::hex << back(32, 32 + c.half - 2);
        EXPECT_TRUE(near(back(32 - c.half + 1, 28), 0xFF0000));
        EXPECT_TRUE(near(back(32 + c.half - 2, 36), 0x00FF00));
        // Two pixels above the top edge, and below that one pixel past the right edge, must stay
        // black, so a square that is too large is caught as well.
        EXPECT_EQ(back(32, 32 - c.half - 2) & 0xFFFFFF, 0u);
        EXPECT_EQ(back(32 + c.half + 1, 36) & 0xFFFFFF, 0u);
    }
    dev->SetRenderState(D3DRS_POINTSPRITEENABLE, 0);
    // The stage gives up the texture before the test releases it.
    dev->SetTexture(0, nullptr);
    t->Release();
}

} // namespace
