/*
 * Turns text into measured glyphs and small two-channel bitmaps. A palette's layoutText builds a
 * string from shared per-character glyphs or whole shaped runs, and each glyph measures itself on
 * construction. When the manager later asks for pixels, rasterize draws the outline on the
 * palette's double-size canvas and reduceGlyphBitmap halves it with the shared filter weights.
 * setFont has to load a font before anything can be measured or drawn. The canvas is reused, so
 * one drawing must be reduced before the next starts.
 */
#include "render/text/kuGlyph.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/text/kuGlyphManager.h"

namespace ku::ZARN {

namespace {

// Mitchell-Netravali (B = C = 1/3) at 1.5, 0.5, 0.5, 1.5.
float sWeights[4] = {-5.0f / 144, 77.0f / 144, 77.0f / 144, -5.0f / 144};

void computeWeights()
{
    auto mitchell = [](double x) {
        const double B = 1.0 / 3, C = 1.0 / 3;
        x = std::fabs(x);
        if (x < 1)
            return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
        if (x < 2)
            return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) /
                   6;
        return 0.0;
    };
    const double d[4] = {1.5, 0.5, 0.5, 1.5};
    for (int i = 0; i < 4; ++i) sWeights[i] = float(mitchell(d[i]));
}

} // namespace

int glyphFormatBytes(int format)
{
    static const int kBytes[9] = {0, 1, 2, 1, 2, 3, 2, 2, 4};
    return format >= 1 && format <= 8 ? kBytes[format] : 0;
}

int glyphFormatTextureFormat(int format)
{
    static const int kTexture[9] = {7, 2, 3, 4, 10, 5, 9, 8, 7};
    return format >= 1 && format <= 8 ? kTexture[format] : 7;
}

// ------------------------------------------------------------ bitmaps

kuGlyphBitmap::kuGlyphBitmap(kuGlyphManager* o, int w, int h, int f)
    : link(this), owner(o), format(f), width(w), height(h)
{
    bytesPerPixel = glyphFormatBytes(f);
    stride = bytesPerPixel * w;
    size = size_t(stride) * size_t(std::max(0, h));
    if (size != 0 && owner) {
        data = static_cast<uint8_t*>(owner->allocate(size));
        owned = data != nullptr;
        if (!data)
            size = 0;
    }
}

// Borrows the pixels: owned stays false, so the destructor leaves them alone and base has to
// outlive the view.
kuGlyphBitmap::kuGlyphBitmap(kuGlyphManager* o, int w, int h, int formatTag, int bpp, int s, uint8_t* base, int x,
                             int y)
    : link(this), owner(o), format(formatTag), width(w), height(h), bytesPerPixel(bpp), stride(s)
{
    data = base + size_t(x) * size_t(bpp) + size_t(y) * size_t(s);
    size = size_t(s) * size_t(h);
}

kuGlyphBitmap::~kuGlyphBitmap()
{
    if (owned && owner)
        owner->free(data);
    link.unlink();
}

