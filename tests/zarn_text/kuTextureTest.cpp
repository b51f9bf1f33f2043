// Textures by path: local files with sizes, mip levels and edge alpha, the
// program's resources, refreshes of unchanged and changed files, and
// addresses on a loopback server: first fetch, a 304 on revalidation, the
// not-found image for a 404 and for a corrupt image, the session cookie only
// for the data service, and no file left outside the cache folder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "TextTestSupport.h"
#include "bedrock/Timer.h"
#include "core/kuOptions.h"
#include "qxGfxEnums.h"
#include "qxImage.h"
#include "render/texture/kuTexture.h"

// After the kit: the resolver headers it brings define names the kit's enums use.
#include <httplib.h>

using namespace ku::ZARN;
namespace fs = std::filesystem;

namespace {

// A PNG of one colour type (0 grey, 6 RGBA) with a plain pattern.
std::string png(int w, int h, int colourType)
{
    // Colour type 6 gets four bytes per pixel and any other type one, so the helper suits types 0
    // and 6.
    const int channels = colourType == 6 ? 4 : 1;
    std::string raw;
    for (int y = 0; y < h; ++y) {
        // In a PNG each row starts with a filter byte; 0 says that the pixels follow as they are.
        raw += char(0);
        // Values wrap at 256, and the fourth channel is a constant 255, so an RGBA image is fully
        // opaque.
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) raw += char(c == 3 ? 255 : (x * 7 + y * 3 + c * 50) & 0xFF);
    }
    // compressBound gives the worst case; compress writes the true length back into size, and the
    // resize cuts off the unused tail.
    uLongf size = compressBound(uLong(raw.size()));
    std::string z(size, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
    z.resize(size);
    // PNG numbers are big-endian: 300 becomes 00 00 01 2C.
    auto be = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    auto chunk = [&](const std::string& type, const std::string& body) {
        std::string tb = type + body;
        // The length counts the body alone, while the checksum covers the type and the body.
        return be(uint32_t(body.size())) + tb + be(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(tb.data()), uInt(tb.size()))));
    };
    // After width and height come bit depth 8, the colour type, and zeros for the compression,
    // filter and interlace methods, 13 bytes in all.
    std::string ihdr = be(uint32_t(w)) + be(uint32_t(h)) + std::string{8, char(colourType), 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", z) + chunk("IEND", "");
}

// A loopback server on its own thread that notes the headers of each icon request. Handlers run on
// the server's threads while the test reads, so the two vectors are guarded by the mutex and the
// hit count is atomic.
struct ImageServer {
    httplib::Server http;
    std::thread thread;
    int port = 0;
    std::mutex lock;
    std::vector<std::string> ifModifiedSince, cookies;
    std::atomic<int> hits{0};
    // The constructor returns once the server is running, so a test can send a request straight
    // away.
    ImageServer()
    {
        // The route matches the path without its query, so "/icon.png?plain" lands here too.
        http.Get("/icon.png", [&](const httplib::Request& req, httplib::Response& res) {
            ++hits;
            std::lock_guard<std::mutex> g(lock);
            ifModifiedSince.push_back(req.get_header_value("If-Modified-Since"));
            cookies.push_back(req.get_header_value("Cookie"));
            // A 304 carries no image, so the client has to go on with the one it holds.
            if (req.get_header_value("If-Modified-Since") == "Wed, 21 Oct 2015 07:28:00 GMT") {
                res.status = 304;
                return;
            }
            // The value goes out with extra leading blanks; lastModified() is expected to hold the
            // date without them.
            res.set_header("Last-Modified", "   Wed, 21 Oct 2015 07:28:00 GMT");
            res.set_content(png(16, 8, 6), "image/png");
        });
        // Half of a valid PNG under a successful response: the transfer works, and the failure has
        // to come from decoding.
        http.Get("/corrupt.png", [&](const httplib::Request&, httplib::Response& res) {
            std::string bytes = png(16, 16, 6);
            bytes.resize(bytes.size() / 2);
            res.set_content(bytes, "image/png");
        });
        // The port is picked and bound before the thread starts, so url() can use it as soon as
        // the constructor is done.
        port = http.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { http.listen_after_bind(); });
        while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ImageServer()
    {
        // Stopping makes listen_after_bind() return; without it the join would wait for ever.
        http.stop();
        thread.join();
    }
    // Widening byte by byte holds for ASCII paths, which is what the tests pass.
    std::u16string url(const std::string& path) const
    {
        std::string s = "http://127.0.0.1:" + std::to_string(port) + path;
        return std::u16string(s.begin(), s.end());
    }
};

// testCookie() takes no arguments, so the port reaches it through this variable; a test sets it
// before installing the source.
int sCookiePort = 0;
kuTexture::SessionCookie testCookie() { return {"127.0.0.1", uint16_t(sCookiePort), "SessionId", "s3cret"}; }

