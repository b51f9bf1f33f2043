// The kit's one image record: a rectangle of pixels in one pixel format, with
// its component layout, row size, total size, optional palette and name.
// Creating a qxImage through the object model yields the class the back end
// binds (qxDx8Image, whose rows are padded to 4 bytes).
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxImageFormats.h"
#include "qxObject.h"
#include "qxObjectList.h"
#include "qxStringRef.h"

class qxClut;
class qxFile;
class qxImageConvert;

// Alignment of pixel blocks ("ImageData").
constexpr uint16_t kQxImageDataAlignment = 128;
// Largest pixel block a reader or an operation allocates.
constexpr int64_t kQxImageMaxBytes = int64_t(1) << 30;

class qxImage : public qxObject {
    QX_DECLARE_CLASS(qxImage, qxObject)

public:
    void destruct() override;

    virtual void copyFrom(const qxImage* source, bool copyData);
    virtual bool copySubImage(const qxImage* source, int x, int y, int width, int height);
    virtual bool scale(int width, int height, const qxImage* source);
    virtual bool makeNextMipLevel(const qxImage* source);
    virtual void setImageData(void* data, int32_t size);
    virtual void setWidth(uint32_t width) { _px = width & 0xFFFF; }
    virtual void setHeight(uint32_t height) { _py = height & 0xFFFF; }
    virtual void setFormat(int format);
    virtual uint8_t* allocateImageData();
    virtual void setOrder(int order) { _order = uint32_t(order); }
    virtual bool setup(const void* data, int format, int order, uint32_t width, uint32_t height);
    virtual bool loadFile(const char* name);
    virtual bool reorderComponents();
    virtual void setPixelSize(uint32_t count) { _pz = count & 0xFFFF; }
    virtual int setPixel(int x, int y, const void* source);
    virtual bool makeNextMipLevelFrom(const qxImage* source, bool pointSampling);
    virtual bool loadFileByExtension(const char* name);
    virtual bool readRawHeaderHook(qxFile*) { return false; }
    virtual bool writeRawHeaderHook(qxFile*) { return false; }
    virtual bool buildDdsHeader(int, const qxImage*) { return false; }
    virtual void alignRowBytes(int64_t*) const {}
    virtual bool readOldRawImage(qxFile* file);
    virtual bool toggleOrderConvention();

    // Layout.
    void updateLayout();
    int64_t computeSizes(int format, uint32_t width, uint32_t height, int32_t* size, uint32_t* components,
                         int32_t* rowBytes) const;
    uint32_t bitsPerPixel() const
    {
        return _bitsInt + _bitsIdx + _bitsRed + _bitsGrn + _bitsBlu + _bitsAlpha + _bitsDepth;
    }
    uint8_t* getPixelAddress(int x, int y) const
    {
        return _pImage + int64_t(y) * _bytesPerRow + int64_t(x) * _pz;
    }
    bool setupPortable(const void* data, int format, uint32_t width, uint32_t height);
    bool setupPlatform(const void* data, int format, uint32_t width, uint32_t height);
    void setPlatformOrder() { _order = QX_GFX_IMAGE_ORDER_DX; }
    static int getPlatformOrder() { return QX_GFX_IMAGE_ORDER_DX; }
    void setNameString(const char* name);
    const char* getNameString() const { return _pNameString.c_str(); }
    void setClut(qxClut* clut);
    qxClut* getClut() const { return _pClut; }
    void freeImageData();
    bool validatePaletteIndices() const;
    bool hasComponent(int component) const;
    int getComponentOffset(int component) const;
    void getAlphaAndIndexBits(uint32_t* indexOrLuminance, uint32_t* alpha, bool* palettised) const;
    // Whether the pixel block holds the rows the layout describes.
    bool pixelsCoverLayout() const;

    // Conversion.
    bool convert(int targetFormat, const qxImage* source = nullptr);
    bool canConvert(int targetFormat, qxImageConvert* converter) const;
    bool canConvertTo(int targetFormat) const;

    // Layouts.
    void toPortableLayout();
    void toPlatformLayout();
    void unpadRows();
    void padRows();
    void normalizeRowLayout();

