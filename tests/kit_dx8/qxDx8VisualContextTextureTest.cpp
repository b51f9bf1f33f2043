// Textures of the Direct3D 8 context on a 64x64 off-screen device: format
// choice and its fallbacks, sizes, upload, mip levels, binding, sampling
// states, and textured quads probed per texel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kitDx8TestSupport.h"
#include "qxClut.h"
#include "qxGfxEnums.h"
#include "qxImage.h"

using namespace d3d8;

namespace {

// The FVF code keeps the number of texture coordinate sets in a bit field that starts at this
// shift, so 1 shifted there asks for one u, v pair.
constexpr DWORD kTex1 = 1u << D3DFVF_TEXCOUNT_SHIFT;

// The member order is fixed by the FVF code used in drawQuad: position, then diffuse colour, then
// texture coordinates. It has no padding (12 + 4 + 8 = 24 bytes), and its size is the stride given
// to the draw call.
struct TexVertex {
    float x, y, z;
    D3DCOLOR colour;
    float u, v;
};

// Owns one context for the length of a test. A constructor cannot end a test, so a failed set-up
// shows only as a null context or device, and each test must assert on one of them before it goes
// on.
class Textured {
public:
    explicit Textured(const char* settings = nullptr)
    {
        // The settings have to be in place before the context is made, since each test expects its
        // context to follow them from the start.
        setGfxSettings(settings);
        context = makeContext(64, 64);
        if (!context || context->initializeDevice() != qxResult(0))
            return;
        // Borrowed from the context, never released here, and usable only while the context lives.
        device = context->getDxDevice();
        // The vertices carry no normals; with lighting off their diffuse colour reaches the
        // texture stage unchanged.
        context->setLightingEnabled(false);
        context->flushChangedState();
    }
    ~Textured()
    {
        if (context)
            context->unref();
        // Cleared only after the context is gone, so the next test starts without these settings.
        // Two fixtures must therefore not overlap: the end of one would wipe the settings of the
        // other.
        setGfxSettings(nullptr);
    }
    // The whole target, texture row 0 (v = 0) at the top.
    void drawQuad()
    {
        // Strip order: bottom left, bottom right, top left, top right. y grows upwards and v
        // downwards, hence v = 1 at y = -1. White vertices leave the texel colours as they are
        // when the two are multiplied.
        const TexVertex v[4] = {{-1, -1, 0.5f, 0xFFFFFFFF, 0, 1}, {1, -1, 0.5f, 0xFFFFFFFF, 1, 1},
                                {-1, 1, 0.5f, 0xFFFFFFFF, 0, 0}, {1, 1, 0.5f, 0xFFFFFFFF, 1, 0}};
        // Further than any tolerance used here from the colours the tests expect, so a quad that
        // was not drawn cannot pass for a texel.
        context->setClearColorPacked(0xFF203040);
        // A failed ASSERT returns from drawQuad only; the calling test carries on and probes
        // whatever the target holds.
        ASSERT_TRUE(context->beginScene());
        context->clear(QX_GFX_RENDER_BUFFER_BITS_COLOR | QX_GFX_RENDER_BUFFER_BITS_DEPTH);
        // The draw below goes straight to the device, past the context, so states the context
        // still holds back must be sent first.
        context->flushChangedState();
        device->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE | kTex1);
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TexVertex)), D3D_OK);
        context->endSceneAndPresent();
    }
    qxDxVisualContext* context = nullptr;
    IDirect3DDevice8* device = nullptr;
};

// The 4x4 test picture: each texel a distinct mix of 0, 0x88 and 0xFF (values
// every format here keeps within a few steps), blue, green, red, alpha bytes.
uint32_t texel(int x, int y)
{
    // The position i (0 to 15) is read as a number in base 3: the lowest digit picks red, the next
    // green, the last blue. Sixteen values fit in 27 combinations, so no texel repeats. For x = 1,
    // y = 1, i is 5: red digit 2, green digit 1, blue digit 0, giving 0xFFFF8800.
    static const uint8_t kLevels[3] = {0x00, 0x88, 0xFF};
    int i = y * 4 + x;
    return 0xFF000000u | uint32_t(kLevels[i % 3]) << 16 | uint32_t(kLevels[(i / 3) % 3]) << 8 | kLevels[(i / 9) % 3];
}

