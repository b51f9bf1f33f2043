/*
 * Answers questions about pixel formats: bits per component, component count, and the bytes a row
 * or a whole image takes. The bit and size queries find their row in one constant table through
 * rowOf. The predicates and the expansion mapping don't read that table but test format numbers
 * directly, so a new format has to be entered in both. Nothing here keeps changing state, so calls
 * can come in any order.
 */
#include "qxImageFormats.h"


namespace {

struct FormatRow {
    int format;
    uint8_t l, x, r, g, b, a, z;
    // Ends up as the component count in qxFormatSizeRule.
    uint8_t pz;
    // Size rule: kind 0 = bytes per pixel × width (num/den), 1 = block rule.
    uint8_t rowBytesNum, rowBytesDen;  // row = (width * num + den - 1) / den for kind 0
    // Also selects the rule: nonzero means block rule. Such rows hold 0/0 as row fraction, so they
    // must never reach the division.
    uint8_t blockRow;                  // kind 1: row = bw × blockRow
    uint8_t blockSize;                 // kind 1: size = bw × bh(or bh8) × blockSize
    bool useBh8;
};

// value, L X R G B A Z, pz, row num/den, block row, block size, bh8
const FormatRow kFormats[] = {
    {0, 8, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, false},
    {1, 0, 0, 0, 0, 0, 8, 0, 1, 1, 1, 0, 0, false},
    {2, 4, 0, 0, 0, 0, 4, 0, 2, 1, 1, 0, 0, false},
    {3, 8, 0, 0, 0, 0, 8, 0, 2, 2, 1, 0, 0, false},
    {4, 0, 0, 3, 3, 2, 0, 0, 3, 1, 1, 0, 0, false},
    {5, 0, 0, 8, 8, 8, 0, 0, 3, 3, 1, 0, 0, false},
    {6, 0, 0, 2, 2, 2, 2, 0, 4, 1, 1, 0, 0, false},
    {7, 0, 0, 8, 8, 8, 8, 0, 4, 4, 1, 0, 0, false},
    {8, 0, 0, 5, 5, 5, 1, 0, 4, 2, 1, 0, 0, false},
    {9, 0, 0, 4, 4, 4, 4, 0, 4, 2, 1, 0, 0, false},
    {10, 0, 0, 5, 6, 5, 0, 0, 3, 2, 1, 0, 0, false},
    {11, 0, 0, 3, 3, 2, 8, 0, 4, 2, 1, 0, 0, false},
    {12, 0, 0, 4, 4, 4, 4, 0, 4, 0, 0, 8, 32, false},
    {13, 0, 0, 1, 1, 1, 1, 0, 4, 0, 0, 8, 8, false},
    {14, 0, 0, 1, 1, 1, 1, 0, 4, 0, 0, 8, 8, false},
    {15, 0, 0, 2, 2, 2, 2, 0, 4, 0, 0, 16, 16, false},
    {16, 0, 0, 2, 2, 2, 2, 0, 4, 0, 0, 16, 16, false},
    {17, 0, 0, 0, 0, 0, 0, 8, 1, 1, 1, 0, 0, false},
    {18, 0, 0, 0, 0, 0, 0, 16, 2, 2, 1, 0, 0, false},
    {19, 0, 0, 0, 0, 0, 0, 24, 3, 3, 1, 0, 0, false},
    {20, 0, 0, 0, 0, 0, 0, 32, 4, 4, 1, 0, 0, false},
    {21, 0, 0, 4, 4, 4, 4, 0, 4, 0, 0, 8, 32, false},
    {22, 0, 0, 5, 6, 5, 0, 0, 3, 0, 0, 8, 32, false},
    {23, 8, 0, 0, 0, 0, 0, 0, 1, 0, 0, 4, 32, true},
    {24, 8, 0, 0, 0, 0, 8, 0, 2, 0, 0, 8, 32, false},
    {25, 4, 0, 0, 0, 0, 4, 0, 2, 0, 0, 4, 32, true},
    {26, 0, 0, 0, 0, 0, 0, 8, 1, 0, 0, 4, 64, true},
    {27, 0, 0, 0, 0, 0, 0, 16, 1, 0, 0, 8, 32, false},
    {28, 0, 0, 0, 0, 0, 0, 32, 1, 0, 0, 16, 64, false},
    {0x10000, 0, 8, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, false},
    {0x10001, 0, 4, 0, 0, 0, 0, 0, 1, 1, 2, 0, 0, false},
    {0x10002, 0, 8, 0, 0, 0, 8, 0, 2, 2, 1, 0, 0, false},
};

// A linear search, because format values jump from 28 to 0x10000 and can't serve as an index. Null
// means the format is unknown, and both callers test for it.
const FormatRow* rowOf(int format)
{
    for (const FormatRow& row : kFormats)
        if (row.format == format)
            return &row;
    return nullptr;
}

}  // namespace

