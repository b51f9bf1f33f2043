#pragma once

// Images named by a path or an address as textures of the visual context,
// shared by everybody who names the same path through one global table.
// Local files and the program's "res/" files are read directly; addresses are
// fetched over HTTP, revalidated with If-Modified-Since, written to a private
// file in the cache folder and loaded from there. Decoding and upload always
// run on the main thread.
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bedrock/Timer.h"
#include "landbook/Icon.h"

class qxVisualContext;
class qxVertexArray;
class qxImage;

namespace ku::Network {
class Fetcher;
}

namespace ku::ZARN {

class kuTexture : public ku::Timer {
public:
    enum TextureStatus : uint32_t {
        kPending = 0xC0000001u,
        kReady = 0,
        kLoadFailed = 0xC0000014u,
        kUnsupportedFormat = 0xC0000005u,
    };

    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void textureChanged(kuTexture* texture, int error) = 0;
        bool active = true;
    };

    // Starts loading; the texture joins the table unless its path is there
    // already. The reference count starts at 0.
    kuTexture(const ku::landbook::Icon& icon, qxVisualContext* vc, bool edgeTransparent);
    ~kuTexture() override;

    void ref() { ++_refs; }
    // The last release deletes the texture one timer tick later.
    void unref();
    int refCount() const { return _refs; }

    static kuTexture* find(const char16_t* path);
    static kuTexture* findForIcon(const ku::landbook::Icon& icon);
    // Entries of the table (tests).
    static int tableCount();

    void refresh();
    bool bind(int unit);
    void getSubImageRect(const ku::landbook::Icon& icon, float& u, float& v, float& du, float& dv) const;
    void setStripTexCoords(const ku::landbook::Icon& icon, qxVertexArray* strip) const;
    const uint8_t* getIconPixels(const ku::landbook::Icon& icon, int& width, int& height, int& rowPitch,
                                 int& bytesPerPixel);

    void addObserver(Observer* o);
    void removeObserver(Observer* o);

    uint32_t status() const { return _status; }
    int textureId() const { return _textureId; }
    int imageWidth() const { return _imageWidth; }
    int imageHeight() const { return _imageHeight; }
    qxImage* image() const { return _image; }
    uint32_t refreshStamp() const { return _refreshStamp; }
    const std::u16string& path() const { return _path; }
    const std::u16string& lastModified() const { return _lastModified; }
    bool fetchInFlight() const { return _fetcher != nullptr; }
    bool sendsSessionCookie() const { return _sessionCookie; }

    // Debug view of a texture over the viewport (0, 0, width, height); every
    // state it touches is restored.
    static void drawTexturedQuad(qxVisualContext* vc, int textureId, int width, int height);
    static void releaseQuad();
    // Makes unit 0 draw the plain colour, as a white texture would.
    static void bindWhite(qxVisualContext* vc);

    // The folder that "res/" paths name (the program's folder by default).
    static void setResourceRoot(const std::string& folder);
    // The folder of downloaded files (the system options' cache path by default).
    static void setCacheFolder(const std::string& folder);
    static std::string cacheFolder();
    // The not-found texture (made by the icon texture manager).
    static kuTexture* notFound();
    static void setNotFound(kuTexture* t);
    // The session cookie sent to the data service: name, value, and the host
    // it belongs to; tests replace it (null restores the stream server's).
    struct SessionCookie {
        std::string host;
        uint16_t port = 0;
        std::string name, value;
    };
    static void setSessionCookieSource(SessionCookie (*source)());

    void timeout() override;

private:
    friend struct SyncCreateTexture;
    void load();
    static void fetchCallback(ku::Network::Fetcher* f, void* context);
    void onFetched(ku::Network::Fetcher* f);
    void writeTemporaryFile(const uint8_t* bytes, size_t size);
    void createOnMainThread(const std::string& file, bool removeAfter);
    void createFromFile(const std::string& file);
    void clearBorderAlpha(qxImage* image);
    void notify(int error);

    uint32_t _hash = 0;
    uint32_t _status = kPending;
    qxImage* _image = nullptr;
    qxVisualContext* _vc;
    std::u16string _path;
    int _imageWidth = -1, _imageHeight = -1;
    int _textureId = 0;
    bool _edgeTransparent;
    bool _sessionCookie = false;
    std::vector<Observer*> _observers;
    uint32_t _refreshStamp = 0xFFFFFFFFu;
    std::shared_ptr<ku::Network::Fetcher> _fetcher;
    std::u16string _lastModified;
    time_t _modificationTime = -1;
    int _refs = 0;
    bool _inTable = false;
    // Creations waiting for the main thread; the destructor lets go of them.
    std::vector<struct SyncCreateTexture*> _pendingCreates;
    kuTexture* _next = nullptr;  // the table's bucket chain
    friend class TextureTable;
    friend class kuIconTextureManager;
};

// A kit vertex array of the visual context's class with positions and
// texSets sets of texture coordinates; null when it cannot be made.
qxVertexArray* kuCreateVertexArray(qxVisualContext* vc, uint32_t vertexCount, unsigned texSets, uint32_t usage);

class kuIconTextureManager {
public:
    static kuIconTextureManager* createSingleton(qxVisualContext* vc);
    static kuIconTextureManager* getSingleton();
    static void destroySingleton();

    // The texture of an icon's address, refreshed when the icon is newer;
    // no reference is added.
    kuTexture* getTexture(const ku::landbook::Icon& icon, bool edgeTransparent);
    qxVisualContext* visualContext() const { return _vc; }

private:
    explicit kuIconTextureManager(qxVisualContext* vc) : _vc(vc) {}
    qxVisualContext* _vc;
};

} // namespace ku::ZARN