// Builds target pixel (i, j) from source columns 2i - 1 to 2i + 2 and rows 2j - 1 to 2j + 2,
// weighting each by the product of its row and column taps. Only the first two bytes of a source
// pixel are read, which drawGlyphPath fills with the body and the body plus halo.
uint32_t reduceGlyphBitmap(const kuGlyphBitmap& src, kuGlyphBitmap& dst, const float w[4])
{
    if (src.format != 2 || src.bytesPerPixel != 3)
        return kGlyphFailed;
    if (dst.format != 1 && dst.format != 2)
        return kGlyphFailed;
    if (!dst.data && dst.size != 0)
        return kGlyphFailed;
    for (int j = 0; j < dst.height; ++j) {
        uint8_t* out = dst.data + size_t(j) * size_t(dst.stride);
        for (int i = 0; i < dst.width; ++i) {
            float sum[2] = {0, 0};
            for (int a = 0; a < 4; ++a) {
                int sy = 2 * j - 1 + a;
                // Samples past the edge add nothing and the weights aren't rescaled, so the
                // surroundings count as black.
                if (sy < 0 || sy >= src.height)
                    continue;
                const uint8_t* row = src.data + size_t(sy) * size_t(src.stride);
                for (int b = 0; b < 4; ++b) {
                    int sx = 2 * i - 1 + b;
                    if (sx < 0 || sx >= src.width)
                        continue;
                    float weight = w[a] * w[b];
                    sum[0] += weight * row[3 * sx];
                    sum[1] += weight * row[3 * sx + 1];
                }
            }
            // The outer taps are negative, so beside a sharp edge a sum can leave 0 to 255, and
            // the byte would wrap without the clamp.
            int v0 = std::clamp(int(sum[0] + 0.5f), 0, 255);
            int v1 = std::clamp(int(sum[1] + 0.5f), 0, 255);
            if (dst.format == 2) {
                out[2 * i] = uint8_t(v0);
                out[2 * i + 1] = uint8_t(v1);
            } else {
                // Packs four bits of each channel into one byte: 200 (0xC8) and 255 give 0xC0 |
                // 0x0F = 0xCF.
                out[i] = uint8_t((v0 & 0xF0) | (v1 >> 4));
            }
        }
    }
    return kGlyphOk;
}

// ------------------------------------------------------------ glyphs

kuGlyph::kuGlyph(kuGlyphManager* manager, kuGlyphPalette* palette, uint16_t character, uint16_t flags, Deferred)
    : link(this), strings(nullptr), _manager(manager)
{
    key.palette = palette;
    key.character = character;
    key.flags = uint16_t(flags & 1);
}

// The delegated constructor has finished by now, so a throw here still runs ~kuGlyph. The virtual
// call reaches kuGlyph's own updateSizes at this point, which is why runs use the Deferred
// constructor and measure themselves.
kuGlyph::kuGlyph(kuGlyphManager* manager, kuGlyphPalette* palette, uint16_t character, uint16_t flags)
    : kuGlyph(manager, palette, character, flags, Deferred{})
{
    if (updateSizes() != kGlyphOk)
        throw std::u16string(u"updateSizes() failed");
}

kuGlyph::~kuGlyph()
{
    // forgetGlyph drops the atlas span and the table and list entries but keeps the state bits, so
    // the loop below can still tell whether the strings counted this glyph as resident.
    if (_manager)
        _manager->forgetGlyph(this);
    // Every string that holds the glyph loses it.
    while (!strings.empty()) {
        auto* slot = strings.next->ownerAs<kuGlyphString::Slot>();
        slot->link.unlink();
        if (slot->string) {
            if (state() == kResident)
                slot->string->residentCount = std::max(0, slot->string->residentCount - 1);
            slot->string->stale = true;
        }
        slot->glyph = nullptr;
    }
    if (bitmap) {
        if (key.palette)
            key.palette->releaseBitmap(bitmap);
        else
            delete bitmap;
        bitmap = nullptr;
    }
    link.unlink();
}

// Converts the palette's widths to page fractions. Device widths are in double-size raster pixels,
// hence the halving: b = 10 becomes 18 with the 7-pixel pen, and (18 + 1) / 2 gives 9.5 page
// pixels.
uint32_t kuGlyph::updateSizes()
{
    kuGlyphPalette::Abc abc;
    if (!key.palette || key.palette->getCharWidths(key.character, abc) != kGlyphOk)
        return kGlyphFailed;
    abcA = abc.a;
    abcB = abc.b;
    abcC = abc.c;
    kuGlyphPalette::Abc dev;
    key.palette->toDevice(abc, dev);
    const float iw = _manager->invPageWidth();
    pageA = float(dev.a) / 2 * iw;
    pageB = float(dev.b + 1) / 2 * iw;
    pageC = float(dev.c) / 2 * iw;
    pageHeight = float(_manager->fontSize()) * _manager->invPageHeight();
    sizesInvalid = false;
    return kGlyphOk;
}

