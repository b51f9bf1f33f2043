/*
 * Holds working images as row-major arrays of 32-bit colours or palette indices, and crops,
 * halves, resamples, compares and quantizes them. Quantizing counts the pixels in a codebook,
 * splits the counted colours into boxes whose means form the palette, and then gives each pixel
 * the index of its nearest entry, so the palette has to be in place before the pixels are mapped.
 * The halving and resampling methods write to a separate target, because allocating it wipes the
 * pixels it held.
 */
#include "qxQuantImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qxReport.h"

namespace {

inline int byteOf(uint32_t c, int k) { return int((c >> (8 * k)) & 0xFF); }

inline uint32_t packBytes(const int b[4])
{
    uint32_t c = 0;
    // Without the clamp a value such as 256 would spill into the next byte and change another
    // component.
    for (int k = 0; k < 4; ++k)
        c |= uint32_t(std::clamp(b[k], 0, 255)) << (8 * k);
    return c;
}

// The overlapping top-left part of a w0 × h0 block into a zero-filled w1 × h1 one.
template <class T>
std::vector<T> copyCanvas(const std::vector<T>& from, int w0, int h0, int x0, int y0, int w1, int h1)
{
    std::vector<T> to(size_t(w1) * size_t(h1), T(0));
    // The overlap is limited by both canvases: growing from width 4 to 6 copies 4 pixels a row and
    // leaves 2 at zero. The result is a new vector, so callers may assign it over the one they
    // passed in.
    int w = std::min(w0 - x0, w1), h = std::min(h0 - y0, h1);
    for (int y = 0; y < h; ++y)
        std::copy_n(from.begin() + ptrdiff_t((size_t(y0 + y) * size_t(w0)) + size_t(x0)), size_t(std::max(w, 0)),
                    to.begin() + ptrdiff_t(size_t(y) * size_t(w1)));
    return to;
}

bool cropFits(int width, int height, int x0, int y0, int x1, int y1)
{
    // The upper bounds are inclusive, hence the strict comparison with the size. An empty image
    // fails for every rectangle.
    return x0 >= 0 && y0 >= 0 && x0 <= x1 && y0 <= y1 && x1 < width && y1 < height;
}

// Weighted sums of a run of colours along one axis: positions [start, end)
// in source units, partly covered pixels weighted by their fraction.
uint32_t averageSpan(const qxQuantImage32& image, bool alongX, int line, double start, double end)
{
    double sum[4] = {0, 0, 0, 0}, weight = 0;
    int size = alongX ? image.width() : image.height();
    // Going from 5 pixels to 2, the second span is 2.5 to 5: pixel 2 counts 0.5, pixels 3 and 4
    // count 1 each, and the sums are divided by 2.5.
    for (int i = int(std::floor(start)); i < size && i < end; ++i) {
        double w = std::min(end, double(i + 1)) - std::max(start, double(i));
        // Skips slivers that come from rounding in the span bounds.
        if (w <= 0.001)
            continue;
        uint32_t c = alongX ? image.pixel(i, line) : image.pixel(line, i);
        for (int k = 0; k < 4; ++k)
            sum[k] += w * byteOf(c, k);
        weight += w;
    }
    int b[4];
    for (int k = 0; k < 4; ++k)
        b[k] = weight > 0 ? int(std::lround(sum[k] / weight)) : 0;
    return packBytes(b);
}

uint32_t interpolate(const qxQuantImage32& image, bool alongX, int line, double position)
{
    int size = alongX ? image.width() : image.height();
    // Going from 2 pixels to 4, the positions are 0, 0.5, 1 and 1.5. Values 0 and 100 then give 0,
    // 50, 100 and again 100, because the last pixel has no right neighbour to blend with.
    int left = std::min(int(std::floor(position)), size - 1);
    double f = position - left;
    auto at = [&](int i) { return alongX ? image.pixel(i, line) : image.pixel(line, i); };
    if (f <= 0.001 || left + 1 >= size)
        return at(left);
    uint32_t a = at(left), b = at(left + 1);
    int out[4];
    for (int k = 0; k < 4; ++k)
        out[k] = int(std::lround(byteOf(a, k) * (1 - f) + byteOf(b, k) * f));
    return packBytes(out);
}

bool resample(const qxQuantImage32& image, qxQuantImage32* target, bool alongX, int newSize)
{
    int oldSize = alongX ? image.width() : image.height();
    int lines = alongX ? image.height() : image.width();
    // The target must be another image, since allocate would clear the source before it is read.
    // The two size arguments change places with the axis, as newSize is a width in one case and a
    // height in the other.
    if (!target || target == &image || newSize < 1 || oldSize < 1 ||
        !qxQuantImage::sizeFits(alongX ? newSize : lines, alongX ? lines : newSize))
        return false;
    if (!target->allocate(alongX ? newSize : lines, alongX ? lines : newSize))
        return false;
    // Each position is multiplied out from its index, not accumulated, so rounding errors do not
    // build up and the end of one span equals the start of the next.
    double scale = double(oldSize) / newSize;
    for (int line = 0; line < lines; ++line)
        for (int i = 0; i < newSize; ++i) {
            uint32_t c;
            if (newSize < oldSize)
                c = averageSpan(image, alongX, line, i * scale, (i + 1) * scale);
            else if (newSize > oldSize)
                c = interpolate(image, alongX, line, i * scale);
            else
                c = alongX ? image.pixel(i, line) : image.pixel(line, i);
            if (alongX)
                target->setPixel(i, line, c);
            else
                target->setPixel(line, i, c);
        }
    return true;
}

}  // namespace

