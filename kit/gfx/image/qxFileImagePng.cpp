// PNG files over libpng. libpng reports errors through a jump back to the
// routine that started it, so every routine that calls libpng keeps its
// state in a plain job record and holds no C++ objects that need unwinding;
// the caller cleans up after the jump.
#include "qxFileImagePng.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "qxClut.h"
#include "qxFile.h"
#include "qxGfxFieldSettings.h"
#include "qxImageConvert.h"
#include "qxImageLoadSettings.h"
#include "qxMemory.h"
#include "qxReport.h"

using namespace qxGfxField;

namespace {
QX_GFX_DEPS(qxFileImagePng, &qxFile::registerClass)
}  // namespace

QX_BEGIN_FIELDS(qxFileImagePng)
    QX_FIELD_WITH(_file, qxObjectRefMetaField, refTo<qxFile>)
QX_END_FIELDS()
QX_GFX_CLASS(qxFileImagePng, nullptr, kDeps_qxFileImagePng, nullptr, nullptr)

namespace {

// libpng's memory comes from the pool of the image the structure serves
// (the structure carries the image, so PNG work on two threads stays apart).
png_voidp pngMalloc(png_structp png, png_alloc_size_t size)
{
    return qxMallocNear(png_get_mem_ptr(png), uint64_t(size));
}
void pngFree(png_structp, png_voidp block)
{
    if (block)
        qxFree(block);
}
// libpng requires that its error routine does not return. The jump lands at the setjmp in readPng
// or writePng, which then answers false; the message itself is dropped.
void pngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}
// Where a read takes its bytes: the file, or bytes in memory. length is the
// size of either (unknown: the largest value), position what was taken.
struct PngInput {
    qxFile* file;
    const uint8_t* data;
    uint64_t length;
    uint64_t position;
    // Copies the next n bytes to out, or answers false when fewer remain. position moves only
    // after full success and so never passes length, which keeps length - position from wrapping.
    bool take(void* out, uint64_t n)
    {
        if (n > length - position)
            return false;
        if (file) {
            // qxFile::read takes its count as an int, so a larger request is refused before the
            // cast.
            if (n > 0x7FFFFFFF || file->read(out, 1, int(n)) != int(n))
                return false;
        } else {
            std::memcpy(out, data + position, size_t(n));
        }
        position += n;
        return true;
    }
};

void pngRead(png_structp png, png_bytep data, png_size_t length)
{
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    if (!input->take(data, length))
        png_error(png, "short read");
    // libpng asks for a chunk's whole length before reading it: a length
    // past the file's end or the limit ends the read here.
    if ((png_get_io_state(png) & PNG_IO_CHUNK_HDR) && length == 8) {
        const uint32_t size = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
        // The 4 is the checksum behind the chunk's data, added in 64 bits so that a size near the
        // 32-bit maximum cannot wrap. With 100 bytes left, a size of 96 passes and 97 ends the
        // read.
        if (uint64_t(size) + 4 > input->length - input->position ||
            (std::memcmp(data + 4, "IDAT", 4) != 0 && size > kQxPngChunkLimit))
            png_error(png, "chunk too long");
    }
}
void pngWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* file = static_cast<qxFile*>(png_get_io_ptr(png));
    if (length > 0x7FFFFFFF || file->write(data, 1, int(length)) != int(length))
        png_error(png, "short write");
}
void pngFlush(png_structp) {}

// Everything one read or write holds; freed by finishJob.
struct PngJob {
    qxFileImagePng* image;
    png_structp png;
    png_infop info;
    png_infop endInfo;
    bool writing;
    png_bytep* rows;
    uint8_t* tempRow;
    png_colorp palette;
    png_bytep alpha;
    qxImageConvert* converter;
    const char* failure;   // a text for the report, or null after a libpng error
};

