// The kit's TGA reader against FreeImage's, an independent decoder, on a
// table of files built here for every header kind and origin.
#include <gtest/gtest.h>

#include <FreeImage.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "kitGfxImageTestSupport.h"
#include "qxClut.h"
#include "qxTgaLoader.h"

namespace {

typedef std::vector<uint8_t> V;

// One row of the test table: the header's image type, the bits per pixel and the bits per colour
// map entry, 0 where there is no map.
struct Kind {
    int imageType, depth, entryBits;
};

// Pixels of w × h in the file's byte layout, and a colour map when mapped.
V build(const Kind& k, int w, int h, int descriptor, uint32_t seed, int* mapLength)
{
    // Steps a copy of the caller's seed and returns bits 16 to 23, so the same seed always builds
    // the same file.
    auto next = [&seed] { seed = seed * 1103515245u + 12345u; return uint8_t(seed >> 16); };
    const bool mapped = k.imageType == 1 || k.imageType == 9;
    const bool runLength = k.imageType >= 9;
    // Rounds up to whole bytes, so 15 bits take 2.
    const int bytes = (k.depth + 7) / 8, entryBytes = (k.entryBits + 7) / 8;
    *mapLength = mapped ? 7 : 0;
    // The high bytes of width and height are written as 0, so a side must stay below 256.
    V out = {0, uint8_t(mapped), uint8_t(k.imageType), 0, 0, uint8_t(*mapLength), 0, uint8_t(mapped ? k.entryBits : 0),
             0, 0, 0, 0, uint8_t(w), 0, uint8_t(h), 0, uint8_t(k.depth), uint8_t(descriptor)};
    for (int i = 0; i < *mapLength * entryBytes; ++i) out.push_back(next());
    // The pixel values: mapped ones below the map length, alpha bits set.
    std::vector<V> pixels;
    for (int i = 0; i < w * h; ++i) {
        V p(static_cast<size_t>(bytes));
        for (auto& b : p) b = next();
        // An index past the map would have no colour, so the first byte is cut to 0..6 and any
        // others are 0.
        if (mapped)
            p.assign(size_t(bytes), 0), p[0] = uint8_t(next() % *mapLength);
        if (k.depth == 32) p[3] = 255;
        if (k.depth == 16 && !mapped) p[1] |= 0x80;
        // Runs of equal pixels for the run-length packets.
        if (i > 0 && next() % 3 == 0) p = pixels.back();
        pixels.push_back(p);
    }
    if (!runLength) {
        for (const V& p : pixels) out.insert(out.end(), p.begin(), p.end());
        return out;
    }
    // Packets that cross row ends: a run while pixels repeat, else raw.
    for (size_t i = 0; i < pixels.size();) {
        size_t run = 1;
        while (i + run < pixels.size() && run < 128 && pixels[i + run] == pixels[i]) ++run;
        if (run > 1) {
            // The top bit marks a run and the low seven hold the length less one: 4 pixels give
            // 0x83, and the limit of 128 gives 0xFF.
            out.push_back(uint8_t(0x80 | (run - 1)));
            out.insert(out.end(), pixels[i].begin(), pixels[i].end());
        } else {
            // Grows until a pixel equals the one before it. For A B C C the raw packet takes A B
            // C, and the second C starts the next packet.
            size_t raw = 1;
            while (i + raw < pixels.size() && raw < 128 && pixels[i + raw] != pixels[i + raw - 1]) ++raw;
            out.push_back(uint8_t(raw - 1));
            for (size_t j = 0; j < raw; ++j) out.insert(out.end(), pixels[i + j].begin(), pixels[i + j].end());
            // Both kinds of packet advance by run, so it takes over the raw length.
            run = raw;
        }
        i += run;
    }
    return out;
}

// Blue, green, red of the kit image's pixel (x, y from the bottom).
void kitColour(const qxImage* image, int x, int y, int out[3])
{
    const uint8_t* p = image->_pImage + int64_t(y) * image->_bytesPerRow;
    switch (image->_pfmt) {
    case QX_GFX_TEXTURE_FORMAT_X_8: {
        // Map entries are stored red first, so they are swapped into the blue, green, red order of
        // the result.
        const uint8_t* e = image->getClut()->getEntry(p[x]);
        out[0] = e[2], out[1] = e[1], out[2] = e[0];
        return;
    }
    case QX_GFX_TEXTURE_FORMAT_L_8:
        out[0] = out[1] = out[2] = p[x];
        return;
    case QX_GFX_TEXTURE_FORMAT_RGBA_5551_16: {
        // The low byte comes first. The components stay at 0 to 31, with blue in the low bits, and
        // bit 15 is left out.
        unsigned v = p[2 * x] | p[2 * x + 1] << 8;
        out[0] = int(v & 31), out[1] = int(v >> 5 & 31), out[2] = int(v >> 10 & 31);
        return;
    }
    default: {
        // These pixels already lie blue first; the fourth byte of the wider kind is not compared.
        int size = image->_pfmt == QX_GFX_TEXTURE_FORMAT_RGB_888_24 ? 3 : 4;
        for (int k = 0; k < 3; ++k) out[k] = p[x * size + k];
    }
    }
}

}  // namespace

