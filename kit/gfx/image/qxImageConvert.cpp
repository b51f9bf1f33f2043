#include "qxImageConvert.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "qxClut.h"
#include "qxDxtCompressor.h"
#include "qxGfxFieldSettings.h"
#include "qxImage.h"
#include "qxImageFormats.h"
#include "qxMetaObject.h"

// Pixels in the platform layout: RGBA_8888_32 and RGB_888_24 are blue first in
// memory, 16-bit values little-endian. Row routines that widen walk from the
// last pixel back so a row can be widened in place.

namespace {

inline uint8_t widen5(uint32_t x) { return uint8_t(x << 3 | x >> 2); }
inline uint8_t widen6(uint32_t x) { return uint8_t(x << 2 | x >> 4); }
inline uint8_t widen4(uint32_t x) { return uint8_t(x * 17); }
inline uint8_t luminance(uint32_t r, uint32_t g, uint32_t b)
{
    return uint8_t(0.299 * r + 0.587 * g + 0.114 * b + 0.5);
}
inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline void put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
inline void put16be(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 8), p[1] = uint8_t(v); }
inline uint16_t pack565(uint32_t r, uint32_t g, uint32_t b) { return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | b >> 3); }
inline uint16_t pack5551(uint32_t r, uint32_t g, uint32_t b, bool a)
{
    return uint16_t((a ? 0x8000 : 0) | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
}
inline uint16_t pack4444(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return uint16_t((a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4);
}

// Palette entry (red, green, blue, alpha) of an index: the last entry for an
// index past the end, opaque black without a palette.
inline const uint8_t* clutEntry(qxClut* clut, uint32_t index)
{
    static const uint8_t kBlack[4] = {0, 0, 0, 255};
    if (!clut || !clut->_pData || clut->_numEntries == 0 || clut->_stride < 4)
        return kBlack;
    if (index >= clut->_numEntries)
        index = clut->_numEntries - 1;
    return clut->_pData + size_t(index) * clut->_stride;
}

// ---------------------------------------------------------------- SIMD rows
// The routines of the imagery tiles (888, 565, 5551, 4444 and 8888 both ways)
// come in one form per instruction level: none, SSSE3 (eight pixels a step),
// AVX2 (sixteen) and AVX-512 (32; of the widening rows only 565 to 888, the
// others are near memcpy with AVX2 already). The level is chosen when a routine is handed out, so a
// row pays no check and the build stays generic x86-64. The few pixels left
// over take the per-pixel formulas above (AVX-512 does them with masked loads
// and stores), and every form gives the same bytes. Narrowing rows go
// forward, widening rows backward, so a row still converts in place.
std::atomic<int> gSimdCap{3};

#if defined(__x86_64__)
#define QX_CONVERT_SIMD 1
#define QX_SSSE3 __attribute__((target("ssse3")))

// Each level needs the ones below it.
int cpuLevel()
{
    static const int level = [] {
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("ssse3"))
            return 0;
        if (!__builtin_cpu_supports("avx2"))
            return 1;
        if (!__builtin_cpu_supports("avx512bw") || !__builtin_cpu_supports("avx512vl") ||
            !__builtin_cpu_supports("avx512vbmi"))
            return 2;
        return 3;
    }();
    return level;
}
#else
#define QX_CONVERT_SIMD 0
int cpuLevel() { return 0; }
#endif

int simdLevel() { return std::min(gSimdCap.load(std::memory_order_relaxed), cpuLevel()); }

enum Packing { k565, k5551, k4444 };
enum Widening { w5551, w4444, w565To8888, w565To888 };

#if QX_CONVERT_SIMD

QX_SSSE3 inline __m128i mask32(uint32_t v) { return _mm_set1_epi32(int(v)); }

// Eight 24-bit pixels (24 bytes) as two vectors of four lanes: blue, green, red, 0.
QX_SSSE3 inline void load888(const uint8_t* p, __m128i* lo, __m128i* hi)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    *lo = _mm_shuffle_epi8(a, _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
    *hi = _mm_shuffle_epi8(b, _mm_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1));
}

// Two vectors of four lanes as eight 24-bit pixels, exactly 24 bytes.
QX_SSSE3 inline void store888(uint8_t* p, __m128i lo, __m128i hi)
{
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    lo = _mm_shuffle_epi8(lo, pack);
    hi = _mm_shuffle_epi8(hi, pack);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(lo, _mm_slli_si128(hi, 12)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm_srli_si128(hi, 4));
}

// The low halves of the lanes of two vectors as eight 16-bit values.
QX_SSSE3 inline __m128i low16(__m128i lo, __m128i hi)
{
    const __m128i pick = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    return _mm_unpacklo_epi64(_mm_shuffle_epi8(lo, pick), _mm_shuffle_epi8(hi, pick));
}

// A lane of blue, green, red and alpha bytes packed to 16 bits by two
// multiply-adds: the masked bytes with their weights make eight times the
// 565 and 5551 values (shifted back), the alpha and colour nibbles make the
// 4444 value directly.
template <int K>
struct PackWeights {
    static constexpr uint32_t mask = K == k565 ? 0x00F8FCF8u : K == k5551 ? 0x80F8F8F8u : 0x0F0F0F0Fu;
    static constexpr int8_t blue = 1, green = K == k565 ? 64 : K == k5551 ? 32 : 16;
    static constexpr int8_t red = K == k565 ? 8 : K == k5551 ? 4 : 1, alpha = K == k565 ? 0 : K == k5551 ? 8 : 16;
    static constexpr int shiftIn = K == k4444 ? 4 : 0, shiftOut = K == k4444 ? 0 : 3;
};

template <int K>
QX_SSSE3 inline __m128i pack16(__m128i x)
{
    using W = PackWeights<K>;
    const __m128i bytes = _mm_and_si128(W::shiftIn ? _mm_srli_epi32(x, W::shiftIn) : x, mask32(W::mask));
    const __m128i pairs = _mm_maddubs_epi16(bytes, _mm_setr_epi8(W::blue, W::green, W::red, W::alpha, W::blue, W::green,
                                                                 W::red, W::alpha, W::blue, W::green, W::red, W::alpha,
                                                                 W::blue, W::green, W::red, W::alpha));
    const __m128i value = _mm_madd_epi16(pairs, mask32(0x01000001u));
    return W::shiftOut ? _mm_srli_epi32(value, W::shiftOut) : value;
}

QX_SSSE3 inline __m128i widen5v(__m128i x) { return _mm_or_si128(_mm_slli_epi16(x, 3), _mm_srli_epi16(x, 2)); }
QX_SSSE3 inline __m128i widen4v(__m128i x) { return _mm_or_si128(x, _mm_slli_epi16(x, 4)); }