// Returns an image whose reference belongs to the caller. It checks with EXPECT because ASSERT
// needs a function that returns void.
qxImage* picture(int format)
{
    std::vector<uint8_t> bgra;
    // Shifts of 0, 8, 16 and 24 take blue, green, red and alpha in turn, the byte order the 32-bit
    // format has in memory despite its name. The vector dies with this function, so the returned
    // image must not depend on it.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            for (int k = 0; k < 4; ++k) bgra.push_back(uint8_t(texel(x, y) >> (8 * k)));
    qxImage* full = qxCreateImage(nullptr);
    EXPECT_TRUE(full->setupPlatform(bgra.data(), QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 4, 4));
    if (format == QX_GFX_TEXTURE_FORMAT_RGBA_8888_32)
        return full;
    qxImage* out = qxCreateImage(nullptr);
    EXPECT_TRUE(out->convert(format, full)) << format;
    // The converted image stands alone; the 32-bit source is needed only for the conversion.
    full->unref();
    return out;
}

// Makes a record and attaches the image as level 0. With levels at 0 it has no mip chain,
// otherwise that many levels counting the top one. The device texture comes later, from
// realizeTexture or the first bindTexture. The record keeps its own reference to the image, so
// callers drop theirs right after this call.
int textureWith(qxDxVisualContext* context, qxImage* image, int format, int levels = 0, int mode = 0)
{
    int id = levels ? context->createMipmappedTexture(int(image->_px), int(image->_py), format, 0, mode, levels)
                    : context->createTexture(int(image->_px), int(image->_py), format, 0, mode);
    EXPECT_GE(id, qxDxVisualContext::HANDLE_TEXTURE);
    EXPECT_TRUE(context->loadTextureImage(id, image, 0));
    return id;
}

}  // namespace

TEST(qxDx8VisualContextTexture, FormatChoiceAndFallbacks)
{
    Textured t;
    ASSERT_NE(t.device, nullptr);
    const std::vector<D3DFORMAT>& held = t.context->getSupportedTextureFormats();
    EXPECT_TRUE(std::is_sorted(held.begin(), held.end()));
    // The fallbacks in the table below depend on these being missing: with R8G8B8 held, for
    // example, the 24-bit case would not end up as X8R8G8B8.
    for (D3DFORMAT absent : {D3DFMT_R8G8B8, D3DFMT_R3G3B2, D3DFMT_A8R3G3B2, D3DFMT_P8, D3DFMT_A8P8, D3DFMT_A4L4})
        EXPECT_EQ(std::count(held.begin(), held.end(), absent), 0) << absent;
    // A count of exactly 1 also shows that the list has no duplicates.
    for (D3DFORMAT present : {D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_L8})
        EXPECT_EQ(std::count(held.begin(), held.end(), present), 1) << present;

    struct Case {
        int format;
        D3DFORMAT expected;
        // Only the case whose realisation is expected to fail overrides this.
        bool uploads = true;
    };
    const Case kCases[] = {
        {QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, D3DFMT_A8R8G8B8},
        {QX_GFX_TEXTURE_FORMAT_RGB_888_24, D3DFMT_X8R8G8B8},  // no R8G8B8 here
        {QX_GFX_TEXTURE_FORMAT_RGB_565_16, D3DFMT_R5G6B5},
        {QX_GFX_TEXTURE_FORMAT_RGBA_5551_16, D3DFMT_A1R5G5B5},
        {QX_GFX_TEXTURE_FORMAT_RGBA_4444_16, D3DFMT_A4R4G4B4},
        {QX_GFX_TEXTURE_FORMAT_L_8, D3DFMT_L8},
        {QX_GFX_TEXTURE_FORMAT_LA_88_16, D3DFMT_A8L8},
        {QX_GFX_TEXTURE_FORMAT_A_8, D3DFMT_A8},
        // No R3G3B2: the 16-bit list; but nothing converts 332 images, so the
        // realisation fails and the record waits for the next try.
        {QX_GFX_TEXTURE_FORMAT_RGB_332_8, D3DFMT_R5G6B5, false},
        {QX_GFX_TEXTURE_FORMAT_X_8, D3DFMT_A1R5G5B5},         // no palettes: the next of the index list
    };
    // Each case takes a record through its whole life: created, given an image (state 2), realised
    // (state 3, or still 2 on failure) and deleted (state 0).
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.format);
        int id = t.context->createTexture(4, 4, c.format, 0, 0);
        ASSERT_GE(id, 0);
        // The refusal must also leave the record as it was, since the format checked further down
        // is the one chosen from the creation format alone.
        EXPECT_TRUE(t.context->setTextureColorBits(id, 0, 0, 0, 0, 1, 1) == false) << "palettised is refused";
        qxImage* image = qxCreateImage(nullptr);
        // No pixels are passed, so the image's own storage is filled by hand on the next line.
        ASSERT_TRUE(image->setupPlatform(nullptr, c.format, 4, 4));
        std::memset(image->_pImage, 0, size_t(image->_imageSize));
        // An indexed image needs a palette before it can be turned into colours. All its indices
        // are 0, so two entries are enough.
        if (c.format == QX_GFX_TEXTURE_FORMAT_X_8) {
            qxClut* clut = qxClut::instantiateFromPool(nullptr);
            ASSERT_TRUE(clut->setup(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 2, nullptr));
            image->setClut(clut);
            clut->unref();
        }
        EXPECT_TRUE(t.context->loadTextureImage(id, image, 0));
        image->unref();
        EXPECT_EQ(t.context->getTextureState(id), 2);
        EXPECT_EQ(t.context->realizeTexture(id), c.uploads ? 1 : 0);
        // The format is settled even when the realisation fails: the 332 case reports R5G6B5
        // although it has no device texture.
        EXPECT_EQ(t.context->getTextureDeviceFormat(id), int(c.expected));
        EXPECT_EQ(t.context->getTextureState(id), c.uploads ? 3 : 2);
        EXPECT_EQ(t.context->getDeviceTexture(id) != nullptr, c.uploads);
        // Once the device texture exists the format stays.
        if (c.uploads) {
            // Asks for 8 bits a channel and accepts the nearest, which would be a valid request
            // before the realisation.
            EXPECT_FALSE(t.context->setTextureColorBits(id, 8, 8, 8, 8, 0, 1));
        }
        t.context->deleteTexture(id);
        EXPECT_EQ(t.context->getTextureState(id), 0);
    }
    // Exact bits asked for and not held: refused; the nearest accepted.
    int id = t.context->createTexture(4, 4, QX_GFX_TEXTURE_FORMAT_RGB_888_24, 0, 0);
    // The last argument separates the two calls: with 0 the bits must match exactly, and 3-3-2 is
    // not held; with 1 the nearest held format, R5G6B5, is taken. This record was never realised,
    // so its format may still change.
    EXPECT_FALSE(t.context->setTextureColorBits(id, 3, 3, 2, 0, 0, 0));
    EXPECT_TRUE(t.context->setTextureColorBits(id, 3, 3, 2, 0, 0, 1));
    EXPECT_EQ(t.context->getTextureDeviceFormat(id), int(D3DFMT_R5G6B5));
    int r, g, b, a, x, unused;
    ASSERT_TRUE(t.context->getTextureColorBits(id, r, g, b, a, x, unused));
    // Packs three counts into one comparison: 5 * 100 + 6 * 10 + 5 = 565.
    EXPECT_EQ(r * 100 + g * 10 + b, 565);
    // A later request replaces the earlier choice, here moving the record from colour to luminance
    // with alpha.
    EXPECT_TRUE(t.context->setTextureLuminanceAlphaBits(id, 8, 8, 0, 0));
    EXPECT_EQ(t.context->getTextureDeviceFormat(id), int(D3DFMT_A8L8));
    t.context->deleteTexture(id);
}

