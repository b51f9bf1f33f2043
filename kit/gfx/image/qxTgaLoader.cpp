/*
 * Decodes TGA images from a file or from memory into an image object. Loading by name reads the
 * whole file first; both ways then go through decode, followed by finish, which releases the file
 * and the work blocks whatever the result. decode checks the header, builds the colour map, checks
 * that enough bytes are left, and only then sets up the image and stores the pixels, turning rows
 * and columns round at the end. The state of a run-length packet lives in the loader between
 * pixels, so one loader can decode only one image at a time.
 */
#include "qxTgaLoader.h"

#include <cstring>
#include <utility>
#include <vector>

#include "qxClut.h"
#include "qxFile.h"
#include "qxGfxFieldSettings.h"
#include "qxImage.h"
#include "qxMemory.h"
#include "qxReport.h"
#include "qxStringObj.h"

using namespace qxGfxField;

namespace {
// The loader opens its files through qxFile, so the registration of that class is named as a
// dependency in the class entry below.
QX_GFX_DEPS(qxTgaLoader, &qxFile::registerClass)
}  // namespace

QX_NO_FIELDS(qxImageLoader)
QX_GFX_ABSTRACT(qxImageLoader, nullptr, nullptr, nullptr, nullptr)
QX_BEGIN_FIELDS(qxTgaLoader)
    QX_FIELD_WITH(_file, qxObjectRefMetaField, refTo<qxFile>)
    QX_FIELD_WITH(_palette, qxMemoryRefMetaField, plainBlock<qxUnsignedCharMetaField>)
    QX_FIELD_WITH(_tempMap, qxMemoryRefMetaField, plainBlock<qxUnsignedCharMetaField>)
    QX_FIELD_WITH(_tempRow, qxMemoryRefMetaField, plainBlock<qxUnsignedCharMetaField>)
    QX_FIELD(_bCount, qxIntMetaField)
    QX_FIELD(_bType, qxIntMetaField)
    QX_FIELD(_psize, qxIntMetaField)
    QX_FIELD(_nextChar, qxIntMetaField)
    QX_FIELD(_limitChar, qxIntMetaField)
    QX_FIELD(_sbpr, qxIntMetaField)
QX_END_FIELDS()
QX_GFX_CLASS(qxTgaLoader, nullptr, kDeps_qxTgaLoader, nullptr, nullptr)

namespace {

constexpr int kHeaderBytes = 18;
constexpr int kReadBuffer = 1024;
// Largest TGA file read into memory.
constexpr int64_t kMaxTgaBytes = int64_t(1) << 30;

// Builds the value byte by byte, so it does not depend on the byte order of the machine: 0x34,
// 0x12 gives 0x1234.
inline uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

// The twelve supported kinds by image type and bytes per pixel.
struct TgaKind {
    int imageType;
    // Bytes of one pixel in the file, which can differ from the image: a two-byte colour index is
    // stored as one byte.
    int bytes;
    int format;
    bool mapped;
    bool runLength;
};
const TgaKind kKinds[] = {
    {1, 1, QX_GFX_TEXTURE_FORMAT_X_8, true, false},         {1, 2, QX_GFX_TEXTURE_FORMAT_X_8, true, false},
    {2, 2, QX_GFX_TEXTURE_FORMAT_RGBA_5551_16, false, false}, {2, 3, QX_GFX_TEXTURE_FORMAT_RGB_888_24, false, false},
    {2, 4, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, false, false}, {3, 1, QX_GFX_TEXTURE_FORMAT_L_8, false, false},
    {9, 1, QX_GFX_TEXTURE_FORMAT_X_8, true, true},          {9, 2, QX_GFX_TEXTURE_FORMAT_X_8, true, true},
    {10, 2, QX_GFX_TEXTURE_FORMAT_RGBA_5551_16, false, true}, {10, 3, QX_GFX_TEXTURE_FORMAT_RGB_888_24, false, true},
    {10, 4, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, false, true}, {11, 1, QX_GFX_TEXTURE_FORMAT_L_8, false, true},
};

const TgaKind* findKind(int imageType, int bytes)
{
    for (const TgaKind& k : kKinds)
        if (k.imageType == imageType && k.bytes == bytes)
            return &k;
    return nullptr;
}

// One stored pixel into the image: true colour keeps the file's bytes (blue
// first), 16-bit pixels get bit 15 inverted, colour-mapped and grey pixels
// keep their first byte. A 16-bit colour index past 255 does not fit.
inline bool storePixel(const TgaKind& kind, const uint8_t* pixel, uint8_t* out)
{
    // The second byte is the high half of the index: 05 00 is stored as 5, while 00 01 means 256
    // and is refused.
    if (kind.mapped && kind.bytes == 2 && pixel[1] != 0)
        return false;
    if (kind.format == QX_GFX_TEXTURE_FORMAT_RGBA_5551_16) {
        out[0] = pixel[0];
        // Bit 15 is the top bit of the second byte, so the stored bytes 00 7C become 00 FC.
        out[1] = uint8_t(pixel[1] ^ 0x80);
    } else if (kind.format == QX_GFX_TEXTURE_FORMAT_X_8 || kind.format == QX_GFX_TEXTURE_FORMAT_L_8) {
        out[0] = pixel[0];
    } else {
        std::memcpy(out, pixel, size_t(kind.bytes));
    }
    return true;
}

}  // namespace

