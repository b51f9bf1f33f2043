#pragma once

// The glyph manager: every glyph ever made (the glyph table), the glyph pages
// (textures of the visual context) and the atlas that hands out their room,
// and the per-frame upload queue of at most 8 glyphs, most urgent first.
// Labels lay their texts out into glyph strings, request them each frame and
// draw once every glyph is resident. Runs only on the frame's thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bedrock/HashTable.h"
#include "bedrock/MemoryManager.h"
#include "render/text/kuGlyph.h"

class qxVisualContext;
class qxImage;

namespace ku::ZARN {

class kuGlyphString {
public:
    struct Slot {
        kuDLink link;  // in the glyph's list of strings; owner = this slot
        kuGlyph* glyph = nullptr;
        kuGlyphString* string = nullptr;
    };

    explicit kuGlyphString(int capacity);
    ~kuGlyphString();  // releases its glyphs through the manager
    kuGlyphString(const kuGlyphString&) = delete;
    kuGlyphString& operator=(const kuGlyphString&) = delete;

    // Adds glyph at the next slot (takes over the caller's reference).
    void add(kuGlyph* glyph);

    kuDLink link;  // the process-wide list of strings
    int lastRequestFrame = -1;
    int lastPlacementFrame = -1;
    bool vertical = false;
    int16_t priority = 0x7fff;
    bool stale = false;
    int residentCount = 0;
    int count = 0;
    int capacity = 0;
    std::unique_ptr<Slot[]> cells;  // capacity cells, count in use
    float width = 0;
    float height = 0;
    kuGlyphManager* manager = nullptr;
};

struct kuGlyphPage {
    qxVisualContext* context = nullptr;
    int textureId = 0;
    int index = 0;
    int width = 0;
    int height = 0;
    int format = 2;
    int extraLevels = 0;
    qxImage* image = nullptr;  // level 0, with its zero buffer

    bool create(qxVisualContext* vc, int pageIndex, int w, int h);
    bool upload(const kuGlyphBitmap& bitmap, float u, float v);
    void clearRect(int x, int y, int w, int h);
    void clear();
    void bind();
    void destroy();
};

struct kuGlyphSpan {
    kuDLink bucketLink;
    kuDLink rowLink;
    uint16_t x = 0;  // first quantum
    uint16_t w = 0;  // quanta
    int row = 0;
    int page = 0;
    kuGlyph* glyph = nullptr;  // null = free
    kuGlyphSpan() : bucketLink(this), rowLink(this) {}
};

class kuGlyphAtlas {
public:
    kuGlyphAtlas(kuGlyphManager* manager, int pageWidth, int pageHeight, int rowHeight, int pageCount);
    ~kuGlyphAtlas();
    // Places the glyph's bitmap (algorithm of the atlas): 0, kGlyphNotYet or a failure.
    uint32_t place(kuGlyph* glyph);
    void evict(kuGlyphSpan* span, bool clearPage);
    void evictUnreferenced();
    void remove(kuGlyph* glyph);  // the glyph's span leaves (no page clearing)

    int rowHeight() const { return _rowHeight; }
    int rowsPerPage() const { return _rows; }
    int quanta() const { return _pageWidth / 4; }
    // Free quanta in every row (tests).
    int freeQuanta() const;
    kuGlyphString* preload = nullptr;

private:
    void putFree(kuGlyphSpan* s);
    // Frees an occupied span and merges it with free neighbours in its row.
    void release(kuGlyphSpan* s);
    kuGlyphManager* _manager;
    int _pageWidth, _pageHeight, _rowHeight, _pageCount, _rows;
    std::vector<kuDLink> _rowHeads;     // per page and row
    std::vector<kuDLink> _buckets;      // by width in quanta, 0..W/4
};

struct kuGlyphTableTraits {
    static const kuGlyphKey& key(const kuGlyph& g) { return g.key; }
    static uint32_t hash(const kuGlyphKey& k) { return k.character; }
    static bool equal(const kuGlyphKey& a, const kuGlyphKey& b)
    {
        return a.palette == b.palette && a.character == b.character && a.flags == b.flags;
    }
};
using kuGlyphTable = ku::HashTable<kuGlyph, kuGlyphTableTraits>;

class kuGlyphManager {
public:
    static kuGlyphManager* create(qxVisualContext* vc, int pageWidth, int pageHeight, int a, int pageCount, int b);
    static void destroy();
    static kuGlyphManager* getInstance();