TEST(qxDx8VisualContextTexture, SixteenBitPreference)
{
    Textured t("prefer16BitTextures = true");
    ASSERT_NE(t.device, nullptr);
    qxImage* image = picture(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32);
    int id = textureWith(t.context, image, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32);
    image->unref();
    ASSERT_EQ(t.context->realizeTexture(id), 1);
    // The same request gives A8R8G8B8 without the setting. The 16-bit choice is the one with four
    // alpha bits, not the one with a single bit.
    EXPECT_EQ(t.context->getTextureDeviceFormat(id), int(D3DFMT_A4R4G4B4));
}

TEST(qxDx8VisualContextTexture, SizesFromTheSettings)
{
    {
        // The braces end this fixture before the next one is built; otherwise its destructor would
        // clear the second fixture's settings.
        Textured t("forceSquareTextures = true");
        ASSERT_NE(t.context, nullptr);
        qxGfxTextureParameters p{};
        ASSERT_TRUE(t.context->getTextureParameters(t.context->createTexture(256, 64, 7, 0, 0), p));
        // The shorter side grows to the longer: 256 x 64 becomes 256 x 256, packed as 256 * 1000 +
        // 256.
        EXPECT_EQ(p.width * 1000 + p.height, 256256);
    }
    // The factor counts halvings. 256 halved twice is 64; 64 halved twice is 16, which the minimum
    // raises to 32.
    Textured t("textureReductionFactor = 2\nminTextureDimension = 32");
    ASSERT_NE(t.context, nullptr);
    qxGfxTextureParameters p{};
    ASSERT_TRUE(t.context->getTextureParameters(t.context->createTexture(256, 64, 7, 0, 0), p));
    EXPECT_EQ(p.width, 64);
    EXPECT_EQ(p.height, 32);
    // A side of 0 and a side of 0x10000 are both refused with -1, and the last check shows that an
    // id never handed out has no parameters.
    EXPECT_EQ(t.context->createTexture(0, 4, 7, 0, 0), -1);
    EXPECT_EQ(t.context->createTexture(4, 0x10000, 7, 0, 0), -1);
    EXPECT_FALSE(t.context->getTextureParameters(0x10000 + 999, p));
}

