// The data service's sample database: its vector packets, descrambled with
// the database key and decoded by the drawable node type, give the sites,
// the line and the icon site it was built with.
#include "vectors/kuDrawableCallback.h"
#include "vectors/kuVectorSides.h"

#include "Cache/kuCache.h"
#include "Cache/kuCrypt.h"
#include "Cache/kuQuadTree.h"
#include "Cache/kuServerOptions.h"

#include "landbook/Features.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

using namespace ku::ZARN;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> readFile(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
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
    for (const auto& e : fs::directory_iterator(fs::path(dir) / "flatfile")) {
        const std::string name = e.path().filename().string();
        if (name.rfind("f1c-0", 0) != 0 || name.find("-d.2.1") == std::string::npos)
            continue;
        const std::string path = name.substr(5, name.find('-', 5) - 5);
        uint8_t digits[32] = {};
        for (size_t i = 0; i < path.size(); ++i)
            digits[i] = uint8_t(path[i] - '0');
        kuCacheNode* node = cache->acquireNode(kuCacheId::make(kuDRAWABLE_TYPE, 1, 2, int(path.size()), digits));
        std::vector<uint8_t> bytes = readFile(e.path());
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
