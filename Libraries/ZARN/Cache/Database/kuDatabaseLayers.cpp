// The layer tree, channel levels of detail and place folders of a database,
// built from its registry's export section.
#include "Cache/Database/kuDatabaseManager.h"
#include "Cache/Database/kuDatabaseRegistry.h"
#include "bedrock/System.h"
#include "core/kuOptions.h"
#include "landbook/Vocabulary.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace ku::ZARN {

using landbook::AbstractFeature;
using landbook::Channel;
using landbook::Folder;
using landbook::RefPtr;

namespace {

const landbook::Vocabulary* vocab() { return landbook::vocabulary(); }

// Gives null when there is no vocabulary or no instance could be made, so callers test the result.
// The local o holds the new object until the returned pointer has taken its own reference.
RefPtr<Folder> newFolder(uint16_t access)
{
    const landbook::Vocabulary* v = vocab();
    if (!v)
        return nullptr;
    RefPtr<landbook::SchemaObject> o = v->folder->createInstance(nullptr, landbook::KmlId());
    auto* f = static_cast<Folder*>(o.get());
    if (f)
        f->setAccess(access);
    return RefPtr<Folder>(f);
}

// The value of a leaf as a number, whatever its kind; fallback for others.
double numberOf(const kuValue* v, double fallback)
{
    // Each cast gives null for a null v, so the result of member() can be passed in unchecked: a
    // missing field simply yields the fallback. A string also ends at the fallback, since text is
    // not parsed as a number.
    if (auto* i = dynamic_cast<const kuMetaInt*>(v))
        return i->get();
    if (auto* u = dynamic_cast<const kuMetaUint*>(v))
        return u->get();
    if (auto* f = dynamic_cast<const kuMetaFloat*>(v))
        return f->get();
    if (auto* d = dynamic_cast<const kuMetaDouble*>(v))
        return d->get();
    if (auto* b = dynamic_cast<const kuMetaBool*>(v))
        return b->get() ? 1.0 : 0.0;
    return fallback;
}

// Null for a missing value as well as for one that is not a string, so one test at the caller
// covers both.
const char16_t* textOf(const kuValue* v)
{
    auto* s = dynamic_cast<const kuMetaString*>(v);
    return s ? s->get() : nullptr;
}

// Tolerates a null entry, an entry that is no struct and a negative position, all of which give
// null. A position past the last child is left to getChild.
kuValue* member(const kuValue* entry, int position)
{
    const kuMetaStruct* s = entry ? entry->asStruct() : nullptr;
    return s && position >= 0 ? s->getChild(position) : nullptr;
}

// Needs a non-null value, unlike the helpers above. An entry without a name is called "<undef>".
std::u16string nameOf(const kuValue* v)
{
    const char16_t* t = v->nameText();
    return t ? std::u16string(t) : std::u16string(u"<undef>");
}

} // namespace

// Null both for an index outside the table and for a slot that no layer entry filled. The pointer
// is not owned by the table: the references are in _layers, so it is good only until clearLayers.
landbook::Channel* kuDatabaseManager::channel(int index) const
{
    return index >= 0 && index < static_cast<int>(_channels.size()) ? _channels[size_t(index)] : nullptr;
}

