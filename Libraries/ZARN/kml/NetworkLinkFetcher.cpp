/*
 * Loads the documents that network links point to and puts the result under the link.
 * startNetworkLink finds or makes a link's fetcher and arms its timer; fire leads to refresh,
 * which checks the address, starts a download or local read and, for a link with an interval, arms
 * the timer again. Both ways of loading end in onFetched, which parses the bytes and replaces the
 * link's child, or shows a folder with the error. Fetchers stand in a list for teardown and in an
 * index for lookup. One with nothing left to do deletes itself inside fire or refresh.
 */
#include "kml/NetworkLinkFetcher.h"

#include "core/seams/LandbookContextImpl.h"

#include "landbook/Fields.h"
#include "landbook/Icon.h"
#include "landbook/Vocabulary.h"
#include "transport/Fetcher.h"

#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace ku::ZARN {

using namespace landbook;

namespace {

// Head of a doubly linked list threaded through the fetchers: the constructor puts a new one in
// front and the destructor takes it out.
NetworkLinkFetcher* gHead = nullptr;
// The fetcher of each link served: found in constant time, so that a set of
// thousands of links costs no walk of all of them per link.
std::unordered_map<const NetworkLink*, NetworkLinkFetcher*>& gByLink()
{
    // Allocated once and not freed, so it stays usable for fetchers that end while static objects
    // are being destroyed.
    static auto* index = new std::unordered_map<const NetworkLink*, NetworkLinkFetcher*>;
    return *index;
}
// Read when a download starts, so a change does not affect one already running.
double gTimeoutSeconds = 30;

// Erases the entry only while it belongs to this fetcher, so an ending fetcher cannot remove the
// entry of a successor for the same link.
void unindex(const NetworkLink* link, const NetworkLinkFetcher* fetcher)
{
    auto it = gByLink().find(link);
    if (it != gByLink().end() && it->second == fetcher)
        gByLink().erase(it);
}

// The icon of the folder that stands for a link that could not be loaded.
constexpr int errorIconNumber = 777;
// Reloads at most this far apart (the timer counts milliseconds in an int).
constexpr int maxRefreshSeconds = 2'000'000;

// Folds only the text, not the prefix, which must therefore be given in lower case.
bool startsWithNoCase(std::u16string_view s, std::u16string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char16_t c = s[i];
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

bool isHttp(std::u16string_view s) { return startsWithNoCase(s, u"http://") || startsWithNoCase(s, u"https://"); }

// A scheme such as "ftp:" or "data:" (a single letter is a drive, not a scheme).
bool hasScheme(std::u16string_view s)
{
    size_t i = 0;
    while (i < s.size() && ((s[i] >= u'a' && s[i] <= u'z') || (s[i] >= u'A' && s[i] <= u'Z') ||
                            (i > 0 && ((s[i] >= u'0' && s[i] <= u'9') || s[i] == u'+' || s[i] == u'-' || s[i] == u'.'))))
        ++i;
    // At least two characters must precede the colon: "ftp:" stops at i = 3 and is a scheme, "C:"
    // stops at i = 1 and is not. In "a/b:c" the scan ends at the slash, so there is none either.
    return i > 1 && i < s.size() && s[i] == u':';
}

std::u16string trimmed(std::u16string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && isSpace16(s[b]))
        ++b;
    while (e > b && isSpace16(s[e - 1]))
        --e;
    return std::u16string(s.substr(b, e - b));
}

QString qs(std::u16string_view s) { return QString::fromUtf16(s.data(), qsizetype(s.size())); }
std::u16string u16(const QString& s) { return s.toStdU16String(); }

// Whether path lies inside folder (both absolute and without dot segments).
bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    // Compares whole path components, not characters, so "/a/bc" does not lie inside "/a/b". The
    // folder itself counts as inside.
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty() && std::next(f) == folder.end())
            break; // a trailing separator
        if (p == path.end() || *p != *f)
            return false;
    }
    return true;
}