// Gives each test its own folder, context and texture manager. Tests make textures through
// texture(), which pumps the timer manager until loading ends, and TearDown() deletes what was
// collected in made.
class TextureTest : public ::testing::Test {
protected:
    // The not-found image and both folder settings are in place before the manager is created. The
    // pump then runs until the not-found texture is ready, because tests compare its id with what
    // a failed texture binds.
    void SetUp() override
    {
        context = makeTextContext(64, 64);
        ASSERT_NE(context, nullptr);
        // The process id keeps test processes running at the same time apart; the removal clears
        // what an earlier run with the same id may have left.
        folder = fs::temp_directory_path() / ("textures-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder / "cache");
        fs::create_directories(folder / "program" / "res");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // anything loads it.
        std::ofstream(folder / "program" / "res" / "notfound.png", std::ios::binary) << png(4, 4, 6);
        kuTexture::setResourceRoot((folder / "program").string());
        kuTexture::setCacheFolder((folder / "cache").string());
        manager = kuIconTextureManager::createSingleton(context);
        pumpUntil([] { return kuTexture::notFound() && kuTexture::notFound()->status() == kuTexture::kReady; });
    }
    // Textures go first, while the manager and the context still exist. The cookie source and the
    // size limit are static and would carry over into the next test, so they are reset. Posted
    // work is pumped before the context is let go.
    void TearDown() override
    {
        for (kuTexture* t : made) delete t;
        kuIconTextureManager::destroySingleton();
        kuTexture::setSessionCookieSource(nullptr);
        RenderingOptions::sInstance.maxTextureSize.setValue(0);
        auto& m = ku::PumpedTimerManager::defaultManager();
        m.pump();
        if (context)
            context->unref();
        fs::remove_all(folder);
    }
    // Runs posted work on the test's own thread until done() holds or the rounds are used up: 5
    // seconds make 500 rounds, each passing 0.01 to the wait. With a condition that stays false it
    // serves as a short delay, as 0.05 makes 5 rounds. The result is done() asked once more, so
    // running out of rounds yields false.
    template <class F>
    bool pumpUntil(F done, double seconds = 5)
    {
        auto& m = ku::PumpedTimerManager::defaultManager();
        for (int i = 0; i < int(seconds * 100) && !done(); ++i) {
            m.waitForPosted(0.01);
            m.pump();
        }
        return done();
    }
    // Builds the texture directly, not through the manager, and waits until it is no longer
    // pending and no fetch runs. If the time runs out it still returns the texture, and the
    // caller's status check fails.
    kuTexture* texture(const std::u16string& href, bool edge = false, int number = 0)
    {
        auto icon = ku::landbook::Icon::create(number, href.c_str());
        auto* t = new kuTexture(*icon, context, edge);
        made.push_back(t);
        pumpUntil([&] { return t->status() != kuTexture::kPending && !t->fetchInFlight(); });
        return t;
    }
    std::u16string file(const std::string& name, const std::string& bytes)
    {
        fs::path p = folder / name;
        std::ofstream(p, std::ios::binary) << bytes;
        std::string s = p.string();
        return std::u16string(s.begin(), s.end());
    }
    qxDxVisualContext* context = nullptr;
    kuIconTextureManager* manager = nullptr;
    fs::path folder;
    // Deleted in TearDown(), so a texture that a test frees itself must stay out of this list.
    std::vector<kuTexture*> made;
};

} // namespace

TEST_F(TextureTest, LocalImagesBecomeTexturesOfPowerOfTwoSides)
{
    RenderingOptions::sInstance.maxTextureSize.setValue(256);
    kuTexture* t = texture(file("wide.png", png(300, 200, 6)));
    ASSERT_EQ(t->status(), kuTexture::kReady);
    // The reported size is the source image's; the limit changes just the texture. 200 x 256 / 300
    // is 170.67, cut to 170, and the next power of two is 256.
    EXPECT_EQ(t->imageWidth(), 300);
    EXPECT_EQ(t->imageHeight(), 200);
    qxGfxTextureParameters p{};
    ASSERT_TRUE(context->getTextureParameters(t->textureId(), p));
    EXPECT_EQ(p.width, 256) << "300x200 with 256 at most: 256x170, then 256x256";
    EXPECT_EQ(p.height, 256);
    EXPECT_TRUE(t->bind(0));

    kuTexture* dot = texture(file("dot.png", png(1, 1, 6)));
    ASSERT_EQ(dot->status(), kuTexture::kReady);
    // Even a single pixel gets the filter that blends between mip levels.
    EXPECT_EQ(context->getTextureMinFilter(dot->textureId()), QX_GFX_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR);

    // A luminance overlay becomes luminance and alpha, clear on its border.
    kuTexture* grey = texture(file("grey.png", png(8, 8, 0)), true);
    ASSERT_EQ(grey->status(), kuTexture::kReady);
    qxImage* im = grey->image();
    ASSERT_EQ(im->_pfmt, QX_GFX_TEXTURE_FORMAT_LA_88_16);
    // Two bytes per pixel, luminance then alpha, so the alpha of column x is at 2 * x + 1; rows
    // are stepped by the stored row length rather than by the width.
    auto alpha = [&](int x, int y) { return im->_pImage[y * im->_bytesPerRow + 2 * x + 1]; };
    // In this 8x8 image the border is row or column 0 or 7. Full alpha at (1, 1) shows that it is
    // one pixel wide.
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(7, 3), 0);
    EXPECT_EQ(alpha(3, 7), 0);
    EXPECT_EQ(alpha(3, 3), 255);
    EXPECT_EQ(alpha(1, 1), 255);

    // The whole texture when the icon names no part of it.
    float u = -1, v = -1, du = 0, dv = 0;
    auto icon = ku::landbook::Icon::create(u"x");
    t->getSubImageRect(*icon, u, v, du, dv);
    EXPECT_EQ(du, 1.0f);
    EXPECT_EQ(dv, 1.0f);
}