// 24- or 32-bit pixels to 16 bits, with extra bits set in every result.
template <int K, int SourceBytes>
QX_SSSE3 void narrowRows8(uint8_t* d, const uint8_t* s, uint32_t n, uint16_t extra)
{
    const __m128i bits = _mm_set1_epi16(short(extra));
    for (uint32_t i = 0; i < n; i += 8) {
        __m128i lo, hi;
        if constexpr (SourceBytes == 3) {
            load888(s + 3 * size_t(i), &lo, &hi);
        } else {
            lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * size_t(i)));
            hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * size_t(i) + 16));
        }
        __m128i v = _mm_or_si128(low16(pack16<K>(lo), pack16<K>(hi)), bits);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * size_t(i)), v);
    }
}

QX_SSSE3 void rgbaToRgbRows(uint8_t* d, const uint8_t* s, uint32_t n)
{
    for (uint32_t i = 0; i < n; i += 8) {
        __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * size_t(i)));
        __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * size_t(i) + 16));
        store888(d + 3 * size_t(i), lo, hi);
    }
}

QX_SSSE3 void rgbToRgbaRows(uint8_t* d, const uint8_t* s, uint32_t n)
{
    const __m128i alpha = mask32(0xFF000000u);
    for (uint32_t i = n; i > 0;) {
        i -= 8;
        __m128i lo, hi;
        load888(s + 3 * size_t(i), &lo, &hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * size_t(i)), _mm_or_si128(lo, alpha));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * size_t(i) + 16), _mm_or_si128(hi, alpha));
    }
}

// 16-bit pixels to 32 bits (blue, green, red, alpha) or 24 bits; backward.
template <int K>
QX_SSSE3 void widenRows8(uint8_t* d, const uint8_t* s, uint32_t n)
{
    const __m128i m4 = _mm_set1_epi16(15), m5 = _mm_set1_epi16(31), m6 = _mm_set1_epi16(63);
    for (uint32_t i = n; i > 0;) {
        i -= 8;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * size_t(i)));
        __m128i b, g, r, a;
        if constexpr (K == w5551) {
            b = widen5v(_mm_and_si128(v, m5));
            g = widen5v(_mm_and_si128(_mm_srli_epi16(v, 5), m5));
            r = widen5v(_mm_and_si128(_mm_srli_epi16(v, 10), m5));
            a = _mm_srli_epi16(_mm_srai_epi16(v, 15), 8);
        } else if constexpr (K == w4444) {
            b = widen4v(_mm_and_si128(v, m4));
            g = widen4v(_mm_and_si128(_mm_srli_epi16(v, 4), m4));
            r = widen4v(_mm_and_si128(_mm_srli_epi16(v, 8), m4));
            a = widen4v(_mm_srli_epi16(v, 12));
        } else if constexpr (K == w565To8888) {
            b = _mm_slli_epi16(_mm_and_si128(v, m5), 3);
            g = _mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(v, 5), m6), 2);
            r = _mm_slli_epi16(_mm_srli_epi16(v, 11), 3);
            a = _mm_set1_epi16(255);
        } else {
            b = widen5v(_mm_and_si128(v, m5));
            __m128i g6 = _mm_and_si128(_mm_srli_epi16(v, 5), m6);
            g = _mm_or_si128(_mm_slli_epi16(g6, 2), _mm_srli_epi16(g6, 4));
            r = widen5v(_mm_srli_epi16(v, 11));
            a = _mm_setzero_si128();
        }
        const __m128i bg = _mm_or_si128(b, _mm_slli_epi16(g, 8));
        const __m128i ra = _mm_or_si128(r, _mm_slli_epi16(a, 8));
        const __m128i lo = _mm_unpacklo_epi16(bg, ra), hi = _mm_unpackhi_epi16(bg, ra);
        if constexpr (K == w565To888) {
            store888(d + 3 * size_t(i), lo, hi);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * size_t(i)), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * size_t(i) + 16), hi);
        }
    }
}
// The same sixteen pixels at a time where the processor has AVX2. Byte
// shuffles work inside each 128-bit half, so the halves are loaded and
// stored to keep the pixels in order.
#define QX_AVX2 __attribute__((target("avx2")))

QX_AVX2 inline __m256i loadHalves(const uint8_t* low, const uint8_t* high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

template <int K>
QX_AVX2 inline __m256i pack16x(__m256i x)
{
    using W = PackWeights<K>;
    const __m256i bytes =
        _mm256_and_si256(W::shiftIn ? _mm256_srli_epi32(x, W::shiftIn) : x, _mm256_set1_epi32(int(W::mask)));
    const __m256i weights = _mm256_set1_epi32(int(uint32_t(uint8_t(W::blue)) | uint32_t(uint8_t(W::green)) << 8 |
                                                  uint32_t(uint8_t(W::red)) << 16 | uint32_t(uint8_t(W::alpha)) << 24));
    const __m256i value = _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), _mm256_set1_epi32(0x01000001));
    return W::shiftOut ? _mm256_srli_epi32(value, W::shiftOut) : value;
}

// Four 24-bit pixels per half, starting at byte First of the half, as 16-bit
// lanes: green | red << 8 in the low eight bytes, blue << 8 in the high.
template <int First>
QX_AVX2 inline __m256i spread888(__m256i x)
{
    constexpr int8_t f = First;
    return _mm256_shuffle_epi8(x, _mm256_setr_epi8(f + 1, f + 2, f + 4, f + 5, f + 7, f + 8, f + 10, f + 11, -1, f, -1,
                                                   f + 3, -1, f + 6, -1, f + 9, f + 1, f + 2, f + 4, f + 5, f + 7, f + 8,
                                                   f + 10, f + 11, -1, f, -1, f + 3, -1, f + 6, -1, f + 9));
}

// Sixteen 24-bit pixels from 48 bytes.
template <int K>
QX_AVX2 inline __m256i narrow888x16(const uint8_t* p)
{
    // Halves: pixels 0-3 and 8-11 (a), 4-7 and 12-15 (b) loaded from four
    // bytes before them, so that the last load ends at the group's last byte.
    const __m256i a = spread888<0>(loadHalves(p, p + 24)), b = spread888<4>(loadHalves(p + 8, p + 32));
    const __m256i gr = _mm256_unpacklo_epi64(a, b), b0 = _mm256_unpackhi_epi64(a, b);
    // Green and red masked and weighted in one multiply-add, at a quarter
    // (565) or half (5551) of their place: the weights are signed bytes.
    constexpr bool is565 = K == k565;
    static_assert(is565 || K == k5551, "24-bit pixels narrow to 565 or 5551");
    const __m256i weighted = _mm256_maddubs_epi16(
        _mm256_and_si256(gr, _mm256_set1_epi16(short(is565 ? 0xF8FC : 0xF8F8))), _mm256_set1_epi16(0x4002));
    const __m256i rg = is565 ? _mm256_slli_epi16(weighted, 2) : _mm256_add_epi16(weighted, weighted);
    return _mm256_or_si256(rg, _mm256_mulhi_epu16(b0, _mm256_set1_epi16(32)));  // b >> 3
}