// Error returns in decode rely on this to free the work blocks. Setting the pointers to null makes
// a repeated call harmless and leaves the loader ready for another image.
void qxTgaLoader::finish()
{
    if (_file) {
        _file->closeFile();
        _file->unref();
        _file = nullptr;
    }
    for (uint8_t** block : {&_palette, &_tempMap, &_tempRow}) {
        if (*block)
            qxFree(*block);
        *block = nullptr;
    }
    _bCount = 0;
    _bType = 0;
}

bool qxTgaLoader::load(qxStringObj* name, qxImage* image)
{
    const char* text = name ? name->getText() : "";
    if (!image)
        return false;
    if (_file)
        _file->unref();
    _file = qxCreateFile();
    if (!_file || !_file->openFile(text, "rb")) {
        qxReportError("qxTgaLoader: \"%s\" cannot be opened", text);
        finish();
        return false;
    }
    std::vector<uint8_t> bytes;
    // A failed seek gives -1, which the length test below turns into a read error.
    long length = _file->seek(0, SEEK_END) == 0 ? _file->tell() : -1;
    // The size limit also keeps the length within an int, which the read call below needs.
    bool ok = length >= 0 && length <= kMaxTgaBytes && _file->seek(0, SEEK_SET) == 0;
    if (ok) {
        bytes.resize(size_t(length));
        // An empty file skips the read and is then rejected by decode as shorter than a header.
        ok = length == 0 || _file->read(bytes.data(), 1, int(length)) == int(length);
    }
    if (!ok) {
        qxReportError("qxTgaLoader: \"%s\" cannot be read", text);
        finish();
        return false;
    }
    ok = decode(bytes.data(), bytes.size(), image, text);
    finish();
    return ok;
}

bool qxTgaLoader::loadBytes(const uint8_t* data, uint64_t length, qxImage* image, const char* name)
{
    // Null data is accepted only with a length of zero, which decode then reports as too short.
    if (!image || (!data && length))
        return false;
    bool ok = decode(data, length, image, name ? name : "");
    finish();
    return ok;
}

// Gives the next pixel of run-length data. _bCount counts the pixels left in the packet, including
// the one last returned. The header 0x82 starts a run of three: the first call reads the pixel and
// the next two read nothing. The header 0x01 is followed by two separate pixels. Repeats rely on
// the caller passing the same pixel buffer, unchanged, each time.
bool qxTgaLoader::nextRunPixel(const uint8_t* data, uint64_t length, uint64_t* position, uint8_t* pixel)
{
    auto take = [&](void* out, uint64_t n) {
        // Checked before copying, so data that ends early leaves the position where it was.
        if (*position + n > length)
            return false;
        std::memcpy(out, data + *position, size_t(n));
        *position += n;
        return true;
    };
    // With the count at zero at the start, the first call goes straight to reading a packet
    // header.
    if (--_bCount <= 0) {
        uint8_t h;
        if (!take(&h, 1))
            return false;
        if (h & 0x80) {
            _bType = 1;
            _bCount = (h & 0x7F) + 1;
            if (!take(pixel, uint64_t(_psize)))
                return false;
            _nextChar = int32_t(*position);
            return true;
        }
        _bType = 0;
        _bCount = h + 1;
    }
    bool ok = _bType == 1 || take(pixel, uint64_t(_psize));
    _nextChar = int32_t(*position);
    return ok;
}