// Each generated file goes through both decoders, and the results are compared pixel by pixel with
// rows counted from the bottom.
TEST(qxTgaLoader, AgreesWithFreeImageOnEveryKind)
{
    const Kind kinds[] = {
        {1, 8, 16}, {1, 8, 24}, {1, 8, 32}, {2, 15, 0}, {2, 16, 0}, {2, 24, 0}, {2, 32, 0}, {3, 8, 0},
        {9, 8, 24}, {9, 8, 32}, {9, 8, 16}, {10, 16, 0}, {10, 24, 0}, {10, 32, 0}, {11, 8, 0},
    };
    std::string path = tempPath("freeimage.tga");
    int compared = 0;
    uint32_t seed = 7;
    // The descriptors cover all four origins. A width of 140 exceeds the 128 pixels of one packet,
    // so run-length data needs several.
    for (const Kind& k : kinds)
        for (int descriptor : {0x00, 0x10, 0x20, 0x30})
            for (auto [w, h] : {std::pair{5, 3}, {1, 1}, {140, 2}}) {
                SCOPED_TRACE(testing::Message() << "type " << k.imageType << " depth " << k.depth << " map "
                                                << k.entryBits << " descriptor " << descriptor << " " << w << "x" << h);
                int mapLength;
                // The low descriptor bits give the number of alpha bits, 8 or 1. A new seed for
                // each file varies the content.
                V bytes = build(k, w, h, descriptor | (k.depth == 32 ? 8 : k.depth == 16 ? 1 : 0), ++seed, &mapLength);
                // FreeImage reads the file while the kit decodes the same bytes from memory.
                writeBytes(path, bytes);
                ImageHolder image;
                qxTgaLoader* loader = qxTgaLoader::instantiateFromPool(nullptr);
                bool ok = loader->loadBytes(bytes.data(), bytes.size(), image.image, path.c_str());
                loader->unref();
                ASSERT_TRUE(ok);
                FIBITMAP* reference = FreeImage_Load(FIF_TARGA, path.c_str(), 0);
                ASSERT_NE(reference, nullptr);
                // With 4 bytes per pixel for every kind, one index formula, 4 * x + c, serves the
                // whole comparison.
                FIBITMAP* rgba = FreeImage_ConvertTo32Bits(reference);
                ASSERT_EQ(int(FreeImage_GetWidth(rgba)), w);
                ASSERT_EQ(int(FreeImage_GetHeight(rgba)), h);
                // Five-bit components are compared as five bits.
                const bool fiveBits = k.depth == 16 || k.depth == 15 || k.entryBits == 16;
                const bool packed = image->_pfmt == QX_GFX_TEXTURE_FORMAT_RGBA_5551_16;
                for (int y = 0; y < h; ++y) {
                    const uint8_t* row = FreeImage_GetScanLine(rgba, y);   // bottom row first, as the kit
                    for (int x = 0; x < w; ++x) {
                        int kit[3];
                        kitColour(image.image, x, y, kit);
                        for (int c = 0; c < 3; ++c) {
                            int theirs = row[4 * x + c], ours = kit[c];
                            // FreeImage's values are 8 bits wide, so 255 becomes 31. The kit's
                            // need the same shift only when they come from a widened map entry;
                            // packed pixels are already five bits.
                            if (fiveBits) theirs >>= 3, ours = packed ? ours : ours >> 3;
                            ASSERT_EQ(ours, theirs) << "pixel " << x << "," << y << " component " << c;
                        }
                    }
                }
                FreeImage_Unload(rgba);
                FreeImage_Unload(reference);
                ++compared;
            }
    // 15 kinds, 4 origins and 3 sizes make 180 files, so a skipped combination would show here.
    EXPECT_EQ(compared, 15 * 4 * 3);
    std::remove(path.c_str());
}
