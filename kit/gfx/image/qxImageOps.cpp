// Image operations: sub-images, scaling, mip levels, flips, rotations and
// component work. Packed formats are widened to whole bytes first and packed
// again at the end.
#include <cstring>
#include <vector>

#include "qxClut.h"
#include "qxImage.h"
#include "qxReport.h"

namespace {

// A working copy in whole bytes a component: the image converted to its
// expanded format, or a plain copy with data.
qxImage* expandedCopy(const qxImage* source)
{
    // The new image starts with one reference, which passes to the caller. Each caller ends it
    // with unref or hands it to adoptWork.
    qxImage* work = qxCreateImage(nullptr);
    if (!work)
        return nullptr;
    int expanded = qxGetExpandedFormat(source->_pfmt);
    // copyFrom's own result is not used: the comma expression makes the plain copy count as
    // success, and the layout check below decides whether there really are pixels to work on.
    bool ok = needsExpansion(source->_pfmt) ? (expanded >= 0 && work->convert(expanded, source))
                                            : (work->copyFrom(source, true), true);
    if (!ok || !work->pixelsCoverLayout()) {
        work->unref();
        return nullptr;
    }
    return work;
}

// Takes work's description and pixels into image, then packs back to format.
bool adoptWork(qxImage* image, qxImage* work, int format)
{
    // This consumes work's reference on both outcomes. The image is overwritten before the packing
    // convert runs, so a false result does not mean that it kept its old content.
    bool ok = true;
    image->copyFrom(work, true);
    if (image->_pfmt != format)
        ok = image->convert(format);
    work->unref();
    return ok;
}

// Valid for expanded images only: a format of 4 bits a pixel would give 0 here.
int pixelBytes(const qxImage* image) { return int(image->bitsPerPixel() / 8); }

}  // namespace

bool qxImage::copySubImage(const qxImage* source, int x, int y, int width, int height)
{
    // The sums are formed in 64 bits, so a large x plus a large width cannot overflow and slip
    // past the bounds test.
    if (!source || x < 0 || y < 0 || width <= 0 || height <= 0 || int64_t(x) + width > source->_px ||
        int64_t(y) + height > source->_py) {
        qxReportError("qxImage: sub-image %d,%d %dx%d lies outside the source", x, y, width, height);
        return false;
    }
    qxImage* work = expandedCopy(source);
    if (!work)
        return false;
    int n = pixelBytes(work);
    qxImage* result = qxCreateImage(nullptr);
    if (!result) { work->unref(); return false; }
    result->copyFrom(work, false);
    result->_px = uint32_t(width), result->_py = uint32_t(height);
    if (!result->allocateImageData()) { result->unref(); work->unref(); return false; }
    // Rows are copied one by one because the two images have different row pitches. The column
    // offset is added in bytes, x * n, to the start of the source row.
    for (int r = 0; r < height; ++r)
        std::memcpy(result->_pImage + int64_t(r) * result->_bytesPerRow, work->getPixelAddress(0, y + r) + int64_t(x) * n,
                    size_t(int64_t(width) * n));
    if (work->_pClut) result->setClut(work->_pClut);
    work->unref();
    // The format is read as an argument before adoptWork overwrites this image, so the source may
    // be this image itself.
    return adoptWork(this, result, source->_pfmt);
}

bool qxImage::pasteSubImage(const qxImage* source, int x, int y)
{
    if (!source || x < 0 || y < 0 || int64_t(x) + source->_px > _px || int64_t(y) + source->_py > _py)
        return false;
    qxImage* target = expandedCopy(this);
    // A failed first step leaves from null and ok false, so one cleanup path below serves every
    // failure. This image is not touched until adoptWork.
    qxImage* from = target ? qxCreateImage(nullptr) : nullptr;
    // Both sides must share one pixel format, as the rows are then moved as raw bytes of n a
    // pixel.
    bool ok = from && from->convert(target->_pfmt, source) && from->pixelsCoverLayout();
    if (ok) {
        int n = pixelBytes(target);
        for (uint32_t r = 0; r < from->_py; ++r)
            std::memcpy(target->getPixelAddress(0, y + int(r)) + int64_t(x) * n, from->_pImage + int64_t(r) * from->_bytesPerRow,
                        size_t(int64_t(from->_px) * n));
    }
    if (from) from->unref();
    if (!ok) {
        if (target) target->unref();
        return false;
    }
    return adoptWork(this, target, _pfmt);
}