TEST(qxDx8VisualContextTexture, TexturedQuadInEachFormat)
{
    Textured t;
    ASSERT_NE(t.device, nullptr);
    struct Case {
        int format;
        D3DFORMAT device;
        // The largest error allowed per channel. In five bits 0x88 (136) becomes 17, which reads
        // back as about 140, so the 16-bit formats need more room than the 32-bit ones.
        int tolerance;
    };
    const Case kCases[] = {
        {QX_GFX_TEXTURE_FORMAT_RGB_565_16, D3DFMT_R5G6B5, 10},
        {QX_GFX_TEXTURE_FORMAT_RGBA_5551_16, D3DFMT_A1R5G5B5, 10},
        {QX_GFX_TEXTURE_FORMAT_RGBA_4444_16, D3DFMT_A4R4G4B4, 10},
        {QX_GFX_TEXTURE_FORMAT_RGB_888_24, D3DFMT_X8R8G8B8, 3},
        {QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, D3DFMT_A8R8G8B8, 3},
    };
    t.context->setTextureEnabled(0, true);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.format);
        qxImage* image = picture(c.format);
        int id = textureWith(t.context, image, c.format);
        image->unref();
        // No realizeTexture call comes first: binding a record that has an image creates its
        // device texture.
        ASSERT_TRUE(t.context->bindTexture(id, 0));
        EXPECT_EQ(t.context->getTextureDeviceFormat(id), int(c.device));
        EXPECT_EQ(t.context->getBoundTexture(0), id);
        t.drawQuad();
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                uint32_t e = texel(x, y);
                // 64 pixels over 4 texels make blocks of 16 x 16; adding 8 probes the middle of a
                // block, away from its neighbours.
                Rgb p = pixelAt(t.context, x * 16 + 8, y * 16 + 8);
                EXPECT_TRUE(near(p, int(e >> 16 & 255), int(e >> 8 & 255), int(e & 255), c.tolerance))
                    << "texel " << x << "," << y << " got " << p.r << "," << p.g << "," << p.b;
            }
        t.context->deleteTexture(id);
        // Deleting a bound texture must also free its unit. -1 has every bit set, so the or leaves
        // it at -1.
        EXPECT_EQ(t.context->getBoundTexture(0), -1 | qxDxVisualContext::HANDLE_TEXTURE) << "unbound";
    }
    // A palettised picture, held as 16-bit colour through its palette.
    qxImage* indexed = qxCreateImage(nullptr);
    const uint8_t indices[16] = {0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 1, 1, 2, 2, 3, 3};
    ASSERT_TRUE(indexed->setupPlatform(indices, QX_GFX_TEXTURE_FORMAT_X_8, 4, 4));
    qxClut* clut = qxClut::instantiateFromPool(nullptr);
    // Palette entries are in red, green, blue, alpha order, unlike the pixels of the 32-bit
    // images: entry 0 is red, 1 green, 2 blue and 3 white.
    const uint8_t entries[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    ASSERT_TRUE(clut->setup(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 4, entries));
    indexed->setClut(clut);
    clut->unref();
    int id = textureWith(t.context, indexed, QX_GFX_TEXTURE_FORMAT_X_8);
    indexed->unref();
    ASSERT_TRUE(t.context->bindTexture(id, 0));
    t.drawQuad();
    // Pixel (8, 8) is in texel (0, 0), index 0; (24, 8) is in texel (1, 0), index 1; (56, 56) is
    // in texel (3, 3), index 3.
    EXPECT_TRUE(near(pixelAt(t.context, 8, 8), 255, 0, 0, 10));
    EXPECT_TRUE(near(pixelAt(t.context, 24, 8), 0, 255, 0, 10));
    EXPECT_TRUE(near(pixelAt(t.context, 56, 56), 255, 255, 255, 10));
    // A grey picture: handed over as luminance and alpha, held as L8.
    qxImage* grey = qxCreateImage(nullptr);
    const uint8_t levels[16] = {0, 0x88, 0xFF, 0x40, 0, 0x88, 0xFF, 0x40, 0, 0x88, 0xFF, 0x40, 0, 0x88, 0xFF, 0x40};
    ASSERT_TRUE(grey->setupPlatform(levels, QX_GFX_TEXTURE_FORMAT_L_8, 4, 4));
    int greyId = textureWith(t.context, grey, QX_GFX_TEXTURE_FORMAT_L_8);
    grey->unref();
    ASSERT_TRUE(t.context->bindTexture(greyId, 0));
    EXPECT_EQ(t.context->getTextureDeviceFormat(greyId), int(D3DFMT_L8));
    t.drawQuad();
    // All four rows are alike, so one row is enough; y = 40 lies in texel row 2.
    for (int x = 0; x < 4; ++x) {
        int v = levels[x];
        EXPECT_TRUE(near(pixelAt(t.context, x * 16 + 8, 40), v, v, v, 3)) << x;
    }
    // Texturing off: the quad takes its vertex colour.
    t.context->setTextureEnabled(0, false);
    // The grey texture is still bound and is black at this probe, so white can only come from the
    // vertices.
    t.drawQuad();
    EXPECT_TRUE(near(pixelAt(t.context, 8, 8), 255, 255, 255, 3));
}