// Runs after success and failure alike, so it accepts a job stopped at any step: the record starts
// zeroed and only what was made is released. failure is left alone because the callers report it
// afterwards.
void finishJob(PngJob* job)
{
    if (job->png) {
        // The palette and alpha arrays came from png_malloc, so they go back through png_free
        // while the png structure still exists.
        if (job->palette)
            png_free(job->png, job->palette);
        if (job->alpha)
            png_free(job->png, job->alpha);
        if (job->writing) {
            // png_destroy_write_struct takes a single info structure, so endInfo needs its own
            // call first.
            if (job->endInfo)
                png_destroy_info_struct(job->png, &job->endInfo);
            png_destroy_write_struct(&job->png, job->info ? &job->info : nullptr);
        } else {
            png_destroy_read_struct(&job->png, job->info ? &job->info : nullptr,
                                    job->endInfo ? &job->endInfo : nullptr);
        }
    }
    if (job->rows)
        qxFree(job->rows);
    if (job->tempRow)
        qxFree(job->tempRow);
    if (job->converter)
        job->converter->unref();
    job->png = nullptr;
    job->rows = nullptr;
    job->tempRow = nullptr;
    job->converter = nullptr;
}

// The kit format and the format libpng delivers rows in, by the layout
// after the read transformations and the significant bits.
bool chooseReadFormat(int colorType, int fileDepth, const png_color_8* sig, int* format, int* readFormat)
{
    // An RGB file's alpha member says nothing.
    auto bits = [sig, colorType](int r, int g, int b, int a) {
        return sig && sig->red == r && sig->green == g && sig->blue == b &&
               (colorType != PNG_COLOR_TYPE_RGB_ALPHA || sig->alpha == a);
    };
    // An sBIT chunk that names an exact kit layout selects that smaller format: an RGB file marked
    // 5, 6, 5 gives RGB_565_16, delivered as 24-bit pixels and packed by readPng. Without sBIT, or
    // with other widths, the components keep 8 bits.
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY:
        *format = *readFormat = QX_GFX_TEXTURE_FORMAT_L_8;
        return true;
    case PNG_COLOR_TYPE_RGB:
        *readFormat = QX_GFX_TEXTURE_FORMAT_RGB_888_24;
        *format = bits(3, 3, 2, 0) ? QX_GFX_TEXTURE_FORMAT_RGB_332_8
                : bits(5, 6, 5, 0) ? QX_GFX_TEXTURE_FORMAT_RGB_565_16
                                   : QX_GFX_TEXTURE_FORMAT_RGB_888_24;
        return true;
    // fileDepth is the depth before unpacking, since delivered indices fill a byte each: 1, 2 and
    // 4-bit files become X_4, 8-bit files X_8.
    case PNG_COLOR_TYPE_PALETTE:
        *readFormat = QX_GFX_TEXTURE_FORMAT_X_8;
        *format = fileDepth <= 4 ? QX_GFX_TEXTURE_FORMAT_X_4 : QX_GFX_TEXTURE_FORMAT_X_8;
        return true;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        *readFormat = QX_GFX_TEXTURE_FORMAT_LA_88_16;
        *format = sig && sig->gray == 4 && sig->alpha == 4 ? QX_GFX_TEXTURE_FORMAT_LA_44_8
                                                           : QX_GFX_TEXTURE_FORMAT_LA_88_16;
        return true;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        *readFormat = QX_GFX_TEXTURE_FORMAT_RGBA_8888_32;
        *format = bits(5, 5, 5, 1) ? QX_GFX_TEXTURE_FORMAT_RGBA_5551_16
                : bits(2, 2, 2, 2) ? QX_GFX_TEXTURE_FORMAT_RGBA_2222_8
                : bits(4, 4, 4, 4) ? QX_GFX_TEXTURE_FORMAT_RGBA_4444_16
                                   : QX_GFX_TEXTURE_FORMAT_RGBA_8888_32;
        return true;
    default:
        return false;
    }
}

}  // namespace

