// Image files: the kit's raw ".gbi" files and the older raw layout, DDS, and
// the common formats through FreeImage. Every reader checks the sizes a header
// claims against the bytes the file holds before it allocates.
#include <FreeImage.h>

#include <cstring>
#include <string>
#include <vector>

#include "qxClut.h"
#include "qxCore.h"
#include "qxFile.h"
#include "qxFileImagePng.h"
#include "qxImage.h"
#include "qxImageLoadSettings.h"
#include "qxMemory.h"
#include "qxRegistry.h"
#include "qxReport.h"
#include "qxTgaLoader.h"

namespace {

// The magics are compared with the first four bytes of a file read low byte first. loadFile tests
// the two raw ones before it looks at the name, so a raw file loads whatever its extension; DDS is
// chosen by extension and its magic checked afterwards.
constexpr uint32_t kRawMagic = 0x312A57F2;
constexpr uint32_t kOldRawMagic = 0x1F295FF4;
// The characters "DDS " as a little-endian word: bytes 44 44 53 20 read as 0x20534444.
constexpr uint32_t kDdsMagic = 0x20534444;
// Largest file the loaders read into memory.
constexpr int64_t kMaxFileBytes = int64_t(1) << 30;

// The largest side a FreeImage file may have until a device says otherwise.
constexpr uint32_t kDefaultLargestSide = 8192;
// Applies to the FreeImage path alone, before decoding and again after conversion; the raw and DDS
// readers have their own limit of 65535 a side.
uint32_t gLargestSide = kDefaultLargestSide;

// When set, these turn PNG and TGA files away from the kit's own readers and into FreeImage;
// loadFileByExtension consults them at each load.
bool gAlternatePng = false;
bool gAlternateTga = false;

// Built byte by byte, so neither the host's byte order nor the alignment of p matters. The casts
// come before the shifts because a byte of 0x80 or more shifted by 24 would not fit a signed int.
// The caller must know that four bytes are there.
inline uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }
// The inverse of le32: the lowest byte goes first, so headers written here read back the same on
// any host.
inline void putLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The whole file through the kit's file object; false when it does not open
// or is larger than the loaders take.
bool readWholeFile(const char* name, std::vector<uint8_t>* bytes)
{
    // The file object is released on every path after this, but closed only if it was opened.
    qxFile* file = qxCreateFile();
    if (!file)
        return false;
    bool ok = file->openFile(name, "rb") != nullptr;
    if (ok) {
        // Stays -1 when the seek to the end fails, so the one test below covers failed seeks,
        // failed tells and files over the limit.
        long length = -1;
        if (file->seek(0, SEEK_END) == 0)
            length = file->tell();
        ok = length >= 0 && length <= kMaxFileBytes && file->seek(0, SEEK_SET) == 0;
        if (!ok)
            qxReportError("qxImage: \"%s\" cannot be read (length %ld)", name, length);
        if (ok) {
            // An empty file succeeds with an empty vector and no read. Lengths fit the int that
            // read takes because the limit of 2^30 is below the largest int. A short read answers
            // false though the vector already has its full size, so callers must not use the bytes
            // then.
            bytes->resize(size_t(length));
            ok = length == 0 || file->read(bytes->data(), 1, int(length)) == int(length);
        }
        file->closeFile();
    }
    file->unref();
    return ok;
}

void freeImageMessage(FREE_IMAGE_FORMAT, const char*)
{
    // FreeImage's messages are not shown: the readers report their own errors.
}

bool gFreeImageStarted = false;

// The fewest bytes a file of these sides can hold, or 0 where no useful bound
// is known: raw TGA and BMP files hold every pixel, run-length TGA files at
// least a packet header and a pixel for every 128 pixels, and deflate gives
// at most 1032 bytes of PNG rows for a stored byte.
uint64_t leastFileBytes(FREE_IMAGE_FORMAT fif, const uint8_t* data, uint64_t length, uint64_t width,
                        uint64_t height, uint64_t bitsPerPixel)
{
    // The result is a lower bound to compare with the real length, never an exact size. Zero lets
    // the file through to FreeImage, which then decides.
    const uint64_t pixels = width * height;
    if (fif == FIF_TARGA && length >= 18) {
        uint64_t bytes = (uint64_t(data[16]) + 7) / 8;
        // Pixels start after the 18-byte header, the identification field and the colour map. Map
        // entries are rounded up to whole bytes, so 256 entries of 15 bits take 512.
        uint64_t head = 18 + uint64_t(data[0]) + (data[1] ? uint64_t(le16(data + 5)) * ((uint64_t(data[7]) + 7) / 8) : 0);
        int type = data[2];
        if (type >= 1 && type <= 3)
            return head + pixels * bytes;
        // A packet covers at most 128 pixels and stores at least one. For 256 x 256 at 24 bits
        // that is 512 packets of 1 + 3 bytes, 2048 after the head.
        if (type >= 9 && type <= 11)
            return head + (pixels + 127) / 128 * (1 + bytes);
        return 0;
    }
    // The length of 34 covers the compression field at offset 30, and the header size of 40 or
    // more shows that this field exists.
    if (fif == FIF_BMP && length >= 34 && le32(data + 14) >= 40) {
        uint32_t compression = le32(data + 30), bits = le16(data + 28);
        // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, which round up to 16
        // bytes. Other compressions get no bound.
        if (compression == 0 || compression == 3)
            return uint64_t(le32(data + 10)) + height * ((width * bits + 31) / 32 * 4);
        return 0;
    }
    // Each unpacked row has one filter byte before its packed pixels. For 1000 x 1000 at 24 bits
    // the rows make 3001000 bytes, so the file needs at least 2907.
    if (fif == FIF_PNG)
        return height * (1 + (width * bitsPerPixel + 7) / 8) / 1032;
    return 0;
}