bool qxTgaLoader::decode(const uint8_t* data, uint64_t length, qxImage* image, const char* name)
{
    if (length < uint64_t(kHeaderBytes)) {
        qxReportError("qxTgaLoader: \"%s\" is shorter than a TGA header", name);
        return false;
    }
    const uint8_t* h = data;
    int idLength = h[0], mapType = h[1], imageType = h[2];
    uint32_t firstEntry = le16(h + 3), mapLength = le16(h + 5), entryBits = h[7];
    uint32_t width = le16(h + 12), height = le16(h + 14);
    // 15-bit pixels take two bytes, but 15 / 8 would give one, so the depth is raised to 16 first.
    int depth = h[16] == 15 ? 16 : h[16];
    bool topDown = (h[17] & 0x20) != 0;
    bool rightToLeft = (h[17] & 0x10) != 0;
    _psize = depth / 8;
    // _psize equals the byte count of the kind found, at most 4, so a pixel always fits the
    // four-byte buffer used below.
    const TgaKind* kind = findKind(imageType, _psize);
    if (!kind) {
        qxReportError("qxTgaLoader: \"%s\": image type %d with %d bits a pixel is not supported", name, imageType,
                      h[16]);
        return false;
    }
    if (width == 0 || height == 0) {
        qxReportError("qxTgaLoader: \"%s\" has no pixels (%u x %u)", name, width, height);
        return false;
    }
    _bCount = 0;
    _bType = 0;
    uint64_t position = uint64_t(kHeaderBytes) + uint64_t(idLength);

    // The colour map: entries are stored from the first entry index on, so
    // the palette holds that many leading (black) entries before them.
    qxClut* clut = nullptr;
    if (mapType != 0 && mapLength > 0) {
        // 15-bit entries take two bytes each, as 16-bit ones do.
        uint32_t entryBytes = (entryBits + 7) / 8;
        uint64_t mapBytes = uint64_t(mapLength) * entryBytes;
        // Checked even when the image does not use the map, because its bytes still have to be
        // skipped to reach the pixels.
        if (position + mapBytes > length) {
            qxReportError("qxTgaLoader: \"%s\" ends inside its colour map", name);
            return false;
        }
        if (kind->mapped) {
            if (entryBits == 15 || entryBytes < 2 || entryBytes > 4) {
                qxReportError("qxTgaLoader: \"%s\": colour-map entries of %u bits are not supported", name, entryBits);
                return false;
            }
            // Pixel values index from zero, not from the first stored entry. With a first entry of
            // 16 and 240 stored, the palette has 256 entries and pixel value 16 finds the first
            // stored colour. Both numbers are 16-bit, so the sum cannot overflow.
            uint32_t count = firstEntry + mapLength;
            _palette = static_cast<uint8_t*>(qxMallocAligned(uint64_t(count) * 4, 128));
            _tempMap = static_cast<uint8_t*>(qxMallocAligned(mapBytes, 128));
            if (!_palette || !_tempMap)
                return false;
            std::memcpy(_tempMap, data + position, size_t(mapBytes));
            for (uint32_t i = 0; i < firstEntry; ++i) {
                uint8_t* out = _palette + 4 * i;
                out[0] = out[1] = out[2] = 0;
                out[3] = 255;
            }
            for (uint32_t i = 0; i < mapLength; ++i) {
                const uint8_t* e = _tempMap + uint64_t(i) * entryBytes;
                uint8_t* out = _palette + 4 * uint64_t(firstEntry + i);
                if (entryBytes == 2) {
                    uint32_t v = le16(e);
                    // Widens five bits to eight so that 31 becomes 255 and 16 becomes 131. Red
                    // sits in bits 10 to 14 and goes first in the palette; bit 15 is ignored and
                    // alpha is set to opaque.
                    out[0] = uint8_t(((v >> 10) & 31) * 255 / 31);
                    out[1] = uint8_t(((v >> 5) & 31) * 255 / 31);
                    out[2] = uint8_t((v & 31) * 255 / 31);
                    out[3] = 255;
                } else {
                    // The file stores blue, green, red; the palette wants red first. Three-byte
                    // entries have no alpha and become opaque.
                    out[0] = e[2], out[1] = e[1], out[2] = e[0];
                    out[3] = entryBytes == 4 ? e[3] : 255;
                }
            }
            qxFree(_tempMap);
            // Set to null so that finish does not free the block a second time.
            _tempMap = nullptr;
            // This reference is held only in a local variable, out of reach of finish, so each
            // later return has to release it.
            clut = qxClut::instantiateFromPool(nullptr);
            if (!clut || !clut->setup(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, count, _palette)) {
                if (clut)
                    clut->unref();
                return false;
            }
        }
        position += mapBytes;
    }
    if (kind->mapped && !clut) {
        qxReportError("qxTgaLoader: \"%s\" is colour-mapped but has no colour map", name);
        return false;
    }

    // The pixels the header claims must be able to fit in what is left of the
    // file before the image is allocated: raw rows exactly, run-length data at
    // least one packet (a header byte and a pixel) for every 128 pixels.
    uint64_t pixels = uint64_t(width) * height;
    // For 300 pixels of three bytes, raw data needs 900 bytes, while run-length data needs at
    // least three packets of four bytes, 12 in all.
    uint64_t least = kind->runLength ? (pixels + 127) / 128 * uint64_t(1 + kind->bytes) : pixels * uint64_t(kind->bytes);
    // The first test keeps the subtraction in the second from wrapping below zero.
    if (position > length || least > length - position) {
        qxReportError("qxTgaLoader: \"%s\" is too short for its %u x %u pixels", name, width, height);
        if (clut)
            clut->unref();
        return false;
    }
    _sbpr = kind->runLength ? kReadBuffer : int32_t(width) * kind->bytes;
    _tempRow = static_cast<uint8_t*>(qxMallocAligned(uint64_t(_sbpr), 128));
    if (!_tempRow || !image->setupPlatform(nullptr, kind->format, width, height)) {
        if (clut)
            clut->unref();
        return false;
    }
    // Steps through a row use the image's own pixel size, as the file's pixels may be wider.
    int outBytes = int(image->bitsPerPixel() / 8);
    bool ok = true;
    // Declared outside the loops because a run may go on past the end of a row and still needs its
    // pixel.
    uint8_t pixel[4] = {};
    for (uint32_t y = 0; y < height && ok; ++y) {
        uint8_t* row = image->_pImage + int64_t(y) * image->_bytesPerRow;
        if (!kind->runLength) {
            if (position + uint64_t(_sbpr) > length) {
                ok = false;
                break;
            }
            const uint8_t* in = data + position;
            for (uint32_t x = 0; x < width && ok; ++x)
                ok = storePixel(*kind, in + x * kind->bytes, row + x * outBytes);
            position += uint64_t(_sbpr);
        } else {
            for (uint32_t x = 0; x < width && ok; ++x) {
                ok = nextRunPixel(data, length, &position, pixel);
                ok = ok && storePixel(*kind, pixel, row + x * outBytes);
            }
        }
    }
    if (!ok) {
        qxReportError("qxTgaLoader: \"%s\" ends before its last pixel or has a colour index past 255", name);
        // The image is already set up and partly filled here, so its pixel data is replaced with
        // null before failing.
        image->setImageData(nullptr, -2);
        if (clut)
            clut->unref();
        return false;
    }
    // The bottom row comes first in memory.
    if (topDown) {
        std::vector<uint8_t> swap(size_t(image->_bytesPerRow));
        // With five rows, 0 trades with 4 and 1 with 3, and the middle row stays in place.
        for (uint32_t y = 0; y < height / 2; ++y) {
            uint8_t* a = image->_pImage + int64_t(y) * image->_bytesPerRow;
            uint8_t* b = image->_pImage + int64_t(height - 1 - y) * image->_bytesPerRow;
            std::memcpy(swap.data(), a, swap.size());
            std::memcpy(a, b, swap.size());
            std::memcpy(b, swap.data(), swap.size());
        }
    }
    // Pixels stored right to left are turned round so the first is at the left.
    if (rightToLeft) {
        for (uint32_t y = 0; y < height; ++y) {
            uint8_t* row = image->_pImage + int64_t(y) * image->_bytesPerRow;
            // The width is at least 1 here, so width - 1 cannot wrap; a single column needs no
            // swap.
            for (uint32_t a = 0, b = width - 1; a < b; ++a, --b)
                for (int k = 0; k < outBytes; ++k)
                    std::swap(row[int64_t(a) * outBytes + k], row[int64_t(b) * outBytes + k]);
        }
    }
    if (clut && isClutFormat(kind->format)) {
        image->setClut(clut);
        // An index can fit in a byte and still lie past a short map, such as 200 with 16 entries.
        // The colour map is attached first because the check is made on the image.
        if (!image->validatePaletteIndices()) {
            qxReportError("qxTgaLoader: \"%s\" has pixels past the end of its colour map", name);
            image->setClut(nullptr);
            image->setImageData(nullptr, -2);
            clut->unref();
            return false;
        }
    }
    // Gives up the loader's own reference, on success as well.
    if (clut)
        clut->unref();
    image->setNameString(name);
    return true;
}

bool qxLoadTgaFile(const char* name, qxImage* image)
{
    qxTgaLoader* loader = qxTgaLoader::instantiateFromPool(nullptr);
    qxStringObj* text = qxStringObj::instantiateFromPool(nullptr);
    bool ok = false;
    // Either object may have failed to be made; the result is then false, and the one that exists
    // is still released below.
    if (loader && text) {
        text->setString(name);
        ok = loader->load(text, image);
    }
    if (text)
        text->unref();
    if (loader)
        loader->unref();
    return ok;
}
