/*
 * Turns one JPEG tile into bordered texels for its cache node and builds the tile's request name.
 * decode holds one lock from reading the options to the finished texels, because the JPEG library
 * and the temporary image are shared. The JPEG is read first, the debug grid is then blended onto
 * the 3-byte image, and the 16-bit conversion or channel swap comes last. Which memory an image
 * lands in follows from the heap argument and the per-thread target that decode sets.
 */
#include "Cache/kuTextureTile.h"

#include "Cache/kuCache.h"
#include "Cache/kuDataPacket.h"

#include "core/kuOptions.h"
#include "core/kuRoot.h"

#include "ijl/ijl.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ku::ZARN {

namespace {

// Serialises the JPEG library's use and the temporary images.
std::mutex gTileLock;

// The temporary image of the 16-bit path, kept between decodes (under the
// tile lock) so a decode maps no fresh pages.
struct TempImage {
    uint8_t* bytes = nullptr;
    size_t capacity = 0;
    ~TempImage() { std::free(bytes); }
    uint8_t* reserve(size_t n)
    {
        // Capacity grows to the first power of two that fits: a 258 x 258 image needs 199692 bytes
        // and gets 262144. The old block is freed first, so contents do not survive growth, and a
        // failed allocation leaves capacity 0 so that the next call tries again.
        if (n > capacity) {
            size_t c = 1;
            while (c < n)
                c <<= 1;
            std::free(bytes);
            bytes = static_cast<uint8_t*>(std::malloc(c));
            capacity = bytes ? c : 0;
        }
        return bytes;
    }
};
TempImage gTemp;

// With no heap the image goes into the caller's temporary image.
thread_local TempImage* gTarget = nullptr;
void* tileAlloc(kuNodeHeap* heap, size_t n)
{
    if (heap)
        return heap->alloc(n, 16);
    return gTarget ? gTarget->reserve(n) : std::malloc(n);
}
void tileFree(kuNodeHeap* heap, void* p)
{
    // Heap blocks stay with the heap and the temporary image stays for the next decode. gTarget
    // must be as it was at the allocation, or the wrong branch is taken.
    if (!heap && !gTarget)
        std::free(p);
}

} // namespace

// Takes no lock itself; decode calls it under gTileLock. On failure out is null and width and
// height are left unwritten.
int32_t kuDecodeTileJpeg(const uint8_t* bytes, size_t length, int tileSize, int b, bool bgr, kuNodeHeap* heap,
                         uint8_t** out, int* width, int* height)
{
    *out = nullptr;
    // With the tile capped at 8192 and the border at the tile size, W and H stay at or below
    // 24576, so the int arithmetic below cannot overflow.
    if (!bytes || !length || b < 0 || tileSize <= 0 || tileSize > 8192 || b > tileSize)
        return kuPACKET_BAD;
    JPEG_CORE_PROPERTIES props;
    if (ijlInit(&props) != IJL_OK)
        return kuPACKET_BAD;
    props.JPGBytes = bytes;
    props.JPGSizeBytes = length;
    if (ijlRead(&props, IJL_JBUFF_READPARAMS) != IJL_OK || props.JPGWidth != tileSize ||
        props.JPGHeight != tileSize) {
        // Tiles are addressed by the configured tile size; another size would
        // be read past its end.
        ijlFree(&props);
        return kuPACKET_BAD;
    }
    const int W = props.JPGWidth + 2 * b, H = props.JPGHeight + 2 * b;
    const size_t bytesNeeded = size_t(W) * size_t(H) * 3;
    auto* buf = static_cast<uint8_t*>(tileAlloc(heap, bytesNeeded));
    if (!buf) {
        ijlFree(&props);
        return kuPACKET_NO_MEMORY;
    }
    // Only a border of exactly 1 is filled from the image's edge further down; a wider one stays
    // black.
    if (b > 1)
        std::memset(buf, 0, bytesNeeded);
    // The library writes only the interior. With b = 1 and W = 258 it starts (258 + 1) * 3 = 777
    // bytes in, and the 6 pad bytes per row step over the right border texel and the next row's
    // left one.
    props.DIBBytes = buf + (size_t(b) * W + b) * 3;
    props.DIBWidth = props.JPGWidth;
    props.DIBHeight = -props.JPGHeight;
    props.DIBPadBytes = 6 * b;
    props.DIBChannels = 3;
    props.DIBColor = bgr ? IJL_BGR : IJL_RGB;
    if (ijlRead(&props, IJL_JBUFF_READWHOLEIMAGE) != IJL_OK) {
        tileFree(heap, buf);
        ijlFree(&props);
        return kuPACKET_BAD;
    }
    // Repeats the outermost texels into the border. The top and bottom rows go first, without
    // their corners; the column pass then runs over all H rows and so fills the corners too.
    if (b == 1) {
        const size_t row = size_t(W) * 3;
        std::memcpy(buf + 3, buf + row + 3, row - 6);
        std::memcpy(buf + (H - 1) * row + 3, buf + (H - 2) * row + 3, row - 6);
        for (int y = 0; y < H; ++y) {
            uint8_t* r = buf + y * row;
            std::memcpy(r, r + 3, 3);
            std::memcpy(r + row - 3, r + row - 6, 3);
        }
    }
    ijlFree(&props);
    *out = buf;
    *width = W;
    *height = H;
    return 0;
}