TEST_F(TextureTest, OneTexturePerPathAndRefreshesOnlyWhenTheFileChanged)
{
    std::u16string path = file("shared.png", png(8, 8, 6));
    auto a = ku::landbook::Icon::create(path.c_str());
    auto b = ku::landbook::Icon::create(path.c_str());
    kuTexture* ta = manager->getTexture(*a, false);
    made.push_back(ta);
    // Another icon object and another edge flag still give the same texture: the path alone
    // decides.
    EXPECT_EQ(manager->getTexture(*b, true), ta);
    pumpUntil([&] { return ta->status() == kuTexture::kReady; });
    ASSERT_EQ(ta->status(), kuTexture::kReady);
    const int count = kuTexture::tableCount();
    auto* twin = new kuTexture(*a, context, false);
    EXPECT_EQ(kuTexture::tableCount(), count) << "a second texture for a path stays out of the table";
    EXPECT_EQ(kuTexture::findForIcon(*a), ta);
    // The twin was not entered in the table, so its destructor must leave the entry of ta in
    // place.
    delete twin;
    EXPECT_EQ(kuTexture::findForIcon(*a), ta);

    struct Count : kuTexture::Observer {
        int calls = 0;
        void textureChanged(kuTexture*, int) override { ++calls; }
    } observer;
    ta->addObserver(&observer);
    const qxImage* image = ta->image();
    ta->refresh();
    // The condition stays false, so the pump runs all its rounds and a wrong reload would have
    // time to show.
    pumpUntil([] { return false; }, 0.05);
    EXPECT_EQ(observer.calls, 0) << "unchanged file";
    EXPECT_EQ(ta->image(), image);
    std::string p(path.begin(), path.end());
    // The bytes stay the same; a modification time 100 seconds ahead is the one thing that
    // differs, and it has to be enough for a reload.
    struct utimbuf later {time(nullptr) + 100, time(nullptr) + 100};
    ASSERT_EQ(utime(p.c_str(), &later), 0);
    ta->refresh();
    pumpUntil([&] { return observer.calls > 0; });
    EXPECT_EQ(ta->status(), kuTexture::kReady);
    EXPECT_EQ(observer.calls, 1) << "reloaded";
    // The observer lives on the stack while the texture lasts until TearDown(), so it has to be
    // taken off first.
    ta->removeObserver(&observer);

    // A "res/" texture never refreshes.
    EXPECT_EQ(kuTexture::notFound()->refreshStamp(), 0xFFFFFFFFu);
}

// Nothing of the icon textures stays once the render layer is gone: those
// nobody holds go with the manager, a held one with its last holder.
TEST_F(TextureTest, IconTexturesGoWithTheManagerOrTheirLastHolder)
{
    const int before = kuTexture::tableCount();
    auto asked = ku::landbook::Icon::create(file("asked.png", png(8, 8, 6)).c_str());
    auto held = ku::landbook::Icon::create(file("held.png", png(8, 8, 6)).c_str());
    manager->getTexture(*asked, false);
    kuTexture* h = manager->getTexture(*held, false);
    // The test's own hold has to be taken before the manager goes, or h would point at a deleted
    // texture. Neither texture is put in made, since both are freed within the test.
    h->ref();
    EXPECT_EQ(kuTexture::tableCount(), before + 2);
    kuIconTextureManager::destroySingleton();
    manager = nullptr;
    EXPECT_EQ(kuTexture::findForIcon(*asked), nullptr) << "unheld: gone with the manager";
    EXPECT_EQ(kuTexture::findForIcon(*held), h);
    h->unref();
    EXPECT_EQ(kuTexture::findForIcon(*held), nullptr) << "gone with its last holder";
    // Zero rather than before: the textures that were there after SetUp() are expected to go with
    // the manager too.
    EXPECT_EQ(kuTexture::tableCount(), 0);
}

