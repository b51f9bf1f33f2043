/*
 * Builds the tree of named settings and sections a database's meta text fills, and moves the
 * values that text set into another configuration root. The constructor lays out the sections with
 * their defaults and parses the built-in place template, so later text is read against a tree that
 * is already complete. parseText and parseUtf8Text then fill the tree and hand back the parse
 * status. applyTo finishes the path by walking the configuration sections with copySetValues,
 * leaving alone the sections that have no counterpart in the target.
 */
#include "Cache/Database/kuDatabaseRegistry.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace ku::ZARN {
namespace {

// The entry type of places: the fields a place list may give.
constexpr const char16_t kPlaceTemplate[] =
    u"<kuTemplate> [<kuPlace>]\n"
    u"{\n"
    u"<kuLongitude> [longitude] 0.0\n"
    u"<kuLatitude>  [latitude]  0.0\n"
    u"<kuAltitude>  [altitude]  0.001\n"
    u"<kuRotatude>  [rotatude]  0.0\n"
    u"<kuAttitude>  [attitude]  0.0\n"
    u"<kuString>    [description] \"\"\n"
    u"<kuString>    [url] \"\"\n"
    u"<kuInt>       [iconID] 0x307\n"
    u"<kuLongitude> [viewLongitude] 360.0\n"
    u"<kuLatitude>  [viewLatitude]  360.0\n"
    u"}\n";

// Widens the formatted text unit by unit, which is enough for the ASCII key names used here. Text
// longer than 31 characters would be cut by snprintf.
std::u16string numbered(const char* format, int n)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, format, n);
    return std::u16string(buf, buf + std::char_traits<char>::length(buf));
}

} // namespace

kuDatabaseRegistry::kuDatabaseRegistry()
{
    // The keys of the base root come first. After that each section is initialised before its own
    // members, since a member names its section as parent.
    initKeys();
    vectors.init(u"vectors", this);
    vectors.fadeOut.init(u"fadeOut", &vectors);
    const float fade[5] = {30.0f, 16.0f, 30.0f, 18.0f, 30.0f};
    for (int i = 0; i < 5; ++i)
        vectors.fadeOut.channel[i].init(numbered("channel%d", i).c_str(), &vectors.fadeOut, nullptr, fade[i]);
    roadInfo.init(u"roadInfo", this);
    roadInfo.levels.init(u"levels", &roadInfo);
    // Each level's default is half the one before: level0 is 0.0032, level1 0.0016, level2 0.0008.
    // ldexp(1.0, i) gives the exact power of two to divide by.
    for (int i = 0; i < 23; ++i)
        roadInfo.levels.level[i].init(numbered("level%d", i).c_str(), &roadInfo.levels, nullptr,
                                      static_cast<float>(0.0032 / std::ldexp(1.0, i)));
    exports.init(u"export", this);
    exports.layers.init(u"layers", &exports);
    exports.channelLODs.init(u"channelLODs", &exports);
    exports.categories.init(u"categories", &exports);
    exports.results.init(u"results", &exports);
    exports.recentSearches.init(u"recentSearches", &exports);
    exports.places.init(u"places", &exports);
    exports.places.newWorldPlaces.init(u"newWorldPlaces", &exports.places);
    exports.places.newHiresPlaces.init(u"newHiresPlaces", &exports.places);
    exports.places.recentPlaces.init(u"recentPlaces", &exports.places);
    exports.style.init(u"style", &exports);
    exports.style.attr.init(u"attr", &exports.style);
    exports.style.range.init(u"range", &exports.style);
    exports.provider.init(u"provider", &exports);
    exports.provider.info.init(u"info", &exports.provider);
    exports.validservers.init(u"validservers", &exports);

    // The built-in text is parsed from a copy, as any other text would be.
    std::u16string copy(kPlaceTemplate);
    // parse takes the addresses of the pointer and the length, so both need to be variables. The
    // template tree is passed as its own template set, and the parse functions below pass that
    // same tree, which is how later text can use the <kuPlace> type.
    const char16_t* t = copy.c_str();
    int64_t n = static_cast<int64_t>(copy.size());
    templates.parse(&t, &n, &templates);
}

