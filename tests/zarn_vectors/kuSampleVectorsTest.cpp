// The data service's sample database: its vector packets, descrambled with
// the database key and decoded by the drawable node type, give the sites,
// the line and the icon site it was built with; read from the disk cache by
// the loader's thread while this thread builds drawables of its own.
#include "MemoryDiskStore.h"

#include "vectors/kuDrawable.h"
#include "vectors/kuDrawableCallback.h"
#include "vectors/kuVectorSides.h"

#include "Cache/Net/kuNetLoader.h"
#include "Cache/kuCache.h"
#include "Cache/kuCrypt.h"
#include "Cache/kuDbaseRoot.h"
#include "Cache/kuQuadTree.h"
#include "Cache/kuServerOptions.h"

#include "landbook/Features.h"
#include "landbook/Vocabulary.h"
#include "bedrock/System.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

using namespace ku::ZARN;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> readFile(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The ids of the sample database's vector packets with their files.
std::vector<std::pair<kuCacheId, fs::path>> vectorPackets(const fs::path& dir)
{
    std::vector<std::pair<kuCacheId, fs::path>> out;
    for (const auto& e : fs::directory_iterator(dir / "flatfile")) {
        const std::string name = e.path().filename().string();
        if (name.rfind("f1c-0", 0) != 0 || name.find("-d.2.1") == std::string::npos)
            continue;
        const std::string path = name.substr(5, name.find('-', 5) - 5);
        uint8_t digits[32] = {};
        for (size_t i = 0; i < path.size(); ++i)
            digits[i] = uint8_t(path[i] - '0');
        out.emplace_back(kuCacheId::make(kuDRAWABLE_TYPE, 1, 2, int(path.size()), digits), e.path());
    }
    return out;
}

std::string narrow(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s)
        out += c < 0x80 ? char(c) : '?';
    return out;
}

} // namespace

TEST(SampleVectors, TheSampleDatabasesVectorPacketsBecomeItsPlaces)
{
    const char* dir = std::getenv("SOLVANE_SAMPLE_DB");
    if (!dir)
        GTEST_SKIP() << "SOLVANE_SAMPLE_DB names no sample database (the test command sets it)";
    ku::landbook::gInitialize(6378137.0);
    kuInstallVectorSides();
    const std::vector<uint8_t> key = readFile(fs::path(dir) / "database.key");
    ASSERT_EQ(key.size(), 1016u);
    kuPacketKey::install(key.data(), key.size());
    StreamServerOptions::instance().setStreamServer(u"localhost", 8080);
    kuCache* cache = kuCache::createSingleton();

    // name -> "kind points description-or-icon"
    std::map<std::string, std::string> table;
    int packets = 0;
    for (const auto& [id, file] : vectorPackets(dir)) {
        const std::string name = file.filename().string();
        kuCacheNode* node = cache->acquireNode(id);
        std::vector<uint8_t> bytes = readFile(file);
        kuPacketBuffer buffer{bytes.data(), bytes.size(), bytes.size()};
        ASSERT_EQ(cache->decodeNode(node, &buffer), 0) << name;
        ++packets;
        auto* cb = dynamic_cast<kuQTDrawableCallback*>(static_cast<kuDrawableList*>(node->data));
        ASSERT_NE(cb, nullptr) << name;
        EXPECT_EQ(cb->level(), 3) << name;
        for (kuDrawable* d = cb->head; d; d = d->next) {
            const kuDrawStyle style = d->style();
            std::string row = std::string(dynamic_cast<Street*>(d) ? "street " : "site ") +
                              std::to_string(d->points().size()) + " " + narrow(d->feature()->getDescription());
            if (style.icon)
                row += " " + narrow(style.icon->getHref());
            table[narrow(d->feature()->getName())] = row;
            // Each point lies in its packet's tile.
            double x0, y0, side;
            node->id.tile(x0, y0, side);
            for (const kuVec3d& p : d->points()) {
                EXPECT_GE(p.x, x0 - 1e-9) << name;
                EXPECT_LE(p.x, x0 + side + 1e-9) << name;
            }
        }
        kuCacheNodeType::findForId(node->id)->freeData(cache, node, node->data);
        node->data = nullptr;
        cache->releaseNode(node);
    }
    EXPECT_GE(packets, 4);
    const std::map<std::string, std::string> expected{
        {"Paris", "site 1 Capital of France<br>"},
        {"Berlin", "site 1 Capital of Germany<br>"},
        {"Z?rich", "site 1 Largest city of Switzerland<br>"},
        {"T?ky?", "site 1 Capital of Japan<br>"},
        {"New York", "site 1 Largest city of the United States<br>"},
        {"Sydney", "site 1 Largest city of Australia<br>"},
        {"Greenwich", "site 1 Royal Observatory, prime meridian http://localhost:8080/flatfile?lf-0-star.png"},
    };
    for (const auto& [name, row] : expected) {
        ASSERT_TRUE(table.count(name)) << name;
        EXPECT_EQ(table[name], row) << name;
    }
    // The line from Paris to Berlin, as a street of its points.
    ASSERT_TRUE(table.count("Paris ? Berlin"));
    EXPECT_EQ(table["Paris ? Berlin"].rfind("street ", 0), 0u);
    EXPECT_GT(std::stoi(table["Paris ? Berlin"].substr(7)), 2);
    kuCache::destroySingleton();
    kuPacketKey::uninstall();
    StreamServerOptions::instance().setStreamServer(u"localhost", 80);
}

