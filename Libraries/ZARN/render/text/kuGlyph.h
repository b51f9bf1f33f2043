#pragma once

// Glyphs and the palettes that make them: a palette owns one font and one
// raster, measures characters, shapes complex runs, and rasterises a glyph at
// twice its final size with a dark halo around a white body, reduced 2:1 with
// a cubic filter into intensity (body) and alpha (body plus halo).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/text/kuDLink.h"
#include "uniscribe/Canvas.h"
#include "uniscribe/Font.h"
#include "uniscribe/Script.h"

namespace ku::ZARN {

// Status codes of the text drawing.
constexpr uint32_t kGlyphOk = 0;
constexpr uint32_t kGlyphFailed = 0xC0000001u;
constexpr uint32_t kGlyphDeviceFailed = 0xC0090005u;
constexpr uint32_t kGlyphNotYet = 0x40090001u;
constexpr uint32_t kGlyphJustPlaced = 0x40090002u;

// Glyph pixel formats: bytes per pixel and the kit texture format of each.
int glyphFormatBytes(int format);
int glyphFormatTextureFormat(int format);

class kuGlyphManager;
class kuGlyphPalette;
class kuGlyphString;
struct kuGlyphSpan;
struct kuGlyphPage;

class kuGlyphBitmap {
public:
    // Owned pixels from the manager's heap (none for a size of 0).
    kuGlyphBitmap(kuGlyphManager* owner, int width, int height, int format);
    // A view of outside pixels: data = base + x * bytesPerPixel + y * stride.
    kuGlyphBitmap(kuGlyphManager* owner, int width, int height, int formatTag, int bytesPerPixel, int stride,
                  uint8_t* base, int x, int y);
    ~kuGlyphBitmap();
    kuGlyphBitmap(const kuGlyphBitmap&) = delete;
    kuGlyphBitmap& operator=(const kuGlyphBitmap&) = delete;

    kuDLink link;
    kuGlyphManager* owner = nullptr;
    uint8_t* data = nullptr;
    size_t size = 0;
    bool owned = false;
    int format = 0;
    int width = 0;
    int height = 0;
    int bytesPerPixel = 0;
    int stride = 0;
};

struct kuGlyphKey {
    kuGlyphPalette* palette = nullptr;
    uint16_t character = 0;
    uint16_t flags = 0;  // bit 0: no halo
};

class kuGlyph {
public:
    enum State : uint16_t { kIdle = 0, kPending = 1, kResident = 2 };

    // Measures the character; throws std::u16string u"updateSizes() failed"
    // when it cannot.
    kuGlyph(kuGlyphManager* manager, kuGlyphPalette* palette, uint16_t character, uint16_t flags);
    virtual ~kuGlyph();
    kuGlyph(const kuGlyph&) = delete;
    kuGlyph& operator=(const kuGlyph&) = delete;

    virtual uint32_t updateSizes();
    virtual void releaseShaping() {}
    // False: a plain glyph stays in the table when its last reference goes.
    virtual bool disposeOnRelease() { return false; }
    // Whether disposeOnRelease deletes the glyph (a run).
    virtual bool disposesOnRelease() const { return false; }
    // Adds the glyph's outline to a path with the cell's top-left at (x, y).
    virtual void drawOutline(uniscribe::Path& path, double x, double y);

    uint16_t state() const { return uint16_t(stateBits & 7); }
    void setState(uint16_t s) { stateBits = uint16_t((stateBits & ~7) | (s & 7)); }

    kuDLink link;  // the manager's idle, pending or resident list
    kuGlyphSpan* span = nullptr;
    int refs = 0;
    int lastRequestFrame = -1;
    int lastPlacementFrame = -1;
    int16_t priority = 0x7fff;
    uint16_t stateBits = kIdle;
    kuGlyphKey key;
    int abcA = 0, abcB = 0, abcC = 0;        // logical units of the palette
    float pageB = 0, pageHeight = 0, pageA = 0, pageC = 0;  // fractions of the page
    kuGlyphBitmap* bitmap = nullptr;
    kuGlyphPage* page = nullptr;
    float u = 0, v = 0;
    kuDLink strings;  // cells of the glyph strings that hold the glyph
    int stringCount = 0;
    bool sizesInvalid = true;

protected:
    struct Deferred {};
    kuGlyph(kuGlyphManager* manager, kuGlyphPalette* palette, uint16_t character, uint16_t flags, Deferred);
    kuGlyphManager* _manager;
};

// A shaped run of a complex script: one glyph for the whole run.
class kuGlyphRun : public kuGlyph {
public:
    // Shapes and places the run; throws like kuGlyph.
    kuGlyphRun(kuGlyphManager* manager, kuGlyphPalette* palette, const char16_t* text, int length,
               const uniscribe::Item& item, uint16_t flags);
    ~kuGlyphRun() override;

