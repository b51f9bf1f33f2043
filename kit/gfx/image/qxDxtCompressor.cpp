/*
 * Compresses 32-bit pixels into DXT1 or DXT3 blocks. qxCompressDxt first dithers the image down to
 * 5:6:5 colour, then the encoder cuts it into 4 × 4 blocks and hands each to encodeDxt1 or
 * encodeDxt3. These gather the pixels into a Block, whose search tries endpoint pairs and keeps
 * the one with the least squared error. The emit functions then write the endpoints and indices;
 * in DXT1 the order of the two endpoint words tells the decoder whether three or four colours are
 * meant, so that order must be kept.
 */
#include "qxDxtCompressor.h"

#include "qxImageFormats.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>

namespace {

inline int byteOf(uint32_t c, int k) { return int((c >> (8 * k)) & 0xFF); }
// v must lie in 0 to 255, or it would spill into the neighbouring bytes; search clamps its values
// for this reason.
inline uint32_t withByte(uint32_t c, int k, int v) { return (c & ~(0xFFu << (8 * k))) | (uint32_t(v) << (8 * k)); }

inline uint32_t distance(uint32_t a, uint32_t b)
{
    // Four squared differences of at most 255 add up to 260100, so neither this nor a sum over 16
    // pixels comes near 32 bits.
    uint32_t d = 0;
    for (int k = 0; k < 4; ++k) {
        int e = byteOf(a, k) - byteOf(b, k);
        d += uint32_t(e * e);
    }
    return d;
}

inline uint16_t to565(uint32_t c)
{
    // Byte 2 takes the top five bits, byte 1 the middle six, byte 0 the low five, all truncated:
    // 0x00FF8040 gives 31, 32 and 8, which is 0xFC08.
    return uint16_t((byteOf(c, 2) >> 3) << 11 | (byteOf(c, 1) >> 2) << 5 | byteOf(c, 0) >> 3);
}

// Per byte: (wa × a + wb × b) / (wa + wb), truncated.
inline uint32_t blend(uint32_t a, uint32_t b, int wa, int wb)
{
    uint32_t c = 0;
    for (int k = 0; k < 4; ++k)
        c |= uint32_t((wa * byteOf(a, k) + wb * byteOf(b, k)) / (wa + wb)) << (8 * k);
    return c;
}

// A palette of three (A, middle, B) or four (A, 2/3 A, 1/3 A, B) entries.
struct Palette {
    // The entries are derived from a and b, so build must run again after either endpoint changes.
    uint32_t a, b;
    int count;
    uint32_t entry[4];
    void build()
    {
        // Entries run in order from a to b, which is not the order of the DXT index codes; the
        // kMap tables in the emit functions translate. Between 248 and 0 the four-entry palette
        // holds 248, 165, 82 and 0.
        if (count == 3) {
            entry[0] = a, entry[1] = blend(a, b, 1, 1), entry[2] = b;
        } else {
            entry[0] = a, entry[1] = blend(a, b, 2, 1), entry[2] = blend(a, b, 1, 2), entry[3] = b;
        }
    }
    int nearest(uint32_t c, uint32_t* best) const
    {
        int index = 0;
        *best = 0xFFFFFFFFu;
        // On a tie the lower entry wins, since only a strictly smaller distance replaces it.
        for (int i = 0; i < count; ++i) {
            uint32_t d = distance(c, entry[i]);
            if (d < *best) {
                *best = d, index = i;
                if (d == 0)
                    break;
            }
        }
        return index;
    }
};

// One 4 × 4 block: the colour at each position, which positions hold a
// colour of the block, which pixels are transparent, the distinct colours.
struct Block {
    uint32_t colour[16];
    bool held[16];
    bool transparent[16];
    uint32_t distinct[16];
    int distinctCount;
    int transparentCount;

    // The bytes of the held colours, for the error sums: each colour twice,
    // so that one 8-lane subtraction meets two palette entries.
    alignas(16) int16_t heldBytes[16][8];
    int heldCount;

    void add(int position, uint32_t c)
    {
        // Equality is tested on the whole word, so callers mask off the unused bits first.
        // heldBytes is filled before the search for duplicates because that search returns early
        // on a repeat.
        colour[position] = c;
        held[position] = true;
        for (int k = 0; k < 4; ++k)
            heldBytes[heldCount][k] = heldBytes[heldCount][k + 4] = int16_t(byteOf(c, k));
        ++heldCount;
        for (int i = 0; i < distinctCount; ++i)
            if (distinct[i] == c)
                return;
        distinct[distinctCount++] = c;
    }