// Works in two passes over the same entries: the first finds the highest channel index to size the
// table, the second builds channels and folders. Once the table exists further calls do nothing
// until clearLayers resets _hasChannels.
void kuDatabaseManager::createLayers(kuDatabaseRegistry& registry)
{
    if (_hasChannels)
        return;
    kuMetaStruct& layers = registry.exports.layers;
    int highest = -1;
    for (kuValue* e = layers.firstChild(); e; e = e->next) {
        // The index is read as the third child by fixed position, because the template is only
        // looked up further down. A missing one becomes -1 and fails the range test.
        const double index = numberOf(member(e, 2), -1.0);
        // Written as a negated range so that NaN is left out too. A fraction passes and is cut
        // later: 3.7 becomes channel 3.
        if (!(index >= 0.0 && index < kMaxChannels)) {
            std::fprintf(stderr, "zarn: layer \"%s\": index %g outside 0..%d, left out\n",
                         QString::fromStdU16String(nameOf(e)).toUtf8().constData(), index, kMaxChannels - 1);
            continue;
        }
        highest = std::max(highest, static_cast<int>(index));
    }
    // The count follows the highest index, not the number of entries: indexes 0, 5 and 2 give 6
    // slots, of which 1, 3 and 4 stay null.
    _channelCount = highest + 1;
    if (_channelCount == 0)
        return;
    _channels.assign(size_t(_channelCount), nullptr);
    // Set before the template is checked, so without a template the table still exists with null
    // slots and isChannelVisible answers false for each of them.
    _hasChannels = true;

    auto* tmpl = dynamic_cast<kuMetaStruct*>(registry.templates.findChild(u"<kuLayer>"));
    if (!tmpl) {
        std::fputs("zarn: the database declares layers but no <kuLayer> template; no layer tree\n", stderr);
        return;
    }
    // Field positions are looked up once in the template and then used on each entry, which relies
    // on entries keeping their children in the template's order.
    const int imagePos = tmpl->indexOf(u"image");
    const int legendPos = tmpl->indexOf(u"legend");
    const int statePos = tmpl->indexOf(u"state");

    RefPtr<Folder> root = newFolder(0);
    if (!root)
        return;
    // The root takes slot 0 of _layers, which is why the folder search below starts at 1.
    _layers.push_back(root);
    for (kuValue* e = layers.firstChild(); e; e = e->next) {
        // The same test as in the first pass. The two must stay alike, since passing it is what
        // guarantees that index lies below _channelCount when _channels is written.
        const double indexValue = numberOf(member(e, 2), -1.0);
        if (!(indexValue >= 0.0 && indexValue < kMaxChannels))
            continue;
        const int index = static_cast<int>(indexValue);
        landbook::AbstractFolder* parent = root.get();
        // The legend names the folder the channel goes into; without a legend text the channel
        // sits directly under the root.
        if (const char16_t* legendText = textOf(member(e, legendPos))) {
            std::u16string legend(legendText);
            // A leading '!' is a mark and not part of the name: "!Roads" gives a folder "Roads"
            // with gather set.
            const bool gather = !legend.empty() && legend.front() == u'!';
            if (gather)
                legend.erase(legend.begin());
            Folder* found = nullptr;
            // Folders are shared by name, so several entries with one legend end up together.
            // Gathering happens only when the folder is created, so a '!' on a later entry of an
            // existing folder changes nothing but the name that is searched.
            for (size_t i = 1; i < _layers.size() && !found; ++i) {
                auto* f = dynamic_cast<Folder*>(_layers[i].get());
                if (f && f->getName() == legend)
                    found = f;
            }
            if (!found) {
                RefPtr<Folder> f = newFolder(0);
                if (f) {
                    f->setName(legend);
                    root->addChild(f.get());
                    _layers.push_back(f);
                    found = f.get();
                    if (gather) {
                        // Channels made earlier whose own name equals the legend move into the new
                        // folder. Each leaves its old parent first so that it is not listed twice;
                        // the reference in _layers keeps it alive in between. _layers itself does
                        // not grow during this loop, so the iteration stays valid.
                        for (auto& feature : _layers) {
                            auto* c = dynamic_cast<Channel*>(feature.get());
                            if (!c || c->getName() != legend || c->getParent() == found)
                                continue;
                            if (auto* old = dynamic_cast<landbook::AbstractFolder*>(c->getParent()))
                                old->remChild(c);
                            found->addChild(c);
                        }
                    }
                }
            }
            if (found)
                parent = found;
        }
        RefPtr<Channel> c = Channel::create(0);
        if (!c)
            continue;
        // This is the owning reference; _channels below stores only the plain pointer.
        _layers.push_back(c);
        // A layer without a state value starts out visible.
        c->setVisibility(numberOf(member(e, statePos), 1.0) != 0.0);
        const std::u16string name = nameOf(e);
        if (name == u"terrain") {
            // The observer is attached after the visibility was set and so has not seen it, which
            // is why the option is stored by hand on the next line. Later changes arrive through
            // the observer.
            watchTerrain(c.get());
            PlanetOptions::sInstance.terrainEnabled.store(c->isVisible());
        }
        c->setName(name);
        if (const char16_t* image = textOf(member(e, imagePos)))
            c->setIcon(landbook::Icon::create(image).get());
        c->setAccess(0);
        c->setLayerIndex(index);
        // When two entries share an index, both channels stay in the tree but the table points to
        // the later one.
        _channels[size_t(index)] = c.get();
        parent->addChild(c.get());
    }
    // Sent once, after all channels have their parents. onCreate acts only on type 0, so it
    // ignores a notice of type 1.
    root->notifyPostCreate(1);
}

