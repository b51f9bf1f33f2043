// Provider statistics: the table from the registry, the copyright lines,
// hours of display, the stored block and the statistics cookie.
#include "Cache/Database/kuDatabaseRegistry.h"
#include "Cache/Database/kuProviderStat.h"
#include "Cache/kuServerOptions.h"
#include "MemoryDiskStore.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cstdlib>
#include <filesystem>

using namespace ku::ZARN;

namespace {

const std::u16string kProviders =
    u"[templates] { <kuTemplate> [<kuProviderInfo>] { <kuInt> [id] 0 <kuString> [copyright] NULL "
    u"<kuInt> [copyrightPri] 0 <kuInt> [copyrightY] -1 <kuBool> [report] false } }\n"
    u"[export] { [provider] { [info] { "
    u"<kuProviderInfo> [one] { 7 \"\\251 One\" 10 3 true } "
    u"<kuProviderInfo> [two] { 8 \"Two\" -1 -1 true } "
    u"<kuProviderInfo> [three] { 9 \"\" 5 -1 false } } } }";

// Takes a word index, not a byte offset: i = 1 reads bytes 4 to 7, lowest byte first, whatever the
// byte order of the host.
uint32_t word(const std::vector<uint8_t>& b, size_t i)
{
    return uint32_t(b[4 * i]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i + 2]) << 16 |
           uint32_t(b[4 * i + 3]) << 24;
}

std::string narrowOf(const char16_t* s)
{
    std::string o;
    for (; s && *s; ++s)
        o += char(*s);
    return o;
}

// Time and message count come from the fixture's own fields, so a test moves them by assignment.
// The callbacks capture `this`, which is why TearDown must clear them before the fixture goes
// away.
class kuProviderStatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The base library's copy lives in the test's config folder.
        const char* x = std::getenv("XDG_CONFIG_HOME");
        // Must come before the removal below: with an empty variable the path would be a relative
        // one, and a folder under the working directory would be deleted.
        ASSERT_TRUE(x && *x);
        std::filesystem::remove_all(std::filesystem::path(x) / "Solvane");
        clock = 1'000'000;
        kuProviderStat::setClock([this] { return clock; });
        kuProviderStat::setMessageCount([this] { return messages; });
        ConnectionOptions::sInstance.accountNumber = 1001;
        auto& so = StreamServerOptions::instance();
        std::lock_guard<std::mutex> g(so.lock);
        setOptionString(so.statsCookieValue, u"");
    }
    void TearDown() override
    {
        kuProviderStat::destroySingleton();
        kuProviderStat::setClock(nullptr);
        kuProviderStat::setMessageCount(nullptr);
    }
    // Acts as a restart: the old singleton goes and a new one starts on the same disk store, so
    // earlier counts can come back only from storage. Pointers from a previous call are stale
    // afterwards, hence the tests assign `s` again.
    kuProviderStat* build()
    {
        kuProviderStat::destroySingleton();
        kuProviderStat::createSingleton(&disk);
        kuProviderStat* s = kuProviderStat::getSingleton();
        kuDatabaseRegistry r;
        r.parseText(kProviders.c_str(), int64_t(kProviders.size()));
        s->buildTable(r);
        return s;
    }
    int64_t clock = 0;
    int64_t messages = 1;
    MemoryDiskStore disk;
};

} // namespace