    // Summed over the positions that hold a colour of the block: a position
    // without one (transparent, or outside a small image) has nothing to match.
    // The sum stops once it reaches bound: such a palette cannot win.
    uint32_t error(const Palette& p, uint32_t bound) const
    {
        // Entries 0 and 1, 2 and 3 (a three-entry palette repeats its last).
        alignas(16) int16_t entry[2][8];
        // Repeating the last entry can't change the minimum, so both palette sizes share the same
        // four-way comparison.
        for (int e = 0; e < 4; ++e)
            for (int k = 0; k < 4; ++k)
                entry[e / 2][(e % 2) * 4 + k] = int16_t(byteOf(p.entry[e < p.count ? e : p.count - 1], k));
        uint32_t sum = 0;
#if defined(__SSE2__)
        const __m128i e01 = _mm_load_si128(reinterpret_cast<const __m128i*>(entry[0]));
        const __m128i e23 = _mm_load_si128(reinterpret_cast<const __m128i*>(entry[1]));
        // SSE2 has no 32-bit minimum, so this one is built from a compare and masks.
        auto least = [](__m128i a, __m128i b) {
            __m128i less = _mm_cmplt_epi32(a, b);
            return _mm_or_si128(_mm_and_si128(less, a), _mm_andnot_si128(less, b));
        };
        for (int i = 0; i < heldCount; ++i) {
            const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(heldBytes[i]));
            __m128i d01 = _mm_sub_epi16(c, e01), d23 = _mm_sub_epi16(c, e23);
            // Squares summed in pairs of bytes, then the pairs: each entry's distance.
            __m128i m01 = _mm_madd_epi16(d01, d01), m23 = _mm_madd_epi16(d23, d23);
            // Each entry's distance is split over two neighbouring lanes; adding the swapped pair
            // puts the full distance in both.
            m01 = _mm_add_epi32(m01, _mm_shuffle_epi32(m01, _MM_SHUFFLE(2, 3, 0, 1)));
            m23 = _mm_add_epi32(m23, _mm_shuffle_epi32(m23, _MM_SHUFFLE(2, 3, 0, 1)));
            __m128i best = least(m01, m23);
            // Swapping the halves sets entries 0 and 2 against 1 and 3, which leaves the least of
            // all four in the lowest lane.
            best = least(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(1, 0, 3, 2)));
            sum += uint32_t(_mm_cvtsi128_si32(best));
            // The partial sum is enough here, because search only asks whether the result is below
            // the bound.
            if (sum >= bound)
                return sum;
        }
#else
        for (int i = 0; i < heldCount; ++i) {
            const int16_t* c = heldBytes[i];
            int best = 1 << 30;
            for (int e = 0; e < 4; ++e) {
                const int16_t* x = entry[e / 2] + (e % 2) * 4;
                int d = 0;
                for (int k = 0; k < 4; ++k)
                    d += (c[k] - x[k]) * (c[k] - x[k]);
                best = std::min(best, d);
            }
            sum += uint32_t(best);
            if (sum >= bound)
                return sum;
        }
#endif
        return sum;
    }

    // The pair of distinct colours with the smallest error, then refined in
    // bytes 1 to 3 by steps of 4 within 12 of each endpoint.
    Palette search(int count) const
    {
        Palette best{0, 0, count, {}};
        // Above any possible block error, so the first pair tried is always taken. With fewer than
        // two distinct colours there would be no pair; the callers come here with three or more.
        uint32_t bestError = 1u << 30;
        for (int i = 0; i < distinctCount; ++i)
            for (int j = i + 1; j < distinctCount; ++j) {
                Palette p{distinct[i], distinct[j], count, {}};
                p.build();
                uint32_t e = error(p, bestError);
                if (e < bestError)
                    best = p, bestError = e;
            }
        for (int k = 1; k <= 3; ++k) {
            // best changes inside the loops, so the steps are taken from a copy. Each byte starts
            // from the winner of the one before. An endpoint byte of 248 tries 236, 240, 244, 248
            // and 252.
            const Palette start = best;
            int a = byteOf(start.a, k), b = byteOf(start.b, k);
            for (int va = std::max(0, a - 12); va <= std::min(255, a + 12); va += 4)
                for (int vb = std::max(0, b - 12); vb <= std::min(255, b + 12); vb += 4) {
                    Palette p{withByte(start.a, k, va), withByte(start.b, k, vb), count, {}};
                    p.build();
                    uint32_t e = error(p, bestError);
                    if (e < bestError)
                        best = p, bestError = e;
                }
        }
        // Overwritten by the next search, so a caller comparing two palettes must save it in
        // between.
        lastError = bestError;
        return best;
    }
    mutable uint32_t lastError = 0;
};

