// Vector packets: the records of the data service's encoder and of a writer
// that places fields anywhere, their order, and the packets refused whole
// because a count, an offset or a string runs outside them.
#include "Cache/kuVectorPacket.h"

#include "Packets.h"
#include "VectorPacketWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ku::ZARN;
using namespace vectors_test;

namespace {

// Every record handed over, in the order it came, as one line of text.
struct Table : kuVectorRecordHandler {
    // One line of text for each record, so a test compares order and contents with a single
    // EXPECT_EQ.
    std::vector<std::string> rows;
    static std::string pts(const kuVectorPoints& p)
    {
        // With %g each coordinate shows six significant digits, so tiny rounding in the stored
        // doubles does not break the text comparison; 0.013 prints as 0.013.
        std::string s;
        for (uint32_t i = 0; i < p.count; ++i) {
            double q[3];
            p.point(i, q);
            char b[64];
            std::snprintf(b, sizeof b, "(%g %g %g)", q[0], q[1], q[2]);
            s += b;
        }
        return s;
    }
    // The utf8 flag shows up in the row as "street8" against "street", which lets a test tell type
    // 7 from type 2. The name is joined as a C string, so it has to be non-null and end in a NUL,
    // even when empty.
    int addStreets(const kuPolylineRecord* r, int n, bool utf8) override
    {
        for (int i = 0; i < n; ++i)
            rows.push_back(std::string(utf8 ? "street8 " : "street ") + r[i].name + " icon " +
                           std::to_string(r[i].iconNumber) + " style " + std::to_string(r[i].styleCode) + " " +
                           pts(r[i].points));
        return 0;
    }
    int addBoundaries(const kuPolylineRecord* r, int n) override
    {
        for (int i = 0; i < n; ++i)
            rows.push_back(std::string("boundary ") + r[i].name + " " + pts(r[i].points));
        return 0;
    }
    // Only the number of records is kept. A row "ignored 1" proves that the group was handed over,
    // while a group of unknown type leaves no row at all.
    int addIgnored(const kuPolylineRecord*, int n) override
    {
        rows.push_back("ignored " + std::to_string(n));
        return 0;
    }
    int addSites(const kuSiteRecord* r, int n, bool utf8) override
    {
        for (int i = 0; i < n; ++i)
            rows.push_back(std::string(utf8 ? "site8 " : "site ") + r[i].name + " | " + r[i].firstLine + " | " +
                           r[i].secondLine + " | " + r[i].url + " " + pts(r[i].points));
        return 0;
    }
    // The extra bytes come as pointer and length, so they are copied by length and not up to a
    // NUL. A null pointer prints as "-", which keeps a record without extra bytes apart from one
    // with zero of them.
    int addIconSites(const kuIconSiteRecord* r, int n) override
    {
        for (int i = 0; i < n; ++i)
            rows.push_back(std::string("icon ") + r[i].name + " " + r[i].iconName + " | " + r[i].description +
                           " | " + std::string(r[i].extra ? std::string(r[i].extra, r[i].extraLength) : "-") +
                           " " + pts(r[i].points));
        return 0;
    }
};

// Gives -1 when the header cannot be read and the dispatcher's own result otherwise. A test that
// expects a nonzero value therefore accepts a refusal at either stage.
int32_t decode(const Bytes& body, Table& t)
{
    kuDataPacket p;
    if (kuReadPacketHeader(&p, body.data(), body.size()) != 0)
        return -1;
    return kuVectorPacketDispatch(p, t);
}

SubPacket sampleSites()
{
    SubPacket s(8, 32);
    s.site("Paris", 0, {{0.013, 0.271, 0}}, "", "", "Capital");
    s.site("Berlin", 0, {{0.074, 0.291, 0}}, "http://x/", "two", "one");
    return s;
}

} // namespace

TEST(VectorPacket, TheDataServiceEncoderRecordsDecodeIntoTheirFields)
{
    using namespace dataserver;
    // Each list holds one record, with text beyond ASCII in the street and the site, so the
    // expected rows also show that both come back flagged as UTF-8 with their bytes unchanged.
    std::vector<VectorLine> lines{{"Paris \xE2\x80\x93 Berlin", {{0.01, 0.27, 0}, {0.07, 0.29, 0}}, 3}};
    std::vector<VectorSite> sites{{"Z\xC3\xBCrich", "Largest city", "", "", {0.047, 0.263, 0}, 0}};
    std::vector<VectorIconSite> icons{{"Greenwich", "star.png", "Observatory", {0.0, 0.286, 0}, 0}};
    const Bytes body = encodeVectorBody(lines, sites, icons);
    Table t;
    ASSERT_EQ(decode(body, t), 0);
    // Sub-packets come last first: icon sites, sites, streets.
    const std::vector<std::string> expected{
        "icon Greenwich star.png | Observatory | - (0 0.286 0)",
        "site8 Z\xC3\xBCrich | Largest city |  |  (0.047 0.263 0)",
        "street8 Paris \xE2\x80\x93 Berlin icon 0 style 3 (0.01 0.27 0)(0.07 0.29 0)",
    };
    EXPECT_EQ(t.rows, expected);
}