namespace {

// p holds B, G, R; the low three bits of each are dropped and alpha is set. For B 8, G 16, R 255
// the dx layout gives 0xFC41 (alpha on top), the other 0xF883 (alpha in bit 0).
uint16_t texel5551(const uint8_t* p, bool dx)
{
    return dx ? static_cast<uint16_t>(0x8000 | (p[2] >> 3) << 10 | (p[1] >> 3) << 5 | (p[0] >> 3))
              : static_cast<uint16_t>((p[2] >> 3) << 11 | (p[1] >> 3) << 6 | (p[0] >> 3) << 1 | 1);
}

#if defined(__x86_64__)
// Eight pixels at a time: byte shuffles spread B, G and R into 16-bit lanes.
__attribute__((target("ssse3"))) size_t convert8(const uint8_t* p, size_t pixels, uint16_t* out, bool dx)
{
    // Pixels 0-4 come from the 16 bytes at p, pixels 5-7 from the 16 at p + 8.
    auto mask = [](int c, bool high) {
        alignas(16) int8_t m[16];
        for (int k = 0; k < 8; ++k) {
            const int at = 3 * k + c;
            const bool fromHigh = k >= 5;
            // An index with its top bit set makes the shuffle write zero, so the two halves can
            // simply be ORed. Red of pixel 5 is byte 17, outside the first load, and becomes index
            // 9 of the second.
            m[2 * k] = static_cast<int8_t>(fromHigh == high ? (high ? at - 8 : at) : -128);
            m[2 * k + 1] = -128;
        }
        return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
    };
    const __m128i bLo = mask(0, false), bHi = mask(0, true);
    const __m128i gLo = mask(1, false), gHi = mask(1, true);
    const __m128i rLo = mask(2, false), rHi = mask(2, true);
    // Clearing the low three bits here lets one shift per channel stand for the shift pair in
    // texel5551.
    const __m128i top = _mm_set1_epi16(static_cast<short>(0xF8));
    const __m128i bits = _mm_set1_epi16(static_cast<short>(dx ? 0x8000 : 1));
    size_t i = 0;
    // The second load ends at p + 24, exactly the end of the eighth pixel, so nothing past the
    // input is read. Up to seven leftover pixels are for the caller, who continues from the
    // returned count.
    for (; i + 8 <= pixels; i += 8, p += 24) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        const __m128i b = _mm_and_si128(_mm_or_si128(_mm_shuffle_epi8(lo, bLo), _mm_shuffle_epi8(hi, bHi)), top);
        const __m128i g = _mm_and_si128(_mm_or_si128(_mm_shuffle_epi8(lo, gLo), _mm_shuffle_epi8(hi, gHi)), top);
        const __m128i r = _mm_and_si128(_mm_or_si128(_mm_shuffle_epi8(lo, rLo), _mm_shuffle_epi8(hi, rHi)), top);
        __m128i v;
        if (dx) // (R >> 3) << 10 | (G >> 3) << 5 | B >> 3
            v = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, 7), _mm_slli_epi16(g, 2)), _mm_srli_epi16(b, 3));
        else // (R >> 3) << 11 | (G >> 3) << 6 | (B >> 3) << 1
            v = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, 8), _mm_slli_epi16(g, 3)), _mm_srli_epi16(b, 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(v, bits));
    }
    return i;
}

bool hasSsse3()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

} // namespace

void kuConvertTo5551(const uint8_t* p, size_t pixels, uint16_t* out, bool dx)
{
    size_t i = 0;
#if defined(__x86_64__)
    if (hasSsse3())
        i = convert8(p, pixels, out, dx);
#endif
    for (; i < pixels; ++i)
        out[i] = texel5551(p + 3 * i, dx);
}