// The observer must go first, because its destructor unregisters itself from the terrain channel,
// which clearing _layers may free. _channelCount keeps its old value, so readers have to look at
// _hasChannels before they index _channels.
void kuDatabaseManager::clearLayers()
{
    unwatchTerrain();
    _layers.clear();
    _channels.clear();
    _hasChannels = false;
}

void kuDatabaseManager::clearPlaces() { _places.clear(); }

// Must run after createLayers, which sets the _channelCount that sizes this table. Slots without a
// usable entry stay null, and hasChannelLOD reports them as absent.
void kuDatabaseManager::createChannelLODs(kuDatabaseRegistry& registry)
{
    if (_channelCount == 0)
        return;
    _channelLODs.clear();
    _channelLODs.resize(size_t(_channelCount));
    kuType* type = kuTypeTable::instance().findType(u"<kuChannelLOD>");
    for (kuValue* e = registry.exports.channelLODs.firstChild(); e; e = e->next) {
        kuMetaStruct* s = e->asStruct();
        // Entries of another type are skipped, and if the type itself is unknown that means all of
        // them.
        if (!s || !type || e->type != type)
            continue;
        kuValue* indexValue = s->findChild(u"channelIndex");
        if (!indexValue)
            continue;
        const double indexNumber = numberOf(indexValue, -1);
        if (!(indexNumber >= 0 && indexNumber < _channelCount))
            continue;
        const auto index = static_cast<uint16_t>(indexNumber);
        // One limit per level, level0 to level23, held apart from the table until all 24 have been
        // found.
        auto values = std::make_unique<std::vector<float>>(24, 0.0f);
        bool complete = true;
        for (int level = 0; level < 24; ++level) {
            char key[16];
            std::snprintf(key, sizeof key, "level%d", level);
            // Widening character by character is enough here because the key is plain ASCII.
            const std::u16string k(key, key + std::strlen(key));
            kuValue* v = s->findChild(k.c_str());
            if (!v) {
                complete = false;
                break;
            }
            (*values)[size_t(level)] = static_cast<float>(numberOf(v, 0));
        }
        // An entry without all its levels would give made-up limits: it is left out.
        if (!complete) {
            std::fprintf(stderr, "zarn: channel level-of-detail entry of channel %u lacks levels; left out\n",
                         unsigned(index));
            continue;
        }
        // A later complete entry for the same channel replaces the earlier one, while an
        // incomplete one leaves the earlier in place.
        _channelLODs[index] = std::move(values);
    }
}

// A slot that no layer filled counts as not visible.
bool kuDatabaseManager::isChannelVisible(unsigned index) const
{
    if (!_hasChannels || index >= unsigned(_channelCount))
        return false;
    landbook::Channel* c = _channels[index];
    return c && c->isVisible();
}