uint32_t qxColourDistance(uint32_t a, uint32_t b)
{
    uint32_t d = 0;
    for (int k = 0; k < 4; ++k) {
        int e = byteOf(a, k) - byteOf(b, k);
        // The largest total is 4 * 255 * 255 = 260100, far inside 32 bits.
        d += uint32_t(e * e);
    }
    return d;
}

int qxNearestColour(const uint32_t* colours, int count, uint32_t c)
{
    int best = -1;
    // Starts above any possible distance, so the first entry is always taken. The strict
    // comparison below keeps the earlier of two equally near entries.
    uint32_t bestDistance = 0xFFFFFFFFu;
    for (int i = 0; i < count; ++i) {
        uint32_t d = qxColourDistance(colours[i], c);
        if (d < bestDistance) {
            best = i, bestDistance = d;
            if (d == 0)
                break;
        }
    }
    return best;
}

uint32_t qxIntegerSqrt(uint64_t value)
{
    // Compared by division: the squares of the candidates near 2^32 do not fit.
    uint64_t r = std::min<uint64_t>(uint64_t(std::sqrt(double(value))), 0xFFFFFFFFu);
    // A double has only 53 bits of precision, so the estimate may be off for large values; this
    // loop lowers it and the next raises it. In integers r > value / r means r * r > value, and r
    // > 0 guards the division. For 15 the estimate 3 passes both tests unchanged.
    while (r > 0 && r > value / r)
        --r;
    while (r < 0xFFFFFFFFu && r + 1 <= value / (r + 1))
        ++r;
    return uint32_t(r);
}

double qxQuantImage::squaredError(const qxQuantImage& other) const
{
    if (other._width != _width || other._height != _height)
        return 1e15;
    double sum = 0;
    // Both sides are read through colourAt, so a palettised image can be compared directly with a
    // 32-bit one.
    for (int y = 0; y < _height; ++y)
        for (int x = 0; x < _width; ++x)
            sum += qxColourDistance(colourAt(x, y), other.colourAt(x, y));
    return sum;
}

double qxQuantImage::meanSquaredError(const qxQuantImage& other) const
{
    double e = squaredError(other);
    // The marker for different sizes is passed on undivided. A real sum cannot reach it: 2^28
    // pixels times 260100 is about 7e13. An empty pair gives 0, which avoids dividing by zero.
    if (e >= 1e15 || pixelCount() == 0)
        return e >= 1e15 ? e : 0;
    return e / (4.0 * double(pixelCount()));
}

// ---- 32-bit images

