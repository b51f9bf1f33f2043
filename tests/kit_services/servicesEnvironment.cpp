/*
 * Starts the kit for the service tests, records what it reports and hands out temporary folders.
 * The start-up runs under the default report handler with both output streams caught; then
 * captureReport takes over and fills a shared list. One mutex guards that list and the answer
 * given to the reporter, and clearReports resets both between tests.
 */
#include "servicesEnvironment.h"

#include "qxCore.h"
#include "qxReport.h"
#include "qxThread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <pthread.h>

const char* const kTestSettings =
    "[CORE]\n"
    "searchFilePath = .\n"
    "[GFX]\n"
    "fromKestrinIni = yes\n";

namespace {

std::mutex gReportMutex;
std::vector<CapturedReport> gReports;
int gAnswer = kContinue;
std::string gStartUpOutput;
std::string gStartUpErrors;
pthread_t gStartUpThread;

class ServicesEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Started as a program starts it: the default handler at the default
        // level; what the start-up prints is kept for the tests.
        qxInstallDefaultReportHandler();
        qxCoreSetRootPoolClassName("qxMallocMemoryPool");
        qxCoreSetSettingsText(kTestSettings);
        // Noted before the kit starts, so isStartUpThread already gives the right answer to code
        // that runs during the start-up.
        gStartUpThread = pthread_self();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        qxCoreInit(kQxHeaderVersion);
        // Both captures end before the handler changes, so the two strings hold the output of
        // qxCoreInit alone.
        gStartUpErrors = testing::internal::GetCapturedStderr();
        gStartUpOutput = testing::internal::GetCapturedStdout();
        qxSetReportHandler(captureReport);
        clearReports();
    }
    void TearDown() override
    {
        // The capturing handler stays in place during the exit, so reports made then are recorded
        // too.
        qxCoreExit();
        qxSetReportHandler(qxDefaultReportHandler);
    }
};

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new ServicesEnvironment);

}  // namespace

int captureReport(int level, const char* text)
{
    std::lock_guard<std::mutex> lock(gReportMutex);
    // The text is copied into a string, so the caller's buffer may go away afterwards; it must not
    // be null.
    gReports.push_back({level, text});
    return gAnswer;
}

const std::string& startUpOutput()
{
    return gStartUpOutput;
}

const std::string& startUpErrors()
{
    return gStartUpErrors;
}

bool isStartUpThread()
{
    return pthread_equal(gStartUpThread, pthread_self()) != 0;
}

std::vector<CapturedReport>& capturedReports()
{
    // Handed out without the lock, so read the list when no other thread can be reporting.
    return gReports;
}

void clearReports()
{
    std::lock_guard<std::mutex> lock(gReportMutex);
    gReports.clear();
    gAnswer = kContinue;
}

void setReportAnswer(int answer)
{
    std::lock_guard<std::mutex> lock(gReportMutex);
    gAnswer = answer;
}

bool reportsContain(const std::string& part)
{
    std::lock_guard<std::mutex> lock(gReportMutex);
    for (auto& r : gReports)
        if (r.text.find(part) != std::string::npos)
            return true;
    return false;
}

TempFolder::TempFolder()
{
    // mkdtemp writes the unique name over the six X characters, so it needs a writable buffer.
    // _path takes its own copy of the result.
    std::string pattern = (std::filesystem::temp_directory_path() / "services-XXXXXX").string();
    _path = mkdtemp(pattern.data());
}

TempFolder::~TempFolder()
{
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
}

void TempFolder::write(const std::string& name, const std::string& text) const
{
    // Folders within the name are created first, so "a/b.ini" works in a fresh folder.
    std::filesystem::create_directories(std::filesystem::path(file(name)).parent_path());
    std::ofstream out(file(name), std::ios::binary);
    out << text;
}

std::string TempFolder::read(const std::string& name) const
{
    // A missing file reads as an empty string.
    std::ifstream in(file(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
