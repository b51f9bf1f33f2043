/*
 * Opens, runs and closes the program's one streamed database. Opening fetches the stream host's
 * settings, logs in if they ask for it, fetches the private settings, starts the cache and loader,
 * parses the database root into a registry and builds layers, places and the quadtree from that;
 * closing takes these down in a fixed order. _isOpen is set from the start of an opening, _opened
 * only at its end, and _isReady, set by the quadtree, gates most of the per-frame calls to
 * globeSide(). Settings packets are kept on disk and read back when the server gives none. A
 * function table installed at program start lets the connection context drive all this.
 */
#include "Cache/Database/kuDatabaseManager.h"

#include "Cache/Database/kuDatabaseRegistry.h"
#include "Cache/Database/kuGlobeSide.h"
#include "Cache/Database/kuProviderStat.h"
#include "Cache/Database/kuVectorStyleTable.h"
#include "Cache/Net/ConnectionContextImpl.h"
#include "Cache/Net/kuLoginClient.h"
#include "Cache/Net/kuNetLoader.h"
#include "Cache/kuCache.h"
#include "Cache/kuCrypt.h"
#include "Cache/kuDataPacket.h"
#include "Cache/kuDbaseRoot.h"
#include "Cache/kuNodeHeap.h"
#include "Cache/kuServerOptions.h"
#include "bedrock/Locks.h"
#include "bedrock/System.h"
#include "bedrock/VersionInfo.h"
#include "core/RegistryContextImpl.h"
#include "core/kuAllocator.h"
#include "core/SystemContextImpl.h"
#include "core/kuOptions.h"
#include "core/seams/kuRenderSide.h"
#include "transport/HttpConnection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cmath>
#include <thread>
#include <cstdio>
#include <cstring>

// The data service's own domains: a stream host in them keeps the login,
// geocoding and yellow-pages hosts of the settings.
#ifndef SOLVANE_VENDOR_DOMAIN_1
#define SOLVANE_VENDOR_DOMAIN_1 u"solvane.net"
#endif
#ifndef SOLVANE_VENDOR_DOMAIN_2
// Both domains are searched for anywhere in the host text by open(), and a build can define its
// own.
#define SOLVANE_VENDOR_DOMAIN_2 u"solvane.org"
#endif

namespace ku::ZARN {

using landbook::RefPtr;

namespace {

// Owned here: made by createSingleton and deleted only by destroySingleton.
kuDatabaseManager* gManager = nullptr;

std::string narrow(const std::u16string& s)
{
    return QString::fromStdU16String(s).toStdString();
}

QString qstr(const std::u16string& s) { return QString::fromStdU16String(s); }

// One file name from text of the server or the network: only characters that
// cannot leave the folder or name another one.
std::u16string safeNamePart(const std::u16string& s)
{
    // For example "a/b:80" becomes "a_b_80" and ".." becomes "_..". An empty text has no character
    // other than a dot either and comes out as "_", so the result is never empty. Different texts
    // can end up with the same name.
    std::u16string out;
    out.reserve(s.size());
    for (char16_t c : s) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                        c == u'.' || c == u'-' || c == u'_';
        out += ok ? c : u'_';
    }
    // A name made only of dots would be the folder itself or its parent.
    if (out.find_first_not_of(u'.') == std::u16string::npos)
        out.insert(out.begin(), u'_');
    return out;
}

// Widens byte by byte, so it is meant for 7-bit text only.
std::u16string ascii(const char* s) { return std::u16string(s, s + std::strlen(s)); }

std::unique_ptr<ku::Network::HttpConnection> createConnection(const std::u16string& host, int32_t port,
                                                              bool secure)
{
    // Checked before the cast below, which would wrap a large number to another port: 65616 would
    // turn into 80.
    if (port <= 0 || port > 65535)
        return nullptr;
    ku::Network::ServerInfo info;
    info.host = narrow(host);
    info.port = static_cast<uint16_t>(port);
    info.secure = secure;
    ku::Network::HttpConnection::Limits limits;
    limits.timeoutSeconds = 15;
    return ku::Network::HttpConnection::create(info, limits);
}

// GET of path with the session cookie; up to three attempts while the server
// cannot be reached. The body ends up in data, with a terminating 0 byte.
int32_t fetchPath(ku::Network::HttpConnection& connection, const std::string& path, std::vector<uint8_t>& data)
{
    data.clear();
    // Stays the answer only if no attempt is made; each attempt overwrites it.
    int32_t result = kuDB_NO_REQUEST;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Each attempt builds a new request and reads the options again, so a session cookie
        // renewed in the meantime is used by the next one.
        auto request = connection.createRequest(ku::Network::HttpRequest::kGet, path);
        if (!request)
            return kuDB_NO_REQUEST;
        const auto snap = StreamServerOptions::instance().snapshot();
        if (!snap.sessionCookieValue.empty())
            request->addCookie("SessionId", narrow(snap.sessionCookieValue));
        result = connection.send(request);
        // Only a timeout is worth another try. After the third one the loop ends and kuDB_TIMEOUT
        // is returned; other send errors go back to the caller at once.
        if (result == kuDB_TIMEOUT)
            continue;
        if (result != 0)
            return result;
        // A non-zero status of the reply is returned in place of a result code, and data stays
        // empty.
        if (request->status() != 0)
            return request->status();
        std::vector<uint8_t>& body = request->reply();
        // An empty body still counts as success, so callers must test data as well as the result.
        // The added 0 is part of the size: 100 bytes received give 101, and the callers pass
        // size() - 1 to the parser.
        if (!body.empty()) {
            data = std::move(body);
            data.push_back(0);
        }
        return 0;
    }
    return result;
}