    bool setFont(int index, const char16_t* face, int size, int attributes, int weight);
    bool getFont(int index, std::u16string& face, int& size, int& attributes, int& weight);
    kuGlyphPalette* getPalette(int index);
    float glyphHeight() const { return float(_fontSize) * _invHeight; }
    uint32_t bindPage(int index);

    uint32_t getGlyph(kuGlyphPalette* palette, uint16_t character, uint16_t flags, kuGlyph*& out);
    void releaseGlyph(kuGlyph* glyph);
    uint32_t requestGlyph(kuGlyph* glyph, int16_t priority);
    kuGlyphPalette* choosePalette(const char16_t* text, int length);
    uint32_t layoutString(const char16_t* text, int length, unsigned flags, kuGlyphString*& out);
    void freeString(kuGlyphString* string);
    uint32_t requestString(kuGlyphString* string, int16_t priority);
    void beginFrame();
    void drawPageMap(qxVisualContext* vc);
    // A capture draws each tile once or twice, not frame after frame: every
    // glyph asked for goes to the next frame, not a few a frame.
    void setPlaceAllPending(bool on) { _placeAll = on; }

    // For the palettes and glyphs.
    void* allocate(size_t bytes) { return _heap.alloc(bytes); }
    void free(void* block) { _heap.free(block); }
    int pageWidth() const { return _pageWidth; }
    int pageHeight() const { return _pageHeight; }
    float invPageWidth() const { return _invWidth; }
    float invPageHeight() const { return _invHeight; }
    int fontSize() const { return _fontSize; }
    int frame() const { return _frame; }
    uniscribe::DigitSubstitution digitSubstitution() const { return _digits; }
    void addIdle(kuGlyph* glyph);
    void forgetGlyph(kuGlyph* glyph);  // the glyph's destructor: leaves table and lists
    kuGlyphPage* page(int index) { return index >= 0 && index < int(_pages.size()) ? _pages[size_t(index)].get() : nullptr; }
    kuGlyphAtlas* atlas() { return _atlas.get(); }
    int pendingCount() const { return _pendingCount; }
    int residentCount() const { return _residentCount; }
    int idleCount() const { return _idleCount; }
    long liveBitmapBlocks() const { return _heap.liveBlocks(); }
    kuDLink& allStrings() { return _strings; }

    // Standalone managers for tests and tools (the singleton is made by create).
    kuGlyphManager(qxVisualContext* vc, int pageWidth, int pageHeight, int pageCount);
    ~kuGlyphManager();

private:
    void listRemove(kuGlyph* g);
    void listAdd(kuGlyph* g, uint16_t state);
    void rebuildAtlas();
    void deleteAllGlyphs();

    uniscribe::DigitSubstitution _digits;
    qxVisualContext* _vc;
    int _pageWidth, _pageHeight;
    float _invWidth, _invHeight;
    std::unique_ptr<kuGlyphFontPalette> _palettes[2];
    std::vector<std::unique_ptr<kuGlyphPage>> _pages;
    int _frame = 0;
    kuDLink _resident, _pending, _idle;
    int _residentCount = 0, _pendingCount = 0, _idleCount = 0;
    kuGlyphTable _table{1024};
    std::unique_ptr<kuGlyphAtlas> _atlas;
    ku::HeapManager _heap;
    int _fontSize = 20;
    kuDLink _strings;
    bool _tearingDown = false;
    bool _placeAll = false;
};

} // namespace ku::ZARN
