/*
 * Checks the 128-bit cache ids and the registry of node types that interprets them. Ids are made
 * from a type, version, channel and a path of digits 0 to 3, then compared word by word, as bytes,
 * as request names, as map tiles and as hashes. The tests share process-wide state: the type
 * registry, the root version and the packet compression setting. The standard types therefore have
 * to be registered before a name or type is looked up, and the setting is put back after it is
 * changed.
 */
#include "Cache/kuCache.h"
#include "Cache/kuCacheId.h"
#include "Cache/kuCacheNodeType.h"
#include "Cache/kuDbaseRoot.h"
#include "Cache/kuQuadTree.h"

#include "core/kuRoot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace ku::ZARN;

namespace {

// Turns a path such as "0123" into the numbers 0, 1, 2, 3. The characters are not checked.
std::vector<uint8_t> digitsOf(const char* path)
{
    std::vector<uint8_t> d;
    for (const char* p = path; *p; ++p)
        d.push_back(uint8_t(*p - '0'));
    return d;
}

kuCacheId idOf(uint16_t type, uint16_t version, uint16_t channel, const char* path)
{
    auto d = digitsOf(path);
    return kuCacheId::make(type, version, channel, int(d.size()), d.data());
}

std::string requestName(const kuCacheId& id)
{
    // Registration is repeated freely by these tests, so a second call must do nothing;
    // registering an id twice would end the process.
    kuCacheNodeType::registerStandardTypes();
    kuCacheNodeType* t = kuCacheNodeType::findForId(id);
    if (!t)
        return "<no type>";
    char buf[260];
    const char* n = t->getRequestName(id, buf, sizeof buf);
    return n ? n : "<null>";
}

} // namespace