TEST(kuProviderStatEscapes, CEscapesAreResolved)
{
    struct Case {
        std::u16string in, out;
    };
    // An octal escape takes at most three digits and stops at the first non-octal one: \2519 is
    // octal 251 (169) and then a 9, \18 is the character 1 and then an 8. An unknown escape gives
    // a NUL followed by its letter, and a lone backslash at the end is dropped.
    const Case cases[] = {
        {u"a\\tb", u"a\tb"},
        {u"\\101x", u"Ax"},
        {u"\\2519", std::u16string(u"\u00a9") + u"9"},
        {u"\\18", std::u16string(1, char16_t(1)) + u"8"},
        {u"\\\"q\\\" \\\\ \\n\\r\\b\\f\\v\\'", u"\"q\" \\ \n\r\b\f\v'"},
        {u"\\q", std::u16string(1, char16_t(0)) + u"q"},
        {u"end\\", u"end"},
        {u"", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kuProviderStat::unescape(c.in.c_str()), c.out) << narrowOf(c.in.c_str());
    EXPECT_EQ(kuProviderStat::unescape(nullptr), u"");
}

TEST_F(kuProviderStatTest, TheTableAndTheVisibleCopyrights)
{
    kuProviderStat* s = build();
    ASSERT_EQ(s->providers().size(), 3u);
    EXPECT_EQ(s->reportingCount(), 2);
    const auto& one = s->providers()[0];
    EXPECT_EQ(one.id, 7);
    EXPECT_EQ(one.copyright, u"\u00a9 One");
    EXPECT_EQ(one.copyrightPri, 10);
    EXPECT_EQ(one.copyrightY, 3);
    s->markSeen(7);
    s->markSeen(7);
    s->markSeen(8);
    s->markSeen(9);
    s->markSeen(12345); // no such provider
    kuProviderStat::Visible v[4];
    ASSERT_EQ(s->getVisibleProviders(v, 4), 1) << "negative priority and empty copyright stay out";
    EXPECT_EQ(v[0].id, 7);
    EXPECT_EQ(v[0].seen, 2);
    EXPECT_EQ(*v[0].copyright, u"\u00a9 One");
    // With room for no entries the result is 0, although provider 7 is visible.
    EXPECT_EQ(s->getVisibleProviders(v, 0), 0);
    s->update();
    EXPECT_EQ(s->getVisibleProviders(v, 4), 0) << "the frame's marks are cleared";
}

// markSeen notes a provider for the frame, markDisplayed carries that over to the running hour,
// and update credits the hour once the clock has passed it. A message count of 0 books it as
// offline, a count of 5 as online.
TEST_F(kuProviderStatTest, HoursOfDisplayCountOnlineOrOffline)
{
    kuProviderStat* s = build();
    s->markSeen(7);
    s->markDisplayed();
    messages = 0;
    clock += 3601;
    s->update();
    EXPECT_EQ(s->find(7)->offlineHours, 1u);
    EXPECT_EQ(s->find(7)->onlineHours, 0u);
    // The flag is cleared with the hour, so a provider must be seen and marked again to earn the
    // next one.
    EXPECT_FALSE(s->find(7)->displayed);
    s->markSeen(7);
    s->markSeen(8);
    s->markDisplayed();
    messages = 5;
    clock += 3601;
    s->update();
    EXPECT_EQ(s->find(7)->onlineHours, 1u);
    EXPECT_EQ(s->find(8)->onlineHours, 1u);
}

TEST_F(kuProviderStatTest, TheCookieBlockAndItsText)
{
    kuProviderStat* s = build();
    s->markSeen(8);
    s->markDisplayed();
    const std::vector<uint8_t> b = s->cookieBlock();
    // Five header words, then four words for each reporting provider. Provider three does not
    // report, so there are two records, starting at words 5 and 9; word 11 is the third word of
    // the second record.
    ASSERT_EQ(b.size(), 20u + 2 * 16);
    uint32_t sum = 0;
    for (size_t i = 1; i < b.size() / 4; ++i)
        sum += word(b, i);
    EXPECT_EQ(word(b, 0), sum);
    EXPECT_EQ(word(b, 1), 0x73827D36u);
    EXPECT_EQ(word(b, 2), 1u);
    EXPECT_EQ(word(b, 3), 1001u);
    EXPECT_EQ(word(b, 4), 2u);
    EXPECT_EQ(word(b, 5), 7u);
    EXPECT_EQ(word(b, 9), 8u);
    EXPECT_EQ(word(b, 11), 1u) << "displayed now counts one online hour";
    s->update();
    const auto snap = StreamServerOptions::instance().snapshot();
    const QByteArray decoded = QByteArray::fromBase64(QByteArray::fromStdString(narrowOf(snap.statsCookieValue.c_str())));
    // The block is built afresh for the comparison, because update() has run since `b` was taken.
    EXPECT_EQ(std::vector<uint8_t>(decoded.begin(), decoded.end()), s->cookieBlock());
    EXPECT_EQ(narrowOf(snap.statsCookieName.c_str()), "PStats");
}

TEST_F(kuProviderStatTest, NoReportingProviderKeepsTheCookie)
{
    {
        auto& so = StreamServerOptions::instance();
        std::lock_guard<std::mutex> g(so.lock);
        // A value that is not empty, unlike the one from SetUp, makes an overwrite show.
        setOptionString(so.statsCookieValue, u"previous");
    }
    kuProviderStat::createSingleton(&disk);
    kuDatabaseRegistry r;
    const std::u16string text = u"[export] { [provider] { [info] { <kuStruct> [x] { <kuInt> [id] 3 } } } }";
    r.parseText(text.c_str(), int64_t(text.size()));
    kuProviderStat::getSingleton()->buildTable(r);
    EXPECT_EQ(kuProviderStat::getSingleton()->providers()[0].id, -1) << "no template: no id field";
    EXPECT_EQ(StreamServerOptions::instance().snapshot().statsCookieValue, u"previous");
}

TEST_F(kuProviderStatTest, CountsSurviveARestartAndABadBlockIsIgnored)
{
    kuProviderStat* s = build();
    s->markSeen(7);
    s->markDisplayed();
    clock += 3601;
    s->update();
    s->stopStats();
    ASSERT_TRUE(disk.has(kuProviderStat::statsKey()));
    const std::vector<uint8_t> stored = disk.entries.begin()->second;
    EXPECT_EQ(stored.size() % 512, 0u);
    EXPECT_EQ(word(stored, 1), 1u);
    EXPECT_EQ(word(stored, 2), 1001u);
    // The stored block counts all three providers, while the cookie holds only the two that
    // report.
    EXPECT_EQ(word(stored, 4), 3u);

    s = build();
    EXPECT_EQ(s->find(7)->onlineHours, 1u) << "read back";
    EXPECT_EQ(s->lastHour(), uint32_t(clock));
    s->stopStats();

    // A spoiled copy in both places: the counters start at 0.
    std::filesystem::remove_all(std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "Solvane");
    disk.spoil(kuProviderStat::statsKey());
    s = build();
    EXPECT_EQ(s->find(7)->onlineHours, 0u);

    // A block whose record count runs past its end is refused too.
    std::vector<uint8_t> lying(512, 0);
    lying[4] = 1;
    lying[16] = 0xFF;
    lying[17] = 0xFF;
    // Word 0 is made to match the sum of the others, so the checksum is not what rejects this
    // block. Here the sum is 1 + 65535 = 65536.
    uint32_t sum = 0;
    for (size_t i = 1; i < lying.size() / 4; ++i)
        sum += word(lying, i);
    for (int i = 0; i < 4; ++i)
        lying[size_t(i)] = uint8_t(sum >> (8 * i));
    std::filesystem::remove_all(std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "Solvane");
    disk.entries.begin()->second = lying;
    s = build();
    EXPECT_EQ(s->find(7)->onlineHours, 0u);
}

// The same steps as a restart that keeps its counts, except that the account number changes before
// the second build. The hour earned under 1001 must not pass to 2002.
TEST_F(kuProviderStatTest, AnotherAccountStartsAgain)
{
    kuProviderStat* s = build();
    s->markSeen(7);
    s->markDisplayed();
    clock += 3601;
    s->update();
    s->stopStats();
    ConnectionOptions::sInstance.accountNumber = 2002;
    s = build();
    EXPECT_EQ(s->find(7)->onlineHours, 0u);
    EXPECT_EQ(word(s->cookieBlock(), 3), 2002u);
}