void putWord(uint8_t* out, int word, uint32_t value)
{
    // Low byte first whatever the host's byte order, as the DXT format requires; bits above 16 are
    // dropped.
    out[2 * word] = uint8_t(value);
    out[2 * word + 1] = uint8_t(value >> 8);
}

// The colour half of a block: two 5:6:5 words and sixteen 2-bit indices.
void emitColours(uint8_t* out, uint16_t c0, uint16_t c1, const int index[16])
{
    putWord(out, 0, c0);
    putWord(out, 1, c1);
    // Position 0 sits in the lowest two bits, and position 5 in bits 10 and 11.
    uint32_t bits = 0;
    for (int i = 0; i < 16; ++i)
        bits |= uint32_t(index[i] & 3) << (2 * i);
    putWord(out, 2, bits & 0xFFFF);
    putWord(out, 3, bits >> 16);
}

// Three entries, the first endpoint not above the second; transparent
// pixels (when allowed) take index 3.
void emitThree(uint8_t* out, const Block& block, Palette p)
{
    // A DXT1 decoder picks three colours when the first word is not above the second. The rebuild
    // after the swap keeps the entries in step with the new endpoint order.
    if (to565(p.a) > to565(p.b)) {
        std::swap(p.a, p.b);
        p.build();
    }
    // The middle entry has code 2 in the format, and the second endpoint code 1.
    static const int kMap[3] = {0, 2, 1};
    int index[16];
    uint32_t d;
    for (int i = 0; i < 16; ++i)
        index[i] = block.transparent[i] ? 3 : block.held[i] ? kMap[p.nearest(block.colour[i], &d)] : 0;
    emitColours(out, to565(p.a), to565(p.b), index);
}

// Four entries, the first endpoint above the second.
void emitFour(uint8_t* out, const Block& block, Palette p)
{
    uint16_t a = to565(p.a), b = to565(p.b);
    int index[16] = {};
    // Different endpoints can truncate to the same word, which would not select four colours in
    // DXT1. Index 0 throughout means the first word in either mode, so the second no longer
    // matters.
    if (a == b) {
        emitColours(out, a, 0, index);
        return;
    }
    if (a < b) {
        std::swap(p.a, p.b);
        p.build();
        std::swap(a, b);
    }
    // The format numbers both endpoints first, then the two blends: entries 0, 1, 2, 3 become
    // codes 0, 2, 3, 1.
    static const int kMap[4] = {0, 2, 3, 1};
    uint32_t d;
    for (int i = 0; i < 16; ++i)
        index[i] = block.held[i] ? kMap[p.nearest(block.colour[i], &d)] : 0;
    emitColours(out, a, b, index);
}

// One or two colours, no transparency: those colours and indices 0 and 1.
void emitFew(uint8_t* out, const Block& block)
{
    // Codes 0 and 1 name the endpoints themselves in both modes, so the two words need no
    // ordering. At least one colour must be held, as distinct[0] is read unchecked.
    int index[16] = {};
    uint32_t first = block.distinct[0];
    uint32_t second = block.distinctCount > 1 ? block.distinct[1] : 0;
    for (int i = 0; i < 16; ++i)
        index[i] = block.held[i] && block.colour[i] != first ? 1 : 0;
    emitColours(out, to565(first), block.distinctCount > 1 ? to565(second) : 0, index);
}