std::u16string describeFailure(int32_t error, long httpCode)
{
    using namespace ku::Network;
    // The status comes either directly or packed into the error as an offset: kHttpStatusBase +
    // 404 is shown as 404.
    if (httpCode >= 400 || (error >= kHttpStatusBase && error < kHttpStatusBase + 1000)) {
        const long code = httpCode >= 400 ? httpCode : long(error - kHttpStatusBase);
        return u"The server answered with HTTP status " + formatWide(static_cast<int64_t>(code));
    }
    if (error == kHttpUnreachable)
        return u"No answer from the server (no connection, or it took too long)";
    if (error == kHttpNoRequest)
        return u"The address cannot be fetched";
    return u"The reply could not be read";
}

// The key that matches features of an old and a new tree. It is empty for a feature with neither
// id nor name, and such a feature is not remembered.
std::u16string keyOf(const AbstractFeature* f)
{
    return f->getId().isPresent() ? f->getId().text() : f->getName();
}

// Null when the schema has no such field or holds it with another value type, so callers must be
// ready to use a default.
template <class T>
const Schema::SimpleField<T>* typedField(const SchemaObject* o, std::u16string_view name)
{
    return dynamic_cast<const Schema::SimpleField<T>*>(o->getSchema()->getField(name));
}

} // namespace

// Reads a whole regular file of at most maxLocalBytes. On failure it returns false with the reason
// in why, which should come in empty; bytes may then hold part of the file.
bool NetworkLinkFetcher::readLocalFile(const std::u16string& path, std::vector<uint8_t>& bytes, std::u16string& why)
{
    const std::string name = toUtf8(path);
    struct stat info;
    if (::stat(name.c_str(), &info) != 0) {
        why = u"Could not read file " + path;
        return false;
    }
    auto refused = [&](const struct stat& s) {
        if (!S_ISREG(s.st_mode)) {
            why = u"Not a regular file: " + path;
            return true;
        }
        if (s.st_size < 0 || static_cast<uint64_t>(s.st_size) > NetworkLinkFetcher::maxLocalBytes) {
            why = u"File larger than " + formatWide(static_cast<int64_t>(NetworkLinkFetcher::maxLocalBytes)) +
                  u" bytes: " + path;
            return true;
        }
        return false;
    };
    if (refused(info))
        return false;
    // Checked again on what was opened: the name may have changed between.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // The open does not block, so a name that has become a pipe since the first check returns at
    // once instead of waiting for a writer, and the second check refuses it.
    if (fd < 0) {
        why = u"Could not read file " + path;
        return false;
    }
    bool ok = ::fstat(fd, &info) == 0 && !refused(info);
    if (ok) {
        // The size is only a hint for the allocation; the loop reads up to the actual end of the
        // file.
        bytes.reserve(static_cast<size_t>(info.st_size));
        uint8_t chunk[65536];
        for (;;) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                // Zero is the end of the file, a negative count a failed read.
                ok = got == 0;
                break;
            }
            // Tested before appending, because the file may grow after its size was checked; the
            // buffer thus stays within the limit.
            if (bytes.size() + size_t(got) > NetworkLinkFetcher::maxLocalBytes) {
                ok = false;
                break;
            }
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        // A more exact reason already set by the checks is kept.
        if (!ok && why.empty())
            why = u"Could not read file " + path;
    }
    ::close(fd);
    return ok;
}

// A local document read on the main thread after the current call returns,
// as a download would complete.
struct NetworkLinkFetcher::LocalRead {
    // Set to null when the fetcher ends, restarts or has taken the result; a queued read that
    // finds null does nothing.
    NetworkLinkFetcher* owner = nullptr;
    std::u16string path;
};