// Walks the chunk headers without decoding anything or checking the signature. Reaching IEND, or
// having fewer than 8 bytes left, both answer true; fault is written only with false.
bool qxPngChunksFit(const uint8_t* data, uint64_t length, const char** fault)
{
    uint64_t at = 8;
    while (at + 8 <= length) {
        const uint32_t size = uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 |
                              data[at + 3];
        const bool pixels = std::memcmp(data + at + 4, "IDAT", 4) == 0;
        // 12 is the length, type and checksum, 4 bytes each: an IHDR with 13 data bytes at offset
        // 8 moves at to 8 + 13 + 12 = 33. The loop condition keeps at below length, so the
        // subtraction cannot wrap.
        if (uint64_t(size) + 12 > length - at) {
            *fault = "has a chunk longer than the file";
            return false;
        }
        if (!pixels && size > kQxPngChunkLimit) {
            *fault = "has a chunk longer than an image needs";
            return false;
        }
        if (std::memcmp(data + at + 4, "IEND", 4) == 0)
            break;
        at += uint64_t(size) + 12;
    }
    return true;
}

namespace {

// The read proper; answers false with job->failure set (or null after a libpng error).
bool readPng(PngJob* job, PngInput* input)
{
    qxFileImagePng* image = job->image;
    png_byte signature[4];
    if (!input->take(signature, 4) || png_sig_cmp(signature, 0, 4) != 0) {
        job->failure = "is not a PNG file";
        return false;
    }
    job->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, &pngError, &pngWarning, image, &pngMalloc,
                                        &pngFree);
    if (!job->png || !(job->info = png_create_info_struct(job->png)) ||
        !(job->endInfo = png_create_info_struct(job->png))) {
        job->failure = "cannot be decoded (no memory)";
        return false;
    }
    // Cleared before the jump target is set, so that an error inside libpng leaves failure null
    // and readInput reports the file as damaged.
    job->failure = nullptr;
    // Errors in the libpng calls below come back here with a non-zero value. What was allocated by
    // then hangs on job or image, where finishJob and readInput release it.
    if (setjmp(png_jmpbuf(job->png)))
        return false;
    // A chunk whose length is damaged must not make libpng ask for it.
    const uint32_t side = qxImageLargestSide();
    png_set_user_limits(job->png, side, side);
    png_set_chunk_malloc_max(job->png, kQxPngChunkLimit);
    // The first 4 of the 8 signature bytes are already taken; libpng has to know, so that it reads
    // and checks only the other 4.
    png_set_sig_bytes(job->png, 4);
    png_set_read_fn(job->png, input, &pngRead);
    png_read_info(job->png, job->info);
    png_uint_32 width, height;
    int depth, colorType, interlace;
    png_get_IHDR(job->png, job->info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    bool palette = (colorType & PNG_COLOR_MASK_PALETTE) != 0;
    // Kept before the transformations, because depth is read again later and then describes the
    // delivered rows instead of the file.
    int fileDepth = depth;
    // From here rows are brought to 8 bits a component. 16-bit values lose their low byte and
    // small grey values are scaled (4-bit 15 becomes 255), but palette indices are only spread to
    // one a byte, since scaling would make them name other entries.
    png_set_strip_16(job->png);
    if (depth < 8) {
        if (palette)
            png_set_packing(job->png);
        else
            png_set_expand_gray_1_2_4_to_8(job->png);
    }
    // Grey and RGB files get their single transparent colour as an alpha channel and continue as
    // grey-alpha or RGBA. A palette file keeps its tRNS values for the palette built below.
    if (png_get_valid(job->png, job->info, PNG_INFO_tRNS) &&
        (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_RGB))
        png_set_tRNS_to_alpha(job->png);
    png_set_bgr(job->png);
    // The header values reflect the transformations only after this call, so png_get_IHDR is asked
    // again for the delivered colour type and depth.
    png_read_update_info(job->png, job->info);
    png_get_IHDR(job->png, job->info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    png_color_8p sig = nullptr;
    if (png_get_valid(job->png, job->info, PNG_INFO_sBIT))
        png_get_sBIT(job->png, job->info, &sig);
    // The loop below reads each row once from top to bottom, which does not suit the several
    // passes of an interlaced file.
    if (interlace != PNG_INTERLACE_NONE) {
        job->failure = "is interlaced";
        return false;
    }
    if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF) {
        job->failure = "has sides the kit's images cannot hold";
        return false;
    }
    if (palette) {
        png_colorp entries = nullptr;
        int count = 0;
        png_get_PLTE(job->png, job->info, &entries, &count);
        png_bytep trans = nullptr;
        int transCount = 0;
        if (png_get_valid(job->png, job->info, PNG_INFO_tRNS))
            png_get_tRNS(job->png, job->info, &trans, &transCount, nullptr);
        if (count > 0) {
            // A 4-bit index reaches at most 15, so an X_4 image could not use entries past the
            // sixteenth.
            if (fileDepth <= 4 && count > 16)
                count = 16;
            uint8_t rgba[256 * 4];
            for (int i = 0; i < count && i < 256; ++i) {
                rgba[4 * i] = entries[i].red;
                rgba[4 * i + 1] = entries[i].green;
                rgba[4 * i + 2] = entries[i].blue;
                // tRNS may be shorter than the palette, and the entries beyond it are opaque: with
                // 3 values for 10 colours, entries 3 to 9 get 255.
                rgba[4 * i + 3] = trans && i < transCount ? trans[i] : 255;
            }
            qxClut* clut = qxClut::instantiateFromPool(image->getMemoryPool());
            if (!clut || !clut->setup(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, uint32_t(count), rgba)) {
                if (clut)
                    clut->unref();
                job->failure = "cannot get its palette (no memory)";
                return false;
            }
            // The image gets the palette before the local reference is dropped. If a later step
            // fails, readInput removes it again.
            image->setClut(clut);
            clut->unref();
        }
    }
    int format, readFormat;
    if (!chooseReadFormat(colorType, fileDepth, sig, &format, &readFormat)) {
        job->failure = "has a colour type the kit does not read";
        return false;
    }
    image->_px = width, image->_py = height;
    // The sizes follow the kit format, not the delivered one, and have to be set before
    // allocateImageData.
    image->computeSizes(format, width, height, &image->_imageSize, &image->_pz, &image->_bytesPerRow);
    image->_pfmt = format;
    image->_compressed = false;
    if (!image->allocateImageData()) {
        job->failure = "is too large";
        return false;
    }
    image->setPlatformOrder();
    qxImageRoutine pack = nullptr;
    // Small formats pass through a spare row: libpng fills tempRow in readFormat, and pack
    // squeezes it into the image's row.
    if (needsExpansion(format)) {
        job->converter = qxCreateImageConvert();
        pack = job->converter ? job->converter->getPackRoutine(int(image->_order), format, false) : nullptr;
        uint32_t readBits = 0, l, x, r, g, b, a, z;
        qxGetFormatComponentBits(readFormat, &l, &x, &r, &g, &b, &a, &z);
        readBits = l + x + r + g + b + a + z;
        // Sized by the bits of the delivered format: 10 pixels of RGB_888_24 take 10 * 24 / 8 = 30
        // bytes.
        job->tempRow = static_cast<uint8_t*>(qxMallocAlignedNear(image, uint64_t(width) * readBits / 8, 128));
        if (!pack || !job->tempRow) {
            job->failure = "has a pixel format the kit cannot pack";
            return false;
        }
    }
    job->rows = static_cast<png_bytep*>(qxMallocNear(image, uint64_t(height) * sizeof(png_bytep)));
    if (!job->rows) {
        job->failure = "cannot be decoded (no memory)";
        return false;
    }
    // PNG starts with the top row, the kit's memory with the bottom one: at height 4, file row 0
    // goes to offset 3 * _bytesPerRow and file row 3 to offset 0.
    for (png_uint_32 i = 0; i < height; ++i)
        job->rows[i] = image->_pImage + int64_t(height - 1 - i) * image->_bytesPerRow;
    for (png_uint_32 i = 0; i < height; ++i) {
        if (pack) {
            png_read_row(job->png, job->tempRow, nullptr);
            pack(job->rows[i], job->tempRow, width, image->getClut());
        } else {
            png_read_row(job->png, job->rows[i], nullptr);
        }
    }
    // Reads the chunks behind the pixels too, so an error there still fails the load.
    png_read_end(job->png, job->endInfo);
    return true;
}

// The PNG layout of a write format: bit depth and colour type, or false.
bool writeLayout(int format, int* depth, int* colorType)
{
    *depth = 8;
    switch (format) {
    case QX_GFX_TEXTURE_FORMAT_L_8: *colorType = PNG_COLOR_TYPE_GRAY; return true;
    case QX_GFX_TEXTURE_FORMAT_LA_88_16: *colorType = PNG_COLOR_TYPE_GRAY_ALPHA; return true;
    case QX_GFX_TEXTURE_FORMAT_RGB_888_24: *colorType = PNG_COLOR_TYPE_RGB; return true;
    case QX_GFX_TEXTURE_FORMAT_RGBA_8888_32: *colorType = PNG_COLOR_TYPE_RGB_ALPHA; return true;
    case QX_GFX_TEXTURE_FORMAT_X_8: *colorType = PNG_COLOR_TYPE_PALETTE; return true;
    case QX_GFX_TEXTURE_FORMAT_X_4: *colorType = PNG_COLOR_TYPE_PALETTE, *depth = 4; return true;
    default: return false;
    }
}

// Checks the image and prepares the row buffers before any png structure is made, so an unsuitable
// image is refused with its own failure text and nothing written to file.
bool writePng(PngJob* job, qxFile* file)
{
    qxFileImagePng* image = job->image;
    const int source = image->_pfmt;
    // PNG has 4-bit palette indices of its own, so X_4 goes out without widening.
    const bool widened = needsExpansion(source) && source != QX_GFX_TEXTURE_FORMAT_X_4;
    const int format = widened ? qxGetExpandedFormat(source) : source;
    if (source == QX_GFX_TEXTURE_FORMAT_UNINTERPRETED) {
        job->failure = "has no pixel format";
        return false;
    }
    if (!image->pixelsCoverLayout()) {
        job->failure = "has no pixels";
        return false;
    }
    qxImageRoutine widen = nullptr;
    uint32_t width = image->_px, height = image->_py;
    if (widened) {
        job->converter = qxCreateImageConvert();
        // The last argument reverses the direction used in readPng: from the small format to the
        // wide one.
        widen = job->converter ? job->converter->getPackRoutine(int(image->_order), source, true) : nullptr;
        if (!widen) {
            job->failure = "has a pixel format PNG files cannot hold";
            return false;
        }
        // Four bytes a pixel hold the widest layout that writeLayout accepts.
        job->tempRow = static_cast<uint8_t*>(qxMallocAlignedNear(image, uint64_t(width) * 4, 128));
        if (!job->tempRow) {
            job->failure = "cannot be encoded (no memory)";
            return false;
        }
    }
    // The kit keeps the odd last index of a 4-bit row in the high nibble of
    // its byte; the swapped packing writes the low one, so that byte moves.
    const bool oddIndex4 = format == QX_GFX_TEXTURE_FORMAT_X_4 && (width & 1);
    if (oddIndex4) {
        job->tempRow = static_cast<uint8_t*>(qxMallocAlignedNear(image, uint64_t(width + 1) / 2, 128));
        if (!job->tempRow) {
            job->failure = "cannot be encoded (no memory)";
            return false;
        }
    }
    int depth, colorType;
    if (!writeLayout(format, &depth, &colorType)) {
        job->failure = "has a pixel format PNG files cannot hold";
        return false;
    }
    qxClut* clut = image->getClut();
    // The palette may not exceed what the depth can index: 16 entries at depth 4, 256 at depth 8.
    // Entries are read below as red, green, blue and alpha bytes, so other palette formats are
    // refused.
    if (colorType == PNG_COLOR_TYPE_PALETTE && (!clut || clut->_fmt != QX_GFX_TEXTURE_FORMAT_RGBA_8888_32 ||
                                                clut->_numEntries == 0 || clut->_numEntries > (1u << depth))) {
        job->failure = "has no palette of up to 256 RGBA entries for its indices";
        return false;
    }
    job->png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, &pngError, &pngWarning, image, &pngMalloc,
                                         &pngFree);
    if (!job->png || !(job->info = png_create_info_struct(job->png)) ||
        !(job->endInfo = png_create_info_struct(job->png))) {
        job->failure = "cannot be encoded (no memory)";
        return false;
    }
    job->failure = nullptr;
    if (setjmp(png_jmpbuf(job->png)))
        return false;
    png_set_write_fn(job->png, file, &pngWrite, &pngFlush);
    png_set_IHDR(job->png, job->info, width, height, depth, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        clut->_clutDirty = true;
        int count = int(clut->_numEntries);
        // Both arrays are stored in job at once, so finishJob frees them even when a later call
        // jumps out. png_malloc needs no null check, because a failed allocation is itself a
        // libpng error.
        job->palette = static_cast<png_colorp>(png_malloc(job->png, sizeof(png_color) * size_t(count)));
        job->alpha = static_cast<png_bytep>(png_malloc(job->png, size_t(count)));
        int lastTranslucent = -1;
        for (int i = 0; i < count; ++i) {
            const uint8_t* e = clut->getEntry(uint32_t(i));
            job->palette[i].red = e[0], job->palette[i].green = e[1], job->palette[i].blue = e[2];
            job->alpha[i] = e[3];
            if (e[3] != 255)
                lastTranslucent = i;
        }
        png_set_PLTE(job->png, job->info, job->palette, count);
        // Alpha is written only up to the last entry that is not opaque: 0, 255, 128, 255 gives
        // lastTranslucent 2 and three values, and readers take the rest as opaque. A fully opaque
        // palette gets no tRNS.
        if (lastTranslucent >= 0)
            png_set_tRNS(job->png, job->info, job->alpha, lastTranslucent + 1, nullptr);
    } else {
        // sBIT records the image's own component widths, which widening to 8 bits would otherwise
        // hide. With 5, 6, 5 in an RGB file, chooseReadFormat selects RGB_565_16 when the file is
        // loaded again.
        png_color_8 sig;
        std::memset(&sig, 0, sizeof sig);
        if (colorType & PNG_COLOR_MASK_COLOR) {
            sig.red = png_byte(image->_bitsRed), sig.green = png_byte(image->_bitsGrn);
            sig.blue = png_byte(image->_bitsBlu);
        } else {
            sig.gray = png_byte(image->_bitsInt);
        }
        if (colorType & PNG_COLOR_MASK_ALPHA)
            sig.alpha = png_byte(image->_bitsAlpha);
        png_set_sBIT(job->png, job->info, &sig);
    }
    // Kit rows hold the first of two indices in the low nibble, PNG rows in the high one; libpng
    // swaps them while writing.
    if (format == QX_GFX_TEXTURE_FORMAT_X_4)
        png_set_packswap(job->png);
    png_write_info(job->png, job->info);
    // Rows in DX order have blue first, while PNG stores red first. The palette needs no swap, as
    // its entries were copied component by component.
    if (image->_order == QX_GFX_IMAGE_ORDER_DX)
        png_set_bgr(job->png);
    for (uint32_t i = 0; i < height; ++i) {
        uint8_t* row = image->_pImage + int64_t(height - 1 - i) * image->_bytesPerRow;
        if (widen) {
            widen(job->tempRow, row, width, clut);
            png_write_row(job->png, job->tempRow);
        } else if (oddIndex4) {
            // At width 5, last is 2: two full bytes are copied, and 0xA0 in the third becomes
            // 0x0A, which the swap turns back into 0xA0, where PNG expects the fifth index. The
            // image's own row stays unchanged.
            size_t last = width / 2;
            std::memcpy(job->tempRow, row, last);
            job->tempRow[last] = uint8_t(row[last] >> 4);
            png_write_row(job->png, job->tempRow);
        } else {
            png_write_row(job->png, row);
        }
    }
    // Completes the compressed data and writes IEND; the null means that no further chunks come
    // after the pixels.
    png_write_end(job->png, nullptr);
    return true;
}

}  // namespace