bool kuDatabaseManager::hasChannelLOD(uint16_t index) const
{
    // The test against _channelCount matters on its own: createChannelLODs returns early when
    // there are no channels and leaves an older table standing.
    return !_channelLODs.empty() && index < _channelCount && index < _channelLODs.size() && _channelLODs[index];
}

int kuDatabaseManager::getChannelLOD(uint16_t index, int level) const
{
    if (!hasChannelLOD(index) || level < 0 || level >= 24)
        return 0;
    // Limits are rounded up, so 12.2 gives 13. A result of 0 can mean a stored 0 or no entry at
    // all; hasChannelLOD tells them apart.
    return static_cast<int>(std::ceil((*_channelLODs[index])[size_t(level)]));
}

void kuDatabaseManager::createPlaceFolders(kuDatabaseRegistry& registry)
{
    // type is handed to notifyPostCreate below, which lets a listener tell the two lists apart.
    struct List {
        kuMetaStruct* list;
        int type;
    };
    for (const List& l : {List{&registry.exports.places.newWorldPlaces, 2},
                          List{&registry.exports.places.newHiresPlaces, 3}}) {
        RefPtr<AbstractFeature> f = createPlaces(l.list, registry, 0);
        // An empty list gives a null feature, which the cast passes on as null, and the loop moves
        // on to the next list.
        auto* folder = dynamic_cast<Folder*>(f.get());
        if (!folder)
            continue;
        // The folder, then its descendants, depth first.
        std::vector<AbstractFeature*> stack{folder};
        while (!stack.empty()) {
            AbstractFeature* x = stack.back();
            stack.pop_back();
            // A reference to each descendant is kept, not just to the folder, so each of them
            // lives until clearPlaces.
            _places.push_back(RefPtr<AbstractFeature>(x));
            // Children are pushed last to first because the stack hands back the newest one: for A
            // and B, B goes in first and A comes out first, keeping the list's order.
            if (auto* af = dynamic_cast<landbook::AbstractFolder*>(x))
                for (size_t i = af->getChildCount(); i-- > 0;)
                    stack.push_back(af->getChild(i));
        }
        folder->setVisibility(false);
        folder->notifyPostCreate(l.type);
    }
}

RefPtr<AbstractFeature> kuDatabaseManager::createPlaces(kuMetaStruct* list, kuDatabaseRegistry& registry,
                                                        uint16_t access)
{
    auto* tmpl = dynamic_cast<kuMetaStruct*>(registry.templates.findChild(u"<kuPlace>"));
    kuType* type = kuTypeTable::instance().findType(u"<kuPlace>");
    if (!tmpl || !type || !list || list->childCount() == 0)
        return nullptr;
    int positions[10];
    const char16_t* names[10] = {u"longitude", u"latitude",      u"altitude",     u"rotatude", u"attitude",
                                 u"viewLongitude", u"viewLatitude", u"iconID", u"description", u"url"};
    // createPlace reads this array by number, from pos[0] for longitude to pos[9] for url, so the
    // order of names must match its uses there.
    for (int i = 0; i < 10; ++i)
        positions[i] = tmpl->indexOf(names[i]);
    RefPtr<Folder> folder = newFolder(access);
    if (!folder)
        return nullptr;
    // Entries that are neither places nor structs give null and are left out.
    for (kuValue* e = list->firstChild(); e; e = e->next)
        if (RefPtr<AbstractFeature> f = createPlace(e, positions, access))
            folder->addChild(f.get());
    // A folder around a single feature is dropped and the feature itself returned. The local
    // reference is taken before remChild, which could otherwise release the last one.
    if (folder->getChildCount() == 1) {
        RefPtr<AbstractFeature> only(folder->getChild(0));
        folder->remChild(only.get());
        only->setParent(nullptr);
        return only;
    }
    return folder;
}

