// Drawable packets: the placemarks and drawables made from each record kind,
// the descriptions and icon addresses built from packet text, and the node
// type that makes and frees them through the memory cache.
#include "vectors/kuDrawableCallback.h"

#include "Cache/kuCache.h"
#include "Cache/kuQuadTree.h"
#include "Cache/kuServerOptions.h"
#include "vectors/kuDrawable.h"
#include "vectors/kuVectorSides.h"

#include "Packets.h"
#include "PacketWriter.h"
#include "VectorPacketWriter.h"

#include "landbook/Features.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace ku::ZARN;
using namespace vectors_test;

namespace {

// Builds callbacks straight from packet bodies, without the cache, and lists the drawables they
// hold. The set-up runs once for the whole suite.
struct CallbackTest : ::testing::Test {
    static void SetUpTestSuite()
    {
        ku::landbook::gInitialize(6378137.0);
        kuInstallVectorSides();
    }

    // The callback outlives both the local packet and, in most tests, the temporary body, so it
    // must be done with their bytes when its constructor returns.
    std::unique_ptr<kuQTDrawableCallback> make(const Bytes& body, int level = 3)
    {
        kuDataPacket p;
        EXPECT_EQ(kuReadPacketHeader(&p, body.data(), body.size()), 0);
        const double origin[3] = {0, 0.25, 0};
        return std::make_unique<kuQTDrawableCallback>(nullptr, level, origin, p);
    }
    // Follows the links from the head. The pointers are borrowed and hold as long as the callback
    // keeps its drawables.
    static std::vector<kuDrawable*> drawables(const kuQTDrawableCallback& cb)
    {
        std::vector<kuDrawable*> out;
        for (kuDrawable* d = cb.head; d; d = d->next)
            out.push_back(d);
        return out;
    }
};

// Keeps ASCII and turns any other unit into a question mark, which is enough for the names
// compared here and for failure messages.
std::string utf8(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s)
        out += c < 0x80 ? char(c) : '?';
    return out;
}

} // namespace

TEST_F(CallbackTest, TheSamplePacketBecomesAStreetSitesAndAnIconSite)
{
    using namespace dataserver;
    std::vector<VectorLine> lines{{"Paris - Berlin", {{0.013, 0.271, 0}, {0.04, 0.3, 0}, {0.074, 0.291, 0}}, 0}};
    std::vector<VectorSite> sites{{"Paris", "Capital of France", "", "", {0.013, 0.271, 0}, 0},
                                  {"Berlin", "Capital of Germany", "", "", {0.074, 0.291, 0}, 0}};
    std::vector<VectorIconSite> icons{{"Greenwich", "star.png", "Royal Observatory", {0.0, 0.286, 0}, 0}};
    auto cb = make(encodeVectorBody(lines, sites, icons));
    ASSERT_EQ(cb->status(), 0);
    const auto all = drawables(*cb);
    // One line, two sites and one icon site. It is an assertion because the rows are read by index
    // below.
    ASSERT_EQ(all.size(), 4u);
    // Each new drawable goes in at the head, and sub-packets and records are
    // walked last first: the list ends with the last sub-packet's last record.
    struct Row {
        std::string name, kind;
    };
    std::vector<Row> rows;
    // Icon sites are made as Site objects too, so Greenwich is reported as a site.
    for (kuDrawable* d : all)
        rows.push_back({utf8(d->feature()->getName()), dynamic_cast<Street*>(d) ? "street"
                                                       : dynamic_cast<Site*>(d) ? "site"
                                                                                : "other"});
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].name + "/" + rows[0].kind, "Paris - Berlin/street");
    EXPECT_EQ(rows[1].name + "/" + rows[1].kind, "Paris/site");
    EXPECT_EQ(rows[2].name + "/" + rows[2].kind, "Berlin/site");
    EXPECT_EQ(rows[3].name + "/" + rows[3].kind, "Greenwich/site");

    auto* street = static_cast<Street*>(all[0]);
    ASSERT_EQ(street->points().size(), 3u);
    EXPECT_DOUBLE_EQ(street->points()[1].x, 0.04);
    EXPECT_DOUBLE_EQ(street->points()[1].y, 0.3);
    // The level that make() passes when the test names none.
    EXPECT_EQ(street->level(), 3);
    // Degrees in the feature model, as KML has them.
    const auto* c = street->geometry()->getCoordinates();
    ASSERT_NE(c, nullptr);
    // Packet coordinates are fractions of 180 degrees: 0.074 is 13.32 degrees.
    EXPECT_NEAR((*c)[2].x, 0.074 * 180, 1e-9);

    // A site's text is followed by a line break, while an icon site's text, checked below, stands
    // alone.
    EXPECT_EQ(all[1]->feature()->getDescription(), u"Capital of France<br>");
    const std::u16string greenwich = all[3]->feature()->getDescription();
    EXPECT_EQ(greenwich, u"Royal Observatory");
}

