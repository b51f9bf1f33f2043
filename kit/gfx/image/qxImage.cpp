/*
 * Keeps a block of pixels together with its size, format, component order and row stride, and
 * moves it between those forms. Format, width and height come first; computeSizes and updateLayout
 * derive stride and byte size from them, and newBlock supplies the memory. _localImage decides
 * whether the current block is freed when another replaces it, so code that swaps _pImage must
 * keep the two in step. Conversion borrows a routine from qxImageConvert and rebuilds the pixels
 * in a new block, while the row functions change only stride and order. The last part maps formats
 * to Direct3D codes and DDS header fields.
 */
#include "qxImage.h"

#include <cstring>

#include "qxClut.h"
#include "qxFileImagePng.h"
#include "qxGfxEnums.h"
#include "qxGfxFieldSettings.h"
#include "qxImageConvert.h"
#include "qxMemory.h"
#include "qxMetaObject.h"
#include "qxReport.h"
#include "qxTypedMetaFields.h"

// ------------------------------------------------------------ class set-up

using namespace qxGfxField;

namespace {

qxMetaObject* imageProxy() { return qxGfxBoundProxy("qxDx8Image"); }

// Pixel memory is allocated 128-byte aligned.
void imageAlignment()
{
    qxMetaObject* meta = qxImage::peekMetaObject();
    qxMetaField* field = meta ? meta->getMetaFieldByName("_pImage") : nullptr;
    qxAddMemoryAlignmentType("ImageData", kQxImageDataAlignment);
    if (field)
        static_cast<qxMemoryRefMetaField*>(field)->setAlignmentType("ImageData");
}

QX_GFX_DEPS(qxImage, &qxClut::registerClass)
QX_GFX_DEPS(qxImageList, &qxImage::registerClass)

}  // namespace

// The pixel block is owned only while _localImage is set: the image frees it
// itself (the field's own release is off).
QX_BEGIN_FIELDS(qxImage)
    QX_FIELD(_px, qxUnsignedIntMetaField)
    QX_FIELD(_py, qxUnsignedIntMetaField)
    QX_FIELD(_pz, qxUnsignedIntMetaField)
    QX_FIELD_WITH(_ps, qxUnsignedIntMetaField, uintDef<1>)
    QX_FIELD_WITH(_order, qxUnsignedIntMetaField, uintDef<100>)
    QX_FIELD(_bitsRed, qxUnsignedIntMetaField)
    QX_FIELD(_bitsGrn, qxUnsignedIntMetaField)
    QX_FIELD(_bitsBlu, qxUnsignedIntMetaField)
    QX_FIELD(_bitsAlpha, qxUnsignedIntMetaField)
    QX_FIELD_WITH(_pfmt, qxEnumMetaField, (enumOf<&getMetaEnum_QX_GFX_TEXTURE_FORMAT, 7>))
    QX_FIELD_WITH(_imageSize, qxIntMetaField, intDef<-2>)
    QX_FIELD_WITH(_pImage, qxMemoryRefMetaField, imageBlock)
    QX_FIELD_WITH(_pName, qxMemoryRefMetaField, plainBlock<qxCharMetaField>)
    QX_FIELD_WITH(_localImage, qxBoolMetaField, boolTrue)
    QX_FIELD(_bitsInt, qxUnsignedIntMetaField)
    QX_FIELD_WITH(_pClut, qxObjectRefMetaField, refTo<qxClut>)
    QX_FIELD(_bitsIdx, qxUnsignedIntMetaField)
    QX_FIELD_WITH(_bytesPerRow, qxIntMetaField, intDef<-1>)
    QX_FIELD(_compressed, qxBoolMetaField)
    QX_FIELD(_bitsDepth, qxUnsignedIntMetaField)
    QX_FIELD(_pNameString, qxStringMetaField)
QX_END_FIELDS()
QX_GFX_ABSTRACT(qxImage, &imageAlignment, kDeps_qxImage, &imageProxy, nullptr)
QX_NO_FIELDS(qxMemoryImage)
QX_GFX_ABSTRACT(qxMemoryImage, nullptr, nullptr, nullptr, nullptr)
QX_NO_FIELDS(qxFileImage)
QX_GFX_ABSTRACT(qxFileImage, nullptr, nullptr, nullptr, nullptr)
QX_NO_FIELDS(qxImageList)
QX_GFX_CLASS(qxImageList, nullptr, kDeps_qxImageList, nullptr, nullptr)

qxImage* qxCreateImage(qxMemoryPool* pool) { return qxImage::instantiateFromPool(pool); }

// ------------------------------------------------------------ memory

uint8_t* qxImage::newBlock(int64_t size)
{
    // Zero and negative sizes stop here, which covers the -1 that computeSizes stores for an
    // oversized image and the -2 that _imageSize starts with. The image itself is not changed, so
    // a caller can still keep its old pixels on null.
    if (size <= 0 || size > kQxImageMaxBytes) {
        qxReportError("qxImage: refused a pixel block of %lld bytes", static_cast<long long>(size));
        return nullptr;
    }
    return static_cast<uint8_t*>(qxMallocAlignedNear(this, uint64_t(size), kQxImageDataAlignment));
}