void encodeDxt1(const qxQuantImage32& image, int x0, int y0, uint8_t* out)
{
    Block block{};
    // Blocks on the right and bottom edges are clipped: in an image 10 wide, the block at x0 = 8
    // has two columns.
    int w = std::min(image.width() - x0, 4), h = std::min(image.height() - y0, 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Only the top alpha bit survives, so alpha 127 is transparent and 128 opaque. The
            // colour bits kept are those that to565 stores, so two distinct colours here also
            // differ as 5:6:5 words.
            uint32_t c = image.pixel(x0 + x, y0 + y) & 0x80F8FCF8u;
            int position = y * 4 + x;
            if (c & 0x80000000u) {
                block.add(position, c & 0x00FFFFFFu);
            } else {
                block.transparent[position] = true;
                ++block.transparentCount;
            }
        }
    if (block.transparentCount > 0) {
        int index[16];
        if (block.distinctCount == 0) {
            // Equal words select the three-colour mode, where index 3 is transparent.
            std::fill(index, index + 16, 3);
            emitColours(out, 0, 0, index);
        } else if (block.distinctCount == 1) {
            // Zero as the first word is never above the second, so the mode holds for any colour;
            // the pixels then use index 1.
            for (int i = 0; i < 16; ++i) index[i] = block.held[i] ? 1 : 3;
            emitColours(out, 0, to565(block.distinct[0]), index);
        } else if (block.distinctCount == 2) {
            uint32_t a = block.distinct[0], b = block.distinct[1];
            if (to565(b) < to565(a)) std::swap(a, b);
            for (int i = 0; i < 16; ++i) index[i] = !block.held[i] ? 3 : block.colour[i] == a ? 0 : 1;
            emitColours(out, to565(a), to565(b), index);
        } else {
            emitThree(out, block, block.search(3));
        }
        return;
    }
    if (block.distinctCount <= 2) {
        emitFew(out, block);
        return;
    }
    // Without transparent pixels both modes are open, so both are searched; on equal error the
    // four-colour palette is used.
    Palette three = block.search(3);
    uint32_t threeError = block.lastError;
    Palette four = block.search(4);
    if (threeError < block.lastError)
        emitThree(out, block, three);
    else
        emitFour(out, block, four);
}

// DXT3: explicit 4-bit alphas, then a colour block that always decodes with
// four colours (so only four-colour palettes are considered).
void encodeDxt3(const qxQuantImage32& image, int x0, int y0, uint8_t* out)
{
    Block block{};
    int w = std::min(image.width() - x0, 4), h = std::min(image.height() - y0, 4);
    // Rows below a clipped block are not visited by the loop and keep alpha zero.
    std::memset(out, 0, 8);
    for (int y = 0; y < h; ++y) {
        uint32_t row = 0;
        for (int x = 0; x < w; ++x) {
            uint32_t c = image.pixel(x0 + x, y0 + y);
            // Keeps the top four alpha bits, so 200 becomes 12, with the leftmost pixel in the
            // lowest nibble. Transparent pixels still count as held colours below.
            row |= uint32_t((c >> 24) >> 4) << (4 * x);
            block.add(y * 4 + x, c & 0x00F8FCF8u);
        }
        putWord(out, y, row);
    }
    uint8_t* colours = out + 8;
    if (block.distinctCount <= 2)
        emitFew(colours, block);
    else
        emitFour(colours, block, block.search(4));
}

}  // namespace

void qxQuantImage32::reducePrecision(int alphaBits, int redBits, int greenBits, int blueBits)
{
    // 12-bit fixed point, components red, green, blue, alpha.
    const int bits[4] = {redBits, greenBits, blueBits, alphaBits};
    const int byteIndex[4] = {2, 1, 0, 3};
    size_t n = _pixels.size();
    std::vector<int16_t> v(n * 4);
    // Four extra fraction bits let small rounding errors build up across pixels; 255 becomes 4080.
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c)
            v[i * 4 + size_t(c)] = int16_t(byteOf(_pixels[i], byteIndex[c]) * 16);
    auto at = [&](int x, int y, int c) -> int16_t& { return v[(size_t(y) * size_t(_width) + size_t(x)) * 4 + size_t(c)]; };
    for (int y = 0; y < _height; ++y)
        for (int x = 0; x < _width; ++x)
            for (int c = 0; c < 4; ++c) {
                // Bit counts must be 0 to 8. With 5 bits the mask is 127: 1600 rounds to 1536, and
                // the error of 64 passes on as 32, 16, 8 and 8. With 8 bits the error is zero and
                // the component passes through unchanged.
                int mask = (1 << (12 - bits[c])) - 1, half = mask / 2;
                int16_t& value = at(x, y, c);
                int16_t rounded = int16_t((value + half) & ~mask);
                int e = value - rounded;
                value = rounded;
                // The last row and column pass nothing on, as their neighbours to the right or
                // below would be outside the image. The scan order matters: a pixel must collect
                // its shares before it is rounded.
                if (y == _height - 1 || x == _width - 1)
                    continue;
                at(x + 1, y, c) = int16_t(at(x + 1, y, c) + e / 2);
                at(x, y + 1, c) = int16_t(at(x, y + 1, c) + e / 4);
                if (x > 0)
                    at(x - 1, y + 1, c) = int16_t(at(x - 1, y + 1, c) + e / 8);
                if (x > 2)
                    at(x - 3, y + 1, c) = int16_t(at(x - 3, y + 1, c) + e / 8);
            }
    for (size_t i = 0; i < n; ++i) {
        uint32_t p = 0;
        for (int c = 0; c < 4; ++c) {
            int value = v[i * 4 + size_t(c)];
            // Rounding can reach 4096 and passed-on errors can go below zero, so the value is
            // clamped. The mask that follows then clears the low bits again, turning 255 into 248
            // for 5 bits.
            int b = value >= 4096 ? 255 : value < 0 ? 0 : value >> 4;
            b &= ~((1 << (8 - bits[c])) - 1) & 0xFF;
            p |= uint32_t(b) << (8 * byteIndex[c]);
        }
        _pixels[i] = p;
    }
}

