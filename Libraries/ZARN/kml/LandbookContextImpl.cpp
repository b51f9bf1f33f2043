/*
 * Connects the feature model to the program: it turns files and byte buffers into feature objects
 * and serves lookup, creation, writing, database layers and linked style documents. The file and
 * data loaders end in loadData, which picks a reader from the extension and the leading bytes.
 * Style requests go through fetchStyle, which lists a record until its download or local read
 * completes; importStyles then runs the bytes through loadData and holds on to the result. The
 * current instance sits in gSingleton, where completions look it up again, since it may be gone by
 * the time they run.
 */
#include "core/seams/LandbookContextImpl.h"
#include "core/seams/kuFeatureSide.h"

#include "Cache/Database/kuDatabaseManager.h"
#include "core/kuStatus.h"
#include "core/kuTrace.h"
#include "kml/KmlHandler.h"
#include "kml/MetaFileImport.h"
#include "kml/NetworkLinkFetcher.h"
#include "kml/OverlayHandler.h"
#include "kml/SearchReplies.h"

#include "bedrock/Timer.h"
#include "landbook/Vocabulary.h"
#include "transport/Fetcher.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace ku::ZARN {

using namespace landbook;

namespace {

LandbookContextImpl* gSingleton = nullptr;

// The planet radius the feature model works with, in metres.
constexpr double planetRadius = 6378137.0;

// Folds repeated slashes and "./" segments of a local path; addresses stay as given.
std::u16string cleanupPathname(std::u16string_view path)
{
    // Folding would damage an address at its very start, turning the "//" after the scheme into
    // "/".
    if (path.find(u"://") != std::u16string_view::npos)
        return std::u16string(path);
    std::u16string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        const char16_t c = path[i];
        // Compared with the text written so far, not with the input, so a run of any length folds:
        // "a///b" and "a/.//b" both give "a/b".
        if (c == u'/' && !out.empty() && out.back() == u'/')
            continue;
        // The slash must already stand in the output, so a leading "./" stays. The first dot of
        // ".." is followed by a dot, not a slash, so parent segments pass through unchanged. The
        // extra step skips the slash after the dot.
        if (c == u'.' && !out.empty() && out.back() == u'/' && i + 1 < path.size() && path[i + 1] == u'/') {
            ++i;
            continue;
        }
        out.push_back(c);
    }
    return out;
}

// Null when the document is made only of overlay-set words that make no
// object; its errors end the import.
LandbookContext::ObjectRef readOverlaySet(const std::u16string& path, const void* data, size_t size, uint16_t access)
{
    OverlayHandler handler(path.c_str(), access);
    return handler.parseFile(data, size);
}

// A zip archive, by its name or by its first bytes: the XML parser would
// only report garbage characters.
bool isKmz(const std::u16string& path, std::u16string_view ext, const void* data, size_t size)
{
    // Setting bit 0x20 folds ASCII capitals: 'K' is 0x4B and becomes 0x6B, 'k'. A matching name
    // settles the question without a look at the content.
    if (ext.size() == 4 && ext[0] == u'.' && (ext[1] | 0x20) == u'k' && (ext[2] | 0x20) == u'm' &&
        (ext[3] | 0x20) == u'z')
        return true;
    unsigned char head[4] = {};
    if (data) {
        if (size < sizeof head)
            return false;
        std::memcpy(head, data, sizeof head);
    } else {
        // The "e" asks for close-on-exec, so a child process does not inherit the descriptor. A
        // file that cannot be opened counts as not zipped, which leaves it to the parser that
        // follows.
        FILE* file = std::fopen(toUtf8(path).c_str(), "rbe");
        if (!file)
            return false;
        const size_t got = std::fread(head, 1, sizeof head, file);
        std::fclose(file);
        if (got < sizeof head)
            return false;
    }
    return head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4;
}

} // namespace

// Creates the context on first use. The constructor stores the new object in gSingleton itself, so
// the result of new is not needed here.
LandbookContext* LandbookContextImpl::getSingleton()
{
    if (!gSingleton) {
        traceContext("create Landbook");
        new LandbookContextImpl(); // sets gSingleton; null on exhausted memory
    }
    return gSingleton;
}

// Gives the context without creating it: null before the first getSingleton and after destruction.
LandbookContextImpl* LandbookContextImpl::peekSingleton()
{
    return gSingleton;
}

// Harmless without a context, since deleting null does nothing. A later getSingleton builds a
// fresh one.
int32_t LandbookContextImpl::destroySingleton()
{
    delete gSingleton;
    gSingleton = nullptr;
    return 0;
}