// A borrowed block is only forgotten, never freed. _localImage and the layout fields keep their
// values, so whoever installs the next block must set _localImage for it.
void qxImage::freeOwnedPixels()
{
    if (_pImage && _localImage)
        qxFree(_pImage);
    _pImage = nullptr;
}

// The name is freed whatever _localImage says: that flag speaks for the pixels alone.
void qxImage::freeImageData()
{
    if (_pName)
        qxFree(_pName);
    _pName = nullptr;
    freeOwnedPixels();
}

void qxImage::destruct()
{
    freeImageData();
    _pNameString.clear();
    setClut(nullptr);
    qxObject::destruct();
}

// Compares addresses, not text: passing the image its own string does nothing, while an equal text
// stored elsewhere is assigned again.
void qxImage::setNameString(const char* name)
{
    if (name == _pNameString.get())
        return;
    _pNameString.assign(name);
}

void qxImage::setClut(qxClut* clut)
{
    // The new clut is referenced before the old one is released, so setting the clut already held
    // cannot drop its last reference. Null just clears the field.
    if (clut)
        clut->ref();
    if (_pClut)
        _pClut->unref();
    _pClut = clut;
}

// ------------------------------------------------------------ layout

int64_t qxImage::computeSizes(int format, uint32_t width, uint32_t height, int32_t* size, uint32_t* components,
                              int32_t* rowBytes) const
{
    if (format == QX_GFX_TEXTURE_FORMAT_UNINTERPRETED)
        return -1;
    qxFormatSizeRule rule;
    // For a format without a size rule the three outputs stay as they were and the old size is
    // returned, so the caller's stride and size survive.
    if (!qxFormatSizeFor(format, width, height, &rule))
        return *size;
    // A direct rule already gives the size of the whole image; otherwise the row is aligned first
    // and then multiplied by the height, in 64 bits so that the limit check below sees the true
    // total.
    int64_t row = rule.row, total;
    if (rule.direct) {
        total = rule.size;
    } else {
        alignRowBytes(&row);
        total = row * int64_t(height);
    }
    // Widths and heights keep 16 bits, so a row always fits; a total past
    // the largest pixel block becomes -1, which every allocation refuses
    // (cut to 32 bits it could wrap to a small block that rows overrun).
    *components = rule.components;
    *rowBytes = int32_t(row);
    *size = total > kQxImageMaxBytes ? -1 : int32_t(total);
    // The uncut total is returned even when *size was set to -1.
    return total;
}

// An uninterpreted format keeps whatever size and stride were set by hand. A negative format is
// first guessed from a component count of 1 to 4, because the size and bit counts below both
// depend on it.
void qxImage::updateLayout()
{
    if (_pfmt == QX_GFX_TEXTURE_FORMAT_UNINTERPRETED)
        return;
    if (_pfmt < 0 && _pz > 0 && _pz < 5)
        _pfmt = qxGetFormatFromComponentCount(int(_pz));
    if (isDxtFormat(_pfmt))
        _compressed = true;
    computeSizes(_pfmt, _px, _py, &_imageSize, &_pz, &_bytesPerRow);
    qxGetFormatComponentBits(_pfmt, &_bitsInt, &_bitsIdx, &_bitsRed, &_bitsGrn, &_bitsBlu, &_bitsAlpha, &_bitsDepth);
}

// Updates bit counts and component count but not _imageSize or _bytesPerRow; updateLayout or
// allocateImageData must follow before the pixels are addressed by the new format.
void qxImage::setFormat(int format)
{
    _pfmt = format;
    if (format == QX_GFX_TEXTURE_FORMAT_UNINTERPRETED)
        return;
    qxGetFormatComponentBits(format, &_bitsInt, &_bitsIdx, &_bitsRed, &_bitsGrn, &_bitsBlu, &_bitsAlpha, &_bitsDepth);
    qxFormatSizeRule rule;
    if (qxFormatSizeFor(format, _px, _py, &rule))
        _pz = rule.components;
}

// The old pixels go before the new size is known, so they are lost even if the allocation fails.
// The block is not filled here; on failure _pImage is null, which freeOwnedPixels accepts.
uint8_t* qxImage::allocateImageData()
{
    freeOwnedPixels();
    updateLayout();
    _pImage = newBlock(_imageSize);
    _localImage = true;
    return _pImage;
}

// Borrows data: the caller keeps ownership and must keep it alive while the image uses it. The
// block must not be one the image owns, since that is freed first. The given size lasts only for
// formats that updateLayout cannot size; for others the computed size replaces it.
void qxImage::setImageData(void* data, int32_t size)
{
    freeOwnedPixels();
    _imageSize = size;
    _pImage = static_cast<uint8_t*>(data);
    _localImage = false;
    updateLayout();
}

