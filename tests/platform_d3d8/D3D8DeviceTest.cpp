/*
 * Drives a Direct3D 8 device from creation through loss and reset, and judges it by the pixels it
 * leaves and the codes it returns. Device owns the two interfaces, draws small vertex arrays given
 * in clip space and copies the back buffer into a top-down array, which the tests probe one pixel
 * at a time. Drawing goes between BeginScene and EndScene, and the image is read after the scene
 * has ended. Render states stay set from one part of a test to the next, so a part often puts back
 * what it changed before the following one draws.
 */
#include "d3d8/D3D8.h"
#include "XTestWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <vector>

using namespace d3d8;

namespace {

// The field order is the vertex format D3DFVF_XYZ | D3DFVF_DIFFUSE: three floats, then a colour
// packed as 0xAARRGGBB. The draws pass sizeof(Vertex) as the stride, so a new field needs a
// matching format bit.
struct Vertex {
    float x, y, z;
    D3DCOLOR colour;
};

// The order follows the bytes of a 32-bit back-buffer pixel in memory. The channels are ints so
// that a difference between two of them can be negative.
struct Pixel {
    int b, g, r, a;
};

// Creation can fail without a throw, leaving dev null and the reason in hr. The other methods use
// dev unchecked, so a test asserts on it first.
class Device {
public:
    // A width and height of 0 go with a window: the window test passes them and expects a viewport
    // of the window's own size.
    explicit Device(UINT w = 64, UINT h = 64, HWND window = 0)
    {
        d3d = Direct3DCreate8(D3D_SDK_VERSION);
        if (!d3d)
            return;
        D3DPRESENT_PARAMETERS p;
        p.BackBufferWidth = w;
        p.BackBufferHeight = h;
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
        p.EnableAutoDepthStencil = 1;
        p.AutoDepthStencilFormat = D3DFMT_D24S8;
        p.hDeviceWindow = window;
        hr = d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &dev);
        if (dev) {
            // Lighting is on by default in Direct3D, and these vertices have no normals; switched
            // off, the diffuse colour reaches the pixel as given.
            dev->SetRenderState(D3DRS_LIGHTING, 0);
            // In Direct3D 8 this call also takes a plain format code. tri and quad rely on this
            // one, so a test that sets another format must restore it before calling them.
            dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
        }
    }
    ~Device()
    {
        // The device is released before the interface that made it. Either can be null if the
        // constructor stopped early.
        if (dev)
            dev->Release();
        if (d3d)
            d3d->Release();
    }
    // Copies the whole back buffer, tightly packed, and stores its width for at. An image should
    // therefore be probed before another read returns one of a different width.
    std::vector<Pixel> read()
    {
        IDirect3DSurface8* s = nullptr;
        EXPECT_EQ(dev->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &s), D3D_OK);
        D3DSURFACE_DESC desc;
        s->GetDesc(&desc);
        D3DLOCKED_RECT lr;
        EXPECT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        std::vector<Pixel> out(desc.Width * desc.Height);
        for (UINT y = 0; y < desc.Height; ++y)
            for (UINT x = 0; x < desc.Width; ++x) {
                // Rows in the locked memory lie Pitch bytes apart, which may be more than width *
                // 4, so the source is addressed by pitch and the copy by width.
                const BYTE* p = static_cast<const BYTE*>(lr.pBits) + y * static_cast<UINT>(lr.Pitch) + x * 4;
                out[y * desc.Width + x] = Pixel{p[0], p[1], p[2], p[3]};
            }
        s->UnlockRect();
        s->Release();
        width = desc.Width;
        return out;
    }
    // There is no bounds check: x and y must lie inside the image, with y counted from the top.
    Pixel at(const std::vector<Pixel>& img, int x, int y) const { return img[static_cast<size_t>(y) * width + x]; }
    // Needs an open scene. The order of a, b and c decides whether the cull mode lets the triangle
    // show.
    void tri(Vertex a, Vertex b, Vertex c)
    {
        const Vertex v[3] = {a, b, c};
        EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(Vertex)), D3D_OK);
    }
    // The corners are in clip space, so the defaults fill the viewport, while (0, -1, 1, 0) fills
    // its bottom-right quarter: columns and rows 32 to 63 of a 64 by 64 target.
    void quad(float z, D3DCOLOR colour, float x0 = -1, float y0 = -1, float x1 = 1, float y1 = 1)
    {
        // Clockwise on the screen (y up in clip space): top-left, top-right, bottom-left, bottom-right.
        const Vertex v[4] = {{x0, y1, z, colour}, {x1, y1, z, colour}, {x0, y0, z, colour}, {x1, y0, z, colour}};
        EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
    }

    IDirect3D8* d3d = nullptr;
    IDirect3DDevice8* dev = nullptr;
    // Starts as a failure, so that a test asserting on hr also fails when no interface could be
    // made and CreateDevice was never reached.
    HRESULT hr = E_FAIL;
    UINT width = 0;
};