// Turns a place entry into a placemark and any other struct into a folder of the same, calling
// itself for the children. Other values give null.
RefPtr<AbstractFeature> kuDatabaseManager::createPlace(kuValue* entry, const int* pos, uint16_t access)
{
    const landbook::Vocabulary* v = vocab();
    kuType* placeType = kuTypeTable::instance().findType(u"<kuPlace>");
    if (!v || !entry)
        return nullptr;
    // Tested before the struct case, because a place has members as well and would otherwise
    // become a folder.
    if (placeType && entry->type == placeType) {
        RefPtr<landbook::SchemaObject> o = v->placemark->createInstance(nullptr, landbook::KmlId());
        auto* p = static_cast<landbook::Placemark*>(o.get());
        if (!p)
            return nullptr;
        RefPtr<AbstractFeature> keep(p);
        p->setName(nameOf(entry));
        const double lon = numberOf(member(entry, pos[0]), 0);
        const double lat = numberOf(member(entry, pos[1]), 0);
        // The altitude counts in planet radii and is multiplied out below; the default puts the
        // view a thousandth of a radius up.
        const double alt = numberOf(member(entry, pos[2]), 0.001);
        const double rot = numberOf(member(entry, pos[3]), 0);
        const double att = numberOf(member(entry, pos[4]), 0);
        // 360 lies outside -180 to 180 on purpose: a missing view coordinate fails the range test
        // below and the place's own longitude or latitude is used.
        const double viewLon = numberOf(member(entry, pos[5]), 360.0);
        const double viewLat = numberOf(member(entry, pos[6]), 360.0);
        // NaN fails both tests and falls back too.
        const double x = viewLon >= -180.0 && viewLon <= 180.0 ? viewLon : lon;
        const double y = viewLat >= -180.0 && viewLat <= 180.0 ? viewLat : lat;
        // Both coordinates are divided by 180, so longitude 90 becomes 0.5 and latitude 45 becomes
        // 0.25.
        landbook::Point::create(x / 180.0, y / 180.0, 0.0, p);
        RefPtr<landbook::View> view = landbook::View::create(x, y, alt * ku::System::getPlanetRadius(), att, rot);
        if (view)
            p->setView(view.get());
        p->setVisibility(false);
        p->setAccess(access);
        const landbook::Style* dflt = landbook::Style::getDefaultStyle();
        const std::u16string styleId = dflt ? dflt->getId().text() : std::u16string();
        const double iconNumber = numberOf(member(entry, pos[7]), 775);
        // The range is checked before the cast, since converting a double that does not fit
        // uint16_t is undefined. A negative, too large or NaN number becomes the default 775.
        const auto icon = iconNumber >= 0 && iconNumber < 65536 ? static_cast<uint16_t>(iconNumber) : uint16_t(775);
        p->setStyleUrlIcon(styleId, icon, nullptr);
        std::u16string text;
        if (const char16_t* d = textOf(member(entry, pos[8])))
            text = d;
        // The url follows the description on a line of its own, or stands alone when there is no
        // description.
        if (kuValue* url = member(entry, pos[9]); url && textOf(url)) {
            if (!text.empty())
                text += u'\n';
            text += textOf(url);
        }
        if (!text.empty())
            p->setDescription(text);
        // Sent last, when point, view, style and text are set, so a listener meets a finished
        // placemark. Type 0 is the one onCreate reacts to.
        p->notifyPostCreate(0);
        return keep;
    }
    // The same positions serve at each depth, since they describe the place template and not this
    // struct.
    if (kuMetaStruct* s = entry->asStruct()) {
        RefPtr<Folder> f = newFolder(access);
        if (!f)
            return nullptr;
        f->setVisibility(false);
        f->setName(nameOf(entry));
        for (kuValue* c = s->firstChild(); c; c = c->next)
            if (RefPtr<AbstractFeature> child = createPlace(c, pos, access))
                f->addChild(child.get());
        return f;
    }
    return nullptr;
}

} // namespace ku::ZARN