bool qxImage::setup(const void* data, int format, int order, uint32_t width, uint32_t height)
{
    setFormat(format);
    setWidth(width);
    setHeight(height);
    setOrder(order);
    // Passing the image's current block keeps it without a copy and makes the image its owner,
    // even if it was borrowed until now.
    if (data && data == _pImage) {
        _localImage = true;
        updateLayout();
        return true;
    }
    if (!allocateImageData())
        return false;
    // Copies the computed size, row padding included, so data must hold that many bytes. With null
    // data the block stays unfilled.
    if (data)
        std::memcpy(_pImage, data, size_t(_imageSize));
    return true;
}

bool qxImage::setupPortable(const void* data, int format, uint32_t width, uint32_t height)
{
    // The portable rows are unpadded: take them at their own stride first.
    setFormat(format);
    setWidth(width);
    setHeight(height);
    setOrder(QX_GFX_IMAGE_ORDER_OGL);
    freeOwnedPixels();
    qxFormatSizeRule rule;
    if (!qxFormatSizeFor(format, _px, _py, &rule))
        return false;
    int64_t size = rule.direct ? rule.size : rule.row * _py;
    _pImage = newBlock(size);
    _localImage = true;
    if (!_pImage)
        return false;
    if (data)
        std::memcpy(_pImage, data, size_t(size));
    // The tight stride and size must be stored before toPlatformLayout, because normalizeRowLayout
    // reads them as the old layout when it moves the rows to the computed stride.
    _bytesPerRow = int32_t(rule.row);
    _imageSize = int32_t(size);
    toPlatformLayout();
    return true;
}

bool qxImage::setupPlatform(const void* data, int format, uint32_t width, uint32_t height)
{
    return setup(data, format, QX_GFX_IMAGE_ORDER_DX, width, height);
}

// Returns the number of bytes written, 0 for a position outside the image or an image without
// pixels. Formats under 8 bits per pixel give n = 0, so nothing is copied for them either.
int qxImage::setPixel(int x, int y, const void* source)
{
    int n = int(bitsPerPixel() / 8);
    if (!_pImage || x < 0 || y < 0 || uint32_t(x) >= _px || uint32_t(y) >= _py)
        return 0;
    std::memcpy(_pImage + int64_t(y) * _bytesPerRow + int64_t(x) * n, source, size_t(n));
    return n;
}

// Compressed images are tested against a single stride, since their rows are rows of blocks and
// not of pixels. Otherwise the stride times the height must fit: 16 rows of 64 bytes need an
// _imageSize of at least 1024.
bool qxImage::pixelsCoverLayout() const
{
    return _pImage && _imageSize > 0 && _bytesPerRow > 0 && int64_t(_bytesPerRow) * (_compressed ? 1 : _py) <= _imageSize;
}

// Swaps only between the OGL and DX orders; another order is left alone and reported as false.
// qxFileImagePng overrides this to report success without touching _order.
bool qxImage::toggleOrderConvention()
{
    if (_order == QX_GFX_IMAGE_ORDER_OGL)
        _order = QX_GFX_IMAGE_ORDER_DX;
    else if (_order == QX_GFX_IMAGE_ORDER_DX)
        _order = QX_GFX_IMAGE_ORDER_OGL;
    else
        return false;
    return true;
}

bool qxImage::validatePaletteIndices() const
{
    // A clut of 256 or more entries covers every 8-bit index, so scanning could find nothing.
    // Images without palette indices, pixels or clut pass as well.
    if ((_pfmt != QX_GFX_TEXTURE_FORMAT_X_8 && _pfmt != QX_GFX_TEXTURE_FORMAT_X_4) || !_pImage || !_pClut ||
        _pClut->_numEntries >= 256)
        return true;
    uint32_t count = _pClut->_numEntries;
    for (uint32_t y = 0; y < _py; ++y) {
        const uint8_t* row = _pImage + int64_t(y) * _bytesPerRow;
        if (_pfmt == QX_GFX_TEXTURE_FORMAT_X_8) {
            for (uint32_t x = 0; x < _px; ++x)
                if (row[x] >= count) return false;
        } else {
            // Two pixels share a byte, the left one in the high four bits. At width 3 the second
            // byte holds only one pixel, so its low half is padding and is not checked.
            for (uint32_t x = 0; x < _px; x += 2) {
                if ((row[x / 2] >> 4) >= count) return false;
                if (x + 1 < _px && (row[x / 2] & 15) >= count) return false;
            }
        }
    }
    return true;
}