void kuGlyph::drawOutline(uniscribe::Path& path, double x, double y)
{
    auto* palette = static_cast<kuGlyphFontPalette*>(key.palette);
    uniscribe::Font* font = palette->font();
    if (!font)
        return;
    int i = 0;
    const char16_t c = char16_t(key.character);
    char32_t cp = uniscribe::nextCodePoint(&c, 1, i);
    path.glyphs.push_back({font->glyphFor(cp), x, y + font->ascent()});
}

// ------------------------------------------------------------ runs

kuGlyphRun::kuGlyphRun(kuGlyphManager* manager, kuGlyphPalette* palette, const char16_t* text, int length,
                       const uniscribe::Item& item, uint16_t flags)
    : kuGlyph(manager, palette, 0, flags, Deferred{}), _text(text + item.start, size_t(item.length)), _item(item)
{
    (void)length;
    _item.start = 0;
    if (updateSizes() != kGlyphOk)
        throw std::u16string(u"updateSizes() failed");
}

kuGlyphRun::~kuGlyphRun() = default;

uint32_t kuGlyphRun::updateSizes()
{
    releaseShaping();
    pageHeight = float(_manager->fontSize()) * _manager->invPageHeight();
    auto* palette = static_cast<kuGlyphFontPalette*>(key.palette);
    if (!palette || !palette->font())
        return kGlyphFailed;
    // A run without ink counts as a failure. In the constructor that becomes a throw, and
    // layoutText then falls back to one glyph per code unit.
    if (!uniscribe::shape(*palette->font(), _text.data(), int(_text.size()), _item, _shaped) || _shaped.abc.b < 1) {
        releaseShaping();
        return kGlyphFailed;
    }
    abcA = _shaped.abc.a;
    abcB = _shaped.abc.b;
    abcC = _shaped.abc.c;
    kuGlyphPalette::Abc dev;
    palette->toDevice({abcA, abcB, abcC}, dev);
    const float iw = _manager->invPageWidth();
    pageA = float(dev.a) / 2 * iw;
    pageB = float(dev.b + 1) / 2 * iw;
    pageC = float(dev.c) / 2 * iw;
    sizesInvalid = false;
    return kGlyphOk;
}

void kuGlyphRun::releaseShaping() { _shaped.glyphs.clear(); _shaped.glyphs.shrink_to_fit(); }

// Deletes the run itself, so the caller must not touch it afterwards.
bool kuGlyphRun::disposeOnRelease()
{
    delete this;
    return true;
}

void kuGlyphRun::drawOutline(uniscribe::Path& path, double x, double y)
{
    auto* palette = static_cast<kuGlyphFontPalette*>(key.palette);
    uniscribe::Font* font = palette->font();
    if (!font)
        return;
    double pen = x;
    const double baseline = y + font->ascent();
    for (const uniscribe::ShapedGlyph& g : _shaped.glyphs) {
        // Offsets and advances are in 1/64 pixel: an advance of 640 moves the pen 10 pixels.
        // yOffset is subtracted because it points up while y grows down.
        path.glyphs.push_back({{g.face, g.glyph}, pen + g.xOffset / 64.0, baseline - g.yOffset / 64.0});
        pen += g.advance / 64.0;
    }
}

// ------------------------------------------------------------ the font palette

kuGlyphFontPalette::kuGlyphFontPalette() { link.owner = this; }

kuGlyphFontPalette::~kuGlyphFontPalette() { releaseDevice(); }

const float* kuGlyphFontPalette::filterWeights() { return sWeights; }

void kuGlyphFontPalette::releaseDevice()
{
    _font.reset();
    _dib.create(0, 0);
    _ready = false;
}