// Sorts the image by its distinct alphas: 0 all opaque or empty, 1 only 0 and 255, 2 one other
// value, 3 zero and another value, 4 two nonzero values, 5 three or more. For alphas 0 and 128 the
// result is 3 with *high at 128; for 5 the outputs keep 255 and 0.
int qxQuantImage32::classifyAlpha(int* high, int* low) const
{
    *high = 255, *low = 0;
    int values[3], count = 0;
    for (uint32_t p : _pixels) {
        int a = int(p >> 24);
        bool known = false;
        for (int i = 0; i < count; ++i) known = known || values[i] == a;
        if (!known) {
            if (count == 2)
                return 5;
            values[count++] = a;
        }
    }
    if (count == 0)
        return 0;
    if (count == 1) {
        if (values[0] == 255)
            return 0;
        *high = values[0];
        return 2;
    }
    if (values[0] == 0 || values[1] == 0) {
        int other = values[0] == 0 ? values[1] : values[0];
        if (other == 255)
            return 1;
        *high = other;
        return 3;
    }
    *low = std::min(values[0], values[1]);
    *high = std::max(values[0], values[1]);
    return 4;
}

int qxDxtEncoder::encode(const qxQuantImage32& image, int kind, std::vector<uint8_t>* blocks)
{
    // Kind 0 lets the alphas decide: classes 0 to 3 become DXT1, 4 and 5 DXT3. The return value
    // tells the caller which was used.
    if (kind == 0) {
        int high, low;
        kind = image.classifyAlpha(&high, &low) <= 3 ? 1 : 2;
    }
    uint32_t bw = qxDxtBlocksAlong(uint32_t(image.width())), bh = qxDxtBlocksAlong(uint32_t(image.height()));
    size_t blockBytes = kind == 1 ? 8 : 16;
    blocks->assign(size_t(bw) * bh * blockBytes, 0);
    for (uint32_t by = 0; by < bh; ++by)
        for (uint32_t bx = 0; bx < bw; ++bx) {
            // Blocks lie row by row without gaps, 8 bytes each for DXT1 and 16 for DXT3.
            uint8_t* out = blocks->data() + (size_t(by) * bw + bx) * blockBytes;
            if (kind == 1)
                encodeDxt1(image, int(bx * 4), int(by * 4), out);
            else
                encodeDxt3(image, int(bx * 4), int(by * 4), out);
        }
    return kind;
}

int qxCompressDxt(int mode, uint32_t width, uint32_t height, const uint8_t* source, uint8_t* destination)
{
    // The result is 0 here and after a full run alike, so it does not tell the two apart.
    if (width == 0 || height == 0 || !source || !destination)
        return 0;
    qxQuantImage32 image(int(width), int(height), source);
    // Matches the precision that to565 stores, so the pixels lose no more there, while alpha keeps
    // all its bits.
    image.reducePrecision(8, 5, 6, 5);
    std::vector<uint8_t> blocks;
    qxDxtEncoder().encode(image, mode == 1 ? 1 : 2, &blocks);
    // destination must have room for every block: a 16 × 16 image has 16, which take 128 bytes in
    // mode 1 and 256 otherwise.
    std::memcpy(destination, blocks.data(), blocks.size());
    return 0;
}