bool qxImage::hasComponent(int c) const
{
    switch (c) {
    case QX_GFX_IMAGE_CMPNT_R: case QX_GFX_IMAGE_CMPNT_G: case QX_GFX_IMAGE_CMPNT_B: return isColorFormat(_pfmt);
    case QX_GFX_IMAGE_CMPNT_A: return hasAlphaFormat(_pfmt);
    case QX_GFX_IMAGE_CMPNT_L: return isLuminanceFormat(_pfmt);
    case QX_GFX_IMAGE_CMPNT_X: return isClutFormat(_pfmt);
    default: return false;
    }
}

// Offsets are in bytes and ignore _order. 0 is also the answer for a component or format not
// listed, so it does not prove that the component exists; hasComponent tells that.
int qxImage::getComponentOffset(int c) const
{
    if (_pfmt == QX_GFX_TEXTURE_FORMAT_LA_88_16) return c == QX_GFX_IMAGE_CMPNT_A ? 1 : 0;
    if (_pfmt == QX_GFX_TEXTURE_FORMAT_RGB_888_24) return c == QX_GFX_IMAGE_CMPNT_G ? 1 : c == QX_GFX_IMAGE_CMPNT_B ? 2 : 0;
    if (_pfmt == QX_GFX_TEXTURE_FORMAT_RGBA_8888_32)
        return c == QX_GFX_IMAGE_CMPNT_G ? 1 : c == QX_GFX_IMAGE_CMPNT_B ? 2 : c == QX_GFX_IMAGE_CMPNT_A ? 3 : 0;
    return 0;
}

void qxImage::getAlphaAndIndexBits(uint32_t* indexOrLuminance, uint32_t* alpha, bool* palettised) const
{
    *alpha = _bitsAlpha;
    *palettised = isClutFormat(_pfmt);
    *indexOrLuminance = *palettised ? _bitsIdx : _bitsInt;
}

// ------------------------------------------------------------ copy

bool qxImage::adoptBytes(const uint8_t* data, int64_t size)
{
    // _pImage is overwritten without freeing the old block, so the caller must have released an
    // owned one before. If the allocation fails the image is unchanged.
    uint8_t* block = newBlock(size);
    if (!block)
        return false;
    std::memcpy(block, data, size_t(size));
    _pImage = block;
    _localImage = true;
    return true;
}

void qxImage::copyFrom(const qxImage* source, bool copyData)
{
    if (source == this) {
        // Copying an image onto itself turns borrowed pixels into an owned copy; the borrowed
        // block stays with its owner. Owned pixels are left as they are.
        if (copyData && !_localImage && _pImage)
            adoptBytes(_pImage, _imageSize);
        return;
    }
    _px = source->_px, _py = source->_py, _pz = source->_pz, _ps = source->_ps, _order = source->_order;
    _pfmt = source->_pfmt, _compressed = source->_compressed;
    _pNameString.assignRef(source->_pNameString);
    _imageSize = source->_imageSize, _bytesPerRow = source->_bytesPerRow, _bitsInt = source->_bitsInt;
    _bitsRed = source->_bitsRed, _bitsGrn = source->_bitsGrn, _bitsBlu = source->_bitsBlu;
    _bitsAlpha = source->_bitsAlpha, _bitsIdx = source->_bitsIdx, _bitsDepth = source->_bitsDepth;
    // _localImage is deliberately absent from the fields copied above: this release must go by how
    // this image holds its own old block, not by the source's flag. Without copyData the image
    // ends with a layout but no pixels and no clut.
    freeOwnedPixels();
    setClut(nullptr);
    if (copyData) {
        if (source->_pImage && source->_imageSize > 0)
            adoptBytes(source->_pImage, source->_imageSize);
        if (source->_pClut) {
            qxClut* clut = qxClut::instantiateFromPool(nullptr);
            if (clut) {
                clut->copyFrom(source->_pClut, true);
                setClut(clut);
                // setClut took its own reference, so the one from creation is given up here.
                clut->unref();
            }
        }
    }
    // A PNG image carries no surface description.
    if (!source->isOfType(qxFileImagePng::peekMetaObject()))
        std::memcpy(_ddsHeader, source->_ddsHeader, sizeof _ddsHeader);
}

// ------------------------------------------------------------ conversion

bool qxImage::canConvert(int target, qxImageConvert* converter) const
{
    // Uses up one reference to the converter on every path, which is why convert takes an extra
    // one before calling. With a null converter only an identical format passes.
    bool ok = _pfmt == target;
    if (!ok && converter) {
        ok = converter->getConversionRoutine(int(_order), _pfmt, target, _px, _py) != nullptr;
        // A 4-bit index reaches only 0 to 15, so a larger clut cannot be addressed after the
        // conversion.
        if (ok && _pfmt == QX_GFX_TEXTURE_FORMAT_X_8 && target == QX_GFX_TEXTURE_FORMAT_X_4)
            ok = _pClut && _pClut->_numEntries <= 16;
    }
    if (converter)
        converter->unref();
    return ok;
}

bool qxImage::canConvertTo(int target) const { return canConvert(target, qxCreateImageConvert()); }