kuDatabaseRegistry::~kuDatabaseRegistry()
{
    // The sections are members: release them from the tree before they go.
    clearChildren();
}

kuParseStatus kuDatabaseRegistry::parseText(const char16_t* text, int64_t length)
{
    // Null or empty text is no error: the caller gets a status as it was constructed. Only the
    // local copies of text and length are handed to parse by address, so the caller's own
    // variables stay as they were.
    kuParseStatus st;
    if (!text || length <= 0)
        return st;
    parse(&text, &length, &templates, &st);
    return st;
}

kuParseStatus kuDatabaseRegistry::parseUtf8Text(const char* bytes, size_t length)
{
    kuParseStatus st;
    parseUtf8(bytes, length, &templates, &st);
    return st;
}

void kuDatabaseRegistry::copySetValues(const kuValue* source, kuValue* target)
{
    if (!source || !target)
        return;
    const kuMetaStruct* s = source->asStruct();
    kuMetaStruct* d = target->asStruct();
    if (s && d) {
        // The walk ends with the shorter child list, and names are not compared. Both sides
        // therefore need their members in the same order, or a value lands in whichever member
        // shares its position.
        for (kuValue *a = s->firstChild(), *b = d->firstChild(); a && b; a = a->next, b = b->next)
            copySetValues(a, b);
        return;
    }
    // A struct facing a plain value is skipped, and so is a value the text did not set. This keeps
    // defaults of the source from overwriting the target. The casts below also require both sides
    // to be of a matching type, as nothing is converted.
    if (s || d || !source->isSet)
        return;
    if (auto* v = dynamic_cast<const kuMetaUint*>(source)) {
        if (auto* t = dynamic_cast<kuMetaUint*>(target))
            t->set(v->get());
    } else if (auto* v = dynamic_cast<const kuMetaInt*>(source)) {
        if (auto* t = dynamic_cast<kuMetaInt*>(target))
            t->set(v->get());
    } else if (auto* v = dynamic_cast<const kuMetaBool*>(source)) {
        if (auto* t = dynamic_cast<kuMetaBool*>(target))
            t->set(v->get());
    } else if (dynamic_cast<const kuMetaFloat*>(source)) {
        // A float never counts as set: server text does not change floats.
    } else if (auto* v = dynamic_cast<const kuMetaDouble*>(source)) {
        if (auto* t = dynamic_cast<kuMetaDouble*>(target))
            t->set(v->get());
    } else if (auto* v = dynamic_cast<const kuMetaString*>(source)) {
        if (auto* t = dynamic_cast<kuMetaString*>(target))
            t->set(v->get());
    }
}

void kuDatabaseRegistry::applyTo(kuRoot& target) const
{
    // Settings text usually comes over plain HTTP: it may point the login
    // elsewhere, but it does not get to turn its encryption off.
    const bool wasSecure = target.authServer.secureSSL.get();
    copySetValues(&compressPkts, &target.compressPkts);
    copySetValues(&fatalCrashMsg, &target.fatalCrashMsg);
    copySetValues(&view, &target.view);
    copySetValues(&model, &target.model);
    copySetValues(&cache, &target.cache);
    copySetValues(&server, &target.server);
    copySetValues(&authServer, &target.authServer);
    copySetValues(&geoServer, &target.geoServer);
    copySetValues(&ypServer, &target.ypServer);
    copySetValues(&authInfo, &target.authInfo);
    copySetValues(&proxy, &target.proxy);
    copySetValues(&terrain, &target.terrain);
    copySetValues(&glyphInfo, &target.glyphInfo);
    // Works in one direction only: true in the target with false in the text ends as true again,
    // while false in the target with true in the text stays true.
    if (wasSecure && !target.authServer.secureSSL.get())
        target.authServer.secureSSL.set(true);
}

} // namespace ku::ZARN