qxQuantImage32::qxQuantImage32(int width, int height, const uint8_t* pixels)
{
    // A refused size leaves an empty image, and null pixels leave a zero-filled one of the
    // requested size.
    if (!allocate(width, height) || !pixels)
        return;
    // The colour is put together by shifts, so the result does not depend on the byte order of the
    // machine.
    for (size_t i = 0; i < _pixels.size(); ++i)
        _pixels[i] = uint32_t(pixels[4 * i]) | uint32_t(pixels[4 * i + 1]) << 8 | uint32_t(pixels[4 * i + 2]) << 16 |
                     uint32_t(pixels[4 * i + 3]) << 24;
}

bool qxQuantImage32::allocate(int width, int height)
{
    if (!sizeFits(width, height))
        return false;
    _pixels.assign(size_t(width) * size_t(height), 0);
    _width = width, _height = height;
    return true;
}

bool qxQuantImage32::crop(int x0, int y0, int x1, int y1)
{
    if (!cropFits(_width, _height, x0, y0, x1, y1))
        return false;
    int w = x1 - x0 + 1, h = y1 - y0 + 1;
    // The old width is still the row stride of the source here, so the size fields may change only
    // after the copy.
    _pixels = copyCanvas(_pixels, _width, _height, x0, y0, w, h);
    _width = w, _height = h;
    return true;
}

bool qxQuantImage32::resizeCanvas(int width, int height)
{
    if (!sizeFits(width, height))
        return false;
    _pixels = copyCanvas(_pixels, _width, _height, 0, 0, width, height);
    _width = width, _height = height;
    return true;
}

void qxQuantImage32::copyFrom(const qxQuantImage& source)
{
    // Copying onto itself must stop here, because allocate would zero the pixels about to be read.
    if (&source == this)
        return;
    allocate(source.width(), source.height());
    for (int y = 0; y < _height; ++y)
        for (int x = 0; x < _width; ++x)
            setPixel(x, y, source.colourAt(x, y));
}

int qxQuantImage32::countUniqueColors() const
{
    qxColorCodebook codebook;
    codebook.addImage(*this);
    qxReportDetail("Built %d unique codes\n", codebook.count());
    return codebook.count();
}

bool qxQuantImage32::halve(qxQuantImage32* target) const
{
    if (!target || target == this || (_width & 1) || (_height & 1))
        return false;
    target->allocate(_width / 2, _height / 2);
    for (int y = 0; y < _height / 2; ++y)
        for (int x = 0; x < _width / 2; ++x) {
            uint32_t a = pixel(2 * x, 2 * y), b = pixel(2 * x + 1, 2 * y), c = pixel(2 * x, 2 * y + 1),
                     d = pixel(2 * x + 1, 2 * y + 1);
            int out[4];
            // Adding 3 before the shift rounds up: bytes 1, 0, 0, 0 give 4 >> 2 = 1, so a lone
            // small value survives.
            for (int k = 0; k < 4; ++k)
                out[k] = (byteOf(a, k) + byteOf(b, k) + byteOf(c, k) + byteOf(d, k) + 3) >> 2;
            target->setPixel(x, y, packBytes(out));
        }
    return true;
}

bool qxQuantImage32::halveWidth(qxQuantImage32* target) const
{
    if (!target || target == this || (_width & 1))
        return false;
    target->allocate(_width / 2, _height);
    for (int y = 0; y < _height; ++y)
        for (int x = 0; x < _width / 2; ++x) {
            uint32_t a = pixel(2 * x, y), b = pixel(2 * x + 1, y);
            int out[4];
            // A half rounds up: 2 and 3 give 6 >> 1 = 3.
            for (int k = 0; k < 4; ++k)
                out[k] = (byteOf(a, k) + byteOf(b, k) + 1) >> 1;
            target->setPixel(x, y, packBytes(out));
        }
    return true;
}

bool qxQuantImage32::halveHeight(qxQuantImage32* target) const
{
    if (!target || target == this || (_height & 1))
        return false;
    target->allocate(_width, _height / 2);
    for (int y = 0; y < _height / 2; ++y)
        for (int x = 0; x < _width; ++x) {
            uint32_t a = pixel(x, 2 * y), b = pixel(x, 2 * y + 1);
            int out[4];
            for (int k = 0; k < 4; ++k)
                out[k] = (byteOf(a, k) + byteOf(b, k) + 1) >> 1;
            target->setPixel(x, y, packBytes(out));
        }
    return true;
}