// Sixteen 32-bit pixels, eight in a and eight in b, packed inside the
// halves. 4444 takes the high nibbles of each byte and pairs them with one
// multiply-add to bytes, packed without saturating; the others pack the
// 32-bit values of pack16x.
template <int K>
QX_AVX2 inline __m256i narrow16(__m256i a, __m256i b)
{
    if constexpr (K == k4444) {
        const __m256i nibbles = _mm256_set1_epi8(0x0F), weights = _mm256_set1_epi16(0x1001);
        const __m256i x = _mm256_maddubs_epi16(_mm256_and_si256(_mm256_srli_epi16(a, 4), nibbles), weights);
        const __m256i y = _mm256_maddubs_epi16(_mm256_and_si256(_mm256_srli_epi16(b, 4), nibbles), weights);
        return _mm256_packus_epi16(x, y);
    } else {
        return _mm256_packus_epi32(pack16x<K>(a), pack16x<K>(b));
    }
}

template <int K, int SourceBytes>
QX_AVX2 inline __m256i narrowStep16(const uint8_t* p, __m256i bits)
{
    __m256i v;
    if constexpr (SourceBytes == 3) {
        v = narrow888x16<K>(p);
    } else {
        // Whole loads of pixels 0-7 and 8-15; the pack leaves quarters 0-3,
        // 8-11, 4-7, 12-15, put in order with one permute.
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        return _mm256_permute4x64_epi64(narrow16<K>(a, b), 0xD8);
    }
    return K == k565 ? v : _mm256_or_si256(v, bits);
}

// Two groups a step: a row is short (256 pixels a tile), so the loop's own
// cost shows.
template <int K, int SourceBytes>
QX_AVX2 void narrowRows16(uint8_t* d, const uint8_t* s, uint32_t n, uint16_t extra)
{
    const __m256i bits = _mm256_set1_epi16(short(extra));
    uint32_t i = 0;
    for (; n - i >= 32; i += 32) {
        const uint8_t* p = s + SourceBytes * size_t(i);
        const __m256i v = narrowStep16<K, SourceBytes>(p, bits);
        const __m256i w = narrowStep16<K, SourceBytes>(p + 16 * SourceBytes, bits);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * size_t(i)), v);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * size_t(i) + 32), w);
    }
    if (i < n)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * size_t(i)),
                            narrowStep16<K, SourceBytes>(s + SourceBytes * size_t(i), bits));
}

// Eight 32-bit pixels as 24 bytes at the bottom of a vector: each half
// packed to twelve bytes, then the halves put side by side.
QX_AVX2 inline __m256i rgbaToRgb8(const uint8_t* p)
{
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9,
                                          10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i x = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), pack);
    return _mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
}

// n a multiple of eight. Each group is stored whole, its last eight bytes
// written over by the next group's; the last group stores its 24 only. In
// place the stores stay behind the loads (three bytes out for four in).
QX_AVX2 void rgbaToRgbRows16(uint8_t* d, const uint8_t* s, uint32_t n)
{
    uint32_t i = 0;
    for (; n - i > 16; i += 16) {
        const __m256i x = rgbaToRgb8(s + 4 * size_t(i)), y = rgbaToRgb8(s + 4 * size_t(i) + 32);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 3 * size_t(i)), x);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 3 * size_t(i) + 24), y);
    }
    for (; n - i > 8; i += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 3 * size_t(i)), rgbaToRgb8(s + 4 * size_t(i)));
    const __m256i last = rgbaToRgb8(s + 4 * size_t(i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * size_t(i)), _mm256_castsi256_si128(last));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 3 * size_t(i) + 16), _mm256_extracti128_si256(last, 1));
}

// Eight 16-bit lanes of blue | green << 8 and eight of red, per 128-bit half,
// as 24 bytes of 24-bit pixels: the first 16 and the last 8 of each half.
QX_AVX2 inline void store888x16(uint8_t* p, __m256i bg, __m256i r)
{
    const __m256i firstBg = _mm256_setr_epi8(0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10, 0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10);
    const __m256i firstR = _mm256_setr_epi8(-1, -1, 0, -1, -1, 2, -1, -1, 4, -1, -1, 6, -1, -1, 8, -1, -1, -1, 0, -1, -1, 2, -1, -1, 4, -1, -1, 6, -1, -1, 8, -1);
    const __m256i lastBg = _mm256_setr_epi8(11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, 11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i lastR = _mm256_setr_epi8(-1, 10, -1, -1, 12, -1, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, 10, -1, -1, 12, -1, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(bg, firstBg), _mm256_shuffle_epi8(r, firstR));
    const __m256i last = _mm256_or_si256(_mm256_shuffle_epi8(bg, lastBg), _mm256_shuffle_epi8(r, lastR));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(first));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_castsi256_si128(last));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 24), _mm256_extracti128_si256(first, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 40), _mm256_extracti128_si256(last, 1));
}

// Sixteen 32-bit pixels from lanes of blue | green << 8 and red | alpha << 8.
// Halves: pixels 0-3 and 8-11, then 4-7 and 12-15, stored half by half (a
// lane-crossing permute costs more than the extra stores).
QX_AVX2 inline void storeRgba16(uint8_t* q, __m256i bg, __m256i ra)
{
    const __m256i lo = _mm256_unpacklo_epi16(bg, ra), hi = _mm256_unpackhi_epi16(bg, ra);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm256_castsi256_si128(lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 16), _mm256_castsi256_si128(hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 32), _mm256_extracti128_si256(lo, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 48), _mm256_extracti128_si256(hi, 1));
}

// Fields are cut out with masks and put in place with multiplies rather than
// shifts (vector shifts have a single port on some processors): a 5-bit field
// x at bit p times 264 << (11 - p), high half, is x << 3 | x >> 2; a 6-bit one
// at bit 5 times 8320, high half, is x << 2 | x >> 4.
template <int K>
QX_AVX2 void widenRows16(uint8_t* d, const uint8_t* s, uint32_t n)
{
    for (uint32_t i = n; i > 0;) {
        i -= 16;
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * size_t(i)));
        if constexpr (K == w565To888) {
            const __m256i w5 = _mm256_set1_epi16(264);
            const __m256i red = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi16(short(0xF800))), w5);
            const __m256i green = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi16(0x07E0)), _mm256_set1_epi16(8320));
            const __m256i blue = _mm256_mulhi_epu16(_mm256_slli_epi16(v, 11), w5);
            store888x16(d + 3 * size_t(i), _mm256_or_si256(blue, _mm256_mullo_epi16(green, _mm256_set1_epi16(256))), red);
        } else if constexpr (K == w5551) {
            const __m256i b = _mm256_mulhi_epu16(_mm256_slli_epi16(v, 11), _mm256_set1_epi16(264));
            const __m256i g = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi16(0x03E0)), _mm256_set1_epi16(16896));
            const __m256i r = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi16(0x7C00)), _mm256_set1_epi16(528));
            const __m256i a = _mm256_and_si256(_mm256_cmpgt_epi16(_mm256_setzero_si256(), v), _mm256_set1_epi16(short(0xFF00)));
            storeRgba16(d + 4 * size_t(i), _mm256_or_si256(b, _mm256_mullo_epi16(g, _mm256_set1_epi16(256))),
                        _mm256_or_si256(r, a));
        } else if constexpr (K == w4444) {
            // x * 17 a nibble: green (x << 4) * 272 is 17x << 8, red (x << 8) * 4352 high is 17x.
            const __m256i b = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi16(15)), _mm256_set1_epi16(17));
            const __m256i g = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi16(0x00F0)), _mm256_set1_epi16(272));
            const __m256i r = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi16(0x0F00)), _mm256_set1_epi16(4352));
            const __m256i a = _mm256_or_si256(_mm256_and_si256(v, _mm256_set1_epi16(short(0xF000))),
                                              _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi16(0x0F00)));
            storeRgba16(d + 4 * size_t(i), _mm256_or_si256(b, g), _mm256_or_si256(r, a));
        } else {
            // Blue x * 8, green (x << 5) * 32 is x << 2 << 8, red (x << 11) * 256 high is x << 3.
            const __m256i b = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi16(31)), _mm256_set1_epi16(8));
            const __m256i g = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi16(0x07E0)), _mm256_set1_epi16(32));
            const __m256i r = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi16(short(0xF800))), _mm256_set1_epi16(256));
            storeRgba16(d + 4 * size_t(i), _mm256_or_si256(b, g), _mm256_or_si256(r, _mm256_set1_epi16(short(0xFF00))));
        }
    }
}

