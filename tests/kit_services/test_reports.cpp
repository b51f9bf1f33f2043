// Reports: levels, the handler's answers, the question asked of a person.
#include "qxReport.h"
#include "qxSystemMemory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One call of the capturing handler. The text is copied because the error handler frees its block
// once the report is over.
struct Captured {
    int level;
    std::string text;
};
std::vector<Captured> gCaptured;
// What capture() answers. Tests set it to see that the reporting call hands the handler's answer
// back unchanged.
int gAnswer = 0;

int capture(int level, const char* text)
{
    gCaptured.push_back({level, text});
    return gAnswer;
}

// Sends every report to capture() for the length of a test, starting with an empty list and answer
// 0, then puts the earlier handler back.
class Reports : public ::testing::Test {
protected:
    void SetUp() override
    {
        gCaptured.clear();
        gAnswer = 0;
        previous_ = qxSetReportHandler(capture);
    }
    void TearDown() override
    {
        qxSetReportHandler(previous_);
        qxSetReportLevel(5);
    }
    qxReportHandler previous_;
};

TEST_F(Reports, HandAnswersBackAndCutLongTexts)
{
    gAnswer = kNotAgain;
    EXPECT_EQ(qxReportWarning("%s %d", "value", 3), kNotAgain);
    std::string longText(5000, 'x');
    gAnswer = kDebug;
    EXPECT_EQ(qxReport(9, "%s", longText.c_str()), kDebug);
    // The code 77 does not reach the handler, which gets the level kError and the formatted text.
    EXPECT_EQ(qxErrorHandler::reportError(77, "code %d", 5), kDebug);
    ASSERT_EQ(gCaptured.size(), 3u);
    EXPECT_EQ(gCaptured[0].level, 2);
    EXPECT_EQ(gCaptured[0].text, "value 3");
    EXPECT_EQ(gCaptured[1].level, 9);
    EXPECT_EQ(gCaptured[1].text.size(), 4095u);
    EXPECT_EQ(gCaptured[2].level, qxErrorHandler::kError);
    EXPECT_EQ(gCaptured[2].text, "code 5");
}

TEST_F(Reports, NoHandlerAnswersZero)
{
    // TearDown reinstates the earlier handler, so the null one does not outlast this test.
    qxSetReportHandler(nullptr);
    EXPECT_EQ(qxReportError("nobody listens"), 0);
    EXPECT_EQ(qxErrorHandler::reportInternalError(1, "nobody"), 0);
}

TEST_F(Reports, LevelNamesAndLevelZero)
{
    EXPECT_STREQ(qxReportLevelName(0), "INTERNAL ERROR");
    EXPECT_STREQ(qxReportLevelName(3), "DEPRECATION");
    EXPECT_STREQ(qxReportLevelName(6), "DETAIL");
    EXPECT_STREQ(qxReportLevelName(7), "UNKNOWN");
    EXPECT_STREQ(qxReportLevelName(-1), "UNKNOWN");
    // Level 0 is raised to 1, and the setter returns the level that took effect.
    EXPECT_EQ(qxSetReportLevel(0), 1);
    EXPECT_EQ(qxGetReportLevel(), 1);
}

// Input typed at the prompt and the answer expected. An answer of -1 means the input ended before
// a known one was read.
struct PromptCase {
    const char* input;
    int answer;
};

TEST(ReportPrompt, ReadsTheFourAnswers)
{
    // Capital D counts as d, and an empty line means continue. Unknown lines are skipped: in
    // "x\nq\nn\n" the first two are passed over and n gives kNotAgain. "zz\n" runs out of input
    // and gives -1.
    const PromptCase cases[] = {
        {"e\n", kExit}, {"D\n", kDebug}, {"i\n", kContinue}, {"\n", kContinue},
        {"n\n", kNotAgain}, {"x\nq\nn\n", kNotAgain}, {"", -1}, {"zz\n", -1},
    };
    for (const PromptCase& c : cases) {
        // fmemopen may refuse a length of zero, so the empty input is read from /dev/null. The
        // cast is harmless because mode "r" does not write to the buffer.
        FILE* in = c.input[0] ? fmemopen(const_cast<char*>(c.input), std::strlen(c.input), "r")
                              : std::fopen("/dev/null", "r");
        char* shown = nullptr;
        size_t shownSize = 0;
        FILE* out = open_memstream(&shown, &shownSize);
        EXPECT_EQ(qxReportPrompt("ERROR", "something broke", in, out), c.answer) << c.input;
        // The memory stream sets shown and its size on a flush or close, so it must be closed
        // before shown is read. The buffer is then the caller's to free.
        std::fclose(out);
        // 29 characters: 7 for "ERROR:\n", 16 for the message line and 6 for "[e]xit".
        EXPECT_EQ(std::strncmp(shown, "ERROR:\nsomething broke\n[e]xit", 29), 0) << shown;
        std::free(shown);
        std::fclose(in);
    }
}

