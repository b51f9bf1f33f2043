/*
 * Keeps glyph bitmaps on a few texture pages and decides frame by frame which ones are there.
 * layoutString picks a palette and builds a string of reference-counted glyphs; requestString has
 * missing ones rasterised and queued by priority, and the next beginFrame places the queue,
 * evicting old glyphs if it must. Glyphs move between idle, pending and resident lists, and
 * strings count their resident glyphs to know when they are complete. Row height follows the font
 * size, so a font change rebuilds the atlas and makes existing strings stale.
 */
#include "render/text/kuGlyphManager.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/kuOptions.h"
#include "core/kuRoot.h"
#include "core/seams/kuRenderSide.h"
#include "qxGfxEnums.h"
#include "qxImage.h"
#include "qxVisualContext.h"
#include "render/texture/kuTexture.h"

namespace ku::ZARN {

namespace {

kuGlyphManager* sInstance = nullptr;
std::mutex sCreateLock;

} // namespace

// ------------------------------------------------------------ strings

kuGlyphString::kuGlyphString(int n)
    : link(this), capacity(std::max(0, n)), cells(new Slot[size_t(std::max(0, n))])
{
}

// Each slot leaves its glyph's list before the reference goes back, because releasing the last
// reference to a run deletes it, and the run's destructor walks that list.
kuGlyphString::~kuGlyphString()
{
    for (int i = 0; i < count; ++i) {
        Slot& s = cells[size_t(i)];
        s.link.unlink();
        if (s.glyph && manager)
            manager->releaseGlyph(s.glyph);
        s.glyph = nullptr;
    }
    link.unlink();
}

void kuGlyphString::add(kuGlyph* glyph)
{
    // Slots are linked into glyph lists: the vector must never move them.
    if (count >= capacity)
        return;
    Slot& s = cells[size_t(count)];
    s.link.owner = &s;
    s.glyph = glyph;
    s.string = this;
    glyph->strings.pushBack(&s.link);
    glyph->stringCount += 1;
    ++count;
    // Sizes are page fractions: along the text they add up, across it the largest counts.
    if (vertical) {
        height += glyph->pageHeight;
        width = std::max(width, glyph->pageA + glyph->pageB + glyph->pageC);
    } else {
        width += glyph->pageA + glyph->pageB + glyph->pageC;
        height = std::max(height, glyph->pageHeight);
    }
    // place only updates strings linked at that moment, so a glyph that is already resident has to
    // be counted here.
    if (glyph->state() == kuGlyph::kResident) {
        ++residentCount;
        lastPlacementFrame = std::max(lastPlacementFrame, glyph->lastPlacementFrame);
    }
}

// ------------------------------------------------------------ pages

bool kuGlyphPage::create(qxVisualContext* vc, int pageIndex, int w, int h)
{
    context = vc;
    index = pageIndex;
    width = w;
    height = h;
    if (!vc)
        return false;
    textureId = vc->createMipmappedTexture(w, h, glyphFormatTextureFormat(format), 0, 4, 1);
    if (textureId <= 0) {
        textureId = 0;
        return false;
    }
    vc->setTextureWrap(textureId, QX_GFX_TEXTURE_WRAP_CLAMP, QX_GFX_TEXTURE_WRAP_CLAMP);
    vc->setTextureMinFilter(textureId, QX_GFX_TEXTURE_FILTER_LINEAR);
    vc->setTextureMagFilter(textureId, QX_GFX_TEXTURE_FILTER_LINEAR);
    image = qxCreateImage(nullptr);
    if (!image || !image->setup(nullptr, glyphFormatTextureFormat(format), QX_GFX_IMAGE_ORDER_DX, uint32_t(w), uint32_t(h)))
        return false;
    std::memset(image->_pImage, 0, size_t(image->_imageSize));
    vc->loadTextureImage(textureId, image, 0);
    vc->bindTexture(textureId, 0);
    if (GlyphOptions::sInstance.anisotropyEnable.get()) {
        vc->setTextureMinFilter(textureId, QX_GFX_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR);
        vc->setTextureMagFilter(textureId, QX_GFX_TEXTURE_FILTER_LINEAR);
    }
    return true;
}

bool kuGlyphPage::upload(const kuGlyphBitmap& bitmap, float u, float v)
{
    if (!context || textureId <= 0 || !bitmap.data)
        return false;
    qxImage* sub = qxCreateImage(nullptr);
    if (!sub)
        return false;
    bool ok = sub->setup(bitmap.data, glyphFormatTextureFormat(bitmap.format), QX_GFX_IMAGE_ORDER_DX,
                         uint32_t(bitmap.width), uint32_t(bitmap.height));
    // Recovers the whole pixel that place turned into a fraction: 12 / 1024 times 1024 plus 0.5
    // truncates to 12, even if the float came out slightly low.
    int x = int(float(width) * u + 0.5f);
    int y = int(float(height) * v + 0.5f);
    if (ok) {
        context->bindTexture(textureId, 0);
        ok = context->setTextureSubImage(textureId, x, y, bitmap.width, bitmap.height, sub);
    }
    // Keep the level-0 copy in step, so a page read back shows what was placed.
    if (ok && image && image->_pImage) {
        const int bpp = bitmap.bytesPerPixel;
        for (int r = 0; r < bitmap.height && y + r < height; ++r)
            std::memcpy(image->_pImage + (size_t(y + r) * size_t(width) + size_t(x)) * size_t(bpp),
                        bitmap.data + size_t(r) * size_t(bitmap.stride),
                        size_t(std::min(bitmap.width, width - x)) * size_t(bpp));
    }
    sub->unref();
    return ok;
}

// Clips to the right and bottom edges first, as evict's rectangle ends one quantum past the span.
// Two bytes per pixel are fixed here, so the page format must have that size.
void kuGlyphPage::clearRect(int x, int y, int w, int h)
{
    w = std::min(w, width - x);
    h = std::min(h, height - y);
    if (!context || textureId <= 0 || w <= 0 || h <= 0)
        return;
    std::vector<uint8_t> zeros(size_t(w) * size_t(h) * 2, 0);
    qxImage* sub = qxCreateImage(nullptr);
    if (sub && sub->setup(zeros.data(), glyphFormatTextureFormat(format), QX_GFX_IMAGE_ORDER_DX, uint32_t(w), uint32_t(h))) {
        context->bindTexture(textureId, 0);
        context->setTextureSubImage(textureId, x, y, w, h, sub);
    }
    if (sub)
        sub->unref();
    if (image && image->_pImage)
        for (int r = 0; r < h; ++r)
            std::memset(image->_pImage + (size_t(y + r) * size_t(width) + size_t(x)) * 2, 0, size_t(w) * 2);
}

void kuGlyphPage::clear()
{
    if (!context || textureId <= 0 || !image)
        return;
    std::memset(image->_pImage, 0, size_t(image->_imageSize));
    context->loadTextureImage(textureId, image, 0);
}

void kuGlyphPage::bind()
{
    if (context && textureId > 0)
        context->bindTexture(textureId, 0);
}

void kuGlyphPage::destroy()
{
    if (context && textureId > 0)
        context->deleteTexture(textureId);
    textureId = 0;
    if (image)
        image->unref();
    image = nullptr;
}

// ------------------------------------------------------------ atlas

kuGlyphAtlas::kuGlyphAtlas(kuGlyphManager* manager, int pageWidth, int pageHeight, int rowHeight, int pageCount)
    : _manager(manager), _pageWidth(pageWidth), _pageHeight(pageHeight), _rowHeight(std::max(1, rowHeight)),
      _pageCount(pageCount), _rows(pageHeight / std::max(1, rowHeight)),
      _rowHeads(size_t(std::max(0, pageCount * _rows))), _buckets(size_t(pageWidth / 4 + 1))
{
    // Every row starts as one free span on two lists: the row's, kept in left-to-right order, and
    // the bucket for its width. Free spans go to the front of a bucket and used ones to the back,
    // so place meets the free ones first.
    for (int p = 0; p < _pageCount; ++p) {
        if (kuGlyphPage* page = _manager->page(p))
            page->clear();
        for (int r = 0; r < _rows; ++r) {
            auto* s = new kuGlyphSpan();
            s->x = 0;
            s->w = uint16_t(quanta());
            s->row = r;
            s->page = p;
            _rowHeads[size_t(p * _rows + r)].pushBack(&s->rowLink);
            _buckets[s->w].pushFront(&s->bucketLink);
        }
    }
    // Printable ASCII, the most common characters first.
    std::u16string text = u" |0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz{}~";
    for (char16_t c = u'!'; c <= u'/'; ++c) text += c;
    for (char16_t c = u':'; c <= u'@'; ++c) text += c;
    for (char16_t c = u'['; c <= u'`'; ++c) text += c;
    // Needs the manager's pages and palette 0 to exist already. The string holds a reference to
    // each of these glyphs, which keeps evictUnreferenced from dropping them; -32768 is the most
    // urgent priority an int16_t can hold.
    kuGlyphString* s = nullptr;
    if (_manager->getPalette(0) &&
        _manager->getPalette(0)->layoutText(_manager, text.data(), int(text.size()), 0, s) == kGlyphOk && s) {
        preload = s;
        _manager->requestString(preload, -32768);
    }
}

// Cuts the glyphs' pointers to spans and pages but leaves the glyphs alive. The preload string
// isn't freed here, so the manager frees it beforehand.
kuGlyphAtlas::~kuGlyphAtlas()
{
    for (kuDLink& head : _rowHeads) {
        while (!head.empty()) {
            auto* s = head.next->ownerAs<kuGlyphSpan>();
            if (s->glyph) {
                s->glyph->span = nullptr;
                s->glyph->page = nullptr;
            }
            s->rowLink.unlink();
            s->bucketLink.unlink();
            delete s;
        }
    }
}

int kuGlyphAtlas::freeQuanta() const
{
    int total = 0;
    for (const kuDLink& head : _rowHeads)
        for (kuDLink* l = head.next; l != &head; l = l->next)
            if (!l->ownerAs<kuGlyphSpan>()->glyph)
                total += l->ownerAs<kuGlyphSpan>()->w;
    return total;
}

// The bucket is chosen by w, so w must be final before this call.
void kuGlyphAtlas::putFree(kuGlyphSpan* s)
{
    s->glyph = nullptr;
    _buckets[s->w].pushFront(&s->bucketLink);
}

// Sends the glyph back to the idle list with its bitmap, so it can be placed again without being
// rasterised. The resident check has to come before addIdle, which resets the state.
void kuGlyphAtlas::evict(kuGlyphSpan* s, bool clearPage)
{
    kuGlyph* g = s->glyph;
    if (g) {
        if (g->state() == kuGlyph::kResident) {
            for (kuDLink* l = g->strings.next; l != &g->strings; l = l->next) {
                auto* slot = l->ownerAs<kuGlyphString::Slot>();
                if (slot->string)
                    slot->string->residentCount = std::max(0, slot->string->residentCount - 1);
            }
        }
        g->span = nullptr;
        g->page = nullptr;
        _manager->addIdle(g);
    }
    // Has to come before release, which may merge the span and change x and w. For x = 0 and w = 4
    // it clears pixels 4 to 19: room for a 12-pixel glyph and the 4-pixel gap of the next span.
    if (clearPage)
        if (kuGlyphPage* page = _manager->page(s->page))
            page->clearRect(4 * (s->x + 1), _rowHeight * s->row, 4 * s->w, _rowHeight);
    release(s);
}

// Collects first and evicts afterwards, as release deletes neighbouring spans, which would upset a
// running walk. The collected pointers stay valid: only free spans are deleted, and a victim isn't
// free until its own turn.
void kuGlyphAtlas::evictUnreferenced()
{
    std::vector<kuGlyphSpan*> victims;
    for (kuDLink& head : _rowHeads)
        for (kuDLink* l = head.next; l != &head; l = l->next) {
            auto* s = l->ownerAs<kuGlyphSpan>();
            if (s->glyph && s->glyph->refs == 0)
                victims.push_back(s);
        }
    // Evicting merges spans: find each again by its glyph.
    for (kuGlyphSpan* s : victims) evict(s, false);
}

// Joins the span with a free neighbour on each side. The span passed in survives and the
// neighbours are deleted: free 0-3, this one 4-6 and free 7-11 become x = 0, w = 3 + 4 + 5 = 12.
void kuGlyphAtlas::release(kuGlyphSpan* s)
{
    s->glyph = nullptr;
    s->bucketLink.unlink();
    kuDLink& head = _rowHeads[size_t(s->page * _rows + s->row)];
    if (s->rowLink.prev != &head && !s->rowLink.prev->ownerAs<kuGlyphSpan>()->glyph) {
        auto* left = s->rowLink.prev->ownerAs<kuGlyphSpan>();
        left->bucketLink.unlink();
        s->x = left->x;
        s->w = uint16_t(s->w + left->w);
        left->rowLink.unlink();
        delete left;
    }
    if (s->rowLink.next != &head && !s->rowLink.next->ownerAs<kuGlyphSpan>()->glyph) {
        auto* right = s->rowLink.next->ownerAs<kuGlyphSpan>();
        right->bucketLink.unlink();
        s->w = uint16_t(s->w + right->w);
        right->rowLink.unlink();
        delete right;
    }
    putFree(s);
}

// Leaves the strings' resident counts alone; ~kuGlyph adjusts them after forgetGlyph.
void kuGlyphAtlas::remove(kuGlyph* glyph)
{
    kuGlyphSpan* s = glyph->span;
    glyph->span = nullptr;
    glyph->page = nullptr;
    if (s && s->glyph == glyph)
        release(s);
}

// Finds room for one glyph, uploads its bitmap and updates the counts of its strings. When nothing
// fits it evicts the unreferenced glyphs and returns kGlyphNotYet. The glyph's state is left to
// beginFrame, which moves it to the resident list on kGlyphOk.
uint32_t kuGlyphAtlas::place(kuGlyph* glyph)
{
    const int frame = _manager->frame();
    if (!glyph->bitmap) {
        // A blank takes no room; its strings count it as placed.
        glyph->span = nullptr;
        glyph->page = nullptr;
        glyph->lastPlacementFrame = frame;
        for (kuDLink* l = glyph->strings.next; l != &glyph->strings; l = l->next) {
            auto* slot = l->ownerAs<kuGlyphString::Slot>();
            if (slot->string) {
                slot->string->residentCount += 1;
                slot->string->lastPlacementFrame = frame;
            }
        }
        return kGlyphOk;
    }
    if (glyph->pageHeight * float(_pageHeight) > float(_rowHeight))
        return kGlyphFailed;
    // Width in 4-pixel quanta, plus one for the gap on the left: a bitmap 12 pixels wide takes 12
    // / 4 + 1 = 4.
    const int c = glyph->bitmap->width / 4 + 1;
    const int W = quanta();
    if (c > W) {
        evictUnreferenced();
        return kGlyphNotYet;
    }
    kuGlyphSpan* taken = nullptr;
    kuGlyphSpan* candidate = nullptr;
    // Tries the narrowest buckets first. A free span ends the search; used ones are only
    // remembered, so a glyph is evicted only if no span of at least c quanta is free.
    for (int b = c; b <= W && !taken; ++b) {
        kuDLink& bucket = _buckets[size_t(b)];
        for (kuDLink* l = bucket.next; l != &bucket; l = l->next) {
            auto* s = l->ownerAs<kuGlyphSpan>();
            if (!s->glyph) {
                taken = s;
                break;
            }
            kuGlyph* g = s->glyph;
            // Only glyphs without references, or last requested more than 10 frames ago, may be
            // replaced: one requested in frame 5 becomes eligible in frame 16.
            if (g->refs == 0 || g->lastRequestFrame + 10 < frame) {
                if (!candidate) {
                    candidate = s;
                } else {
                    kuGlyph* h = candidate->glyph;
                    // The earlier candidate stays if it is no worse in both references and age;
                    // otherwise the new one wins by being better in either. Against 0 references
                    // and frame 20, a glyph with 2 references and frame 3 is taken.
                    bool keep = h->refs <= g->refs && h->lastRequestFrame <= g->lastRequestFrame;
                    if (!keep && (g->refs < h->refs || g->lastRequestFrame < h->lastRequestFrame))
                        candidate = s;
                }
            }
        }
    }
    if (!taken) {
        if (!candidate) {
            evictUnreferenced();
            return kGlyphNotYet;
        }
        // Evicting merges the span with free neighbours: it stays the same object.
        evict(candidate, true);
        taken = candidate;
    }
    // Gives the unused right part back as a span of its own: w = 10 and c = 4 leave 6 quanta at x
    // + 4. It goes right after taken to keep the row in order.
    if (taken->w > c) {
        auto* rest = new kuGlyphSpan();
        rest->x = uint16_t(taken->x + c);
        rest->w = uint16_t(taken->w - c);
        rest->row = taken->row;
        rest->page = taken->page;
        rest->rowLink.insertBefore(taken->rowLink.next);
        putFree(rest);
        taken->w = uint16_t(c);
    }
    taken->bucketLink.unlink();
    _buckets[taken->w].pushBack(&taken->bucketLink);
    taken->glyph = glyph;
    glyph->span = taken;
    // Skips the span's first quantum, a 4-pixel gap that keeps linear filtering from blending in
    // the glyph to the left.
    const float u = 4.0f * float(taken->x + 1) / float(_pageWidth);
    const float v = float(_rowHeight * taken->row) / float(_pageHeight);
    kuGlyphPage* page = _manager->page(taken->page);
    if (!page || !page->upload(*glyph->bitmap, u, v)) {
        taken->glyph = nullptr;
        glyph->span = nullptr;
        taken->bucketLink.unlink();
        _buckets[taken->w].pushFront(&taken->bucketLink);
        return kGlyphFailed;
    }
    glyph->page = page;
    glyph->u = u;
    glyph->v = v;
    glyph->lastPlacementFrame = frame;
    for (kuDLink* l = glyph->strings.next; l != &glyph->strings; l = l->next) {
        auto* slot = l->ownerAs<kuGlyphString::Slot>();
        if (slot->string) {
            slot->string->residentCount += 1;
            slot->string->lastPlacementFrame = frame;
        }
    }
    return kGlyphOk;
}

// ------------------------------------------------------------ manager

kuGlyphManager* kuGlyphManager::create(qxVisualContext* vc, int pageWidth, int pageHeight, int, int pageCount, int)
{
    // Once an instance exists it is returned as it is, and the arguments are ignored.
    if (sInstance)
        return sInstance;
    std::lock_guard<std::mutex> lock(sCreateLock);
    if (!sInstance)
        sInstance = new kuGlyphManager(vc, pageWidth, pageHeight, pageCount);
    return sInstance;
}

void kuGlyphManager::destroy()
{
    delete sInstance;
    sInstance = nullptr;
}

kuGlyphManager* kuGlyphManager::getInstance() { return sInstance; }

// The atlas clears the pages and lays out its preload text with palette 0, so pages and palettes
// have to be set up before it. Page sides are clamped to 16 to 4096 and the page count to 1 to 16.
kuGlyphManager::kuGlyphManager(qxVisualContext* vc, int pageWidth, int pageHeight, int pageCount)
    : _digits(uniscribe::recordDigitSubstitution()), _vc(vc),
      _pageWidth(std::clamp(pageWidth, 16, 4096)), _pageHeight(std::clamp(pageHeight, 16, 4096)),
      _invWidth(1.0f / float(_pageWidth)), _invHeight(1.0f / float(_pageHeight))
{
    pageCount = std::clamp(pageCount, 1, 16);
    for (int p = 0; p < pageCount; ++p) {
        auto page = std::make_unique<kuGlyphPage>();
        page->create(vc, p, _pageWidth, _pageHeight);
        _pages.push_back(std::move(page));
    }
    const char16_t* face = nullptr;
    int attr = 0, weight = 0;
    if (kuRoot* root = kuRoot::getSingleton()) {
        face = root->glyphInfo.fontFace.get();
        attr = root->glyphInfo.fontAttr.get();
        weight = root->glyphInfo.fontWeight.get();
    }
    if (attr < 0 || attr > 7)
        attr = 0;
    if (weight < 0 || weight > 9)
        weight = 0;
    _palettes[0] = std::make_unique<kuGlyphFontPalette>();
    _palettes[1] = std::make_unique<kuGlyphFontPalette>();
    _palettes[0]->setFont(face, _fontSize, attr, weight);
    _palettes[1]->setFont(u"Arial Unicode MS", _fontSize, attr, weight);
    _atlas = std::make_unique<kuGlyphAtlas>(this, _pageWidth, _pageHeight, _fontSize + 4, int(_pages.size()));
}

kuGlyphManager::~kuGlyphManager()
{
    // From here on releaseGlyph does nothing, as deleteAllGlyphs deletes the glyphs whatever their
    // references.
    _tearingDown = true;
    if (_atlas && _atlas->preload) {
        freeString(_atlas->preload);
        _atlas->preload = nullptr;
    }
    _atlas.reset();
    deleteAllGlyphs();
    for (auto& p : _pages) p->destroy();
    _pages.clear();
    // Strings that outlive the manager (their labels free them later) forget it.
    while (!_strings.empty()) {
        auto* s = _strings.next->ownerAs<kuGlyphString>();
        s->manager = nullptr;
        s->link.unlink();
    }
}

// Each destructor calls forgetGlyph, which takes the glyph off its list; that is what ends the
// loops. Strings still holding these glyphs are left with empty slots.
void kuGlyphManager::deleteAllGlyphs()
{
    for (kuDLink* head : {&_resident, &_pending, &_idle})
        while (!head->empty()) delete head->next->ownerAs<kuGlyph>();
    _table.clear();
    _residentCount = _pendingCount = _idleCount = 0;
}

// The counter is chosen by the state bits, so the state mustn't change while the glyph is linked;
// listAdd removes first and sets the new state afterwards.
void kuGlyphManager::listRemove(kuGlyph* g)
{
    if (!g->link.linked())
        return;
    switch (g->state()) {
    case kuGlyph::kResident: --_residentCount; break;
    case kuGlyph::kPending: --_pendingCount; break;
    default: --_idleCount; break;
    }
    g->link.unlink();
}

void kuGlyphManager::listAdd(kuGlyph* g, uint16_t state)
{
    listRemove(g);
    g->setState(state);
    switch (state) {
    case kuGlyph::kResident: _resident.pushBack(&g->link); ++_residentCount; break;
    case kuGlyph::kPending: _pending.pushBack(&g->link); ++_pendingCount; break;
    default: _idle.pushBack(&g->link); ++_idleCount; break;
    }
}

void kuGlyphManager::addIdle(kuGlyph* glyph) { listAdd(glyph, kuGlyph::kIdle); }

// The atlas is null while it is being rebuilt or torn down; its destructor has cleared the glyphs'
// spans by then.
void kuGlyphManager::forgetGlyph(kuGlyph* glyph)
{
    if (_atlas)
        _atlas->remove(glyph);
    _table.remove(glyph);
    listRemove(glyph);
}

// Both palettes share one size, because the row height and each glyph's page height come from
// _fontSize. The other palette therefore follows with its own face, attributes and weight. Returns
// false for an index or size out of range and for an unchanged request.
bool kuGlyphManager::setFont(int index, const char16_t* face, int size, int attributes, int weight)
{
    if (index < 0 || index > 1 || size < 4 || size > 256)
        return false;
    if (!_palettes[index]->setFont(face, size, attributes, weight))
        return false;
    std::u16string otherFace;
    int otherSize = 0, otherAttr = 0, otherWeight = 0;
    kuGlyphFontPalette* other = _palettes[1 - index].get();
    other->getFont(otherFace, otherSize, otherAttr, otherWeight);
    other->setFont(otherFace.c_str(), size, otherAttr, otherWeight);
    // Glyphs are keyed by palette, not by face: a new face, weight or
    // attribute needs fresh glyphs as much as a new size does.
    _fontSize = size;
    // Takes the new row height from _fontSize, which therefore has to be set first.
    rebuildAtlas();
    renderSide::requestRedraw(3);
    return true;
}

// Drops what depends on the old font: the preload string, the atlas, then the glyphs. Other
// strings stay listed but lose their glyphs and are marked stale. The new atlas is constructed
// while _atlas is still null, so its preload glyphs are queued, not placed.
void kuGlyphManager::rebuildAtlas()
{
    if (_atlas && _atlas->preload) {
        freeString(_atlas->preload);
        _atlas->preload = nullptr;
    }
    _atlas.reset();
    for (kuDLink* l = _strings.next; l != &_strings; l = l->next) {
        auto* s = l->ownerAs<kuGlyphString>();
        s->stale = true;
        s->residentCount = 0;
    }
    deleteAllGlyphs();
    _atlas = std::make_unique<kuGlyphAtlas>(this, _pageWidth, _pageHeight, _fontSize + 4, int(_pages.size()));
}

bool kuGlyphManager::getFont(int index, std::u16string& face, int& size, int& attributes, int& weight)
{
    if (index < 0 || index > 1) {
        face.clear();
        size = attributes = weight = 0;
        return false;
    }
    _palettes[index]->getFont(face, size, attributes, weight);
    return true;
}

kuGlyphPalette* kuGlyphManager::getPalette(int index)
{
    return index == 0 || index == 1 ? _palettes[index].get() : nullptr;
}

uint32_t kuGlyphManager::bindPage(int index)
{
    if (index < 0 || index >= int(_pages.size()))
        return kGlyphFailed;
    _pages[size_t(index)]->bind();
    return kGlyphOk;
}

// Adds a reference that must be returned through releaseGlyph. Only the halo bit enters the key,
// so strings whose other flags differ share glyphs.
uint32_t kuGlyphManager::getGlyph(kuGlyphPalette* palette, uint16_t character, uint16_t flags, kuGlyph*& out)
{
    kuGlyphKey key{palette, character, uint16_t(flags & 1)};
    kuGlyph* g = _table.find(key);
    if (!g) {
        uint32_t status = palette->createGlyph(this, character, key.flags, g);
        if (status != kGlyphOk || !g) {
            out = nullptr;
            return status != kGlyphOk ? status : kGlyphFailed;
        }
        _table.insert(g);
        listAdd(g, kuGlyph::kIdle);
    }
    g->refs += 1;
    out = g;
    return kGlyphOk;
}

void kuGlyphManager::releaseGlyph(kuGlyph* glyph)
{
    if (!glyph || _tearingDown)
        return;
    glyph->refs -= 1;
    if (glyph->refs > 0)
        return;
    glyph->refs = 0;
    // A run is never looked up again once its last string is gone: it goes
    // whatever its state, or laid-out texts would pile up runs until the next
    // rebuild.
    if (glyph->disposesOnRelease()) {
        glyph->disposeOnRelease();
        return;
    }
    // A plain glyph stays in the table, and on its page if resident, so the character can be used
    // again without new work. A pending one gives up its place in the queue.
    if (glyph->state() == kuGlyph::kPending)
        listAdd(glyph, kuGlyph::kIdle);
}

// Lower numbers are more urgent. The first request in a frame sets the priority even if it is less
// urgent than before; later ones can only lower it. Requests of 9, 3 and 7 in one frame leave 9, 3
// and 3.
uint32_t kuGlyphManager::requestGlyph(kuGlyph* glyph, int16_t priority)
{
    const bool requestedThisFrame = glyph->lastRequestFrame == _frame;
    const bool moreUrgent = priority < glyph->priority;
    if (!requestedThisFrame || moreUrgent)
        glyph->priority = priority;
    glyph->lastRequestFrame = _frame;
    // A repeat that isn't more urgent returns without requeuing. Its kGlyphOk doesn't mean the
    // glyph is on a page; requestString goes by residentCount for that.
    if (glyph->state() == kuGlyph::kResident || (requestedThisFrame && !moreUrgent))
        return glyph->lastPlacementFrame == _frame ? kGlyphJustPlaced : kGlyphOk;
    if (!glyph->bitmap) {
        kuGlyphBitmap* bitmap = nullptr;
        uint32_t status = glyph->key.palette->rasterize(this, glyph, bitmap);
        if (status != kGlyphOk)
            return status;
        glyph->bitmap = bitmap;  // null for a blank, which is placed without room
    }
    if (glyph->state() == kuGlyph::kPending)
        listRemove(glyph);
    // Unless _placeAll is set the queue holds 8 glyphs. It is sorted, so the last is the least
    // urgent and gives way only to a smaller number: with 100 at the end, 50 displaces it, while
    // another 100 goes to idle.
    if (!_placeAll && _pendingCount >= 8) {
        auto* last = _pending.prev->ownerAs<kuGlyph>();
        if (glyph->priority < last->priority)
            listAdd(last, kuGlyph::kIdle);
        if (_pendingCount >= 8) {
            listAdd(glyph, kuGlyph::kIdle);
            return kGlyphNotYet;
        }
    }
    listRemove(glyph);
    glyph->setState(kuGlyph::kPending);
    // Inserts before the first glyph with a larger number, so equal priorities keep their order of
    // arrival. listAdd only appends, which is why state and counter are set by hand here.
    kuDLink* pos = &_pending;
    for (kuDLink* l = _pending.next; l != &_pending; l = l->next)
        if (l->ownerAs<kuGlyph>()->priority > glyph->priority) {
            pos = l;
            break;
        }
    glyph->link.insertBefore(pos);
    ++_pendingCount;
    return kGlyphNotYet;
}

// One palette serves the whole text; the fallback is used only if it covers strictly more code
// units than the primary.
kuGlyphPalette* kuGlyphManager::choosePalette(const char16_t* text, int length)
{
    int primary = _palettes[0]->countSupported(text, length);
    if (primary == length)
        return _palettes[0].get();
    int fallback = _palettes[1]->countSupported(text, length);
    return fallback > primary ? _palettes[1].get() : _palettes[0].get();
}

uint32_t kuGlyphManager::layoutString(const char16_t* text, int length, unsigned flags, kuGlyphString*& out)
{
    out = nullptr;
    if (!text || length <= 0 || length > 65535)
        return kGlyphFailed;
    return choosePalette(text, length)->layoutText(this, text, length, flags, out);
}

void kuGlyphManager::freeString(kuGlyphString* string) { delete string; }

uint32_t kuGlyphManager::requestString(kuGlyphString* string, int16_t priority)
{
    if (string->lastRequestFrame != _frame || priority < string->priority)
        string->priority = priority;
    string->lastRequestFrame = _frame;
    priority = string->priority;
    if (string->residentCount >= string->count)
        return string->lastPlacementFrame == _frame ? kGlyphJustPlaced : kGlyphOk;
    for (int i = 0; i < string->count; ++i) {
        kuGlyphString::Slot& s = string->cells[size_t(i)];
        // An empty slot means its glyph was deleted, as in a rebuild; the string is already marked
        // stale.
        if (!s.glyph)
            break;
        uint32_t status = requestGlyph(s.glyph, priority);
        // Waiting for a place is normal, and the loop goes on to queue the other glyphs; only a
        // real failure ends it.
        if (status != kGlyphOk && status != kGlyphNotYet && status != kGlyphJustPlaced)
            return status;
    }
    if (string->residentCount >= string->count)
        return string->lastPlacementFrame == _frame ? kGlyphJustPlaced : kGlyphOk;
    return kGlyphNotYet;
}

// The frame number goes up first, so glyphs placed here carry the new frame and requests made
// during it can return kGlyphJustPlaced. Placing follows the queue's order and stops at the first
// glyph that can't be placed; that one and the rest return to idle with their bitmaps until
// requested again.
void kuGlyphManager::beginFrame()
{
    _frame += 1;
    while (!_pending.empty()) {
        auto* g = _pending.next->ownerAs<kuGlyph>();
        if (!_atlas || _atlas->place(g) != kGlyphOk)
            break;
        listAdd(g, kuGlyph::kResident);
    }
    while (!_pending.empty()) listAdd(_pending.next->ownerAs<kuGlyph>(), kuGlyph::kIdle);
}

void kuGlyphManager::drawPageMap(qxVisualContext* vc)
{
    if (_pages.empty())
        return;
    kuTexture::drawTexturedQuad(vc, _pages[0]->textureId, _pageWidth, _pageHeight);
}

} // namespace ku::ZARN
