/*
 * Records kit reports through a static handler that finds the live capture in sActive, and wraps
 * each test in a qxCoreInit and qxCoreExit pair.
 */
#include "kitCoreTestSupport.h"

ReportCapture* ReportCapture::sActive = nullptr;

ReportCapture::ReportCapture(int answer) : _previous(qxSetReportHandler(&ReportCapture::handle)), _answer(answer)
{
    sActive = this;
}

ReportCapture::~ReportCapture()
{
    // Cleared, not set back to an earlier capture, so only one capture may be live at a time.
    sActive = nullptr;
    qxSetReportHandler(_previous);
}

int ReportCapture::count(const std::string& fragment) const
{
    int n = 0;
    for (const CapturedReport& r : _reports)
        if (r.text.find(fragment) != std::string::npos)
            ++n;
    return n;
}

int ReportCapture::handle(int level, const char* text)
{
    if (!sActive)
        return kContinue;
    sActive->_reports.push_back({level, text ? text : ""});
    return sActive->_answer;
}

void KitTest::SetUp()
{
    qxCoreSetSettingsText("");
    qxCoreInit(kQxHeaderVersion);
    ASSERT_NE(qxCore::get(), nullptr);
}

void KitTest::TearDown()
{
    EXPECT_EQ(qxCoreExit(), 0);
    qxCoreSetSettingsText(nullptr);
}
