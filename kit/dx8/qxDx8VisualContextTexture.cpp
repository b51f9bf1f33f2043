// Textures of the Direct3D 8 context: numbered records whose device texture
// is made on first use in a format the adapter holds, filled from kit images
// converted to the format's upload layout, with mip levels, and bound to the
// texture units with their sampling states.
#include <algorithm>
#include <cstring>
#include <vector>

#include "qxCore.h"
#include "qxDx8FrameStatistics.h"
#include "qxDx8VisualContext.h"
#include "qxGfxEnums.h"
#include "qxImage.h"
#include "qxImageConvert.h"
#include "qxImageFormats.h"
#include "qxMemory.h"
#include "qxObjectList.h"
#include "qxRegistry.h"
#include "qxReport.h"

using namespace d3d8;

namespace {

constexpr int kGfx = 4;       // the GFX section of the kit's settings
// Size of the per-unit arrays and the bound for unit numbers, matching the eight texture stages of
// Direct3D 8.
constexpr int kUnits = 8;
// Records made up front. createTextureFull adds more in groups of four when the free ids run out.
constexpr int kFirstRecords = 64;
constexpr int kSourceBuffer = QX_GFX_TEXTURE_SOURCE_BUFFER;
constexpr int kAutoMipmaps = QX_GFX_TEXTURE_MODE_AUTO_GENERATE_MIPMAPS;
constexpr int kCube = 1;      // TEX_SOURCE_CUBE_ENV_MAP

// Bits of one format: red, green, blue, alpha, luminance, index, depth,
// stencil, bits per pixel, compressed.
struct Bits {
    // The tables below fill these by position, so the order of the members must not change.
    // Padding bits count in bpp but in no channel.
    uint8_t r, g, b, a, l, x, z, s, bpp, compressed;
    bool operator==(const Bits& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};

// Gives the channel widths of a kit format. Unlisted formats give all zeros, and realizeRecord
// then treats them as luminance, because no colour, index or depth width is set.
Bits kitBits(int format)
{
    switch (format) {
    case QX_GFX_TEXTURE_FORMAT_L_8: return {0, 0, 0, 0, 8, 0, 0, 0, 8, 0};
    case QX_GFX_TEXTURE_FORMAT_A_8: return {0, 0, 0, 8, 0, 0, 0, 0, 8, 0};
    case QX_GFX_TEXTURE_FORMAT_LA_44_8: return {0, 0, 0, 4, 4, 0, 0, 0, 8, 0};
    case QX_GFX_TEXTURE_FORMAT_LA_88_16: return {0, 0, 0, 8, 8, 0, 0, 0, 16, 0};
    case QX_GFX_TEXTURE_FORMAT_RGB_332_8: return {3, 3, 2, 0, 0, 0, 0, 0, 8, 0};
    case QX_GFX_TEXTURE_FORMAT_RGB_888_24: return {8, 8, 8, 0, 0, 0, 0, 0, 24, 0};
    case QX_GFX_TEXTURE_FORMAT_RGBA_2222_8: return {2, 2, 2, 2, 0, 0, 0, 0, 8, 0};
    case QX_GFX_TEXTURE_FORMAT_RGBA_8888_32: return {8, 8, 8, 8, 0, 0, 0, 0, 32, 0};
    case QX_GFX_TEXTURE_FORMAT_RGBA_5551_16: return {5, 5, 5, 1, 0, 0, 0, 0, 16, 0};
    case QX_GFX_TEXTURE_FORMAT_RGBA_4444_16: return {4, 4, 4, 4, 0, 0, 0, 0, 16, 0};
    case QX_GFX_TEXTURE_FORMAT_RGB_565_16: return {5, 6, 5, 0, 0, 0, 0, 0, 16, 0};
    case QX_GFX_TEXTURE_FORMAT_RGBA_3328_16: return {3, 3, 2, 8, 0, 0, 0, 0, 16, 0};
    case QX_GFX_TEXTURE_FORMAT_RGB_DXT1: case QX_GFX_TEXTURE_FORMAT_RGBA_DXT1: case QX_GFX_TEXTURE_FORMAT_DDS:
        // The ones are no real widths: they mark the format as colour with alpha, so it isn't
        // taken for luminance. A DDS image starts with this entry and gets its true widths in
        // realizeRecord.
        return {1, 1, 1, 1, 0, 0, 0, 0, 4, 1};
    case QX_GFX_TEXTURE_FORMAT_RGBA_DXT3: case QX_GFX_TEXTURE_FORMAT_RGBA_DXT5: return {2, 2, 2, 2, 0, 0, 0, 0, 8, 1};
    case QX_GFX_TEXTURE_FORMAT_Z_8: return {0, 0, 0, 0, 0, 0, 8, 0, 8, 0};
    case QX_GFX_TEXTURE_FORMAT_Z_16: return {0, 0, 0, 0, 0, 0, 16, 0, 16, 0};
    case QX_GFX_TEXTURE_FORMAT_Z_24: return {0, 0, 0, 0, 0, 0, 24, 0, 24, 0};
    case QX_GFX_TEXTURE_FORMAT_Z_32: return {0, 0, 0, 0, 0, 0, 32, 0, 32, 0};
    case QX_GFX_TEXTURE_FORMAT_X_8: return {0, 0, 0, 0, 0, 8, 0, 0, 8, 0};
    case QX_GFX_TEXTURE_FORMAT_X_4: return {0, 0, 0, 0, 0, 4, 0, 0, 4, 0};
    case QX_GFX_TEXTURE_FORMAT_XA_88_16: return {0, 0, 0, 8, 0, 8, 0, 0, 16, 0};
    default: return {};
    }
}

// Same table for device formats. X8R8G8B8 reports no alpha but 32 bits per pixel, so it meets an
// exact request for 8, 8, 8, 0 in setTextureColorBits.
Bits deviceBits(D3DFORMAT f)
{
    switch (f) {
    case D3DFMT_R8G8B8: return {8, 8, 8, 0, 0, 0, 0, 0, 24, 0};
    case D3DFMT_A8R8G8B8: return {8, 8, 8, 8, 0, 0, 0, 0, 32, 0};
    case D3DFMT_X8R8G8B8: return {8, 8, 8, 0, 0, 0, 0, 0, 32, 0};
    case D3DFMT_R5G6B5: return {5, 6, 5, 0, 0, 0, 0, 0, 16, 0};
    case D3DFMT_X1R5G5B5: return {5, 5, 5, 0, 0, 0, 0, 0, 16, 0};
    case D3DFMT_A1R5G5B5: return {5, 5, 5, 1, 0, 0, 0, 0, 16, 0};
    case D3DFMT_A4R4G4B4: return {4, 4, 4, 4, 0, 0, 0, 0, 16, 0};
    case D3DFMT_R3G3B2: return {3, 3, 2, 0, 0, 0, 0, 0, 8, 0};
    case D3DFMT_A8: return {0, 0, 0, 8, 0, 0, 0, 0, 8, 0};
    case D3DFMT_A8R3G3B2: return {3, 3, 2, 8, 0, 0, 0, 0, 16, 0};
    case D3DFMT_X4R4G4B4: return {4, 4, 4, 0, 0, 0, 0, 0, 16, 0};
    case D3DFMT_A8P8: return {0, 0, 0, 8, 0, 8, 0, 0, 16, 0};
    case D3DFMT_P8: return {0, 0, 0, 0, 0, 8, 0, 0, 8, 0};
    case D3DFMT_L8: return {0, 0, 0, 0, 8, 0, 0, 0, 8, 0};
    case D3DFMT_A8L8: return {0, 0, 0, 8, 8, 0, 0, 0, 16, 0};
    case D3DFMT_A4L4: return {0, 0, 0, 4, 4, 0, 0, 0, 8, 0};
    case D3DFMT_D16_LOCKABLE: case D3DFMT_D16: return {0, 0, 0, 0, 0, 0, 16, 0, 16, 0};
    case D3DFMT_D32: return {0, 0, 0, 0, 0, 0, 32, 0, 32, 0};
    case D3DFMT_D15S1: return {0, 0, 0, 0, 0, 0, 15, 1, 16, 0};
    case D3DFMT_D24S8: return {0, 0, 0, 0, 0, 0, 24, 8, 32, 0};
    case D3DFMT_D24X8: return {0, 0, 0, 0, 0, 0, 24, 0, 32, 0};
    case D3DFMT_D24X4S4: return {0, 0, 0, 0, 0, 0, 24, 4, 32, 0};
    case D3DFMT_DXT1: return {1, 1, 1, 1, 0, 0, 0, 0, 4, 1};
    case D3DFMT_DXT2: case D3DFMT_DXT3: case D3DFMT_DXT4: case D3DFMT_DXT5: return {2, 2, 2, 2, 0, 0, 0, 0, 8, 1};
    default: return {};
    }
}

// The layout a converted image is handed over in.
D3DFORMAT uploadFormat(D3DFORMAT f)
{
    switch (f) {
    // 24-bit and 3-3-2 textures are prepared as 32-bit pixels, and copyRows narrows them while
    // writing. R3G3B2 therefore never needs an image format of its own.
    case D3DFMT_R8G8B8: case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8: case D3DFMT_R3G3B2: return D3DFMT_A8R8G8B8;
    case D3DFMT_R5G6B5: return D3DFMT_R5G6B5;
    case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5: return D3DFMT_A1R5G5B5;
    case D3DFMT_A4R4G4B4: case D3DFMT_X4R4G4B4: return D3DFMT_A4R4G4B4;
    // Luminance and alpha textures share one two-byte layout, luminance first. copyRows picks the
    // byte or the half bytes that the device format wants.
    case D3DFMT_A8: case D3DFMT_L8: case D3DFMT_A8L8: case D3DFMT_A4L4: return D3DFMT_A8L8;
    case D3DFMT_A8R3G3B2: return D3DFMT_A8R3G3B2;
    case D3DFMT_P8: return D3DFMT_P8;
    case D3DFMT_DXT1: case D3DFMT_DXT2: case D3DFMT_DXT3: case D3DFMT_DXT4: case D3DFMT_DXT5: return f;
    // Depth formats and A8P8 end here. convertForUpload refuses them, so they cannot be filled
    // from an image.
    default: return D3DFMT_UNKNOWN;
    }
}

// The formats asked of the adapter. A format named by one of the choose functions must also be
// listed here, or firstHeld can never find it. The order doesn't matter, as the result is sorted.
const D3DFORMAT kProbeOrder[] = {
    D3DFMT_R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
    D3DFMT_A4R4G4B4, D3DFMT_R3G3B2, D3DFMT_A8, D3DFMT_A8R3G3B2, D3DFMT_X4R4G4B4, D3DFMT_A8P8, D3DFMT_P8,
    D3DFMT_L8, D3DFMT_A8L8, D3DFMT_A4L4, D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5,
    D3DFMT_D32, D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D24X8, D3DFMT_D16, D3DFMT_D16_LOCKABLE, D3DFMT_D15S1};

// Sampling bytes to device values (the kit's enumeration order).
DWORD addressMode(int wrap) { return wrap == QX_GFX_TEXTURE_WRAP_REPEAT || wrap == QX_GFX_TEXTURE_WRAP_REGION_REPEAT ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP; }
// Filter inside one level. Values 2 to 5 join this filter with one between levels: value 4 is
// linear here and point in mipFilter, value 3 the other way round. Out of range gives point.
DWORD sampleFilter(int f)
{
    static const DWORD kMap[6] = {D3DTEXF_POINT, D3DTEXF_LINEAR, D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_LINEAR, D3DTEXF_LINEAR};
    return f >= 0 && f < 6 ? kMap[f] : D3DTEXF_POINT;
}
// Filter between levels. Values 0 and 1 give NONE, so the device then samples only the top level,
// even when the texture has more.
DWORD mipFilter(int f)
{
    static const DWORD kMap[6] = {D3DTEXF_NONE, D3DTEXF_NONE, D3DTEXF_POINT, D3DTEXF_LINEAR, D3DTEXF_POINT, D3DTEXF_LINEAR};
    return f >= 0 && f < 6 ? kMap[f] : D3DTEXF_NONE;
}

// Reads a number from the GFX settings. The result starts as the default, so it has a defined
// value even if the read leaves it alone.
int gfxInt(const char* name, int defaultValue, bool store)
{
    int v = defaultValue;
    qxRegistryGetInt(qxGetCoreRegistry(), kGfx, name, &v, defaultValue, store);
    return v;
}
bool gfxBool(const char* name, bool defaultValue, bool store)
{
    bool v = defaultValue;
    qxRegistryGetBool(qxGetCoreRegistry(), kGfx, name, &v, defaultValue, store);
    return v;
}

// Gives up one count and clears the slot, so calling it again on the same slot does nothing.
void release(qxImage*& image)
{
    if (image)
        image->unref();
    image = nullptr;
}

}  // namespace

// One texture record.
struct qxDxTextureRecord {
    int format = QX_GFX_TEXTURE_FORMAT_RGBA_8888_32;
    uint8_t minFilter = QX_GFX_TEXTURE_FILTER_NEAREST;
    uint8_t magFilter = QX_GFX_TEXTURE_FILTER_NEAREST;
    uint8_t wrapS = QX_GFX_TEXTURE_WRAP_REPEAT;
    uint8_t wrapT = QX_GFX_TEXTURE_WRAP_REPEAT;
    int source = QX_GFX_TEXTURE_SOURCE_IMAGE;
    int mode = QX_GFX_TEXTURE_MODE_NONE;
    // Widths asked for by the kit format at first. Once a device format is chosen they hold that
    // format's widths.
    Bits bits{};
    // Stays UNKNOWN until realizeRecord or one of the bit setters chooses. A choice made before
    // realising is kept.
    D3DFORMAT deviceFormat = D3DFMT_UNKNOWN;
    // Tells convertForUpload to turn colour images grey for a texture that had to take a colour
    // format.
    bool luminance = false;
    // The size after createTextureFull's adjustments. Realising replaces it with the size the
    // device really gave.
    int width = -1, height = -1;
    int sourceType = 0;
    // One count is held on each image. A slot may be null until loaded, or after the images were
    // discarded.
    std::vector<qxImage*> images;
    IDirect3DTexture8* texture = nullptr;
    // How many units have this texture bound. bindTexture lowers state 4 to 3 when it reaches
    // zero.
    int bindCount = 0;
    // Block format found in the loaded image. realizeRecord takes it as the device format of a
    // compressed texture.
    D3DFORMAT ddsFormat = D3DFMT_UNKNOWN;
    // Bytes reported to the statistics. The same amount must be taken off when the device texture
    // goes, or the total drifts.
    int64_t memoryEstimate = 0;
    // Levels below the top one: a texture of four levels has 3 here.
    int extraLevels = 0;
    std::vector<qxImage*> mipImages;
    // Step in the record's life: 0 free, 1 created, 2 ready to be realised, 3 device texture made,
    // 4 bound to a unit. record() takes 0 as not there, and bindTexture refuses values below 2.
    int state = 0;