LandbookContextImpl::LandbookContextImpl()
{
    // Stored before gInitialize runs, so a getSingleton call made from inside it returns this
    // object instead of constructing a second one.
    gSingleton = this;
    ILandbookContext::set(this);
    gInitialize(planetRadius);
}

// One style download or local read in progress. Completions recognise a record by its place in
// memory, so it is held by unique_ptr and stays put when the list grows. The request is not owned
// and may be null.
struct LandbookContextImpl::StyleFetch {
    std::u16string address;
    std::shared_ptr<Network::Fetcher> fetcher;
    StyleSelector::StyleRequest* request = nullptr;
};

LandbookContextImpl::~LandbookContextImpl()
{
    // Link fetchers observe objects of the feature model, so they go first, and gShutdown comes
    // last.
    NetworkLinkFetcher::destroyAll();
    for (auto& pending : pendingStyleFetches)
        if (pending->fetcher)
            pending->fetcher->stop();
    // Freed only after the downloads are stopped, because each download was given the pointer to
    // its record as callback context.
    pendingStyleFetches.clear();
    fetchedStyles.clear();
    if (gSingleton == this)
        gSingleton = nullptr;
    // Cleared only while it still names this object, so a context registered later by someone else
    // is left in place.
    if (ILandbookContext::get() == this)
        ILandbookContext::set(nullptr);
    gShutdown();
}

RefPtr<IObject> LandbookContextImpl::loadKmlFile(const char16_t* path)
{
    return RefPtr<IObject>(loadFile(path, 2).get());
}

// The path matters even though the bytes are given: its extension selects the reader, and the KML
// handler receives it as source path.
RefPtr<IObject> LandbookContextImpl::loadKmlData(const void* data, size_t size, const char16_t* path)
{
    return RefPtr<IObject>(loadData(path, data, size, 2).get());
}

// Failures leave here as WriteFailed. An exception already of that kind passes unchanged and
// others are wrapped with their text, so the NullArgument thrown for a null path also reaches the
// caller as WriteFailed.
void LandbookContextImpl::writeKmlFile(IObject* object, const char16_t* path)
{
    try {
        if (!path)
            throw Exception(Exception::NullArgument);
        // The cast gives null for a null object too, so that case ends in the same error as an
        // object of a foreign type.
        auto* schemaObject = dynamic_cast<SchemaObject*>(object);
        if (!schemaObject)
            throw Exception(Exception::WriteFailed, "not a feature object");
        const std::string utf8 = toUtf8(path);
        schemaObject->writeKmlFile(utf8.c_str());
    } catch (const Exception& e) {
        if (e.value() == Exception::WriteFailed)
            throw;
        throw Exception(Exception::WriteFailed, e.what());
    } catch (const std::exception& e) {
        throw Exception(Exception::WriteFailed, e.what());
    } catch (...) {
        throw Exception(Exception::WriteFailed, "KML write failed");
    }
}

IObject* LandbookContextImpl::findObject(const char16_t* id)
{
    if (!id)
        throw Exception(Exception::NullArgument, "no id");
    return SchemaObject::find(KmlId(id));
}

RefPtr<IObject> LandbookContextImpl::createObject(const char16_t* schemaName, const char16_t* id)
{
    // A null name and a still empty schema table both skip the search and end in NoSchema, just as
    // an unknown name does.
    Schema* schema = schemaName && Schema::sSchemaHash.size() ? Schema::sSchemaHash.find(schemaName) : nullptr;
    if (!schema)
        throw Exception(Exception::NoSchema, "no schema of that name");
    RefPtr<SchemaObject> object = schema->createInstance(nullptr, KmlId(id));
    if (!object)
        throw Exception(Exception::CreateFailed, "object not created");
    return RefPtr<IObject>(object.get());
}

RefPtr<IObject> LandbookContextImpl::createIcon(const char16_t* href)
{
    if (!href)
        throw Exception(Exception::NullArgument, "no icon address");
    RefPtr<Icon> icon = Icon::create(href);
    if (!icon)
        throw Exception(Exception::CreateFailed, "icon not created");
    return RefPtr<IObject>(icon.get());
}