TEST(VectorPacket, EveryRecordTypeReachesItsHandlerAndOthersAreSkipped)
{
    // The first number is the record type, the second the stored record size. Types 2 and 3 must
    // arrive without the utf8 flag, and type 11 has no handler, so it may leave no row between the
    // site and "ignored 1".
    SubPacket streets(2, 20), boundaries(5, 20), ignored(6, 20), unknown(11, 20), sites(3, 32), icons(9, 36);
    streets.polyline("Main", 5, {{0, 0, 0}, {0.1, 0, 0}}, 7);
    boundaries.polyline("Border", 0, {{0, 0, 0}, {0, 0.1, 0}, {0.1, 0.1, 0}});
    ignored.polyline("never", 0, {{0, 0, 0}});
    unknown.polyline("never", 0, {{0, 0, 0}});
    sites.site("Caf\xE9", 0, {{0.2, 0.2, 0}}, "", "", "");
    const std::string extra = "extra bytes";
    icons.iconSite("Tower", {{0.3, 0.3, 0.001}}, "tower.png", "tall", &extra);
    Table t;
    ASSERT_EQ(decode(vectorBody({streets, boundaries, ignored, unknown, sites, icons}), t), 0);
    const std::vector<std::string> expected{
        "icon Tower tower.png | tall | extra bytes (0.3 0.3 0.001)",
        "site Caf\xE9 |  |  |  (0.2 0.2 0)",
        "ignored 1",
        "boundary Border (0 0 0)(0 0.1 0)(0.1 0.1 0)",
        "street Main icon 5 style 7 (0 0 0)(0.1 0 0)",
    };
    EXPECT_EQ(t.rows, expected);
}

TEST(VectorPacket, LargerStoredRecordsAndEmptyNamesWork)
{
    // The fields take 20 bytes and 20 + 28 = 48. The second record is found only if the reader
    // steps by the stored size; a step of 20 would land inside the first record's padding.
    SubPacket s(7, 48); // 28 bytes beyond the fields
    s.polyline("", 1, {{0, 0, 0}, {0.5, 0.5, 0}});
    s.polyline("second", 2, {{0.1, 0, 0}, {0.2, 0, 0}});
    Table t;
    ASSERT_EQ(decode(vectorBody({s}), t), 0);
    // The two spaces after "street8" in the first row are the empty name.
    const std::vector<std::string> expected{"street8  icon 1 style 0 (0 0 0)(0.5 0.5 0)",
                                            "street8 second icon 2 style 0 (0.1 0 0)(0.2 0 0)"};
    EXPECT_EQ(t.rows, expected);
}

TEST(VectorPacket, AnotherPacketTypeOrNoRecordsHandsOverNothing)
{
    // One table serves all three calls. Each must succeed, and the single check at the end shows
    // that none of them added a row: not another packet type, not a packet without sub-packets,
    // not a sub-packet without records.
    Table t;
    EXPECT_EQ(decode(vectorBody({sampleSites()}, 1), t), 0);
    EXPECT_EQ(decode(vectorBody({}), t), 0);
    SubPacket empty(8, 32);
    EXPECT_EQ(decode(vectorBody({empty}), t), 0);
    EXPECT_TRUE(t.rows.empty());
}

