#pragma once

// A 24-bit raster (bytes blue, green, red; rows bottom first, each row padded
// to 4 bytes, the layout of a device-independent bitmap) and the drawing of
// glyph outlines into it: a path is a set of glyphs at pen positions plus
// bars, filled and/or stroked with a round pen, anti-aliased, in one colour.
// Coordinates are pixels with y pointing down from the raster's top row.
#include <cstdint>
#include <vector>

#include "uniscribe/Font.h"

namespace ku::uniscribe {

struct PathGlyph {
    GlyphRef glyph;
    double x = 0;  // pen position on the baseline
    double y = 0;
};

struct PathBar {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct Path {
    std::vector<PathGlyph> glyphs;
    std::vector<PathBar> bars;
    void clear()
    {
        glyphs.clear();
        bars.clear();
    }
};

class Canvas {
public:
    // False (and no raster) for a size of 0, below 0 or above 16384.
    bool create(int width, int height);

    int width() const { return _width; }
    int height() const { return _height; }
    int stride() const { return _stride; }
    // Row 0 is the bottom row.
    uint8_t* pixels() { return _pixels.data(); }
    const uint8_t* pixels() const { return _pixels.data(); }

    // Fills the rectangle [x0, x1) x [y0, y1), cut to the raster.
    void fillRect(int x0, int y0, int x1, int y1, uint32_t bgr);
    // Outlines drawn with colour over what is there, by coverage.
    void fillPath(Font& font, const Path& path, uint32_t bgr);
    // The pen's trace along the outlines: a band of penWidth pixels centred on them.
    void strokePath(Font& font, const Path& path, double penWidth, uint32_t bgr);
    // The inside and the trace together.
    void strokeAndFillPath(Font& font, const Path& path, double penWidth, uint32_t bgr);

private:
    void draw(Font& font, const Path& path, double penWidth, bool fill, uint32_t bgr);
    int _width = 0;
    int _height = 0;
    int _stride = 0;
    std::vector<uint8_t> _pixels;
};

} // namespace ku::uniscribe