void NetworkLinkFetcher::Watcher::onObjectGone(SchemaObject*)
{
    // Unindexed at once, not when the fetcher ends: a new link could be allocated at the same
    // address before that and would find this fetcher.
    unindex(link, owner);
    link = nullptr;
    // Ended by its next refresh, never under a caller that may still use it.
    if (owner)
        owner->start(0, true);
}

// Needs a non-null link that has no fetcher yet, as the index entry is overwritten.
// startNetworkLink ensures both by checking the link and calling find first.
NetworkLinkFetcher::NetworkLinkFetcher(NetworkLink* link)
{
    linkWatcher.owner = this;
    linkWatcher.link = link;
    link->addObserver(&linkWatcher);
    gByLink()[link] = this;
    next = gHead;
    if (gHead)
        gHead->previous = this;
    gHead = this;
}

NetworkLinkFetcher::~NetworkLinkFetcher()
{
    // Timer and download are stopped before anything is released, since both would call back into
    // this object.
    stop();
    if (fetcher)
        fetcher->stop();
    fetcher.reset();
    // Releasing our share is not enough: a running read holds its own share of the record and
    // learns from the null owner that the fetcher is gone.
    if (localRead)
        localRead->owner = nullptr;
    localRead.reset();
    if (linkWatcher.link) {
        unindex(linkWatcher.link, this);
        linkWatcher.link->removeObserver(&linkWatcher);
    }
    if (previous)
        previous->next = next;
    else if (gHead == this)
        gHead = next;
    if (next)
        next->previous = previous;
}

// Starts or restarts a link, dropping a load under way and past errors. Work begins from the timer
// a millisecond later, so nothing is parsed or deleted under the caller.
void NetworkLinkFetcher::startNetworkLink(NetworkLink* link)
{
    if (!link)
        return;
    NetworkLinkFetcher* f = find(link);
    if (!f)
        f = new NetworkLinkFetcher(link);
    // A download still held would keep refresh from starting a new one.
    if (f->fetcher) {
        f->fetcher->stop();
        f->fetcher.reset();
    }
    if (f->localRead) {
        f->localRead->owner = nullptr;
        f->localRead.reset();
    }
    // Left set, this flag would make the next refresh delete the fetcher instead of loading.
    f->failed = false;
    f->failures = 0;
    f->start(1, true);
}

NetworkLinkFetcher* NetworkLinkFetcher::find(const NetworkLink* link)
{
    if (!link)
        return nullptr;
    auto it = gByLink().find(link);
    return it != gByLink().end() && it->second->linkWatcher.link == link ? it->second : nullptr;
}

// Counts the list, not the index, so a fetcher whose link is gone but which has not yet ended is
// included.
size_t NetworkLinkFetcher::count()
{
    size_t n = 0;
    for (NetworkLinkFetcher* f = gHead; f; f = f->next)
        ++n;
    return n;
}

void NetworkLinkFetcher::destroyAll()
{
    // Ends because the destructor moves gHead on to the next fetcher.
    while (gHead)
        delete gHead;
}

void NetworkLinkFetcher::setTimeoutSeconds(double seconds)
{
    // NaN fails the first comparison and infinity the second, so the old value stays for both, as
    // it does for zero and negatives.
    if (seconds > 0 && std::isfinite(seconds))
        gTimeoutSeconds = seconds;
}

// An empty result has two meanings, told apart by the error text: empty text means there is no
// address, other text says why one was refused. refresh relies on this difference.
std::u16string NetworkLinkFetcher::resolveAddress(const NetworkLink* link, std::u16string* error)
{
    auto refuse = [&](std::u16string why) {
        if (error)
            *error = std::move(why);
        return std::u16string();
    };
    const Link* l = link ? link->getLink() : nullptr;
    if (!l)
        return refuse(u"");
    return resolveHref(l->getHref(), link->getBaseUrl().get(), error);
}

