/*
 * Checks how a database root packet is decoded, how the key inside it becomes the key for later
 * packets, and how the root's request name is built. The fixture runs a packet through decodeNode
 * and completeLoads and hands back the node's data, or null when decoding fails. The installed key
 * lives outside the cache, so it outlasts a cleared cache and has to be uninstalled after each
 * test. The key test depends on order: a root must be decoded before a scrambled packet can be
 * read.
 */
#include "Cache/kuCache.h"
#include "Cache/kuCrypt.h"
#include "Cache/kuDbaseRoot.h"
#include "Cache/kuQuadTree.h"

#include "PacketWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace ku::ZARN;
using packets::Bytes;

namespace {

struct DbRootTest : ::testing::Test {
    kuCache cache;
    void TearDown() override { kuPacketKey::uninstall(); }

    kuDbaseRootData* decode(const Bytes& packet)
    {
        kuCacheNode* n = cache.acquireNode(kuDbaseRootType::rootId());
        // A fresh node per packet: forget the last one's data.
        if (n->data) {
            cache.releaseNode(n);
            cache.clear();
            cache.update(true);
            n = cache.acquireNode(kuDbaseRootType::rootId());
        }
        // The buffer takes a writable pointer, so the const packet is copied and the caller's
        // bytes stay as they were.
        Bytes copy = packet;
        kuPacketBuffer p{copy.data(), copy.size(), copy.size()};
        if (cache.decodeNode(n, &p) != 0)
            return nullptr;
        // The 0 is decodeNode's success status; a failed decode has already returned and never
        // reaches completeLoads.
        kuLoadResult r{n, 0, false};
        cache.completeLoads(&r, 1);
        return static_cast<kuDbaseRootData*>(n->data);
    }
};

} // namespace

TEST_F(DbRootTest, HeaderKeyAndText)
{
    const Bytes key = packets::testKey();
    const std::string text = "<kuStruct> settings { a 1 }";
    // The third body is 29 bytes, the 27 of the text, a zero and an x, and must come back as 27.
    struct Case {
        const char* what;
        Bytes body;
        bool bigEndian;
        std::string text;
    } cases[] = {
        {"no body", {}, false, ""},
        {"wrapped text", packets::wrap(Bytes(text.begin(), text.end())), false, text},
        {"plain text cut at its first zero", [&] { Bytes b(text.begin(), text.end()); b.push_back(0); b.push_back('x'); return b; }(), false, text},
        {"big-endian producer", Bytes(text.begin(), text.end()), true, text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes packet = packets::dbRoot(key, 1, 0x1234, c.body, c.bigEndian);
        kuDbaseRootData* d = decode(packet);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(kuReadU32(d->header), kuDBROOT_MAGIC);
        EXPECT_EQ(d->rootGroup(), 1);
        EXPECT_EQ(d->rootVersion(), 0x1234);
        EXPECT_EQ(std::memcmp(d->key, key.data(), 1016), 0);
        // The string is built from textLength, so a wrong length fails here as well as wrong
        // characters; a null text counts as empty.
        EXPECT_EQ(std::string(d->text ? d->text : "", d->textLength), c.text);
        auto installed = kuPacketKey::installed();
        ASSERT_TRUE(installed);
        EXPECT_EQ(std::memcmp(installed->bytes(), key.data(), 1016), 0);
    }
}

TEST_F(DbRootTest, ShortOrWrongPacketsAreRefused)
{
    const Bytes key = packets::testKey();
    Bytes good = packets::dbRoot(key, 1, 2, {});
    Bytes wrongMagic = good;
    // One flipped bit in the first byte is enough to break the magic number that opens the packet.
    wrongMagic[0] ^= 1;
    EXPECT_EQ(decode(wrongMagic), nullptr);
    EXPECT_EQ(decode(Bytes(good.begin(), good.end() - 1)), nullptr);
    EXPECT_EQ(decode(Bytes(good.begin(), good.begin() + 4)), nullptr);
    // A refused root must not install its key, not even when only its last byte is missing.
    EXPECT_FALSE(kuPacketKey::installed());
}

TEST_F(DbRootTest, TheInstalledKeyDescramblesTheNextPacketsButNotARoot)
{
    const Bytes key = packets::testKey(1016, 99);
    ASSERT_NE(decode(packets::dbRoot(key, 1, 3, {})), nullptr);

    // A quadtree packet as the server sends it: scrambled with the key.
    packets::QtRecord r;
    r.flags = 0x40;
    r.imageryVersion = 42;
    Bytes packet = packets::wrap(packets::quadtreeBody({r}));
    // Scrambling comes after wrapping, so the decoder has to descramble before it can unwrap.
    packets::scramble(packet, 0, key);
    kuCacheNode* qt = cache.acquireNode(kuCacheId::make(kuQUADTREE_TYPE, 3, 0, 0, nullptr));
    kuPacketBuffer p{packet.data(), packet.size(), packet.size()};
    ASSERT_EQ(cache.decodeNode(qt, &p), 0);
    EXPECT_EQ(static_cast<kuQuadTreeNode*>(qt->data)->imageryVersion, 42);
    kuLoadResult res{qt, 0, false};
    cache.completeLoads(&res, 1);

    // The same packet unscrambled does not decode once a key is installed.
    Bytes plain = packets::wrap(packets::quadtreeBody({r}));
    // Version 4 instead of 3 makes this another id, so the decode starts on a node without data.
    kuCacheNode* other = cache.acquireNode(kuCacheId::make(kuQUADTREE_TYPE, 4, 0, 0, nullptr));
    kuPacketBuffer q{plain.data(), plain.size(), plain.size()};
    EXPECT_EQ(cache.decodeNode(other, &q), kuDECODE_FAILED);

    // A second root reaches its decoder unchanged and replaces the key.
    const Bytes key2 = packets::testKey(1016, 5);
    kuDbaseRootData* d = decode(packets::dbRoot(key2, 1, 9, {}));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->rootVersion(), 9);
    EXPECT_EQ(kuPacketKey::installed()->bytes()[0], key2[0]);
}

TEST(kuDbaseRootType, RequestNameCarriesTheRootVersion)
{
    kuCacheNodeType::registerStandardTypes();
    kuDbaseRootType::sRootVersion = 4;
    char buf[32];
    auto* t = kuCacheNodeType::find(0x401);
    EXPECT_EQ(std::string(t->getRequestName(kuDbaseRootType::rootId(), buf, sizeof buf)), "dbRoot.v4");
    // The name needs ten bytes with its terminating zero, so a buffer of five gives null and no
    // shortened name.
    EXPECT_EQ(t->getRequestName(kuDbaseRootType::rootId(), buf, 5), nullptr);
    // The type 0x401 fills the upper sixteen bits of the first word and the lower sixteen are
    // zero.
    EXPECT_EQ(kuDbaseRootType::rootId().w[0], 0x04010000u);
}