// Uses a connection for this one request only; fetchInitSettings keeps its own because it may ask
// for two paths.
int32_t fetchFrom(const std::u16string& host, int32_t port, bool secure, const std::string& path,
                  std::vector<uint8_t>& data)
{
    auto c = createConnection(host, port, secure);
    if (!c)
        return kuDB_NO_CONNECTION;
    return fetchPath(*c, path, data);
}

// The local copy: written when the server gave bytes, read in their place
// when it gave none.
void syncSettingsFile(std::vector<uint8_t>& data, const std::u16string& path, int32_t& result)
{
    // The path functions give an empty path when no cache folder is set, which turns the local
    // copy off.
    if (path.empty())
        return;
    QFile file(qstr(path));
    // Success with an empty body neither writes nor reads, so an older copy is kept untouched. A
    // file that cannot be opened for writing is passed over, as the fetched bytes are still in
    // data.
    if (result == 0 && !data.empty()) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        if (file.open(QIODevice::ReadWrite | QIODevice::Truncate))
            file.write(reinterpret_cast<const char*>(data.data()), qint64(data.size()));
        return;
    }
    if (result != 0 && file.exists() && file.size() > 0 && file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        data.assign(bytes.begin(), bytes.end());
        data.push_back(0);
        // The failure is turned into success, so the caller goes on with the local copy as if the
        // server had sent it.
        result = 0;
    }
}

} // namespace

// ---- the terrain layer's observer -------------------------------------------

class kuDatabaseManager::TerrainObserver final : public landbook::SchemaObject::Observer {
public:
    // Registers itself on the channel and keeps a plain pointer to it, so the channel has to
    // outlive the observer; clearLayers sees to that order.
    TerrainObserver(kuDatabaseManager* m, landbook::Channel* c) : manager(m), channel(c)
    {
        channel->addObserver(this);
    }
    ~TerrainObserver()
    {
        channel->removeObserver(this);
        // Clears the manager's pointer only if it still names this observer, so a newer one would
        // not be lost.
        if (manager->_terrainObserver == this)
            manager->_terrainObserver = nullptr;
    }
    void onAttrChanged(landbook::SchemaObject* object, const landbook::Schema::Field* field) override
    {
        // The field is recognised by its name. The null test of the name comes first, because a
        // string view cannot be built from a null pointer.
        if (object != channel || !field || !field->getName() || std::u16string_view(field->getName()) != u"visibility")
            return;
        // Copies the channel's state into the option and asks for a redraw, so switching the layer
        // shows without any other event.
        PlanetOptions::sInstance.terrainEnabled.store(channel->isVisible());
        renderSide::requestRedraw(3);
    }
    kuDatabaseManager* manager;
    landbook::Channel* channel;
};