    // The four sampling bytes as one word (what a unit last had sent).
    int32_t packed() const { return int32_t(minFilter | magFilter << 8 | wrapS << 16 | uint32_t(wrapT) << 24); }
    // Drops the counts but keeps the slots, so the vectors still have the size that
    // loadTextureImages indexes into.
    void releaseImages()
    {
        for (qxImage*& i : images) release(i);
        for (qxImage*& i : mipImages) release(i);
    }
};

// Holds the records, the free numbers and the settings of one context. It is made in
// afterFieldsConstructed and deleted in beforeRelease, and the methods between use it without a
// null check.
struct qxDxTextureState {
    // Growing this vector can move the records, so a record pointer must not be kept across a call
    // that creates a texture.
    std::vector<qxDxTextureRecord> records;
    // Used as a stack: the number freed last is handed out first.
    std::vector<int> freeIds;
    // Device stage for each unit. Units are the kit's numbering, and calls to the device must go
    // through this table.
    int samplerTable[kUnits];
    // Must stay sorted, because firstHeld searches it by halving.
    std::vector<D3DFORMAT> formats;
    void* formatsDevice = nullptr;
    // Settings.
    bool forceSquare, prefer16, discardImages, forceMipMaps;
    int reductionFactor, minDimension, textureFilter, mipMin, mipMag, mipMip;

