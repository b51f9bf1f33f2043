/*
 * Loads icon images from files or the network, turns them into GPU textures and shares them by
 * path. kuIconTextureManager::getTexture looks a path up in the texture table or makes a
 * kuTexture, whose load either takes a local file or starts a fetch that ends in a temporary file.
 * Both ways queue a SyncCreateTexture record, and its run calls createFromFile to decode, scale
 * and upload the image and notify the observers. The id tells bind the state: positive is ready, 0
 * has no texture yet, negative has failed and gets the not-found texture. References decide the
 * lifetime, with deletion put off by one timer tick while the manager exists.
 */
#include "render/texture/kuTexture.h"
#include "bedrock/UTF8.h"
#include "bedrock/UserFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Cache/kuServerOptions.h"
#include "core/SystemContextImpl.h"
#include "core/kuOptions.h"
#include "core/seams/kuRenderSide.h"
#include "qxGfxEnums.h"
#include "qxImage.h"
#include "qxMemory.h"
#include "qxMetaObject.h"
#include "qxVertexArray.h"
#include "qxVisualContext.h"
#include "transport/Fetcher.h"

namespace ku::ZARN {

namespace {

// One quad shared by all calls of drawTexturedQuad, made on demand and dropped by releaseQuad.
qxVertexArray* sQuad = nullptr;
kuTexture* sNotFound = nullptr;
std::string sResourceRoot;
std::string sCacheFolder;
// When null, load takes the cookie from streamServerCookie.
kuTexture::SessionCookie (*sCookieSource)() = nullptr;

std::string toUtf8(const std::u16string& s) { return ku::UTF8Encode(s); }

std::u16string fromAscii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

bool isResource(const std::u16string& p) { return p.size() >= 4 && p.compare(0, 4, u"res/") == 0; }

std::string programFolder()
{
    char buffer[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return ".";
    std::string s(buffer, size_t(n));
    size_t slash = s.rfind('/');
    return slash == std::string::npos ? "." : s.substr(0, slash);
}

// Rounds up to a power of two: 600 gives 1024, while 1024 and 1 stay. Zero and below give 2, which
// a very flat image needs: 5000 x 1 limited to 2048 has its height cut to 0. The loop stops at
// 2^30, so the shift cannot overflow.
int nextPowerOfTwo(int n)
{
    if (n <= 1)
        return n <= 0 ? 2 : 1;
    int p = 1;
    while (p < n && p < (1 << 30)) p <<= 1;
    return p;
}

kuTexture::SessionCookie streamServerCookie()
{
    StreamServerOptions::Snapshot s = StreamServerOptions::instance().snapshot();
    return {toUtf8(s.host), s.port, toUtf8(s.sessionCookieName), toUtf8(s.sessionCookieValue)};
}

} // namespace

// ------------------------------------------------------------ the table

class TextureTable {
public:
    static uint32_t hash(const std::u16string& p)
    {
        uint32_t h = 0;
        // For "ab" this gives 97, then 98 + 5 * 97 = 583; overflow wraps, as the type is unsigned.
        for (char16_t c : p) h = uint32_t(c) + 5 * h;
        return h;
    }
    kuTexture* find(const std::u16string& p) const
    {
        if (_buckets.empty())
            return nullptr;
        uint32_t h = hash(p);
        for (kuTexture* t = _buckets[index(h)]; t; t = t->_next)
            if (t->_hash == h && t->_path == p)
                return t;
        return nullptr;
    }
    bool insert(kuTexture* t)
    {
        // A second texture with the same path is refused and lives outside the table; its _inTable
        // stays false, so its destructor leaves the table alone.
        if (find(t->_path))
            return false;
        if (_buckets.empty())
            _buckets.assign(size_t(1) << _shift, nullptr);
        size_t i = index(t->_hash);
        t->_next = _buckets[i];
        _buckets[i] = t;
        ++_count;
        resize();
        return true;
    }
    void remove(kuTexture* t)
    {
        if (_buckets.empty())
            return;
        // Walks the links rather than the nodes, so the head of a chain and a later node are
        // unlinked in the same way. The node must be out before resize, which gathers whatever the
        // chains still hold.
        for (kuTexture** p = &_buckets[index(t->_hash)]; *p; p = &(*p)->_next)
            if (*p == t) {
                *p = t->_next;
                t->_next = nullptr;
                --_count;
                resize();
                return;
            }
    }
    int count() const { return _count; }
    // A snapshot, so that the caller can delete textures while going through it, although each
    // deletion changes the chains.
    std::vector<kuTexture*> all() const
    {
        std::vector<kuTexture*> out;
        for (kuTexture* head : _buckets)
            for (kuTexture* t = head; t; t = t->_next)
                out.push_back(t);
        return out;
    }

private:
    // The bucket count is a power of two, so the mask works as a remainder. With 16 buckets, hash
    // 583 gives 583 ^ 36 = 611, and 611 & 15 is bucket 3.
    size_t index(uint32_t h) const { return (h ^ (h >> _shift)) & (_buckets.size() - 1); }
    void resize()
    {
        // An empty table frees its buckets; find and remove check for that, and insert allocates
        // them again.
        if (_count == 0) {
            _buckets.clear();
            _buckets.shrink_to_fit();
            return;
        }
        int shift = _shift;
        // The 17th texture takes 16 buckets to 32, and falling to 15 takes them back. Between 16
        // and 32 textures nothing moves, so adding and removing one texture in turn does not
        // rehash each time.
        if (size_t(_count) > (size_t(1) << shift))
            ++shift;
        else if (size_t(_count) < (size_t(1) << shift) / 2 && shift > kMinShift)
            --shift;
        if (shift == _shift && !_buckets.empty())
            return;
        // The nodes are gathered first, because assign wipes the chain heads and the loop below
        // rewrites each _next.
        std::vector<kuTexture*> all;
        for (kuTexture* head : _buckets)
            for (kuTexture* t = head; t; t = t->_next) all.push_back(t);
        _shift = shift;
        _buckets.assign(size_t(1) << _shift, nullptr);
        for (kuTexture* t : all) {
            size_t i = index(t->_hash);
            t->_next = _buckets[i];
            _buckets[i] = t;
        }
    }
    static constexpr int kMinShift = 4;
    int _shift = kMinShift;
    int _count = 0;
    std::vector<kuTexture*> _buckets;
};

namespace {
kuIconTextureManager* sManager = nullptr;

TextureTable& table()
{
    static TextureTable t;
    return t;
}
} // namespace

// Decoding and upload on the main thread, with the texture's own copy of the path.
struct SyncCreateTexture : ku::Timer::SyncMethod {
    // Set to null by the texture's destructor when the texture goes before run is called.
    kuTexture* texture;
    std::string file;
    bool removeAfter;
    void run() override
    {
        // A texture deleted meanwhile has let go of this record.
        if (kuTexture* t = texture) {
            // The record leaves the list before the decoding starts; after createFromFile only the
            // record's own fields are used.
            t->_pendingCreates.erase(std::remove(t->_pendingCreates.begin(), t->_pendingCreates.end(), this),
                                     t->_pendingCreates.end());
            t->createFromFile(file);
        }
        // Outside the test above, so a downloaded file is removed even when its texture is gone.
        if (removeAfter)
            ::unlink(file.c_str());
        delete this;
    }
};

// ------------------------------------------------------------ the texture

kuTexture::kuTexture(const ku::landbook::Icon& icon, qxVisualContext* vc, bool edgeTransparent)
    : _vc(vc), _path(icon.getAddress()), _edgeTransparent(edgeTransparent)
{
    // An icon number of -2 marks an address whose request may carry the session cookie.
    _sessionCookie = icon.getNumber() == -2;
    // Must precede insert, which picks the bucket by _hash.
    _hash = TextureTable::hash(_path);
    _inTable = table().insert(this);
    load();
}

kuTexture::~kuTexture()
{
    // The queued records outlive the texture, so each one's pointer to it is cleared.
    for (SyncCreateTexture* m : _pendingCreates) m->texture = nullptr;
    _pendingCreates.clear();
    if (_textureId > 0 && _vc)
        _vc->deleteTexture(_textureId);
    if (_fetcher) {
        // Stopped and cut off from this object before release, so that a late callback does not
        // get a dangling context.
        _fetcher->stop();
        _fetcher->clearContext();
        _fetcher.reset();
    }
    // Releases the shared quad with any texture; the next drawTexturedQuad builds it again.
    releaseQuad();
    if (_image)
        _image->unref();
    _image = nullptr;
    if (_inTable)
        table().remove(this);
    if (sNotFound == this)
        sNotFound = nullptr;
}

void kuTexture::unref()
{
    // An unref at zero has no effect, so the count cannot become negative.
    if (_refs > 0 && --_refs == 0) {
        if (!sManager)
            delete this; // the render layer is going: no later tick comes
        else
            start(0, true); // deleted one tick later unless referenced again
    }
}

void kuTexture::timeout()
{
    // The texture may have been referenced again between the unref that started the timer and this
    // tick.
    if (_refs != 0)
        return;
    delete this;
}

kuTexture* kuTexture::find(const char16_t* path) { return path ? table().find(path) : nullptr; }
kuTexture* kuTexture::findForIcon(const ku::landbook::Icon& icon) { return table().find(icon.getAddress()); }
int kuTexture::tableCount() { return table().count(); }

void kuTexture::setResourceRoot(const std::string& folder) { sResourceRoot = folder; }
void kuTexture::setCacheFolder(const std::string& folder) { sCacheFolder = folder; }
void kuTexture::setSessionCookieSource(SessionCookie (*source)()) { sCookieSource = source; }
kuTexture* kuTexture::notFound() { return sNotFound; }
void kuTexture::setNotFound(kuTexture* t) { sNotFound = t; }

// Takes the first that is set: the folder given to setCacheFolder, the cache path option, then a
// folder below the user's cache directory. Empty when none of them is known.
std::string kuTexture::cacheFolder()
{
    if (!sCacheFolder.empty())
        return sCacheFolder;
    std::string path = toUtf8(SystemOptions::sInstance.cachePath);
    if (!path.empty())
        return path;
    const std::string base = ku::UserFolders::cacheHome();
    return base.empty() ? std::string() : base + "/Solvane";
}

void kuTexture::addObserver(Observer* o)
{
    if (o && std::find(_observers.begin(), _observers.end(), o) == _observers.end())
        _observers.push_back(o);
}

void kuTexture::removeObserver(Observer* o) { _observers.erase(std::remove(_observers.begin(), _observers.end(), o), _observers.end()); }

void kuTexture::notify(int error)
{
    // Walks a copy, because textureChanged may add or remove observers, which would invalidate
    // iterators into _observers.
    std::vector<Observer*> copy = _observers;
    for (Observer* o : copy)
        if (o->active)
            o->textureChanged(this, error);
}

void kuTexture::refresh()
{
    // Files below res/ are not read again after the load in the constructor.
    if (!isResource(_path))
        load();
}

void kuTexture::load()
{
    if (ku::Network::Fetcher::isLocal(_path)) {
        std::string file = isResource(_path)
                               ? (sResourceRoot.empty() ? programFolder() : sResourceRoot) + "/" + toUtf8(_path)
                               : toUtf8(_path);
        struct stat st {};
        // A missing file still goes on to createOnMainThread, where loading fails and sets the
        // failed state. The time of -1 makes the next load try again whatever the file's time is.
        if (::stat(file.c_str(), &st) != 0) {
            _lastModified.clear();
            _modificationTime = -1;
        } else {
            time_t m = st.st_mtime;
            // Only a strictly later time reloads: with 1000 remembered, 1000 returns here and 1005
            // goes on.
            if (m != -1 && _modificationTime != -1 && difftime(m, _modificationTime) <= 0)
                return;
            _modificationTime = m;
            char text[64] = {};
            struct tm local {};
            localtime_r(&m, &local);
            strftime(text, sizeof text, "%c", &local);
            _lastModified = fromAscii(text);
        }
        createOnMainThread(file, false);
        return;
    }
    // One download at a time; a refresh during a running fetch adds nothing.
    if (_fetcher)
        return;
    std::vector<ku::Network::Fetcher::Header> headers;
    if (_sessionCookie) {
        // The session cookie goes only to the data service that set it.
        SessionCookie c = sCookieSource ? sCookieSource() : streamServerCookie();
        std::string host;
        uint16_t port = 0;
        bool secure = false;
        std::string path;
        // Host and port must both equal the cookie's own, and an address that cannot be split gets
        // no cookie.
        if (!c.name.empty() && ku::Network::Fetcher::splitUrl(toUtf8(_path), host, port, secure, path) &&
            host == c.host && port == c.port)
            headers.push_back({2, c.name, c.value});
    }
    // Sends back the time kept from the last download, so that a server can answer that nothing
    // changed; onFetched then keeps the present texture.
    if (!_lastModified.empty())
        headers.push_back({0, "If-Modified-Since:" + toUtf8(_lastModified), {}});
    _fetcher = ku::Network::Fetcher::fetch(_path, headers.data(), int(headers.size()), &kuTexture::fetchCallback, this);
    // The fetch may be finished when the call returns. A fetcher still held would make every later
    // load of this address return early.
    if (_fetcher && _fetcher->state() == ku::Network::Fetcher::kFinished)
        _fetcher.reset();
}

void kuTexture::fetchCallback(ku::Network::Fetcher* f, void* context)
{
    static_cast<kuTexture*>(context)->onFetched(f);
}

void kuTexture::onFetched(ku::Network::Fetcher* f)
{
    // Keeps the fetcher alive through this call.
    std::shared_ptr<ku::Network::Fetcher> keep = _fetcher;
    if (f->error() == 0 && f->state() == ku::Network::Fetcher::kFinished && f->data() && f->size() > 0) {
        bool found = false;
        for (const std::string& h : f->headers()) {
            size_t at = h.find("Last-Modified");
            if (at == std::string::npos)
                continue;
            // The search starts after the 13 characters of the name; the value begins at the first
            // non-blank after the colon. A blank value leaves _lastModified empty, so the next
            // request goes out without a condition.
            size_t colon = h.find(':', at + 13);
            if (colon == std::string::npos)
                continue;
            size_t start = h.find_first_not_of(" \t\r\n", colon + 1);
            _lastModified = start == std::string::npos ? std::u16string() : fromAscii(h.substr(start));
            _modificationTime = -1;
            found = true;
            break;
        }
        if (!found) {
            time_t now = time(nullptr);
            struct tm utc {};
            gmtime_r(&now, &utc);
            char text[64] = {};
            asctime_r(&utc, text);
            _lastModified = fromAscii(text);
            _modificationTime = now;
        }
        writeTemporaryFile(f->data(), f->size());
    } else if (f->error() == 0) {
        // Not modified (or empty): the old texture stays, only the stamp moves.
        _fetcher.reset();
        // Without the new stamp getTexture would find this texture out of date at each call and
        // fetch again.
        _refreshStamp = ku::landbook::Icon::sRefreshStamp.load();
        return;
    } else {
        if (_textureId > 0 && _vc)
            _vc->deleteTexture(_textureId);
        _status = kLoadFailed;
        // A negative id makes bind fall back to the not-found texture.
        _textureId = -1;
    }
    // After a download this reports that the bytes have arrived; createFromFile sends its own
    // notice once the texture is uploaded.
    notify(f->error());
    renderSide::requestRedraw(3);
    _fetcher.reset();
}

void kuTexture::writeTemporaryFile(const uint8_t* bytes, size_t size)
{
    // A private file of a unique name per download, so no download overwrites
    // another one before it was read and nothing is left readable by others.
    std::string folder = cacheFolder();
    ::mkdir(folder.c_str(), 0700);
    std::string name = folder + "/.__solvane.XXXXXX";
    // mkstemp writes the final name into its argument, so it needs a writable buffer ending in
    // zero.
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    int fd = ::mkstemp(buffer.data());
    if (fd < 0)
        return;
    bool ok = true;
    size_t done = 0;
    // write may take fewer bytes than asked, so each round goes on from done. A result of zero or
    // below ends the loop, and the partial file is removed.
    while (done < size && ok) {
        ssize_t n = ::write(fd, bytes + done, size - done);
        ok = n > 0;
        if (ok)
            done += size_t(n);
    }
    ::close(fd);
    if (!ok) {
        ::unlink(buffer.data());
        return;
    }
    // True passes the duty to delete the file on to the queued record.
    createOnMainThread(buffer.data(), true);
}

void kuTexture::createOnMainThread(const std::string& file, bool removeAfter)
{
    auto* m = new SyncCreateTexture();
    m->texture = this;
    m->file = file;
    m->removeAfter = removeAfter;
    // Must come before execute: run takes the record off this list and deletes it, so a later push
    // could store a dangling pointer.
    _pendingCreates.push_back(m);
    ku::Timer::execute(m, false);
}

// Makes the outermost pixels transparent. Wrapping is set to clamp, which repeats the edge pixels
// beyond the image, so an opaque border would be drawn out into streaks. Formats other than the
// two below are left as they are.
void kuTexture::clearBorderAlpha(qxImage* image)
{
    if (!RenderingOptions::sInstance.olayEdgeTransparency.get() || !image || !image->_pImage)
        return;
    const int w = int(image->_px), h = int(image->_py);
    int alphaByte = -1, pixelBytes = 0;
    if (image->_pfmt == QX_GFX_TEXTURE_FORMAT_LA_88_16) {
        alphaByte = 1;
        pixelBytes = 2;
    } else if (image->_pfmt == QX_GFX_TEXTURE_FORMAT_RGBA_8888_32) {
        alphaByte = 3;
        pixelBytes = 4;
    }
    if (alphaByte < 0 || w <= 0 || h <= 0)
        return;
    const int row = image->_bytesPerRow > 0 ? image->_bytesPerRow : w * pixelBytes;
    // For a 4 x 4 RGBA image with 16 bytes a row, the alpha of pixel (3, 1) is at 16 + 3 * 4 + 3 =
    // 31.
    auto clear = [&](int x, int y) { image->_pImage[size_t(y) * size_t(row) + size_t(x * pixelBytes + alphaByte)] = 0; };
    const bool second = RenderingOptions::sInstance.olay2EdgeTransparency.get();
    for (int x = 0; x < w; ++x) {
        clear(x, 0);
        clear(x, h - 1);
        // The second ring is cleared only from a size of 3 up, where a middle row or column
        // exists.
        if (second && h >= 3) {
            clear(x, 1);
            clear(x, h - 2);
        }
    }
    for (int y = 0; y < h; ++y) {
        clear(0, y);
        clear(w - 1, y);
        if (second && w >= 3) {
            clear(1, y);
            clear(w - 2, y);
        }
    }
}

void kuTexture::createFromFile(const std::string& file)
{
    // Shared way out for failures. The stamp is the highest unsigned 32-bit value, so getTexture
    // does not find the texture out of date and retry it at each request.
    auto fail = [&] {
        if (_image)
            _image->unref();
        _image = nullptr;
        _textureId = -1;
        _status = kLoadFailed;
        _refreshStamp = 0xFFFFFFFFu;
    };
    // The old texture goes before the new file is read, so after a failed reload the not-found
    // texture shows and not the old picture.
    if (_textureId > 0 && _vc)
        _vc->deleteTexture(_textureId);
    if (_textureId > 0)
        _textureId = 0;
    _status = kPending;
    if (_image)
        _image->unref();
    _image = qxCreateImage(nullptr);
    if (!_image || !_image->loadFile(file.c_str()) || _image->_px == 0 || _image->_py == 0)
        return fail();
    // Four-bit palette indices (PNG writes small palettes so) widened to a
    // byte each: the kit converts those to colours.
    if (_image->_pfmt == QX_GFX_TEXTURE_FORMAT_X_4 && _image->getClut()) {
        qxImage* wide = qxCreateImage(nullptr);
        if (!wide || !wide->setup(nullptr, QX_GFX_TEXTURE_FORMAT_X_8, int(_image->_order), _image->_px, _image->_py)) {
            if (wide)
                wide->unref();
            return fail();
        }
        for (uint32_t y = 0; y < _image->_py; ++y) {
            const uint8_t* in = _image->_pImage + size_t(y) * size_t(_image->_bytesPerRow);
            uint8_t* out = wide->_pImage + size_t(y) * size_t(wide->_bytesPerRow);
            // Two pixels share a byte, the even one in the high half: 0xA3 gives index 10, then 3.
            for (uint32_t x = 0; x < _image->_px; ++x)
                out[x] = (x & 1) ? in[x / 2] & 0x0F : in[x / 2] >> 4;
        }
        wide->setClut(_image->getClut());
        _image->unref();
        _image = wide;
    }
    int w = int(_image->_px), h = int(_image->_py);
    // Taken before any scaling, because getSubImageRect measures icon parts in pixels of the
    // decoded image.
    _imageWidth = w;
    _imageHeight = h;
    int maxSize = RenderingOptions::sInstance.maxTextureSize.get();
    // With no positive option the device's limit applies, and 2048 if that is unknown too.
    if (maxSize <= 0)
        maxSize = _vc ? int(_vc->getCapability(QX_GFX_CAPABILITY_MAX_TEXTURE_SIZE)) : 2048;
    if (maxSize <= 0)
        maxSize = 2048;
    // Shrinks the longer side to the limit and the other in proportion: 4096 x 1000 with a limit
    // of 2048 becomes 2048 x 500, and rounding up then makes it 2048 x 512. The 64-bit product
    // avoids overflow.
    if (w > maxSize) {
        h = int(int64_t(maxSize) * h / w);
        w = maxSize;
    }
    if (h > maxSize) {
        w = int(int64_t(maxSize) * w / h);
        h = maxSize;
    }
    w = nextPowerOfTwo(w);
    h = nextPowerOfTwo(h);
    if (RenderingOptions::sInstance.forceSquareTextures.get())
        w = h = std::max(w, h);
    if (uint32_t(w) != _image->_px || uint32_t(h) != _image->_py) {
        qxImage* scaled = qxCreateImage(nullptr);
        if (!scaled || !scaled->scale(w, h, _image)) {
            if (scaled)
                scaled->unref();
            return fail();
        }
        _image->unref();
        _image = scaled;
    }
    // Clearing the border needs an alpha channel. Grey images get one by hand, set to opaque; the
    // others are converted to RGBA.
    if (_edgeTransparent) {
        qxImage* converted = qxCreateImage(nullptr);
        bool ok = converted != nullptr;
        if (ok && _image->_pfmt == QX_GFX_TEXTURE_FORMAT_L_8) {
            ok = converted->setup(nullptr, QX_GFX_TEXTURE_FORMAT_LA_88_16, int(_image->_order), _image->_px, _image->_py);
            if (ok)
                for (uint32_t y = 0; y < _image->_py; ++y)
                    for (uint32_t x = 0; x < _image->_px; ++x) {
                        uint8_t* d = converted->_pImage + size_t(y) * size_t(converted->_bytesPerRow) + 2 * x;
                        d[0] = _image->_pImage[size_t(y) * size_t(_image->_bytesPerRow) + x];
                        d[1] = 255;
                    }
        } else if (ok) {
            ok = converted->convert(QX_GFX_TEXTURE_FORMAT_RGBA_8888_32, _image);
        }
        if (!ok) {
            if (converted)
                converted->unref();
            // Written out instead of calling fail, because the status differs.
            _status = kUnsupportedFormat;
            _image->unref();
            _image = nullptr;
            _textureId = -1;
            _refreshStamp = 0xFFFFFFFFu;
            return;
        }
        _image->unref();
        _image = converted;
        clearBorderAlpha(_image);
    }
    int levels = 0;
    if (RenderingOptions::sInstance.mipMapEnable.get() && !_image->_pClut) {
        // Counts the halvings of the longer side down to 1: 256 x 64 gives 9 levels. Images with a
        // palette get none, since averaging indices would give unrelated colours.
        int m = std::max(w, h);
        while (m > 0) {
            ++levels;
            m >>= 1;
        }
    }
    if (!_vc)
        return fail();
    _textureId = _vc->createMipmappedTexture(w, h, _image->_pfmt, 0, 0, levels);
    if (_textureId <= 0)
        return fail();
    _vc->loadTextureImage(_textureId, _image, 0);
    qxImage* previous = _image;
    // The extra reference balances the unref of previous in and after the loop, so _image itself
    // stays alive for getIconPixels.
    previous->ref();
    for (int level = 1; level < levels; ++level) {
        qxImage* next = qxCreateImage(nullptr);
        if (!next || !next->makeNextMipLevel(previous)) {
            if (next)
                next->unref();
            break;
        }
        // Each level is cleared anew, because averaging mixes the transparent border with opaque
        // neighbours.
        if (_edgeTransparent)
            clearBorderAlpha(next);
        _vc->loadTextureImage(_textureId, next, level);
        previous->unref();
        previous = next;
    }
    previous->unref();
    _vc->setTextureMagFilter(_textureId, QX_GFX_TEXTURE_FILTER_LINEAR);
    _vc->setTextureWrap(_textureId, QX_GFX_TEXTURE_WRAP_CLAMP, QX_GFX_TEXTURE_WRAP_CLAMP);
    _vc->setTextureMinFilter(_textureId, RenderingOptions::sInstance.anisotropyEnable.get() || levels != 0
                                              ? QX_GFX_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR
                                              : QX_GFX_TEXTURE_FILTER_LINEAR);
    _status = kReady;
    // Resources get the highest stamp, as they are not refreshed; the others take the current one
    // and become out of date when an icon carries a higher stamp.
    _refreshStamp = isResource(_path) ? 0xFFFFFFFFu : ku::landbook::Icon::sRefreshStamp.load();
    notify(0);
    renderSide::requestRedraw(3);
}

bool kuTexture::bind(int unit)
{
    if (_textureId < 0) {
        if (sNotFound && sNotFound != this)
            sNotFound->bind(unit);
        return false;
    }
    if (_textureId == 0 || !_vc)
        return false;
    _vc->bindTexture(_textureId, unit);
    return true;
}

void kuTexture::getSubImageRect(const ku::landbook::Icon& icon, float& u, float& v, float& du, float& dv) const
{
    // Leaves the outputs untouched, so callers set them to the whole image first.
    if (!_image || _imageWidth <= 0 || _imageHeight <= 0)
        return;
    // The icon's part of a palette image, in pixels of the decoded image.
    const float w = float(_imageWidth), h = float(_imageHeight);
    // The part ends one pixel short of the icon's width and height. In an image 256 pixels wide,
    // an icon with x = 32 and width 32 gets u = 0.125 and du = 31 / 256. Sizes of zero or less
    // mean the whole side.
    du = icon.getW() > 0 ? float(icon.getW() - 1) / w : 1.0f;
    dv = icon.getH() > 0 ? float(icon.getH() - 1) / h : 1.0f;
    u = icon.getX() > 0 ? float(icon.getX()) / w : 0.0f;
    v = icon.getY() > 0 ? float(icon.getY()) / h : 0.0f;
}

void kuTexture::setStripTexCoords(const ku::landbook::Icon& icon, qxVertexArray* strip) const
{
    if (!strip || !_image)
        return;
    const uint32_t n = strip->getVertexCount();
    // The vertices come in pairs, upper and lower, so an odd count does not fit, and a count of 2
    // would divide by zero below.
    if (n < 4 || (n & 1))
        return;
    float u = 0, v = 0, du = 1, dv = 1;
    getSubImageRect(icon, u, v, du, dv);
    // n vertices form n / 2 pairs with n / 2 - 1 steps between them: 6 vertices and du = 1 give a
    // step of 0.5 and u offsets of 0, 0.5 and 1.
    const float step = 2 * du / float(n - 2);
    for (uint32_t k = 0; 2 * k < n; ++k) {
        strip->setTextureCoord(0, 2 * k, qxVec2f(u + float(k) * step, v));
        strip->setTextureCoord(0, 2 * k + 1, qxVec2f(u + float(k) * step, v + dv));
    }
}

// Returns a pointer into _image, which stays valid until the image is replaced or the texture is
// deleted. width and height describe the icon's part, rowPitch a row of the whole image. On null
// the outputs are not set.
const uint8_t* kuTexture::getIconPixels(const ku::landbook::Icon& icon, int& width, int& height, int& rowPitch,
                                        int& bytesPerPixel)
{
    if (!_image || !_image->_pImage)
        return nullptr;
    float u = 0, v = 0, du = 1, dv = 1;
    getSubImageRect(icon, u, v, du, dv);
    const int wi = int(_image->_px), hi = int(_image->_py);
    // The fractions refer to the decoded size but are applied to the scaled image. For 100 pixels
    // scaled to 128, an icon with x = 50 and width 25 starts at 64 and is 31 pixels wide.
    width = int(float(wi) * du + 0.5f);
    height = int(float(hi) * dv + 0.5f);
    const int left = int(float(wi) * u + 0.5f);
    const int top = int(float(hi) * v + 0.5f);
    const int b = int(_image->_bitsRed + _image->_bitsGrn + _image->_bitsBlu + _image->_bitsAlpha + _image->_bitsInt +
                      _image->_bitsIdx + _image->_bitsDepth) /
                  8;
    rowPitch = wi * b;
    bytesPerPixel = b;
    if (_image->_order != QX_GFX_IMAGE_ORDER_DEFAULT)
        _image->reorderComponents();
    return _image->_pImage + size_t(rowPitch) * size_t(top) + size_t(b) * size_t(left);
}

// ------------------------------------------------------------ drawing helpers

qxVertexArray* kuCreateVertexArray(qxVisualContext* vc, uint32_t vertexCount, unsigned texSets, uint32_t usage)
{
    qxMetaObject* meta = qxVertexArray::getMetaObject();
    if (!meta || vertexCount == 0)
        return nullptr;
    auto* a = dynamic_cast<qxVertexArray*>(meta->createInstance(qxGetDefaultMemoryPool()));
    if (!a)
        return nullptr;
    // A result of 0 from configure means failure. On success the caller owns the reference and
    // must unref it.
    if (a->configure(qxVertexFormat::make(qxVertexFormat::kPosition, 0, 0, texSets, 0), vertexCount, usage, vc) == 0) {
        a->unref();
        return nullptr;
    }
    return a;
}

void kuTexture::bindWhite(qxVisualContext* vc)
{
    // Binds no texture: with unit 0 off, geometry shows its plain colour.
    if (vc)
        vc->setTextureEnabled(0, false);
}

void kuTexture::releaseQuad()
{
    if (sQuad)
        sQuad->unref();
    sQuad = nullptr;
}

void kuTexture::drawTexturedQuad(qxVisualContext* vc, int textureId, int width, int height)
{
    if (!vc)
        return;
    if (!sQuad) {
        sQuad = kuCreateVertexArray(vc, 4, 1, 2);
        if (!sQuad)
            return;
        // Zigzag order, so that a strip of two triangles covers the square.
        const float corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (uint32_t i = 0; i < 4; ++i) {
            sQuad->setPosition(i, qxVec3f(corners[i][0], corners[i][1], 0));
            sQuad->setTextureCoord(0, i, qxVec2f(corners[i][0], corners[i][1]));
        }
    }
    int vx, vy, vw, vh;
    float vn, vf;
    vc->getViewport(vx, vy, vw, vh, vn, vf);
    // The state changed below is read first and put back at the end, so a caller can draw this in
    // the middle of a frame.
    const bool depthTest = vc->getDepthTestEnabled();
    const bool depthWrite = vc->getDepthWriteEnabled();
    const bool blending = vc->getBlendingEnabled();
    const bool culling = vc->getCullingEnabled();
    const bool texturing = vc->getTextureEnabled(0);
    const int bound = vc->getBoundTexture(0);
    vc->pushMatrix(QX_GFX_MATRIX_STACK_MODELVIEW);
    vc->pushMatrix(QX_GFX_MATRIX_STACK_TEXTURE_0);
    vc->pushMatrix(QX_GFX_MATRIX_STACK_PROJECTION);
    vc->setDepthTestEnabled(false);
    vc->setDepthWriteEnabled(false);
    vc->setBlendingEnabled(true);
    vc->setCullingEnabled(false);
    vc->setTextureEnabled(0, true);
    vc->bindTexture(textureId, 0);
    vc->setViewport(0, 0, width, height, 0, 1.0f);
    qxMatrix44f m;
    // Maps the unit square of the quad to the whole viewport of width by height pixels.
    m.makeOrthographic(0, 1, 0, 1, -1, 1);
    vc->setMatrix(QX_GFX_MATRIX_STACK_PROJECTION, m);
    m.makeIdentity();
    vc->setMatrix(QX_GFX_MATRIX_STACK_MODELVIEW, m);
    vc->setMatrix(QX_GFX_MATRIX_STACK_TEXTURE_0, m);
    vc->setColorPacked(0xFFFFFFFF);
    vc->clear(QX_GFX_RENDER_BUFFER_BITS_DEPTH);
    vc->setVertexStream(sQuad);
    vc->drawWithoutIndexArray(QX_GFX_DRAW_TRIANGLE_STRIP, 2, 0);
    // Depth writing must be on for a clear to reach the depth buffer. The buffer is filled with 0,
    // the near end, and the clear value is then set to 1.0 for later clears.
    vc->setDepthWriteEnabled(true);
    vc->setClearDepth(0);
    vc->clear(QX_GFX_RENDER_BUFFER_BITS_DEPTH);
    vc->setClearDepth(1.0f);
    vc->setDepthTestEnabled(depthTest);
    vc->setDepthWriteEnabled(depthWrite);
    vc->setBlendingEnabled(blending);
    vc->setCullingEnabled(culling);
    vc->setTextureEnabled(0, texturing);
    vc->bindTexture(bound, 0);
    vc->setViewport(vx, vy, vw, vh, vn, vf);
    vc->popMatrix(QX_GFX_MATRIX_STACK_PROJECTION);
    vc->popMatrix(QX_GFX_MATRIX_STACK_TEXTURE_0);
    vc->popMatrix(QX_GFX_MATRIX_STACK_MODELVIEW);
}

// ------------------------------------------------------------ the icon texture manager

kuIconTextureManager* kuIconTextureManager::createSingleton(qxVisualContext* vc)
{
    // A second call returns the existing manager and ignores its vc.
    if (sManager)
        return sManager;
    sManager = new kuIconTextureManager(vc);
    auto icon = ku::landbook::Icon::create(u"res/notfound.png");
    if (icon)
        sNotFound = new kuTexture(*icon, vc, true);
    return sManager;
}

kuIconTextureManager* kuIconTextureManager::getSingleton() { return sManager; }

void kuIconTextureManager::destroySingleton()
{
    kuIconTextureManager* m = sManager;
    // Cleared first, so that any unref from here on deletes at once and does not wait for a timer
    // tick.
    sManager = nullptr;
    if (sNotFound) {
        kuTexture* t = sNotFound;
        sNotFound = nullptr;
        delete t;
    }
    // The textures nobody holds (those made only to answer a question, or
    // whose last holder let go this tick) go with the manager; the others
    // go when their last holder lets go.
    for (kuTexture* t : table().all())
        if (t->_refs == 0)
            delete t;
    delete m;
}

// Takes no reference for the caller; a texture nobody references stays in the table until
// destroySingleton. As the path alone is the key, edgeTransparent counts only for the request that
// creates the texture.
kuTexture* kuIconTextureManager::getTexture(const ku::landbook::Icon& icon, bool edgeTransparent)
{
    if (kuTexture* t = kuTexture::findForIcon(icon)) {
        // refresh only starts the reload, so the texture returned may still show the old picture.
        if (t->refreshStamp() < icon.getRefreshStamp())
            t->refresh();
        return t;
    }
    return new (std::nothrow) kuTexture(icon, _vc, edgeTransparent);
}

} // namespace ku::ZARN