bool qxQuantImage32::resampleWidth(qxQuantImage32* target, int newWidth) const
{
    return resample(*this, target, true, newWidth);
}

bool qxQuantImage32::resampleHeight(qxQuantImage32* target, int newHeight) const
{
    return resample(*this, target, false, newHeight);
}

double qxQuantImage32::averageDiagonalDifference() const
{
    double sum = 0;
    int64_t n = 0;
    for (int y = 0; y + 1 < _height; ++y)
        for (int x = 0; x + 1 < _width; ++x) {
            uint32_t a = pixel(x, y), b = pixel(x + 1, y + 1);
            int s = 0;
            // Alpha, byte 3, is left out of the difference.
            for (int k = 0; k < 3; ++k)
                s += std::abs(byteOf(a, k) - byteOf(b, k));
            // Equal pairs enter neither the sum nor the count, so flat areas do not dilute the
            // result: differences 0, 0 and 30 average to 30. With no differing pair the result is
            // 0.
            if (s != 0)
                sum += s, ++n;
        }
    return n ? sum / double(n) : 0;
}

void qxQuantImage32::thresholdAlpha(int threshold)
{
    // With threshold 128, alpha 127 becomes 0 and 128 becomes 255. A threshold of 0 or less makes
    // every pixel opaque, one above 255 makes every pixel transparent.
    for (uint32_t& p : _pixels)
        p = (p & 0x00FFFFFFu) | (int(p >> 24) < threshold ? 0u : 0xFF000000u);
}

// ---- palettised images

bool qxQuantImage8::allocate(int width, int height)
{
    if (!sizeFits(width, height))
        return false;
    // Only the indices are reset; the palette stays, so the new image shows entry 0 throughout.
    _indices.assign(size_t(width) * size_t(height), 0);
    _width = width, _height = height;
    return true;
}

bool qxQuantImage8::crop(int x0, int y0, int x1, int y1)
{
    if (!cropFits(_width, _height, x0, y0, x1, y1))
        return false;
    int w = x1 - x0 + 1, h = y1 - y0 + 1;
    _indices = copyCanvas(_indices, _width, _height, x0, y0, w, h);
    _width = w, _height = h;
    return true;
}

bool qxQuantImage8::resizeCanvas(int width, int height)
{
    if (!sizeFits(width, height))
        return false;
    // Added area gets index 0 and so shows the first palette colour, not zero as in a 32-bit
    // image.
    _indices = copyCanvas(_indices, _width, _height, 0, 0, width, height);
    _width = width, _height = height;
    return true;
}

uint32_t qxQuantImage8::colourAt(int x, int y) const
{
    uint8_t i = index(x, y);
    // An index past the end of the palette reads as colour 0 instead of running out of bounds.
    return i < _palette.size() ? _palette[i] : 0;
}

void qxQuantImage8::mapToPalette(const qxQuantImage32& source)
{
    allocate(source.width(), source.height());
    const std::vector<uint32_t>& pixels = source.pixels();
    // Neighbouring pixels often repeat: the last answer is kept.
    uint32_t last = 0;
    int lastIndex = -1;
    for (size_t i = 0; i < pixels.size(); ++i) {
        // A negative lastIndex forces the search for the first pixel. With an empty palette it
        // stays negative, and the max below stores index 0.
        if (lastIndex < 0 || pixels[i] != last) {
            last = pixels[i];
            lastIndex = qxNearestColour(_palette.data(), int(_palette.size()), last);
        }
        _indices[i] = uint8_t(std::max(lastIndex, 0));
    }
}

bool qxQuantImage8::quantizeFrom(const qxQuantImage32& source, int colourCount)
{
    if (colourCount < 2 || colourCount > 256)
        return false;
    qxColorCodebook codebook;
    codebook.addImage(source);
    std::vector<uint32_t> palette = qxMedianCutQuantizer().buildPalette(codebook, colourCount);
    // An empty palette is a failure only if there are pixels to map; an empty source passes and
    // leaves an empty image. Nothing in this image has changed up to here.
    if (palette.empty() && source.pixelCount() > 0)
        return false;
    _palette = palette;
    mapToPalette(source);
    return true;
}