// Each channel may be off by tol, which absorbs rounding in the conversion from float to byte.
// Alpha is not compared.
bool near(const Pixel& p, int r, int g, int b, int tol = 3)
{
    return std::abs(p.r - r) <= tol && std::abs(p.g - g) <= tol && std::abs(p.b - b) <= tol;
}

// The pixel expression is evaluated again for each printed channel on failure, so it must have no
// side effects.
#define EXPECT_RGB(p, R, G, B) EXPECT_TRUE(near(p, R, G, B)) << "got " << (p).r << "," << (p).g << "," << (p).b

TEST(D3D8Device, OrientationOriginWindingDepthAndClearInTheViewport)
{
    Device d;
    ASSERT_EQ(d.hr, D3D_OK);
    ASSERT_NE(d.dev, nullptr);
    IDirect3DDevice8* dev = d.dev;
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
    // Runs before any SetViewport, so it covers the full 64 by 64 target and gives the later
    // clears a blue background to be seen against.
    EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 1.0f, 0), D3D_OK);
    // Clear is limited to the viewport: x 8..40, y 4..20 from the top.
    const D3DVIEWPORT8 sub{8, 4, 32, 16, 0.0f, 1.0f};
    ASSERT_EQ(dev->SetViewport(&sub), D3D_OK);
    EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
    // A rectangle list is cut to the viewport too.
    const D3DRECT r{0, 0, 64, 64};
    // The rectangle spans the whole target, so only the intersection with this viewport, columns
    // and rows 48 to 63, may turn green.
    const D3DVIEWPORT8 corner{48, 48, 16, 16, 0.0f, 1.0f};
    ASSERT_EQ(dev->SetViewport(&corner), D3D_OK);
    EXPECT_EQ(dev->Clear(1, &r, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
    EXPECT_EQ(dev->EndScene(), D3D_OK);
    auto img = d.read();
    // The probes sit on both sides of each edge: column 39 is the last of 8 + 32 and column 40 the
    // first outside, and likewise rows 19 and 20 for 4 + 16.
    EXPECT_RGB(d.at(img, 0, 0), 0, 0, 255);
    EXPECT_RGB(d.at(img, 8, 4), 255, 0, 0);   // first row of the viewport is row 4 from the top
    EXPECT_RGB(d.at(img, 39, 19), 255, 0, 0);
    EXPECT_RGB(d.at(img, 7, 4), 0, 0, 255);
    EXPECT_RGB(d.at(img, 8, 3), 0, 0, 255);
    EXPECT_RGB(d.at(img, 40, 19), 0, 0, 255);
    EXPECT_RGB(d.at(img, 8, 20), 0, 0, 255);
    EXPECT_RGB(d.at(img, 50, 50), 0, 255, 0);
    EXPECT_RGB(d.at(img, 47, 50), 0, 0, 255);

    // Winding: with the default cull mode, a triangle clockwise on the screen
    // shows and a counter-clockwise one is culled. Clip y up is screen top.
    const D3DVIEWPORT8 full{0, 0, 64, 64, 0.0f, 1.0f};
    ASSERT_EQ(dev->SetViewport(&full), D3D_OK);
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    // In pixels this runs (0,0), (32,0), (0,32). Pixel (4,4) lies well inside, since 4 + 4 is less
    // than 32.
    d.tri({-1, 1, 0.5f, 0xFFFFFFFF}, {0, 1, 0.5f, 0xFFFFFFFF}, {-1, 0, 0.5f, 0xFFFFFFFF}); // top-left, clockwise
    // In pixels this runs (64,64), (64,32), (32,64), the opposite sense, and would cover (59,59)
    // if it were not culled.
    d.tri({1, -1, 0.5f, 0xFFFFFFFF}, {1, 0, 0.5f, 0xFFFFFFFF}, {0, -1, 0.5f, 0xFFFFFFFF}); // bottom-right, counter
    dev->EndScene();
    img = d.read();
    EXPECT_RGB(d.at(img, 4, 4), 255, 255, 255);  // the top-left corner of the screen
    EXPECT_RGB(d.at(img, 59, 59), 0, 0, 0);
    // The same two triangles are drawn under the opposite cull mode, so the two probes must swap
    // their results. That rules out a triangle missing for some other reason.
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    dev->BeginScene();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    d.tri({-1, 1, 0.5f, 0xFFFFFFFF}, {0, 1, 0.5f, 0xFFFFFFFF}, {-1, 0, 0.5f, 0xFFFFFFFF});
    d.tri({1, -1, 0.5f, 0xFFFFFFFF}, {1, 0, 0.5f, 0xFFFFFFFF}, {0, -1, 0.5f, 0xFFFFFFFF});
    dev->EndScene();
    img = d.read();
    EXPECT_RGB(d.at(img, 4, 4), 0, 0, 0);
    EXPECT_RGB(d.at(img, 59, 59), 255, 255, 255);
    // Leaves the depth checks below independent of the winding that quad produces.
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);

    // Depth runs from 0 (near) to 1 (far): the nearer quad wins whatever the
    // order, and depth below 0 is clipped away.
    dev->BeginScene();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    // The near green quad comes first, so the red one at 0.8 has to fail the depth test on the
    // left half and pass on the right.
    d.quad(0.2f, 0xFF00FF00, -1, -1, 0, 1);
    d.quad(0.8f, 0xFFFF0000);
    // If -0.1 were not clipped it would be nearer than everything drawn so far, and the
    // bottom-right quarter would turn blue.
    d.quad(-0.1f, 0xFF0000FF, 0, -1, 1, 0);
    d.quad(0.99f, 0xFFFFFF00, 0.5f, 0.5f, 1, 1); // behind the red quad: hidden
    dev->EndScene();
    img = d.read();
    EXPECT_RGB(d.at(img, 8, 32), 0, 255, 0);
    EXPECT_RGB(d.at(img, 48, 48), 255, 0, 0); // the clipped blue quad left red
    EXPECT_RGB(d.at(img, 60, 4), 255, 0, 0);
}