    uint32_t updateSizes() override;
    void releaseShaping() override;
    bool disposeOnRelease() override;
    bool disposesOnRelease() const override { return true; }
    void drawOutline(uniscribe::Path& path, double x, double y) override;

    const std::u16string& text() const { return _text; }
    const uniscribe::Item& item() const { return _item; }
    // The shaping result (empty once released after rasterising).
    const uniscribe::ShapedRun& shaped() const { return _shaped; }
    int glyphCount() const { return int(_shaped.glyphs.size()); }

private:
    // The run's own copy of the text: a label may change its text while the
    // run still waits to be rasterised.
    std::u16string _text;
    uniscribe::Item _item;  // start 0 in _text
    uniscribe::ShapedRun _shaped;
};

class kuGlyphPalette {
public:
    virtual ~kuGlyphPalette() = default;
    virtual uint32_t layoutText(kuGlyphManager* manager, const char16_t* text, int length, unsigned flags,
                                kuGlyphString*& out) = 0;
    virtual uint32_t createGlyph(kuGlyphManager* manager, uint16_t character, uint16_t flags, kuGlyph*& out) = 0;
    virtual uint32_t rasterize(kuGlyphManager* manager, kuGlyph* glyph, kuGlyphBitmap*& out) = 0;
    virtual void releaseBitmap(kuGlyphBitmap* bitmap) = 0;
    struct Abc {
        int a = 0, b = 0, c = 0;
    };
    virtual uint32_t toDevice(const Abc& logical, Abc& device) = 0;
    virtual uint32_t getCharWidths(uint16_t character, Abc& abc) = 0;
    virtual bool setFont(const char16_t* face, int size, int attributes, int weight) = 0;
    virtual void getFont(std::u16string& face, int& size, int& attributes, int& weight) = 0;
    virtual int countSupported(const char16_t* text, int length) = 0;

    kuDLink link;
};

class kuGlyphFontPalette : public kuGlyphPalette {
public:
    kuGlyphFontPalette();
    ~kuGlyphFontPalette() override;

    uint32_t layoutText(kuGlyphManager* manager, const char16_t* text, int length, unsigned flags,
                        kuGlyphString*& out) override;
    uint32_t createGlyph(kuGlyphManager* manager, uint16_t character, uint16_t flags, kuGlyph*& out) override;
    uint32_t rasterize(kuGlyphManager* manager, kuGlyph* glyph, kuGlyphBitmap*& out) override;
    void releaseBitmap(kuGlyphBitmap* bitmap) override;
    uint32_t toDevice(const Abc& logical, Abc& device) override;
    uint32_t getCharWidths(uint16_t character, Abc& abc) override;
    bool setFont(const char16_t* face, int size, int attributes, int weight) override;
    void getFont(std::u16string& face, int& size, int& attributes, int& weight) override;
    int countSupported(const char16_t* text, int length) override;

    bool ready() const { return _ready; }
    int fontSize() const { return _size; }
    int haloPenWidth() const { return _haloPen; }
    uniscribe::Font* font() { return _font.get(); }
    // The 2x raster (rows bottom first, bytes blue, green, red).
    const uniscribe::Canvas& raster() const { return _dib; }
    // Draws a path as the rasteriser does: halo then body, or the body mask alone.
    void drawGlyphPath(const uniscribe::Path& path, bool halo);

    // The reduction filter weights (shared by every palette, set by setFont).
    static const float* filterWeights();

private:
    uint32_t rebuildDevice();
    void releaseDevice();

    std::u16string _requestedFace;
    std::u16string _face;  // the face actually used
    int _size = 0;
    int _attributes = 0;
    int _weight = 0;
    std::unique_ptr<uniscribe::Font> _font;
    uniscribe::Canvas _dib;
    bool _ready = false;
    bool _everSet = false;
    int _haloPen = 7;
    uint16_t _defaultChar = 0xFFFD;
};

// Reduces a 24-bit source view (format tag 2, bytes blue, green, red) 2:1
// into a target of format 1 or 2 with the cubic filter.
uint32_t reduceGlyphBitmap(const kuGlyphBitmap& source, kuGlyphBitmap& target, const float weights[4]);

} // namespace ku::ZARN