    // Finds the record of a handle or a bare index, since the mask removes the type bits. The
    // failure id -1 masks to HANDLE_MASK, which createTextureFull keeps beyond the end of the
    // table, so it gives null, as does a free record.
    qxDxTextureRecord* record(int id)
    {
        int index = id & qxDxVisualContext::HANDLE_MASK;
        return index < int(records.size()) && records[size_t(index)].state != 0 ? &records[size_t(index)] : nullptr;
    }
};

// ---------------------------------------------------------------- life

void qxDxVisualContext::afterFieldsConstructed(bool newObject)
{
    qxVisualContext::afterFieldsConstructed(newObject);
    auto* t = new qxDxTextureState;
    _textureState = t;
    t->forceSquare = gfxBool("forceSquareTextures", false, true);
    t->prefer16 = gfxBool("prefer16BitTextures", false, true);
    t->discardImages = gfxBool("discardOriginalTextureImages", false, true);
    t->forceMipMaps = gfxBool("forceMipMaps", false, false);
    t->reductionFactor = gfxInt("textureReductionFactor", 0, false);
    t->minDimension = gfxInt("minTextureDimension", 32, false);
    t->textureFilter = gfxInt("textureFilter", 2, false);
    t->mipMin = gfxInt("mipMapMinFilter", 2, false);
    t->mipMag = gfxInt("mipMapMagFilter", 2, false);
    t->mipMip = gfxInt("mipMapMipFilter", 2, false);
    t->records.resize(kFirstRecords);
    // Pushed from the highest down, so that the back of the stack is 0 and the first texture gets
    // index 0.
    for (int i = kFirstRecords - 1; i >= 0; --i)
        t->freeIds.push_back(i);
    for (int u = 0; u < kUnits; ++u) {
        // Unit and stage are the same until applyTextureSamplerTable brings in another order.
        t->samplerTable[u] = u;
    }
}

// Deletes the remaining textures while _textureState is still set, because deleteTexture works
// through it. The base is released last.
void qxDxVisualContext::beforeRelease()
{
    if (qxDxTextureState* t = _textureState) {
        for (int i = int(t->records.size()) - 1; i >= 0; --i)
            if (t->records[size_t(i)].state != 0)
                deleteTexture(i);
        delete t;
        _textureState = nullptr;
    }
    qxVisualContext::beforeRelease();
}

const std::vector<D3DFORMAT>& qxDxVisualContext::getSupportedTextureFormats()
{
    qxDxTextureState& t = *_textureState;
    // Built once a device exists (again after it changed).
    if (_device && t.formatsDevice != _device && getDxObject()) {
        t.formats.clear();
        D3DFORMAT adapter = getDxPresentParameters().BackBufferFormat;
        // CheckDeviceFormat needs a display format. Without one in the present parameters, the
        // common 32-bit format stands in.
        if (adapter == D3DFMT_UNKNOWN)
            adapter = D3DFMT_X8R8G8B8;
        for (D3DFORMAT f : kProbeOrder)
            if (SUCCEEDED(getDxObject()->CheckDeviceFormat(UINT(_adapterNumber), D3DDEVTYPE_HAL, adapter, 0,
                                                          D3DRTYPE_TEXTURE, f)))
                t.formats.push_back(f);
        // Needed by the binary search in firstHeld, which would miss formats in an unsorted list.
        std::sort(t.formats.begin(), t.formats.end());
        // Remembering the device makes later calls return the list at once. Before there is a
        // device the list is empty, and the choose functions then find nothing.
        t.formatsDevice = _device;
    }
    return t.formats;
}

// ---------------------------------------------------------------- creation

int qxDxVisualContext::createTexture(int w, int h, int format, int source, int mode)
{
    // Level count 0 means only the top level, unless the mode asks for automatic mip levels.
    return createTextureFull(w, h, format, source, mode, 0, 1, 0);
}

int qxDxVisualContext::createMipmappedTexture(int w, int h, int format, int source, int mode, int levels)
{
    return createTextureFull(w, h, format, source, mode, levels, 1, 0);
}

int qxDxVisualContext::createCubeTextureWithImages(int w, int h, int format, int source, int mode, int levels,
                                                   int imageCount)
{
    return createTextureFull(w, h, format, source, mode, levels, imageCount, kCube);
}

// Same path as createCubeTextureWithImages, with a slot for each of the six faces.
int qxDxVisualContext::createCubeTexture(int w, int h, int format, int source, int mode, int levels)
{
    return createTextureFull(w, h, format, source, mode, levels, 6, kCube);
}

// Fills a record and makes nothing on the device: that waits for realizeRecord. The size is
// adjusted in the order square, reduction, device limits, so the last step has the final say.
// Returns the handle, or -1 after reporting why.
int qxDxVisualContext::createTextureFull(int width, int height, int format, int source, int mode, int levelCount,
                                         int imageCount, int sourceType)
{
    qxDxTextureState& t = *_textureState;
    // Sides the device can hold; image counts of one or the six faces.
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF || imageCount < 1 ||
        imageCount > (sourceType == kCube ? 6 : 1) || levelCount < 0 || levelCount > 16) {
        qxReportError("qxDxVisualContext::createTexture: refused %d x %d with %d images and %d levels", width,
                      height, imageCount, levelCount);
        return -1;
    }
    if (t.freeIds.empty()) {
        // Keeps the table within what the handle mask can address, so that -1 cannot match a
        // record.
        if (t.records.size() + 4 > HANDLE_MASK) {
            qxReportError("qxDxVisualContext::createTexture: no texture id left");
            return -1;
        }
        int first = int(t.records.size());
        t.records.resize(t.records.size() + 4);
        // Pushed in falling order, so the lowest of the four new numbers is used first.
        for (int i = first + 3; i >= first; --i)
            t.freeIds.push_back(i);
    }
    int index = t.freeIds.back();
    t.freeIds.pop_back();
    qxDxTextureRecord& r = t.records[size_t(index)];
    // A reused number must not inherit the format, filters or size of the texture that had it
    // before.
    r = qxDxTextureRecord{};
    // Counts of 0 and 1 both mean the top level alone. A count of 5 gives 4 extra levels.
    r.extraLevels = levelCount >= 2 ? levelCount - 1 : 0;
    r.images.assign(size_t(imageCount), nullptr);
    if (sourceType == 0 || sourceType == kCube)
        r.sourceType = sourceType;
    r.format = format;
    r.source = source;
    // The forceMipMaps setting adds the automatic flag, whatever the caller asked for.
    r.mode = mode | (t.forceMipMaps ? kAutoMipmaps : 0);
    r.mipImages.assign(size_t(r.extraLevels), nullptr);
    r.state = 1;