// 32 pixels a step with AVX-512 (BW and VBMI): a two-table byte permute
// (vpermt2b) gathers, from 128 source bytes, 32 16-bit lanes of two chosen
// bytes of each pixel; shifts and bit selects (vpternlogd) put the fields in
// place. The last pixels of a row go through the same step with masked
// loads and stores, which neither read past the source row nor write past
// the destination.
#define QX_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

struct Bytes64 {
    alignas(64) uint8_t at[64];
};

// Lane i of 16 bits: byte low of pixel i, then byte high.
constexpr Bytes64 pickWords(int pixelBytes, int low, int high)
{
    Bytes64 r{};
    for (int i = 0; i < 32; ++i)
        r.at[2 * i] = uint8_t(pixelBytes * i + low), r.at[2 * i + 1] = uint8_t(pixelBytes * i + high);
    return r;
}
template <int PixelBytes, int Low, int High>
constexpr Bytes64 kPickWords = pickWords(PixelBytes, Low, High);

// Bytes first to first + 63 of 32 24-bit pixels: from 32-bit pixels, or
// from lanes of blue | green << 8 (bytes 0-63) and of red (64-127).
constexpr Bytes64 pickRgb(int first, bool fromRgba)
{
    Bytes64 r{};
    for (int j = 0; j < 64; ++j) {
        const int k = first + j, pixel = k / 3, c = k % 3;
        r.at[j] = k >= 96 ? 0 : fromRgba ? uint8_t(4 * pixel + c) : uint8_t(c == 2 ? 64 + 2 * pixel : 2 * pixel + c);
    }
    return r;
}
constexpr Bytes64 kRgbaToRgbFirst = pickRgb(0, true), kRgbaToRgbLast = pickRgb(64, true);
constexpr Bytes64 kLanesToRgbFirst = pickRgb(0, false), kLanesToRgbLast = pickRgb(64, false);

QX_AVX512 inline __m512i table(const Bytes64& t) { return _mm512_load_si512(t.at); }
QX_AVX512 inline __m512i words(uint16_t v) { return _mm512_set1_epi16(short(v)); }
// Bits of x where m is set, of y elsewhere.
QX_AVX512 inline __m512i select(__m512i m, __m512i x, __m512i y) { return _mm512_ternarylogic_epi32(m, x, y, 0xCA); }
// The first k of 64 bytes.
inline __mmask64 firstBytes(uint32_t k) { return k >= 64 ? ~__mmask64(0) : (__mmask64(1) << k) - 1; }

// Pixels 0-31 from the bytes of a (0-63) and b (64-127) to 32 16-bit values.
template <int K, int SourceBytes>
QX_AVX512 inline __m512i narrow32(__m512i a, __m512i b, __m512i extra)
{
    if constexpr (K == k565) {
        // green | red << 8, and blue low: red stays, green from << 3, blue from >> 3.
        const __m512i gr = _mm512_permutex2var_epi8(a, table(kPickWords<SourceBytes, 1, 2>), b);
        const __m512i bx = _mm512_permutex2var_epi8(a, table(kPickWords<SourceBytes, 0, 1>), b);
        const __m512i rg = select(words(0xF800), gr, _mm512_slli_epi16(gr, 3));
        return _mm512_or_si512(select(words(0x001F), _mm512_srli_epi16(bx, 3), rg), extra);
    } else if constexpr (K == k5551) {
        // green | red << 8 gives red (>> 1) and green (<< 2); blue | alpha << 8
        // gives blue (>> 3) and the alpha bit where it stands.
        constexpr int high = SourceBytes == 4 ? 3 : 1;
        const __m512i gr = _mm512_permutex2var_epi8(a, table(kPickWords<SourceBytes, 1, 2>), b);
        const __m512i ba = _mm512_permutex2var_epi8(a, table(kPickWords<SourceBytes, 0, high>), b);
        const __m512i rg = select(words(0x7C00), _mm512_srli_epi16(gr, 1), _mm512_slli_epi16(gr, 2));
        __m512i low = _mm512_srli_epi16(ba, 3);
        low = SourceBytes == 4 ? select(words(0x8000), ba, low) : _mm512_or_si512(low, extra);
        return select(words(0x7FE0), rg, low);
    } else {
        // green | alpha << 8 keeps its high nibbles, blue | red << 8 gives them >> 4.
        (void)extra;
        const __m512i ga = _mm512_permutex2var_epi8(a, table(kPickWords<4, 1, 3>), b);
        const __m512i br = _mm512_permutex2var_epi8(a, table(kPickWords<4, 0, 2>), b);
        return select(words(0xF0F0), ga, _mm512_srli_epi16(br, 4));
    }
}

template <int K, int SourceBytes>
QX_AVX512 void narrowRows32(uint8_t* d, const uint8_t* s, uint32_t n, uint16_t extra)
{
    const __m512i bits = words(extra);
    uint32_t i = 0;
    for (; n - i >= 32; i += 32) {
        const uint8_t* p = s + SourceBytes * size_t(i);
        const __m512i a = _mm512_loadu_si512(p);
        const __m512i b = SourceBytes == 4
                              ? _mm512_loadu_si512(p + 64)
                              : _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64)));
        _mm512_storeu_si512(d + 2 * size_t(i), narrow32<K, SourceBytes>(a, b, bits));
    }
    if (i < n) {
        const uint32_t bytes = SourceBytes * (n - i);
        const uint8_t* p = s + SourceBytes * size_t(i);
        const __m512i a = _mm512_maskz_loadu_epi8(firstBytes(bytes), p);
        const __m512i b = bytes > 64 ? _mm512_maskz_loadu_epi8(firstBytes(bytes - 64), p + 64) : _mm512_setzero_si512();
        _mm512_mask_storeu_epi8(d + 2 * size_t(i), firstBytes(2 * (n - i)), narrow32<K, SourceBytes>(a, b, bits));
    }
}

