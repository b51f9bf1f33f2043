/*
 * Draws small scenes on a 64x64 Direct3D 8 device and checks what vertex and index buffers,
 * texture formats, mip levels and partial texture locks make of them. Each test starts on a fresh
 * device from the fixture, fills resources through Lock and Unlock, draws between BeginScene and
 * EndScene, and then reads single back-buffer pixels and compares them with a tolerance. The
 * upload test works without draws of its own geometry: it reads whole texture levels back,
 * compares them exactly and checks a count of uploaded texels. Tests unbind and release their
 * resources themselves; the fixture only releases the device and the interface that made it.
 */
#include "d3d8/D3D8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace d3d8;

namespace {

// The field order and the 16-byte size must match D3DFVF_XYZ | D3DFVF_DIFFUSE, since
// sizeof(Vertex) is passed as the stride: 12 bytes of position, then the colour.
struct Vertex {
    float x, y, z;
    D3DCOLOR colour;
};

// Laid out for D3DFVF_XYZ with one set of two texture coordinates, 20 bytes in all.
struct TexVertex {
    float x, y, z;
    float u, v;
};

// Owns the Direct3D object and the device for one test. Both pointers start null, so teardown can
// tell how far setup got.
class Fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        d3d = Direct3DCreate8(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS p;
        p.BackBufferWidth = 64;
        p.BackBufferHeight = 64;
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
        // The tests clear with D3DCLEAR_ZBUFFER, which needs a depth buffer attached to the
        // device.
        p.EnableAutoDepthStencil = 1;
        p.AutoDepthStencilFormat = D3DFMT_D24S8;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, 0, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &dev), D3D_OK);
        // The vertices have no normals, so lighting would replace their colours. With culling off,
        // the winding of a strip, fan or list does not decide whether it shows.
        dev->SetRenderState(D3DRS_LIGHTING, 0);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp has failed, so either pointer can still be
        // null here.
        if (dev)
            dev->Release();
        if (d3d)
            d3d->Release();
    }
    // 0xRRGGBB of a back-buffer pixel, rows top first.
    unsigned pixel(int x, int y)
    {
        IDirect3DSurface8* s = nullptr;
        dev->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &s);
        D3DLOCKED_RECT lr;
        s->LockRect(&lr, nullptr, D3DLOCK_READONLY);
        // Pitch is in bytes and can exceed width times 4, so rows are stepped by it. An X8R8G8B8
        // pixel lies in memory as blue, green, red, unused: p[2] is red, and the bytes 00 00 FF xx
        // give 0xFF0000.
        const BYTE* p = static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch + x * 4;
        const unsigned v = (unsigned(p[2]) << 16) | (unsigned(p[1]) << 8) | p[0];
        s->UnlockRect();
        s->Release();
        return v;
    }
    // Creates a buffer of exactly the given size and copies the data in. The caller owns the
    // returned reference and must release it before a Reset can succeed.
    IDirect3DVertexBuffer8* vertexBuffer(const void* data, UINT bytes)
    {
        IDirect3DVertexBuffer8* vb = nullptr;
        EXPECT_EQ(dev->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb), D3D_OK);
        BYTE* p = nullptr;
        // Offset 0 with size 0 locks the whole buffer.
        EXPECT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
        std::memcpy(p, data, bytes);
        EXPECT_EQ(vb->Unlock(), D3D_OK);
        return vb;
    }
    IDirect3D8* d3d = nullptr;
    IDirect3DDevice8* dev = nullptr;
};

// Compares the three colour bytes one by one and ignores the top byte. With the default tolerance,
// 0x80 against 0x88 passes and 0x80 against 0x89 fails.
bool close(unsigned got, unsigned want, int tol = 8)
{
    for (int s = 0; s < 24; s += 8)
        if (std::abs(int((got >> s) & 0xFF) - int((want >> s) & 0xFF)) > tol)
            return false;
    return true;
}