// Direct3D fills a pixel whose centre (its integer coordinates) lies inside,
// or on a top or left edge: a rectangle from x0 to x1 covers the columns
// ceil(x0) .. ceil(x1) - 1, and the same for rows.
TEST(D3D8Device, FillsTopLeftAtPixelCentres)
{
    Device d;
    ASSERT_NE(d.dev, nullptr);
    IDirect3DDevice8* dev = d.dev;
    // Already transformed vertices: x and y are pixels from the top left, and the transforms and
    // viewport scaling are skipped.
    struct Screen {
        float x, y, z, rhw;
        D3DCOLOR colour;
    };
    struct Case {
        float x0, y0, x1, y1;
    };
    // The third case covers columns and rows 9 to 16, since ceil(8.5) is 9 and ceil(16.5) - 1 is
    // 16. The fourth, half a pixel wide, still owns exactly one pixel, (4, 41).
    const Case cases[] = {
        {8, 8, 16, 16}, {0, 0, 64, 64}, {8.5f, 8.25f, 16.5f, 16.75f}, {3.75f, 40.5f, 4.25f, 41.5f},
        {60, 0, 64, 1}, {0, 63, 1, 64},
    };
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // The clears below touch colour only; with the depth test off, coverage alone decides what is
    // filled.
    dev->SetRenderState(D3DRS_ZENABLE, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " .. " << c.x1 << "," << c.y1);
        dev->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        const Screen v[4] = {{c.x0, c.y0, 0.5f, 1, 0xFFFFFFFF}, {c.x1, c.y0, 0.5f, 1, 0xFFFFFFFF},
                             {c.x0, c.y1, 0.5f, 1, 0xFFFFFFFF}, {c.x1, c.y1, 0.5f, 1, 0xFFFFFFFF}};
        dev->BeginScene();
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Screen)), D3D_OK);
        dev->EndScene();
        const auto img = d.read();
        const int cx0 = static_cast<int>(std::ceil(c.x0)), cx1 = static_cast<int>(std::ceil(c.x1));
        const int cy0 = static_cast<int>(std::ceil(c.y0)), cy1 = static_cast<int>(std::ceil(c.y1));
        int wrong = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const bool in = x >= cx0 && x < cx1 && y >= cy0 && y < cy1;
                // Every mismatch is counted, but just the first four are named, to keep a failing
                // log readable.
                if ((d.at(img, x, y).g > 128) != in && wrong++ < 4)
                    ADD_FAILURE() << "pixel " << x << "," << y << (in ? " not filled" : " filled");
            }
        EXPECT_EQ(wrong, 0);
    }
    // A full-screen quad through the transforms reaches every edge row and column.
    dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    dev->BeginScene();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    // Clip space -1 to 1 has to land on exactly 0 to 64. A half-pixel slip in the viewport mapping
    // would leave one border row or column black.
    d.quad(0.5f, 0xFF00FF00);
    dev->EndScene();
    auto img = d.read();
    for (int i = 0; i < 64; ++i) {
        EXPECT_RGB(d.at(img, i, 0), 0, 255, 0);
        EXPECT_RGB(d.at(img, i, 63), 0, 255, 0);
        EXPECT_RGB(d.at(img, 0, i), 0, 255, 0);
        EXPECT_RGB(d.at(img, 63, i), 0, 255, 0);
    }
    // Two triangles sharing a diagonal fill each pixel once: added halves never reach full.
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    dev->BeginScene();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    // Half green is added to black: one hit leaves 0x80, a second would saturate near 0xFF, and a
    // gap stays 0. The thresholds 0xC0 and 0x40 separate the three outcomes.
    d.tri({-1, 1, 0.5f, 0xFF008000}, {1, 1, 0.5f, 0xFF008000}, {-1, -1, 0.5f, 0xFF008000});
    d.tri({1, 1, 0.5f, 0xFF008000}, {1, -1, 0.5f, 0xFF008000}, {-1, -1, 0.5f, 0xFF008000});
    dev->EndScene();
    img = d.read();
    int twice = 0, none = 0;
    for (const Pixel& p : img) {
        twice += p.g > 0xC0;
        none += p.g < 0x40;
    }
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(none, 0);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
}