void kuDatabaseManager::watchTerrain(landbook::Channel* channel)
{
    // Dropping the old observer first keeps it to one at a time; with two terrain layers the last
    // one watched decides.
    unwatchTerrain();
    _terrainObserver = new TerrainObserver(this, channel);
}

void kuDatabaseManager::unwatchTerrain()
{
    // Deleting null does nothing, so this may be called when no terrain is watched.
    delete _terrainObserver;
    _terrainObserver = nullptr;
}

// ---- singleton ---------------------------------------------------------------

void kuDatabaseManager::createSingleton()
{
    // Repeated calls keep the existing manager, which lets manager() call this on each use.
    if (!gManager)
        gManager = new kuDatabaseManager;
}

kuDatabaseManager* kuDatabaseManager::getSingleton() { return gManager; }

// Deleting the manager also closes a database that is still open, through the destructor.
int32_t kuDatabaseManager::destroySingleton()
{
    delete gManager;
    gManager = nullptr;
    return 0;
}

kuDatabaseManager::kuDatabaseManager()
{
    // Paired with gShutdown in the destructor, so the feature library runs for as long as the
    // manager exists.
    landbook::gInitialize(ku::System::getPlanetRadius());
}

kuDatabaseManager::~kuDatabaseManager()
{
    // The draw side holds the block lock only for a frame's step.
    for (int i = 0; _isOpen && close() == kuDB_BUSY && i < 5000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A close that succeeded has emptied these already. They are cleared again for the case that
    // it stayed busy through all 5000 tries, a millisecond apart, so the manager gives up its
    // features before gShutdown.
    clearLayers();
    clearPlaces();
    _channelLODs.clear();
    kuCache::destroySingleton();
    landbook::gShutdown();
}

// ---- settings files ------------------------------------------------------------

std::u16string kuDatabaseManager::initSettingsPath(const std::u16string& host, int32_t port)
{
    // For host "myhost" and port 80 the file is "myhost-80.svinit" in the cache folder.
    const std::u16string& folder = SystemOptions::sInstance.cachePath;
    if (folder.empty())
        return {};
    // Room enough for the longest valid port: "-65535.svinit" takes 13 characters and the 0.
    // snprintf would cut a longer number, and createConnection refuses such a port anyway.
    char buf[16];
    std::snprintf(buf, sizeof buf, "-%d.svinit", port);
    return folder + u"/" + safeNamePart(host + ascii(buf));
}

std::u16string kuDatabaseManager::privateSettingsPath(const std::u16string& host, int32_t port,
                                                      const std::u16string& serverName)
{
    // The port is padded to seven digits: host "myhost", port 443 and server "main" give
    // ".myhost-0000443-main.sv". The server name is cleaned together with the rest, and the
    // leading dot is added after that.
    const std::u16string& folder = SystemOptions::sInstance.cachePath;
    if (folder.empty())
        return {};
    char buf[16];
    std::snprintf(buf, sizeof buf, "-%.7d-", port);
    return folder + u"/." + safeNamePart(host + ascii(buf) + serverName + u".sv");
}

// Reads the magic at the start, the key from byte 8 and the scrambled body from byte 1024, then
// descrambles, unwraps and parses it. Null means that no text could be got out; text that breaks
// off with a parse error still gives a registry with what was read before.
std::unique_ptr<kuDatabaseRegistry> kuDatabaseManager::parseSettingsPacket(const uint8_t* data, size_t length)
{
    // The length must cover the magic and the whole key before either is read.
    if (!data || length == 0 || length < 8 + kuDBROOT_KEY_LENGTH)
        return nullptr;
    const uint32_t magic = kuReadU32(data);
    if (magic != kuDBROOT_MAGIC && magic != kuDBROOT_MAGIC_SWAPPED) {
        std::fprintf(stderr, "zarn: settings packet: not a database root (magic %08x)\n", magic);
        return nullptr;
    }
    // The packet's own key descrambles its body; the key of the data packets
    // stays the database root's.
    const uint8_t* key = data + 8;
    // The body begins at byte 1024, so a shorter packet, or one of exactly that size, has nothing
    // to read.
    if (length <= 1024)
        return nullptr;
    // Copied because descrambling works in place and the caller's bytes are const.
    std::vector<uint8_t> body(data + 1024, data + length);
    kuDescramble(body.data(), body.size(), key, kuDBROOT_KEY_LENGTH);
    // Stands outside the branch because the unwrapped text may live in it and is read until the
    // parse is done.
    kuNodeHeap heap;
    uint8_t* text = nullptr;
    size_t textLength = 0;
    const char* bytes;
    size_t n;
    if (kuUnwrapPacket(body.data(), body.size(), &heap, &text, &textLength) == 0) {
        bytes = reinterpret_cast<const char*>(text);
        n = textLength;
    } else {
        // A body that does not unwrap is taken as plain text as it is. strnlen keeps the search
        // for its end inside the buffer.
        bytes = reinterpret_cast<const char*>(body.data());
        n = strnlen(bytes, body.size());
    }
    // Cut at the first NUL, as a C string would be.
    n = strnlen(bytes, n);
    // Nothing before the first NUL means no settings at all.
    if (n == 0)
        return nullptr;
    auto registry = std::make_unique<kuDatabaseRegistry>();
    const kuParseStatus st = registry->parseUtf8Text(bytes, n);
    if (st.code != kuS_OK)
        std::fprintf(stderr, "zarn: settings text: %s at character %lld; what came before is used\n",
                     st.message ? st.message : "not readable", static_cast<long long>(st.offset));
    return registry;
}

// Asks for two paths in turn over one connection and applies what it gets to kuRoot. Only
// kuDB_FAILED and kuDB_NOT_FOUND are reported; a server that cannot be reached gives 0 even
// without a local copy, so opening goes on with the settings at hand.
int32_t kuDatabaseManager::fetchInitSettings(const std::u16string& host, int32_t port, bool secure)
{
    const std::u16string path = initSettingsPath(host, port);
    auto c = createConnection(host, port, secure);
    if (!c)
        return kuDB_NO_CONNECTION;
    std::vector<uint8_t> data;
    int32_t r = 0;
    for (const char* p : {"/svinit", "/dbRoot.v4"}) {
        r = fetchPath(*c, p, data);
        // The second path is tried after any failure but kuDB_FAILED, which ends the search.
        if (r == 0 || r == kuDB_FAILED)
            break;
    }
    c.reset();
    // These two leave before the local copy is looked at, so an old file does not stand in for
    // such an answer.
    if (r == kuDB_FAILED || r == kuDB_NOT_FOUND)
        return r;
    syncSettingsFile(data, path, r);
    // The file may have turned r into 0 just above, so this catches only the case where neither
    // server nor disk gave anything.
    if (r == kuDB_NO_REQUEST || r == kuDB_TIMEOUT || data.empty())
        return 0;
    if (auto reg = parseSettingsPacket(data.data(), data.size() - 1))
        if (kuRoot* root = kuRoot::getSingleton())
            reg->applyTo(*root);
    return 0;
}

// Remembers the last host and server name fetched and returns at once when asked for them again,
// so a fetch made before open() is not repeated by it. Port and secure are not part of that key.
// The registry is kept for open() to merge into the database's own.
int32_t kuDatabaseManager::fetchPrivateSettings(const char16_t* host, int32_t port, bool secure,
                                                const char16_t* serverName)
{
    const std::u16string h = host ? host : u"";
    const std::u16string name = serverName ? serverName : u"";
    const std::u16string path = privateSettingsPath(h, port, name);
    const std::u16string key = h + u"?server=" + name;
    if (key == _privateKey)
        return 0;
    // Dropped before the fetch, so a failure does not leave another server's settings behind.
    _privateRegistry.reset();
    std::vector<uint8_t> data;
    // The server name goes into the query as it is sent to the server:
    // percent-encoded, so it cannot add to the request.
    const std::string query = QUrl::toPercentEncoding(qstr(name)).toStdString();
    int32_t r = fetchFrom(h, port, secure, "/svpriv?server=" + query, data);
    syncSettingsFile(data, path, r);
    if (r == 0) {
        // Set even when the data is empty or unreadable: the server has answered and is not asked
        // again until close() clears the key. After a failure the key is left alone and the next
        // call tries again.
        _privateKey = key;
        if (!data.empty())
            _privateRegistry = parseSettingsPacket(data.data(), data.size() - 1);
        if (_privateRegistry) {
            if (kuRoot* root = kuRoot::getSingleton())
                _privateRegistry->applyTo(*root);
            RegistryContextImpl::getSingleton()->loadServerList(&_privateRegistry->exports.validservers);
        }
    }
    return r;
}

// Tries root versions from the highest down to the lowest until one loads. On success the node
// stays acquired and locked in _rootNode, so *rootOut remains usable until close() gives it back.
int32_t kuDatabaseManager::fetchDatabaseRoot(kuDatabaseRegistry& registry, kuDbaseRootData** rootOut)
{
    *rootOut = nullptr;
    kuCache* cache = kuCache::getSingleton();
    if (!cache)
        return kuDB_FAILED;
    kuCacheNode* node = cache->acquireNode(kuDbaseRootType::rootId());
    if (!node)
        return kuDB_FAILED;
    auto& so = StreamServerOptions::instance();
    const int retries = so.rootRetries;
    void* data = nullptr;
    for (int v = so.maxRootVersion; v >= so.minRootVersion && !data; --v) {
        // The node id is the same for all versions, so this static is what makes one attempt
        // differ from the next.
        kuDbaseRootType::sRootVersion = v;
        // Another version is another request: a failure of the last one does
        // not hold for it.
        cache->clearFlags(kuNODE_FAILED, &node, 1);
        // The root is asked again after each failure, waiting longer each
        // time: a server that answered badly once is not given up at once.
        double wait = 0.25;
        // With three retries there are four loads, with waits of 0.25, 0.5 and 1 second between
        // them. The wait doubles each time and stops growing at 4 seconds.
        for (int attempt = 0; attempt <= retries && !data; ++attempt) {
            if (attempt) {
                std::this_thread::sleep_for(std::chrono::duration<double>(wait));
                wait = std::min(wait * 2, 4.0);
            }
            data = cache->loadSync(node, 0);
        }
    }
    // The load only brings the data in; the lock gives the pointer used from here on. It may fail
    // as well, so data is tested once more.
    if (data)
        data = cache->lockData(node);
    if (!data) {
        // The node is not yet in _rootNode, so close() would not release it.
        cache->releaseNode(node);
        return kuDB_FAILED;
    }
    _rootNode = node;
    auto* root = static_cast<kuDbaseRootData*>(data);
    *rootOut = root;
    // A root without text counts as success and leaves the registry with its defaults.
    if (!root->text || root->textLength == 0)
        return 0;
    const kuParseStatus st = registry.parseUtf8Text(root->text, root->textLength);
    if (st.code != kuS_OK)
        std::fprintf(stderr, "zarn: database root text: %s at character %lld; what came before is used\n",
                     st.message ? st.message : "not readable", static_cast<long long>(st.offset));
    return 0;
}

void kuDatabaseManager::createQuadTree(const kuDbaseRootData* root)
{
    kuCache* cache = kuCache::getSingleton();
    if (!cache || !root)
        return;
    // The group goes into the high byte and 0x80 into the low one: group 3 gives 0x380.
    const uint16_t type = static_cast<uint16_t>(root->rootGroup() << 8 | 0x80);
    kuCacheNode* node = cache->acquireNode(kuCacheId::make(type, root->rootVersion(), 0, 0, nullptr));
    if (!node)
        return;
    // From here on the per-frame calls below reach the globe side.
    _isReady = globeSide().createQuadTree(node);
}

// ---- open and close ------------------------------------------------------------

int32_t kuDatabaseManager::open(bool secure)
{
    if (_isOpen)
        return kuDB_ALREADY_OPEN;
    // Set before any work, so a second call during a slow opening is answered with
    // kuDB_ALREADY_OPEN.
    _isOpen = true;
    globeSide().databaseStarted();

    kuRoot* root = kuRoot::getSingleton();
    if (!root)
        return kuDB_OPEN_FAILED;
    std::u16string host;
    int32_t port;
    {
        // Host and port are copied from one snapshot, so they belong together even if the options
        // change meanwhile.
        const auto snap = StreamServerOptions::instance().snapshot();
        host = snap.host;
        port = snap.port;
    }
    if (host.find(SOLVANE_VENDOR_DOMAIN_1) == std::u16string::npos &&
        host.find(SOLVANE_VENDOR_DOMAIN_2) == std::u16string::npos) {
        // A foreign stream host also serves login, geocoding and yellow pages. This comes before
        // the settings are fetched, so that they can still name other hosts.
        root->authServer.host.assignText(host.c_str());
        root->geoServer.host.assignText(host.c_str());
        root->ypServer.host.assignText(host.c_str());
    }

    // Nothing is open yet when these fail: a later open tries afresh rather
    // than answer "already open" for a login that never came.
    if (fetchInitSettings(host, port, secure) == kuDB_FAILED) {
        _isOpen = false;
        return kuDB_OPEN_FAILED;
    }
    // Read after fetchInitSettings, because the settings just applied decide whether a login is
    // needed.
    if (root->authServer.enable.get() && kuLoginClient::getSingleton()->login(secure ? 1 : 0) != 0) {
        // The client is dropped with the failed login, so the next open starts with a new one.
        kuLoginClient::destroySingleton();
        _isOpen = false;
        return kuDB_OPEN_FAILED;
    }
    {
        const char16_t* authHost = root->authServer.host.get();
        // The result is not looked at: a database opens without private settings too.
        fetchPrivateSettings(authHost ? authHost : u"", root->authServer.port.get(), secure, host.c_str());
    }

    // The cache has to exist before fetchDatabaseRoot, which loads the root through it, and the
    // loader is in place before the first load.
    kuCache::createSingleton();
    kuNetLoader::createLoader(secure);
    globeSide().createDrawableTree();

    // Lives only for the opening: the steps below read it to build their own structures, and it is
    // dropped once they are done.
    auto registry = std::make_unique<kuDatabaseRegistry>();
    kuDbaseRootData* rootData = nullptr;
    const int32_t r = fetchDatabaseRoot(*registry, &rootData);

    // Read before the result is tested, so after a failed root the flags hold the registry's
    // defaults rather than those of an earlier database.
    _ypEnabled = registry->tabs.showMeYP.get();
    _geocoderEnabled = registry->tabs.enableGeocoder.get();
    {
        QSettings settings(QSettings::UserScope, QStringLiteral("Solvane"), qstr(VersionInfo::getAppNameW()));
        settings.setValue(QStringLiteral("YPenabled"), _ypEnabled);
        settings.setValue(QStringLiteral("GEOenabled"), _geocoderEnabled);
    }
    // _isOpen stays set on this way out, because the cache, loader and drawable tree exist by now
    // and close() is what takes them down.
    if (r != 0)
        return r;

    kuVectorStyleTable::create(*registry);
    kuProviderStat::createSingleton();
    if (kuProviderStat* stats = kuProviderStat::getSingleton()) {
        stats->buildTable(*registry);
        globeSide().setCopyrightProviders(stats);
    }
    if (_privateRegistry) {
        // Merged before the layers and places are created, so the private entries become part of
        // the same tree and tables.
        registry->exports.merge(&_privateRegistry->exports);
        _privateRegistry.reset();
    }
    // The layers come first because createChannelLODs sizes its table by the channel count they
    // set.
    createLayers(*registry);
    createChannelLODs(*registry);
    createPlaceFolders(*registry);
    registry->applyTo(*root);
    // rootData does not depend on the registry: its node stays locked in the cache, so the
    // quadtree can still read it.
    registry.reset();

    createQuadTree(rootData);
    // The loader thread starts only when the quadtree and all tables are built.
    if (kuCache* cache = kuCache::getSingleton())
        cache->enableLoaderThread(true);
    _opened = true;
    renderSide::requestRedraw(3);
    return 0;
}

// Gives kuDB_BUSY without taking anything down when the block lock is held, and the caller then
// has to call again, as the destructor does.
int32_t kuDatabaseManager::close()
{
    if (!_isOpen)
        return kuDB_NOT_OPEN;
    // Cleared even if the call ends as busy, so the next private fetch asks the server again.
    _privateKey.clear();
    // Only tried, not waited for, so the calling thread does not stall on a frame in progress.
    std::unique_lock<std::mutex> block(ku::mainThreadBlockLock(), std::try_to_lock);
    if (!block.owns_lock()) {
        std::fputs("Logout: could not lock mutex, retry later !!!\n", stderr);
        return kuDB_BUSY;
    }
    globeSide().databaseEnded();
    clearLayers();
    clearPlaces();
    globeSide().destroyQuadTree();
    globeSide().destroyDrawableTree();
    if (kuProviderStat* stats = kuProviderStat::getSingleton())
        stats->stopStats();
    if (kuCache* cache = kuCache::getSingleton()) {
        // The lock and the reference taken by fetchDatabaseRoot are given back in reverse order,
        // before the cache is cleared. After a failed opening there is no root node and this is
        // skipped.
        if (_rootNode) {
            cache->unlockData(_rootNode);
            cache->releaseNode(_rootNode);
            _rootNode = nullptr;
        }
        // The loader thread is stopped first, so it does not bring in new data while the cache is
        // flushed and cleared.
        cache->enableLoaderThread(false);
        cache->flushDiskCache();
        cache->clear();
    }
    // What follows no longer needs the block lock; the loader and the cache are destroyed under
    // the global lock instead.
    block.unlock();

    // The globe side lets go of the provider table before the table is destroyed.
    globeSide().setCopyrightProviders(nullptr);
    kuProviderStat::destroySingleton();
    kuVectorStyleTable::destroy();
    {
        std::lock_guard<std::recursive_mutex> g(ku::globalLock());
        // The loader goes before the cache it was started for.
        kuNetLoader::destroyLoader();
        kuCache::destroySingleton();
    }
    kuLoginClient::destroySingleton();
    kuRoot::destroySingleton();
    // With the terrain channel and its observer gone nothing else would reset this option.
    PlanetOptions::sInstance.terrainEnabled.store(false);
    _isReady = false;
    _isOpen = false;
    _opened = false;
    // The cache's clear gave back its data; the trees, the loader and the
    // cache itself went after it.
    kuReleaseFreeMemory();
    renderSide::requestRedraw(3);
    return 0;
}

// ---- the frame ---------------------------------------------------------------

int32_t kuDatabaseManager::updateLevelOfDetail() { return _isReady ? globeSide().updateLevelOfDetail() : 0; }
int32_t kuDatabaseManager::tessellateTerrain() { return _isReady ? globeSide().tessellateTerrain() : 0; }
int32_t kuDatabaseManager::updateDrawables() { return _isReady ? globeSide().updateDrawables() : 0; }
// Unlike its neighbours this is passed on without a quadtree too, so seconds and the result are
// left to the globe side.
int32_t kuDatabaseManager::drawTerrain(double* seconds) { return globeSide().drawTerrain(seconds); }
int32_t kuDatabaseManager::drawDrawables() { return _isReady ? globeSide().drawDrawables() : 0; }

// Called with the frame, it also gives the login client its chance to renew the session. The
// result is the cache's alone, and 0 when there is no cache.
int32_t kuDatabaseManager::updateCache(int force)
{
    if (!_isReady)
        return 0;
    kuCache* cache = kuCache::getSingleton();
    const int32_t r = cache ? cache->update(force != 0) : 0;
    if (kuLoginClient* login = kuLoginClient::existing())
        login->refreshIfDue();
    return r;
}

bool kuDatabaseManager::relockCache()
{
    if (!_isReady)
        return false;
    kuCache* cache = kuCache::getSingleton();
    return cache && cache->relock();
}

bool kuDatabaseManager::testAndClearNodeFlag(double x, double y, int depth)
{
    return _isReady && globeSide().testAndClearNodeFlag(x, y, depth);
}

bool kuDatabaseManager::getElevation(const double position[3], double* elevation, double surface[3], int options)
{
    // While _isReady is false the globe side is not called and elevation and surface are not
    // written, so callers must test the result before using them.
    return _isReady && globeSide().getElevation(position, elevation, surface, options);
}

// ---- features made elsewhere ----------------------------------------------------

void kuDatabaseManager::onCreate(landbook::SchemaObject* object, int type)
{
    // Only type 0 makes drawables; the layer and place folders announce themselves with 1, 2 and
    // 3.
    if (type != 0)
        return;
    auto* placemark = dynamic_cast<landbook::Placemark*>(object);
    if (placemark && placemark->getGeometry())
        createDrawables(placemark, placemark->getGeometry());
}

// Breaks a geometry down to parts the globe side can draw, all of them tied to the same placemark.
// A multi-geometry calls this again for each part, so nested ones work and null parts end at the
// test below.
void kuDatabaseManager::createDrawables(landbook::Placemark* placemark, landbook::Geometry* geometry)
{
    // The drawables of points and lines belong to the drawable tree.
    if (!geometry)
        return;
    if (auto* multi = dynamic_cast<landbook::MultiGeometry*>(geometry)) {
        for (size_t i = 0; i < multi->getGeometryCount(); ++i)
            createDrawables(placemark, multi->getGeometry(i));
        return;
    }
    // The polygon itself is not passed on, only its rings: one with an outer boundary and two
    // holes gives three drawables.
    if (auto* polygon = dynamic_cast<landbook::Polygon*>(geometry)) {
        // Each ring is a boundary, drawn while filled polygons are off (the
        // settings may be read only after the file was).
        if (landbook::LinearRing* outer = polygon->getOuterBoundary())
            globeSide().addDrawable(placemark, outer);
        for (size_t i = 0; i < polygon->getInnerBoundaryCount(); ++i)
            if (landbook::LinearRing* inner = polygon->getInnerBoundary(i))
                globeSide().addDrawable(placemark, inner);
        return;
    }
    globeSide().addDrawable(placemark, geometry);
}

} // namespace ku::ZARN