std::u16string NetworkLinkFetcher::resolveHref(std::u16string_view text, const SharedWString* baseUrl,
                                               std::u16string* error)
{
    auto refuse = [&](std::u16string why) {
        if (error)
            *error = std::move(why);
        return std::u16string();
    };
    const std::u16string href = trimmed(text);
    if (href.empty())
        return refuse(u"");
    // A full http or https address is accepted whatever the base is, so a local document may link
    // to the network.
    if (isHttp(href))
        return href;
    const std::u16string base = baseUrl ? baseUrl->str() : std::u16string();
    const std::u16string notAllowed = u"Only http and https addresses, or files beside the opened file, are loaded: ";
    if (isHttp(base)) {
        // Relative to the document's own address; another scheme is refused.
        if (hasScheme(href))
            return refuse(notAllowed + href);
        // The last segment of the base is replaced: "c.kml" in a document at "a/b.kml" becomes
        // "a/c.kml". The result is tested again below, so what comes out is a valid http or https
        // address.
        const QUrl resolved = QUrl(qs(base)).resolved(QUrl(qs(href)));
        const std::u16string out = u16(resolved.toString());
        if (!resolved.isValid() || !isHttp(out))
            return refuse(notAllowed + href);
        return out;
    }
    // A link of a local document: a file in that document's folder or below.
    std::u16string local = href;
    // Turned into a plain path, which must still pass the folder test below.
    if (startsWithNoCase(local, u"file:")) {
        const QUrl u(qs(local));
        if (!u.isLocalFile())
            return refuse(notAllowed + href);
        local = u16(u.toLocalFile());
    } else if (hasScheme(local)) {
        return refuse(notAllowed + href);
    }
    // Without a local base document there is no folder to measure the target against.
    if (base.empty() || hasScheme(base))
        return refuse(notAllowed + href);
    std::error_code ec;
    namespace fs = std::filesystem;
    const fs::path folder = fs::weakly_canonical(fs::absolute(fs::path(base), ec), ec).parent_path();
    if (ec || folder.empty())
        return refuse(notAllowed + href);
    fs::path target = fs::path(local);
    // Joined to the document's folder; otherwise the path would depend on the working directory of
    // the process.
    if (target.is_relative())
        target = folder / target;
    // Made canonical before the comparison, which resolves dot segments and symbolic links: with
    // folder "/d", the href "../e/x" becomes "/e/x" and is refused.
    target = fs::weakly_canonical(target, ec);
    if (ec || !isInside(target, folder))
        return refuse(notAllowed + href);
    return target.u16string();
}

// Seconds between reloads: 0 means load once, and -1 stands for a negative interval, on which
// refresh ends the fetcher.
int NetworkLinkFetcher::refreshSeconds() const
{
    const NetworkLink* link = linkWatcher.link;
    const Link* l = link ? link->getLink() : nullptr;
    if (!l)
        return 0;
    const auto* interval = typedField<float>(l, u"refreshInterval");
    if (!interval)
        return 0;
    // A link reloads on its interval only when it asks for that: without a
    // mode it is onChange, which loads once whatever the interval says.
    const Schema::Field* mode = l->getSchema()->getField(u"refreshMode");
    const std::u16string m = mode && l->isFieldSet(mode) ? trimmed(mode->toString(l, -1)) : std::u16string();
    if (m != u"onInterval")
        return 0;
    const float seconds = interval->getValue(l);
    if (std::isnan(seconds))
        return 0;
    if (seconds < 0)
        return -1;
    // Compared before the cast, as converting a float too large for int is undefined. The cap of
    // 2,000,000 seconds is 2,000,000,000 milliseconds, which still fits an int.
    if (seconds >= float(maxRefreshSeconds))
        return maxRefreshSeconds;
    const int whole = static_cast<int>(seconds);
    // Fractions are cut off, 2.9 to 2, but 0.4 becomes 1, because 0 would mean no reload at all.
    return whole == 0 && seconds > 0 ? 1 : whole;
}

