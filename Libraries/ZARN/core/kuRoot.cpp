/*
 * Builds and owns the single root of the configuration tree, with a default for each key it
 * creates. The first getSingleton allocates the root, lets initKeys bind the nested structs and
 * their values, and only then publishes the pointer. The nodes bound here are members of the root
 * object, so the tree links them by pointer while their storage belongs to the root.
 * destroySingleton ends that life, and a later getSingleton starts again from the defaults. The
 * pointer is a plain static, so creation and destruction must not overlap with calls from other
 * threads.
 */
#include "core/kuRoot.h"

namespace ku::ZARN {
namespace {

// The services' default host names; the database root or the login replaces them.
constexpr const char16_t* kDefaultGeoHost = u"localhost";
// A constant for each service, although the text is the same, lets one default change without
// moving the others.
constexpr const char16_t* kDefaultYPHost = u"localhost";
constexpr const char16_t* kDefaultAuthHost = u"localhost";

} // namespace

// Null before the first getSingleton and again after destroySingleton. The null is in place before
// any dynamic initializer runs, so an early peekSingleton gets a proper answer.
kuRoot* kuRoot::sSingleton = nullptr;

// The kuMetaStruct destructor runs only after the members are destroyed, which is too late to walk
// a child list that points at them.
kuRoot::~kuRoot()
{
    clearChildren(); // the keys are members: release them before they go
}

// Answers the root, building it on the first call. The class keeps ownership, so callers must not
// delete it, and they must expect null when the allocation fails.
kuRoot* kuRoot::getSingleton()
{
    if (!sSingleton) {
        kuRoot* r = new kuRoot;
        // Nothing has been stored yet, so after a failure the next call simply tries again.
        if (!r)
            return nullptr;
        // The pointer is still null while the keys are built, so nothing called from initKeys may
        // call getSingleton: it would start a second root and recurse.
        r->initKeys();
        sSingleton = r;
    }
    return sSingleton;
}

// Never creates the root, which suits code that may run before it exists or after it is gone.
// Callers must check for null.
kuRoot* kuRoot::peekSingleton()
{
    return sSingleton;
}

void kuRoot::destroySingleton()
{
    kuRoot* r = sSingleton;
    // Cleared before the delete, so code reached from the destructor finds no root through
    // peekSingleton instead of one that is half destroyed. Without a root, the delete of null does
    // nothing.
    sSingleton = nullptr;
    delete r;
}

// Binds each struct before its children, which take its address as their parent. Lookups use the
// quoted names, not the member names: "view.vectors.additionalLevels" leads to that member through
// two structs. Numeric and bool defaults leave isSet at 0, so a later set can be told from a
// default. The tree holds raw pointers to these members, so the root must stay at one address.
void kuRoot::initKeys()
{
    init(u"root", nullptr);
    // The two nulls differ: the first is an empty chain of named constants, the second the default
    // text. Readers of such a key must expect get to answer null.
    logFile.init(u"logFile", this, nullptr, nullptr);
    // Bool keys use the shorter init of kuMetaBool, which takes no chain of named constants.
    logNoBuf.init(u"logNoBuf", this, true);
    errFile.init(u"errFile", this, nullptr, nullptr);
    errNoBuf.init(u"errNoBuf", this, true);
    useCWD.init(u"useCWD", this, false);
    compressPkts.init(u"compressPkts", this, true);
    fatalCrashMsg.init(u"fatalCrashMsg", this, nullptr, nullptr);
    ldbBackdoor.init(u"ldbBackdoor", this, false);
    ldbDllPath.init(u"ldbDllPath", this, nullptr, nullptr);
    ldbPath.init(u"ldbPath", this, nullptr, nullptr);
    ldbRootPath.init(u"ldbRootPath", this, nullptr, nullptr);
    ldbCopyrightPath.init(u"ldbCopyrightPath", this, nullptr, nullptr);
    ldbUseDiskCache.init(u"ldbUseDiskCache", this, true);
    tabs.init(u"tabs", this);
    tabs.enableMyPlaces.init(u"enableMyPlaces", &tabs, true);
    tabs.enableMeasuring.init(u"enableMeasuring", &tabs, true);
    tabs.enableOverlay.init(u"enableOverlay", &tabs, true);
    tabs.showMeYP.init(u"showMeYP", &tabs, true);
    tabs.showMePopularLocations.init(u"showMePopularLocations", &tabs, true);
    tabs.enableGeocoder.init(u"enableGeocoder", &tabs, true);
    view.init(u"view", this);
    view.backgroundColor.init(u"backgroundColor", &view, nullptr, 0x0u);
    view.mapColor.init(u"mapColor", &view, nullptr, 0x9ccfceu);
    view.copyrightScale.init(u"copyrightScale", &view, nullptr, 1.0f);
    view.copyrightPosX.init(u"copyrightPosX", &view, nullptr, 0.0f);
    view.copyrightPosY.init(u"copyrightPosY", &view, nullptr, -1.0f);
    view.copyrightJustifyX.init(u"copyrightJustifyX", &view, nullptr, 1);
    // Gives words to the numbers of this key; the default 1 is center. Each call adds a heap-owned
    // node to the key's chain. The position in the chain is not the value: right comes second but
    // stands for 2.
    view.copyrightJustifyX.addNamedValue(u"left", 0);
    view.copyrightJustifyX.addNamedValue(u"right", 2);
    view.copyrightJustifyX.addNamedValue(u"center", 1);
    view.copyrightJustifyY.init(u"copyrightJustifyY", &view, nullptr, 0);
    // The same three numbers as for X, but the default here is 0, bottom.
    view.copyrightJustifyY.addNamedValue(u"bottom", 0);
    view.copyrightJustifyY.addNamedValue(u"top", 2);
    view.copyrightJustifyY.addNamedValue(u"center", 1);
    view.vectors.init(u"vectors", &view);
    view.vectors.additionalLevels.init(u"additionalLevels", &view.vectors, nullptr, 0);
    tex1.init(u"tex1", this);
    tex1.tileSize.init(u"tileSize", &tex1, nullptr, 256);
    tex1.numLevels.init(u"numLevels", &tex1, nullptr, 31);
    tex1.scaleX.init(u"scaleX", &tex1, nullptr, 1.0f);
    tex1.biasX.init(u"biasX", &tex1, nullptr, 0.0f);
    tex1.scaleY.init(u"scaleY", &tex1, nullptr, 0.5f);
    tex1.biasY.init(u"biasY", &tex1, nullptr, 0.25f);
    model.init(u"model", this);
    // The WGS 84 ellipsoid: equatorial radius in kilometres and a flattening of 1/298.257223563.
    // Together they give a polar radius of 6378.137 * (1 - 0.00335281), about 6356.752, so replace
    // both when changing the ellipsoid.
    model.radius.init(u"radius", &model, nullptr, 6378.137);
    model.flattening.init(u"flattening", &model, nullptr, 0.0033528106647474805);
    model.elevationBias.init(u"elevationBias", &model, nullptr, 0.0);
    terrain.init(u"terrain", this);
    terrain.blendSubLevels.init(u"blendSubLevels", &terrain, nullptr, 0.0f);
    terrain.additionalLevels.init(u"additionalLevels", &terrain, nullptr, 0);
    synchronization.init(u"synchronization", this);
    synchronization.enable.init(u"enable", &synchronization, false);
    synchronization.failed.init(u"failed", &synchronization, false);
    glyphInfo.init(u"glyphInfo", this);
    glyphInfo.mapWidth.init(u"mapWidth", &glyphInfo, nullptr, 1024);
    glyphInfo.mapHeight.init(u"mapHeight", &glyphInfo, nullptr, 1024);
    glyphInfo.mapNumLods.init(u"mapNumLods", &glyphInfo, nullptr, 2);
    glyphInfo.fontFace.init(u"fontFace", &glyphInfo, nullptr, nullptr);
    glyphInfo.fontAttr.init(u"fontAttr", &glyphInfo, nullptr, 0);
    // The values are bits: italic 1, strike-out 2, underline 4. A combination is their sum and has
    // a name of its own, as italic|underline is 1 + 4 = 5. A fourth bit would need eight more
    // entries to name it and all its combinations.
    glyphInfo.fontAttr.addNamedValue(u"none", 0);
    glyphInfo.fontAttr.addNamedValue(u"italic", 1);
    glyphInfo.fontAttr.addNamedValue(u"strike-out", 2);
    glyphInfo.fontAttr.addNamedValue(u"underline", 4);
    glyphInfo.fontAttr.addNamedValue(u"italic|strike-out", 3);
    glyphInfo.fontAttr.addNamedValue(u"italic|underline", 5);
    glyphInfo.fontAttr.addNamedValue(u"strike-out|underline", 6);
    glyphInfo.fontAttr.addNamedValue(u"italic|strike-out|underline", 7);
    glyphInfo.fontWeight.init(u"fontWeight", &glyphInfo, nullptr, 0);
    // The steps run from 0 to 9, a hundredth of the common font weight scale: normal is 4 for 400
    // and bold is 7 for 700. Code that hands the value to an interface on that scale must multiply
    // it.
    glyphInfo.fontWeight.addNamedValue(u"dont-care", 0);
    glyphInfo.fontWeight.addNamedValue(u"thin", 1);
    glyphInfo.fontWeight.addNamedValue(u"extra-light", 2);
    glyphInfo.fontWeight.addNamedValue(u"light", 3);
    glyphInfo.fontWeight.addNamedValue(u"normal", 4);
    glyphInfo.fontWeight.addNamedValue(u"medium", 5);
    glyphInfo.fontWeight.addNamedValue(u"semi-bold", 6);
    glyphInfo.fontWeight.addNamedValue(u"bold", 7);
    glyphInfo.fontWeight.addNamedValue(u"extra-bold", 8);
    glyphInfo.fontWeight.addNamedValue(u"heavy", 9);
    glyphInfo.fontMapCount.init(u"fontMapCount", &glyphInfo, nullptr, 0);
    // Gets no named constants here; the format names below belong to iconMapFormat alone.
    glyphInfo.fontMapFormat.init(u"fontMapFormat", &glyphInfo, nullptr, 2);
    glyphInfo.iconMapCount.init(u"iconMapCount", &glyphInfo, nullptr, 0);
    glyphInfo.iconMapFormat.init(u"iconMapFormat", &glyphInfo, nullptr, 6);
    // The names start at 1, so 0 has none. The default 6 is RGBA4444.
    glyphInfo.iconMapFormat.addNamedValue(u"LA44", 1);
    glyphInfo.iconMapFormat.addNamedValue(u"LA88", 2);
    glyphInfo.iconMapFormat.addNamedValue(u"RGB232", 3);
    glyphInfo.iconMapFormat.addNamedValue(u"RGB565", 4);
    glyphInfo.iconMapFormat.addNamedValue(u"RGB888", 5);
    glyphInfo.iconMapFormat.addNamedValue(u"RGBA4444", 6);
    glyphInfo.iconMapFormat.addNamedValue(u"RGBA5551", 7);
    glyphInfo.iconMapFormat.addNamedValue(u"RGBA8888", 8);
    cache.init(u"cache", this);
    cache.texPriOffset.init(u"texPriOffset", &cache, nullptr, 1);
    cache.texPriScale.init(u"texPriScale", &cache, nullptr, 4);
    cache.nodePriOffset.init(u"nodePriOffset", &cache, nullptr, 2);
    cache.nodePriScale.init(u"nodePriScale", &cache, nullptr, 4);
    cache.qtPriOffset.init(u"qtPriOffset", &cache, nullptr, 0);
    cache.qtPriScale.init(u"qtPriScale", &cache, nullptr, 3);
    cache.terrainPriOffset.init(u"terrainPriOffset", &cache, nullptr, 0);
    cache.terrainPriScale.init(u"terrainPriScale", &cache, nullptr, 4);
    cache.queuedCount.init(u"queuedCount", &cache, nullptr, 0);
    server.init(u"server", this);
    // Has no default host, unlike the three services below, so it stays null until something sets
    // it.
    server.host.init(u"host", &server, nullptr, nullptr);
    server.port.init(u"port", &server, nullptr, 80);
    server.path.init(u"path", &server, nullptr, nullptr);
    server.timeout.init(u"timeout", &server, nullptr, 4.0);
    server.retries.init(u"retries", &server, nullptr, 2);
    server.dirdivsize.init(u"dirdivsize", &server, nullptr, 5);
    server.dirdivnum.init(u"dirdivnum", &server, nullptr, 3);
    server.logRequests.init(u"logRequests", &server, false);
    server.minRootVersion.init(u"minRootVersion", &server, nullptr, 4);
    server.maxRootVersion.init(u"maxRootVersion", &server, nullptr, 5);
    geoServer.init(u"geoServer", this);
    geoServer.host.init(u"host", &geoServer, nullptr, kDefaultGeoHost);
    geoServer.port.init(u"port", &geoServer, nullptr, 80);
    geoServer.path.init(u"path", &geoServer, nullptr, nullptr);
    geoServer.timeout.init(u"timeout", &geoServer, nullptr, 4.0);
    // Gets no timeout or retries key here, and geoServer gets no retries; only server and
    // authServer are given both.
    ypServer.init(u"ypServer", this);
    ypServer.host.init(u"host", &ypServer, nullptr, kDefaultYPHost);
    ypServer.port.init(u"port", &ypServer, nullptr, 80);
    ypServer.path.init(u"path", &ypServer, nullptr, nullptr);
    authServer.init(u"authServer", this);
    authServer.enable.init(u"enable", &authServer, true);
    authServer.host.init(u"host", &authServer, nullptr, kDefaultAuthHost);
    authServer.port.init(u"port", &authServer, nullptr, 80);
    authServer.path.init(u"path", &authServer, nullptr, u"/cgi-bin/client_login");
    authServer.timeout.init(u"timeout", &authServer, nullptr, 4.0);
    authServer.retries.init(u"retries", &authServer, nullptr, 2);
    authServer.logRequests.init(u"logRequests", &authServer, false);
    authServer.secureSSL.init(u"secureSSL", &authServer, false);
    authInfo.init(u"authInfo", this);
    authInfo.ignorePassword.init(u"ignorePassword", &authInfo, false);
    authInfo.expiration.init(u"expiration", &authInfo, nullptr, 0);
    authInfo.refresh.init(u"refresh", &authInfo, nullptr, 0);
    authInfo.cookie.init(u"cookie", &authInfo, nullptr, nullptr);
    authInfo.message.init(u"message", &authInfo, nullptr, nullptr);
    proxy.init(u"proxy", this);
    proxy.host.init(u"host", &proxy, nullptr, nullptr);
    proxy.port.init(u"port", &proxy, nullptr, 0);
    proxy.type.init(u"type", &proxy, nullptr, 0);
    // The default 0 is HTTP, so a SOCKS proxy needs its type set as well as host and port.
    proxy.type.addNamedValue(u"HTTP", 0);
    proxy.type.addNamedValue(u"SOCKS", 1);
    proxy.bypass.init(u"bypass", &proxy, false);
    // Bound without keys of its own, unlike the other groups; its children come from later
    // additions.
    templates.init(u"templates", this);
}

} // namespace ku::ZARN