TEST(D3D8Device, RenderStatesShowTheirEffect)
{
    Device d;
    ASSERT_NE(d.dev, nullptr);
    IDirect3DDevice8* dev = d.dev;
    // Alpha blending: half-transparent red over blue.
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    dev->BeginScene();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 1.0f, 0);
    // Alpha 0x80 is 128/255, about 0.502, so red ends at 128 and the blue underneath keeps the
    // other 0.498, which is 127.
    d.quad(0.5f, 0x80FF0000);
    dev->EndScene();
    auto img = d.read();
    EXPECT_TRUE(near(d.at(img, 32, 32), 128, 0, 127, 4));
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);

    // Alpha test drops fragments under the reference.
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
    dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    dev->SetRenderState(D3DRS_ALPHAREF, 0x90);
    dev->BeginScene();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    // Alpha 0x80 is below the reference 0x90 and is dropped; 0xA0 in the next quad passes.
    d.quad(0.5f, 0x80FFFFFF, -1, -1, 0, 1);
    d.quad(0.5f, 0xA0FFFFFF, 0, -1, 1, 1);
    dev->EndScene();
    img = d.read();
    EXPECT_RGB(d.at(img, 16, 32), 0, 0, 0);
    EXPECT_RGB(d.at(img, 48, 32), 255, 255, 255);
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, 0);

    // Colour write mask: only green reaches the buffer.
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 2);
    dev->BeginScene();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0); // Clear ignores the mask
    d.quad(0.5f, 0xFFFFFFFF);
    dev->EndScene();
    img = d.read();
    EXPECT_RGB(d.at(img, 32, 32), 0, 255, 0);
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);

    // Linear fog between 0 and 1 in depth: a quad at 0.5 is half fog colour.
    dev->SetRenderState(D3DRS_FOGENABLE, 1);
    dev->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FF);
    dev->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
    // Render states are DWORDs, so float settings are passed as their bit patterns. memcpy does
    // that without converting the value.
    float start = 0.0f, end = 1.0f;
    DWORD s, e;
    std::memcpy(&s, &start, 4);
    std::memcpy(&e, &end, 4);
    dev->SetRenderState(D3DRS_FOGSTART, s);
    dev->SetRenderState(D3DRS_FOGEND, e);
    // An orthographic projection puts eye distance 0.5 at depth 0.5.
    D3DMATRIX proj{};
    proj.m[0][0] = proj.m[1][1] = 1;
    proj.m[2][2] = 1;
    proj.m[3][3] = 1;
    dev->SetTransform(D3DTS_PROJECTION, &proj);
    dev->BeginScene();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    d.quad(0.5f, 0xFFFF0000);
    dev->EndScene();
    img = d.read();
    EXPECT_TRUE(near(d.at(img, 32, 32), 128, 0, 128, 8)) << d.at(img, 32, 32).r << "," << d.at(img, 32, 32).b;
    dev->SetRenderState(D3DRS_FOGENABLE, 0);

    // A world translation moves the quad.
    D3DMATRIX world{};
    for (int i = 0; i < 4; ++i)
        world.m[i][i] = 1;
    // Direct3D multiplies row vectors from the left, so the translation sits in the fourth row.
    // Clip x from -1 to 0 becomes 0 to 1, which is columns 32 to 63.
    world.m[3][0] = 1; // half the screen to the right
    dev->SetTransform(D3DTS_WORLD, &world);
    dev->BeginScene();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    d.quad(0.5f, 0xFFFFFFFF, -1, -1, 0, 1);
    dev->EndScene();
    img = d.read();
    EXPECT_RGB(d.at(img, 16, 32), 0, 0, 0);
    EXPECT_RGB(d.at(img, 48, 32), 255, 255, 255);
    D3DMATRIX back{};
    dev->GetTransform(D3DTS_WORLD, &back);
    EXPECT_EQ(back.m[3][0], 1.0f);

    // Every SetRenderState reaches GL once.
    testhooks::resetCounters(dev);
    // The same value is set twice on purpose: a count of 2 shows that repeated values are not
    // filtered out. The fog switch was set before the counters were reset, so it must read 0.
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    EXPECT_EQ(testhooks::renderStateSends(dev, D3DRS_ZFUNC), 2u);
    EXPECT_EQ(testhooks::renderStateSends(dev, D3DRS_FOGENABLE), 0u);
    DWORD v = 0;
    dev->GetRenderState(D3DRS_ZFUNC, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DCMP_LESS));
}