// Walks up through the parents of the link, which must still exist, and counts only enclosing
// network links. True, with the reason in why, when the nesting reaches maxNesting or an enclosing
// link already loads this address.
bool NetworkLinkFetcher::loops(const std::u16string& address, std::u16string& why) const
{
    int depth = 0;
    for (const SchemaObject* p = linkWatcher.link->getParentObject(); p; p = p->getParentObject()) {
        const auto* outer = dynamic_cast<const NetworkLink*>(p);
        if (!outer)
            continue;
        if (++depth >= maxNesting) {
            why = u"Network links nested more than " + formatWide(static_cast<int64_t>(maxNesting)) +
                  u" deep: " + address;
            return true;
        }
        // The address the enclosing link fetched; worked out again only for
        // a link no longer served.
        const NetworkLinkFetcher* f = find(outer);
        if (f ? f->url == address : resolveAddress(outer) == address) {
            why = u"Network link loads the document that holds it: " + address;
            return true;
        }
    }
    return false;
}

// Held includes a download that has finished but whose result onFetched has not yet taken;
// downloadRunning leaves that one out.
bool NetworkLinkFetcher::downloadHeld() const { return fetcher || localRead; }

bool NetworkLinkFetcher::downloadRunning() const
{
    // A local read has no state of its own: it counts as running until onFetched lets go of it.
    return localRead || (fetcher && fetcher->state() == Network::Fetcher::kRunning);
}

// The timer's entry point. It may delete this object, directly or through refresh, so it returns
// right after either.
void NetworkLinkFetcher::fire()
{
    // While busy, a call further up the stack still uses this object, so the deletion waits.
    if (!linkWatcher.link && !busy) {
        delete this;
        return;
    }
    if (!downloadHeld() || (!downloadRunning() && fetcher && fetcher->error() == 0)) {
        refresh();
        return;
    }
    // A download still under way: look again after the interval, so a slow
    // server does not stop the reloads.
    if (downloadRunning() && linkWatcher.link) {
        const int seconds = refreshSeconds();
        if (seconds > 0)
            start(seconds * 1000, true);
    }
}

// One round of loading. It deletes the fetcher when the link is gone, hidden, without an address
// or already failed, so a caller must not touch the object afterwards.
void NetworkLinkFetcher::refresh()
{
    // Also set during the parse in onFetched, so a timer that fires in there starts no second
    // round.
    if (busy)
        return;
    busy = 1;
    NetworkLink* link = linkWatcher.link;
    if (!link || failed) {
        delete this;
        return;
    }
    std::u16string why;
    const std::u16string address = resolveAddress(link, &why);
    if (address.empty() && why.empty()) {
        // The address was taken away: so is what it showed.
        if (link->getFetchedChild())
            NetworkLinkLoader::setChild(link, nullptr);
        delete this;
        return;
    }
    const int seconds = refreshSeconds();
    // What the link shows is left in place; startNetworkLink makes a new fetcher when the link is
    // wanted again.
    if (!link->isVisible() || seconds < 0) {
        delete this;
        return;
    }
    if (address.empty()) {
        // The address as written, since there is no resolved one: showError uses url as the
        // folder's name.
        url = link->getLink() ? trimmed(link->getLink()->getHref()) : std::u16string();
        reportError(why);
        busy = 0;
        return;
    }
    if (loops(address, why)) {
        // No timer is armed after this error, so the fetcher stays idle until it is started anew
        // or its link goes away.
        url = address;
        reportError(why);
        busy = 0;
        return;
    }
    // Kept for later: onFetched passes it to the parser as the document's path, and links nested
    // in the document compare their address with it.
    url = address;
    if (!downloadHeld()) {
        if (isHttp(address)) {
            fetcher = Network::Fetcher::fetch(address, nullptr, 0, &onFetchedCallback, this, gTimeoutSeconds);
        } else {
            localRead = std::make_shared<LocalRead>();
            localRead->owner = this;
            localRead->path = address;
            struct Read : ku::Timer::SyncMethod {
                // Held weakly, so when the fetcher drops its record the queued read finds nothing
                // and only deletes itself.
                std::weak_ptr<LocalRead> read;
                void run() override
                {
                    if (std::shared_ptr<LocalRead> r = read.lock(); r && r->owner) {
                        std::vector<uint8_t> bytes;
                        std::u16string why;
                        const bool ok = readLocalFile(r->path, bytes, why);
                        // Copied first, because onFetched sets the record's owner to null.
                        NetworkLinkFetcher* owner = r->owner;
                        if (ok)
                            owner->onFetched(bytes.data(), bytes.size(), 0, 0);
                        else
                            owner->onFetched(nullptr, 0, Network::kHttpFailed, 0, why);
                    }
                    delete this;
                }
            };
            auto* read = new Read;
            read->read = localRead;
            ku::Timer::execute(read, false);
        }
        // Armed when the load starts, so the interval runs from start to start, not from the end
        // of a download.
        if (seconds > 0)
            start(seconds * 1000, true);
    } else if (seconds > 0) {
        // The previous result has not been taken yet, so look again after a millisecond instead of
        // a full interval.
        start(1, true);
    }
    busy = 0;
}

