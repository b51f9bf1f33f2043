/*
 * Paints text paths and rectangles into a bottom-up pixel buffer of three bytes per pixel. For a
 * path, draw collects strokes, fills, fallback boxes and bars in one coverage map through
 * FreeType's rasteriser, then blends the colour in once, so overlapping parts are not painted
 * twice. Callers count y down from the top, while the map and the stored rows count up from the
 * bottom. Until create succeeds the canvas is empty and drawing does nothing.
 */
#include "uniscribe/Canvas.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_OUTLINE_H
#include FT_STROKER_H

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ku::uniscribe {

namespace {

// One coverage value from 0 to 255 per pixel, with the inclusive box of the cells touched so far.
struct Coverage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> cells;  // rows bottom first, like the raster
    int minY = 0, maxY = -1, minX = 0, maxX = -1;

    void reset(int w, int h)
    {
        width = w;
        height = h;
        cells.assign(size_t(w) * size_t(h), 0);
        // The box starts inside out (minY = h, maxY = -1), so the first span sets it, and the
        // blending loop does not run if nothing was drawn.
        minY = h;
        maxY = -1;
        minX = w;
        maxX = -1;
    }
};

// Called by FreeType for the runs of one scanline; user is the Coverage given in render.
void spans(int y, int count, const FT_Span* span, void* user)
{
    auto* c = static_cast<Coverage*>(user);
    if (y < 0 || y >= c->height)
        return;
    uint8_t* row = c->cells.data() + size_t(y) * size_t(c->width);
    for (int i = 0; i < count; ++i) {
        int x0 = std::max(0, int(span[i].x));
        // The end is exclusive: a run at x = -2 of length 5 is cut to cells 0, 1 and 2.
        int x1 = std::min(c->width, int(span[i].x) + int(span[i].len));
        if (x0 >= x1)
            continue;
        // Keeps the larger value instead of adding: 120 over 200 stays 200, so a stroke and its
        // fill merge without a seam or overflow.
        for (int x = x0; x < x1; ++x) row[x] = std::max(row[x], uint8_t(span[i].coverage));
        c->minX = std::min(c->minX, x0);
        c->maxX = std::max(c->maxX, x1 - 1);
        c->minY = std::min(c->minY, y);
        c->maxY = std::max(c->maxY, y);
    }
}

void render(FT_Library library, FT_Outline* outline, Coverage& cov)
{
    FT_Raster_Params params{};
    params.source = outline;
    // The direct flag sends the result to spans instead of a bitmap, and the clip flag limits it
    // to clip_box.
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = spans;
    params.user = &cov;
    params.clip_box = {0, 0, cov.width, cov.height};
    FT_Outline_Render(library, outline, &params);
}

// FreeType's fixed point with 64 steps per pixel: 1.5 becomes 96.
FT_Pos to26_6(double v) { return FT_Pos(std::lround(v * 64.0)); }

// A rectangle in y-up raster pixels as its own outline.
void renderRect(FT_Library library, double x0, double y0, double x1, double y1, Coverage& cov)
{
    FT_Outline o{};
    if (FT_Outline_New(library, 4, 1, &o) != 0)
        return;
    FT_Vector pts[4] = {{to26_6(x0), to26_6(y0)}, {to26_6(x1), to26_6(y0)}, {to26_6(x1), to26_6(y1)},
                        {to26_6(x0), to26_6(y1)}};
    for (int i = 0; i < 4; ++i) {
        o.points[i] = pts[i];
        o.tags[i] = FT_CURVE_TAG_ON;
    }
    // A contour is given by the index of its last point, hence 3 for four points.
    o.contours[0] = 3;
    o.n_points = 4;
    o.n_contours = 1;
    o.flags = FT_OUTLINE_NONE;
    render(library, &o, cov);
    FT_Outline_Done(library, &o);
}

// Kept between calls to reuse its memory, one per thread so that threads do not share it; draw
// resets it each time.
thread_local Coverage tCoverage;

} // namespace

bool Canvas::create(int width, int height)
{
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        _width = _height = _stride = 0;
        _pixels.clear();
        return false;
    }
    _width = width;
    _height = height;
    // Rounds the row up to a multiple of 4 bytes: width 5 needs 15 and gets 16, width 4 needs 12
    // and keeps 12.
    _stride = (width * 3 + 3) & ~3;
    _pixels.assign(size_t(_stride) * size_t(height), 0);
    return true;
}

// The right and bottom edges are exclusive. Parts outside the canvas are cut off, and y = 0 lands
// in the last stored row.
void Canvas::fillRect(int x0, int y0, int x1, int y1, uint32_t bgr)
{
    x0 = std::max(0, x0);
    y0 = std::max(0, y0);
    x1 = std::min(_width, x1);
    y1 = std::min(_height, y1);
    for (int y = y0; y < y1; ++y) {
        uint8_t* row = _pixels.data() + size_t(_height - 1 - y) * size_t(_stride);
        for (int x = x0; x < x1; ++x) {
            // Lowest byte first: 0x112233 is stored as 33 22 11.
            row[3 * x] = uint8_t(bgr);
            row[3 * x + 1] = uint8_t(bgr >> 8);
            row[3 * x + 2] = uint8_t(bgr >> 16);
        }
    }
}