    int w = width, h = height;
    if (t.forceSquare)
        w = h = std::max(w, h);
    // Halves a side once per step while it is above the minimum. With factor 2 and minimum 32, 256
    // x 64 becomes 128 x 32 and then 64 x 32. The bound of 16 steps limits a wild setting.
    for (int i = 0; i < t.reductionFactor && i < 16; ++i) {
        if (w > t.minDimension)
            w /= 2;
        if (h > t.minDimension)
            h /= 2;
    }
    // What the device takes: at most its largest side, powers of two where it asks for them.
    if (_device) {
        const D3DCAPS8& caps = getDxDeviceCaps();
        // Rounds a side up to a power of two if the device needs it, then cuts it to the largest
        // side: 100 becomes 128. A limit of 0 counts as no limit.
        auto fit = [&](int side, DWORD most) {
            if (caps.TextureCaps & D3DPTEXTURECAPS_POW2) {
                int p = 1;
                while (p < side) p <<= 1;
                side = p;
            }
            return most ? std::min(side, int(most)) : side;
        };
        w = fit(w, caps.MaxTextureWidth);
        h = fit(h, caps.MaxTextureHeight);
        if ((caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0)
            w = h = std::max(w, h);
    }
    r.width = w, r.height = h;
    r.bits = kitBits(format);
    // Formats without red, green and blue, such as L_8 and A_8, count as luminance. Uninterpreted
    // data keeps false.
    if (format != QX_GFX_TEXTURE_FORMAT_UNINTERPRETED)
        r.luminance = r.bits.r == 0 && r.bits.g == 0 && r.bits.b == 0;
    return index + HANDLE_TEXTURE;
}

// Gives the current record values. The size can differ from the one passed at creation, because of
// the adjustments there and in realizeRecord.
bool qxDxVisualContext::getTextureParameters(int id, qxGfxTextureParameters& p)
{
    qxDxTextureRecord* r = _textureState->record(id);
    if (!r)
        return false;
    p = {r->width, r->height, r->format, r->source, r->mode};
    return true;
}

// Gives the device texture back but keeps the record and its images, so the texture can be
// realised again under the same id. Returns 0 for an unknown id or for the texture now being drawn
// into, and 1 otherwise.
int qxDxVisualContext::releaseTextureResources(int id)
{
    qxDxTextureState& t = *_textureState;
    qxDxTextureRecord* r = t.record(id);
    if (!r)
        return 0;
    if (r->source == kSourceBuffer) {
        qxDxRenderDestination* current = getRenderDestinationRecord(_currentBuf);
        if (current && current->textureId == (id & HANDLE_MASK))
            return 0;
    }
    int index = id & HANDLE_MASK;
    // Takes the texture off its stages before the release, since the device holds a reference of
    // its own to a texture that is set.
    for (int u = 0; u < kUnits; ++u)
        if (_currentTexture[u] == index) {
            if (_device)
                getDxDevice()->SetTexture(DWORD(t.samplerTable[u]), nullptr);
            _currentTexture[u] = -1;
        }
    r->bindCount = 0;
    if (r->texture) {
        qxDx8Statistics::changeTextureBytes(-r->memoryEstimate);
        r->memoryEstimate = 0;
        r->texture->Release();
        r->texture = nullptr;
    }
    // A drawn-into texture goes back to 1, and makeDeviceTexture raises it again. Others go to 2,
    // so the next bind realises them from their images.
    r->state = r->source == kSourceBuffer ? 1 : 2;
    return 1;
}

void qxDxVisualContext::deleteTexture(int id)
{
    qxDxTextureState& t = *_textureState;
    qxDxTextureRecord* r = t.record(id);
    if (!r)
        return;
    releaseTextureResources(id);
    // The record keeps plain pointers, so the counts must be given up before it is overwritten
    // with a fresh one.
    r->releaseImages();
    *r = qxDxTextureRecord{};
    // From here the next createTextureFull may hand the same number out, so the caller must forget
    // the old id.
    t.freeIds.push_back(id & HANDLE_MASK);
}

// ---------------------------------------------------------------- images

qxImage* qxDxVisualContext::getTextureImage(int id)
{
    qxDxTextureRecord* r = _textureState->record(id);
    // The pointer is lent: no count is added, and the record may drop the image at the next load
    // or discard.
    return r && !r->images.empty() ? r->images[0] : nullptr;
}

namespace {
// The image in Direct3D component order: itself, or a reordered copy (one count for the caller).
qxImage* inDxOrder(qxImage* image)
{
    if (image->_order == QX_GFX_IMAGE_ORDER_DX) {
        // The extra count makes both ways out equal for the caller, who gives up one count whether
        // it got the original or a copy.
        image->ref();
        return image;
    }
    qxImage* copy = qxCreateImage(nullptr);
    if (!copy)
        return nullptr;
    copy->copyFrom(image, true);
    copy->toPlatformLayout();
    return copy;
}
}  // namespace

// Stores images in the record and, when the device texture already exists, uploads them at once.
// Otherwise it marks the record ready for realizeRecord.
bool qxDxVisualContext::loadTextureImages(int id, qxImageList* images, int level)
{
    qxDxTextureRecord* r = _textureState->record(id);
    if (!r || !images || images->getCount() < 1)
        return false;
    // Takes hold of the new image before letting go of the old one. Loading the image that is
    // already in the slot would otherwise risk destroying it first. A null image empties the slot.
    auto put = [](qxImage*& slot, qxImage* image) {
        qxImage* ordered = image ? inDxOrder(image) : nullptr;
        release(slot);
        slot = ordered;
    };
    // With a single image slot, level 0 is the top and levels 1 to extraLevels go to
    // mipImages[level - 1]. Other levels are refused.
    if (r->images.size() < 2) {
        auto* image = static_cast<qxImage*>(images->get(0));
        if (level == 0)
            put(r->images[0], image);
        else if (level >= 1 && level <= r->extraLevels)
            put(r->mipImages[size_t(level - 1)], image);
        else
            return false;
    } else {
        // With several faces the list fills the slots in order and level isn't used. Surplus
        // images are ignored, and missing ones leave their slots as they were.
        for (int i = 0; i < images->getCount() && i < int(r->images.size()); ++i)
            put(r->images[size_t(i)], static_cast<qxImage*>(images->get(i)));
    }
    if (r->texture)
        return uploadTexture(*r);
    if (r->bits.compressed && r->images[0]) {
        // The surface description of a DDS file, else the image's own block format.
        r->ddsFormat = D3DFORMAT(r->images[0]->getDdsD3DFormat());
        if (r->ddsFormat == D3DFMT_UNKNOWN) {
            int f = r->images[0]->_pfmt;
            r->ddsFormat = f == QX_GFX_TEXTURE_FORMAT_RGB_DXT1 || f == QX_GFX_TEXTURE_FORMAT_RGBA_DXT1 ? D3DFMT_DXT1
                         : f == QX_GFX_TEXTURE_FORMAT_RGBA_DXT3 ? D3DFMT_DXT3
                         : f == QX_GFX_TEXTURE_FORMAT_RGBA_DXT5 ? D3DFMT_DXT5 : D3DFMT_UNKNOWN;
        }
        const auto& formats = getSupportedTextureFormats();
        // Checked here so that the caller learns of an unusable format at load time. The list is
        // empty without a device, so compressed images need one first.
        if (std::find(formats.begin(), formats.end(), r->ddsFormat) == formats.end()) {
            qxReportError("qxDxVisualContext: the adapter holds no textures of compressed format %u",
                          unsigned(r->ddsFormat));
            return false;
        }
    }
    r->state = 2;
    return true;
}

// Realises a texture ahead of its first bind. It succeeds at once if the device texture exists,
// and fails for a record in state 1 whose source isn't a buffer.
bool qxDxVisualContext::makeDeviceTexture(int id)
{
    qxDxTextureRecord* r = _textureState->record(id);
    if (!r)
        return false;
    if (r->texture)
        return true;
    // A texture drawn into has no image: it only needs its device texture.
    if (r->state == 1 && r->source == kSourceBuffer)
        r->state = 2;
    return r->state == 2 && realizeRecord(*r);
}

// Like releaseTextureResources, but without the refusal for the texture now being drawn into,
// because a device reset needs those gone too. The units that had it are left unbound, so it must
// be bound again afterwards.
void qxDxVisualContext::dropDeviceTexture(int id)
{
    qxDxTextureRecord* r = _textureState->record(id);
    if (!r || !r->texture)
        return;
    const int index = id & HANDLE_MASK;
    for (int u = 0; u < kUnits; ++u)
        if (_currentTexture[u] == index) {
            if (_device)
                getDxDevice()->SetTexture(DWORD(_textureState->samplerTable[u]), nullptr);
            _currentTexture[u] = -1;
        }
    qxDx8Statistics::changeTextureBytes(-r->memoryEstimate);
    r->memoryEstimate = 0;
    r->bindCount = 0;
    r->texture->Release();
    r->texture = nullptr;
    r->state = r->source == kSourceBuffer ? 1 : 2;
}

void qxDxVisualContext::dropBufferTextures(bool restore)
{
    // Textures drawn into live in the device's default pool: a reset needs them gone.
    qxDxTextureState& t = *_textureState;
    // Call with false before the reset and true after it. Other textures are in the managed pool,
    // which Direct3D restores by itself, so they are skipped.
    for (size_t i = 0; i < t.records.size(); ++i) {
        const qxDxTextureRecord& r = t.records[i];
        if (r.state == 0 || r.source != kSourceBuffer)
            continue;
        if (restore)
            makeDeviceTexture(int(i) + HANDLE_TEXTURE);
        else
            dropDeviceTexture(int(i) + HANDLE_TEXTURE);
    }
}

// ---------------------------------------------------------------- formats

namespace {

// The first candidate the adapter holds, 0 when none.
D3DFORMAT firstHeld(const std::vector<D3DFORMAT>& held, std::initializer_list<D3DFORMAT> candidates)
{
    // The candidates are in order of preference, so the first hit is the best one. The held list
    // must be sorted.
    for (D3DFORMAT f : candidates)
        if (std::binary_search(held.begin(), held.end(), f))
            return f;
    return D3DFMT_UNKNOWN;
}

D3DFORMAT chooseColour(const std::vector<D3DFORMAT>& held, int r, int g, int b, int a, bool prefer16)
{
    // More than 16 bits in total asks for a wide format first, unless prefer16 is set. Widths 8,
    // 8, 8, 0 add up to 24 and try R8G8B8 first; 5, 6, 5, 0 add up to 16 and go on to the lists
    // below.
    if (r + g + b + a >= 17 && !prefer16) {
        if (a == 0)
            return firstHeld(held, {D3DFMT_R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5,
                                    D3DFMT_A1R5G5B5, D3DFMT_X4R4G4B4, D3DFMT_A4R4G4B4, D3DFMT_R3G3B2, D3DFMT_A8R3G3B2});
        return firstHeld(held, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_A1R5G5B5, D3DFMT_A8R3G3B2});
    }
    if (a == 0)
        return firstHeld(held, {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_R8G8B8, D3DFMT_X8R8G8B8,
                                D3DFMT_A8R8G8B8, D3DFMT_X4R4G4B4, D3DFMT_A4R4G4B4, D3DFMT_R3G3B2, D3DFMT_A8R3G3B2});
    // One bit of alpha starts with 1-5-5-5, which keeps more colour. More alpha starts with
    // 4-4-4-4, so 8, 8, 8, 8 with prefer16 becomes A4R4G4B4 where the adapter holds it.
    if (a == 1)
        return firstHeld(held, {D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8, D3DFMT_A8R3G3B2});
    return firstHeld(held, {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8, D3DFMT_A8R3G3B2, D3DFMT_A1R5G5B5});
}

D3DFORMAT chooseLuminance(const std::vector<D3DFORMAT>& held, int l, int a)
{
    if (l > 0 && a > 0)
        return firstHeld(held, {D3DFMT_A8L8, D3DFMT_A8R8G8B8, D3DFMT_A4L4, D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2,
                                D3DFMT_A1R5G5B5});
    if (a > 0)
        return firstHeld(held, {D3DFMT_A8, D3DFMT_A8L8, D3DFMT_A8R3G3B2, D3DFMT_A8R8G8B8, D3DFMT_A4L4,
                                D3DFMT_A4R4G4B4});
    return firstHeld(held, {D3DFMT_L8, D3DFMT_A8L8, D3DFMT_R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5,
                            D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_A4L4, D3DFMT_X4R4G4B4, D3DFMT_A4R4G4B4,
                            D3DFMT_R3G3B2, D3DFMT_A8R3G3B2});
}

// Falls back from palette formats to plain colour. With prefer16 the 32-bit format is left out of
// the list, so the choice can fail where it would otherwise succeed.
D3DFORMAT chooseIndex(const std::vector<D3DFORMAT>& held, int a, bool prefer16)
{
    if (a > 0)
        return prefer16 ? firstHeld(held, {D3DFMT_A8P8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4})
                        : firstHeld(held, {D3DFMT_A8P8, D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4});
    return prefer16 ? firstHeld(held, {D3DFMT_P8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4})
                    : firstHeld(held, {D3DFMT_P8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8});
}

// A request with stencil bits only accepts formats that have some. Without stencil, more than 16
// depth bits start with the deep formats and fall to 16, and smaller requests go the other way.
D3DFORMAT chooseDepth(const std::vector<D3DFORMAT>& held, int z, int s)
{
    if (s > 0)
        return firstHeld(held, {D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D15S1});
    if (z > 16)
        return firstHeld(held, {D3DFMT_D32, D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D24X8, D3DFMT_D16,
                                D3DFMT_D16_LOCKABLE, D3DFMT_D15S1});
    return firstHeld(held, {D3DFMT_D16, D3DFMT_D16_LOCKABLE, D3DFMT_D15S1, D3DFMT_D24X8, D3DFMT_D24X4S4,
                            D3DFMT_D24S8, D3DFMT_D32});
}

inline int clampBits(int v, int most) { return std::max(0, std::min(v, most)); }

}  // namespace

