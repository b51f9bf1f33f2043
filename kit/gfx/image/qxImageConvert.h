// The converter: hands out the routines that convert one row (or, for block
// formats, the whole image), widen and pack rows, and reorder components.
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxObject.h"

class qxClut;

// destination, source, count (pixels of a row, or (height << 16) ^ width for
// block routines), source palette or none.
typedef void (*qxImageRoutine)(uint8_t* destination, const uint8_t* source, uint32_t count, qxClut* clut);

class qxImageUtils : public qxObject {
    QX_DECLARE_CLASS(qxImageUtils, qxObject)
};

class qxImageConvert : public qxImageUtils {
    QX_DECLARE_CLASS(qxImageConvert, qxImageUtils)

public:
    virtual qxImageRoutine getPackRoutine(int order, int packedFormat, bool expand);
    virtual qxImageRoutine getConversionRoutine(int order, int from, int to, uint32_t width, uint32_t height);
    virtual void reorderRgba8888(uint8_t* data, uint32_t count, uint32_t* order);
    virtual void reorderRgb888(uint8_t* data, uint32_t count, uint32_t* order);
    virtual void reorderRgba5551(uint8_t* data, uint32_t count, uint32_t* order);
    virtual void reorderRgba4444(uint8_t* data, uint32_t count, uint32_t* order);
    virtual void reorderLa44(uint8_t* data, uint32_t count, uint32_t* order);
};

// Caps the instruction level of the tile routines handed out from now on
// (0 none, 1 SSSE3, 2 AVX2, 3 AVX-512), clamped to 0-3, so that each form can
// be tested and timed. Gives the level in effect: lower than asked where the
// processor lacks it. Routines handed out before keep theirs.
int qxImageConvertLimitSimd(int level);

// A converter through the object model (the class the back end binds).
qxImageConvert* qxCreateImageConvert();
