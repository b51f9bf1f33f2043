// Pixel formats and component orders of the kit's images, with the format
// table (component bits and size rules) and the format predicates.
#pragma once

#include <cstdint>

#include "qxGfxEnums.h"

// Byte positions of red, green, blue and alpha in a 4-byte pixel.
void qxGetComponentPositions(int order, int* red, int* green, int* blue, int* alpha);

bool isClutFormat(int format);
bool isClutIndex4Format(int format);
bool isUninterpretedFormat(int format);
bool isLuminanceFormat(int format);
bool hasAlphaFormat(int format);
bool isColorFormat(int format);
bool isDxtFormat(int format);
// 4 x 4 blocks along a side of a DXT image: a partial block at the edge counts.
inline uint32_t qxDxtBlocksAlong(uint32_t side) { return side > 3 ? (side + 3) / 4 : 1; }
bool needsExpansion(int format);
int qxGetExpandedFormat(int format);
int qxGetFormatFromComponentCount(int count);

// Fills the seven bit counts of a format (all 0 first; nothing for UNINTERPRETED).
// Answers false for a value outside the table.
bool qxGetFormatComponentBits(int format, uint32_t* luminance, uint32_t* index, uint32_t* red,
                              uint32_t* green, uint32_t* blue, uint32_t* alpha, uint32_t* depth);

// Size rule of a format: the row before alignment, or for block and tile
// formats the row and the whole size directly. Answers false outside the table.
struct qxFormatSizeRule {
    uint32_t components;  // _pz
    bool direct;          // row and size given, no alignment
    int64_t row;
    int64_t size;         // only when direct
};
bool qxFormatSizeFor(int format, uint32_t width, uint32_t height, qxFormatSizeRule* rule);