TEST_F(CallbackTest, StreetsKeepDistinctPointsAndNeedTwo)
{
    // 20 is the exact number of bytes that polyline() writes, so no padding is added.
    SubPacket s(7, 20);
    // Points equal to the one before them are dropped, and a street needs two that remain. Three
    // equal points leave one and make no street, A A B leaves two, and A B A keeps three because
    // its equal points are not neighbours.
    s.polyline("all equal", 0, {{0.1, 0.1, 0}, {0.1, 0.1, 0}, {0.1, 0.1, 0}});
    s.polyline("A A B", 0, {{0.1, 0.1, 0}, {0.1, 0.1, 0}, {0.2, 0.1, 0}});
    s.polyline("one", 0, {{0.1, 0.1, 0}});
    s.polyline("A B A", 0, {{0.1, 0.1, 0}, {0.2, 0.1, 0}, {0.1, 0.1, 0}});
    auto cb = make(vectorBody({s}));
    const auto all = drawables(*cb);
    ASSERT_EQ(all.size(), 2u);
    // Records are walked last first and each goes in at the head, so the list has them in packet
    // order.
    EXPECT_EQ(all[0]->feature()->getName(), u"A A B");
    EXPECT_EQ(all[0]->points().size(), 2u);
    EXPECT_EQ(all[1]->feature()->getName(), u"A B A");
    EXPECT_EQ(all[1]->points().size(), 3u);
}

TEST_F(CallbackTest, StreetIconNumbersFromOneTo526MoveUp)
{
    // The low 16 bits count, and 1 to 526 are raised by 527: 1 becomes 528 and 526 becomes 1053,
    // while 0 and 527 stay. 0x10005 is cut to 5 and so becomes 532.
    const std::pair<uint32_t, int> cases[] = {{0, 0}, {1, 528}, {5, 532}, {526, 1053}, {527, 527},
                                              {0x10005, 532}, {0xFFFF, 0xFFFF}};
    for (const auto& [stored, used] : cases)
        EXPECT_EQ(kuQTDrawableCallback::streetIcon(stored), used) << stored;
}

TEST_F(CallbackTest, SiteDescriptionsAreTextWithTheAddressAsItsOwnLink)
{
    struct Case {
        std::u16string first, second, url, expected;
    };
    // Each text that is not empty is followed by a line break; the address is not. Markup
    // characters are escaped in the texts, in the link target and in the shown address alike. The
    // scheme is matched whatever its letter case, so HTTPS is linked too.
    const Case cases[] = {
        {u"one", u"two", u"http://x.test/a?b=1&c=2", u"one<br>two<br><a href=\"http://x.test/a?b=1&amp;c=2\">"
                                                    u"http://x.test/a?b=1&amp;c=2</a>"},
        {u"", u"", u"", u""},
        {u"", u"second", u"", u"second<br>"},
        {u"<b>bold</b> & \"quoted\"", u"", u"", u"&lt;b&gt;bold&lt;/b&gt; &amp; &quot;quoted&quot;<br>"},
        // An address that is no web or mail address is shown, never linked.
        {u"", u"", u"javascript:alert(1)", u"javascript:alert(1)"},
        {u"", u"", u"HTTPS://x.test/\"><script>", u"<a href=\"HTTPS://x.test/&quot;&gt;&lt;script&gt;\">"
                                                 u"HTTPS://x.test/&quot;&gt;&lt;script&gt;</a>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kuQTDrawableCallback::siteDescription(c.first, c.second, c.url), c.expected) << utf8(c.url);

    // A site without texts and address gets no description at all.
    SubPacket s(8, 32);
    s.site("bare", 0, {{0.1, 0.1, 0}}, "", "", "");
    // A record without points makes no drawable, even with a text, so one of the two sites is
    // left.
    s.site("pointless", 0, {}, "", "", "text");
    auto cb = make(vectorBody({s}));
    const auto all = drawables(*cb);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->feature()->getDescription(), u"");
}

TEST_F(CallbackTest, IconSitesJoinTheirExtraTextAndNameTheServerIcon)
{
    // The server setting is shared by the whole process, so the last line of the test puts another
    // one in its place.
    StreamServerOptions::instance().setStreamServer(u"data.test", 8080);
    SubPacket s(9, 36);
    const std::string extra = "more";
    // Extra text goes on a line of its own. A newline is added when the description is not empty
    // and does not end in one already, so "line\n" gets no second one and an empty description
    // gets none.
    s.iconSite("ends with newline", {{0.1, 0.1, 0}}, "a b.png", "line\n", &extra);
    s.iconSite("plain", {{0.1, 0.1, 0}}, "star.png", "text", &extra);
    s.iconSite("only extra", {{0.1, 0.1, 0}}, "star.png", "", &extra);
    // No extra text here: the description is escaped and used alone.
    s.iconSite("markup", {{0.1, 0.1, 0}}, "star.png", "<i>x</i>");
    auto cb = make(vectorBody({s}));
    const auto all = drawables(*cb);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0]->feature()->getDescription(), u"line\nmore");
    EXPECT_EQ(all[1]->feature()->getDescription(), u"text\nmore");
    EXPECT_EQ(all[2]->feature()->getDescription(), u"more");
    EXPECT_EQ(all[3]->feature()->getDescription(), u"&lt;i&gt;x&lt;/i&gt;");
    const kuDrawStyle style = all[0]->style();
    ASSERT_NE(style.icon, nullptr);
    EXPECT_EQ(style.icon->getHref(), u"http://data.test:8080/flatfile?lf-0-a%20b.png");
    // Slash and question mark are escaped, so the whole name stays one part of the query; dots are
    // kept.
    EXPECT_EQ(kuQTDrawableCallback::iconAddress("../x?y"), u"http://data.test:8080/flatfile?lf-0-..%2Fx%3Fy");
    // An address too long for its 1023 characters names no icon.
    EXPECT_EQ(kuQTDrawableCallback::iconAddress(std::string(1100, 'a').c_str()), u"");
    StreamServerOptions::instance().setStreamServer(u"localhost", 80);
}