void kuDrawDebugGrid(uint8_t* img, int W, int H, int pathLength)
{
    static const uint8_t kColours[8][3] = {{255, 0, 0},   {255, 128, 0}, {255, 255, 0}, {0, 255, 0},
                                           {0, 255, 255}, {0, 0, 255},   {128, 0, 255}, {255, 0, 255}};
    // The second modulo keeps a negative length in range: -1 gives index 7.
    const uint8_t* c = kColours[(pathLength % 8 + 8) % 8];
    const uint32_t a = 32768;
    auto blend = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= W || y >= H)
            return;
        uint8_t* px = img + (size_t(y) * W + x) * 3;
        for (int k = 0; k < 3; ++k)
            px[k] = static_cast<uint8_t>((a * c[k] + (65536 - a) * px[k]) >> 16);
    };
    auto square = [&](int x0, int y0, int w, int h) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                blend(x, y);
    };
    if (W <= 4 || H <= 4) {
        square(0, 0, W, H);
        return;
    }
    // The frame: two pixels along every edge (corners blended once).
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (x < 2 || y < 2 || x >= W - 2 || y >= H - 2)
                blend(x, y);
    if (W < 8 || H < 8)
        return;
    // 4 x 4 marks centred on every eighth pixel of the middle row, then of the middle column. For
    // W = 258, k runs from 1 to 31 and the first mark covers x 6 to 9.
    if (W / 8 > 1)
        for (int k = 1; k <= W / 8 - 1; ++k)
            square(8 * k - 2, H / 2 - 2, 4, 4);
    if (H / 8 > 1)
        for (int k = 1; k <= H / 8 - 1; ++k)
            square(W / 2 - 2, 8 * k - 2, 4, 4);
}

char* kuTextureTileCacheNodeType::getRequestName(const kuCacheId& id, char* text, size_t capacity) const
{
    if (!text || capacity == 0)
        return nullptr;
    char path[33];
    id.pathText(path);
    const int n = std::snprintf(text, capacity, "flatfile?f1-0%s-i.%d", path, id.version());
    // snprintf returns the full length it wanted, so a name that was cut short yields null instead
    // of a truncated request.
    return n >= 0 && static_cast<size_t>(n) < capacity ? text : nullptr;
}

void* kuTextureTileCacheNodeType::decode(kuCache* cache, kuCacheNode* node, kuPacketBuffer* packet)
{
    // The lock taken here is given back by unlockLoader at the end, so failures below fall through
    // with a null result instead of returning early.
    const bool single = kuCache::singleProcessor();
    if (single)
        cache->yieldAndLock();
    void* result = nullptr;
    {
        std::lock_guard<std::mutex> g(gTileLock);
        kuRoot* root = kuRoot::getSingleton();
        const int tileSize = root ? root->tex1.tileSize.get() : 256;
        const int b = UnitexOptions::sInstance.borderWidth.get();
        const int fmt = UnitexOptions::sInstance.textureFormat.load(std::memory_order_relaxed);
        const int pathLength = node->id.pathLength();
        // The tile with an empty path takes the 3-byte branch even in the 5551 format.
        const bool five = fmt == kuTEXELS_RGBA_5551_16 && pathLength > 0;
        const bool grid = DebugOptions::sInstance.gridifyState.get();
        kuNodeHeap* heap = cache->getNodeHeap(node);
        // The 5551 path decodes into a temporary image, so the node's heap
        // holds only the 16-bit texels; 888 decodes straight into B, G, R
        // unless the grid must first go on in R, G, B.
        const bool bgr = five || (fmt == kuTEXELS_RGB_888_24 && !grid);
        uint8_t* img = nullptr;
        int W = 0, H = 0;
        // Must be set before the decode, which passes no heap on the 16-bit path, and cleared
        // before the lock goes, since gTemp is shared between threads.
        gTarget = &gTemp;
        if (heap && b >= 0 &&
            kuDecodeTileJpeg(packet->data, packet->length, tileSize, b, bgr, five ? nullptr : heap, &img, &W, &H) == 0) {
            if (grid)
                kuDrawDebugGrid(img, W, H, pathLength);
            const size_t pixels = size_t(W) * size_t(H);
            if (five) {
                // img still points into gTemp here, so the conversion has to finish before the
                // lock is released.
                auto* texels = static_cast<uint16_t*>(heap->alloc(pixels * 2, 16));
                if (texels)
                    kuConvertTo5551(img, pixels, texels, DebugOptions::sInstance.isDxContext.get());
                result = texels;
            } else {
                if (fmt == kuTEXELS_RGB_888_24 && !bgr)
                    for (size_t i = 0; i < pixels; ++i)
                        std::swap(img[3 * i], img[3 * i + 2]);
                result = img;
            }
        }
        gTarget = nullptr;
    }
    if (single)
        cache->unlockLoader(false);
    return result;
}

} // namespace ku::ZARN