TEST(qxDx8VisualContextTexture, MipLevelsAndTheMemoryEstimate)
{
    Textured t;
    ASSERT_NE(t.device, nullptr);
    // Built on the device with a box filter: level 1 averages 2 x 2 texels.
    qxImage* image = picture(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32);
    // Three levels are the full chain for 4 x 4: 4, 2 and 1 texels a side.
    int id = textureWith(t.context, image, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 3, QX_GFX_TEXTURE_MODE_AUTO_GENERATE_MIPMAPS);
    image->unref();
    ASSERT_EQ(t.context->realizeTexture(id), 1);
    IDirect3DTexture8* texture = t.context->getDeviceTexture(id);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetLevelCount(), 3u);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(1, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    const auto* level1 = static_cast<const uint8_t*>(locked.pBits);
    // Compares the first texel of level 1, colour bytes only. For red the four source texels hold
    // 0, 0x88, 0x88 and 0xFF: 527 / 4 is 131 in whole numbers, and the tolerance of 1 allows for
    // rounding up.
    for (int k = 0; k < 3; ++k) {
        int sum = 0;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) sum += int(texel(x, y) >> (8 * k) & 255);
        EXPECT_NEAR(level1[k], sum / 4, 1) << k;
    }
    texture->UnlockRect(1);
    t.context->deleteTexture(id);

    // 256 x 256 A8R8G8B8 with 8 levels below: each level a sixteenth of the last.
    qxImage* big = qxCreateImage(nullptr);
    // The pixels are left unset, as only the size matters to the estimate.
    ASSERT_TRUE(big->setupPlatform(nullptr, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 256, 256));
    id = textureWith(t.context, big, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 9);
    big->unref();
    ASSERT_EQ(t.context->realizeTexture(id), 1);
    // 256 * 256 * 4 bytes are 262144. Four divisions by 16 lead down to 4 and a fifth would give 0
    // in whole numbers, so five terms stand for all nine levels.
    EXPECT_EQ(t.context->getTextureMemoryEstimate(id), 262144 + 16384 + 1024 + 64 + 4);
    EXPECT_GT(t.context->getAvailableTextureMemory(), 0);
}