// Chooses the reader for a document and runs it. With data the bytes are the document and the path
// merely names it; with null data the path is opened. A null path gives null, while unusable input
// is thrown as wide text, which callers must be ready to catch.
LandbookContext::ObjectRef LandbookContextImpl::loadData(const char16_t* path, const void* data, size_t size,
                                                         uint16_t access)
{
    if (!path)
        return nullptr;
    // Advanced before parsing, so whatever reads the stamp during this load sees the new value,
    // even if the load then fails.
    Icon::sRefreshStamp.fetch_add(1);
    const std::u16string clean = cleanupPathname(path);
    // The extension runs from the last dot of the whole path and includes it: "a/b.kml" gives
    // ".kml". The view borrows from clean, which must outlive it.
    const size_t dot = clean.rfind(u'.');
    const std::u16string_view ext = dot == std::u16string::npos ? std::u16string_view()
                                                                : std::u16string_view(clean).substr(dot);
    // Null data with size zero means "open the path"; null data with a size is a contradiction and
    // is refused.
    if (!data && size)
        throw std::u16string(u"Parse error: no data for a size of ") + formatWide(static_cast<int64_t>(size));
    // Only a regular file is opened: a pipe or a device would block for ever.
    if (struct stat info; !data && ::stat(toUtf8(clean).c_str(), &info) == 0 && !S_ISREG(info.st_mode) &&
                          !S_ISDIR(info.st_mode))
        throw std::u16string(u"Parse error: Not a regular file: ") + clean;
    // Bytes given with the path are the document: the file of that name is
    // not read in their place.
    auto importMeta = [&] { return data ? importMetaData(data, size, access) : importMetaFile(clean, access); };
    // The search ends here for this extension: a text with neither places nor a view gives null
    // and is not tried as KML.
    if (ext == u".ini")
        return importMeta();
    // Up to three readings, in order: meta text, overlay set, then the KML parser below. A null
    // result moves on to the next, whereas an exception ends the load.
    if (ext == u".kua" || ext == u".KUA") {
        if (ObjectRef places = importMeta())
            return places;
        if (ObjectRef overlays = readOverlaySet(clean, data, size, access))
            return overlays;
    }
    if (isKmz(clean, ext, data, size))
        throw std::u16string(u"Parse error: KMZ files (zipped KML) are not read: ") + clean;
    KmlHandler handler(clean.c_str(), access);
    return handler.parseFile(data, size);
}

std::vector<DatabaseLayer> LandbookContextImpl::getDatabaseLayers()
{
    std::vector<DatabaseLayer> out;
    kuDatabaseManager* db = kuDatabaseManager::getSingleton();
    if (!db || !db->hasOpenDatabase())
        return out;
    // The stored index is the channel number, not the position in the list: if channel 1 is null,
    // the list holds 0 and 2. setDatabaseLayerVisible expects this number.
    for (int i = 0; i < db->channelCount(); ++i)
        if (landbook::Channel* c = db->channel(i))
            out.push_back({i, c->getName(), c->isVisible()});
    return out;
}

bool LandbookContextImpl::setDatabaseLayerVisible(int32_t index, bool visible)
{
    kuDatabaseManager* db = kuDatabaseManager::getSingleton();
    // The whole && chain is the condition of the ?:, so channel() is reached only with an open
    // database and an index in range.
    landbook::Channel* c = db && db->hasOpenDatabase() && index >= 0 && index < db->channelCount() ? db->channel(index)
                                                                                                    : nullptr;
    if (!c)
        return false;
    c->setVisibility(visible);
    return true;
}

LandbookContext::ObjectRef LandbookContextImpl::loadFile(const char16_t* path, uint16_t access)
{
    return loadData(path, nullptr, 0, access);
}

LandbookContext::ObjectRef LandbookContextImpl::parseGeocoderResponse(const char16_t* reply, size_t size,
                                                                      uint16_t access)
{
    // The namespace must be spelled out: the plain name would find this member function first and
    // call it without end.
    return ObjectRef(ku::ZARN::parseGeocoderResponse(reply, size, access).get());
}

LandbookContext::ObjectRef LandbookContextImpl::parseSearchResults(const char16_t* reply, size_t size, uint16_t access)
{
    return ObjectRef(ku::ZARN::parseSearchResults(reply, size, access).get());
}

LandbookContext::ObjectRef LandbookContextImpl::createPlacemark(const char16_t*, double a, double b, const char16_t*,
                                                                uint16_t access)
{
    // The texts name nothing the placemark shows.
    return ObjectRef(ku::ZARN::createPlacemark(a, b, access).get());
}

const void* LandbookContextImpl::getIconPixels(Icon* icon, int32_t& width, int32_t& height, int32_t& bytesPerPixel,
                                               int32_t& rowPitch)
{
    return featureSide::getIconPixels(icon, width, height, bytesPerPixel, rowPitch);
}

void* LandbookContextImpl::getOverlayAdjuster(SchemaObject* object)
{
    return featureSide::getOverlayAdjuster(object);
}