bool qxImage::scale(int width, int height, const qxImage* source)
{
    if (!source) source = this;
    // Both sides are limited to 1..65535, checked before anything is allocated.
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF)
        return false;
    qxImage* work = expandedCopy(source);
    if (!work) return false;
    qxImage* result = qxCreateImage(nullptr);
    if (!result) { work->unref(); return false; }
    result->copyFrom(work, false);
    result->_px = uint32_t(width), result->_py = uint32_t(height);
    if (!result->allocateImageData()) { result->unref(); work->unref(); return false; }
    int n = pixelBytes(work);
    double fy = double(work->_py) / height, fx = double(work->_px) / width;
    for (int y = 0; y < height; ++y) {
        // Picks one source row without blending, which also keeps palette indices valid. Scaling 4
        // rows to 8 gives fy 0.5, and row 7 yields int(3.5 + 0.5) = 4, so the clamp brings it back
        // to row 3. Scaling 4 to 2 reads rows 0 and 2.
        int sy = int(y * fy + 0.5); if (sy > int(work->_py) - 1) sy = int(work->_py) - 1;
        for (int x = 0; x < width; ++x) {
            int sx = int(x * fx + 0.5); if (sx > int(work->_px) - 1) sx = int(work->_px) - 1;
            std::memcpy(result->_pImage + int64_t(y) * result->_bytesPerRow + int64_t(x) * n,
                        work->getPixelAddress(0, sy) + int64_t(sx) * n, size_t(n));
        }
    }
    if (work->_pClut) result->setClut(work->_pClut);
    work->unref();
    return adoptWork(this, result, source->_pfmt);
}

bool qxImage::makeNextMipLevel(const qxImage* source)
{
    const qxImage* s = source ? source : this;
    // Palette images are point sampled, because the average of indices 2 and 10 would be 6, an
    // entry whose colour may have nothing to do with either.
    return makeNextMipLevelFrom(source, isClutFormat(s->_pfmt));
}

bool qxImage::makeNextMipLevelFrom(const qxImage* source, bool point)
{
    if (!source) source = this;
    qxImage* work = expandedCopy(source);
    if (!work) return false;
    uint32_t w = work->_px, h = work->_py;
    // A side of 1 stays 1, and an odd side rounds down: width 5 becomes 2, which reads columns 0
    // to 3 and leaves column 4 out.
    uint32_t nw = w >= 2 ? w / 2 : 1, nh = h >= 2 ? h / 2 : 1;
    qxImage* result = qxCreateImage(nullptr);
    if (!result) { work->unref(); return false; }
    result->copyFrom(work, false);
    result->_px = nw, result->_py = nh;
    if (!result->allocateImageData()) { result->unref(); work->unref(); return false; }
    int n = pixelBytes(work);
    // These are the distances to the second sample. They are 0 on a side of length 1, which keeps
    // the reads below inside the image.
    int dx = w >= 2 ? 1 : 0, dy = h >= 2 ? 1 : 0;
    for (uint32_t y = 0; y < nh; ++y)
        for (uint32_t x = 0; x < nw; ++x) {
            const uint8_t* a = work->getPixelAddress(0, int(y * (1 + dy))) + int64_t(x * (1 + dx)) * n;
            const uint8_t* b = work->getPixelAddress(0, int(y * (1 + dy) + dy)) + int64_t(x * (1 + dx)) * n;
            uint8_t* d = result->_pImage + int64_t(y) * result->_bytesPerRow + int64_t(x) * n;
            // Each byte is averaged by itself, over four, two or one samples depending on which
            // sides can be halved. The shift drops the fraction: 1, 2, 2, 2 sum to 7 and give 1.
            // Point sampling takes the top-left pixel of each block.
            for (int k = 0; k < n; ++k) {
                if (point || (!dx && !dy)) d[k] = a[k];
                else if (dx && dy) d[k] = uint8_t((a[k] + a[k + n] + b[k] + b[k + n]) >> 2);
                else if (dx) d[k] = uint8_t((a[k] + a[k + n]) >> 1);
                else d[k] = uint8_t((a[k] + b[k]) >> 1);
            }
        }
    // The extra reference keeps this image's palette alive while adoptWork replaces the
    // description. When the image is halved in place the same palette is set again afterwards; in
    // both cases the reference is released.
    qxClut* keep = _pClut;
    if (keep) keep->ref();
    if (work->_pClut && source != this) result->setClut(work->_pClut);
    work->unref();
    bool ok = adoptWork(this, result, source->_pfmt);
    if (keep) {
        if (source == this) setClut(keep);
        keep->unref();
    }
    return ok;
}