// Whether the run-length packets of a TGA file cover every pixel: FreeImage
// answers success for a stream that ends early.
bool tgaRunsComplete(const uint8_t* data, uint64_t length)
{
    // The header is read without a length check here, so the caller must have made sure of 18
    // bytes.
    const uint64_t bytes = (uint64_t(data[16]) + 7) / 8;
    uint64_t at = 18 + uint64_t(data[0]) + (data[1] ? uint64_t(le16(data + 5)) * ((uint64_t(data[7]) + 7) / 8) : 0);
    uint64_t left = uint64_t(le16(data + 12)) * le16(data + 14);
    // Walks the packets without decoding them, counting down the pixels still to be covered. An
    // image of no pixels is complete at once.
    while (left > 0) {
        if (at >= length)
            return false;
        const uint8_t head = data[at++];
        // The low seven bits hold the count less one and the top bit marks a repeat. With 3-byte
        // pixels, 0x83 gives four pixels from 3 stored bytes and 0x03 gives four from 12.
        const uint64_t count = uint64_t(head & 0x7F) + 1;
        const uint64_t stored = (head & 0x80) ? bytes : count * bytes;
        // Compared with what remains instead of adding to the position; the test above keeps the
        // subtraction from wrapping.
        if (stored > length - at)
            return false;
        at += stored;
        // A last packet may run past the final pixel; without the clamp the unsigned count would
        // wrap and the loop would go on.
        left -= count < left ? count : left;
    }
    return true;
}

// Sixteen-bit grey becomes eight bits by its high byte, so heights and masks
// keep their values (FreeImage's own conversion stretches to the image's range).
FIBITMAP* greyHighBytes(FIBITMAP* dib)
{
    // Gives a new bitmap, or null when it cannot be allocated, and leaves the source to the
    // caller, whose replace helper unloads it only on success.
    unsigned width = FreeImage_GetWidth(dib), height = FreeImage_GetHeight(dib);
    FIBITMAP* grey = FreeImage_Allocate(int(width), int(height), 8);
    if (!grey)
        return nullptr;
    // With this ramp an index equals its grey level, so FreeImage reports the bitmap as
    // min-is-black and readFreeImageBytes keeps it as one grey component instead of a palette
    // image.
    RGBQUAD* palette = FreeImage_GetPalette(grey);
    for (int i = 0; i < 256; ++i)
        palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = BYTE(i), palette[i].rgbReserved = 0;
    for (unsigned y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const uint16_t*>(FreeImage_GetScanLine(dib, int(y)));
        BYTE* out = FreeImage_GetScanLine(grey, int(y));
        // A sample of 0x12FF becomes 0x12: the low byte is dropped, not rounded.
        for (unsigned x = 0; x < width; ++x)
            out[x] = BYTE(in[x] >> 8);
    }
    return grey;
}

void freeImageStop()
{
    // Runs as the exit callback that qxImageStartFreeImage registers. Clearing the flag lets a
    // later start initialise the library again.
    if (gFreeImageStarted)
        FreeImage_DeInitialise();
    gFreeImageStarted = false;
}

}  // namespace

void qxImageStartFreeImage()
{
    // Every FreeImage load calls this, so repeats must cost nothing and must not register the exit
    // callback twice.
    if (gFreeImageStarted)
        return;
    gFreeImageStarted = true;
    FreeImage_Initialise(TRUE);
    FreeImage_SetOutputMessage(&freeImageMessage);
    qxRegisterExitCallback(&freeImageStop);
}

// Zero and sides over 65535 restore the default instead of being clamped: 70000 gives 8192, not
// 65535.
void qxImageSetLargestSide(uint32_t side) { gLargestSide = side > 0 && side <= 0xFFFF ? side : kDefaultLargestSide; }
uint32_t qxImageLargestSide() { return gLargestSide; }

void qxImageSetAlternateLoads(bool png, bool tga) { gAlternatePng = png, gAlternateTga = tga; }
bool qxImageAlternatePngLoad() { return gAlternatePng; }
bool qxImageAlternateTgaLoad() { return gAlternateTga; }

void qxImageReadLoadSettings()
{
    // Both settings are written even without a registry, so a call then puts both back to the
    // kit's own readers.
    qxRegistry* registry = qxGetCoreRegistry();
    bool png = false, tga = false;
    if (registry) {
        registry->getBool(qxRegistry::kGfx, "enableAlternatePNGLoad", &png, false, true);
        registry->getBool(qxRegistry::kGfx, "enableAlternateTGALoad", &tga, false, true);
    }
    qxImageSetAlternateLoads(png, tga);
}