bool qxQuantImage8::quantizeFrom(const qxQuantImage32& source, const qxQuantImage8* paletteSource,
                                 const uint32_t* extraColour)
{
    if (paletteSource && !paletteSource->_palette.empty()) {
        std::vector<uint32_t> palette = paletteSource->_palette;
        _palette = palette;
        mapToPalette(source);
        return true;
    }
    qxColorCodebook codebook;
    codebook.addImage(source);
    // In an image of 100 pixels the extra colour enters with count 100, half of the total weight,
    // and so pulls the mean of its box strongly towards itself.
    if (extraColour && source.pixelCount() > 0)
        codebook.add(*extraColour, uint32_t(source.pixelCount()));
    std::vector<uint32_t> palette = qxMedianCutQuantizer().buildPalette(codebook, 256);
    if (palette.empty() && source.pixelCount() > 0)
        return false;
    _palette = palette;
    mapToPalette(source);
    return true;
}

bool qxQuantImage8::copyFrom(const qxQuantImage& source)
{
    if (&source == this)
        return true;
    // The kind decides the cast, here and in the last line. Another subclass with its own kind
    // would need a branch of its own.
    if (source.getKind() == 0) {
        const auto& other = static_cast<const qxQuantImage8&>(source);
        _palette = other._palette;
        _indices = other._indices;
        _width = other._width, _height = other._height;
        return true;
    }
    return quantizeFrom(static_cast<const qxQuantImage32&>(source), 256);
}

// ---- colour lists and the codebook

void qxColorList::add(uint32_t colour)
{
    for (size_t i = 0; i < _colours.size(); ++i)
        if (_colours[i] == colour) {
            ++_counts[i];
            return;
        }
    _colours.push_back(colour);
    _counts.push_back(1);
}

// The bucket count has to match the mask 2047 in bucketOf. That mask also brings negative
// remainders into range: colour 0xFFFFFFFF is -1 as a signed value and lands in bucket 2047.
qxColorCodebook::qxColorCodebook() : _buckets(2048) {}

// A bucket holds positions in the parallel arrays of colours, counts and keys, so a lookup
// compares only the few keys that share a bucket. A known colour just gains count.
void qxColorCodebook::add(uint32_t colour, uint32_t count)
{
    std::vector<int>& bucket = _buckets[size_t(bucketOf(colour))];
    for (int i : bucket)
        if (_keys[size_t(i)] == colour) {
            _counts[size_t(i)] += count;
            return;
        }
    if (_colours.size() == _colours.capacity()) {
        size_t grown = _colours.size() + 8192;
        _colours.reserve(grown), _counts.reserve(grown), _keys.reserve(grown);
    }
    if (bucket.size() == bucket.capacity())
        bucket.reserve(bucket.size() + 8);
    // The position is taken before the colour is appended, so it is the index the new entry is
    // about to get.
    bucket.push_back(int(_colours.size()));
    _colours.push_back(colour);
    _counts.push_back(count);
    _keys.push_back(colour);
}

void qxColorCodebook::addImage(const qxQuantImage32& image)
{
    for (uint32_t c : image.pixels())
        add(c);
}

// ---- median cut

void qxMedianCutQuantizer::measure(Box* box)
{
    // Works in two passes over the items: the first finds the bounds and the weighted means, the
    // second needs those means for the variances.
    double total = 0, sum[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k)
        box->minimum[k] = 255, box->maximum[k] = 0;
    for (const Item& item : box->items) {
        total += item.count;
        for (int k = 0; k < 4; ++k) {
            int b = byteOf(item.colour, k);
            box->minimum[k] = std::min(box->minimum[k], b);
            box->maximum[k] = std::max(box->maximum[k], b);
            sum[k] += double(b) * item.count;
        }
    }
    int mean[4];
    for (int k = 0; k < 4; ++k) {
        box->difference[k] = box->maximum[k] - box->minimum[k];
        // The mean is rounded down, which keeps it below the maximum whenever the values differ.
        // Since a split sends values above the mean to one side, both sides get items: 10 and 11
        // have mean 10 and are parted.
        mean[k] = total > 0 ? int(std::floor(sum[k] / total)) : 0;
    }
    box->mean = packBytes(mean);
    box->varianceSum = 0;
    box->chosen = 0;
    for (int k = 0; k < 4; ++k) {
        double v = 0;
        for (const Item& item : box->items) {
            double d = byteOf(item.colour, k) - double(mean[k]);
            v += d * d * item.count;
        }
        // Dividing by the total makes a box's rank depend on the spread of its colours, not on how
        // many pixels it covers.
        box->variance[k] = total > 0 ? v / total : 0;
        box->varianceSum += box->variance[k];
        // The strict comparison leaves the lower byte chosen when two variances are equal.
        if (box->variance[k] > box->variance[box->chosen])
            box->chosen = k;
    }
    box->range = box->difference[box->chosen];
    box->chosenMean = mean[box->chosen];
    box->children[0] = box->children[1] = nullptr;
    box->paletteIndex = -1;
}