// True means the style is on its way, not that it has arrived. Later failures are reported through
// the request's cannotDeliver; false is returned for an empty address.
bool LandbookContextImpl::fetchStyle(const std::u16string& address, StyleSelector::StyleRequest* request)
{
    if (address.empty()) {
        if (request)
            request->cannotDeliver();
        return false;
    }
    // One download per address at a time.
    for (const auto& pending : pendingStyleFetches)
        if (pending->address == address)
            return true;
    auto fetch = std::make_unique<StyleFetch>();
    fetch->address = address;
    fetch->request = request;
    StyleFetch* record = fetch.get();
    // Listed before the read or download starts, because a completion finds its record through
    // this list and gives up if it is not there.
    pendingStyleFetches.push_back(std::move(fetch));
    if (Network::Fetcher::isLocal(address)) {
        // A file beside a local document: read on the main thread after this
        // call, as a download completes.
        struct Read : ku::Timer::SyncMethod {
            // Compared with the listed records but not followed until found there, since the
            // record may have been freed before this runs.
            StyleFetch* record;
            void run() override
            {
                LandbookContextImpl* self = gSingleton;
                if (!self) {
                    delete this;
                    return;
                }
                auto it = std::find_if(self->pendingStyleFetches.begin(), self->pendingStyleFetches.end(),
                                       [&](const auto& p) { return p.get() == record; });
                if (it != self->pendingStyleFetches.end()) {
                    // Taken off the list before the import: loading may ask for further styles,
                    // which changes the list and would invalidate the iterator.
                    std::unique_ptr<StyleFetch> done = std::move(*it);
                    self->pendingStyleFetches.erase(it);
                    std::vector<uint8_t> bytes;
                    std::u16string why;
                    const bool read = NetworkLinkFetcher::readLocalFile(done->address, bytes, why);
                    // Both a failed read and a failed import are reported. A document that parses
                    // but yields no object counts as delivered.
                    if (!(read && self->importStyles(done->address, bytes.data(), bytes.size())) && done->request)
                        done->request->cannotDeliver();
                }
                delete this;
            }
        };
        auto* read = new Read;
        read->record = record;
        // The queued object belongs to nobody else and deletes itself at each exit of run.
        ku::Timer::execute(read, false);
        return true;
    }
    record->fetcher = Network::Fetcher::fetch(
        address, nullptr, 0, [](Network::Fetcher* f, void* c) { onStyleFetched(f, c); }, record);
    return true;
}

// Resolves a style reference by the same rules as a network link, against the base address of the
// object that holds it. Empty without such an object or when the address is refused.
std::u16string LandbookContextImpl::resolveStyleAddress(const SchemaObject* from, std::u16string_view href)
{
    return from ? NetworkLinkFetcher::resolveHref(href, from->getBaseUrl().get()) : std::u16string();
}

bool LandbookContextImpl::importStyles(const std::u16string& address, const uint8_t* data, size_t size)
{
    // Null data must not reach loadData, which would take it as an order to open a file named like
    // the address.
    if (!data || size == 0)
        return false;
    try {
        // The styles become known through the ids of what is read, so what
        // is read is kept.
        if (ObjectRef styles = loadData(address.c_str(), data, size, 2))
            fetchedStyles.push_back(std::move(styles));
        return true;
    } catch (...) {
        return false;
    }
}

// Completion of a style download. The record must match by pointer and by fetcher: a new record
// may occupy the memory of a freed one, and the pointer alone would then pick the wrong download.
void LandbookContextImpl::onStyleFetched(void* done, void* context)
{
    LandbookContextImpl* self = gSingleton;
    if (!self)
        return;
    auto* fetcher = static_cast<Network::Fetcher*>(done);
    auto it = std::find_if(self->pendingStyleFetches.begin(), self->pendingStyleFetches.end(),
                           [&](const auto& p) { return p.get() == context && p->fetcher.get() == fetcher; });
    if (it == self->pendingStyleFetches.end())
        return;
    // The record keeps the fetcher, and so the bytes it returns, alive through the import even
    // though it has left the list.
    std::unique_ptr<StyleFetch> record = std::move(*it);
    self->pendingStyleFetches.erase(it);
    const bool delivered = fetcher->error() == 0 && fetcher->state() == Network::Fetcher::kFinished &&
                           self->importStyles(record->address, fetcher->data(), fetcher->size());
    if (!delivered && record->request)
        record->request->cannotDeliver();
}

// True says that the link was handed to its fetcher; loading happens later, from a timer.
bool LandbookContextImpl::loadNetworkLink(NetworkLink* link)
{
    if (!link || !getEnable())
        return false;
    NetworkLinkFetcher::startNetworkLink(link);
    return true;
}

} // namespace ku::ZARN