// ------------------------------------------------------------ dispatch

bool qxImage::loadFile(const char* name)
{
    // The old pixels go before anything is tried, so a failed load leaves the image without the
    // picture it had.
    freeOwnedPixels();
    if (!name)
        return false;
    std::vector<uint8_t> bytes;
    if (!readWholeFile(name, &bytes))
        return false;
    setNameString(name);
    // Files under four bytes get 0, which matches no raw magic, and go on to the choice by
    // extension.
    uint32_t magic = bytes.size() >= 4 ? le32(bytes.data()) : 0;
    if (magic == kOldRawMagic || magic == swap32(kOldRawMagic))
        return readOldRawImageBytes(bytes.data(), bytes.size());
    if (magic == kRawMagic || magic == swap32(kRawMagic))
        return readRawImageBytes(bytes.data(), bytes.size());
    // The bytes read so far served to find the magic; the readers below are given the name and
    // open the file themselves.
    if (!loadFileByExtension(name))
        return false;
    // A reader that left the format negative has it derived from the component count here, and the
    // bit counts must follow the format.
    if (_pfmt < 0) {
        _pfmt = qxGetFormatFromComponentCount(int(_pz));
        qxGetFormatComponentBits(_pfmt, &_bitsInt, &_bitsIdx, &_bitsRed, &_bitsGrn, &_bitsBlu, &_bitsAlpha, &_bitsDepth);
    }
    return true;
}

bool qxImage::loadFileByExtension(const char* name)
{
    const char* ext = qxFindExtension(name);
    // Matches all-lower or all-upper extensions and nothing between: ".Png" falls through to
    // FreeImage, which goes by content first. A name without an extension matches nothing.
    auto is = [ext](const char* a, const char* b) { return ext && (std::strcmp(ext, a) == 0 || std::strcmp(ext, b) == 0); };
    if (is(".dds", ".DDS")) {
        setNameString(name);
        return readDdsFile(name);
    }
    if (!gAlternatePng && is(".png", ".PNG")) {
        setNameString(name);
        // The PNG object is a temporary: it decodes, its picture is copied over, and its reference
        // is dropped whether or not the load worked.
        qxFileImagePng* png = qxFileImagePng::instantiateFromPool(getMemoryPool());
        bool ok = png && png->loadFile(name);
        // The PNG image's rows are unpadded; this image keeps its own row layout.
        if (ok) {
            copyFrom(png, true);
            normalizeRowLayout();
        }
        if (png)
            png->unref();
        return ok;
    }
    // PNG and DDS are settled by now, so with the TGA switch on everything left goes to FreeImage.
    if (gAlternateTga || !ext)
        return readWithFreeImage(name);
    if (is(".tga", ".TGA"))
        return qxLoadTgaFile(name, this);
    return readWithFreeImage(name);
}

bool qxImage::saveAsPng(const char* name)
{
    // Encoding belongs to the PNG class, so the picture passes through a temporary object that is
    // released even when the write fails.
    qxFileImagePng* png = qxFileImagePng::instantiateFromPool(getMemoryPool());
    if (!png)
        return false;
    png->copyFrom(this, true);
    bool ok = png->writeFile(name);
    png->unref();
    return ok;
}

// ------------------------------------------------------------ raw files

bool qxImage::readRawImage(qxFile* file)
{
    // The header hook may read the file itself.
    if (readRawHeaderHook(file))
        return true;
    // The stream must stand just past the magic. The four bytes are put back in front because
    // readRawImageBytes counts its offsets from the start of the file.
    std::vector<uint8_t> bytes;
    uint8_t header[4];
    putLe32(header, kRawMagic);
    bytes.assign(header, header + 4);
    uint8_t chunk[4096];
    // Reads until nothing more comes, so the length need not be known; the limit is checked after
    // each chunk so that memory cannot grow without end.
    for (int got; (got = file->read(chunk, 1, sizeof chunk)) > 0;) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (int64_t(bytes.size()) > kMaxFileBytes) return false;
    }
    file->closeFile();
    return readRawImageBytes(bytes.data(), bytes.size());
}

bool qxImage::readOldRawImage(qxFile* file)
{
    // Works as readRawImage does, with the old magic restored and no header hook.
    std::vector<uint8_t> bytes;
    uint8_t header[4];
    putLe32(header, kOldRawMagic);
    bytes.assign(header, header + 4);
    uint8_t chunk[4096];
    for (int got; (got = file->read(chunk, 1, sizeof chunk)) > 0;) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (int64_t(bytes.size()) > kMaxFileBytes) return false;
    }
    file->closeFile();
    return readOldRawImageBytes(bytes.data(), bytes.size());
}