bool qxImage::flipVertical(const qxImage* source)
{
    if (source && source != this) copyFrom(source, true);
    if (!pixelsCoverLayout()) return false;
    // Whole rows are swapped with their padding, so no expansion is needed and the bits a pixel do
    // not matter.
    std::vector<uint8_t> temp(static_cast<size_t>(_bytesPerRow));
    // Stops at the middle: with 5 rows it swaps 0 with 4 and 1 with 3, and row 2 stays where it
    // is.
    for (uint32_t i = 0; i < _py / 2; ++i) {
        uint8_t* a = _pImage + int64_t(i) * _bytesPerRow;
        uint8_t* b = _pImage + int64_t(_py - 1 - i) * _bytesPerRow;
        std::memcpy(temp.data(), a, temp.size());
        std::memcpy(a, b, temp.size());
        std::memcpy(b, temp.data(), temp.size());
    }
    return true;
}

bool qxImage::mirrorHorizontal(const qxImage* source)
{
    qxImage* work = expandedCopy(source ? source : this);
    if (!work) return false;
    int n = work->_pz >= 2 ? int(work->_pz) : 1;
    // The row is counted in units of n bytes: 10 pixels of 32 bits with _pz 4 make 10 * 4 / 4 = 10
    // units. The loop swaps units from both ends until the indices meet.
    int pixels = int(work->_px) * int(work->bitsPerPixel() / 8) / n;
    std::vector<uint8_t> t(static_cast<size_t>(n));
    for (uint32_t y = 0; y < work->_py; ++y) {
        uint8_t* row = work->getPixelAddress(0, int(y));
        for (int i = 0, j = pixels - 1; i < j; ++i, --j) {
            std::memcpy(t.data(), row + int64_t(i) * n, size_t(n));
            std::memcpy(row + int64_t(i) * n, row + int64_t(j) * n, size_t(n));
            std::memcpy(row + int64_t(j) * n, t.data(), size_t(n));
        }
    }
    return adoptWork(this, work, (source ? source : this)->_pfmt);
}

bool qxImage::rotate(const qxImage* source, float degrees)
{
    if (!source) source = this;
    // Negative angles are moved up by one full turn, so -90 becomes 270.
    if (degrees < 0) degrees += 360.0f;
    // The comparison is exact. An angle other than 90, 180 or 270 gives turn 0, which is a plain
    // copy or, without another source, no change.
    int turn = degrees == 90.0f ? 1 : degrees == 180.0f ? 2 : degrees == 270.0f ? 3 : 0;
    if (turn == 0) {
        if (source != this) copyFrom(source, true);
        return true;
    }
    qxImage* work = expandedCopy(source);
    if (!work) return false;
    int W = int(work->_px), H = int(work->_py), n = pixelBytes(work);
    qxImage* result = qxCreateImage(nullptr);
    if (!result) { work->unref(); return false; }
    result->copyFrom(work, false);
    // Quarter turns exchange the sides, and this must happen before the allocation that depends on
    // them.
    if (turn != 2) result->_px = uint32_t(H), result->_py = uint32_t(W);
    if (!result->allocateImageData()) { result->unref(); work->unref(); return false; }
    // Walks the target and looks up the source pixel for each place, so every target pixel is
    // written once. For a 3x2 source and turn 1, target row 0 reads source column 0 from the
    // bottom up: (0,1), then (0,0).
    for (int i = 0; i < int(result->_py); ++i)
        for (int j = 0; j < int(result->_px); ++j) {
            int sx, sy;
            if (turn == 1) sx = i, sy = H - 1 - j;
            else if (turn == 2) sx = W - 1 - j, sy = H - 1 - i;
            else sx = W - 1 - i, sy = j;
            std::memcpy(result->_pImage + int64_t(i) * result->_bytesPerRow + int64_t(j) * n,
                        work->getPixelAddress(0, sy) + int64_t(sx) * n, size_t(n));
        }
    if (work->_pClut) result->setClut(work->_pClut);
    work->unref();
    return adoptWork(this, result, source->_pfmt);
}

