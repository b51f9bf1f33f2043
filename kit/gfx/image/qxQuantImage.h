// Working images of the kit's small image library: 32-bit and palettised
// pixels, precision reduction with error diffusion, a median-cut palette
// builder, resampling and alpha analysis. Colours are 32-bit values with
// byte 0 blue, 1 green, 2 red, 3 alpha.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class qxQuantImage {
public:
    virtual ~qxQuantImage() = default;
    // 0 palettised, 1 32-bit.
    virtual int getKind() const = 0;
    // A zero-filled image of that size; false (nothing changed) for a size
    // that is negative or too large to hold.
    virtual bool allocate(int width, int height) = 0;
    // Keeps the pixels x0..x1, y0..y1 (both bounds included); false with
    // nothing changed for bounds outside the image or reversed.
    virtual bool crop(int x0, int y0, int x1, int y1) = 0;
    // A canvas of the new size keeping the overlapping top-left part.
    virtual bool resizeCanvas(int width, int height) = 0;
    // The colour at (x, y): a palettised image answers its palette colour.
    virtual uint32_t colourAt(int x, int y) const = 0;

    // Sum of the squared colour distances; 1e15 when the sizes differ.
    double squaredError(const qxQuantImage& other) const;
    // squaredError / (4 × width × height).
    double meanSquaredError(const qxQuantImage& other) const;

    int width() const { return _width; }
    int height() const { return _height; }
    size_t pixelCount() const { return size_t(_width) * size_t(_height); }

    // Largest number of pixels a working image holds.
    static constexpr int64_t kMaxPixels = int64_t(1) << 28;
    static bool sizeFits(int width, int height)
    {
        return width >= 0 && height >= 0 && int64_t(width) * height <= kMaxPixels;
    }

protected:
    int _width = 0;
    int _height = 0;
};

class qxQuantImage8;

class qxQuantImage32 : public qxQuantImage {
public:
    qxQuantImage32() = default;
    // A copy of width × height BGRA pixels without row padding.
    qxQuantImage32(int width, int height, const uint8_t* pixels);

    int getKind() const override { return 1; }
    bool allocate(int width, int height) override;
    bool crop(int x0, int y0, int x1, int y1) override;
    bool resizeCanvas(int width, int height) override;
    uint32_t colourAt(int x, int y) const override { return pixel(x, y); }

    // Error-diffusion reduction of each component to the given bits.
    void reducePrecision(int alphaBits, int redBits, int greenBits, int blueBits);
    // The alpha class 0 to 5 by the distinct alpha values; high and low as found.
    int classifyAlpha(int* high, int* low) const;
    // A 32-bit source is copied, a palettised one expanded through its palette.
    void copyFrom(const qxQuantImage& source);
    // The number of distinct colours.
    int countUniqueColors() const;
    // Halved sides into target; false with nothing changed for an odd side.
    bool halve(qxQuantImage32* target) const;
    bool halveWidth(qxQuantImage32* target) const;
    bool halveHeight(qxQuantImage32* target) const;
    // Box-filtered when smaller, linearly interpolated when larger; false
    // for a size below 1 or too large.
    bool resampleWidth(qxQuantImage32* target, int newWidth) const;
    bool resampleHeight(qxQuantImage32* target, int newHeight) const;
    // Mean of the non-zero colour differences to the lower-right neighbours.
    double averageDiagonalDifference() const;
    // Alpha below the threshold becomes 0, the rest 255.
    void thresholdAlpha(int threshold);

    uint32_t pixel(int x, int y) const { return _pixels[size_t(y) * size_t(_width) + size_t(x)]; }
    void setPixel(int x, int y, uint32_t c) { _pixels[size_t(y) * size_t(_width) + size_t(x)] = c; }
    const std::vector<uint32_t>& pixels() const { return _pixels; }

private:
    std::vector<uint32_t> _pixels;
};

class qxQuantImage8 : public qxQuantImage {
public:
    int getKind() const override { return 0; }
    bool allocate(int width, int height) override;
    bool crop(int x0, int y0, int x1, int y1) override;
    bool resizeCanvas(int width, int height) override;
    uint32_t colourAt(int x, int y) const override;

    // Median cut to at most colourCount (2 to 256) colours; false otherwise.
    bool quantizeFrom(const qxQuantImage32& source, int colourCount);
    // 256 colours; with a palette source its palette is used as it stands,
    // with an extra colour that colour weighs as much as the whole image.
    bool quantizeFrom(const qxQuantImage32& source, const qxQuantImage8* paletteSource, const uint32_t* extraColour);
    // A palettised source is copied, a 32-bit one quantized to 256 colours.
    bool copyFrom(const qxQuantImage& source);

    uint8_t index(int x, int y) const { return _indices[size_t(y) * size_t(_width) + size_t(x)]; }
    const std::vector<uint32_t>& palette() const { return _palette; }
    void setPalette(const std::vector<uint32_t>& palette) { _palette = palette; }
    std::vector<uint8_t>& indices() { return _indices; }

private:
    void mapToPalette(const qxQuantImage32& source);
    std::vector<uint32_t> _palette;
    std::vector<uint8_t> _indices;
};

// Distinct colours with their counts, searched linearly.
class qxColorList {
public:
    void add(uint32_t colour);
    int count() const { return int(_colours.size()); }
    uint32_t colour(int i) const { return _colours[size_t(i)]; }
    uint32_t colourCount(int i) const { return _counts[size_t(i)]; }

private:
    std::vector<uint32_t> _colours;
    std::vector<uint32_t> _counts;
};

// The distinct colours of an image and their counts, hashed into 2048 buckets.
class qxColorCodebook {
public:
    qxColorCodebook();
    void add(uint32_t colour, uint32_t count = 1);
    void addImage(const qxQuantImage32& image);
    int count() const { return int(_colours.size()); }
    uint32_t colour(int i) const { return _colours[size_t(i)]; }
    uint32_t colourCount(int i) const { return _counts[size_t(i)]; }
    static int bucketOf(uint32_t colour) { return (int32_t(colour) % 49157) & 2047; }

private:
    std::vector<uint32_t> _colours;
    std::vector<uint32_t> _counts;
    std::vector<uint32_t> _keys;
    std::vector<std::vector<int>> _buckets;
};

// Median cut over a codebook: boxes split at the mean of their byte of
// largest variance until there are enough of them.
class qxMedianCutQuantizer {
public:
    // The palette of at most colourCount (2 to 256) box means; empty for a
    // count outside that range or an empty codebook.
    std::vector<uint32_t> buildPalette(const qxColorCodebook& codebook, int colourCount);

private:
    struct Item {
        uint32_t colour;
        uint32_t count;
    };
    struct Box {
        std::vector<Item> items;
        int minimum[4], maximum[4], difference[4];
        uint32_t mean;
        double variance[4];
        double varianceSum;
        int chosen;
        int range;
        int chosenMean;
        Box* children[2];
        int paletteIndex;
    };
    void measure(Box* box);
    void siftDown(int i);
    void siftUp(int i);
    std::vector<Box> _pool;
    std::vector<Box*> _heap;
};

// Squared distance of two colours: the sum over the four bytes.
uint32_t qxColourDistance(uint32_t a, uint32_t b);
// Index of the nearest colour (the first of equal ones); -1 for none.
int qxNearestColour(const uint32_t* colours, int count, uint32_t c);
// Largest integer whose square does not exceed value.
uint32_t qxIntegerSqrt(uint64_t value);