void NetworkLinkFetcher::onFetchedCallback(Network::Fetcher* fetcher, void* context)
{
    auto* self = static_cast<NetworkLinkFetcher*>(context);
    // A late call from a download that has since been replaced does not match and is ignored.
    if (self && self->fetcher.get() == fetcher)
        self->onFetched(fetcher->data(), fetcher->size(), fetcher->error(), fetcher->httpCode());
}

void NetworkLinkFetcher::onFetched(const uint8_t* data, size_t size, int32_t error, long httpCode,
                                   const std::u16string& why)
{
    // Released in all cases; held here until this call is over.
    std::shared_ptr<Network::Fetcher> done = std::move(fetcher);
    // With both members emptied downloadHeld turns false, which lets the next refresh load again.
    std::shared_ptr<LocalRead> read = std::move(localRead);
    if (read)
        read->owner = nullptr;
    NetworkLink* link = linkWatcher.link;
    if (!link)
        return;
    if (error) {
        // The most exact reason wins: the text given, then the local file's name, then what the
        // error codes tell.
        downloadFailed(!why.empty() ? why : read ? u"Could not read file " + url : describeFailure(error, httpCode));
        return;
    }
    if (httpCode == 304)
        return; // not modified: what is shown stays
    const bool visible = link->isVisible();
    // Parsing may run other code, even code that removes the link. While the count is up, fire and
    // refresh neither delete this object nor start a load.
    ++busy;
    try {
        LandbookContext* context = LandbookContextImpl::getSingleton();
        if (!context)
            throw std::u16string(u"Out of memory");
        // Bytes are always given: the reply is the document, never a local
        // file of the address's name.
        static const uint8_t none = 0;
        LandbookContext::ObjectRef result = context->loadData(url.c_str(), size ? data : &none, size, 2);
        // Read again after the parse: the watcher sets it to null if the link went away meanwhile.
        link = linkWatcher.link;
        if (link) {
            if (link->isVisible() != visible)
                link->setVisibility(visible);
            SchemaObject* object = result.get();
            // Only the feature inside the <kml> wrapper goes under the link; result keeps the
            // whole alive until it is attached.
            if (auto* kml = dynamic_cast<Kml*>(object))
                object = kml->getFeature();
            if (auto* feature = dynamic_cast<AbstractFeature*>(object)) {
                const auto* reset = typedField<bool>(link, u"refreshVisibility");
                // Unless the link asks for a reset, the visibility of the features now shown is
                // carried over to those of the same key in the new tree.
                if (!(reset && reset->getValue(link))) {
                    rememberedVisibility.clear();
                    if (AbstractFeature* shown = link->getFetchedChild())
                        rememberVisibility(shown);
                    applyVisibility(feature);
                }
                NetworkLinkLoader::setChild(link, feature);
                // From now on a failed reload leaves this content standing instead of covering it
                // with an error.
                showingContent = true;
            } else if (!result && link->getFetchedChild()) {
                NetworkLinkLoader::setChild(link, nullptr);
                showingContent = false;
            }
            // A success ends the row of failures, so the next delay starts from the plain interval
            // again.
            failures = 0;
        }
    } catch (const std::u16string& text) {
        downloadFailed(text.empty() ? u"Could not parse file " + url : text);
    } catch (...) {
        downloadFailed(u"Could not parse file " + url);
    }
    --busy;
}