// Three shapes share one vertex buffer, so the fan and the indexed quad also prove that a start
// other than vertex 0 is honoured. The same buffers then serve the checks of partial updates, lock
// rules and Reset.
TEST_F(Fixture, BufferedStripsFansAndIndexedTriangles)
{
    const D3DCOLOR red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF;
    // Left half: a strip; right-top: a fan; right-bottom: indexed triangles.
    const Vertex v[] = {
        {-1, 1, 0.5f, red}, {0, 1, 0.5f, red}, {-1, -1, 0.5f, red}, {0, -1, 0.5f, red},           // strip
        {0.5f, 0.5f, 0.5f, green}, {0, 1, 0.5f, green}, {1, 1, 0.5f, green}, {1, 0, 0.5f, green},   // fan
        {0, 0, 0.5f, blue}, {1, 0, 0.5f, blue}, {0, -1, 0.5f, blue}, {1, -1, 0.5f, blue},           // quad
    };
    IDirect3DVertexBuffer8* vb = vertexBuffer(v, sizeof v);
    // The indices count from the start of the buffer, because SetIndices below gives a base vertex
    // of 0. The two triangles share the edge from 9 to 10.
    const WORD idx[] = {8, 9, 10, 9, 11, 10};
    IDirect3DIndexBuffer8* ib = nullptr;
    ASSERT_EQ(dev->CreateIndexBuffer(sizeof idx, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib), D3D_OK);
    BYTE* p = nullptr;
    ASSERT_EQ(ib->Lock(0, sizeof idx, &p, 0), D3D_OK);
    std::memcpy(p, idx, sizeof idx);
    ib->Unlock();

    // A vertex format code in place of a shader handle selects the fixed pipeline. The stride
    // given to SetStreamSource must agree with it.
    dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    ASSERT_EQ(dev->SetStreamSource(0, vb, sizeof(Vertex)), D3D_OK);
    ASSERT_EQ(dev->SetIndices(ib, 0), D3D_OK);
    dev->BeginScene();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    // Two strip triangles use 2 + 2 = 4 vertices, here 0 to 3; the fan below likewise uses 4 to 7.
    EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLEFAN, 4, 2), D3D_OK);
    // The arguments after the type are the lowest index, the number of vertices, the first index
    // and the number of triangles: vertices 8 to 11, and 2 x 3 = 6 indices from index 0.
    EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 8, 4, 0, 2), D3D_OK);
    // Past the end of the buffers, or indices outside the declared range: refused.
    EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 11, 2), D3DERR_INVALIDCALL);
    // Starting at index 2, two triangles need indices 2 to 7, but the buffer holds only six.
    EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 8, 4, 2, 2), D3DERR_INVALIDCALL);
    // The declared range is vertices 0 to 3, while the indices name 8 to 11.
    EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2), D3DERR_INVALIDCALL);
    dev->EndScene();
    EXPECT_TRUE(close(pixel(16, 32), 0xFF0000));
    // The fan turns about (0.5, 0.5) and covers only the top and right parts of its quarter, so
    // the centre of the quarter would be a poor probe. Pixel (48, 4) is about (0.52, 0.86) in clip
    // space, well inside the first triangle.
    EXPECT_TRUE(close(pixel(48, 4), 0x00FF00)); // near the top edge of the fan
    EXPECT_TRUE(close(pixel(48, 48), 0x0000FF));

    // Changing only a colour: one upload of the changed range.
    const unsigned before = 0;
    (void)before;
    BYTE* q = nullptr;
    // Offset and size are in bytes: 8 x 16 = 128 and 4 x 16 = 64, which is the blue quad. The
    // returned pointer already stands at vertex 8, so the loop counts from 0.
    ASSERT_EQ(vb->Lock(8 * sizeof(Vertex), 4 * sizeof(Vertex), &q, 0), D3D_OK);
    for (int i = 0; i < 4; ++i)
        reinterpret_cast<Vertex*>(q)[i].colour = 0xFFFFFFFF;
    vb->Unlock();
    dev->BeginScene();
    // There is no clear before this draw. The quad has the same depth as before, 0.5, and still
    // passes because the default depth test is less-or-equal.
    EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 8, 4, 0, 2), D3D_OK);
    dev->EndScene();
    EXPECT_TRUE(close(pixel(48, 48), 0xFFFFFF));

    // Locks out of range are refused; a second lock before the unlock too.
    EXPECT_EQ(vb->Lock(sizeof v, 1, &q, 0), D3DERR_INVALIDCALL);
    // In 32 bits, 4 + 0xFFFFFFFF wraps round to 3, so a range check on the plain sum would let
    // this lock through.
    EXPECT_EQ(vb->Lock(4, 0xFFFFFFFF, &q, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(vb->Lock(0, 4, &q, 0), D3D_OK);
    EXPECT_EQ(vb->Lock(0, 4, &q, 0), D3DERR_INVALIDCALL);
    vb->Unlock();
    // The refused second lock left nothing open: one Unlock ended the first lock, and another has
    // nothing to end.
    EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);

    // A reset needs every default-pool resource released first.
    D3DPRESENT_PARAMETERS rp;
    rp.BackBufferFormat = D3DFMT_X8R8G8B8;
    rp.EnableAutoDepthStencil = 1;
    rp.AutoDepthStencilFormat = D3DFMT_D24S8;
    // Unbinding drops the device's use of the buffers, yet the first Reset still fails because the
    // test holds both. Only after the two releases can it succeed.
    dev->SetStreamSource(0, nullptr, 0);
    dev->SetIndices(nullptr, 0);
    EXPECT_EQ(dev->Reset(&rp), D3DERR_INVALIDCALL);
    vb->Release();
    ib->Release();
    EXPECT_EQ(dev->Reset(&rp), D3D_OK);

    // Drawn from memory with 32-bit indices.
    const DWORD idx32[] = {0, 1, 2, 1, 3, 2};
    // Reset puts render states back to their defaults, so lighting must be switched off again.
    // Culling is left at its default, which is harmless because both triangles of idx32 run
    // clockwise on screen and the default drops counter-clockwise ones.
    dev->SetRenderState(D3DRS_LIGHTING, 0);
    dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    dev->BeginScene();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    EXPECT_EQ(dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, idx32, D3DFMT_INDEX32, v, sizeof(Vertex)),
              D3D_OK);
    // Vertex 7 exists in v, but the call declares only four vertices, so the index must be judged
    // against the declared count and not the array.
    const DWORD bad[] = {0, 1, 7};
    EXPECT_EQ(dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 1, bad, D3DFMT_INDEX32, v, sizeof(Vertex)),
              D3DERR_INVALIDCALL);
    dev->EndScene();
    EXPECT_TRUE(close(pixel(16, 32), 0xFF0000));
}