QX_AVX512 void rgbaToRgbRows32(uint8_t* d, const uint8_t* s, uint32_t n)
{
    const __m512i first = table(kRgbaToRgbFirst), last = table(kRgbaToRgbLast);
    uint32_t i = 0;
    for (; n - i >= 32; i += 32) {
        const uint8_t* p = s + 4 * size_t(i);
        uint8_t* q = d + 3 * size_t(i);
        const __m512i a = _mm512_loadu_si512(p), b = _mm512_loadu_si512(p + 64);
        _mm512_storeu_si512(q, _mm512_permutex2var_epi8(a, first, b));
        _mm512_mask_storeu_epi8(q + 64, firstBytes(32), _mm512_permutex2var_epi8(a, last, b));
    }
    if (i < n) {
        const uint32_t in = 4 * (n - i), out = 3 * (n - i);
        const uint8_t* p = s + 4 * size_t(i);
        uint8_t* q = d + 3 * size_t(i);
        const __m512i a = _mm512_maskz_loadu_epi8(firstBytes(in), p);
        const __m512i b = in > 64 ? _mm512_maskz_loadu_epi8(firstBytes(in - 64), p + 64) : _mm512_setzero_si512();
        _mm512_mask_storeu_epi8(q, firstBytes(out), _mm512_permutex2var_epi8(a, first, b));
        if (out > 64)
            _mm512_mask_storeu_epi8(q + 64, firstBytes(out - 64), _mm512_permutex2var_epi8(a, last, b));
    }
}

// 32 565 values widened (as with AVX2) to the first bytes of 96, stored
// under the masks of the first 64 and of the rest.
QX_AVX512 inline void store565As888(uint8_t* q, __m512i v, __mmask64 first, __mmask64 last)
{
    const __m512i w5 = words(264);
    const __m512i red = _mm512_mulhi_epu16(_mm512_and_si512(v, words(0xF800)), w5);
    const __m512i green = _mm512_mulhi_epu16(_mm512_and_si512(v, words(0x07E0)), words(8320));
    const __m512i blue = _mm512_mulhi_epu16(_mm512_slli_epi16(v, 11), w5);
    const __m512i bg = _mm512_or_si512(blue, _mm512_slli_epi16(green, 8));
    _mm512_mask_storeu_epi8(q, first, _mm512_permutex2var_epi8(bg, table(kLanesToRgbFirst), red));
    if (last)
        _mm512_mask_storeu_epi8(q + 64, last, _mm512_permutex2var_epi8(bg, table(kLanesToRgbLast), red));
}

// Backward, 32 pixels a step from the end, the first n % 32 with masks.
QX_AVX512 void x565ToRgbRows32(uint8_t* d, const uint8_t* s, uint32_t n)
{
    uint32_t i = n;
    for (; i >= 32;) {
        i -= 32;
        store565As888(d + 3 * size_t(i), _mm512_loadu_si512(s + 2 * size_t(i)), ~__mmask64(0), firstBytes(32));
    }
    if (i) {
        const uint32_t out = 3 * i;
        store565As888(d, _mm512_maskz_loadu_epi8(firstBytes(2 * i), s), firstBytes(out),
                      out > 64 ? firstBytes(out - 64) : 0);
    }
}
#endif

// Narrows a row from its start as far as the level's vector form goes and
// gives the pixels done: all of them with AVX-512, else whole groups of
// eight, sixteen at a time with AVX2 and the last eight with SSSE3.
template <int K, int SourceBytes, int L>
uint32_t narrowRow(uint8_t* d, const uint8_t* s, uint32_t n, uint16_t extra)
{
#if QX_CONVERT_SIMD
    if constexpr (L >= 3) {
        narrowRows32<K, SourceBytes>(d, s, n, extra);
        return n;
    }
    const uint32_t simd = L >= 1 ? n / 8 * 8 : 0, wide = L >= 2 ? n / 16 * 16 : 0;
    if (wide)
        narrowRows16<K, SourceBytes>(d, s, wide, extra);
    if (wide < simd)
        narrowRows8<K, SourceBytes>(d + 2 * size_t(wide), s + SourceBytes * size_t(wide), simd - wide, extra);
    return simd;
#else
    (void)d, (void)s, (void)n, (void)extra;
    return 0;
#endif
}

template <int L>
uint32_t rgbaToRgbRow(uint8_t* d, const uint8_t* s, uint32_t n)
{
#if QX_CONVERT_SIMD
    if constexpr (L >= 3) {
        rgbaToRgbRows32(d, s, n);
        return n;
    }
    const uint32_t simd = L >= 1 ? n / 8 * 8 : 0;
    if (simd && L >= 2)
        rgbaToRgbRows16(d, s, simd);
    else if (simd)
        rgbaToRgbRows(d, s, simd);
    return simd;
#else
    (void)d, (void)s, (void)n;
    return 0;
#endif
}

// The pixels at the start of a row the level widens with vectors, after the
// per-pixel formulas have done the rest from the end.
template <int L>
uint32_t simdPixels(uint32_t n) { return L >= 1 && QX_CONVERT_SIMD ? n / 8 * 8 : 0; }

// Widens the first n pixels (a multiple of eight), backward: sixteen at a
// time with AVX2, the first eight with SSSE3.
template <int K, int L>
void widenRow(uint8_t* d, const uint8_t* s, uint32_t n)
{
#if QX_CONVERT_SIMD
    constexpr size_t outBytes = K == w565To888 ? 3 : 4;
    const uint32_t wide = L >= 2 ? n / 16 * 16 : 0;
    if (wide < n)
        widenRows8<K>(d + outBytes * wide, s + 2 * size_t(wide), n - wide);
    if (wide)
        widenRows16<K>(d, s, wide);
#else
    (void)d, (void)s, (void)n;
#endif
}