namespace {

// Console tiles: 4 × 4 texels of 16 bits, or 8 wide × 4 high of 8 bits.
void tileRows(const uint8_t* rows, int rowBytes, uint32_t width, uint32_t height, int texelBytes, uint8_t* out,
              int64_t outSize)
{
    // Tiles are written one after another, each with its own rows together. A 6 × 5 image of
    // 16-bit texels takes 2 × 2 tiles of 32 bytes, 128 in all; texel (5, 0) is the second in tile
    // 1 and lands at byte 32 + 2 = 34.
    uint32_t tw = texelBytes == 2 ? 4 : 8, th = 4;
    uint32_t tilesX = (width + tw - 1) / tw, tilesY = (height + th - 1) / th;
    int64_t o = 0;
    for (uint32_t ty = 0; ty < tilesY; ++ty)
        for (uint32_t tx = 0; tx < tilesX; ++tx)
            for (uint32_t r = 0; r < th; ++r)
                for (uint32_t c = 0; c < tw; ++c, o += texelBytes) {
                    if (o + texelBytes > outSize) return;
                    uint32_t x = tx * tw + c, y = ty * th + r;
                    // Tiles on the right and bottom edges reach past the image; those texels are
                    // zeroed instead of read from beyond the rows.
                    if (x < width && y < height)
                        std::memcpy(out + o, rows + int64_t(y) * rowBytes + int64_t(x) * texelBytes, size_t(texelBytes));
                    else
                        std::memset(out + o, 0, size_t(texelBytes));
                }
}

}  // namespace

bool qxImage::convert(int target, const qxImage* sourceOrNone)
{
    const qxImage* source = sourceOrNone ? sourceOrNone : this;
    if (source->_pfmt == target) {
        copyFrom(source, true);
        return true;
    }
    qxImageConvert* converter = qxCreateImageConvert();
    if (!converter)
        return false;
    // canConvert releases one reference; this one keeps the converter alive for the routine lookup
    // further down.
    converter->ref();
    if (!source->canConvert(target, converter)) {
        converter->unref();
        return false;
    }
    // The routines receive a pixel count but no buffer length, so an uncompressed source too small
    // for its stride and height has to be refused before they run.
    if (!source->pixelsCoverLayout()) {
        qxReportError("qxImage: the pixels of \"%s\" do not cover their layout", source->getNameString());
        converter->unref();
        return false;
    }
    if (buildDdsHeader(target, source)) {
        converter->unref();
        return true;
    }
    qxImageRoutine routine = converter->getConversionRoutine(int(source->_order), source->_pfmt, target, source->_px,
                                                              source->_py);
    converter->unref();

    // Keep what the source holds while this image is rebuilt.
    const int sourceFormat = source->_pfmt;
    const uint8_t* sourcePixels = source->_pImage;
    const int32_t sourceRow = source->_bytesPerRow;
    qxClut* sourceClut = source->_pClut;
    // Held until the routines are done: clearing this image's clut below could otherwise free it,
    // if both images share one.
    if (sourceClut) sourceClut->ref();
    const bool inPlace = source == this;
    uint8_t* oldPixels = _pImage;
    const bool oldOwned = _localImage;
    if (!inPlace) {
        freeOwnedPixels();
        setClut(nullptr);
        oldPixels = nullptr;
    }
    uint32_t width = source->_px, height = source->_py, order = source->_order;
    _px = width, _py = height, _order = order;
    setFormat(target);
    _pfmt = target;
    computeSizes(target, _px, _py, &_imageSize, &_pz, &_bytesPerRow);
    uint8_t* block = newBlock(_imageSize);
    if (!block) {
        if (sourceClut) sourceClut->unref();
        return false;
    }
    // Routines write only pixels, so row padding would otherwise hold leftover memory.
    std::memset(block, 0, size_t(_imageSize));
    qxClut* keepClut = nullptr;
    // A clut survives only between two palette formats: shared when converting in place, copied
    // when the source is another image. In other cases keepClut stays null and setClut drops the
    // old clut at the end.
    if (isClutFormat(sourceFormat) && isClutFormat(target) && sourceClut) {
        if (inPlace) {
            keepClut = sourceClut;
            keepClut->ref();
        } else if ((keepClut = qxClut::instantiateFromPool(nullptr)) != nullptr) {
            keepClut->copyFrom(sourceClut, true);
        }
    }
    bool tiled = target >= 21 && target <= 25;
    if (isDxtFormat(sourceFormat) || isDxtFormat(target)) {
        // Block formats are converted in one call for the whole image, with the height in the
        // upper 16 bits of the count and the width in the lower: 64 × 32 gives (32 << 16) ^ 64 =
        // 0x200040.
        routine(block, sourcePixels, (height << 16) ^ (width & 0xFFFF), sourceClut);
    } else if (tiled) {
        // Rows first at their plain stride, then rearranged into tiles.
        int texel = (target == 23 || target == 25) ? 1 : 2;
        int plainRow = int(width) * texel;
        uint8_t* rows = newBlock(int64_t(plainRow) * height);
        if (rows) {
            for (uint32_t y = 0; y < height; ++y)
                routine(rows + int64_t(y) * plainRow, sourcePixels + int64_t(y) * sourceRow, width, sourceClut);
            tileRows(rows, plainRow, width, height, texel, block, _imageSize);
            qxFree(rows);
        }
    } else {
        for (uint32_t y = 0; y < height; ++y)
            routine(block + int64_t(y) * _bytesPerRow, sourcePixels + int64_t(y) * sourceRow, width, sourceClut);
    }
    if (sourceClut) sourceClut->unref();
    // In place, the routines were still reading the old block, so it is freed only now, judged by
    // the ownership saved before the fields changed.
    if (inPlace && oldPixels && oldOwned)
        qxFree(oldPixels);
    _pImage = block;
    _localImage = true;
    setClut(keepClut);
    if (keepClut) keepClut->unref();
    updateLayout();
    return true;
}