// Restores the heap order below i, with the largest varianceSum at index 0, by swapping with the
// larger child until neither child exceeds the box.
void qxMedianCutQuantizer::siftDown(int i)
{
    int n = int(_heap.size());
    for (;;) {
        int largest = i, l = 2 * i + 1, r = 2 * i + 2;
        if (l < n && _heap[size_t(l)]->varianceSum > _heap[size_t(largest)]->varianceSum)
            largest = l;
        if (r < n && _heap[size_t(r)]->varianceSum > _heap[size_t(largest)]->varianceSum)
            largest = r;
        if (largest == i)
            return;
        std::swap(_heap[size_t(i)], _heap[size_t(largest)]);
        i = largest;
    }
}

void qxMedianCutQuantizer::siftUp(int i)
{
    // Moves a box appended at the end towards the root until its parent is at least as large.
    while (i > 0) {
        int parent = (i - 1) / 2;
        if (_heap[size_t(parent)]->varianceSum >= _heap[size_t(i)]->varianceSum)
            return;
        std::swap(_heap[size_t(parent)], _heap[size_t(i)]);
        i = parent;
    }
}

std::vector<uint32_t> qxMedianCutQuantizer::buildPalette(const qxColorCodebook& codebook, int colourCount)
{
    std::vector<uint32_t> palette;
    if (colourCount < 2 || colourCount > 256 || codebook.count() == 0)
        return palette;
    // Each split takes one node for each child: 2 × 255 + the root fit the pool.
    _pool.clear();
    // The heap and the children fields hold pointers into the pool, so it must not reallocate
    // while boxes are added. Reserving the full size up front ensures this.
    _pool.reserve(512);
    _heap.clear();
    _heap.reserve(256);
    _pool.emplace_back();
    Box* root = &_pool.back();
    for (int i = 0; i < codebook.count(); ++i)
        root->items.push_back({codebook.colour(i), codebook.colourCount(i)});
    measure(root);
    _heap.push_back(root);
    while (int(_heap.size()) < colourCount) {
        Box* top = _heap[0];
        // The top box has the largest variance. If its chosen byte has no range, its variance is
        // zero and so is that of all the others: each holds a single colour, and the palette ends
        // up shorter than requested.
        if (top->range == 0)
            break;
        _pool.emplace_back();
        Box* first = &_pool.back();
        _pool.emplace_back();
        Box* second = &_pool.back();
        for (const Item& item : top->items)
            (byteOf(item.colour, top->chosen) > top->chosenMean ? second : first)->items.push_back(item);
        measure(first);
        measure(second);
        top->children[0] = first, top->children[1] = second;
        // The items now live in the two children, so the parent's storage is released early.
        top->items.clear();
        top->items.shrink_to_fit();
        // One child takes the parent's place at the root and sinks, then the other is appended and
        // rises. Each split therefore adds exactly one box to the heap, and the order is whole
        // again before the next box is picked.
        _heap[0] = first;
        siftDown(0);
        _heap.push_back(second);
        siftUp(int(_heap.size()) - 1);
    }
    // The remaining boxes become the palette in heap order, so the entries are not sorted by
    // colour or by frequency.
    for (size_t i = 0; i < _heap.size(); ++i) {
        _heap[i]->paletteIndex = int(i);
        palette.push_back(_heap[i]->mean);
    }
    return palette;
}