// Chooses the device format for a colour request before the texture is realised. With
// acceptNearest unset, the widths must match exactly: 8, 8, 8, 0 accepts X8R8G8B8 but not R5G6B5.
// The record changes only on success.
bool qxDxVisualContext::setTextureColorBits(int id, int red, int green, int blue, int alpha, int palettised,
                                            int acceptNearest)
{
    qxDxTextureRecord* r = _textureState->record(id);
    // The format is fixed once the device texture exists, so it can no longer be changed then.
    if (!r || r->texture || palettised)
        return false;
    red = clampBits(red, 8), green = clampBits(green, 8), blue = clampBits(blue, 8), alpha = clampBits(alpha, 8);
    D3DFORMAT f = chooseColour(getSupportedTextureFormats(), red, green, blue, alpha, _textureState->prefer16);
    if (f == D3DFMT_UNKNOWN)
        return false;
    Bits b = deviceBits(f);
    if (!acceptNearest && (b.r != red || b.g != green || b.b != blue || b.a != alpha))
        return false;
    r->deviceFormat = f;
    r->bits = b;
    r->luminance = false;
    return true;
}

// The luminance counterpart of setTextureColorBits. A colour format standing in for L8 reports no
// luminance width, so it passes only with acceptNearest.
bool qxDxVisualContext::setTextureLuminanceAlphaBits(int id, int luminance, int alpha, int palettised,
                                                     int acceptNearest)
{
    qxDxTextureRecord* r = _textureState->record(id);
    if (!r || r->texture || palettised)
        return false;
    luminance = clampBits(luminance, 8), alpha = clampBits(alpha, 8);
    D3DFORMAT f = chooseLuminance(getSupportedTextureFormats(), luminance, alpha);
    if (f == D3DFMT_UNKNOWN)
        return false;
    Bits b = deviceBits(f);
    if (!acceptNearest && (b.l != luminance || b.a != alpha))
        return false;
    r->deviceFormat = f;
    r->bits = b;
    r->luminance = true;
    return true;
}

// Reports the kit format's widths until a device format is chosen, and the device's afterwards.
// The last argument is left untouched.
bool qxDxVisualContext::getTextureColorBits(int id, int& red, int& green, int& blue, int& alpha, int& palettised,
                                            int&)
{
    qxDxTextureRecord* r = _textureState->record(id);
    if (!r)
        return false;
    red = r->bits.r, green = r->bits.g, blue = r->bits.b, alpha = r->bits.a, palettised = r->bits.x != 0;
    return true;
}

bool qxDxVisualContext::getTextureLuminanceAlphaBits(int id, int& luminance, int& alpha, int& palettised, int&)
{
    qxDxTextureRecord* r = _textureState->record(id);
    if (!r)
        return false;
    luminance = r->bits.l, alpha = r->bits.a, palettised = r->bits.x != 0;
    return true;
}

// ---------------------------------------------------------------- realise and upload

namespace {

// Rows of the upload layout into a locked level of the device format: the
// same bytes, or the few narrower layouts the upload formats stand for.
bool copyRows(const qxImage* image, D3DFORMAT upload, D3DFORMAT device, const D3DLOCKED_RECT& locked, int width,
              int height)
{
    const uint8_t* source = image->_pImage;
    auto* out = static_cast<uint8_t*>(locked.pBits);
    Bits ub = deviceBits(upload);
    if (ub.compressed) {
        // Blocks cover 4 x 4 pixels, and part blocks count as whole. A DXT1 level of 10 x 6 has 3
        // blocks of 8 bytes in a row and 2 rows, 48 bytes in all.
        int blockRows = std::max(1, (height + 3) / 4);
        int rowBytes = std::max(1, (width + 3) / 4) * (upload == D3DFMT_DXT1 ? 8 : 16);
        // Compared with the size of the image's buffer before copying, so a short image fails
        // instead of being read past its end.
        if (int64_t(rowBytes) * blockRows > image->_imageSize)
            return false;
        // Rows are copied one at a time because the device's pitch may be larger than the bytes of
        // a row.
        for (int y = 0; y < blockRows; ++y)
            std::memcpy(out + int64_t(y) * locked.Pitch, source + int64_t(y) * rowBytes, size_t(rowBytes));
        return true;
    }
    int inBytes = ub.bpp / 8;
    int outBytes = std::max(1, deviceBits(device).bpp / 8);
    // The last row counts only its pixels, not its padding, so an image that ends right after its
    // last pixel is still accepted.
    if (int64_t(image->_bytesPerRow) * (height - 1) + int64_t(width) * inBytes > image->_imageSize)
        return false;
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = source + int64_t(y) * image->_bytesPerRow;
        uint8_t* row = out + int64_t(y) * locked.Pitch;
        // Equal pixel sizes need no rearranging: A1R5G5B5 bytes serve X1R5G5B5 as they are, since
        // the device ignores the top bit.
        if (device == upload || outBytes == inBytes) {
            std::memcpy(row, in, size_t(width) * size_t(inBytes));
            continue;
        }
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = in + x * inBytes;
            uint8_t* q = row + x * outBytes;
            switch (device) {
            // Drops the fourth byte, alpha, of each 32-bit pixel.
            case D3DFMT_R8G8B8: q[0] = p[0], q[1] = p[1], q[2] = p[2]; break;
            // The bytes come as blue, green, red. Red 0xFF, green 0x80 and blue 0x40 give 0xE0 |
            // 0x10 | 0x01 = 0xF1.
            case D3DFMT_R3G3B2: q[0] = uint8_t((p[2] & 0xE0) | (p[1] & 0xE0) >> 3 | p[0] >> 6); break;
            case D3DFMT_L8: q[0] = p[0]; break;
            case D3DFMT_A8: q[0] = p[1]; break;
            // Alpha keeps its upper half in place and luminance moves to the lower half: alpha
            // 0xC8 and luminance 0x5F give 0xC5.
            case D3DFMT_A4L4: q[0] = uint8_t((p[1] & 0xF0) | p[0] >> 4); break;
            default: return false;
            }
        }
    }
    return true;
}

}  // namespace