// Drops the old font and canvas first, so a failure leaves the palette not ready. Size 20 gives a
// canvas of 1024 x 40 and a cell 33 pixels high, with 7 rows left over for the halo.
uint32_t kuGlyphFontPalette::rebuildDevice()
{
    releaseDevice();
    uniscribe::FontSpec spec;
    spec.face = _requestedFace.substr(0, 32);
    // The cell maps to 2 x size - 7 raster pixels, leaving room for the halo.
    spec.cellHeight = 2 * _size - 7;
    spec.italic = (_attributes & 1) != 0;
    spec.strikeOut = (_attributes & 2) != 0;
    spec.underline = (_attributes & 4) != 0;
    spec.weight = _weight >= 1 && _weight <= 9 ? _weight * 100 : 0;
    if (spec.cellHeight < 2 || !_dib.create(1024, 2 * _size))
        return kGlyphDeviceFailed;
    _font = uniscribe::Font::create(spec);
    if (!_font) {
        _dib.create(0, 0);
        return kGlyphDeviceFailed;
    }
    _face = _font->faceName().substr(0, 32);
    // Logical units are raster pixels here, so the 7-pixel pen is 7 units.
    _haloPen = 7;
    _defaultChar = _font->primaryGlyph(0xFFFD) ? 0xFFFD : u'?';
    _ready = true;
    return kGlyphOk;
}

// Returns whether the request differed from the last one, not whether a font could be loaded;
// ready() tells that.
bool kuGlyphFontPalette::setFont(const char16_t* face, int size, int attributes, int weight)
{
    std::u16string f = face ? std::u16string(face) : std::u16string();
    if (_everSet && f == _requestedFace && size == _size && attributes == _attributes && weight == _weight)
        return false;
    _everSet = true;
    _requestedFace = f;
    _size = size;
    _attributes = attributes;
    _weight = weight;
    computeWeights();
    rebuildDevice();
    return true;
}

void kuGlyphFontPalette::getFont(std::u16string& face, int& size, int& attributes, int& weight)
{
    face = _requestedFace.substr(0, 32);
    size = _size;
    attributes = _attributes;
    weight = _weight;
}

// Falls back to the default character's widths when the font can't measure the given one.
uint32_t kuGlyphFontPalette::getCharWidths(uint16_t character, Abc& abc)
{
    if (!_ready)
        return kGlyphFailed;
    for (uint16_t c : {character, _defaultChar}) {
        int i = 0;
        const char16_t u = char16_t(c);
        char32_t cp = uniscribe::nextCodePoint(&u, 1, i);
        uniscribe::Abc m;
        if (_font->charAbc(cp, m)) {
            abc = {m.a, m.b, m.c};
            return kGlyphOk;
        }
    }
    return kGlyphFailed;
}

// Widens the ink by the pen and takes half the pen off each side bearing. With a pen of 7, (1, 10,
// 1) gives a = 1 - 3 = -2, b = 17 rounded up to the even 18, and c = -2.
uint32_t kuGlyphFontPalette::toDevice(const Abc& logical, Abc& device)
{
    const int pen = _haloPen;
    device.a = logical.a - pen / 2;
    device.b = logical.b + pen;
    device.c = logical.c - pen / 2;
    if (device.b & 1)
        device.b += 1;
    return kGlyphOk;
}

// Counts code units, not characters, so that choosePalette can compare the result with length.
int kuGlyphFontPalette::countSupported(const char16_t* text, int length)
{
    if (!_ready || !text || length <= 0)
        return 0;
    int supported = 0;
    bool all = true;
    for (int i = 0; i < length;) {
        int at = i;
        char32_t cp = uniscribe::nextCodePoint(text, length, i);
        bool has = _font->primaryGlyph(cp) != 0;
        all = all && has;
        if (has)
            supported += i - at;
    }
    return all ? length : supported;
}