TEST(ReportPrompt, ShowsAtMost900Characters)
{
    std::string text(1000, 'y');
    char* shown = nullptr;
    size_t shownSize = 0;
    FILE* out = open_memstream(&shown, &shownSize);
    FILE* in = fmemopen(const_cast<char*>("i\n"), 2, "r");
    qxReportPrompt("WARNING", text.c_str(), in, out);
    std::fclose(out);
    std::fclose(in);
    std::string s = shown;
    std::free(shown);
    // The 900 y's must start at position 9, right after the heading, and end with a line break.
    EXPECT_EQ(s.find(std::string(900, 'y') + "\n"), std::string("WARNING:\n").size());
    EXPECT_EQ(s.find(std::string(901, 'y')), std::string::npos);
}

// The error handler's text block comes from the system memory object, so a
// report still gets out while the pools are broken, and says so when even
// that object has nothing left.
class WatchedSystemMemory : public qxWin32SystemMemory {
public:
    // Notes the size even when told to fail, so a test can count the attempts.
    void* malloc(size_t size) override
    {
        requested.push_back(size);
        if (fail)
            return nullptr;
        last = qxWin32SystemMemory::malloc(size);
        return last;
    }
    void free(void* block) override
    {
        freed.push_back(block);
        qxWin32SystemMemory::free(block);
    }
    bool fail = false;
    void* last = nullptr;
    std::vector<size_t> requested;
    std::vector<void*> freed;
};

// Keeps the pointer, not the text: the block is freed before the test looks, so the address may be
// compared but not read through.
const char* gSeenText = nullptr;
int rememberText(int, const char* text)
{
    gSeenText = text;
    return 2;
}

TEST(ErrorHandler, FormatsIntoAnAlignedBlockOfTheSystemMemoryObject)
{
    WatchedSystemMemory watched;
    qxReportHandler previousHandler = qxSetReportHandler(rememberText);
    qxSystemMemory* previous = qxSetSystemMemory(&watched);
    int answer = qxErrorHandler::reportWarning(17, "disk %d of %s", 3, "four");
    // Both globals are restored before the first ASSERT. A failed ASSERT leaves the test at once
    // and would otherwise leave the kit pointing at the local watched object.
    qxSetSystemMemory(previous);
    qxSetReportHandler(previousHandler);
    EXPECT_EQ(answer, 2);
    ASSERT_EQ(watched.requested.size(), 1u);
    // 4096 bytes for 4095 characters and the closing zero, plus 15 so the start can move up to a
    // multiple of 16. A block at an address ending in 8 would have its text 8 bytes in.
    EXPECT_EQ(watched.requested[0], 4111u);
    ASSERT_EQ(watched.freed.size(), 1u);
    EXPECT_EQ(watched.freed[0], watched.last);
    auto text = reinterpret_cast<uintptr_t>(gSeenText);
    auto block = reinterpret_cast<uintptr_t>(watched.last);
    EXPECT_EQ(text % 16, 0u);
    EXPECT_GE(text, block);
    EXPECT_LT(text, block + 16);
}

TEST(ErrorHandler, SaysOutOfMemoryWhenTheSystemMemoryObjectFails)
{
    WatchedSystemMemory failing;
    failing.fail = true;
    // This test runs without the Reports fixture, so it empties the shared list itself.
    gCaptured.clear();
    qxReportHandler previousHandler = qxSetReportHandler(capture);
    testing::internal::CaptureStderr();
    qxSystemMemory* previous = qxSetSystemMemory(&failing);
    int answer = qxErrorHandler::reportError(5, "never formatted");
    qxSetSystemMemory(previous);
    std::string errors = testing::internal::GetCapturedStderr();
    qxSetReportHandler(previousHandler);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(errors, "OUT OF MEMORY: qxErrorHandler::internalErrorHandling().\n");
    EXPECT_TRUE(gCaptured.empty()) << "the handler is not called";
    EXPECT_EQ(failing.requested.size(), 1u);
    // The failed allocation gave no block, so there must be nothing to give back.
    EXPECT_TRUE(failing.freed.empty());
}

}  // namespace