TEST(qxDx8VisualContextTexture, BindingAndSamplingStates)
{
    Textured t;
    ASSERT_NE(t.device, nullptr);
    qxImage* image = picture(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32);
    int first = textureWith(t.context, image, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32);
    int second = textureWith(t.context, image, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32);
    image->unref();
    ASSERT_TRUE(t.context->bindTexture(first, 0));
    ASSERT_TRUE(t.context->bindTexture(first, 1));
    // The count is per unit, not per texture: one texture on two units counts twice.
    EXPECT_EQ(t.context->getTextureBindCount(first), 2);
    ASSERT_TRUE(t.context->bindTexture(second, 0));
    // Still in the bound state, because unit 1 keeps it after unit 0 has moved on to the second
    // texture.
    EXPECT_EQ(t.context->getTextureState(first), 4);
    EXPECT_EQ(t.context->getTextureBindCount(first), 1);
    EXPECT_EQ(t.context->getTextureBindCount(second), 1);
    // The context's own fields hold the binding and the switch; the switch's
    // shadow copy agrees, also when the disable flag forces it off.
    EXPECT_EQ(t.context->_currentTexture[0], second & qxDxVisualContext::HANDLE_MASK);
    t.context->setTextureEnabled(0, true);
    EXPECT_TRUE(t.context->_texEnable[0]);
    EXPECT_TRUE(t.context->getRenderState()->units[0].enabled);
    // The flag is set through the class, not through this context, so it must be cleared again or
    // it would reach later tests. The request made meanwhile is turned into off, and stays off
    // once the flag is cleared.
    qxVisualContext::setStateDisabled(QX_GFX_DISABLE_TEXTURE, true);
    t.context->setTextureEnabled(0, true);
    qxVisualContext::setStateDisabled(QX_GFX_DISABLE_TEXTURE, false);
    EXPECT_FALSE(t.context->getTextureEnabled(0));
    EXPECT_FALSE(t.context->getRenderState()->units[0].enabled);

    // A realised but unbound texture sends nothing until it is bound.
    int third = t.context->createTexture(4, 4, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 0, 0);
    qxImage* other = picture(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32);
    ASSERT_TRUE(t.context->loadTextureImage(third, other, 0));
    other->unref();
    ASSERT_EQ(t.context->realizeTexture(third), 1);
    t.context->setTextureMinFilter(third, QX_GFX_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR);
    t.context->setTextureWrap(third, QX_GFX_TEXTURE_WRAP_CLAMP, QX_GFX_TEXTURE_WRAP_REPEAT);
    DWORD value = 0;
    // Unit 2 has had no texture so far, so it still shows the Direct3D default, point filtering.
    t.device->GetTextureStageState(2, D3DTSS_MINFILTER, &value);
    EXPECT_EQ(value, DWORD(D3DTEXF_POINT));
    ASSERT_TRUE(t.context->bindTexture(third, 2));
    // One filter value of the kit becomes two device states: linear within a level (MINFILTER) and
    // linear between levels (MIPFILTER).
    t.device->GetTextureStageState(2, D3DTSS_MINFILTER, &value);
    EXPECT_EQ(value, DWORD(D3DTEXF_LINEAR));
    t.device->GetTextureStageState(2, D3DTSS_MIPFILTER, &value);
    EXPECT_EQ(value, DWORD(D3DTEXF_LINEAR));
    t.device->GetTextureStageState(2, D3DTSS_ADDRESSU, &value);
    EXPECT_EQ(value, DWORD(D3DTADDRESS_CLAMP));
    // Bound: a change goes out at once.
    t.context->setTextureMagFilter(third, QX_GFX_TEXTURE_FILTER_LINEAR);
    t.device->GetTextureStageState(2, D3DTSS_MAGFILTER, &value);
    EXPECT_EQ(value, DWORD(D3DTEXF_LINEAR));
    EXPECT_EQ(t.context->getTextureMagFilter(third), QX_GFX_TEXTURE_FILTER_LINEAR);

    // Released: unbound everywhere, realised again at the next bind.
    EXPECT_EQ(t.context->releaseTextureResources(first), 1);
    EXPECT_EQ(t.context->getTextureState(first), 2);
    EXPECT_EQ(t.context->getBoundTexture(1), -1 | qxDxVisualContext::HANDLE_TEXTURE);
    EXPECT_TRUE(t.context->bindTexture(first, 1));
    EXPECT_NE(t.context->getDeviceTexture(first), nullptr);

    // Refused: unknown ids, units past 7, records without images.
    EXPECT_FALSE(t.context->bindTexture(0x10000 + 500, 0));
    // The id is valid here, so the refusal is due to the unit alone: 0 to 7 are accepted.
    EXPECT_FALSE(t.context->bindTexture(first, 8));
    // With no image loaded there is nothing to upload, so both the bind and the direct realisation
    // fail.
    int empty = t.context->createTexture(4, 4, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 0, 0);
    EXPECT_FALSE(t.context->bindTexture(empty, 0));
    EXPECT_EQ(t.context->realizeTexture(empty), 0);
}

TEST(qxDx8VisualContextTexture, ReducedTexturesKeepTheWholePicture)
{
    // One halving takes 8 to 4, which is above the minimum of 2, so the minimum does not come into
    // play.
    Textured t("textureReductionFactor = 1\nminTextureDimension = 2");
    ASSERT_NE(t.device, nullptr);
    // 8 x 8: red on the left half, green on the right; held as 4 x 4.
    std::vector<uint8_t> bgra;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) bgra.insert(bgra.end(), {0, uint8_t(x < 4 ? 0 : 255), uint8_t(x < 4 ? 255 : 0), 255});
    qxImage* image = qxCreateImage(nullptr);
    ASSERT_TRUE(image->setupPlatform(bgra.data(), QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 8, 8));
    int id = textureWith(t.context, image, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32);
    image->unref();
    qxGfxTextureParameters p{};
    ASSERT_TRUE(t.context->getTextureParameters(id, p));
    EXPECT_EQ(p.width * 10 + p.height, 44);
    t.context->setTextureEnabled(0, true);
    ASSERT_TRUE(t.context->bindTexture(id, 0));
    t.drawQuad();
    // The probes fall in the first and last texel columns, far from the colour edge at x = 32. Had
    // the image been cropped to its top left 4 x 4 instead of scaled, the right probe would be
    // red.
    EXPECT_TRUE(near(pixelAt(t.context, 4, 30), 255, 0, 0, 3));
    EXPECT_TRUE(near(pixelAt(t.context, 60, 30), 0, 255, 0, 3));
}