// The image in the upload layout of the device format (a new count for the caller).
qxImage* qxDxVisualContext::convertForUpload(qxImage* image, D3DFORMAT device, bool luminance, D3DFORMAT* upload)
{
    *upload = uploadFormat(device);
    if (*upload == D3DFMT_UNKNOWN || !image || !image->_pImage) {
        qxReportError("qxDxVisualContext: no upload layout for texture format %u", unsigned(device));
        return nullptr;
    }
    if (image->_order != QX_GFX_IMAGE_ORDER_DX && image->_order != QX_GFX_IMAGE_ORDER_OGL) {
        qxReportError("qxDxVisualContext: texture images in component order %u cannot be uploaded",
                      unsigned(image->_order));
        return nullptr;
    }
    qxImage* work = inDxOrder(image);
    if (!work)
        return nullptr;
    // For block formats the image keeps its own format as the target, so no conversion takes
    // place.
    int target = imageFormatFromD3DFormat(*upload);
    if (target == QX_GFX_TEXTURE_FORMAT_DDS)
        target = work->_pfmt;
    auto convertTo = [](qxImage* from, int format) -> qxImage* {
        qxImage* to = qxCreateImage(nullptr);
        if (to && !to->convert(format, from)) {
            to->unref();
            to = nullptr;
        }
        return to;
    };
    // Runs the conversions one after another and holds just the latest image. After a failed step
    // current is null, the other steps do nothing, and null is returned.
    auto chain = [&](std::initializer_list<int> formats) {
        qxImage* current = work;
        current->ref();
        for (int f : formats) {
            qxImage* next = current ? convertTo(current, f) : nullptr;
            if (current)
                current->unref();
            current = next;
        }
        return current;
    };
    const int from = work->_pfmt;
    auto packedColour = [](int f) { return f == QX_GFX_TEXTURE_FORMAT_RGBA_8888_32 || f == QX_GFX_TEXTURE_FORMAT_RGB_888_24 || f == QX_GFX_TEXTURE_FORMAT_RGBA_5551_16 || f == QX_GFX_TEXTURE_FORMAT_RGBA_4444_16 || f == QX_GFX_TEXTURE_FORMAT_RGB_565_16 || f == QX_GFX_TEXTURE_FORMAT_RGBA_3328_16; };
    qxImage* result = nullptr;
    // True when colour must lose its hue: a luminance texture in a colour format, or 24-bit colour
    // going into luminance and alpha. The chains below pass through LA_88 for that; pairs they
    // don't list are converted directly.
    const bool grey = (luminance && packedColour(target) && (packedColour(from) || from == QX_GFX_TEXTURE_FORMAT_LA_44_8)) ||
                      (from == QX_GFX_TEXTURE_FORMAT_RGB_888_24 && target == QX_GFX_TEXTURE_FORMAT_LA_88_16);
    const int la88 = QX_GFX_TEXTURE_FORMAT_LA_88_16, rgba = QX_GFX_TEXTURE_FORMAT_RGBA_8888_32;
    if (grey && from == QX_GFX_TEXTURE_FORMAT_LA_44_8 && target == rgba)
        result = chain({la88, rgba});
    else if (grey && from == QX_GFX_TEXTURE_FORMAT_RGB_888_24 && target == la88)
        result = chain({rgba, la88});
    else if (grey && from == QX_GFX_TEXTURE_FORMAT_RGB_888_24 && target == rgba)
        result = chain({rgba, la88, rgba});
    else if (grey && from == rgba && target == la88)
        result = chain({la88});
    else if (grey && from == rgba && target == rgba)
        result = chain({la88, rgba});
    else if (from != target)
        result = chain({target});
    else {
        // No conversion needed: the extra count balances the unref of work below, so the caller
        // still owns one.
        result = work;
        result->ref();
    }
    work->unref();
    if (!result)
        qxReportError("qxDxVisualContext: texture image of format %d does not convert to format %d", from, target);
    return result;
}

// Converts one image, fits it to the level and copies it in. r.texture must exist already. A null
// image fails without a report, which uploadTexture relies on to end its loop over given mip
// images.
bool qxDxVisualContext::uploadLevel(qxDxTextureRecord& r, int level, qxImage* image)
{
    if (!image)
        return false;
    D3DFORMAT upload;
    qxImage* converted = convertForUpload(image, r.deviceFormat, r.luminance, &upload);
    if (!converted)
        return false;
    D3DSURFACE_DESC desc{};
    D3DLOCKED_RECT locked{};
    bool ok = SUCCEEDED(r.texture->GetLevelDesc(UINT(level), &desc));
    // The whole image fills the level: a level of another size (reduced,
    // squared or rounded by the device) takes it point-sampled.
    if (ok && !deviceBits(upload).compressed && (desc.Width != converted->_px || desc.Height != converted->_py)) {
        qxImage* sized = qxCreateImage(nullptr);
        ok = sized && sized->scale(int(desc.Width), int(desc.Height), converted);
        // The old image is given up even when scaling failed. ok is then false, and converted may
        // be null, so the steps below test both.
        converted->unref();
        converted = sized;
    }
    // Blocks are not scaled, so their size can differ from the level's. The smaller of the two
    // keeps the copy inside both.
    int width = ok ? std::min(int(desc.Width), int(converted->_px)) : 0;
    int height = ok ? std::min(int(desc.Height), int(converted->_py)) : 0;
    ok = ok && SUCCEEDED(r.texture->LockRect(UINT(level), &locked, nullptr, 0));
    if (ok) {
        ok = copyRows(converted, upload, r.deviceFormat, locked, width, height);
        // Unlocks even when the copy failed, as the level must not stay locked.
        r.texture->UnlockRect(UINT(level));
    }
    if (converted)
        converted->unref();
    if (!ok)
        qxReportError("qxDxVisualContext: texture level %d could not be filled", level);
    return ok;
}

namespace {

// Converts image's rows straight into a locked rectangle of the device
// format when one row routine does the whole conversion (no grey rules, no
// palette, no blocks, no second narrowing on the way in): a tile each frame
// then needs no image in between. False when the image takes the general path.
bool convertRowsInto(qxImage* image, D3DFORMAT device, bool luminance, IDirect3DTexture8* texture, int x, int y,
                     bool* ok)
{
    // The return value says whether this path took the image, and *ok whether the copy worked. A
    // failed lock thus returns true with *ok false, and the caller doesn't try the general path.
    const D3DFORMAT upload = uploadFormat(device);
    // The routine writes the upload layout straight into the texture, so the device format must
    // have the same pixel size, and there may be no palette, blocks or grey step.
    if (upload == D3DFMT_UNKNOWN || luminance || !image->_pImage || image->_order != QX_GFX_IMAGE_ORDER_DX ||
        image->_pClut || deviceBits(upload).compressed || deviceBits(device).bpp != deviceBits(upload).bpp)
        return false;
    const int from = image->_pfmt, target = imageFormatFromD3DFormat(upload);
    if (from == target || target == QX_GFX_TEXTURE_FORMAT_LA_88_16 || target == QX_GFX_TEXTURE_FORMAT_DDS ||
        isDxtFormat(from) || isClutFormat(from) || (target >= 21 && target <= 25) || !image->pixelsCoverLayout())
        return false;
    qxImageConvert* converter = qxCreateImageConvert();
    if (!converter)
        return false;
    converter->ref();
    qxImageRoutine routine = image->canConvert(target, converter)
                                 ? converter->getConversionRoutine(int(image->_order), from, target, image->_px,
                                                                   image->_py)
                                 : nullptr;
    converter->unref();
    if (!routine)
        return false;
    const int w = int(image->_px), h = int(image->_py);
    // Right and bottom lie just outside the rectangle, as Direct3D expects.
    const RECT rect{LONG(x), LONG(y), LONG(x + w), LONG(y + h)};
    D3DLOCKED_RECT locked{};
    *ok = SUCCEEDED(texture->LockRect(0, &locked, &rect, 0));
    if (*ok) {
        for (int row = 0; row < h; ++row)
            routine(static_cast<uint8_t*>(locked.pBits) + int64_t(row) * locked.Pitch,
                    image->_pImage + int64_t(row) * image->_bytesPerRow, uint32_t(w), nullptr);
        texture->UnlockRect(0);
    }
    return true;
}

}  // namespace

// Writes pixels at x, y into the top level of a realised texture. The image isn't scaled, so it
// must fit there. Lower levels and the record's images are not updated, so a texture rebuilt later
// from its images lacks these pixels.
bool qxDxVisualContext::writeTextureRect(int id, qxImage* image, int x, int y)
{
    qxDxTextureRecord* r = _textureState->record(id);
    if (!r || !r->texture || !image)
        return false;
    bool direct = false;
    if (convertRowsInto(image, r->deviceFormat, r->luminance, r->texture, x, y, &direct)) {
        if (!direct)
            qxReportError("qxDxVisualContext: %u x %u pixels could not be copied into texture %d", image->_px,
                          image->_py, id & HANDLE_MASK);
        return direct;
    }
    D3DFORMAT upload;
    qxImage* converted = convertForUpload(image, r->deviceFormat, r->luminance, &upload);
    if (!converted)
        return false;
    const int w = int(converted->_px), h = int(converted->_py);
    const RECT rect{LONG(x), LONG(y), LONG(x + w), LONG(y + h)};
    D3DLOCKED_RECT locked{};
    // Compressed layouts are turned down before the lock, so nothing needs unlocking for them.
    bool ok = !deviceBits(upload).compressed && SUCCEEDED(r->texture->LockRect(0, &locked, &rect, 0));
    if (ok) {
        ok = copyRows(converted, upload, r->deviceFormat, locked, w, h);
        r->texture->UnlockRect(0);
    }
    converted->unref();
    if (!ok)
        qxReportError("qxDxVisualContext: %d x %d pixels could not be copied into texture %d", w, h, id & HANDLE_MASK);
    return ok;
}