// Each case breaks one count, offset or string of a good packet; the packet
// is refused and nothing of it reaches the handler. Entry 0 holds good
// streets, entry 1 the sites; r is where the first site record lies.
TEST(VectorPacket, CountsOffsetsAndStringsOutsideThePacketAreRefusedWhole)
{
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing; what they
        // need comes in as the body and the position of the first site record.
        void (*spoil)(Bytes& body, size_t r);
    };
    // Several values sit right on an edge. A record size of 31 is one below the 32 bytes of a
    // site's fields. The offset 0xFFFFFFFC plus 8 gives 4 in 32-bit arithmetic, so a bounds check
    // that adds before it compares would let it through.
    static const Case cases[] = {
        {"record count past the records", [](Bytes& b, size_t) { setU32(b, entryAt(1) + 12, 1000); }},
        {"largest record count", [](Bytes& b, size_t) { setU32(b, entryAt(1) + 12, 0xFFFFFFFFu); }},
        {"record size below the fields", [](Bytes& b, size_t) { setU32(b, entryAt(1) + 16, 31); }},
        {"records offset past the end", [](Bytes& b, size_t) { setU32(b, entryAt(1) + 44, uint32_t(b.size())); }},
        {"records offset that wraps", [](Bytes& b, size_t) { setU32(b, entryAt(1) + 44, 0xFFFFFFF0u); }},
        {"data area size past the end", [](Bytes& b, size_t) { setU32(b, entryAt(1) + 24, uint32_t(b.size())); }},
        {"data offset past the end", [](Bytes& b, size_t) { setU32(b, entryAt(1) + 48, 0xFFFFFFFFu); }},
        {"entry size below 56", [](Bytes& b, size_t) { setU32(b, 16, 40); }},
        {"name offset outside the data area", [](Bytes& b, size_t r) { setU32(b, r, 0x7FFFFFF0u); }},
        {"name offset that wraps with its 8 bytes", [](Bytes& b, size_t r) { setU32(b, r, 0xFFFFFFFCu); }},
        {"url offset outside", [](Bytes& b, size_t r) { setU32(b, r + 16, 100000); }},
        {"second line offset at the area's end", [](Bytes& b, size_t r) {
             setU32(b, r + 24, uint32_t(b.size() - r)); // somewhere past the sites' area
         }},
        {"first line offset outside", [](Bytes& b, size_t r) { setU32(b, r + 28, 0xFFFFFFFFu); }},
        {"point count past the data area", [](Bytes& b, size_t r) { b[r + 8] = 0xFF; }},
        {"points offset outside", [](Bytes& b, size_t r) { setU32(b, r + 12, 0xFFFFFFF0u); }},
        {"string without its terminator", [](Bytes& b, size_t) { b[b.size() - 1] = 'x'; }},
    };
    // The order of the sub-packets matters: the sites must be the last one, so that the final byte
    // of the body is the terminator which the last case overwrites.
    SubPacket streets(7, 20);
    streets.polyline("ok", 0, {{0, 0, 0}, {0.1, 0, 0}});
    SubPacket sites(8, 32);
    sites.site("A", 0, {{0.2, 0.2, 0}}, "", "", "");
    sites.site("B", 0, {{0.3, 0.3, 0}}, "", "", "x"); // the area ends with "x" and its NUL
    const Bytes body = vectorBody({streets, sites});
    // Reads the low two bytes of the little-endian records offset, for example 0x34 0x01 for
    // 0x0134 = 308. That is enough while the offset stays below 65536.
    const size_t firstSite = dataAreaAt(body) + (size_t(body[entryAt(1) + 44]) | size_t(body[entryAt(1) + 45]) << 8);
    // The untouched packet has to decode to one street and two sites first. Otherwise a refusal
    // below could come from the packet itself and not from the spoiled field.
    Table ok;
    ASSERT_EQ(decode(body, ok), 0);
    ASSERT_EQ(ok.rows.size(), 3u);
    for (const Case& c : cases) {
        // Each case starts from a fresh copy and an empty table, so no damage or row carries over
        // to the next.
        Bytes spoiled = body;
        c.spoil(spoiled, firstSite);
        Table t;
        EXPECT_NE(decode(spoiled, t), 0) << c.what;
        EXPECT_TRUE(t.rows.empty()) << c.what;
    }
}

TEST(VectorPacket, CodePageTextBecomesUtf16)
{
    // 0x80, 0x93 and 0x94 are the euro sign and curly quotes in Windows-1252 but control codes in
    // Latin-1, so widening each byte by itself would fail here.
    EXPECT_EQ(kuWideFromCodePage("Caf\xE9 \x80 \x93x\x94"), u"Caf\u00E9 \u20AC \u201Cx\u201D");
    EXPECT_EQ(kuWideFromCodePage(nullptr), u"");
    // The array has no terminator of its own, so the length must be passed; the NUL in the middle
    // has to survive as a character.
    const char withNul[] = {'a', 0, 'b'};
    EXPECT_EQ(kuWideFromCodePage(withNul, 3), std::u16string(u"a\0b", 3));
}