TEST(qxDx8VisualContextTexture, BoundTexturesComeBackAfterAReset)
{
    // The cube map setting is here to show that the capability bit it removes is still removed
    // after the reset.
    Textured t("disableCubeMaps = true");
    ASSERT_NE(t.device, nullptr);
    qxImage* image = picture(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32);
    int id = textureWith(t.context, image, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32);
    image->unref();
    t.context->setTextureEnabled(0, true);
    t.context->setTextureWrap(id, QX_GFX_TEXTURE_WRAP_CLAMP, QX_GFX_TEXTURE_WRAP_CLAMP);
    ASSERT_TRUE(t.context->bindTexture(id, 0));
    ASSERT_TRUE(t.context->resetDevice());
    DWORD value = 0;
    // The fixture's device pointer was taken before the reset, so this relies on resetDevice
    // keeping the same device object.
    t.device->GetTextureStageState(0, D3DTSS_ADDRESSV, &value);
    EXPECT_EQ(value, DWORD(D3DTADDRESS_CLAMP)) << "sent again after the reset";
    EXPECT_EQ(t.context->getDxDeviceCaps().TextureCaps & D3DPTEXTURECAPS_CUBEMAP, 0u);
    // A Direct3D 8 reset returns render states to their defaults, with lighting on. Texturing and
    // the binding are not set again here: the context has to restore those itself.
    t.context->setLightingEnabled(false);
    t.drawQuad();
    // Texel (1, 2) is number 9, so only its blue digit is set: 0xFF000088. Its block is centred on
    // pixel (24, 40).
    uint32_t e = texel(1, 2);
    EXPECT_TRUE(near(pixelAt(t.context, 24, 40), int(e >> 16 & 255), int(e >> 8 & 255), int(e & 255), 3));
}

TEST(qxDx8VisualContextTexture, CompressedTexturesWhereTheAdapterHoldsThem)
{
    Textured t;
    ASSERT_NE(t.device, nullptr);
    // One colour, compressed by the kit and drawn from the blocks.
    std::vector<uint8_t> bgra;
    for (int i = 0; i < 16; ++i) bgra.insert(bgra.end(), {0x00, 0x00, 0xFF, 0xFF});
    qxImage* full = qxCreateImage(nullptr);
    ASSERT_TRUE(full->setupPlatform(bgra.data(), QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 4, 4));
    qxImage* blocks = qxCreateImage(nullptr);
    ASSERT_TRUE(blocks->convert(QX_GFX_TEXTURE_FORMAT_RGBA_DXT1, full));
    full->unref();
    // Created and loaded by hand because textureWith expects the load to succeed, while here a
    // refusal is the right result on an adapter without DXT1.
    int id = t.context->createTexture(4, 4, QX_GFX_TEXTURE_FORMAT_RGBA_DXT1, 0, 0);
    const auto& held = t.context->getSupportedTextureFormats();
    bool dxt1 = std::count(held.begin(), held.end(), D3DFMT_DXT1) != 0;
    EXPECT_EQ(t.context->loadTextureImage(id, blocks, 0), dxt1) << "refused where the adapter lacks it";
    blocks->unref();
    // Comes after the load check, so the refusal is tested even where the rest is skipped.
    if (!dxt1)
        GTEST_SKIP() << "no S3TC textures on this adapter";
    t.context->setTextureEnabled(0, true);
    ASSERT_TRUE(t.context->bindTexture(id, 0));
    EXPECT_EQ(t.context->getTextureDeviceFormat(id), int(D3DFMT_DXT1));
    t.drawQuad();
    EXPECT_TRUE(near(pixelAt(t.context, 32, 32), 255, 0, 0, 8));
}