void copyBytes(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*)
{
    if (d != s)
        std::memmove(d, s, n);
}
void l8ToLa88(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*)
{
    for (uint32_t i = n; i-- > 0;) d[2 * i] = s[i], d[2 * i + 1] = 255;
}
void l8ToRgba(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*)
{
    for (uint32_t i = n; i-- > 0;) { uint8_t v = s[i]; d[4 * i] = d[4 * i + 1] = d[4 * i + 2] = v; d[4 * i + 3] = 255; }
}
void a8ToLa88(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*)
{
    for (uint32_t i = n; i-- > 0;) { uint8_t v = s[i]; d[2 * i] = 0; d[2 * i + 1] = v; }
}
void a8ToRgba(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*)
{
    for (uint32_t i = n; i-- > 0;) { uint8_t v = s[i]; d[4 * i] = d[4 * i + 1] = d[4 * i + 2] = 255; d[4 * i + 3] = v; }
}
void la44ToLa88(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*)
{
    for (uint32_t i = n; i-- > 0;) { uint8_t v = s[i]; d[2 * i] = widen4(v & 15); d[2 * i + 1] = widen4(v >> 4); }
}
void la88ToLa44(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*)
{
    for (uint32_t i = 0; i < n; ++i) d[i] = uint8_t((s[2 * i] >> 4) | (s[2 * i + 1] & 0xF0));
}
void la88ToRgba(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*)
{
    for (uint32_t i = n; i-- > 0;) {
        uint8_t l = s[2 * i], a = s[2 * i + 1];
        d[4 * i] = d[4 * i + 1] = d[4 * i + 2] = l; d[4 * i + 3] = a;
    }
}
template <int L>
void rgbToRgba(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*)
{
    const uint32_t simd = simdPixels<L>(n);
    for (uint32_t i = n; i-- > simd;) {
        uint8_t b = s[3 * i], g = s[3 * i + 1], r = s[3 * i + 2];
        d[4 * i] = b, d[4 * i + 1] = g, d[4 * i + 2] = r, d[4 * i + 3] = 255;
    }
#if QX_CONVERT_SIMD
    if (simd) rgbToRgbaRows(d, s, simd);
#endif
}
// Opaque without a palette.
template <int L>
void rgbTo5551(uint8_t* d, const uint8_t* s, uint32_t n, qxClut* clut)
{
    bool alpha = clut == nullptr;
    uint32_t i = narrowRow<k5551, 3, L>(d, s, n, alpha ? 0x8000 : 0);
    for (; i < n; ++i) put16(d + 2 * i, pack5551(s[3 * i + 2], s[3 * i + 1], s[3 * i], alpha));
}
template <int L>
void rgbTo565(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*)
{
    uint32_t i = narrowRow<k565, 3, L>(d, s, n, 0);
    for (; i < n; ++i) put16(d + 2 * i, pack565(s[3 * i + 2], s[3 * i + 1], s[3 * i]));
}
void rgbToTiled565(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*)
{
    for (uint32_t i = 0; i < n; ++i) put16be(d + 2 * i, pack565(s[3 * i + 2], s[3 * i + 1], s[3 * i]));
}
// Steps three bytes a source pixel: the source rows are RGB_888_24.
void rgbToTiledL8(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*)
{
    for (uint32_t i = 0; i < n; ++i) d[i] = luminance(s[3 * i + 2], s[3 * i + 1], s[3 * i]);
}
void rgbaToL8(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*)
{
    for (uint32_t i = 0; i < n; ++i) d[i] = luminance(s[4 * i + 2], s[4 * i + 1], s[4 * i]);
}
void rgbaToLa88(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*)
{
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t a = s[4 * i + 3];
        d[2 * i] = luminance(s[4 * i + 2], s[4 * i + 1], s[4 * i]); d[2 * i + 1] = a;
    }
}
template <int L>
void rgbaToRgb(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*)
{
    uint32_t i = rgbaToRgbRow<L>(d, s, n);
    for (; i < n; ++i) d[3 * i] = s[4 * i], d[3 * i + 1] = s[4 * i + 1], d[3 * i + 2] = s[4 * i + 2];
}
template <int L>
void rgbaTo5551(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*)
{
    uint32_t i = narrowRow<k5551, 4, L>(d, s, n, 0);
    for (; i < n; ++i)
        put16(d + 2 * i, pack5551(s[4 * i + 2], s[4 * i + 1], s[4 * i], (s[4 * i + 3] & 0x80) != 0));
}
template <int L>
void rgbaTo4444(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*)
{
    uint32_t i = narrowRow<k4444, 4, L>(d, s, n, 0);
    for (; i < n; ++i) put16(d + 2 * i, pack4444(s[4 * i + 2], s[4 * i + 1], s[4 * i], s[4 * i + 3]));
}
template <int L>
void rgbaTo565(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*)
{
    uint32_t i = narrowRow<k565, 4, L>(d, s, n, 0);
    for (; i < n; ++i) put16(d + 2 * i, pack565(s[4 * i + 2], s[4 * i + 1], s[4 * i]));
}
void rgbaTo5553(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*)
{
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t b = s[4 * i], g = s[4 * i + 1], r = s[4 * i + 2], a = s[4 * i + 3], v;
        if (a >= 224)
            v = 0x8000 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
        else
            v = (a >> 5) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4;
        put16be(d + 2 * i, v);
    }
}
void rgbaToTiledLa88(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*)
{
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t a = s[4 * i + 3];
        d[2 * i + 1] = luminance(s[4 * i + 2], s[4 * i + 1], s[4 * i]); d[2 * i] = a;
    }
}
void rgbaToTiledLa44(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*)
{
    for (uint32_t i = 0; i < n; ++i)
        d[i] = uint8_t((s[4 * i + 3] & 0xF0) | luminance(s[4 * i + 2], s[4 * i + 1], s[4 * i]) >> 4);
}
template <int L>
void x5551ToRgba(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*)
{
    const uint32_t simd = simdPixels<L>(n);
    for (uint32_t i = n; i-- > simd;) {
        uint32_t v = get16(s + 2 * i);
        d[4 * i] = widen5(v & 31), d[4 * i + 1] = widen5(v >> 5 & 31), d[4 * i + 2] = widen5(v >> 10 & 31);
        d[4 * i + 3] = (v & 0x8000) ? 255 : 0;
    }
    widenRow<w5551, L>(d, s, simd);
}
template <int L>
void x4444ToRgba(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*)
{
    const uint32_t simd = simdPixels<L>(n);
    for (uint32_t i = n; i-- > simd;) {
        uint32_t v = get16(s + 2 * i);
        d[4 * i] = widen4(v & 15), d[4 * i + 1] = widen4(v >> 4 & 15), d[4 * i + 2] = widen4(v >> 8 & 15);
        d[4 * i + 3] = widen4(v >> 12);
    }
    widenRow<w4444, L>(d, s, simd);
}
template <int L>
void x565ToRgb(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*)
{
#if QX_CONVERT_SIMD
    if constexpr (L >= 3)
        return x565ToRgbRows32(d, s, n);
#endif
    const uint32_t simd = simdPixels<L>(n);
    for (uint32_t i = n; i-- > simd;) {
        uint32_t v = get16(s + 2 * i);
        d[3 * i] = widen5(v & 31), d[3 * i + 1] = widen6(v >> 5 & 63), d[3 * i + 2] = widen5(v >> 11);
    }
    widenRow<w565To888, L>(d, s, simd);
}
template <int L>
void x565ToRgba(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*)
{
    const uint32_t simd = simdPixels<L>(n);
    for (uint32_t i = n; i-- > simd;) {
        uint32_t v = get16(s + 2 * i);
        d[4 * i] = uint8_t((v & 31) << 3), d[4 * i + 1] = uint8_t((v >> 5 & 63) << 2);
        d[4 * i + 2] = uint8_t((v >> 11) << 3), d[4 * i + 3] = 255;
    }
    widenRow<w565To8888, L>(d, s, simd);
}
void x8ToRgba(uint8_t* d, const uint8_t* s, uint32_t n, qxClut* clut)
{
    for (uint32_t i = n; i-- > 0;) {
        const uint8_t* e = clutEntry(clut, s[i]);
        d[4 * i] = e[2], d[4 * i + 1] = e[1], d[4 * i + 2] = e[0], d[4 * i + 3] = e[3];
    }
    if (clut) clut->_clutDirty = true;
}
void x8To5551(uint8_t* d, const uint8_t* s, uint32_t n, qxClut* clut)
{
    for (uint32_t i = n; i-- > 0;) {
        const uint8_t* e = clutEntry(clut, s[i]);
        put16(d + 2 * i, pack5551(e[0], e[1], e[2], (e[3] & 0x80) != 0));
    }
    if (clut) clut->_clutDirty = true;
}
void x8To4444(uint8_t* d, const uint8_t* s, uint32_t n, qxClut* clut)
{
    for (uint32_t i = n; i-- > 0;) {
        const uint8_t* e = clutEntry(clut, s[i]);
        put16(d + 2 * i, pack4444(e[0], e[1], e[2], e[3]));
    }
    if (clut) clut->_clutDirty = true;
}
void x8ToX4(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*)
{
    uint32_t i = 0;
    for (; i + 1 < n; i += 2) d[i / 2] = uint8_t((s[i] & 15) | (s[i + 1] & 15) << 4);
    if (i < n) d[i / 2] = uint8_t((s[i] & 15) << 4);
}
inline uint8_t x4Index(const uint8_t* s, uint32_t i, uint32_t n)
{
    // An odd last pixel sits in the high nibble of the last byte.
    if ((n & 1) && i == n - 1) return s[i / 2] >> 4;
    return (i & 1) ? s[i / 2] >> 4 : s[i / 2] & 15;
}
void x4To5551(uint8_t* d, const uint8_t* s, uint32_t n, qxClut* clut)
{
    for (uint32_t i = n; i-- > 0;) {
        const uint8_t* e = clutEntry(clut, x4Index(s, i, n));
        put16(d + 2 * i, pack5551(e[0], e[1], e[2], (e[3] & 0x80) != 0));
    }
    if (clut) clut->_clutDirty = true;
}
void x4ToX8(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*)
{
    for (uint32_t i = n; i-- > 0;) d[i] = x4Index(s, i, n);
}

