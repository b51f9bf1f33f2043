// Pixel formats and component orders of the kit's images, with the format
// table (component bits and size rules) and the format predicates.
#pragma once

#include <cstdint>

class qxMetaEnum;

enum QX_GFX_TEXTURE_FORMAT : int32_t {
    QX_GFX_TEXTURE_FORMAT_INVALID = -1,
    QX_GFX_TEXTURE_FORMAT_L_8 = 0,
    QX_GFX_TEXTURE_FORMAT_A_8 = 1,
    QX_GFX_TEXTURE_FORMAT_LA_44_8 = 2,
    QX_GFX_TEXTURE_FORMAT_LA_88_16 = 3,
    QX_GFX_TEXTURE_FORMAT_RGB_332_8 = 4,
    QX_GFX_TEXTURE_FORMAT_RGB_888_24 = 5,
    QX_GFX_TEXTURE_FORMAT_RGBA_2222_8 = 6,
    QX_GFX_TEXTURE_FORMAT_RGBA_8888_32 = 7,
    QX_GFX_TEXTURE_FORMAT_RGBA_5551_16 = 8,
    QX_GFX_TEXTURE_FORMAT_RGBA_4444_16 = 9,
    QX_GFX_TEXTURE_FORMAT_RGB_565_16 = 10,
    QX_GFX_TEXTURE_FORMAT_RGBA_3328_16 = 11,
    QX_GFX_TEXTURE_FORMAT_RGBA_5553_16 = 12,
    QX_GFX_TEXTURE_FORMAT_RGB_DXT1 = 13,
    QX_GFX_TEXTURE_FORMAT_RGBA_DXT1 = 14,
    QX_GFX_TEXTURE_FORMAT_RGBA_DXT3 = 15,
    QX_GFX_TEXTURE_FORMAT_RGBA_DXT5 = 16,
    QX_GFX_TEXTURE_FORMAT_Z_8 = 17,
    QX_GFX_TEXTURE_FORMAT_Z_16 = 18,
    QX_GFX_TEXTURE_FORMAT_Z_24 = 19,
    QX_GFX_TEXTURE_FORMAT_Z_32 = 20,
    QX_GFX_TEXTURE_FORMAT_TILED_RGBA_5553_16_CONSOLE_C = 21,
    QX_GFX_TEXTURE_FORMAT_TILED_RGB_565_16_CONSOLE_C = 22,
    QX_GFX_TEXTURE_FORMAT_TILED_L_8_CONSOLE_C = 23,
    QX_GFX_TEXTURE_FORMAT_TILED_LA_88_16_CONSOLE_C = 24,
    QX_GFX_TEXTURE_FORMAT_TILED_LA_44_8_CONSOLE_C = 25,
    QX_GFX_TEXTURE_FORMAT_TILED_Z_8_CONSOLE_C = 26,
    QX_GFX_TEXTURE_FORMAT_TILED_Z_16_CONSOLE_C = 27,
    QX_GFX_TEXTURE_FORMAT_TILED_Z_32_CONSOLE_C = 28,
    QX_GFX_TEXTURE_FORMAT_UNINTERPRETED = 0x8000,
    QX_GFX_TEXTURE_FORMAT_DDS = 0x8001,
    QX_GFX_TEXTURE_FORMAT_X_8 = 0x10000,
    QX_GFX_TEXTURE_FORMAT_X_4 = 0x10001,
    QX_GFX_TEXTURE_FORMAT_XA_88_16 = 0x10002,
};

enum QX_GFX_IMAGE_ORDER : int32_t {
    QX_GFX_IMAGE_ORDER_INVALID = -1,
    QX_GFX_IMAGE_ORDER_RGBA = 0,
    QX_GFX_IMAGE_ORDER_ABGR = 1,
    QX_GFX_IMAGE_ORDER_ARGB = 2,
    QX_GFX_IMAGE_ORDER_BGRA = 3,
    QX_GFX_IMAGE_ORDER_DEFAULT = 100,
    QX_GFX_IMAGE_ORDER_OGL = 100,
    QX_GFX_IMAGE_ORDER_DX = 101,
    QX_GFX_IMAGE_ORDER_CONSOLE_A = 102,
    QX_GFX_IMAGE_ORDER_CONSOLE_C = 103,
};

enum QX_GFX_IMAGE_CMPNT : int32_t {
    QX_GFX_IMAGE_CMPNT_INVALID = -1,
    QX_GFX_IMAGE_CMPNT_R = 0,
    QX_GFX_IMAGE_CMPNT_G = 1,
    QX_GFX_IMAGE_CMPNT_B = 2,
    QX_GFX_IMAGE_CMPNT_A = 3,
    QX_GFX_IMAGE_CMPNT_L = 4,
    QX_GFX_IMAGE_CMPNT_X = 5,
};

// The reflective enumerations (registered on first call while the kit runs).
qxMetaEnum* qxGetTextureFormatEnum();
qxMetaEnum* qxGetImageOrderEnum();
qxMetaEnum* qxGetImageComponentEnum();

// Byte positions of red, green, blue and alpha in a 4-byte pixel.
void qxGetComponentPositions(int order, int* red, int* green, int* blue, int* alpha);

bool isClutFormat(int format);
bool isClutIndex4Format(int format);
bool isUninterpretedFormat(int format);
bool isLuminanceFormat(int format);
bool hasAlphaFormat(int format);
bool isColorFormat(int format);
bool isDxtFormat(int format);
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