void Canvas::fillPath(Font& font, const Path& path, uint32_t bgr) { draw(font, path, 0, true, bgr); }

void Canvas::strokePath(Font& font, const Path& path, double penWidth, uint32_t bgr)
{
    draw(font, path, penWidth, false, bgr);
}

void Canvas::strokeAndFillPath(Font& font, const Path& path, double penWidth, uint32_t bgr)
{
    draw(font, path, penWidth, true, bgr);
}

void Canvas::draw(Font& font, const Path& path, double penWidth, bool fill, uint32_t bgr)
{
    if (_width == 0 || (!fill && penWidth <= 0))
        return;
    Coverage& cov = tCoverage;
    cov.reset(_width, _height);
    auto* primary = static_cast<FT_Face>(font.ftFace(0));
    FT_Library library = primary->glyph->library;
    FT_Stroker stroker = nullptr;
    // The stroker takes a radius, so a pen of width 3 reaches 1.5 pixels to each side of the
    // outline.
    if (penWidth > 0 && FT_Stroker_New(library, &stroker) == 0)
        FT_Stroker_Set(stroker, to26_6(penWidth / 2), FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
    const double half = penWidth > 0 ? penWidth / 2 : 0;

    for (const PathGlyph& pg : path.glyphs) {
        auto* face = static_cast<FT_Face>(font.ftFace(pg.glyph.face));
        const double baseX = pg.x;
        const double baseY = double(_height) - pg.y;  // y up
        bool drawn = false;
        // Without this flag an embedded bitmap could be loaded in place of the outline.
        if (FT_Load_Glyph(face, pg.glyph.glyph, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) == 0 &&
            face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
            FT_Outline* outline = &face->glyph->outline;
            if (font.spec().italic && !(face->style_flags & FT_STYLE_FLAG_ITALIC)) {
                // Slants upright faces by 0x3333 / 0x10000, about 0.2: a point 10 pixels above the
                // baseline moves 2 to the right. It must come before the translation, or the shift
                // would grow with the glyph's height on the canvas.
                FT_Matrix shear{0x10000, 0x3333, 0, 0x10000};
                FT_Outline_Transform(outline, &shear);
            }
            FT_Outline_Translate(outline, to26_6(baseX), to26_6(baseY));
            if (outline->n_points > 0) {
                if (stroker) {
                    FT_Glyph glyph = nullptr;
                    // Strokes a copy, leaving the slot's outline intact for the fill below. On
                    // success the stroked glyph replaces the copy, on failure the copy remains, so
                    // one FT_Done_Glyph frees either.
                    if (FT_Get_Glyph(face->glyph, &glyph) == 0) {
                        if (FT_Glyph_Stroke(&glyph, stroker, 1) == 0 && glyph->format == FT_GLYPH_FORMAT_OUTLINE)
                            render(library, &reinterpret_cast<FT_OutlineGlyph>(glyph)->outline, cov);
                        FT_Done_Glyph(glyph);
                    }
                }
                if (fill)
                    render(library, outline, cov);
            }
            // Also set for an outline without points, such as a space, which must not get a box.
            drawn = true;
        }
        if (!drawn) {
            // A face without outlines for this glyph: its box.
            double advance = double(face->glyph->advance.x) / 64.0;
            // The box loses a pixel on each side, so such a small advance would leave nothing to
            // see.
            if (advance <= 1)
                advance = font.cellHeight() * 0.5;
            double top = baseY + font.ascent() * 0.7;
            renderRect(library, baseX + 1 - half, baseY - half, baseX + advance - 1 + half, top + half, cov);
        }
    }
    for (const PathBar& bar : path.bars) {
        // Flipping swaps the edges: at height 100, a bar from 10 to 12 becomes 88 to 90.
        double y0 = double(_height) - bar.y1;
        double y1 = double(_height) - bar.y0;
        renderRect(library, bar.x0 - half, y0 - half, bar.x1 + half, y1 + half, cov);
    }
    if (stroker)
        FT_Stroker_Done(stroker);

    const int b = int(bgr & 0xFF), g = int((bgr >> 8) & 0xFF), r = int((bgr >> 16) & 0xFF);
    for (int y = cov.minY; y <= cov.maxY; ++y) {
        const uint8_t* c = cov.cells.data() + size_t(y) * size_t(_width);
        // Both buffers are bottom first, so the same y fits; only the row lengths differ.
        uint8_t* row = _pixels.data() + size_t(y) * size_t(_stride);
        for (int x = cov.minX; x <= cov.maxX; ++x) {
            int a = c[x];
            if (a == 0)
                continue;
            uint8_t* p = row + 3 * x;
            // Moves the pixel towards the colour by a/255: from 0 towards 255 with a = 128, (255 *
            // 128 + 127) / 255 gives 128.
            p[0] = uint8_t(p[0] + ((b - p[0]) * a + 127) / 255);
            p[1] = uint8_t(p[1] + ((g - p[1]) * a + 127) / 255);
            p[2] = uint8_t(p[2] + ((r - p[2]) * a + 127) / 255);
        }
    }
}

} // namespace ku::uniscribe