// ---------------------------------------------------------------- DXT

void decodeColours(const uint8_t* block, bool dxt1, uint8_t colours[4][4])
{
    uint32_t c0 = get16(block), c1 = get16(block + 2);
    uint8_t e[2][3];
    for (int k = 0; k < 2; ++k) {
        uint32_t c = k ? c1 : c0;
        e[k][0] = widen5(c >> 11), e[k][1] = widen6(c >> 5 & 63), e[k][2] = widen5(c & 31);
    }
    for (int k = 0; k < 3; ++k) {
        colours[0][k] = e[0][k], colours[1][k] = e[1][k];
        if (dxt1 && c0 <= c1) {
            colours[2][k] = uint8_t((e[0][k] + e[1][k]) / 2);
            colours[3][k] = 0;
        } else {
            colours[2][k] = uint8_t((2 * e[0][k] + e[1][k] + 1) / 3);
            colours[3][k] = uint8_t((e[0][k] + 2 * e[1][k] + 1) / 3);
        }
    }
    colours[0][3] = colours[1][3] = colours[2][3] = 255;
    colours[3][3] = (dxt1 && c0 <= c1) ? 0 : 255;
}

// kind 1, 3, 5. The edge blocks are cut at the image's edge; reads exactly the
// block data the size rule gives.
void decodeDxt(uint8_t* d, const uint8_t* s, uint32_t count, int kind)
{
    uint32_t width = count & 0xFFFF, height = (count ^ width) >> 16;
    uint32_t bw = qxDxtBlocksAlong(width), bh = qxDxtBlocksAlong(height);
    uint32_t blockBytes = kind == 1 ? 8 : 16;
    for (uint32_t by = 0; by < bh; ++by)
        for (uint32_t bx = 0; bx < bw; ++bx) {
            const uint8_t* block = s + (size_t(by) * bw + bx) * blockBytes;
            const uint8_t* colour = kind == 1 ? block : block + 8;
            uint8_t colours[4][4];
            decodeColours(colour, kind == 1, colours);
            uint8_t alphas[16];
            if (kind == 3) {
                for (int i = 0; i < 16; ++i) alphas[i] = widen4((block[i / 2] >> ((i & 1) * 4)) & 15);
            } else if (kind == 5) {
                uint32_t a0 = block[0], a1 = block[1];
                uint8_t table[8] = {uint8_t(a0), uint8_t(a1)};
                if (a1 < a0)
                    for (int k = 1; k <= 6; ++k) table[k + 1] = uint8_t(((7 - k) * a0 + k * a1 + 3) / 7);
                else {
                    for (int k = 1; k <= 4; ++k) table[k + 1] = uint8_t(((5 - k) * a0 + k * a1 + 2) / 5);
                    table[6] = 0, table[7] = 255;
                }
                uint64_t bits = 0;
                for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
                for (int i = 0; i < 16; ++i) alphas[i] = table[(bits >> (3 * i)) & 7];
            }
            uint32_t indices = uint32_t(colour[4]) | colour[5] << 8 | colour[6] << 16 | uint32_t(colour[7]) << 24;
            for (uint32_t py = 0; py < 4; ++py) {
                uint32_t y = by * 4 + py;
                if (y >= height) break;
                for (uint32_t px = 0; px < 4; ++px) {
                    uint32_t x = bx * 4 + px;
                    if (x >= width) continue;
                    int i = int(py * 4 + px);
                    const uint8_t* c = colours[(indices >> (2 * i)) & 3];
                    uint8_t* p = d + (size_t(y) * width + x) * 4;
                    // c is red, green, blue, alpha; the pixel is blue first.
                    p[0] = c[2], p[1] = c[1], p[2] = c[0];
                    p[3] = kind == 1 ? c[3] : alphas[i];
                }
            }
        }
}
void dxt1ToRgba(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*) { decodeDxt(d, s, n, 1); }
void dxt3ToRgba(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*) { decodeDxt(d, s, n, 3); }
void dxt5ToRgba(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*) { decodeDxt(d, s, n, 5); }
void dxt1Copy(uint8_t* d, const uint8_t* s, uint32_t count, qxClut*)
{
    uint32_t width = count & 0xFFFF, height = (count ^ width) >> 16;
    if (d != s) std::memmove(d, s, size_t(qxDxtBlocksAlong(width)) * qxDxtBlocksAlong(height) * 8);
}

// Compression takes sides below 4 or multiples of 4 only.
bool dxtSizeFits(uint32_t w, uint32_t h) { return (w < 4 || w % 4 == 0) && (h < 4 || h % 4 == 0); }

