/*
 * Checks the reading of data packets from the outside in: unwrapping the compressed body, checking
 * the header, walking the quadtree records and resolving the arrays they point to. Most tests
 * build a good packet with the packets helpers, then change one value and expect a refusal, since
 * sizes and offsets in a packet must never lead outside its body. Field copying and wide strings,
 * which do not need a packet, come last.
 */
#include "Cache/kuDataPacket.h"
#include "Cache/kuNodeHeap.h"

#include "PacketWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace ku::ZARN;
using packets::Bytes;

TEST(kuUnwrapPacket, WrapperCases)
{
    Bytes body(4096);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = uint8_t(i * 31);
    // Bytes 4 to 7 of a packet announce the unpacked size, low byte first. 4096 is 00 10 00 00, so
    // setting byte 5 to 0x08 announces 2048 for a stream that yields 4096.
    struct Case {
        const char* what;
        Bytes packet;
        int32_t status;
    } cases[] = {
        {"little-endian", packets::wrap(body), 0},
        {"big-endian magic and size", packets::wrap(body, true), 0},
        {"bad magic", [&] { Bytes b = packets::wrap(body); b[0] ^= 1; return b; }(), kuPACKET_BAD},
        {"announces 0x20001 bytes", [&] { Bytes b = packets::wrap(body); b[4] = 1; b[5] = 0; b[6] = 2; b[7] = 0; return b; }(), kuPACKET_BAD},
        {"corrupt stream", [&] { Bytes b = packets::wrap(body); b[12] ^= 0xFF; b[b.size() - 1] ^= 0xFF; return b; }(), kuPACKET_BAD},
        {"cut short", [&] { Bytes b = packets::wrap(body); b.resize(b.size() / 2); return b; }(), kuPACKET_BAD},
        {"announces less than it holds", [&] { Bytes b = packets::wrap(body); b[5] = 0x08; return b; }(), kuPACKET_BAD},
        {"shorter than the wrapper", Bytes{0xAD, 0xDE, 0x68}, kuPACKET_BAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Null before every call, so a refused packet must leave it null and not return a
        // half-filled buffer.
        uint8_t* out = nullptr;
        size_t size = 0;
        EXPECT_EQ(kuUnwrapPacket(c.packet.data(), c.packet.size(), nullptr, &out, &size), c.status);
        if (c.status == 0) {
            ASSERT_EQ(size, 4096u);
            EXPECT_EQ(Bytes(out, out + size), body);
        } else {
            EXPECT_EQ(out, nullptr);
        }
        // Must get the same heap argument as the unwrap call. It also runs after a refusal, with a
        // null buffer.
        kuFreeUnwrapped(nullptr, out);
    }
    // Given a heap, the output is allocated there and is freed along with it, so there is no
    // kuFreeUnwrapped here.
    kuNodeHeap heap;
    uint8_t* out = nullptr;
    size_t size = 0;
    Bytes p = packets::wrap(body);
    ASSERT_EQ(kuUnwrapPacket(p.data(), p.size(), &heap, &out, &size), 0);
    EXPECT_GE(heap.pageCount(), 1u);
}

TEST(kuReadPacketHeader, RecordsAndDataAreaMustFitTheBody)
{
    Bytes body = packets::quadtreeBody({packets::QtRecord{}}, 1, 16);
    kuDataPacket p;
    ASSERT_EQ(kuReadPacketHeader(&p, body.data(), body.size()), 0);
    // The fixed header takes 32 bytes and the extra header 16, so the records begin at 48.
    EXPECT_EQ(p.recordsOffset, 48u);
    EXPECT_EQ(p.header.recordCount, 1u);

    struct Case {
        const char* what;
        // Index of the 32-bit header word to overwrite. A count of 0x80000000 times an even record
        // size is 0 in 32 bits, so a product formed that way would seem to fit.
        int word;
        uint32_t value;
    } cases[] = {
        {"magic", 0, 32300}, {"record count past the body", 3, 2}, {"count x size wraps", 3, 0x80000000u},
        {"record size", 4, 0xFFFFFFFFu}, {"data area past the body", 5, 0x10000}, {"extra header past the body", 7, 0xFFFFFFF0u},
    };
    for (const Case& c : cases) {
        Bytes b = body;
        for (int i = 0; i < 4; ++i)
            b[4 * c.word + i] = uint8_t(c.value >> (8 * i));
        EXPECT_EQ(kuReadPacketHeader(&p, b.data(), b.size()), -1) << c.what;
    }
    // One byte less than the fixed header.
    EXPECT_EQ(kuReadPacketHeader(&p, body.data(), 31), -1);
}

namespace {

// Writes an opening bracket when a record is entered and a closing one when it is left, so the
// nesting in the log is the shape of the tree. At depth 0 there are no digits to read, so none is
// logged.
struct Recorder : kuQTPacketCallback {
    std::string log;
    int onRecord(const uint8_t*, int c, int d, const uint8_t* digits) override
    {
        log += "(" + std::to_string(c) + "@" + std::to_string(d);
        if (d > 0)
            log += ":" + std::to_string(digits[d - 1]);
        return 0;
    }
    int endRecord() override
    {
        log += ")";
        return 0;
    }
};

std::string walk(const std::vector<packets::QtRecord>& recs, int startDepth = 0, int* status = nullptr, uint32_t type = 1)
{
    Bytes body = packets::quadtreeBody(recs, type);
    kuDataPacket p;
    EXPECT_EQ(kuReadPacketHeader(&p, body.data(), body.size()), 0);
    Recorder r;
    // No start path is given. Its digits then count as zeros, which is why a walk from depth 5
    // logs (0@5:0 first.
    const int s = kuWalkRecords(&p, &r, startDepth, nullptr);
    if (status)
        *status = s;
    return r.log;
}

packets::QtRecord rec(uint8_t flags)
{
    packets::QtRecord r;
    r.flags = flags;
    return r;
}

} // namespace

// The low four flag bits name the children, whose records follow in pre-order: 0x0A has bits 1 and
// 3, so the next two records are children 1 and 3. With 0x10 also set, the children are not looked
// for here.
TEST(kuWalkRecords, PreOrderByChildBits)
{
    EXPECT_EQ(walk({rec(0x0A), rec(0), rec(0)}), "(0@0(1@1:1)(3@1:3))");
    EXPECT_EQ(walk({rec(0x13), rec(0), rec(0)}), "(0@0)"); // children in another packet
    EXPECT_EQ(walk({rec(0x01), rec(0x08), rec(0)}, 5), "(0@5:0(0@6:0(3@7:3)))");
    EXPECT_EQ(walk({rec(0x01), rec(0)}, 0, nullptr, 2), ""); // another type is not walked
}

TEST(kuWalkRecords, RefusesMissingRecordsAndTooDeepPaths)
{
    int status = 0;
    // 0x0F promises four children but a single record follows.
    walk({rec(0x0F), rec(0)}, 0, &status);
    EXPECT_EQ(status, -1);
    walk({rec(0x01), rec(0x01), rec(0)}, 31, &status);
    EXPECT_EQ(status, -1); // digit 32 does not exist
    walk({rec(0x01), rec(0)}, 31, &status);
    EXPECT_EQ(status, 0);
    // A start below the deepest level is refused even for a record without children.
    walk({rec(0)}, 33, &status);
    EXPECT_EQ(status, -1);
}

TEST(kuResolveField, FieldAndArrayMustLieInTheBody)
{
    packets::QtRecord r = rec(0x20);
    r.channels = {{1, 2}, {3, 4}};
    Bytes body = packets::quadtreeBody({r});
    kuDataPacket p;
    ASSERT_EQ(kuReadPacketHeader(&p, body.data(), body.size()), 0);
    // Length of an array in bytes: the 16-bit count at offset 8 of the record times two.
    auto len = [](const uint8_t* rec) { return size_t(kuReadU16(rec + 8)) * 2; };
    const kuFixupEntry types{12, len}, versions{16, len};
    const uint8_t* t = kuResolveField(p, p.record(0), types);
    ASSERT_NE(t, nullptr);
    // Two bytes on is the second element. The channels {1, 2} and {3, 4} are stored as the types
    // 1, 3 and the versions 2, 4.
    EXPECT_EQ(kuReadU16(t + 2), 3);
    EXPECT_EQ(kuReadU16(kuResolveField(p, p.record(0), versions) + 2), 4);
    EXPECT_EQ(kuResolveField(p, p.record(0), versions, 8), nullptr); // the +8 form runs past the end
    Bytes bad = body;
    // The arrays would now be 510 bytes long and run past the body. The header itself is still
    // good, so it is the field lookup that has to refuse.
    bad[32 + 8] = 0xFF; // channel count 255
    ASSERT_EQ(kuReadPacketHeader(&p, bad.data(), bad.size()), 0);
    EXPECT_EQ(kuResolveField(p, p.record(0), types), nullptr);
    const kuFixupEntry outside{30, nullptr};
    EXPECT_EQ(kuResolveField(p, p.record(0), outside), nullptr);
}

TEST(kuCopyFields, CopiesOnlyWhenEveryFieldFits)
{
    // The first entry copies four bytes from source offset 4 to target offset 0, the second two
    // bytes from 0 to 4. The target ends as 5 6 7 8 1 2 0 0.
    const kuFieldCopy f[2] = {{0, 4, 4, 0}, {4, 0, 2, 0}};
    const kuFieldCopyTable t{2, f};
    const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t dst[8] = {};
    ASSERT_TRUE(kuCopyFields(t, src, 8, dst, 8));
    EXPECT_EQ(dst[0], 5);
    EXPECT_EQ(dst[4], 1);
    EXPECT_EQ(dst[6], 0);
    uint8_t small[5] = {};
    // The second field would end at byte 6 of 5. The first would fit but must not be written
    // either, so a refusal leaves the target unchanged.
    EXPECT_FALSE(kuCopyFields(t, src, 8, small, 5));
    EXPECT_EQ(small[0], 0);
}

TEST(kuWideStrings, Latin1AndUtf8IntoTheHeap)
{
    kuNodeHeap heap;
    // The string is built from a bare pointer, so this also needs the result to be
    // zero-terminated.
    EXPECT_EQ(std::u16string(kuWideFromLatin1(&heap, "caf\xE9", 4)), u"caf\u00e9");
    size_t n = 0;
    EXPECT_EQ(std::u16string(kuWideFromUtf8(&heap, "caf\xC3\xA9", 5, &n)), u"caf\u00e9");
    // Counts characters, not input bytes, and leaves out the terminator: the five UTF-8 bytes make
    // four.
    EXPECT_EQ(n, 4u);
}