TEST_F(TextureTest, AMissingFileShowsTheNotFoundImage)
{
    kuTexture* t = texture(u"/no/such/file.png");
    EXPECT_EQ(t->status(), kuTexture::kLoadFailed);
    EXPECT_EQ(t->textureId(), -1);
    // bind() reports failure and yet leaves the not-found image bound to the unit, as the next
    // check shows.
    EXPECT_FALSE(t->bind(0));
    EXPECT_EQ(context->getBoundTexture(0), kuTexture::notFound()->textureId() | 0) << "bound the not-found image";
    // This file exists but cannot be decoded, and it ends in the same status as a missing one.
    kuTexture* junk = texture(file("junk.png", "not an image at all"));
    EXPECT_EQ(junk->status(), kuTexture::kLoadFailed);
}

TEST_F(TextureTest, AddressesAreFetchedRevalidatedAndRefused)
{
    ImageServer server;
    kuTexture* t = texture(server.url("/icon.png"));
    ASSERT_EQ(t->status(), kuTexture::kReady);
    EXPECT_EQ(t->imageWidth(), 16);
    EXPECT_EQ(t->lastModified(), u"Wed, 21 Oct 2015 07:28:00 GMT") << "the date alone";
    const int id = t->textureId();
    // Moves the global stamp ahead of the texture's own; the refresh is then expected to send a
    // second request.
    ku::landbook::Icon::sRefreshStamp += 5;
    t->refresh();
    // The status is ready before the refresh as well, so the wait has to go by the fetch.
    pumpUntil([&] { return !t->fetchInFlight(); });
    // An assertion, because the second entry of the recorded headers is read below.
    ASSERT_EQ(server.hits.load(), 2);
    {
        std::lock_guard<std::mutex> g(server.lock);
        EXPECT_EQ(server.ifModifiedSince[0], "");
        EXPECT_EQ(server.ifModifiedSince[1], "Wed, 21 Oct 2015 07:28:00 GMT");
    }
    EXPECT_EQ(t->textureId(), id) << "not modified: the texture stays";
    EXPECT_EQ(t->status(), kuTexture::kReady);
    EXPECT_EQ(t->refreshStamp(), ku::landbook::Icon::sRefreshStamp.load()) << "only the stamp moves";

    kuTexture* missing = texture(server.url("/missing.png"));
    EXPECT_EQ(missing->status(), kuTexture::kLoadFailed);
    EXPECT_FALSE(missing->bind(0));
    kuTexture* corrupt = texture(server.url("/corrupt.png"));
    EXPECT_EQ(corrupt->status(), kuTexture::kLoadFailed);
    // Nothing is expected to listen on port 1, so this covers a failed connection, with no
    // response at all.
    kuTexture* nowhere = texture(u"http://127.0.0.1:1/none.png");
    EXPECT_EQ(nowhere->status(), kuTexture::kLoadFailed);

    // Downloads left nothing behind, in the cache folder or beside it.
    pumpUntil([] { return false; }, 0.05);
    EXPECT_TRUE(fs::is_empty(folder / "cache"));
    // This test writes no local images, so the two folders from SetUp() are all that may be here.
    for (auto& e : fs::directory_iterator(folder))
        EXPECT_TRUE(e.path().filename() == "cache" || e.path().filename() == "program") << e.path();
}

TEST_F(TextureTest, TheSessionCookieGoesOnlyToTheDataService)
{
    ImageServer data, other;
    sCookiePort = data.port;
    kuTexture::setSessionCookieSource(&testCookie);
    kuTexture* mine = texture(data.url("/icon.png"), false, -2);
    kuTexture* theirs = texture(other.url("/icon.png"), false, -2);
    // The query makes this a different address with a fetch of its own. texture() waits for each
    // load, so the data server records the request of mine first and this one second.
    kuTexture* plain = texture(data.url("/icon.png?plain"), false, 0);
    EXPECT_TRUE(mine->sendsSessionCookie());
    EXPECT_EQ(mine->status(), kuTexture::kReady);
    EXPECT_EQ(theirs->status(), kuTexture::kReady);
    EXPECT_EQ(plain->status(), kuTexture::kReady);
    std::lock_guard<std::mutex> g(data.lock);
    std::lock_guard<std::mutex> h(other.lock);
    ASSERT_EQ(data.cookies.size(), 2u);
    EXPECT_EQ(data.cookies[0], "SessionId=s3cret");
    EXPECT_EQ(data.cookies[1], "") << "an icon without the session kind";
    ASSERT_EQ(other.cookies.size(), 1u);
    EXPECT_EQ(other.cookies[0], "") << "another server never sees the session";
}