namespace {

// The pixel bytes a raw header claims must be present and must cover the rows
// its width, height and format describe.
bool rawSizesFit(const char* kind, const char* name, uint32_t size, uint32_t width, uint32_t height, int format,
                 uint64_t available, int64_t* rowBytes)
{
    // The limit on the sides comes first in the chain, so the size rule is asked only about sides
    // from 1 to 65535.
    qxFormatSizeRule rule;
    if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF || !qxFormatSizeFor(format, width, height, &rule)) {
        qxReportError("qxImage: %s file \"%s\" has a size of %u x %u", kind, name, width, height);
        return false;
    }
    int64_t needed = rule.row * int64_t(height);
    // The claim may exceed what the rows need but not fall short: 50 rows of 400 bytes need 20000,
    // so 19999 is refused and 20480 passes if the file holds that many. The caller's row size is
    // written only on success.
    if (int64_t(size) < needed || int64_t(size) > kQxImageMaxBytes || uint64_t(size) > available) {
        qxReportError("qxImage: %s file \"%s\" claims %u bytes of pixels (%lld needed, %llu present)", kind, name,
                      size, static_cast<long long>(needed), static_cast<unsigned long long>(available));
        return false;
    }
    *rowBytes = rule.row;
    return true;
}

}  // namespace

bool qxImage::readRawImageBytes(const uint8_t* data, uint64_t length)
{
    // Must come before the sizes are checked: length - 36 is unsigned and would wrap to a huge
    // amount for a shorter file.
    if (length < 36) {
        qxReportError("qxImage: raw image file \"%s\" is shorter than its header", getNameString());
        return false;
    }
    // Six little-endian words open the header: magic, pixel bytes, width, height, _pz and _ps. The
    // remaining 12 bytes are not read, since the bit counts come from the format.
    uint32_t size = le32(data + 4), width = le32(data + 8), height = le32(data + 12), pz = le32(data + 16);
    uint32_t ps = le32(data + 20);
    int format = qxGetFormatFromComponentCount(int(pz));
    int64_t row = 0;
    if (format < 0) {
        qxReportError("qxImage: raw image file \"%s\" has %u components a pixel", getNameString(), pz);
        return false;
    }
    if (!rawSizesFit("raw image", getNameString(), size, width, height, format, length - 36, &row))
        return false;
    // The new block is filled before the old pixels are freed, so a refused header or failed
    // allocation changes nothing in the image.
    uint8_t* block = newBlock(size);
    if (!block)
        return false;
    std::memcpy(block, data + 36, size);
    freeOwnedPixels();
    _pImage = block;
    _localImage = true;
    _imageSize = int32_t(size);
    _px = width, _py = height, _pz = pz, _ps = ps;
    _pfmt = format;
    _bytesPerRow = int32_t(row);
    _compressed = false;
    qxGetFormatComponentBits(format, &_bitsInt, &_bitsIdx, &_bitsRed, &_bitsGrn, &_bitsBlu, &_bitsAlpha, &_bitsDepth);
    _order = QX_GFX_IMAGE_ORDER_OGL;
    return true;
}

bool qxImage::readOldRawImageBytes(const uint8_t* data, uint64_t length)
{
    if (length < 20) {
        qxReportError("qxImage: old raw image file \"%s\" is shorter than its header", getNameString());
        return false;
    }
    // The component count stands before the sides here, unlike in the newer header, and the pixels
    // start at byte 20.
    uint32_t size = le32(data + 4), pz = le32(data + 8), width = le32(data + 12), height = le32(data + 16);
    // Counts outside 1 to 4 are read as three components, where the newer layout refuses a count
    // that has no format. The size check still has to pass with the count chosen.
    if (pz < 1 || pz > 4)
        pz = 3;
    int format = qxGetFormatFromComponentCount(int(pz));
    int64_t row = 0;
    if (!rawSizesFit("old raw image", getNameString(), size, width, height, format, length - 20, &row))
        return false;
    uint8_t* block = newBlock(size);
    if (!block)
        return false;
    std::memcpy(block, data + 20, size);
    freeOwnedPixels();
    _pImage = block;
    _localImage = true;
    _imageSize = int32_t(size);
    // The old header has no word for _ps, so it is set to 1.
    _px = width, _py = height, _pz = pz, _ps = 1;
    _pfmt = format;
    _bytesPerRow = int32_t(row);
    _compressed = false;
    qxGetFormatComponentBits(format, &_bitsInt, &_bitsIdx, &_bitsRed, &_bitsGrn, &_bitsBlu, &_bitsAlpha, &_bitsDepth);
    _order = QX_GFX_IMAGE_ORDER_OGL;
    return true;
}