// ---- the connection context's side ------------------------------------------------

namespace ku::ZARN {
namespace {

kuDatabaseManager* manager()
{
    // The render context makes the manager at start; a connection made
    // without one (a program without a view) gets one here.
    kuDatabaseManager::createSingleton();
    return kuDatabaseManager::getSingleton();
}

int32_t sideFetch(const char16_t* host, int32_t port, int32_t flags, const char16_t* streamHost)
{
    // Any non-zero flags ask for a secure connection. The stream host is sent as the server name.
    return manager()->fetchPrivateSettings(host, port, flags != 0, streamHost);
}
int32_t sideOpen(int32_t secure) { return manager()->open(secure != 0); }
// Does not go through manager(), since closing should not create a manager just to find nothing
// open.
int32_t sideClose()
{
    kuDatabaseManager* m = kuDatabaseManager::getSingleton();
    return m ? m->close() : kuDB_NOT_OPEN;
}
bool sideExists() { return kuDatabaseManager::getSingleton() != nullptr; }
bool sideHasOpen()
{
    kuDatabaseManager* m = kuDatabaseManager::getSingleton();
    return m && m->hasOpenDatabase();
}

// The order must match the members of kuDatabaseSide, as they are filled by position. Being
// constexpr the table is ready before the constructor below hands out its address.
constexpr kuDatabaseSide kSide{sideFetch, sideOpen, sideClose, sideExists, sideHasOpen};

// The constructor of the one static object installs the table while the program starts, so no
// other code has to name this side.
struct InstallSide {
    InstallSide() { setDatabaseSide(&kSide); }
} gInstallSide;

} // namespace
} // namespace ku::ZARN