bool qxImage::reorderComponents()
{
    qxImageConvert* converter = qxCreateImageConvert();
    if (!converter)
        return false;
    bool known = true;
    // Counts the padding too, so that the rows can be treated as one run: a stride of 8 bytes and
    // 2 rows give 8 pixels even if the image is 3 wide.
    uint32_t pixels16 = uint32_t(_bytesPerRow > 0 ? _bytesPerRow / 2 : 0) * _py;
    switch (_pfmt) {
    // No bytes move for these formats; only the order convention is switched at the end.
    case 0: case 1: case 13: case 14: case 15: case 16: case QX_GFX_TEXTURE_FORMAT_DDS:
    case QX_GFX_TEXTURE_FORMAT_X_8: case QX_GFX_TEXTURE_FORMAT_X_4:
    case 3: case 4: case 6: case 10: case 11:
        break;
    case 2:
        if (_pImage) converter->reorderLa44(_pImage, uint32_t(_imageSize), &_order);
        break;
    case 5:
        // Done row by row because padding after 3-byte pixels need not be a multiple of 3, and one
        // continuous run would drift out of step with the pixels.
        if (_pImage)
            for (uint32_t y = 0; y < _py; ++y) converter->reorderRgb888(_pImage + int64_t(y) * _bytesPerRow, _px, &_order);
        break;
    case 7:
        // Rows of 32-bit pixels are never padded.
        if (_pImage) converter->reorderRgba8888(_pImage, _px * _py, &_order);
        break;
    case 8:
        if (_pImage) converter->reorderRgba5551(_pImage, pixels16, &_order);
        break;
    case 9:
        if (_pImage) converter->reorderRgba4444(_pImage, pixels16, &_order);
        break;
    // These are marked as DX order whatever they were before, without moving bytes or asking
    // toggleOrderConvention. The converter is released here because the shared release below is
    // skipped.
    case 12: case 21: case 22: case 23: case 24: case 25:
        converter->unref();
        _order = QX_GFX_IMAGE_ORDER_DX;
        return true;
    default:
        known = false;
        break;
    }
    converter->unref();
    return known && toggleOrderConvention();
}

// ------------------------------------------------------------ layouts

void qxImage::unpadRows()
{
    int64_t n = int64_t(bitsPerPixel()) * _px / 8;
    // Also stops when the stride is shorter than a tight row, as the copy would then read past
    // each row. A failed allocation below leaves the padded image whole.
    if (_bytesPerRow == n || _compressed || !_pImage || n <= 0 || _bytesPerRow < n)
        return;
    uint8_t* block = newBlock(n * _py);
    if (!block)
        return;
    for (uint32_t y = 0; y < _py; ++y)
        std::memcpy(block + int64_t(y) * n, _pImage + int64_t(y) * _bytesPerRow, size_t(n));
    freeOwnedPixels();
    _pImage = block;
    _localImage = true;
    _bytesPerRow = int32_t(n);
    _imageSize = int32_t(n * _py);
}

void qxImage::padRows()
{
    // Rounds the stride up to a multiple of 4: 9 becomes (9 + 3) & ~3 = 12, while 12 stays 12 and
    // needs no new block.
    int64_t r = _bytesPerRow, p = (r + 3) & ~int64_t(3);
    if (r == p || _compressed || !_pImage || r <= 0)
        return;
    uint8_t* block = newBlock(p * _py);
    if (!block)
        return;
    std::memset(block, 0, size_t(p * _py));
    for (uint32_t y = 0; y < _py; ++y)
        std::memcpy(block + int64_t(y) * p, _pImage + int64_t(y) * r, size_t(r));
    freeOwnedPixels();
    _pImage = block;
    _localImage = true;
    _bytesPerRow = int32_t(p);
    _imageSize = int32_t(p * _py);
}