uint32_t kuGlyphFontPalette::createGlyph(kuGlyphManager* manager, uint16_t character, uint16_t flags, kuGlyph*& out)
{
    out = nullptr;
    try {
        out = new kuGlyph(manager, this, character, uint16_t(flags & 1));
    } catch (...) {
        out = nullptr;
        return kGlyphFailed;
    }
    return kGlyphOk;
}

void kuGlyphFontPalette::releaseBitmap(kuGlyphBitmap* bitmap) { delete bitmap; }

// The colours act as channel masks. The white body goes over the wide green stroke, so blue ends
// up with the body alone and green with the body plus halo. Without the halo only green is drawn,
// giving zero intensity and the body as alpha.
void kuGlyphFontPalette::drawGlyphPath(const uniscribe::Path& path, bool halo)
{
    if (halo) {
        _dib.strokePath(*_font, path, _haloPen, 0x00FF00);
        _dib.strokeAndFillPath(*_font, path, 1, 0xFFFFFF);
    } else {
        _dib.strokeAndFillPath(*_font, path, 1, 0x00FF00);
    }
}

uint32_t kuGlyphFontPalette::rasterize(kuGlyphManager* manager, kuGlyph* glyph, kuGlyphBitmap*& out)
{
    out = nullptr;
    if (glyph->sizesInvalid && glyph->updateSizes() != kGlyphOk)
        return kGlyphFailed;
    if (!_ready)
        return kGlyphDeviceFailed;
    const int half = _haloPen / 2;
    const int one = 1;
    // No ink: out stays null with kGlyphOk, and the manager treats the glyph as a blank.
    if (glyph->abcB <= 0) {
        glyph->releaseShaping();
        return kGlyphOk;
    }
    Abc dev;
    toDevice({glyph->abcA, glyph->abcB + one, glyph->abcC}, dev);
    // Rounds up to a multiple of 8 so that the halved width is a multiple of 4, the atlas's unit:
    // abcB = 10 gives b = 18, d = 24 and a bitmap 12 wide. The canvas ends at 1024, so a longer
    // run is cut there.
    int d = std::min(1024, (dev.b + 7) & ~7);
    _dib.fillRect(0, 0, d, 2 * _size, 0x000000);

    uniscribe::Path path;
    // Cancels the left bearing, so the ink begins at column 1 + 3 = 4 whatever abcA is, with room
    // for half the halo pen.
    const double x = one + half - glyph->abcA;
    const double y = half;
    glyph->drawOutline(path, x, y);
    if (_attributes & 6) {
        int offset = 0, thickness = 0;
        double baseline = y + _font->ascent();
        double x0 = x + glyph->abcA, x1 = x0 + glyph->abcB;
        if (_attributes & 4) {
            _font->underlineBar(offset, thickness);
            path.bars.push_back({x0, baseline + offset, x1, baseline + offset + thickness});
        }
        if (_attributes & 2) {
            _font->strikeOutBar(offset, thickness);
            path.bars.push_back({x0, baseline + offset, x1, baseline + offset + thickness});
        }
    }
    drawGlyphPath(path, (glyph->key.flags & 1) == 0);
    // The outline is on the canvas now, so a run can give back its shaping data.
    glyph->releaseShaping();

    auto* bitmap = new kuGlyphBitmap(manager, (d / 2 + 3) & ~3, _size, 2);
    if (bitmap->size != 0 && !bitmap->data) {
        delete bitmap;
        return kGlyphFailed;
    }
    kuGlyphBitmap source(manager, d, 2 * _size, 2, 3, _dib.stride(), _dib.pixels(), 0, 0);
    uint32_t status = reduceGlyphBitmap(source, *bitmap, sWeights);
    if (status != kGlyphOk) {
        delete bitmap;
        return status;
    }
    out = bitmap;
    return kGlyphOk;
}