TEST(D3D8Device, LostDeviceIsResetToTheDefaultState)
{
    Device d;
    ASSERT_NE(d.dev, nullptr);
    IDirect3DDevice8* dev = d.dev;
    EXPECT_EQ(dev->TestCooperativeLevel(), D3D_OK);
    // A value other than the default, so that the check after the reset can tell that the states
    // really went back.
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
    // Draw from default-pool buffers and a texture first, as a program does.
    IDirect3DVertexBuffer8* vb = nullptr;
    IDirect3DIndexBuffer8* ib = nullptr;
    IDirect3DTexture8* tex = nullptr;
    ASSERT_EQ(dev->CreateVertexBuffer(3 * sizeof(Vertex), D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb), D3D_OK);
    // Six bytes hold the three 16-bit indices of one triangle.
    ASSERT_EQ(dev->CreateIndexBuffer(6, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib), D3D_OK);
    ASSERT_EQ(dev->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &tex), D3D_OK);
    BYTE* data = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &data, 0), D3D_OK);
    const Vertex tri[3] = {{-1, 1, 0.5f, 0xFFFFFFFF}, {1, 1, 0.5f, 0xFFFFFFFF}, {-1, -1, 0.5f, 0xFFFFFFFF}};
    std::memcpy(data, tri, sizeof tri);
    vb->Unlock();
    ASSERT_EQ(ib->Lock(0, 0, &data, 0), D3D_OK);
    const WORD idx[3] = {0, 1, 2};
    std::memcpy(data, idx, sizeof idx);
    ib->Unlock();
    // The three bindings keep the resources alive after the test releases its own references,
    // which the first Reset below depends on.
    dev->SetStreamSource(0, vb, sizeof(Vertex));
    dev->SetIndices(ib, 0);
    dev->SetTexture(0, tex);
    dev->BeginScene();
    ASSERT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 3, 0, 1), D3D_OK);
    dev->EndScene();
    // A viewport that differs from both the old and the new target size, so the reset has to
    // replace it.
    const D3DVIEWPORT8 sub{8, 8, 8, 8, 0.0f, 1.0f};
    dev->SetViewport(&sub);
    // The hook makes the next Present report the loss. From then on the device says it is waiting
    // for a reset.
    testhooks::injectDeviceLost(dev);
    EXPECT_EQ(dev->Present(nullptr, nullptr, 0, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    D3DPRESENT_PARAMETERS p;
    p.BackBufferWidth = 32;
    p.BackBufferHeight = 16;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.EnableAutoDepthStencil = 1;
    p.AutoDepthStencilFormat = D3DFMT_D24S8;
    // As with Direct3D: a default-pool resource still alive, if only through a
    // binding, keeps the reset refused; letting go of the bindings frees them.
    vb->Release();
    ib->Release();
    tex->Release();
    EXPECT_EQ(dev->Reset(&p), D3DERR_INVALIDCALL);
    // The refused reset must leave the device in the same waiting state, not half reset.
    EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // Dropping the bindings releases the last references, and the identical Reset then succeeds.
    dev->SetStreamSource(0, nullptr, 0);
    dev->SetIndices(nullptr, 0);
    dev->SetTexture(0, nullptr);
    ASSERT_EQ(dev->Reset(&p), D3D_OK);
    EXPECT_EQ(dev->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(dev->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
    DWORD v = 0;
    dev->GetRenderState(D3DRS_ZFUNC, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DCMP_LESSEQUAL));
    D3DVIEWPORT8 vp{};
    dev->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 32u);
    EXPECT_EQ(vp.Height, 16u);
    dev->BeginScene();
    EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
    dev->EndScene();
    const auto img = d.read();
    EXPECT_EQ(img.size(), 32u * 16u);
    // Index 31 + 15 * 32 = 511 is the last pixel of the new 32 by 16 buffer.
    EXPECT_RGB(img[31 + 15 * 32], 0, 255, 0);
}

TEST(D3D8Device, RefusedRequestsAndMissingDisplay)
{
    IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    EXPECT_EQ(Direct3DCreate8(120), nullptr);
    IDirect3DDevice8* dev = nullptr;
    D3DPRESENT_PARAMETERS p;
    // Each refused request below differs from an acceptable one in a single point, which is put
    // back before the next, so every failure has one cause.
    p.BackBufferWidth = 16;
    p.BackBufferHeight = 16;
    p.BackBufferFormat = D3DFMT_R5G6B5; // no 16-bit back buffers here
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, 0, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &dev),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(dev, nullptr);
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, 0, 0, &p, &dev), D3DERR_INVALIDCALL); // no vertex processing
    p.BackBufferWidth = 0x7FFFFFFF;
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, 0, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &dev),
              D3DERR_INVALIDCALL);
    p.BackBufferWidth = 16;
    EXPECT_EQ(d3d->CreateDevice(1, D3DDEVTYPE_HAL, 0, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &dev),
              D3DERR_INVALIDCALL);
    testhooks::setNoDisplay(true);
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, 0, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &dev),
              D3DERR_NOTAVAILABLE);
    // The hook is global; it has to be cleared before the Device further down is created.
    testhooks::setNoDisplay(false);

    D3DCAPS8 caps;
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_EQ(caps.MaxTextureBlendStages, 8u);
    EXPECT_EQ(caps.MaxSimultaneousTextures, 8u);
    EXPECT_EQ(caps.MaxActiveLights, 8u);
    // The low word holds the shader version, major byte then minor: 1.1 for vertex shaders and 1.3
    // for pixel shaders.
    EXPECT_EQ(caps.VertexShaderVersion, 0xFFFE0101u);
    EXPECT_EQ(caps.PixelShaderVersion, 0xFFFF0103u);
    EXPECT_EQ(caps.MaxVertexShaderConst, 96u);
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_R5G6B5), D3D_OK);
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_P8),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                     D3DFMT_D24S8), D3D_OK);
    D3DADAPTER_IDENTIFIER8 id;
    ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
    EXPECT_GT(std::strlen(id.Description), 0u);

    // Calls out of order or out of range are refused.
    Device d;
    ASSERT_NE(d.dev, nullptr);
    const Vertex v[3] = {};
    EXPECT_EQ(d.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(Vertex)), D3DERR_INVALIDCALL); // no scene
    EXPECT_EQ(d.dev->EndScene(), D3DERR_INVALIDCALL);
    d.dev->BeginScene();
    EXPECT_EQ(d.dev->BeginScene(), D3DERR_INVALIDCALL);
    // Three vertices per triangle makes this count overflow 32 bits, so it must be refused before
    // any vertex is read.
    EXPECT_EQ(d.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 0x7FFFFFFF, v, sizeof(Vertex)), D3DERR_INVALIDCALL);
    EXPECT_EQ(d.dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, 4), D3DERR_INVALIDCALL); // stride too small
    d.dev->EndScene();
    // 60 + 8 is 68, past the 64 columns of the target.
    const D3DVIEWPORT8 outside{60, 0, 8, 8, 0.0f, 1.0f};
    EXPECT_EQ(d.dev->SetViewport(&outside), D3DERR_INVALIDCALL);
    // In 32 bits 8 + 0xFFFFFFFC wraps to 4, so a check that only adds x and width would accept it.
    const D3DVIEWPORT8 wrap{8, 0, 0xFFFFFFFC, 8, 0.0f, 1.0f};
    EXPECT_EQ(d.dev->SetViewport(&wrap), D3DERR_INVALIDCALL);
    EXPECT_EQ(d.dev->SetRenderState(static_cast<D3DRENDERSTATETYPE>(4000), 1), D3DERR_INVALIDCALL);
    d3d->Release();
}