// Whole-image compression: count is (height << 16) ^ width.
void rgbaToDxt(uint8_t* d, const uint8_t* s, uint32_t count, int mode)
{
    uint32_t width = count & 0xFFFF, height = (count ^ width) >> 16;
    qxCompressDxt(mode, width, height, s, d);
}
void rgbaToDxt1(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*) { rgbaToDxt(d, s, n, 1); }
void rgbaToDxt3(uint8_t* d, const uint8_t* s, uint32_t n, qxClut*) { rgbaToDxt(d, s, n, 3); }

// A tile routine in the form of the level in effect.
qxImageRoutine atLevel(qxImageRoutine none, qxImageRoutine ssse3, qxImageRoutine avx2, qxImageRoutine avx512)
{
    switch (simdLevel()) {
    case 3: return avx512;
    case 2: return avx2;
    case 1: return ssse3;
    default: return none;
    }
}
#define QX_AT_LEVEL(routine) atLevel(routine<0>, routine<1>, routine<2>, routine<3>)

}  // namespace

int qxImageConvertLimitSimd(int level)
{
    gSimdCap.store(std::clamp(level, 0, 3), std::memory_order_relaxed);
    return simdLevel();
}

qxImageRoutine qxImageConvert::getConversionRoutine(int, int from, int to, uint32_t width, uint32_t height)
{
    using F = QX_GFX_TEXTURE_FORMAT;
    switch (from) {
    case F::QX_GFX_TEXTURE_FORMAT_L_8:
        if (to == 1) return copyBytes;
        if (to == 3) return l8ToLa88;
        if (to == 7) return l8ToRgba;
        break;
    case F::QX_GFX_TEXTURE_FORMAT_A_8:
        if (to == 0) return copyBytes;
        if (to == 3) return a8ToLa88;
        if (to == 7) return a8ToRgba;
        break;
    case 2: if (to == 3) return la44ToLa88; break;
    case 3:
        if (to == 2) return la88ToLa44;
        if (to == 7) return la88ToRgba;
        break;
    case 5:
        if (to == 7) return QX_AT_LEVEL(rgbToRgba);
        if (to == 8) return QX_AT_LEVEL(rgbTo5551);
        if (to == 10) return QX_AT_LEVEL(rgbTo565);
        if (to == 22) return rgbToTiled565;
        if (to == 23) return rgbToTiledL8;
        break;
    case 7:
        switch (to) {
        case 0: return rgbaToL8;
        case 3: return rgbaToLa88;
        case 5: return QX_AT_LEVEL(rgbaToRgb);
        case 8: return QX_AT_LEVEL(rgbaTo5551);
        case 9: return QX_AT_LEVEL(rgbaTo4444);
        case 10: return QX_AT_LEVEL(rgbaTo565);
        case 12: case 21: return rgbaTo5553;
        case 13: case 14: return dxtSizeFits(width, height) ? rgbaToDxt1 : nullptr;
        case 15: return dxtSizeFits(width, height) ? rgbaToDxt3 : nullptr;
        case 24: return rgbaToTiledLa88;
        case 25: return rgbaToTiledLa44;
        default: break;
        }
        break;
    case 8: if (to == 7) return QX_AT_LEVEL(x5551ToRgba); break;
    case 9: if (to == 7) return QX_AT_LEVEL(x4444ToRgba); break;
    case 10:
        if (to == 5) return QX_AT_LEVEL(x565ToRgb);
        if (to == 7) return QX_AT_LEVEL(x565ToRgba);
        break;
    case 13:
        if (to == 7) return dxt1ToRgba;
        if (to == 14) return dxt1Copy;
        break;
    case 14: if (to == 7) return dxt1ToRgba; break;
    case 15: if (to == 7) return dxt3ToRgba; break;
    case 16: if (to == 7) return dxt5ToRgba; break;
    case QX_GFX_TEXTURE_FORMAT_X_8:
        if (to == 7) return x8ToRgba;
        if (to == 8) return x8To5551;
        if (to == 9) return x8To4444;
        if (to == QX_GFX_TEXTURE_FORMAT_X_4) return x8ToX4;
        break;
    case QX_GFX_TEXTURE_FORMAT_X_4:
        if (to == 8) return x4To5551;
        if (to == QX_GFX_TEXTURE_FORMAT_X_8) return x4ToX8;
        break;
    default: break;
    }
    return nullptr;
}

qxImageRoutine qxImageConvert::getPackRoutine(int, int packed, bool expand)
{
    switch (packed) {
    case 2: return expand ? la44ToLa88 : la88ToLa44;
    case 8: return expand ? QX_AT_LEVEL(x5551ToRgba) : QX_AT_LEVEL(rgbaTo5551);
    case 9: return expand ? QX_AT_LEVEL(x4444ToRgba) : QX_AT_LEVEL(rgbaTo4444);
    case 10: return expand ? QX_AT_LEVEL(x565ToRgb) : QX_AT_LEVEL(rgbTo565);
    case QX_GFX_TEXTURE_FORMAT_X_4: return expand ? x4ToX8 : x8ToX4;
    default: return nullptr;
    }
}

void qxImageConvert::reorderRgba8888(uint8_t* p, uint32_t n, uint32_t*)
{
    for (uint32_t i = 0; i < n; ++i) { uint8_t t = p[4 * i]; p[4 * i] = p[4 * i + 2]; p[4 * i + 2] = t; }
}
void qxImageConvert::reorderRgb888(uint8_t* p, uint32_t n, uint32_t*)
{
    for (uint32_t i = 0; i < n; ++i) { uint8_t t = p[3 * i]; p[3 * i] = p[3 * i + 2]; p[3 * i + 2] = t; }
}
void qxImageConvert::reorderRgba5551(uint8_t* p, uint32_t n, uint32_t* order)
{
    bool fromOgl = *order == QX_GFX_IMAGE_ORDER_OGL;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t v = get16(p + 2 * i);
        v = fromOgl ? (v >> 1 | v << 15) : (v << 1 | v >> 15);
        put16(p + 2 * i, v);
    }
}
void qxImageConvert::reorderRgba4444(uint8_t* p, uint32_t n, uint32_t* order)
{
    bool fromOgl = *order == QX_GFX_IMAGE_ORDER_OGL;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t v = get16(p + 2 * i);
        v = fromOgl ? (v >> 4 | v << 12) : (v << 4 | v >> 12);
        put16(p + 2 * i, v);
    }
}
void qxImageConvert::reorderLa44(uint8_t* p, uint32_t n, uint32_t*)
{
    for (uint32_t i = 0; i < n; ++i) p[i] = uint8_t(p[i] >> 4 | p[i] << 4);
}

namespace {
qxMetaObject* convertProxy() { return qxGfxBoundProxy("qxDxImageConvert"); }
}  // namespace
QX_NO_FIELDS(qxImageUtils)
QX_GFX_ABSTRACT(qxImageUtils, nullptr, nullptr, nullptr, nullptr)
QX_NO_FIELDS(qxImageConvert)
QX_GFX_ABSTRACT(qxImageConvert, nullptr, nullptr, &convertProxy, nullptr)

qxImageConvert* qxCreateImageConvert() { return qxImageConvert::instantiateFromPool(nullptr); }