bool qxImage::saveRawImage(const char* name)
{
    if (!_pImage || !name || _imageSize <= 0)
        return false;
    std::string path = name;
    size_t n = path.size();
    // The ending is added unless it is there in one of two spellings: "sky" becomes "sky.gbi", and
    // "sky.Gbi" becomes "sky.Gbi.gbi".
    if (n < 4 || (path.compare(n - 4, 4, ".gbi") != 0 && path.compare(n - 4, 4, ".GBI") != 0))
        path += ".gbi";
    qxFile* file = qxCreateFile();
    if (!file)
        return false;
    if (!file->openFile(path.c_str(), "wb")) {
        file->unref();
        return false;
    }
    bool ok = true;
    // A hook that answers true takes over the whole write: header, pixels and close are skipped
    // here and the save counts as done.
    if (!writeRawHeaderHook(file)) {
        uint8_t header[36] = {};
        putLe32(header, kRawMagic);
        putLe32(header + 4, uint32_t(_imageSize));
        putLe32(header + 8, _px);
        putLe32(header + 12, _py);
        putLe32(header + 16, _pz);
        putLe32(header + 20, _ps);
        // One byte for each of red, green, blue and alpha, red highest: 8, 8, 8 and 0 bits give
        // 0x08080800. readRawImageBytes does not read this word.
        putLe32(header + 24, (_bitsRed & 0xFF) << 24 | (_bitsGrn & 0xFF) << 16 | (_bitsBlu & 0xFF) << 8 | (_bitsAlpha & 0xFF));
        // The pixels are written only after a complete header, and a short write of either makes
        // the save fail.
        ok = file->write(header, 1, 36) == 36 && file->write(_pImage, 1, _imageSize) == _imageSize;
        file->closeFile();
    }
    file->unref();
    return ok;
}

// ------------------------------------------------------------ DDS

bool qxImage::readDdsFile(const char* name)
{
    std::vector<uint8_t> bytes;
    if (!readWholeFile(name, &bytes))
        return false;
    return readDdsBytes(bytes.data(), bytes.size());
}

bool qxImage::readDdsBytes(const uint8_t* data, uint64_t length)
{
    // A wrong magic fails without a report; the failures after it name the file.
    if (length < 4 || le32(data) != kDdsMagic)
        return false;
    if (length < 128) {
        qxReportError("qxImage: DDS file \"%s\" is shorter than its header", getNameString());
        return false;
    }
    // The copy starts after the magic, so every header offset below is four less than the offset
    // in the file.
    uint8_t header[124];
    std::memcpy(header, data + 4, 124);
    uint32_t height = le32(header + 8), width = le32(header + 12);
    uint32_t caps2 = le32(header + 108);
    // The depth field counts only when its flag is set in the header's flags; otherwise its value
    // is ignored.
    if ((caps2 & 0xFE00) || ((le32(header + 4) & 0x800000) && le32(header + 20) != 0)) {
        qxReportError("qxImage: DDS file \"%s\" is a cube map or a volume", getNameString());
        return false;
    }
    if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF) {
        qxReportError("qxImage: DDS file \"%s\" has a size of %u x %u", getNameString(), width, height);
        return false;
    }
    uint32_t d3d = qxDdsHeaderFormat(header);
    int format = imageFormatFromD3DFormat(d3d);
    int64_t size, row;
    bool dxt = isDxtFourCC(d3d);
    if (dxt) {
        int64_t blockBytes = d3d == qxFourCC('D', 'X', 'T', '1') ? 8 : 16;
        // Partial blocks at the right and bottom edges are stored whole.
        int64_t bh = qxDxtBlocksAlong(height), bw = qxDxtBlocksAlong(width);
        // A 10 x 6 DXT1 image has 3 x 2 blocks of 8 bytes and needs 48.
        int64_t needed = blockBytes * bh * bw;
        // The header's own size is used when present, and a claim above the need is kept whole if
        // the file holds it. Zero means the field was left empty, and the computed need stands in.
        size = le32(header + 16);
        if (size == 0)
            size = needed;
        row = qxDxtRowBytes(d3d, width);
        if (size < needed) {
            qxReportError("qxImage: DDS file \"%s\" claims %lld bytes for %u x %u blocks", getNameString(),
                          static_cast<long long>(size), width, height);
            return false;
        }
    } else {
        qxFormatSizeRule rule;
        if (format < 0 || format == QX_GFX_TEXTURE_FORMAT_DDS || !qxFormatSizeFor(format, width, height, &rule)) {
            qxReportError("qxImage: DDS file \"%s\" has a pixel format the kit does not read", getNameString());
            return false;
        }
        // Two row sizes are in play: rule.row is the stride in the file, and row, after alignment,
        // is the stride in memory. The file is checked against the first and the block allocated
        // by the second.
        row = rule.row;
        alignRowBytes(&row);
        size = row * int64_t(height);
        // DDS rows are unpadded; take them at their own stride.
        if (int64_t(length - 128) < rule.row * int64_t(height)) {
            qxReportError("qxImage: DDS file \"%s\" is shorter than its pixels", getNameString());
            return false;
        }
    }
    if (dxt && uint64_t(size) > length - 128) {
        qxReportError("qxImage: DDS file \"%s\" is shorter than its pixels", getNameString());
        return false;
    }
    uint8_t* block = newBlock(size);
    if (!block)
        return false;
    if (dxt) {
        std::memcpy(block, data + 128, size_t(size));
    } else {
        qxFormatSizeRule rule;
        qxFormatSizeFor(format, width, height, &rule);
        // Clears the bytes that alignment adds after each row, which the copy does not reach. If
        // 15-byte rows are aligned to 16, the third is read 30 bytes into the pixels and stored at
        // 32.
        std::memset(block, 0, size_t(size));
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(block + int64_t(y) * row, data + 128 + int64_t(y) * rule.row, size_t(rule.row));
    }
    // Nothing in the image has changed up to here, so all the refusals above leave it as it was.
    freeOwnedPixels();
    std::memcpy(_ddsHeader, header, 124);
    _pImage = block;
    _localImage = true;
    _px = width, _py = height, _pz = 1;
    _pfmt = format;
    _imageSize = int32_t(size);
    _bytesPerRow = int32_t(row);
    if (dxt) {
        uint32_t bits = d3d == qxFourCC('D', 'X', 'T', '1') ? 1 : 2;
        _bitsRed = _bitsGrn = _bitsBlu = _bitsAlpha = bits;
        _bitsInt = _bitsIdx = _bitsDepth = 0;
        _compressed = true;
        _pz = 4;
    } else {
        qxFormatSizeRule rule;
        qxFormatSizeFor(format, width, height, &rule);
        _pz = rule.components;
        _compressed = false;
        qxGetFormatComponentBits(format, &_bitsInt, &_bitsIdx, &_bitsRed, &_bitsGrn, &_bitsBlu, &_bitsAlpha, &_bitsDepth);
    }
    _order = QX_GFX_IMAGE_ORDER_DX;
    // Blocks turn over in whole rows of four: with a height that is not a
    // multiple of four the picture would move by the padding rows, so such an
    // image is kept decoded and turned over row by row.
    if (dxt && height % 4 != 0) {
        // Height 6 takes two block rows, which hold 8 pixel rows; turning the blocks over would
        // bring the 2 padding rows into the picture. Decoding must come first so that flipVertical
        // works on single pixel rows.
        if (!convert(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32) || !flipVertical(nullptr)) {
            qxReportError("qxImage: DDS file \"%s\" of height %u cannot be decoded", getNameString(), height);
            freeOwnedPixels();
            return false;
        }
        // The pixels are now plain RGBA, so the stored header no longer describes them.
        std::memset(_ddsHeader, 0, sizeof _ddsHeader);
        return true;
    }
    flipDdsRows(d3d);
    return true;
}