// One 2x2 image in each format: red, green / blue, white (top row first).
struct FormatCase {
    D3DFORMAT format;
    // Size of one texel; this many low bytes of each entry in texels are copied into the texture.
    unsigned bytes;
    unsigned texels[4];
    unsigned expect[4]; // 0xRRGGBB seen on screen
};

TEST_F(Fixture, TexturedQuadsInEveryHeldFormat)
{
    // The values follow the bit layout of each format. In A4R4G4B4, 0xF0F0 is alpha F, red 0,
    // green F, blue 0, so it shows as green; in A8L8, 0xFF40 is alpha FF over luminance 40, so it
    // shows as the grey 0x404040. The X formats leave their unused bits at zero.
    const FormatCase cases[] = {
        {D3DFMT_A8R8G8B8, 4, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF}, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}},
        {D3DFMT_X8R8G8B8, 4, {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF}, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}},
        {D3DFMT_R5G6B5, 2, {0xF800, 0x07E0, 0x001F, 0xFFFF}, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}},
        {D3DFMT_A1R5G5B5, 2, {0xFC00, 0x83E0, 0x801F, 0xFFFF}, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}},
        {D3DFMT_X1R5G5B5, 2, {0x7C00, 0x03E0, 0x001F, 0x7FFF}, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}},
        {D3DFMT_A4R4G4B4, 2, {0xFF00, 0xF0F0, 0xF00F, 0xFFFF}, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}},
        {D3DFMT_L8, 1, {0x00, 0x40, 0x80, 0xFF}, {0x000000, 0x404040, 0x808080, 0xFFFFFF}},
        {D3DFMT_A8L8, 2, {0xFF00, 0xFF40, 0xFF80, 0xFFFF}, {0x000000, 0x404040, 0x808080, 0xFFFFFF}},
    };
    dev->SetVertexShader(D3DFVF_XYZ | (1 << D3DFVF_TEXCOUNT_SHIFT));
    // The coordinate v is 0 at the top edge, which puts the first row of the texture at the top of
    // the screen.
    const TexVertex quad[4] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
    for (const auto& c : cases) {
        IDirect3DTexture8* t = nullptr;
        ASSERT_EQ(dev->CreateTexture(2, 2, 1, 0, c.format, D3DPOOL_MANAGED, &t), D3D_OK) << c.format;
        D3DLOCKED_RECT lr;
        ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (int i = 0; i < 4; ++i) {
            // i / 2 is the row and i % 2 the column: texel 3 of a two-byte format lies at Pitch +
            // 2.
            BYTE* row = static_cast<BYTE*>(lr.pBits) + (i / 2) * lr.Pitch + (i % 2) * c.bytes;
            std::memcpy(row, &c.texels[i], c.bytes); // little-endian, as the formats are defined
        }
        t->UnlockRect(0);
        dev->SetTexture(0, t);
        // Shows the texture colour alone, without the default multiplication by the diffuse
        // colour.
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->BeginScene();
        // This clear colour is further than the tolerance from every expected colour, so a quad
        // that was not drawn cannot pass.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF123456, 1.0f, 0);
        EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TexVertex)), D3D_OK);
        dev->EndScene();
        // Point filtering: each quarter of the screen shows one texel, texel row 0 at the top.
        EXPECT_TRUE(close(pixel(16, 16), c.expect[0])) << c.format << " " << std::hex << pixel(16, 16);
        EXPECT_TRUE(close(pixel(48, 16), c.expect[1])) << c.format << " " << std::hex << pixel(48, 16);
        EXPECT_TRUE(close(pixel(16, 48), c.expect[2])) << c.format << " " << std::hex << pixel(16, 48);
        EXPECT_TRUE(close(pixel(48, 48), c.expect[3])) << c.format << " " << std::hex << pixel(48, 48);
        // Unbound first, so that the release below gives up a texture the device no longer uses.
        dev->SetTexture(0, nullptr);
        t->Release();
    }
    // Formats GL cannot hold are refused, so the kit's fallbacks choose another.
    IDirect3DTexture8* t = nullptr;
    EXPECT_EQ(dev->CreateTexture(2, 2, 1, 0, D3DFMT_P8, D3DPOOL_MANAGED, &t), D3DERR_INVALIDCALL);
    // From here the format is valid and only the size is at fault: a width of zero, then one of
    // 8192.
    EXPECT_EQ(dev->CreateTexture(0, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->CreateTexture(8192, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3DERR_INVALIDCALL);
}

TEST_F(Fixture, MipLevelsAndModulation)
{
    IDirect3DTexture8* t = nullptr;
    // Asking for 0 levels gives the full chain: 16, 8, 4, 2 and 1 texels wide, five levels, with
    // level 4 the last valid one.
    ASSERT_EQ(dev->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
    EXPECT_EQ(t->GetLevelCount(), 5u);
    D3DSURFACE_DESC d;
    ASSERT_EQ(t->GetLevelDesc(4, &d), D3D_OK);
    EXPECT_EQ(d.Width, 1u);
    EXPECT_EQ(t->GetLevelDesc(5, &d), D3DERR_INVALIDCALL);
    // Level 0 red, every smaller level green: a far (small) quad shows green.
    for (DWORD level = 0; level < 5; ++level) {
        D3DLOCKED_RECT lr;
        ASSERT_EQ(t->LockRect(level, &lr, nullptr, 0), D3D_OK);
        // Size and pitch differ from level to level, so both are fetched anew for each one.
        t->GetLevelDesc(level, &d);
        for (UINT y = 0; y < d.Height; ++y)
            for (UINT x = 0; x < d.Width; ++x)
                reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] =
                    level == 0 ? 0xFFFF0000 : 0xFF00FF00;
        t->UnlockRect(level);
    }
    dev->SetTexture(0, t);
    // With the default of no mip filter only level 0 is sampled and the small quad would be red
    // too.
    dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_POINT);
    dev->SetVertexShader(D3DFVF_XYZ | (1 << D3DFVF_TEXCOUNT_SHIFT));
    // 16 texels over 32 pixels is half a texel per pixel, so level 0 is chosen.
    const TexVertex big[4] = {{-1, 1, 0.5f, 0, 0}, {0, 1, 0.5f, 1, 0}, {-1, 0, 0.5f, 0, 1}, {0, 0, 0.5f, 1, 1}};
    // 64 pixels span 2 clip units, so s is 0.0625. Sixteen texels over two pixels is 8 per pixel,
    // and log2(8) = 3 selects level 3, which is green.
    const float s = 2.0f / 64 * 2; // 2 pixels across
    const TexVertex small[4] = {{0.5f, -0.5f, 0.5f, 0, 0}, {0.5f + s, -0.5f, 0.5f, 1, 0},
                                {0.5f, -0.5f - s, 0.5f, 0, 1}, {0.5f + s, -0.5f - s, 0.5f, 1, 1}};
    dev->BeginScene();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, big, sizeof(TexVertex));
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, small, sizeof(TexVertex));
    dev->EndScene();
    EXPECT_TRUE(close(pixel(16, 16), 0xFF0000)) << std::hex << pixel(16, 16);
    EXPECT_TRUE(close(pixel(49, 49), 0x00FF00)) << std::hex << pixel(49, 49);

    // Default stage 0 modulates the texture with the diffuse colour.
    dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE | (1 << D3DFVF_TEXCOUNT_SHIFT));
    // A vertex format fixes the order of its parts: position, then diffuse colour, then texture
    // coordinates.
    struct CV {
        float x, y, z;
        D3DCOLOR c;
        float u, v;
    } cq[4] = {{-1, 1, 0.5f, 0xFF808080, 0, 0}, {1, 1, 0.5f, 0xFF808080, 1, 0},
               {-1, -1, 0.5f, 0xFF808080, 0, 1}, {1, -1, 0.5f, 0xFF808080, 1, 1}};
    dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_NONE);
    dev->BeginScene();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, cq, sizeof(CV));
    dev->EndScene();
    // Red is 0xFF x 0x80 / 0xFF = 0x80; green and blue stay 0 because the texture has none.
    EXPECT_TRUE(close(pixel(32, 32), 0x800000)) << std::hex << pixel(32, 32);
    dev->SetTexture(0, nullptr);
    t->Release();
}

