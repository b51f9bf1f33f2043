/*
 * Checks packet descrambling against a slow reference that spells out which key bytes meet which
 * data bytes. blockPositions lists the key offset of each 8-byte block and of the remaining tail,
 * and the tests compare kuDescramble and kuPacketKey with an XOR built from it. The rest covers
 * refused input and the process-wide installed key, which has to be uninstalled again so it does
 * not affect other tests.
 */
#include "Cache/kuCrypt.h"

#include "PacketWriter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ku::ZARN;

namespace {

// The descrambling written out as the streams are described: a stream starts
// at o (16, 0, 8 in turn) and steps by 24 while 8 key bytes remain.
std::vector<size_t> blockPositions(size_t blocks, size_t k, size_t* tail)
{
    std::vector<size_t> at;
    // Starting at 8 makes the first step land on 16, so the streams come in the order 16, 0, 8.
    size_t o = 8, q = 0;
    bool started = false;
    while (at.size() < blocks) {
        // A stream that does not fit the key is skipped by going round again: with an 8-byte key
        // 16 and 8 never fit, and each block lands on 0. A key below 8 bytes would loop forever,
        // so callers must pass at least 8.
        if (!started || q + 8 > k) {
            o = (o + 8) % 24;
            q = o;
            started = true;
            continue;
        }
        at.push_back(q);
        q += 24;
    }
    // Data shorter than one block starts at 16. Otherwise the tail goes on where the next block
    // would be, or at the next stream's start if no whole block fits there: with 1016 key bytes
    // one block at 16 leaves the tail at 40.
    if (at.empty())
        *tail = 16;
    else
        *tail = q + 8 <= k ? q : (o + 8) % 24;
    return at;
}

} // namespace

TEST(kuDescramble, ThirteenBytesUseKeyBytes16To23ThenTail40To44)
{
    const auto key = packets::testKey();
    // Zero bytes turn into the key bytes themselves under XOR, so the result shows which ones were
    // used.
    std::vector<uint8_t> data(13, 0);
    kuDescramble(data.data(), data.size(), key.data(), key.size());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(data[i], key[16 + i]);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(data[8 + i], key[40 + i]);
}

TEST(kuDescramble, A1016ByteKeyVisitsEveryWordOnceIn127Blocks)
{
    const auto key = packets::testKey();
    size_t tail;
    // Two full rounds of 127 words. The streams hold 42, 43 and 42 blocks, which is where the
    // switches at 42, 85 and 127 come from.
    auto at = blockPositions(254, key.size(), &tail);
    std::vector<int> seen(127, 0);
    for (size_t b = 0; b < 127; ++b)
        ++seen[at[b] / 8];
    for (int s : seen)
        EXPECT_EQ(s, 1);
    EXPECT_EQ(at[0], 16u);
    EXPECT_EQ(at[42], 0u);  // second stream after 42 blocks
    EXPECT_EQ(at[85], 8u);  // third after 43 more
    EXPECT_EQ(at[127], 16u); // and round again
}

TEST(kuDescramble, FastFormMatchesTheStreamsForEveryLengthAndKey)
{
    for (size_t k : {8u, 16u, 23u, 24u, 25u, 100u, 1016u}) {
        const auto key = packets::testKey(k, uint32_t(k));
        kuPacketKey fast(key.data(), key.size());
        for (size_t n : {1u, 7u, 8u, 9u, 13u, 64u, 1015u, 1017u, 4096u, 10001u}) {
            std::vector<uint8_t> plain(n);
            for (size_t i = 0; i < n; ++i)
                plain[i] = uint8_t(i * 7 + 3);
            size_t tail;
            auto at = blockPositions(n / 8, k, &tail);
            std::vector<uint8_t> expect = plain;
            for (size_t b = 0; b < n / 8; ++b)
                for (int i = 0; i < 8; ++i)
                    expect[8 * b + i] ^= key[at[b] + i];
            // The tail wraps at the key's end, which blocks never do: with k = 8 and n = 13 the
            // tail offset is 8, so the last five bytes use key bytes 0 to 4.
            for (size_t i = 0; i < n % 8; ++i)
                expect[8 * (n / 8) + i] ^= key[(tail + i) % k];
            auto slow = plain;
            kuDescramble(slow.data(), n, key.data(), k);
            EXPECT_EQ(slow, expect) << "k=" << k << " n=" << n;
            auto quick = plain;
            fast.descramble(quick.data(), n);
            EXPECT_EQ(quick, expect) << "k=" << k << " n=" << n;
            // The same XOR twice gives the bytes back.
            fast.descramble(quick.data(), n);
            EXPECT_EQ(quick, plain);
        }
    }
}

TEST(kuDescramble, NothingHappensWithoutDataOrWithAKeyTooShort)
{
    // 0x55 XOR 0xFF is 0xAA, so a single byte touched by mistake would show in the comparison.
    std::vector<uint8_t> d(16, 0x55), key(7, 0xFF);
    kuDescramble(d.data(), d.size(), key.data(), key.size()); // would never make progress
    kuDescramble(d.data(), 0, key.data(), key.size());
    kuDescramble(nullptr, 16, key.data(), key.size());
    kuDescramble(d.data(), d.size(), nullptr, 1016);
    EXPECT_EQ(d, std::vector<uint8_t>(16, 0x55));
    kuPacketKey shortKey(key.data(), key.size());
    shortKey.descramble(d.data(), d.size());
    EXPECT_EQ(d, std::vector<uint8_t>(16, 0x55));
}

TEST(kuPacketKey, InstallKeepsItsOwnCopy)
{
    auto key = packets::testKey();
    kuPacketKey::install(key.data(), key.size());
    // Overwrites the caller's buffer. Had install kept a pointer to it, the check of byte 16 would
    // read zero.
    key.assign(key.size(), 0);
    auto k = kuPacketKey::installed();
    ASSERT_TRUE(k);
    EXPECT_EQ(k->length(), 1016u);
    EXPECT_EQ(k->bytes()[16], packets::testKey()[16]);
    kuPacketKey::uninstall();
    EXPECT_FALSE(kuPacketKey::installed());
}