void qxGetComponentPositions(int order, int* red, int* green, int* blue, int* alpha)
{
    switch (order) {
    case QX_GFX_IMAGE_ORDER_ABGR: *red = 3, *green = 2, *blue = 1, *alpha = 0; break;
    case QX_GFX_IMAGE_ORDER_ARGB:
    case QX_GFX_IMAGE_ORDER_CONSOLE_C: *red = 1, *green = 2, *blue = 3, *alpha = 0; break;
    case QX_GFX_IMAGE_ORDER_BGRA:
    case QX_GFX_IMAGE_ORDER_DX: *red = 2, *green = 1, *blue = 0, *alpha = 3; break;
    // Any order not named above is taken as red, green, blue, alpha.
    default: *red = 0, *green = 1, *blue = 2, *alpha = 3; break;
    }
}

bool isClutFormat(int f) { return f == QX_GFX_TEXTURE_FORMAT_X_8 || f == QX_GFX_TEXTURE_FORMAT_X_4 || f == QX_GFX_TEXTURE_FORMAT_XA_88_16; }
bool isClutIndex4Format(int f) { return f == QX_GFX_TEXTURE_FORMAT_X_4; }
bool isUninterpretedFormat(int f) { return f == QX_GFX_TEXTURE_FORMAT_UNINTERPRETED; }
bool isLuminanceFormat(int f) { return f == 0 || f == 2 || f == 3; }
bool isDxtFormat(int f) { return f >= 13 && f <= 16; }

bool hasAlphaFormat(int f)
{
    switch (f) {
    case 1: case 2: case 3: case 6: case 7: case 8: case 9: case 11: case 12: case 21: case 24: case 25:
        return true;
    default:
        return false;
    }
}

// Block formats 13 to 16 are left out although their table rows have color bits; isDxtFormat
// covers those.
bool isColorFormat(int f) { return (f >= 4 && f <= 12) || f == 21 || f == 22; }

bool needsExpansion(int f)
{
    return f == QX_GFX_TEXTURE_FORMAT_X_4 || f == 2 || f == 4 || f == 6 || (f >= 8 && f <= 16) || f == 21 ||
           f == 22 || f == 25;
}

// Gives the format with 8 bits per component that a packed one unpacks to, for example 10 (5, 6, 5
// bits) to 5 (8, 8, 8).
int qxGetExpandedFormat(int f)
{
    switch (f) {
    case 2: return 3;
    case 4: case 10: return 5;
    case 6: case 8: case 9: case 11: case 12: return 7;
    case QX_GFX_TEXTURE_FORMAT_X_4: return QX_GFX_TEXTURE_FORMAT_X_8;
    // Formats that need no expansion come back unchanged. Those that do but have no target above,
    // such as 13 to 16, 21, 22 and 25, give INVALID, so a format added to needsExpansion also
    // needs a case here.
    default: return needsExpansion(f) ? QX_GFX_TEXTURE_FORMAT_INVALID : f;
    }
}

int qxGetFormatFromComponentCount(int n)
{
    switch (n) {
    case 1: return 0;
    case 2: return 3;
    case 3: return 5;
    case 4: return 7;
    default: return QX_GFX_TEXTURE_FORMAT_INVALID;
    }
}

bool qxGetFormatComponentBits(int format, uint32_t* l, uint32_t* x, uint32_t* r, uint32_t* g, uint32_t* b,
                              uint32_t* a, uint32_t* z)
{
    // Succeeds without writing the outputs, so the caller's old values stay in them.
    if (format == QX_GFX_TEXTURE_FORMAT_UNINTERPRETED)
        return true;
    *l = *x = *r = *g = *b = *a = *z = 0;
    const FormatRow* row = rowOf(format);
    // DDS counts as known even without a row, and then reports 0 bits throughout.
    if (!row)
        return format == QX_GFX_TEXTURE_FORMAT_DDS;
    *l = row->l, *x = row->x, *r = row->r, *g = row->g, *b = row->b, *a = row->a, *z = row->z;
    return true;
}

// On false the rule is left untouched. On true with direct unset, size is 0 and the caller has to
// derive it from the aligned row.
bool qxFormatSizeFor(int format, uint32_t width, uint32_t height, qxFormatSizeRule* rule)
{
    const FormatRow* row = rowOf(format);
    if (!row)
        return false;
    rule->components = row->pz;
    if (row->blockRow) {
        // Whole blocks only, at least one: width 12 gives 3, widths 0 to 7 give 1. A 64 x 64 image
        // in format 23 has bw 16 and bh 8, so its row is 64 and its size 16 x 8 x 32 = 4096 bytes.
        int64_t bw = width > 7 ? width / 4 : 1;
        int64_t bh = row->useBh8 ? (height > 15 ? height / 8 : 1) : (height > 7 ? height / 4 : 1);
        // DXT data holds the partial blocks at the right and bottom edges.
        if (isDxtFormat(format))
            bw = qxDxtBlocksAlong(width), bh = qxDxtBlocksAlong(height);
        rule->direct = true;
        rule->row = bw * row->blockRow;
        rule->size = bw * bh * row->blockSize;
    } else {
        rule->direct = false;
        // Rounds up so that a half-filled last byte is counted: at 1/2 byte per pixel, width 5
        // gives (5 + 1) / 2 = 3. Widening to 64 bits first keeps large widths from overflowing.
        rule->row = (int64_t(width) * row->rowBytesNum + row->rowBytesDen - 1) / row->rowBytesDen;
        rule->size = 0;
    }
    return true;
}