TEST(qxDx8VisualContextTexture, ImagesDroppedOnceUploadedWhenTheSettingsSaySo)
{
    Textured t("discardOriginalTextureImages = true");
    ASSERT_NE(t.device, nullptr);
    qxImage* image = picture(QX_GFX_TEXTURE_FORMAT_RGB_565_16);
    int id = textureWith(t.context, image, QX_GFX_TEXTURE_FORMAT_RGB_565_16);
    // One reference is the test's and one the record's. The test keeps its own to the end so that
    // the count can still be read after the record has let go.
    EXPECT_EQ(image->getRefCount(), 2u) << "the record holds the image until the upload";
    ASSERT_EQ(t.context->realizeTexture(id), 1);
    EXPECT_EQ(t.context->getTextureImage(id), nullptr);
    EXPECT_EQ(image->getRefCount(), 1u);
    image->unref();
}

TEST(qxDx8VisualContextTexture, GeneratedMipLevelsOfCompressedTextures)
{
    Textured t;
    ASSERT_NE(t.device, nullptr);
    const auto& held = t.context->getSupportedTextureFormats();
    if (std::count(held.begin(), held.end(), D3DFMT_DXT1) == 0)
        GTEST_SKIP() << "no S3TC textures on this adapter";
    // One red picture of 8 x 8 blocks: every level below holds red blocks.
    std::vector<uint8_t> bgra;
    // 64 texels make 8 x 8, which is two DXT1 blocks each way.
    for (int i = 0; i < 64; ++i) bgra.insert(bgra.end(), {0x00, 0x00, 0xFF, 0xFF});
    qxImage* full = qxCreateImage(nullptr);
    ASSERT_TRUE(full->setupPlatform(bgra.data(), QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 8, 8));
    qxImage* blocks = qxCreateImage(nullptr);
    ASSERT_TRUE(blocks->convert(QX_GFX_TEXTURE_FORMAT_RGBA_DXT1, full));
    full->unref();
    int id = textureWith(t.context, blocks, QX_GFX_TEXTURE_FORMAT_RGBA_DXT1, 4, QX_GFX_TEXTURE_MODE_AUTO_GENERATE_MIPMAPS);
    blocks->unref();
    ASSERT_EQ(t.context->realizeTexture(id), 1);
    IDirect3DTexture8* texture = t.context->getDeviceTexture(id);
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(texture->GetLevelCount(), 4u);
    // Level 0 is the uploaded image itself; only the generated levels are read back.
    for (UINT level = 1; level < 4; ++level) {
        SCOPED_TRACE(level);
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        qxImage* read = qxCreateImage(nullptr);
        // The sides are 4, 2 and 1. A DXT1 block covers 4 x 4 texels and smaller levels still take
        // a whole one, so each of these levels is a single block and the row pitch plays no part.
        uint32_t side = 8u >> level;
        ASSERT_TRUE(read->setupPlatform(locked.pBits, QX_GFX_TEXTURE_FORMAT_RGBA_DXT1, side, side));
        // Unlocked before the decoding, so the image must hold the block itself by now.
        texture->UnlockRect(level);
        qxImage* decoded = qxCreateImage(nullptr);
        ASSERT_TRUE(decoded->convert(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, read));
        // An exact match is possible because full red and zero survive the block's 5-6-5 colours
        // unchanged. The extra brackets keep the commas of the braced list from splitting the
        // macro's arguments.
        for (uint32_t i = 0; i < side * side; ++i)
            EXPECT_EQ(std::vector<uint8_t>(decoded->_pImage + 4 * i, decoded->_pImage + 4 * i + 4),
                      (std::vector<uint8_t>{0x00, 0x00, 0xFF, 0xFF})) << "texel " << i;
        decoded->unref();
        read->unref();
    }
    t.context->deleteTexture(id);

    // DXT5 blocks cannot be made by the kit: the texture is refused, not left
    // with empty levels.
    if (std::count(held.begin(), held.end(), D3DFMT_DXT5) == 0)
        return;
    qxImage* dxt5 = qxCreateImage(nullptr);
    // The kit can hold DXT5 data, so creating the texture and loading the image succeed; the
    // refusal comes only at the realisation, where the lower levels would have to be compressed.
    ASSERT_TRUE(dxt5->setupPlatform(nullptr, QX_GFX_TEXTURE_FORMAT_RGBA_DXT5, 8, 8));
    std::memset(dxt5->_pImage, 0, size_t(dxt5->_imageSize));
    id = textureWith(t.context, dxt5, QX_GFX_TEXTURE_FORMAT_RGBA_DXT5, 4, QX_GFX_TEXTURE_MODE_AUTO_GENERATE_MIPMAPS);
    dxt5->unref();
    EXPECT_EQ(t.context->realizeTexture(id), 0);
    t.context->deleteTexture(id);
}
