// The default report handler and the output channels, captured through
// files attached to the channels.
#include "qxFile.h"
#include "qxRegistry.h"
#include "qxReport.h"
#include "servicesEnvironment.h"
#include "testMedia.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Standard input from /dev/null: no person can be asked, as in CI.
class NoTerminal {
public:
    // Keeps a duplicate of descriptor 0 before replacing it. That duplicate is what the destructor
    // needs to bring the real standard input back.
    NoTerminal() : _saved(dup(STDIN_FILENO))
    {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        // After dup2, descriptor 0 refers to /dev/null by itself, so the descriptor from open is
        // no longer needed.
        close(null);
    }
    // Puts the saved input back over descriptor 0 and then closes the duplicate, so later tests in
    // the same program read the input they started with.
    ~NoTerminal()
    {
        dup2(_saved, STDIN_FILENO);
        close(_saved);
    }

private:
    int _saved;
};

// Attaches one in-memory file to each channel and installs the default handler, so a test can
// report something and then read what reached each channel through take().
class Channels : public ::testing::Test {
protected:
    void SetUp() override
    {
        media_ = newMedia();
        qxRegisterMedia(media_);
        // The map belongs to the class, not to media_, so it outlives a test and has to be emptied
        // here.
        MapMedia::files.clear();
        out_ = open("mem:out");
        err_ = open("mem:err");
        qxSetOutputFile(out_);
        qxSetErrorOutputFile(err_);
        qxSetReportHandler(qxDefaultReportHandler);
    }
    // Detaches the channels first, because each holds a reference to its file. The files are then
    // closed and released before their media is deleted. The last three calls put back the
    // capturing handler, level and answer for the tests that follow.
    void TearDown() override
    {
        qxSetOutputFile(nullptr);
        qxSetErrorOutputFile(nullptr);
        out_->close();
        err_->close();
        out_->unref();
        err_->unref();
        qxUnregisterMedia(media_);
        delete media_;
        qxSetReportHandler(captureReport);
        qxSetReportLevel(5);
        qxSetReportDialogAnswer(kContinue);
    }
    // The returned reference belongs to the fixture, which gives it back in TearDown. A failed
    // open is recorded as a test failure, but the file is still returned.
    qxMediaFile* open(const char* name)
    {
        qxMediaFile* f = qxMediaFile::instantiateFromPool(nullptr);
        f->storeFileName(name);
        EXPECT_EQ(f->open(qxFile::kWrite), kSuccess);
        return f;
    }
    // What a channel got since the last call.
    std::string take(qxMediaFile* f)
    {
        f->flush();
        // Any file other than out_ is taken to be the error channel's.
        std::string name = f == out_ ? "mem:out" : "mem:err";
        std::string text = MapMedia::files[name];
        f->seek(0, 0);
        f->close();
        // The text has been copied out by now. The same file object is then opened again, so the
        // channel that holds it goes on writing without being attached anew.
        MapMedia::files[name].clear();
        f->storeFileName(name.c_str());
        f->open(qxFile::kWrite);
        return text;
    }

    MapMedia* media_;
    qxMediaFile* out_;
    qxMediaFile* err_;
};

// One report with its expected effect: the exact text on each channel, and whether the handler got
// as far as asking.
struct LevelCase {
    int reportLevel;
    int level;
    const char* out;  // expected on the output channel
    const char* err;  // expected on the error channel
    bool asked;
};

TEST_F(Channels, ReportLevelAndMessageLevelDecidePrintingAndAsking)
{
    NoTerminal noTerminal;
    // Without a terminal the handler gives its configured answer where it
    // would ask: kNotAgain shows that it asked.
    qxSetReportDialogAnswer(kNotAgain);
    // A message above the report level is dropped: {2, 4} prints nothing and answers kContinue. At
    // or below it, the message is printed: {2, 2} puts a warning on the error channel and asks.
    // Levels up to 3, including -1, go to the error channel and ask, while 5 and above go to the
    // output channel and do not.
    const LevelCase cases[] = {
        {2, 4, "", "", false},
        {2, 2, "", "WARNING: m\n", true},
        {5, 5, "INFO: m\n", "", false},
        {5, 6, "", "", false},
        {6, 6, "DETAIL: m\n", "", false},
        {7, 7, "UNKNOWN: m\n", "", false},
        {5, 0, "", "INTERNAL ERROR: m\n", true},
        {1, 3, "", "", false},
        {6, 3, "", "DEPRECATION: m\n", true},
        {5, -1, "", "UNKNOWN: m\n", true},
        {1, 1, "", "ERROR: m\n", true},
    };
    for (const LevelCase& c : cases) {
        qxSetReportLevel(c.reportLevel);
        int answer = qxReport(c.level, "%s", "m");
        EXPECT_EQ(answer, c.asked ? kNotAgain : kContinue) << c.reportLevel << "/" << c.level;
        EXPECT_EQ(take(out_), c.out) << c.reportLevel << "/" << c.level;
        EXPECT_EQ(take(err_), c.err) << c.reportLevel << "/" << c.level;
    }
}

TEST_F(Channels, NoPromptAndNoExitWithoutAPerson)
{
    NoTerminal noTerminal;
    qxSetReportDialogAnswer(kExit);  // never taken without a person
    EXPECT_EQ(qxReportError("still running"), kContinue);
    EXPECT_EQ(qxReportInternalError("%d", 1), kContinue);
    EXPECT_EQ(take(err_), "ERROR: still running\nINTERNAL ERROR: 1\n");
}

TEST_F(Channels, ChannelsCarryTextVerbatimAndLongTextsAreCut)
{
    qxOutputPrintf("%s", "100% literal %s\n");
    qxErrorOutputPrintf("e%d\n", 2);
    std::string huge(5000, 'h');
    qxOutputPrintf("%s", huge.c_str());
    qxOutputFlush();
    qxErrorOutputFlush();
    std::string out = take(out_);
    EXPECT_EQ(out.substr(0, 16), "100% literal %s\n");
    // 16 characters of the first text, then 4095 of the 5000 h's.
    EXPECT_EQ(out.size(), 16u + 4095u);
    EXPECT_EQ(take(err_), "e2\n");
    EXPECT_EQ(qxGetOutputFile(), out_);
    EXPECT_EQ(out_->getRefCount(), 2u);  // the channel holds one
}

TEST(ReportSettings, DefaultReportLevelFromTheCoreRegistry)
{
    qxRegistry* core = qxGetCoreRegistry();
    ASSERT_NE(core, nullptr);
    // Starts from 5 so that the 6 read below must come from the registry.
    qxSetReportLevel(5);
    core->setString(qxRegistry::kCore, "defaultReportLevel", "kDetail");
    qxReadReportSettings();
    EXPECT_EQ(qxGetReportLevel(), 6);
    core->setString(qxRegistry::kCore, "defaultReportLevel", "loud");
    // Goes back to 5 first, or the 6 left by "kDetail" would hide whether the unknown name "loud"
    // changed anything.
    qxSetReportLevel(5);
    qxReadReportSettings();
    EXPECT_EQ(qxGetReportLevel(), 5);
    core->setString(qxRegistry::kCore, "assertOnErrors", "false");
    qxReadReportSettings();
    EXPECT_FALSE(qxGetAssertOnErrors());
    core->setString(qxRegistry::kCore, "defaultReportLevel", "");
    core->setString(qxRegistry::kCore, "assertOnErrors", "true");
    qxReadReportSettings();
    EXPECT_TRUE(qxGetAssertOnErrors());
}

}  // namespace