// Fills the levels of an existing device texture: the top from the first image, the others either
// by filtering or from the loaded mip images. Cube records fail at once.
bool qxDxVisualContext::uploadTexture(qxDxTextureRecord& r)
{
    qxDxTextureState& t = *_textureState;
    if (r.sourceType != 0)
        return false;
    if (!uploadLevel(r, 0, r.images[0]))
        return false;
    int levels = int(r.texture->GetLevelCount());
    if (r.extraLevels > 0 && (r.mode & kAutoMipmaps)) {
        // A box filter from each level to the next. Blocks are filtered as
        // decoded pixels and compressed again on their way to the level.
        qxImage* level = r.images[0];
        // Counted so that the loop can release each level the same way, while the record keeps its
        // own count on the first image.
        level->ref();
        if (isDxtFormat(level->_pfmt)) {
            qxImage* decoded = qxCreateImage(nullptr);
            if (!decoded || !decoded->convert(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, level)) {
                if (decoded) decoded->unref();
                decoded = nullptr;
            }
            level->unref();
            level = decoded;
        }
        bool built = level != nullptr;
        for (int i = 1; i < levels && built; ++i) {
            qxImage* next = qxCreateImage(nullptr);
            // Each level is filtered from the one before it, not from its converted upload, so the
            // losses of a narrow device format don't add up.
            built = next && next->makeNextMipLevel(level) && uploadLevel(r, i, next);
            // Only now is the previous level no longer needed. next takes its place, and if it is
            // null the loop has already been told to stop.
            level->unref();
            level = next;
        }
        if (level)
            level->unref();
        if (!built) {
            qxReportError("qxDxVisualContext: the mip levels of a texture of format %d could not be built",
                          r.images[0]->_pfmt);
            return false;
        }
    } else {
        // Copies the given mip images in order. The first missing one ends the loop, and the
        // upload still counts as done.
        for (int i = 0; i < r.extraLevels && i + 1 < levels; ++i)
            if (!uploadLevel(r, i + 1, r.mipImages[size_t(i)]))
                break;
    }
    // Saves memory once the device has the pixels. After this the texture can't be rebuilt from
    // the record until images are loaded again.
    if (t.discardImages)
        r.releaseImages();
    return true;
}

// Realises a texture that is ready. One already made but not bound is only preloaded, which asks
// Direct3D to move a managed texture to video memory before its first draw.
int qxDxVisualContext::realizeTexture(int id)
{
    qxDxTextureRecord* r = _textureState->record(id);
    if (!r)
        return 0;
    switch (r->state) {
    case 2: return realizeRecord(*r) ? 1 : 0;
    case 3: if (r->texture) r->texture->PreLoad(); return 1;
    case 4: return 1;
    default: return 0;
    }
}

// Chooses the device format if still open, creates the texture, takes over the size and format the
// device gave, and uploads the images. On failure it returns false and leaves state at 2, so a
// later bind tries again.
bool qxDxVisualContext::realizeRecord(qxDxTextureRecord& r)
{
    if (!_device)
        return false;
    // Works the handle out from the position in the table, so r must be an element of records and
    // not a copy.
    int id = int(&r - _textureState->records.data()) + HANDLE_TEXTURE;
    if (r.deviceFormat == D3DFMT_UNKNOWN) {
        Bits b = r.bits;
        bool chosen;
        // Compressed textures need the block format that loadTextureImages found. It stays UNKNOWN
        // when no image was loaded.
        if (b.compressed)
            chosen = (r.deviceFormat = r.ddsFormat) != D3DFMT_UNKNOWN;
        else if (b.r || b.g || b.b)
            chosen = setTextureColorBits(id, b.r, b.g, b.b, b.a, false, true);
        else if (b.x) {
            D3DFORMAT f = chooseIndex(getSupportedTextureFormats(), b.a, _textureState->prefer16);
            if ((chosen = f != D3DFMT_UNKNOWN))
                r.deviceFormat = f, r.bits = deviceBits(f);
        } else if (b.z) {
            D3DFORMAT f = chooseDepth(getSupportedTextureFormats(), b.z, b.s);
            if ((chosen = f != D3DFMT_UNKNOWN))
                r.deviceFormat = f, r.bits = deviceBits(f);
        } else
            chosen = setTextureLuminanceAlphaBits(id, b.l, b.a, false, true);
        if (!chosen) {
            qxReportError("qxDxVisualContext: the adapter holds no texture format for kit format %d", r.format);
            return false;
        }
        if (b.compressed)
            r.bits = deviceBits(r.deviceFormat);
    }
    if (r.sourceType == kCube) {
        qxReportError("qxDxVisualContext: cube textures are not supported");
        return false;
    }
    // 0 asks Direct3D for the full chain down to 1 x 1. Otherwise the count includes the top
    // level: 3 extra levels ask for 4.
    UINT levels = (r.mode & kAutoMipmaps) ? 0 : UINT(r.extraLevels >= 1 ? r.extraLevels + 1 : 1);
    // Direct3D allows render targets only in the default pool. Image textures go in the managed
    // pool and so survive a device reset.
    bool buffer = r.source == kSourceBuffer;
    IDirect3DTexture8* texture = nullptr;
    if (FAILED(getDxDevice()->CreateTexture(UINT(r.width), UINT(r.height), levels,
                                            buffer ? D3DUSAGE_RENDERTARGET : 0, r.deviceFormat,
                                            buffer ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED, &texture)) ||
        !texture) {
        qxReportError("qxDxVisualContext: a %d x %d texture of format %u could not be made", r.width, r.height,
                      unsigned(r.deviceFormat));
        return false;
    }
    // Set before the upload, because uploadLevel writes through the record.
    r.texture = texture;
    // With the full chain the count is known only now: 256 x 256 gives 9 levels, so 8 extra ones.
    if (levels == 0)
        r.extraLevels = int(texture->GetLevelCount()) - 1;
    D3DSURFACE_DESC desc{};
    if (SUCCEEDED(texture->GetLevelDesc(0, &desc))) {
        // The device may round the size up or replace the format. Later conversions and scaling
        // must go by what it really made.
        r.width = int(desc.Width), r.height = int(desc.Height);
        if (desc.Format != r.deviceFormat)
            r.deviceFormat = desc.Format, r.bits = deviceBits(desc.Format);
    }
    // Bytes of the top level, then a sixteenth more a level (64-bit: large
    // textures overflow 32 bits).
    int64_t e = int64_t(r.bits.bpp) * r.height * r.width / 8, g = e;
    for (int i = 0; i < r.extraLevels; ++i) {
        g >>= 4;
        e += g;
    }
    r.memoryEstimate = e;
    qxDx8Statistics::changeTextureBytes(e);
    if (!buffer && !uploadTexture(r)) {
        // Undoes the steps above in full: statistics, estimate, device texture and pointer.
        // Drawn-into textures never come here, as they have no image to upload.
        qxDx8Statistics::changeTextureBytes(-e);
        r.memoryEstimate = 0;
        texture->Release();
        r.texture = nullptr;
        return false;
    }
    r.state = 3;
    return true;
}

// ---------------------------------------------------------------- binding and sampling

namespace {
struct SamplerValues {
    DWORD mag, min, mip, u, v;
};
}  // namespace

static SamplerValues samplerValues(const qxDxTextureState& t, const qxDxTextureRecord& r)
{
    // With forceMipMaps the three filters come from the settings, which are passed on as Direct3D
    // filter numbers without translation. Their default of 2 is linear. Wrapping still follows the
    // texture.
    if (t.forceMipMaps)
        return {DWORD(t.mipMag), DWORD(t.mipMin), DWORD(t.mipMip), addressMode(r.wrapS), addressMode(r.wrapT)};
    return {sampleFilter(r.magFilter), sampleFilter(r.minFilter), mipFilter(r.minFilter), addressMode(r.wrapS),
            addressMode(r.wrapT)};
}

// Sends the five sampling states to the unit's stage and notes what was sent. Direct3D 8 keeps
// these states per stage, not per texture, so a unit needs them again when its texture differs in
// them.
void qxDxVisualContext::sendSamplerStates(int unit, const qxDxTextureRecord& r)
{
    qxDxTextureState& t = *_textureState;
    SamplerValues s = samplerValues(t, r);
    DWORD stage = DWORD(t.samplerTable[unit]);
    IDirect3DDevice8* device = getDxDevice();
    if (device) {
        device->SetTextureStageState(stage, D3DTSS_MAGFILTER, s.mag);
        device->SetTextureStageState(stage, D3DTSS_MINFILTER, s.min);
        device->SetTextureStageState(stage, D3DTSS_MIPFILTER, s.mip);
        device->SetTextureStageState(stage, D3DTSS_ADDRESSU, s.u);
        device->SetTextureStageState(stage, D3DTSS_ADDRESSV, s.v);
    }
    // Noted even without a device. restoreTextureState later stores a value that can't match,
    // which forces a real send.
    _packedTexParams[unit] = uint32_t(r.packed());
}