void qxImage::normalizeRowLayout()
{
    // Must be read before updateLayout replaces the stride. If none is set, it is derived from the
    // size: 48 bytes in 4 rows give 12.
    int64_t oldRow = _bytesPerRow > 0 ? _bytesPerRow : (_py ? _imageSize / int64_t(_py) : 0);
    int64_t oldSize = _imageSize;
    updateLayout();
    if (!_pImage || oldRow == _bytesPerRow || oldRow <= 0 || _compressed)
        return;
    uint8_t* block = newBlock(_imageSize);
    if (!block)
        return;
    std::memset(block, 0, size_t(_imageSize));
    // A stored row longer than the computed one gives only the computed bytes.
    int64_t copy = oldRow < _bytesPerRow ? oldRow : _bytesPerRow;
    // Only rows lying wholly inside the old block are copied; the rest stay zero. With a stride of
    // 12 and 40 old bytes, rows 0 to 2 are copied, but row 3 would end at 48.
    for (uint32_t y = 0; y < _py; ++y)
        if (int64_t(y + 1) * oldRow <= oldSize)
            std::memcpy(block + int64_t(y) * _bytesPerRow, _pImage + int64_t(y) * oldRow, size_t(copy));
    freeOwnedPixels();
    _pImage = block;
    _localImage = true;
}

void qxImage::toPortableLayout()
{
    if (_order == QX_GFX_IMAGE_ORDER_DX)
        reorderComponents();
    unpadRows();
}

void qxImage::toPlatformLayout()
{
    normalizeRowLayout();
    padRows();
    // RGBA order is relabelled as OGL first, because toggleOrderConvention knows only OGL and DX
    // and would refuse it.
    if (_order == QX_GFX_IMAGE_ORDER_OGL || _order == QX_GFX_IMAGE_ORDER_RGBA) {
        _order = QX_GFX_IMAGE_ORDER_OGL;
        reorderComponents();
    }
}

// ------------------------------------------------------------ Direct3D side

uint32_t qxImage::getD3DFormat() const
{
    // These three formats have a single component per pixel, so they are answered before the order
    // matters. Everything else needs DX order, and 0 means there is no matching code.
    switch (_pfmt) {
    case 0: return kD3dL8;
    case 1: return kD3dA8;
    case QX_GFX_TEXTURE_FORMAT_X_8: return kD3dP8;
    default: break;
    }
    if (_order != QX_GFX_IMAGE_ORDER_DX)
        return 0;
    switch (_pfmt) {
    case 2: return kD3dA4L4;
    case 3: return kD3dA8L8;
    case 4: return kD3dR3G3B2;
    case 5: return kD3dR8G8B8;
    case 7: return kD3dA8R8G8B8;
    case 8: return kD3dA1R5G5B5;
    case 9: return kD3dA4R4G4B4;
    case 10: return kD3dR5G6B5;
    case 11: return kD3dA8R3G3B2;
    case QX_GFX_TEXTURE_FORMAT_XA_88_16: return kD3dA8P8;
    default: return 0;
    }
}

int imageFormatFromD3DFormat(uint32_t f)
{
    switch (f) {
    case kD3dR8G8B8: return 5;
    case kD3dA8R8G8B8: case kD3dX8R8G8B8: return 7;
    case kD3dR5G6B5: return 10;
    case kD3dA1R5G5B5: case kD3dX1R5G5B5: return 8;
    case kD3dA4R4G4B4: case kD3dX4R4G4B4: return 9;
    case kD3dR3G3B2: return 4;
    case kD3dA8: return 1;
    case kD3dA8R3G3B2: return 11;
    case kD3dP8: return QX_GFX_TEXTURE_FORMAT_X_8;
    case kD3dL8: return 0;
    case kD3dA8L8: return 3;
    case kD3dA4L4: return 2;
    default: break;
    }
    if (f == qxFourCC('D', 'X', 'T', '1')) return 14;
    // DXT2 and DXT4 share one format here, so the exact code can no longer be told from _pfmt;
    // getDdsD3DFormat reads it from the header.
    if (f == qxFourCC('D', 'X', 'T', '2') || f == qxFourCC('D', 'X', 'T', '4')) return QX_GFX_TEXTURE_FORMAT_DDS;
    if (f == qxFourCC('D', 'X', 'T', '3')) return 15;
    if (f == qxFourCC('D', 'X', 'T', '5')) return 16;
    return QX_GFX_TEXTURE_FORMAT_INVALID;
}

bool isDxtFourCC(uint32_t code)
{
    for (char c = '1'; c <= '5'; ++c)
        if (code == qxFourCC('D', 'X', 'T', c)) return true;
    return false;
}

int qxDxtRowBytes(uint32_t fourCC, uint32_t width)
{
    // A 4 × 4 block takes 8 bytes in DXT1 and 16 in the others, so a width of 64, or 16 blocks,
    // gives 128 or 256 bytes per row of blocks.
    return (fourCC == qxFourCC('D', 'X', 'T', '1') ? 8 : 16) * int(qxDxtBlocksAlong(width));
}