bool qxImage::expandFrom(const qxImage* source)
{
    if (!source) source = this;
    if (!needsExpansion(source->_pfmt)) return true;
    int expanded = qxGetExpandedFormat(source->_pfmt);
    // A negative expanded format ends the call before convert is tried.
    return expanded >= 0 && convert(expanded, source);
}

bool qxImage::extractComponent(const qxImage* source, int component)
{
    if (!source || !source->hasComponent(component)) return false;
    qxImage* work = expandedCopy(source);
    if (!work) return false;
    // The loop below addresses pixel i at i * n with no row pitch, so it relies on the portable
    // layout having its rows packed together.
    work->toPortableLayout();
    uint32_t w = work->_px, h = work->_py;
    int off = work->getComponentOffset(component), n = int(work->_pz);
    std::vector<uint8_t> plane(size_t(w) * h);
    for (uint32_t i = 0; i < w * h; ++i) plane[i] = work->_pImage[int64_t(i) * n + off];
    work->unref();
    // The plane is already a separate copy, so this image can now drop its palette and be set up
    // again, even if it was the source.
    setClut(nullptr);
    int format = component == QX_GFX_IMAGE_CMPNT_A ? QX_GFX_TEXTURE_FORMAT_A_8 : QX_GFX_TEXTURE_FORMAT_L_8;
    return setupPortable(plane.data(), format, w, h);
}

bool qxImage::setComponentFromImage(const qxImage* source, int component)
{
    if (!source || !hasComponent(component)) return false;
    // The source gives one byte a pixel for every pixel of this image.
    if (source->_px != _px || source->_py != _py || source->bitsPerPixel() != 8) return false;
    int format = _pfmt;
    qxImage* work = expandedCopy(this);
    qxImage* plane = work ? expandedCopy(source) : nullptr;
    if (!plane) { if (work) work->unref(); return false; }
    work->toPortableLayout();
    plane->toPortableLayout();
    int off = work->getComponentOffset(component), n = int(work->_pz);
    // Overwrites one byte in each pixel of the working copy; the other components keep their
    // values.
    for (uint32_t i = 0; i < _px * _py; ++i) work->_pImage[int64_t(i) * n + off] = plane->_pImage[i];
    plane->unref();
    // Undoes the switch to the portable layout before adoptWork copies and packs the pixels.
    work->toPlatformLayout();
    return adoptWork(this, work, format);
}

int qxImage::differenceMask(const qxImage* other, int threshold)
{
    if (!other || !_pImage || !other->_pImage) return 0;
    // Only the length common to both buffers is compared. Bytes of this image past it keep their
    // values and are not counted.
    int32_t n = _imageSize < other->_imageSize ? _imageSize : other->_imageSize;
    int count = 0;
    for (int32_t i = 0; i < n; ++i) {
        int d = int8_t(uint8_t(_pImage[i] - other->_pImage[i]));
        if (d < 0 ? -d > threshold : d > threshold) _pImage[i] = 255, ++count;
        else _pImage[i] = 0;
    }
    return count;
}

bool qxImage::halveAlpha()
{
    // Palette images carry their alpha in the palette, so the work is passed on to it. An image
    // without a palette counts as done.
    if (isClutFormat(_pfmt)) return _pClut ? _pClut->scaleAlphaIfNotScaled() : true;
    if (_pfmt != QX_GFX_TEXTURE_FORMAT_RGBA_8888_32 || !pixelsCoverLayout()) return true;
    // Halves with rounding up: 255 gives 127 + 1 = 128 and 1 stays 1, so a non-zero alpha does not
    // turn into 0.
    for (uint32_t y = 0; y < _py; ++y)
        for (uint32_t x = 0; x < _px; ++x) { uint8_t& a = getPixelAddress(int(x), int(y))[3]; a = uint8_t((a >> 1) + (a & 1)); }
    return true;
}

bool qxImage::doubleAlpha()
{
    if (isClutFormat(_pfmt)) return _pClut ? _pClut->unscaleAlphaIfScaled() : true;
    if (_pfmt != QX_GFX_TEXTURE_FORMAT_RGBA_8888_32 || !pixelsCoverLayout()) return true;
    for (uint32_t y = 0; y < _py; ++y)
        for (uint32_t x = 0; x < _px; ++x) {
            uint8_t& a = getPixelAddress(int(x), int(y))[3];
            a = a < 128 ? uint8_t(2 * a) : uint8_t(2 * (255 - a));
        }
    return true;
}
