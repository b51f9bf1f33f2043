// The encoders against the worked examples of the formats, byte for byte,
// and against the test's own decoders.
#include "Packets.h"

#include <gtest/gtest.h>

#include "TestClient.h"

using namespace dataserver;

namespace {

// key[i] is (i * 7 + 3) mod 256: 3, 10, 17 and so on, wrapping from 255 at 36 to 6 at 37.
// Neighbouring offsets thus differ, and a byte read from the wrong place shows unless it is a
// multiple of 256 away.
Bytes countingKey() {
  Bytes k(kKeySize);
  for (size_t i = 0; i < k.size(); ++i) k[i] = uint8_t(i * 7 + 3);
  return k;
}

TEST(PacketsTest, ScrambleUsesTheKeyStreamsOfTheFormat) {
  const Bytes key = countingKey();
  struct Case {
    size_t length;
    std::vector<std::pair<size_t, size_t>> expect;  // data offset -> key offset
  } cases[] = {
      {13, {{0, 16}, {7, 23}, {8, 40}, {12, 44}}},       // one block, then the tail from key 40
      {5, {{0, 16}, {4, 20}}},                           // no block: the tail starts at 16
      {8 * 42 + 8, {{8 * 41, 1000}, {8 * 42, 0}}},       // the first stream ends, the second begins at 0
      {8 * 85 + 8, {{8 * 85, 8}}},                       // the third stream begins at 8
      {8 * 127 + 8, {{8 * 127, 16}}},                    // 42 + 43 + 42 blocks, then the cycle repeats
  };
  for (const Case& c : cases) {
    // On zeros the scrambled bytes are the key bytes themselves. From one 8-byte block to the next
    // the key offset grows by 24: it starts at 16, block 1 is at 40, and block 41 at 16 + 41 * 24
    // = 1000, the last that fits in the first stream.
    Bytes d(c.length, 0);
    scramble(d, key);
    for (auto [at, k] : c.expect) EXPECT_EQ(d[at], key[k]) << "length " << c.length << " offset " << at;
    testclient::descramble(d, key);
    EXPECT_EQ(d, Bytes(c.length, 0)) << "the test's own descrambler undoes it";
  }
  Bytes none(16, 0x11);
  scramble(none.data(), none.size(), key.data(), 0);
  EXPECT_EQ(none, Bytes(16, 0x11)) << "no key, no change";
}

TEST(PacketsTest, WrapperHeaderAndLimit) {
  Bytes body(4096, 'x');
  Bytes w = wrapBody(body);
  // 4096 is 0x1000, so the length reads 00 10 00 00 in little-endian order; with true, both the
  // magic and the length are turned round.
  EXPECT_EQ(Bytes(w.begin(), w.begin() + 8), (Bytes{0xAD, 0xDE, 0x68, 0x74, 0x00, 0x10, 0x00, 0x00}));
  Bytes be = wrapBody(body, true);
  EXPECT_EQ(Bytes(be.begin(), be.begin() + 8), (Bytes{0x74, 0x68, 0xDE, 0xAD, 0x00, 0x00, 0x10, 0x00}));
  EXPECT_EQ(testclient::unwrap(be), body);
  EXPECT_EQ(testclient::unwrap(w), body);
  EXPECT_NO_THROW(wrapBody(Bytes(0x20000)));
  EXPECT_THROW(wrapBody(Bytes(0x20001)), std::length_error);
}

TEST(PacketsTest, QuadtreeRecordLayout) {
  QuadRecord r;
  // The low four bits mark the children: 0x0A sets bits 1 and 3. Together the three parts give
  // 0x6A, the first byte of the expected record.
  r.flags = 0x40 | 0x20 | 0x0A;
  r.childVersion = 0x0102;
  r.imageryVersion = 0x0304;
  r.terrainVersion = 0x0506;
  r.channelTypes = {2, 7};
  r.channelVersions = {1, 9};
  r.neighbours = {1, 2, 3, 4, 5, 6, 7, 8};
  r.provider = 9;
  QuadRecord leaf;
  leaf.flags = 0x40;
  QuadRecord leaf2 = leaf;
  Bytes body = encodeQuadtreeBody({r, leaf, leaf2}, 5);
  // Header: magic, type 1, version, count, size 32, data after the records.
  Bytes head;
  // 128 is the 32-byte header plus three records of 32 bytes.
  for (uint32_t v : {32301u, 1u, 5u, 3u, 32u, 128u, 0u, 0u}) putU32LE(head, v);
  EXPECT_EQ(Bytes(body.begin(), body.begin() + 32), head);
  // The 4 at byte 16 is where the versions begin in the data area, after two 16-bit channel types.
  const Bytes rec = {0x6A, 0, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 2, 0, 0, 0, 0, 0, 0, 0,
                     4,    0, 0,    0,    1,    2,    3,    4,    5, 6, 7, 8, 9, 0, 0, 0};
  EXPECT_EQ(Bytes(body.begin() + 32, body.begin() + 64), rec);
  EXPECT_EQ(Bytes(body.begin() + 128, body.end()), (Bytes{2, 0, 7, 0, 1, 0, 9, 0}));
  // Children 1 and 3 follow in that order; the walk gives their paths.
  auto nodes = testclient::decodeQuadtree(body, "");
  ASSERT_TRUE(nodes);
  EXPECT_EQ((*nodes)[0].children[1], 1);
  // children holds indices into the nodes: child 3 is record 2, as child 1 came before it.
  EXPECT_EQ((*nodes)[0].children[3], 2);
  EXPECT_EQ((*nodes)[2].path, "3");
  EXPECT_EQ((*nodes)[0].channelVersions, (std::vector<uint16_t>{1, 9}));
}

TEST(PacketsTest, MeshAndTerrainEntries) {
  Mesh m;
  m.x0 = -1;
  m.y0 = 0.5;
  m.dx = m.dy = 0.125;
  m.level = 4;
  m.vertices = {{0, 0, 0.0f}, {1, 0, 0.5f}, {1, 1, 0.25f}};
  m.faces = {{0, 1, 2}};
  Bytes b = encodeMesh(m);
  // A 44-byte head, then three vertices and one face at 6 bytes each: 18 and 6.
  ASSERT_EQ(b.size(), 44u + 18 + 6);
  EXPECT_EQ(testclient::le32(&b[32]), 3u);
  EXPECT_EQ(testclient::le32(&b[36]), 1u);
  EXPECT_EQ(testclient::le32(&b[40]), 4u);
  std::array<Bytes, 20> entries;
  // One of 20 entries is filled; an empty one, such as 0, has to come back as absent.
  entries[5] = b;
  auto t = testclient::decodeTerrain(encodeTerrainBody(entries));
  ASSERT_TRUE(t);
  ASSERT_TRUE((*t)[5]);
  EXPECT_FALSE((*t)[0]);
  EXPECT_DOUBLE_EQ((*t)[5]->y0, 0.5);
  EXPECT_FLOAT_EQ((*t)[5]->heights[1], 0.5f);
  Mesh big;
  big.vertices.resize(65536);
  EXPECT_THROW(encodeMesh(big), std::length_error);
}

TEST(PacketsTest, RootPacketLayout) {
  const Bytes key = countingKey();
  for (bool big : {false, true}) {
    RootOptions o;
    o.bigEndian = big;
    Bytes p = encodeRootPacket(key, 1, 0x0203, "[compressPkts] true\n", o);
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 4),
              big ? Bytes({0x4E, 0x87, 0x64, 0x94}) : Bytes({0x94, 0x64, 0x87, 0x4E}));
    // The key stands in the packet as it is, in bytes 8 to 1023, whatever the byte order of the
    // head.
    EXPECT_EQ(Bytes(p.begin() + 8, p.begin() + 1024), key);
    // Not told the byte order: the decoder has to find it from the packet itself.
    auto r = testclient::decodeRoot(p);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->group, 1);
    EXPECT_EQ(r->quadtreeVersion, 0x0203);
    EXPECT_EQ(r->text, "[compressPkts] true\n");
  }
  RootOptions plain;
  plain.compress = false;
  EXPECT_EQ(testclient::decodeRoot(encodeRootPacket(key, 1, 1, "abc", plain))->text, "abc");
  EXPECT_THROW(encodeRootPacket(Bytes(10), 1, 1, "abc"), std::invalid_argument);
}