// Records the shown tree from the top down, before setChild replaces it.
void NetworkLinkFetcher::rememberVisibility(AbstractFeature* feature)
{
    const std::u16string key = keyOf(feature);
    if (!key.empty())
        rememberedVisibility.emplace(key, feature->isVisible()); // the first one wins
    if (auto* folder = dynamic_cast<AbstractFolder*>(feature))
        for (size_t i = 0; i < folder->getChildCount(); ++i)
            if (AbstractFeature* child = folder->getChild(i))
                rememberVisibility(child);
}

// Under a visible link, features with a remembered key get their old state and new ones keep what
// the document says. Under a hidden or missing link the whole tree is hidden.
void NetworkLinkFetcher::applyVisibility(AbstractFeature* feature)
{
    const NetworkLink* link = linkWatcher.link;
    if (link && link->isVisible()) {
        auto it = rememberedVisibility.find(keyOf(feature));
        if (it != rememberedVisibility.end())
            feature->setVisibility(it->second);
    } else {
        feature->setVisibility(false);
    }
    if (auto* folder = dynamic_cast<AbstractFolder*>(feature))
        for (size_t i = 0; i < folder->getChildCount(); ++i)
            if (AbstractFeature* child = folder->getChild(i))
                applyVisibility(child);
}

void NetworkLinkFetcher::downloadFailed(const std::u16string& text)
{
    const int seconds = refreshSeconds();
    // Without an interval there is no later attempt, so the failure is final.
    if (seconds <= 0 || !linkWatcher.link) {
        reportError(text);
        return;
    }
    ++failures;
    // Content from an earlier load stays visible through a failed reload.
    if (!showingContent)
        showError(text);
    // The interval after one failure, doubled for each further one in a
    // row, up to 32 times.
    const int64_t delay = std::min<int64_t>(int64_t(seconds) << std::min(failures - 1, 5), maxRefreshSeconds);
    // With an interval of 10 seconds the delays are 10, 20, 40, 80, 160 and then 320 seconds. The
    // cap keeps the milliseconds within an int.
    start(static_cast<int>(delay * 1000), true);
}

// Marks the failure as final: a later refresh ends the fetcher unless startNetworkLink has cleared
// the flag.
void NetworkLinkFetcher::reportError(const std::u16string& text)
{
    failed = true;
    showError(text);
}

// Puts a folder under the link in place of its content, named after the address and described by
// the error text.
void NetworkLinkFetcher::showError(const std::u16string& text)
{
    NetworkLink* link = linkWatcher.link;
    if (!link || !LandbookContextImpl::getSingleton())
        return;
    RefPtr<SchemaObject> made = vocabulary()->folder->createInstance(nullptr, KmlId());
    auto* folder = dynamic_cast<Folder*>(made.get());
    if (!folder)
        return;
    RefPtr<Icon> icon = Icon::create(errorIconNumber, nullptr);
    folder->setIcon(icon.get());
    folder->setName(url);
    folder->setDescription(text);
    folder->setAccess(0);
    NetworkLinkLoader::setChild(link, folder);
    // The error folder is not content, so a later failure may replace it with a newer text.
    showingContent = false;
}

} // namespace ku::ZARN