void qxImage::flipDdsRows(uint32_t d3d)
{
    if (!_pImage || _bytesPerRow <= 0)
        return;
    bool dxt = isDxtFourCC(d3d);
    // For the DXT formats a row here is a row of blocks, four pixels high, and _bytesPerRow counts
    // the bytes of that block row.
    int64_t rows = dxt ? qxDxtBlocksAlong(_py) : _py;
    int64_t rowBytes = _bytesPerRow;
    // Every access below stays within rows * rowBytes, so this test is what bounds them; when it
    // fails, the image is left unturned.
    if (rows * rowBytes > _imageSize)
        return;
    int blockBytes = d3d == qxFourCC('D', 'X', 'T', '1') ? 8 : 16;
    bool alpha3 = d3d == qxFourCC('D', 'X', 'T', '2') || d3d == qxFourCC('D', 'X', 'T', '3');
    bool alpha5 = d3d == qxFourCC('D', 'X', 'T', '4') || d3d == qxFourCC('D', 'X', 'T', '5');
    // Swapping whole block rows leaves the four pixel rows inside each block upside down, so each
    // block is turned as well, without decoding it.
    auto flipBlocks = [&](uint8_t* row) {
        for (int64_t b = 0; b + blockBytes <= rowBytes; b += blockBytes) {
            uint8_t* block = row + b;
            // Blocks of 16 bytes hold alpha in the first half and colour in the second; 8-byte
            // blocks are colour alone.
            uint8_t* colour = blockBytes == 8 ? block : block + 8;
            // A colour block has two end colours in bytes 0 to 3, which stay, and then one byte of
            // indices for each pixel row, so reversing bytes 4 to 7 turns it over.
            std::swap(colour[4], colour[7]);
            std::swap(colour[5], colour[6]);
            if (alpha3) {
                // Explicit alpha takes two bytes a pixel row, so they move in pairs: row 0 in
                // bytes 0 and 1 trades places with row 3 in bytes 6 and 7.
                std::swap(block[0], block[6]), std::swap(block[1], block[7]);
                std::swap(block[2], block[4]), std::swap(block[3], block[5]);
            } else if (alpha5) {
                // Bytes 0 and 1 are the end alphas and stay. The other six hold 3-bit indices, 12
                // bits a row, which cross byte boundaries, so they are joined into one 48-bit
                // number first.
                uint64_t bits = 0;
                for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
                uint64_t out = 0;
                // Row r moves to place 3 - r: bits 0 to 11 land in bits 36 to 47.
                for (int r = 0; r < 4; ++r) out |= ((bits >> (12 * r)) & 0xFFF) << (12 * (3 - r));
                for (int i = 0; i < 6; ++i) block[2 + i] = uint8_t(out >> (8 * i));
            }
        }
    };
    std::vector<uint8_t> temp(static_cast<size_t>(rowBytes));
    // The middle row of an odd count stays in place but its blocks turn over.
    if (dxt && (rows & 1))
        flipBlocks(_pImage + rows / 2 * rowBytes);
    // Stops short of the middle: five rows swap 0 with 4 and 1 with 3, and row 2 was handled
    // above. A single row swaps nothing.
    for (int64_t i = 0; i < rows - 1 - i; ++i) {
        uint8_t* a = _pImage + i * rowBytes;
        uint8_t* b = _pImage + (rows - 1 - i) * rowBytes;
        std::memcpy(temp.data(), a, size_t(rowBytes));
        std::memcpy(a, b, size_t(rowBytes));
        std::memcpy(b, temp.data(), size_t(rowBytes));
        if (dxt) {
            flipBlocks(a);
            flipBlocks(b);
        }
    }
}