TEST(SampleVectors, TheLoaderThreadDecodesThemFromTheDiskWhileThisThreadBuildsDrawables)
{
    // The loader's thread builds the packets' drawables (their vertex arrays
    // are kit objects) while this thread builds those of a file's lines, as
    // the feature side does: no kit class may register first on one thread
    // while the other uses the kit.
    const char* dir = std::getenv("SOLVANE_SAMPLE_DB");
    if (!dir)
        GTEST_SKIP() << "SOLVANE_SAMPLE_DB names no sample database (the test command sets it)";
    ku::landbook::gInitialize(6378137.0);
    kuInstallVectorSides();
    ConnectionOptions& options = ConnectionOptions::sInstance;
    const int network = options.enableNetwork.get();
    options.enableNetwork.setValue(0); // offline: what an earlier run left on the disk serves
    StreamServerOptions::instance().setStreamServer(u"localhost", 8080);

    // The disk cache of an earlier run: the root and the vector packets.
    MemoryDiskStore disk;
    kuDbaseRootType::sRootVersion = 4;
    std::vector<std::pair<kuCacheId, fs::path>> files = vectorPackets(dir);
    ASSERT_GE(files.size(), 4u);
    files.emplace_back(kuDbaseRootType::rootId(), fs::path(dir) / "dbRoot.v4");
    for (const auto& [id, file] : files) {
        const std::vector<uint8_t> bytes = readFile(file);
        kuNLEntry* e = nullptr;
        ASSERT_EQ(disk.createEntry(7, id, bytes.size(), e), 0);
        ASSERT_EQ(disk.writeEntry(e, bytes.data(), bytes.size()), 0);
        disk.closeEntry(e);
    }
    files.pop_back();

    kuCache* cache = kuCache::createSingleton();
    kuNetLoader::Options o;
    o.host = u"localhost";
    o.port = 8080;
    o.disk = &disk;
    auto loader = std::make_unique<kuNetLoader>(o);
    cache->setLoader(loader.get());
    kuCacheNode* root = cache->acquireNode(kuDbaseRootType::rootId());
    ASSERT_TRUE(cache->loadSync(root, 0)) << "the root, with the packets' key";
    cache->enableLoaderThread(true);

    std::vector<kuCacheNode*> nodes;
    for (const auto& f : files)
        nodes.push_back(cache->acquireNode(f.first));
    const ku::landbook::Vocabulary* v = ku::landbook::vocabulary();
    for (int round = 0; round < 20; ++round) {
        int lines = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const uint64_t reads = loader->stats().diskReads.load();
        bool open = true, started = false;
        while (open && std::chrono::steady_clock::now() < end) {
            open = false;
            for (kuCacheNode* n : nodes)
                if (!cache->getData(n, 0))
                    open = true;
            if (!started) {
                // Until the loader's thread takes up the first packet; this
                // thread then builds at once, nothing ordering it against
                // the decode (the statistics are counted without order).
                ku::System::setNextFrame();
                cache->update(false);
                while (loader->stats().diskReads.load(std::memory_order_relaxed) == reads &&
                       std::chrono::steady_clock::now() < end)
                    std::this_thread::yield();
                started = true;
            }
            // A file's lines become drawables on this thread meanwhile.
            kuDrawable* list = nullptr;
            for (int i = 0; i < 20; ++i, ++lines) {
                ku::landbook::RefPtr<ku::landbook::Placemark> placemark(static_cast<ku::landbook::Placemark*>(
                    v->placemark->createInstance(nullptr, ku::landbook::KmlId()).get()));
                ku::landbook::RefPtr<ku::landbook::Geometry> geometry(static_cast<ku::landbook::Geometry*>(
                    v->lineString->createInstance(nullptr, ku::landbook::KmlId()).get()));
                geometry->setCoordinates({{2.35, 48.86, 0}, {7.0 + i, 50.0, 0}, {13.4, 52.52, 0}});
                placemark->setGeometry(geometry.get());
                auto* line = new Boundary(placemark.get(), geometry.get(), kuVec3d(), -1, &list);
                ASSERT_NE(line->vertices(), nullptr) << "a kit vertex array";
            }
            while (list)
                delete list;
            ku::System::setNextFrame();
            cache->update(false);
        }
        EXPECT_FALSE(open) << "round " << round;
        EXPECT_GT(lines, 0);
        cache->clear(); // the next round decodes them again
    }
    EXPECT_GE(loader->stats().diskReads.load(), 20 * files.size());
    EXPECT_EQ(loader->stats().fetched.load(), 0u);

    cache->enableLoaderThread(false);
    for (kuCacheNode* n : nodes)
        cache->releaseNode(n);
    cache->releaseNode(root);
    cache->setLoader(nullptr);
    loader.reset();
    kuCache::destroySingleton();
    kuPacketKey::uninstall();
    options.enableNetwork.setValue(network);
    StreamServerOptions::instance().setStreamServer(u"localhost", 80);
}