void qxFileImagePng::destruct()
{
    // loadFile and writeFile clear _file before they return, so it is normally null by now.
    if (_file)
        _file->unref();
    _file = nullptr;
    qxFileImage::destruct();
}

bool qxFileImagePng::loadFile(const char* name)
{
    // The old pixels and palette go first, so a failed load leaves the image empty instead of
    // showing its former content.
    freeImageData();
    setClut(nullptr);
    if (_file)
        _file->unref();
    _file = qxFile::instantiateFromPool(getMemoryPool());
    if (!_file || !name || !_file->openFile(name, "rb")) {
        qxReportError("qxFileImagePng: \"%s\" cannot be opened", name ? name : "");
        if (_file)
            _file->unref();
        _file = nullptr;
        return false;
    }
    PngInput input = {_file, nullptr, ~uint64_t(0), 0};
    // The end position gives the length that take and pngRead check against. If it cannot be
    // found, the largest value stays, and a truncated file shows only when qxFile delivers too few
    // bytes.
    if (_file->seek(0, SEEK_END) == 0) {
        const long size = _file->tell();
        if (size >= 0 && _file->seek(0, SEEK_SET) == 0)
            input.length = uint64_t(size);
    }
    bool ok = readInput(&input, name);
    _file->closeFile();
    _file->unref();
    _file = nullptr;
    return ok;
}