TEST(kuCacheId, BuildersAccessorsRequestNamesAndDiskBytes)
{
    kuCacheNodeType::registerStandardTypes();
    kuRoot::getSingleton()->compressPkts.set(true);
    // The root's request name takes its number from this global, hence "dbRoot.v5" below.
    kuDbaseRootType::sRootVersion = 5;
    const char* p24 = "012301230123012301230123";
    // w0 holds type and version, w1 channel and path length, and w2 and w3 hold the digits, two
    // bits each from the top. Path "0123" is 00 01 10 11, so w2 is 0x1B000000. The names carry one
    // more 0 in front of the path.
    struct Case {
        kuCacheId id;
        uint32_t w0, w1, w2, w3;
        const char* name;
    } cases[] = {
        {idOf(0x180, 0, 0, ""), 0x01800000, 0, 0, 0, "flatfile?q2-0"},
        {idOf(0x180, 3, 0, "2"), 0x01800003, 1, 0x80000000, 0, "flatfile?q2-02"},
        {idOf(0x181, 9, 17, "3"), 0x01810009, 0x00110001, 0xC0000000, 0, "flatfile?f1c-03-d.17.9"},
        {idOf(0x182, 0xFFFF, 0, p24), 0x0182FFFF, 24, 0x1B1B1B1B, 0x1B1B0000, "flatfile?f1-0012301230123012301230123-i.65535"},
        {idOf(0x183, 7, 0, "0123"), 0x01830007, 4, 0x1B000000, 0, "flatfile?f1c-00123-t.7"},
        {kuDbaseRootType::rootId(), 0x04010000, 0, 0, 0, "dbRoot.v5"},
        // 17 digits: digit 16 lands in bits 31-30 of word 3.
        {idOf(0x180, 1, 0, "00000000000000003"), 0x01800001, 17, 0, 0xC0000000, "flatfile?q2-000000000000000003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.id.w[0], c.w0);
        EXPECT_EQ(c.id.w[1], c.w1);
        EXPECT_EQ(c.id.w[2], c.w2);
        EXPECT_EQ(c.id.w[3], c.w3);
        EXPECT_EQ(c.id.typeId(), c.w0 >> 16);
        EXPECT_EQ(c.id.version(), c.w0 & 0xFFFF);
        EXPECT_EQ(c.id.channel(), c.w1 >> 16);
        EXPECT_EQ(requestName(c.id), c.name);
        uint8_t bytes[16];
        c.id.toBytes(bytes);
        // The words are stored in order with their low byte first: 0x01800003 becomes 03 00 80 01.
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(bytes[i], uint8_t(c.id.w[i / 4] >> (8 * (i % 4))));
        EXPECT_EQ(kuCacheId::fromBytes(bytes), c.id);
    }
    // Digits read back, and digits past the length stay 0.
    kuCacheId id = idOf(0x182, 1, 0, p24);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(id.digit(i), p24[i] - '0');
    for (int i = 24; i < 32; ++i)
        EXPECT_EQ(id.digit(i), 0);
    uint8_t longPath[32];
    for (int i = 0; i < 32; ++i)
        longPath[i] = 3;
    // Entries past the given length must not leak into the id, so the result equals that of the
    // two-digit path.
    EXPECT_EQ(kuCacheId::make(0x180, 0, 0, 2, longPath), idOf(0x180, 0, 0, "33"));
    // A length of 40 is cut to 32, the most that two words can hold and also the size of this
    // array.
    EXPECT_EQ(kuCacheId::make(0x180, 0, 0, 40, longPath).pathLength(), 32);

    // Without compressed packets the marker goes.
    kuRoot::getSingleton()->compressPkts.set(false);
    EXPECT_EQ(requestName(idOf(0x183, 7, 0, "0123")), "flatfile?f1-00123-t.7");
    kuRoot::getSingleton()->compressPkts.set(true);
}

TEST(kuCacheId, TileOfPath)
{
    // The empty path is the square from -1 to 1. A digit halves the side and picks a quarter: 0
    // low x and low y, 1 high x and low y, 2 both high, 3 low x and high y. For "21", 2 gives (0,
    // 0) with side 1, then 1 moves x to 0.5 with side 0.5.
    struct Case {
        const char* path;
        double x0, y0, side;
    } cases[] = {
        {"", -1, -1, 2}, {"0", -1, -1, 1}, {"1", 0, -1, 1}, {"2", 0, 0, 1}, {"3", -1, 0, 1}, {"21", 0.5, 0, 0.5},
    };
    for (const Case& c : cases) {
        double x0, y0, s;
        idOf(0x180, 0, 0, c.path).tile(x0, y0, s);
        EXPECT_DOUBLE_EQ(x0, c.x0) << c.path;
        EXPECT_DOUBLE_EQ(y0, c.y0) << c.path;
        EXPECT_DOUBLE_EQ(s, c.side) << c.path;
    }
    // Taking the high quarter 32 times halves the side 2 down to 2 / 2^32, while the tile's far
    // edge stays at 1.
    std::string deep(32, '2');
    double x0, y0, s;
    idOf(0x180, 0, 0, deep.c_str()).tile(x0, y0, s);
    EXPECT_DOUBLE_EQ(s, 2.0 / 4294967296.0);
    EXPECT_DOUBLE_EQ(x0 + s, 1.0);
}

TEST(kuCacheId, HashAndTextForm)
{
    kuCacheNodeType::registerStandardTypes();
    kuCacheId id;
    id.w[0] = 0x01820003;
    id.w[1] = 0x400; // << 22 wraps to 0
    id.w[2] = 2;
    id.w[3] = 5;
    kuCacheNodeType* t = kuCacheNodeType::find(0x182);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->hashId(id), (0x182u << 24) + 2u * 128u + 5u);
    id.w[1] = 3;
    // The sum is taken in 32 bits, so the top bit of the type is lost: 0x00C00000 + 0x82000000 +
    // 256 + 5 is 0x82C00105.
    EXPECT_EQ(t->hashId(id), (3u << 22) + (0x182u << 24) + 2u * 128u + 5u);

    char16_t text[40];
    // Four groups of 8 digits and 3 dashes make 35 characters, so with the terminator 36 is the
    // smallest size that works.
    EXPECT_EQ(t->describeId(id, text, 35), nullptr);
    ASSERT_EQ(t->describeId(id, text, 36), text);
    EXPECT_EQ(std::u16string(text), u"01820003-00000003-00000002-00000005");
    // The default request name is the text form.
    kuCacheNodeType* root = kuCacheNodeType::find(0x401);
    char buf[36];
    // The qualified call bypasses the root type's own override, which would answer with a dbRoot
    // name.
    EXPECT_EQ(std::string(root->kuCacheNodeType::getRequestName(id, buf, sizeof buf)),
              "01820003-00000003-00000002-00000005");
}

