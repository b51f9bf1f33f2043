/*
 * Turns the registry's named style entries and style code ranges into a lookup from a record's
 * code to a landbook style. Building runs in a fixed order: the styles are made first, a default
 * is ensured next, and the ranges are then tied to styles by name and finally sorted and trimmed.
 * Lookups binary-search those ranges, so they depend on that last step. The table owns its styles
 * through reference pointers, while ranges and the default hold plain pointers into them. One
 * global table exists at a time, and creating another deletes the previous one.
 */
#include "Cache/Database/kuVectorStyleTable.h"

#include "Cache/Database/kuDatabaseRegistry.h"
#include "bedrock/Locks.h"

#include <algorithm>

namespace ku::ZARN {
namespace {

kuVectorStyleTable* gTable = nullptr;

// Yields null alike for a null entry, an entry that is no struct, an absent field and a field of
// another type, so callers need one test before using their own default.
template <class T>
T* child(kuValue* entry, const char16_t* name)
{
    kuMetaStruct* s = entry ? entry->asStruct() : nullptr;
    return s ? dynamic_cast<T*>(s->findChild(name)) : nullptr;
}

// Accepts a signed or an unsigned field. A signed value keeps its bits, so a colour stored as -1
// comes out as 0xFFFFFFFF.
uint32_t uintOf(kuValue* entry, const char16_t* name, uint32_t fallback)
{
    kuMetaStruct* s = entry ? entry->asStruct() : nullptr;
    kuValue* v = s ? s->findChild(name) : nullptr;
    if (auto* u = dynamic_cast<kuMetaUint*>(v))
        return u->get();
    if (auto* i = dynamic_cast<kuMetaInt*>(v))
        return static_cast<uint32_t>(i->get());
    return fallback;
}

const landbook::KmlId& defaultId()
{
    // Gives the returned reference something lasting to point at when landbook has no default
    // style.
    static const landbook::KmlId none;
    const landbook::Style* s = landbook::Style::getDefaultStyle();
    return s ? s->getId() : none;
}

} // namespace

const landbook::RefPtr<landbook::SharedWString>& kuVectorStyleTable::styleBase()
{
    static const auto base = landbook::SharedWString::create(u"zarn:vector-styles");
    return base;
}

kuVectorStyleTable* kuVectorStyleTable::getSingleton() { return gTable; }

kuVectorStyleTable* kuVectorStyleTable::create(kuDatabaseRegistry& registry)
{
    auto* t = new kuVectorStyleTable;
    // The table is filled before it is published, so gTable does not point at a half-built one.
    // Pointers to the former table end with the delete below.
    t->build(registry);
    std::lock_guard<std::recursive_mutex> g(ku::globalLock());
    delete gTable;
    gTable = t;
    return t;
}

void kuVectorStyleTable::destroy()
{
    std::lock_guard<std::recursive_mutex> g(ku::globalLock());
    delete gTable;
    gTable = nullptr;
}

void kuVectorStyleTable::build(kuDatabaseRegistry& registry)
{
    std::lock_guard<std::recursive_mutex> g(ku::globalLock());
    const auto& base = styleBase();
    for (kuValue* e = registry.exports.style.attr.firstChild(); e; e = e->next) {
        // An entry without a name becomes "<undef>", while one with an empty name becomes
        // "default" and so serves as the table's fallback.
        std::u16string name = e->nameText() ? std::u16string(e->nameText()) : std::u16string(u"<undef>");
        if (e->nameText() && name.empty())
            name = u"default";
        landbook::VectorStyleInfo info;
        info.labelColor = uintOf(e, u"labelColor", 0xFFFFFFFFu);
        info.geometryColor = info.labelColor;
        auto* scale = child<kuMetaFloat>(e, u"scale");
        info.geometryScale = scale ? scale->get() : 1.0f;
        const uint32_t placement = uintOf(e, u"placement", 0);
        auto* show = child<kuMetaBool>(e, u"showLabels");
        const bool showLabels = show ? show->get() : true;
        // Hidden labels win over any placement: showLabels false gives sHide even with placement
        // 1. Otherwise a nonzero placement centres the label and zero leaves 0.
        info.labelPlacement = !showLabels ? landbook::VectorStyle::sHide
                                          : (placement != 0 ? landbook::VectorStyle::sCenter : 0);
        if (auto* provider = child<kuMetaString>(e, u"providerName"); provider && provider->get()) {
            auto* entry = registry.exports.provider.info.findChild(provider->get());
            kuValue* id = entry && entry->asStruct() ? entry->asStruct()->findChild(u"id") : nullptr;
            if (auto* i = dynamic_cast<kuMetaInt*>(id))
                info.providerId = i->get();
            else if (auto* u = dynamic_cast<kuMetaUint*>(id))
                info.providerId = static_cast<int32_t>(u->get());
        }
        landbook::RefPtr<landbook::VectorStyle> style = landbook::VectorStyle::create(base, name);
        if (!style)
            continue;
        style->info = info;
        _styles.push_back(style);
        // With several entries of this name the last one made becomes the default.
        if (name == u"default")
            _default = style.get();
    }
    // Guarantees a fallback for findStyle when the database names none, unless landbook refuses to
    // create the style.
    if (!_default) {
        landbook::RefPtr<landbook::VectorStyle> style = landbook::VectorStyle::create(base, u"default");
        if (style) {
            _styles.push_back(style);
            _default = style.get();
        }
    }
    for (kuValue* e = registry.exports.style.range.firstChild(); e; e = e->next) {
        auto* attrName = child<kuMetaString>(e, u"attrName");
        if (!attrName || !attrName->get())
            continue;
        // The newest style of that name made here (an older table's may live on).
        landbook::VectorStyle* style = nullptr;
        for (auto it = _styles.rbegin(); it != _styles.rend() && !style; ++it)
            if ((*it)->getId().text() == attrName->get())
                style = it->get();
        if (!style)
            continue;
        // A missing bound counts as 0, and reversed bounds are swapped, so 20 to 5 is read as 5 to
        // 20.
        uint32_t start = uintOf(e, u"start", 0), end = uintOf(e, u"end", 0);
        if (end < start)
            std::swap(start, end);
        // Codes are signed in the records: ranges beyond them are cut.
        if (start > 0x7FFFFFFFu)
            continue;
        end = std::min(end, 0x7FFFFFFFu);
        _ranges.push_back(Range{int32_t(start), int32_t(end), style});
    }
    sortAndTrim(_ranges);
}

void kuVectorStyleTable::sortAndTrim(std::vector<Range>& r)
{
    // Expects each range to have start <= end, as build ensures. For example, 0-10 and 5-20 become
    // 0-4 and 5-20. For two ranges starting at 5, the first gets end 4, is empty and goes.
    std::sort(r.begin(), r.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    size_t i = 0;
    while (r.size() > 1 && i < r.size() - 1) {
        if (r[i].end >= r[i + 1].start)
            r[i].end = r[i + 1].start - 1;
        // After an erase the index stays, because the following range has moved into this slot and
        // must be compared with its own successor.
        if (r[i].end < r[i].start)
            r.erase(r.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

const kuVectorStyleTable::Range* kuVectorStyleTable::findRange(int32_t code) const
{
    // No range starts below 0, so a negative code cannot match.
    if (code < 0 || _ranges.empty())
        return nullptr;
    size_t lo = 0, hi = _ranges.size();
    // Searches the half-open span [lo, hi), which works only on sorted, disjoint ranges. With 0-4,
    // 5-20 and 30-40, code 25 goes right of 5-20, then left of 30-40, and the span is empty.
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        const Range& m = _ranges[mid];
        if (code < m.start)
            hi = mid;
        else if (code <= m.end)
            return &m;
        else
            lo = mid + 1;
    }
    return nullptr;
}

const landbook::KmlId& kuVectorStyleTable::findStyleId(int32_t code) const
{
    const Range* r = findRange(code);
    // The fallback here is the id of landbook's own default style, whereas findStyle falls back to
    // the table's "default" style.
    return r ? r->style->getId() : defaultId();
}

landbook::VectorStyle* kuVectorStyleTable::findStyle(int32_t code) const
{
    const Range* r = findRange(code);
    return r ? r->style : _default;
}

} // namespace ku::ZARN