// Puts a texture on a unit, realising it first if needed. A bad unit, an unknown id, a record
// without content or a failed realise returns false and leaves the earlier binding alone.
bool qxDxVisualContext::bindTexture(int id, int unit)
{
    qxDxTextureState& t = *_textureState;
    qxDxTextureRecord* r = t.record(id);
    if (!r || unit < 0 || unit >= kUnits || r->state < 2)
        return false;
    if (r->state == 2 && !realizeRecord(*r))
        return false;
    // Skips the device calls when the four sampling bytes equal those sent last. Filters 5 and 1
    // with wraps 1 and 1 pack to 0x01010105, for example.
    if (uint32_t(r->packed()) != _packedTexParams[unit])
        sendSamplerStates(unit, *r);
    int index = id & HANDLE_MASK;
    // On a disabled unit the binding is only remembered. setTextureEnabled hands the texture to
    // the device when the unit is switched on.
    if (_texEnable[unit] && _device) {
        getDxDevice()->SetTexture(DWORD(t.samplerTable[unit]), r->texture);
        qxDx8Statistics::addTextureBind();
    }
    int previous = _currentTexture[unit];
    if (previous >= 0 && previous != index) {
        qxDxTextureRecord& old = t.records[size_t(previous)];
        // Counts units, not calls. A texture on units 0 and 1 has count 2; replacing it on one
        // leaves it bound, and on the other takes it back to state 3.
        if (--old.bindCount <= 0) {
            old.bindCount = 0;
            if (old.state == 4)
                old.state = 3;
        }
    }
    // Binding the same texture to the same unit again must not raise the count, or it would never
    // return to zero.
    if (previous != index)
        ++r->bindCount;
    _currentTexture[unit] = index;
    r->state = 4;
    return true;
}

int qxDxVisualContext::getBoundTexture(int unit)
{
    if (unit < 0 || unit >= kUnits)
        return -1;
    // For an empty unit the value is -1, and setting bits in -1 changes nothing, so the caller
    // still gets -1.
    return _currentTexture[unit] | HANDLE_TEXTURE;
}

// Switches a unit on or off without losing its binding: off puts no texture on the stage, on puts
// the remembered one back.
void qxDxVisualContext::setTextureEnabled(int unit, bool enabled)
{
    qxDxTextureState& t = *_textureState;
    if (unit < 0 || unit >= kUnits)
        return;
    // The base stores the shadow copy with the disable flag applied.
    qxVisualContext::setTextureEnabled(unit, enabled);
    // Read back from the base, so that the disable flag decides here too.
    enabled = getRenderState()->units[unit].enabled;
    _texEnable[unit] = enabled;
    _dirtyFlags |= DIRTY_TEXTURE_COORD_SOURCE | DIRTY_DEFAULT_PIXEL_PIPELINE;
    if (!_device)
        return;
    qxDxTextureRecord* r = _currentTexture[unit] >= 0 ? &t.records[size_t(_currentTexture[unit])] : nullptr;
    getDxDevice()->SetTexture(DWORD(t.samplerTable[unit]), enabled && r ? r->texture : nullptr);
}

bool qxDxVisualContext::getTextureEnabled(int unit)
{
    return unit >= 0 && unit < kUnits && _texEnable[unit];
}

// Makes a changed filter or wrap mode visible at once on the units that show the texture. For an
// unbound texture nothing is sent, since bindTexture notices the changed bytes later.
void qxDxVisualContext::resendSamplingWhereBound(int id)
{
    qxDxTextureState& t = *_textureState;
    qxDxTextureRecord* r = t.record(id);
    if (!r || r->state != 4)
        return;
    for (int u = 0; u < kUnits; ++u)
        if (_currentTexture[u] == (id & HANDLE_MASK))
            sendSamplerStates(u, *r);
}

// The modes are stored as single bytes, since packed() gives each of them 8 bits. An unknown id is
// ignored.
void qxDxVisualContext::setTextureWrap(int id, int wrapS, int wrapT)
{
    if (qxDxTextureRecord* r = _textureState->record(id)) {
        r->wrapS = uint8_t(wrapS), r->wrapT = uint8_t(wrapT);
        resendSamplingWhereBound(id);
    }
}

void qxDxVisualContext::getTextureWrap(int id, int& wrapS, int& wrapT)
{
    qxDxTextureRecord* r = _textureState->record(id);
    // -1 can't be a stored mode, as those are unsigned bytes, so it clearly marks an unknown id.
    wrapS = r ? r->wrapS : -1;
    wrapT = r ? r->wrapT : -1;
}

void qxDxVisualContext::setTextureMinFilter(int id, int filter)
{
    if (qxDxTextureRecord* r = _textureState->record(id)) {
        r->minFilter = uint8_t(filter);
        resendSamplingWhereBound(id);
    }
}

int qxDxVisualContext::getTextureMinFilter(int id)
{
    qxDxTextureRecord* r = _textureState->record(id);
    return r ? r->minFilter : -1;
}

void qxDxVisualContext::setTextureMagFilter(int id, int filter)
{
    if (qxDxTextureRecord* r = _textureState->record(id)) {
        r->magFilter = uint8_t(filter);
        resendSamplingWhereBound(id);
    }
}

int qxDxVisualContext::getTextureMagFilter(int id)
{
    qxDxTextureRecord* r = _textureState->record(id);
    return r ? r->magFilter : -1;
}

int qxDxVisualContext::getAvailableTextureMemory()
{
    if (!_device)
        return 0;
    UINT bytes = getDxDevice()->GetAvailableTextureMem();
    // The device answers with an unsigned number. Amounts of 2 GB and more are cut to the largest
    // int, so that they don't turn negative.
    return bytes > 0x7FFFFFFFu ? 0x7FFFFFFF : int(bytes);
}

// Brings the device back in line with the remembered bindings after its own state was lost. The
// settings that switch off cube maps and pixel shaders are applied to the kept capabilities first.
void qxDxVisualContext::restoreTextureState()
{
    qxDxTextureState& t = *_textureState;
    if (_deviceCaps) {
        auto* caps = static_cast<D3DCAPS8*>(_deviceCaps);
        if (gfxBool("disableCubeMaps", false, false))
            caps->TextureCaps &= ~D3DPTEXTURECAPS_CUBEMAP;
        if (gfxBool("disablePixelShaders", false, false))
            caps->PixelShaderVersion = 0;
    }
    // The device has no palettes: nothing to send again for them.
    for (int u = 0; u < kUnits && u < _maxTexBlendStage; ++u) {
        if (_currentTexture[u] < 0) {
            if (_device)
                getDxDevice()->SetTexture(DWORD(t.samplerTable[u]), nullptr);
            // A packed value with all bits set, which differs from a texture's bytes unless all
            // four are 255, so the next bind sends its states.
            _packedTexParams[u] = 0xFFFFFFFFu;
        } else {
            qxDxTextureRecord& r = t.records[size_t(_currentTexture[u])];
            // The complement differs from the packed value in every bit, so bindTexture is sure to
            // send the states. The bind count stays the same, because the unit keeps its texture.
            _packedTexParams[u] = ~uint32_t(r.packed());
            bindTexture(_currentTexture[u] + HANDLE_TEXTURE, u);
        }
    }
}

// ---------------------------------------------------------------- for tests

int qxDxVisualContext::getTextureDeviceFormat(int id)
{
    qxDxTextureRecord* r = _textureState->record(id);
    return r ? int(r->deviceFormat) : -1;
}

int qxDxVisualContext::getTextureState(int id)
{
    int index = id & HANDLE_MASK;
    // Reads the table directly and not through record(), so a free record can be seen as 0. Only a
    // number beyond the table gives -1.
    return index < int(_textureState->records.size()) ? _textureState->records[size_t(index)].state : -1;
}

int qxDxVisualContext::getTextureBindCount(int id)
{
    qxDxTextureRecord* r = _textureState->record(id);
    return r ? r->bindCount : -1;
}

int64_t qxDxVisualContext::getTextureMemoryEstimate(int id)
{
    qxDxTextureRecord* r = _textureState->record(id);
    return r ? r->memoryEstimate : -1;
}

IDirect3DTexture8* qxDxVisualContext::getDeviceTexture(int id)
{
    qxDxTextureRecord* r = _textureState->record(id);
    // The pointer is lent without an added reference and is null until the texture is realised.
    return r ? r->texture : nullptr;
}

// Takes over a new order of units and stages, then puts the textures on their new stages.
void qxDxVisualContext::applyTextureSamplerTable()
{
    qxDxTextureState& t = *_textureState;
    // Limits an entry to the last stage, 7, so it can't address a stage beyond the eight.
    for (int u = 0; u < kUnits; ++u)
        t.samplerTable[u] = int(std::min<uint32_t>(_textureSamplerTable[u], uint32_t(kUnits - 1)));
    if (!_device)
        return;
    // The table is a permutation: every stage gets the texture of the unit now on it.
    for (int u = 0; u < kUnits; ++u) {
        qxDxTextureRecord* r = _currentTexture[u] >= 0 ? &t.records[size_t(_currentTexture[u])] : nullptr;
        getDxDevice()->SetTexture(DWORD(t.samplerTable[u]), _texEnable[u] && r ? r->texture : nullptr);
        // Sampling states belong to the stage and don't move with the texture, so they are sent
        // again even if the packed value is unchanged.
        if (r)
            sendSamplerStates(u, *r);
    }
}