namespace {
inline uint32_t word(const uint8_t* p, int offset)
{
    // Assembled byte by byte, lowest first, so neither the host's byte order nor the pointer's
    // alignment matters. The casts keep the top byte from being shifted into a signed int's sign
    // bit.
    return uint32_t(p[offset]) | uint32_t(p[offset + 1]) << 8 | uint32_t(p[offset + 2]) << 16 | uint32_t(p[offset + 3]) << 24;
}
inline void putWord(uint8_t* p, int offset, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[offset + i] = uint8_t(v >> (8 * i));
}
}  // namespace

uint32_t qxDdsHeaderFormat(const uint8_t* h)
{
    // Offsets count from the header's size field, after the file's magic word. A volume needs both
    // the depth flag and a nonzero depth; a block-compressed one matches none of the tests below
    // and yields 0.
    bool volume = (word(h, 4) & 0x800000) && word(h, 20) != 0;
    uint32_t flags = word(h, 76), bits = word(h, 84), fourCC = word(h, 80);
    if (!volume && (flags & 4) && isDxtFourCC(fourCC)) return fourCC;
    // Flags are compared whole, so an extra bit means no match. The masks then separate formats of
    // equal depth: at 16 bits with alpha, 0x8000 means one alpha bit and 0xF000 four.
    if (flags == 0x41 && bits == 32 && word(h, 100) == 0xFF000000u) return kD3dA8R8G8B8;
    if (flags == 0x40 && bits == 24) return kD3dR8G8B8;
    if (flags == 0x40 && bits == 16 && word(h, 92) == 0x7E0) return kD3dR5G6B5;
    if (flags == 0x41 && bits == 16 && word(h, 100) == 0x8000) return kD3dA1R5G5B5;
    if (flags == 0x41 && bits == 16 && word(h, 100) == 0xF000) return kD3dA4R4G4B4;
    return 0;
}

uint32_t qxImage::getDdsD3DFormat() const { return qxDdsHeaderFormat(_ddsHeader); }

void qxImage::fillDdsHeader(int format, uint32_t width, uint32_t height)
{
    std::memset(_ddsHeader, 0, sizeof _ddsHeader);
    putWord(_ddsHeader, 0, 124);
    putWord(_ddsHeader, 4, 0x81007);
    putWord(_ddsHeader, 8, height);
    putWord(_ddsHeader, 12, width);
    putWord(_ddsHeader, 24, 1);
    putWord(_ddsHeader, 72, 32);
    putWord(_ddsHeader, 76, 4);
    // The size field counts whole blocks: 64 × 32 is 16 × 8 = 128 blocks, so 1024 bytes at 8 per
    // block or 2048 at 16. For a format not listed, code and size stay zero and qxDdsHeaderFormat
    // returns 0.
    uint32_t blocks = qxDxtBlocksAlong(width) * qxDxtBlocksAlong(height);
    if (format == 13 || format == 14)
        putWord(_ddsHeader, 80, qxFourCC('D', 'X', 'T', '1')), putWord(_ddsHeader, 16, blocks * 8);
    else if (format == 15)
        putWord(_ddsHeader, 80, qxFourCC('D', 'X', 'T', '3')), putWord(_ddsHeader, 16, blocks * 16);
    else if (format == 16)
        putWord(_ddsHeader, 80, qxFourCC('D', 'X', 'T', '5')), putWord(_ddsHeader, 16, blocks * 16);
}

bool qxImage::copyClutToPaletteEntries(uint8_t (*entries)[4], uint32_t capacity, uint32_t* count)
{
    *count = 0;
    if (!_pClut)
        return false;
    _pClut->_clutDirty = true;
    uint32_t n = _pClut->_numEntries < capacity ? _pClut->_numEntries : capacity;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = _pClut->getEntry(i);
        // Stops at the first missing entry, so *count is the length of an unbroken run from entry
        // 0. It never exceeds capacity.
        if (!e) break;
        std::memcpy(entries[i], e, 4);
        *count = i + 1;
    }
    return *count > 0;
}

const char* qxFindExtension(const char* name) { return name ? std::strrchr(name, '.') : nullptr; }

// Both slash kinds count as separators. A name ending in one gives an empty string, and null gives
// null.
const char* qxFindFileNamePart(const char* name)
{
    const char* part = name;
    for (const char* p = name; p && *p; ++p)
        if (*p == '/' || *p == '\\') part = p + 1;
    return part;
}

int qxCompareColorBytes(const uint8_t* a, const uint8_t* b, int n)
{
    // Returns the difference at the first unequal byte, or 0 if the bytes compared are equal: 10,
    // 20, 30 against 10, 25, 30 gives -5. At most four bytes are looked at, even for a larger n.
    for (int i = 0; i < n && i < 4; ++i)
        if (a[i] != b[i] || i == n - 1) return int(a[i]) - int(b[i]);
    return 0;
}