namespace {
// A minimal type for filling the registry. Constructing one registers it; decode and freeData do
// nothing.
struct ProbeType : kuCacheNodeType {
    ProbeType(uint8_t kind) : kuCacheNodeType(kind, 0x70, false) {}
    void* decode(kuCache*, kuCacheNode*, kuPacketBuffer*) override { return nullptr; }
    void freeData(kuCache*, kuCacheNode*, void*) override {}
};
} // namespace

TEST(kuCacheNodeType, RegistryIsSortedGrowsBy16AndRemembersTheLastHit)
{
    kuCacheNodeType::registerStandardTypes();
    const int before = kuCacheNodeType::registeredCount();
    EXPECT_EQ(kuCacheNodeType::registryCapacity() % 16, 0);
    // Types live for the process, like the engine's own.
    static std::vector<ProbeType*> probes;
    // One probe more than the free slots forces the table to grow. With 5 types in 16 slots, room
    // would be 11 and the 12 probes would make 17 entries.
    const int room = kuCacheNodeType::registryCapacity() - before;
    for (int i = 0; i < room + 1; ++i)
        probes.push_back(new ProbeType(uint8_t(200 - i))); // descending ids: each insert moves the others
    EXPECT_EQ(kuCacheNodeType::registeredCount(), before + room + 1);
    EXPECT_EQ(kuCacheNodeType::registryCapacity() % 16, 0);
    EXPECT_GT(kuCacheNodeType::registryCapacity(), before + room);
    for (ProbeType* p : probes)
        EXPECT_EQ(kuCacheNodeType::find(p->typeId()), p);
    EXPECT_EQ(kuCacheNodeType::find(0x182)->typeId(), 0x182);
    // The lookup just before must be the remembered one; the repeat after it checks that the
    // remembered entry gives the same type.
    EXPECT_TRUE(kuCacheNodeType::lastHitIs(0x182));
    EXPECT_EQ(kuCacheNodeType::find(0x182)->typeId(), 0x182);
    EXPECT_EQ(kuCacheNodeType::find(0x7777), nullptr);
    EXPECT_EQ(kuCacheNodeType::find(0x180)->kind(), 0x80);
    EXPECT_TRUE(kuCacheNodeType::find(0x401)->isAlwaysFetched());
    EXPECT_FALSE(kuCacheNodeType::find(0x180)->isAlwaysFetched());
    EXPECT_TRUE(kuCacheNodeType::find(0x182)->isCachedOnDisk());
}

TEST(kuCacheNodeTypeDeathTest, SecondRegistrationOfAnIdEndsTheProcess)
{
    // This style runs the statement in a freshly started copy of the test program, so the registry
    // here is not touched.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    kuCacheNodeType::registerStandardTypes();
    // The first kind also works out to 0x01, so the second object collides with it and the process
    // must exit with code 1 and the message.
    EXPECT_EXIT({ ProbeType again(0x80 - 0x80 + 0x01); ProbeType twice(0x01); }, ::testing::ExitedWithCode(1),
                "registered twice");
}

TEST(kuCacheNodeType, UnknownTypeGivesNoNode)
{
    kuCache cache;
    EXPECT_EQ(cache.acquireNode(idOf(0x7777, 0, 0, "")), nullptr);
    // A refused id must not leave an empty node behind in the cache.
    EXPECT_EQ(cache.counts().nodes, 0u);
}