TEST(D3D8Window, DrawsAndPresentsOnANativeWindow)
{
    XTestWindow w;
    if (!w.open(64, 48))
        GTEST_SKIP() << "no X server";
    {
        // The inner scope destroys the device while the window still exists; the window is closed
        // after it.
        Device d(0, 0, static_cast<HWND>(w.window));
        ASSERT_EQ(d.hr, D3D_OK);
        ASSERT_NE(d.dev, nullptr);
        D3DVIEWPORT8 vp{};
        d.dev->GetViewport(&vp);
        EXPECT_EQ(vp.Width, 64u); // the window's size
        EXPECT_EQ(vp.Height, 48u);
        // A window the server has just mapped may miss the first frames:
        // present until one shows, as a program does every frame.
        long topLeft = -1, bottomRight = -1;
        // At most 50 tries with a 50 ms pause, about two and a half seconds of waiting. The start
        // value -1 matches no colour, so at least one frame is drawn.
        for (int frame = 0; frame < 50 && topLeft != 0x00FF00; ++frame) {
            d.dev->BeginScene();
            d.dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
            d.quad(0.5f, 0xFF00FF00, -1, 0, 0, 1); // top-left quarter
            d.dev->EndScene();
            EXPECT_EQ(d.dev->Present(nullptr, nullptr, 0, nullptr), D3D_OK);
            w.sync();
            topLeft = w.pixel(8, 8);
            bottomRight = w.pixel(56, 40);
            if (topLeft != 0x00FF00)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // What reached the window: green top-left, black bottom-right.
        EXPECT_EQ(topLeft, 0x00FF00);
        EXPECT_EQ(bottomRight, 0x000000);
    }
    w.close();
}

} // namespace