TEST_F(CallbackTest, TheNodeTypeMakesTheDrawablesAndFreesThemWithTheNode)
{
    kuCache* cache = kuCache::createSingleton();
    SubPacket s(8, 32);
    s.site("kept", 0, {{0.1, 0.1, 0}}, "", "", "");
    s.site("dropped", 0, {{0.1, 0.1, 0}}, "", "", "");
    const Bytes packet = packets::wrap(vectorBody({s}));
    // One quadrant digit per level, so the three used here go with level 3 in the id.
    uint8_t digits[32] = {2, 1, 0};
    const kuCacheId id = kuCacheId::make(kuDRAWABLE_TYPE, 1, 2, 3, digits);
    kuCacheNode* node = cache->acquireNode(id);
    // The buffer gets a copy, since packet itself is const.
    Bytes copy = packet;
    kuPacketBuffer buffer{copy.data(), copy.size(), copy.size()};
    ASSERT_EQ(cache->decodeNode(node, &buffer), 0);
    auto* list = static_cast<kuDrawableList*>(node->data);
    ASSERT_NE(list, nullptr);
    auto* cb = dynamic_cast<kuQTDrawableCallback*>(list);
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(cb->level(), 3);
    // The tile of path 2, 1, 0: north-east, then south-east, then south-west.
    kuVec3d corner(0.5, 0, 0);
    // West edge and south edge by level: the north-east quadrant starts at (0, 0), its south-east
    // part at (0.5, 0), and the south-west part of that at (0.5, 0) again.
    corner.sphericalToCartesian();
    EXPECT_NEAR(cb->origin().x, corner.x, 1e-12);
    EXPECT_NEAR(cb->origin().z, corner.z, 1e-12);
    // A hold of the test's own keeps the placemark alive when its drawable is freed, so the count
    // can still be read afterwards.
    ku::landbook::RefPtr<ku::landbook::Placemark> held(cb->head->feature());
    EXPECT_EQ(held->getName(), u"kept");
    const int before = held->refCount();

    kuCacheNodeType::findForId(id)->freeData(cache, node, node->data);
    // The list was freed by hand, so the node must not go on pointing at it when it is released.
    node->data = nullptr;
    EXPECT_EQ(held->refCount(), before - 1); // its drawable let go; the placemark lives on here
    cache->releaseNode(node);

    // A packet whose record does not fit decodes to nothing.
    Bytes bad = vectorBody({s});
    // The fourth value of an entry, 12 bytes in, is the record count. It now claims 100 records of
    // 32 bytes, 3200 in all, where 64 bytes are present.
    setU32(bad, entryAt(0) + 12, 100);
    Bytes wrapped = packets::wrap(bad);
    // The first number differs from the earlier id, so this is another node and not the one
    // already decoded.
    kuCacheNode* other = cache->acquireNode(kuCacheId::make(kuDRAWABLE_TYPE, 2, 2, 3, digits));
    kuPacketBuffer badBuffer{wrapped.data(), wrapped.size(), wrapped.size()};
    EXPECT_NE(cache->decodeNode(other, &badBuffer), 0);
    EXPECT_EQ(other->data, nullptr);
    cache->releaseNode(other);
    // Both nodes have been released by now; the cache goes last.
    kuCache::destroySingleton();
}