TEST(PacketsTest, VectorPacketRecords) {
  VectorLine line{"Route", {{0.1, 0.2, 0}, {0.3, 0.4, 0}}, 0};
  VectorSite site{"Z\xC3\xBCrich", "City", "", "", {0.05, 0.26, 0}, 0};
  VectorIconSite icon{"Greenwich", "star.png", "Observatory", {0, 0.28, 0}, 0};
  Bytes b = encodeVectorBody({line}, {site, site}, {icon});
  EXPECT_EQ(testclient::le32(&b[4]), 4u) << "packet type 4";
  EXPECT_EQ(testclient::le32(&b[16]), 56u) << "56-byte sub-packet entries";
  auto recs = testclient::decodeVector(b);
  ASSERT_TRUE(recs);
  // One line, two sites and one icon, in the order of the arguments; the checks by index below
  // rely on it.
  ASSERT_EQ(recs->size(), 4u);
  EXPECT_EQ((*recs)[0].type, 7u);
  EXPECT_EQ((*recs)[0].points.size(), 2u);
  EXPECT_DOUBLE_EQ((*recs)[0].points[1][1], 0.4);
  EXPECT_EQ((*recs)[1].name, "Z\xC3\xBCrich");
  EXPECT_EQ((*recs)[2].text, "City");
  EXPECT_EQ((*recs)[3].iconName, "star.png");
  EXPECT_EQ((*recs)[3].text, "Observatory");
}

TEST(PacketsTest, PathDigitsFollowTheQuadrants) {
  // Level 1: 0 south-west, 1 south-east, 2 north-east, 3 north-west.
  EXPECT_EQ(pathText(1, 0, 0), "0");
  EXPECT_EQ(pathText(1, 1, 0), "1");
  EXPECT_EQ(pathText(1, 1, 1), "2");
  EXPECT_EQ(pathText(1, 0, 1), "3");
  // Reading the numbers bit by bit from the top: 1 is 01 and 2 is 10, so the first step is (0, 1),
  // digit 3, and the second (1, 0), digit 1.
  EXPECT_EQ(pathText(2, 1, 2), "31");
  EXPECT_EQ(pathText(0, 0, 0), "");
}

}  // namespace