// The pixels GL holds for a texture level, top row first, 0xAARRGGBB.
std::vector<DWORD> levelOnDevice(IDirect3DTexture8* t, UINT level)
{
    std::vector<DWORD> out;
    IDirect3DSurface8* s = nullptr;
    // A failure here or in the lock below yields an empty vector, which the caller's size check
    // catches before it indexes.
    if (t->GetSurfaceLevel(level, &s) != D3D_OK)
        return out;
    D3DSURFACE_DESC d{};
    s->GetDesc(&d);
    D3DLOCKED_RECT lr{};
    if (s->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK) {
        // Each texel is read as one DWORD, so this works only for formats of four bytes.
        for (UINT y = 0; y < d.Height; ++y)
            for (UINT x = 0; x < d.Width; ++x)
                out.push_back(reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch)[x]);
        s->UnlockRect();
    }
    s->Release();
    return out;
}

// An unlock sends GL what its lock covered and nothing more: the locked
// rectangles arrive, the rest of the level keeps what GL held (also what was
// drawn into it there), and only the rectangles' texels travel.
TEST_F(Fixture, AnUnlockSendsOnlyWhatItsLockCovered)
{
    constexpr DWORD kBlue = 0xFF0000FF, kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kWhite = 0xFFFFFFFF;
    // When whole is set, the lock passes a null rectangle and rect is ignored.
    struct Lock {
        bool whole;
        RECT rect;
        DWORD colour;
    };
    struct Case {
        const char* name;
        bool drawnInto; // the level starts as a clear on the device, else as a whole lock of blue
        UINT level;
        std::vector<Lock> locks;
        // Sum over all locks of the case. Right and bottom edges are exclusive, so {4, 8, 12, 16}
        // is 8 x 8 = 64 and {6, 0, 8, 3} on the 8x8 level 1 is 2 x 3 = 6.
        unsigned long long texels;
    };
    const Case cases[] = {
        {"a rectangle inside the level", false, 0, {{false, {4, 8, 12, 16}, kRed}}, 64},
        {"two rectangles one lock after the other", false, 0,
         {{false, {0, 0, 4, 4}, kGreen}, {false, {12, 0, 16, 16}, kRed}}, 16 + 64},
        {"a lock without a rectangle sends the level", false, 0, {{true, {}, kRed}}, 256},
        {"a rectangle of a smaller level", false, 1, {{false, {6, 0, 8, 3}, kWhite}}, 6},
        {"a rectangle over what was drawn into the level", true, 0, {{false, {2, 2, 6, 6}, kRed}}, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IDirect3DTexture8* t = nullptr;
        // A render target texture must live in the default pool. The other cases ask for two
        // levels so that level 1 exists.
        ASSERT_EQ(dev->CreateTexture(16, 16, c.drawnInto ? 1 : 2, c.drawnInto ? D3DUSAGE_RENDERTARGET : 0,
                                     D3DFMT_A8R8G8B8, c.drawnInto ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED, &t),
                  D3D_OK);
        D3DSURFACE_DESC d{};
        t->GetLevelDesc(c.level, &d);
        const UINT w = d.Width, h = d.Height;
        // A model of what the device should hold: first the background, then each lock's colour
        // written over it in the same order.
        std::vector<DWORD> want(size_t(w) * h, c.drawnInto ? kGreen : kBlue);
        if (c.drawnInto) {
            IDirect3DSurface8 *level = nullptr, *back = nullptr, *depth = nullptr;
            ASSERT_EQ(t->GetSurfaceLevel(0, &level), D3D_OK);
            // The current target and depth surface are kept so that they can be put back once the
            // level has been cleared. Each of these getters adds a reference, which the loop below
            // releases.
            dev->GetRenderTarget(&back);
            dev->GetDepthStencilSurface(&depth);
            ASSERT_EQ(dev->SetRenderTarget(level, nullptr), D3D_OK);
            dev->BeginScene();
            dev->Clear(0, nullptr, D3DCLEAR_TARGET, kGreen, 1.0f, 0);
            dev->EndScene();
            ASSERT_EQ(dev->SetRenderTarget(back, depth), D3D_OK);
            for (IDirect3DSurface8* s : {level, back, depth})
                s->Release();
        } else {
            for (UINT k = 0; k < t->GetLevelCount(); ++k) {
                D3DSURFACE_DESC e{};
                t->GetLevelDesc(k, &e);
                D3DLOCKED_RECT lr{};
                ASSERT_EQ(t->LockRect(k, &lr, nullptr, 0), D3D_OK);
                for (UINT y = 0; y < e.Height; ++y)
                    for (UINT x = 0; x < e.Width; ++x)
                        reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = kBlue;
                ASSERT_EQ(t->UnlockRect(k), D3D_OK);
            }
        }
        // The blue fill above uploads texels as well; resetting here leaves only the case's own
        // locks in the count.
        testhooks::resetCounters(dev);
        for (const Lock& l : c.locks) {
            // The rectangle in level coordinates. The locked pointer starts at the rectangle's
            // corner, so writes count from 0 while want needs the offset: for {4, 8, 12, 16} the
            // first texel is want[8 x 16 + 4], index 132.
            const RECT r = l.whole ? RECT{0, 0, LONG(w), LONG(h)} : l.rect;
            D3DLOCKED_RECT lr{};
            ASSERT_EQ(t->LockRect(c.level, &lr, l.whole ? nullptr : &l.rect, 0), D3D_OK);
            for (LONG y = 0; y < r.bottom - r.top; ++y)
                for (LONG x = 0; x < r.right - r.left; ++x) {
                    reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = l.colour;
                    want[size_t(r.top + y) * w + size_t(r.left + x)] = l.colour;
                }
            ASSERT_EQ(t->UnlockRect(c.level), D3D_OK);
        }
        // Read before levelOnDevice locks the level again.
        EXPECT_EQ(testhooks::texelUploads(dev), c.texels);
        const std::vector<DWORD> got = levelOnDevice(t, c.level);
        ASSERT_EQ(got.size(), want.size());
        int wrong = 0;
        // Every mismatch is counted, but only the first three are printed.
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] != want[i] && wrong++ < 3)
                ADD_FAILURE() << "texel " << i % w << "," << i / w << ": " << std::hex << got[i] << " not " << want[i];
        EXPECT_EQ(wrong, 0);
        t->Release();
    }
}

} // namespace