// ------------------------------------------------------------ FreeImage

bool qxImage::readWithFreeImage(const char* name)
{
    std::vector<uint8_t> bytes;
    if (!readWholeFile(name, &bytes))
        return false;
    setNameString(name);
    return readFreeImageBytes(bytes.data(), bytes.size());
}

bool qxImage::readFreeImageBytes(const uint8_t* data, uint64_t length)
{
    qxImageStartFreeImage();
    if (length == 0 || length > uint64_t(kMaxFileBytes))
        return false;
    // FreeImage reads from the caller's buffer without copying it, so data must stay valid until
    // the memory handle is closed. The cast only satisfies the signature, since loading does not
    // write.
    FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(data), DWORD(length));
    if (!memory)
        return false;
    // Content decides first; the name helps only when no signature is recognised, as can happen
    // with TGA.
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileTypeFromMemory(memory, 16);
    if (fif == FIF_UNKNOWN && _pNameString)
        fif = FreeImage_GetFIFFromFilename(_pNameString.get());
    // GIF too: the icons and overlays of KML files are often GIFs.
    if (fif != FIF_BMP && fif != FIF_JPEG && fif != FIF_PNG && fif != FIF_TARGA && fif != FIF_TIFF && fif != FIF_GIF) {
        FreeImage_CloseMemory(memory);
        qxReportError("qxImage: \"%s\" is not a BMP, GIF, JPEG, PNG, TGA or TIFF file", getNameString());
        return false;
    }
    const char* damaged = nullptr;
    if (fif == FIF_TARGA && length >= 18) {
        const int type = data[2];
        // FreeImage misreads colour maps of 15-bit entries and maps that start
        // past entry 0: the kit's own reader takes those files.
        if ((type == 1 || type == 9) && data[1] && (data[7] == 15 || le16(data + 3) != 0)) {
            FreeImage_CloseMemory(memory);
            // This reader works on the bytes themselves, so the FreeImage handle is closed before
            // it starts.
            qxTgaLoader* loader = qxTgaLoader::instantiateFromPool(nullptr);
            const bool ok = loader && loader->loadBytes(data, length, this, getNameString());
            if (loader)
                loader->unref();
            return ok;
        }
        if (type >= 9 && type <= 11 && !tgaRunsComplete(data, length))
            damaged = "ends before its last run-length packet";
    }
    // The PNG check is skipped when a fault is already known, and otherwise supplies the text of
    // the report through damaged.
    if (damaged || (fif == FIF_PNG && !qxPngChunksFit(data, length, &damaged))) {
        FreeImage_CloseMemory(memory);
        qxReportError("qxImage: \"%s\" %s", getNameString(), damaged);
        return false;
    }
    // The header first: sides past the limit, or more pixels than the file
    // can hold, are refused before FreeImage allocates them.
    FIBITMAP* dib = FreeImage_LoadFromMemory(fif, memory, FIF_LOAD_NOPIXELS);
    // A null header load is not reported here; it falls through to the decoding failure below.
    if (dib) {
        uint32_t width = FreeImage_GetWidth(dib), height = FreeImage_GetHeight(dib);
        uint64_t least = leastFileBytes(fif, data, length, width, height, FreeImage_GetBPP(dib));
        const char* fault = width == 0 || height == 0 || width > gLargestSide || height > gLargestSide
                                ? "has sides the kit does not read"
                            : least > length ? "is shorter than its pixels"
                                             : nullptr;
        if (fault) {
            qxReportError("qxImage: \"%s\" %s (%u x %u; at most %u a side, %llu bytes for %llu held)",
                          getNameString(), fault, width, height, gLargestSide, static_cast<unsigned long long>(least),
                          static_cast<unsigned long long>(length));
            FreeImage_Unload(dib);
            FreeImage_CloseMemory(memory);
            return false;
        }
        // Some formats ignore the header-only flag and come back with pixels, which are then used
        // as they are. Otherwise the stream has to be rewound before the full load, because the
        // header load has moved it.
        if (!FreeImage_HasPixels(dib)) {
            FreeImage_Unload(dib);
            FreeImage_SeekMemory(memory, 0, SEEK_SET);
            dib = FreeImage_LoadFromMemory(fif, memory, 0);
        }
    }
    FreeImage_CloseMemory(memory);
    if (!dib || !FreeImage_HasPixels(dib)) {
        if (dib)
            FreeImage_Unload(dib);
        qxReportError("qxImage: \"%s\" could not be decoded", getNameString());
        return false;
    }
    // Takes over a converted bitmap and unloads the one it came from. When a conversion fails the
    // old bitmap stays, so dib remains valid and the layout test further down decides whether it
    // can be used.
    auto replace = [&dib](FIBITMAP* converted) {
        if (converted) {
            FreeImage_Unload(dib);
            dib = converted;
        }
        return converted != nullptr;
    };
    // Images of 16 bits a channel, floats or odd packings become 8 bits a channel.
    if (FreeImage_GetImageType(dib) != FIT_BITMAP) {
        FIBITMAP* standard = FreeImage_GetImageType(dib) == FIT_UINT16 ? greyHighBytes(dib) : FreeImage_ConvertTo32Bits(dib);
        replace(standard);
    }
    unsigned bpp = FreeImage_GetBPP(dib);
    FREE_IMAGE_COLOR_TYPE type = FreeImage_GetColorType(dib);
    // These BMP cases come first because they change what the general rules below see: a 4-bit
    // grey BMP ends up with three components instead of a palette. Depth and colour type are read
    // again afterwards.
    if (fif == FIF_BMP && bpp == 1)
        replace(FreeImage_ConvertTo8Bits(dib));
    else if (fif == FIF_BMP && bpp == 4 && type == FIC_MINISBLACK)
        replace(FreeImage_ConvertTo24Bits(dib));
    bpp = FreeImage_GetBPP(dib);
    type = FreeImage_GetColorType(dib);
    // Min-is-white images and greys under 8 bits need their palette, as the stored value is not
    // the grey level itself; in an 8-bit min-is-black image it is. The answer is fixed before the
    // conversion to 8 bits and used again when the format is chosen.
    bool palettised = (type == FIC_PALETTE || type == FIC_MINISWHITE || (type == FIC_MINISBLACK && bpp < 8)) &&
                      FreeImage_GetPalette(dib) != nullptr;
    if (palettised && bpp != 8)
        replace(FreeImage_ConvertTo8Bits(dib));
    else if (!palettised && bpp != 8 && bpp != 24 && bpp != 32)
        replace(FreeImage_ConvertTo32Bits(dib));
    bpp = FreeImage_GetBPP(dib);
    type = FreeImage_GetColorType(dib);
    uint32_t width = FreeImage_GetWidth(dib), height = FreeImage_GetHeight(dib);
    // The last gate after all conversions: the copy below relies on 8, 24 or 32 bits a pixel.
    if (FreeImage_GetImageType(dib) != FIT_BITMAP || (bpp != 8 && bpp != 24 && bpp != 32) || width == 0 ||
        height == 0 || width > gLargestSide || height > gLargestSide) {
        qxReportError("qxImage: \"%s\" has a layout the kit does not read (%u bits, %u x %u)", getNameString(), bpp,
                      width, height);
        FreeImage_Unload(dib);
        return false;
    }
    freeOwnedPixels();
    // Drops the palette of an earlier picture, which would otherwise stay with an image that has
    // none.
    setClut(nullptr);
    _px = width, _py = height;
    _order = QX_GFX_IMAGE_ORDER_DX;
    _pz = bpp / 8;
    _ps = 1;
    _compressed = false;
    // Both kinds have one byte a pixel, so the format is what tells a palette index from a grey
    // value.
    int format = palettised ? QX_GFX_TEXTURE_FORMAT_X_8 : qxGetFormatFromComponentCount(int(_pz));
    setFormat(format);
    computeSizes(format, _px, _py, &_imageSize, &_pz, &_bytesPerRow);
    if (palettised) {
        qxClut* clut = qxClut::instantiateFromPool(nullptr);
        if (clut && clut->setup(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, 256, nullptr)) {
            const RGBQUAD* palette = FreeImage_GetPalette(dib);
            unsigned colours = FreeImage_GetColorsUsed(dib);
            // Entries are copied one component at a time because RGBQUAD does not keep them in
            // red, green, blue order. Every entry gets alpha 255, also those past the colours
            // used.
            for (unsigned i = 0; i < 256 && i < colours; ++i) {
                uint8_t* e = clut->getEntry(i);
                e[0] = palette[i].rgbRed, e[1] = palette[i].rgbGreen, e[2] = palette[i].rgbBlue, e[3] = 255;
            }
            for (unsigned i = colours; i < 256; ++i)
                clut->getEntry(i)[3] = 255;
            setClut(clut);
        }
        // Drops the local reference, after setClut has been given the palette.
        if (clut)
            clut->unref();
    }
    _pImage = newBlock(_imageSize);
    _localImage = true;
    if (!_pImage) {
        FreeImage_Unload(dib);
        return false;
    }
    // FreeImage pads its rows to four bytes, and the image's stride may differ. Taking the smaller
    // of the two keeps the copy inside both rows: a pitch of 16 against a stride of 15 copies 15.
    unsigned pitch = FreeImage_GetPitch(dib);
    size_t copy = size_t(pitch < unsigned(_bytesPerRow) ? pitch : unsigned(_bytesPerRow));
    std::memset(_pImage, 0, size_t(_imageSize));
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(_pImage + int64_t(y) * _bytesPerRow, FreeImage_GetScanLine(dib, int(y)), copy);
    FreeImage_Unload(dib);
    return true;
}