// On success the string holds one reference to each of its glyphs and returns them when destroyed.
// On failure out stays null and the references taken so far are given back.
uint32_t kuGlyphFontPalette::layoutText(kuGlyphManager* manager, const char16_t* text, int length, unsigned flags,
                                        kuGlyphString*& out)
{
    out = nullptr;
    const uint16_t halo = uint16_t(flags & 1);
    if (_ready && uniscribe::isComplex(text, length)) {
        std::vector<uniscribe::Item> items;
        std::vector<kuGlyphRun*> runs;
        bool ok = uniscribe::itemize(text, length, items);
        try {
            for (const uniscribe::Item& item : items) runs.push_back(new kuGlyphRun(manager, this, text, length, item, halo));
        } catch (...) {
            ok = false;
        }
        if (ok) {
            std::vector<uint8_t> levels;
            for (const auto& item : items) levels.push_back(item.level);
            std::vector<int> order(items.size());
            uniscribe::layoutOrder(levels.data(), int(levels.size()), order.data());
            std::vector<kuGlyph*> glyphs;
            uint32_t status = kGlyphOk;
            for (int k : order) {
                const uniscribe::Item& item = items[size_t(k)];
                kuGlyphRun*& run = runs[size_t(k)];
                // A run keeps its clusters whole: a surrogate pair or a mark is
                // never split into code units, even for one glyph per unit.
                bool clustered = false;
                for (int i = item.start; i < item.start + item.length && !clustered;) {
                    char32_t cp = uniscribe::nextCodePoint(text, item.start + item.length, i);
                    clustered = cp >= 0x10000 || uniscribe::joinsPrevious(cp);
                }
                // Flag bit 1 asks for per-unit glyphs in complex items too, but has no effect on
                // an item with a surrogate pair or a joining mark.
                bool split = !item.complex || ((flags & 2) && !clustered);
                if (split) {
                    const bool rtl = (item.level & 1) != 0;
                    for (int n = 0; n < item.length && status == kGlyphOk; ++n) {
                        // The string adds glyphs in visual order, so a right-to-left item is read
                        // backwards: start 3 and length 4 yield 6, 5, 4, 3.
                        int i = rtl ? item.start + item.length - 1 - n : item.start + n;
                        kuGlyph* g = nullptr;
                        status = manager->getGlyph(this, uint16_t(text[i]), halo, g);
                        if (status == kGlyphOk)
                            glyphs.push_back(g);
                    }
                    delete run;
                    run = nullptr;
                } else {
                    // Takes the one reference getGlyph would have added. The idle list lets the
                    // manager find and delete the run, but the run isn't entered in the glyph
                    // table. Its entry in runs is cleared, or the cleanup below would delete it a
                    // second time.
                    run->refs += 1;
                    manager->addIdle(run);
                    glyphs.push_back(run);
                    run = nullptr;
                }
            }
            if (status != kGlyphOk) {
                for (kuGlyphRun* r : runs) delete r;
                for (kuGlyph* g : glyphs) manager->releaseGlyph(g);
                return status;
            }
            auto* string = new kuGlyphString(int(glyphs.size()));
            string->manager = manager;
            manager->allStrings().pushBack(&string->link);
            for (kuGlyph* g : glyphs) string->add(g);
            out = string;
            return kGlyphOk;
        }
        for (kuGlyphRun* r : runs) delete r;
    }
    // One glyph per code unit.
    auto* string = new kuGlyphString(length);
    string->manager = manager;
    manager->allStrings().pushBack(&string->link);
    for (int i = 0; i < length; ++i) {
        kuGlyph* g = nullptr;
        uint32_t status = manager->getGlyph(this, uint16_t(text[i]), halo, g);
        if (status != kGlyphOk) {
            // The string's manager is set, so its destructor releases the glyphs added so far.
            delete string;
            return status;
        }
        string->add(g);
    }
    out = string;
    return kGlyphOk;
}

} // namespace ku::ZARN