    // Files.
    bool readRawImage(qxFile* file);
    bool readDdsFile(const char* name);
    bool readWithFreeImage(const char* name);
    bool saveRawImage(const char* name);
    bool saveAsPng(const char* name);
    // The readers on bytes in memory (the file readers use them; so do the fuzzers).
    bool readRawImageBytes(const uint8_t* data, uint64_t length);
    bool readOldRawImageBytes(const uint8_t* data, uint64_t length);
    bool readDdsBytes(const uint8_t* data, uint64_t length);
    bool readFreeImageBytes(const uint8_t* data, uint64_t length);
    void flipDdsRows(uint32_t d3dFormat);

    // Operations.
    bool pasteSubImage(const qxImage* source, int x, int y);
    bool flipVertical(const qxImage* source);
    bool mirrorHorizontal(const qxImage* source);
    bool rotate(const qxImage* source, float degrees);
    bool expandFrom(const qxImage* source);
    bool extractComponent(const qxImage* source, int component);
    bool setComponentFromImage(const qxImage* source, int component);
    int differenceMask(const qxImage* other, int threshold);
    bool halveAlpha();
    bool doubleAlpha();

    // Direct3D side.
    uint32_t getD3DFormat() const;
    uint32_t getDdsD3DFormat() const;
    bool copyClutToPaletteEntries(uint8_t (*entries)[4], uint32_t capacity, uint32_t* count);
    void fillDdsHeader(int format, uint32_t width, uint32_t height);

    uint32_t _px;
    uint32_t _py;
    uint32_t _pz;
    uint32_t _ps;
    uint32_t _order;
    uint32_t _bitsRed;
    uint32_t _bitsGrn;
    uint32_t _bitsBlu;
    uint32_t _bitsAlpha;
    int32_t _pfmt;
    int32_t _imageSize;
    uint8_t* _pImage;
    char* _pName;
    bool _localImage;
    uint32_t _bitsInt;
    qxClut* _pClut;
    uint32_t _bitsIdx;
    int32_t _bytesPerRow;
    bool _compressed;
    uint32_t _bitsDepth;
    qxStringRef _pNameString;
    // The DirectDraw surface description of DDS files. Every image keeps the
    // storage so the DDS reader and copies reach it; the DX image classes
    // describe it as their (run-time only) field.
    uint8_t _ddsHeader[124];

protected:
    void freeOwnedPixels();
    uint8_t* newBlock(int64_t size);
    bool adoptBytes(const uint8_t* data, int64_t size);
};

class qxMemoryImage : public qxImage {
    QX_DECLARE_CLASS(qxMemoryImage, qxImage)
};
class qxFileImage : public qxImage {
    QX_DECLARE_CLASS(qxFileImage, qxImage)
};
class qxImageList : public qxObjectList {
    QX_DECLARE_CLASS(qxImageList, qxObjectList)
};

// Direct3D 8 format codes.
enum : uint32_t {
    kD3dR8G8B8 = 20, kD3dA8R8G8B8 = 21, kD3dX8R8G8B8 = 22, kD3dR5G6B5 = 23, kD3dX1R5G5B5 = 24,
    kD3dA1R5G5B5 = 25, kD3dA4R4G4B4 = 26, kD3dR3G3B2 = 27, kD3dA8 = 28, kD3dA8R3G3B2 = 29,
    kD3dX4R4G4B4 = 30, kD3dA8P8 = 40, kD3dP8 = 41, kD3dL8 = 50, kD3dA8L8 = 51, kD3dA4L4 = 52,
};
constexpr uint32_t qxFourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
int imageFormatFromD3DFormat(uint32_t d3dFormat);
bool isDxtFourCC(uint32_t code);
int qxDxtRowBytes(uint32_t fourCC, uint32_t width);
uint32_t qxDdsHeaderFormat(const uint8_t* header);
const char* qxFindExtension(const char* name);
const char* qxFindFileNamePart(const char* name);
int qxCompareColorBytes(const uint8_t* a, const uint8_t* b, int n);

// Creates an image through the object model (the class the back end binds).
qxImage* qxCreateImage(qxMemoryPool* pool = nullptr);
// FreeImage with local plug-ins only, once per kit lifetime; the kit's exit
// de-initialises it.
void qxImageStartFreeImage();