bool qxFileImagePng::loadBytes(const uint8_t* data, uint64_t length, const char* name)
{
    freeImageData();
    setClut(nullptr);
    // Null with a length is refused without a report. Null with length 0 goes on, and the
    // signature check reports it as not a PNG file.
    if (!data && length)
        return false;
    PngInput input = {nullptr, data, length, 0};
    return readInput(&input, name ? name : "");
}

// Shared end of loadFile and loadBytes. source must point to a PngInput; it is passed as void*
// because that type exists only in this source file.
bool qxFileImagePng::readInput(void* source, const char* name)
{
    PngJob job = {};
    job.image = this;
    bool ok = readPng(&job, static_cast<PngInput*>(source));
    // Comes before the result is looked at, since both outcomes need it; job.failure survives for
    // the report.
    finishJob(&job);
    if (!ok) {
        qxReportError("qxFileImagePng: \"%s\" %s", name, job.failure ? job.failure : "is damaged");
        // An error in the middle of the rows leaves a partly filled image and perhaps a palette,
        // so both are dropped.
        freeImageData();
        setClut(nullptr);
        return false;
    }
    // Set only after success; writeFile falls back on this name when it is given none.
    setNameString(name);
    return true;
}

bool qxFileImagePng::writeFile(const char* name)
{
    const char* target = name ? name : _pName;
    if (!target) {
        qxReportError("qxFileImagePng: an image without a name cannot be written");
        return false;
    }
    if (_file)
        _file->unref();
    _file = qxFile::instantiateFromPool(getMemoryPool());
    if (!_file || !_file->openFile(target, "wb")) {
        qxReportError("qxFileImagePng: \"%s\" cannot be created", target);
        if (_file)
            _file->unref();
        _file = nullptr;
        return false;
    }
    PngJob job = {};
    job.image = this;
    // Makes finishJob release the png structure as a write structure; readInput leaves it false.
    job.writing = true;
    bool ok = writePng(&job, _file);
    finishJob(&job);
    _file->closeFile();
    _file->unref();
    _file = nullptr;
    if (!ok)
        qxReportError("qxFileImagePng: \"%s\" was not written: the image %s", target,
                      job.failure ? job.failure : "could not be encoded");
    return ok;
}
