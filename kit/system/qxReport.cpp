/*
 * Formats messages into bounded buffers and passes them to one replaceable handler. Filtering by
 * level happens in the default handler, so a replacement receives every level. The default handler
 * prints milder messages to the output channel and graver ones to the error channel, and for the
 * graver ones may then ask a person what to do. A channel writes to its attached file, if there is
 * one, and then to its standard stream. File operations must be installed before a file is
 * attached, because attaching without them keeps nothing.
 */
#include "qxReport.h"

#include "qxReportChannel.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace {

constexpr int kTextSize = 4096;  // texts past 4095 characters are cut

std::atomic<qxReportHandler> gHandler{qxDefaultReportHandler};
std::atomic<int> gReportLevel{qxReportLevel::kInfo};
std::atomic<int> gDialogAnswer{kContinue};
std::atomic<bool> gAssertOnErrors{true};

// The attached channel files; the file code installs how to write to them.
struct Channel {
    qxFile* file = nullptr;
};
// Held during each write to an attached file, so another thread cannot detach and release that
// file in the middle of it.
std::mutex gChannelMutex;
// Index 0 is the output channel, paired with stdout, and index 1 is the error channel, paired with
// stderr.
Channel gChannels[2];
const qxReportFileOperations* gFileOps = nullptr;

void writeChannel(int channel, FILE* stream, const char* text)
{
    {
        std::lock_guard<std::mutex> lock(gChannelMutex);
        // The mutex is not recursive, so the file operations called under it must not print or
        // report through these channels, or the thread would block on itself.
        if (gChannels[channel].file && gFileOps)
            gFileOps->write(gChannels[channel].file, text, std::strlen(text));
    }
    std::fputs(text, stream);
}

void flushChannel(int channel, FILE* stream)
{
    {
        std::lock_guard<std::mutex> lock(gChannelMutex);
        if (gChannels[channel].file && gFileOps)
            gFileOps->flush(gChannels[channel].file);
    }
    std::fflush(stream);
}

void attach(int channel, qxFile* file)
{
    qxFile* previous;
    {
        std::lock_guard<std::mutex> lock(gChannelMutex);
        // The new file is taken before the old one is released, so attaching the same file again
        // does not drop its last reference in between.
        if (file && gFileOps)
            gFileOps->take(file);
        previous = gChannels[channel].file;
        gChannels[channel].file = gFileOps ? file : nullptr;
    }
    // Released after the lock is gone, so that closing work set off by the last reference does not
    // run under the channel mutex.
    if (previous && gFileOps)
        gFileOps->release(previous);
}

// The question of the report dialog, asked where a person can answer it.
int askPerson(int level, const char* text)
{
    int fallback = gDialogAnswer.load();
    if (fallback == kExit)
        fallback = kContinue;
    // If either stream is redirected, the preset answer is used, so an unattended program does not
    // wait for input.
    if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO))
        return fallback;
    int answer = qxReportPrompt(qxReportLevelName(level), text, stdin, stderr);
    if (answer < 0)
        return fallback;
    // The error channel is flushed first so that an attached file holds the message before the
    // process ends. exit(-1) shows up as status 255 on POSIX systems.
    if (answer == kExit) {
        qxErrorOutputFlush();
        std::exit(-1);
    }
    return answer;
}

}  // namespace

void qxReportSetFileOperations(const qxReportFileOperations* operations)
{
    // Only the pointer is kept, so the operations table must outlive its use here.
    std::lock_guard<std::mutex> lock(gChannelMutex);
    gFileOps = operations;
}

const char* qxReportLevelName(int level)
{
    switch (level) {
    case 0: return "INTERNAL ERROR";
    case 1: return "ERROR";
    case 2: return "WARNING";
    case 3: return "DEPRECATION";
    case 4: return "NOTICE";
    case 5: return "INFO";
    case 6: return "DETAIL";
    default: return "UNKNOWN";
    }
}

int qxVReport(int level, const char* format, va_list args)
{
    // Loaded once, so a handler swapped by another thread between the null test and the call
    // cannot turn this call into one through null.
    qxReportHandler handler = gHandler.load();
    if (!handler)
        return 0;
    char text[kTextSize];
    std::vsnprintf(text, sizeof text, format, args);
    return handler(level, text);
}

int qxReport(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int answer = qxVReport(level, format, args);
    va_end(args);
    return answer;
}

// A function with "..." cannot pass its arguments on directly, so each generated function builds a
// va_list and goes through qxVReport.
#define QX_FIXED_LEVEL_REPORT(name, level)           \
    int name(const char* format, ...)                \
    {                                                \
        va_list args;                                \
        va_start(args, format);                      \
        int answer = qxVReport(level, format, args); \
        va_end(args);                                \
        return answer;                               \
    }

QX_FIXED_LEVEL_REPORT(qxReportInternalError, qxReportLevel::kInternalError)
QX_FIXED_LEVEL_REPORT(qxReportError, qxReportLevel::kError)
QX_FIXED_LEVEL_REPORT(qxReportWarning, qxReportLevel::kWarning)
QX_FIXED_LEVEL_REPORT(qxReportDeprecation, qxReportLevel::kDeprecation)
QX_FIXED_LEVEL_REPORT(qxReportNotice, qxReportLevel::kNotice)
QX_FIXED_LEVEL_REPORT(qxReportInfo, qxReportLevel::kInfo)
QX_FIXED_LEVEL_REPORT(qxReportDetail, qxReportLevel::kDetail)

int qxSetReportLevel(int level)
{
    // Level 0 is raised to 1, so asking for 0 still lets errors through the default handler. The
    // return is the value stored, not the previous one as in the other setters.
    int value = level == 0 ? 1 : level;
    gReportLevel = value;
    return value;
}

int qxGetReportLevel()
{
    return gReportLevel;
}

void qxInstallDefaultReportHandler()
{
    // Resets the handler and the level together, while the dialog answer and the assert flag stay
    // as they are.
    gHandler = qxDefaultReportHandler;
    gReportLevel = qxReportLevel::kInfo;
}

qxReportHandler qxSetReportHandler(qxReportHandler handler)
{
    // Swapping in one step gives the caller exactly the handler it displaced, ready to be put back
    // later.
    return gHandler.exchange(handler);
}

qxReportHandler qxGetReportHandler()
{
    return gHandler;
}

int qxSetReportDialogAnswer(int answer)
{
    if (answer < kContinue || answer > kExit)
        answer = kContinue;
    return gDialogAnswer.exchange(answer);
}

void qxReportSetAssertOnErrors(bool value)
{
    gAssertOnErrors = value;
}

bool qxGetAssertOnErrors()
{
    return gAssertOnErrors;
}

int qxReportPrompt(const char* levelName, const char* text, FILE* in, FILE* out)
{
    std::fprintf(out, "%s:\n%.900s\n", levelName, text);
    // Five lines without a known letter also end in -1, so a stream of unrelated input cannot keep
    // the question open forever.
    for (int tries = 0; tries < 5; ++tries) {
        std::fputs("[e]xit, [d]ebug, [i]gnore, [n]ot again? ", out);
        std::fflush(out);
        char line[64];
        if (!std::fgets(line, sizeof line, in))
            return -1;
        const char* p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        // Only the first character after blanks counts: "  Exit" answers kExit, and an empty line
        // answers kContinue.
        switch (*p) {
        case 'e': case 'E': return kExit;
        case 'd': case 'D': return kDebug;
        case 'i': case 'I': case '\n': case 0: return kContinue;
        case 'n': case 'N': return kNotAgain;
        default: break;
        }
    }
    return -1;
}

int qxDefaultReportHandler(int level, const char* text)
{
    // Higher numbers are less severe. At the initial kInfo (5) only kDetail (6) is dropped, while
    // at 2 a deprecation (3) is dropped as well.
    if (level > gReportLevel)
        return kContinue;
    // Levels 4 and up are only printed. Levels 0 to 3, deprecations included, go on to the error
    // channel and the question.
    if (level >= qxReportLevel::kNotice) {
        qxOutputPrintf("%s: %s\n", qxReportLevelName(level), text);
        qxOutputFlush();
        return kContinue;
    }
    qxErrorOutputPrintf("%s: %s\n", qxReportLevelName(level), text);
    qxErrorOutputFlush();
    return askPerson(level, text);
}

bool qxIsDebuggerAttached()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return false;
    char line[256];
    bool traced = false;
    while (std::fgets(line, sizeof line, status)) {
        // Linux lists the tracing process here, with 0 for none. The 10 is the length of
        // "TracerPid:", and atoi skips the tab that follows it.
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            traced = std::atoi(line + 10) != 0;
            break;
        }
    }
    std::fclose(status);
    return traced;
}

void qxDebugBreak()
{
    // Without a debugger, SIGTRAP would by default end the process, hence the test.
    if (qxIsDebuggerAttached())
        std::raise(SIGTRAP);
}

int qxErrorHandler::internalErrorHandling(int level, const char* format, va_list args)
{
    qxReportHandler handler = gHandler.load();
    if (!handler)
        return 0;
    // The 15 spare bytes leave room to round up to a multiple of 16. A block at 0x1008 gives
    // 0x1017 and then 0x1010, which skips 8 bytes and still leaves the full kTextSize.
    char* block = static_cast<char*>(qxReportAllocate(kTextSize + 15));
    if (!block) {
        // Printed directly to the error channel, because the handler needs a text and there is no
        // memory to build it. The answer 1 equals kDebug.
        qxErrorOutputPrintf("OUT OF MEMORY: qxErrorHandler::internalErrorHandling().\n");
        qxErrorOutputFlush();
        return 1;
    }
    char* text = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(block) + 15) & ~std::uintptr_t(15));
    std::vsnprintf(text, kTextSize, format, args);
    int answer = handler(level, text);
    // The address from the allocator has to be freed, not the rounded text pointer.
    qxReportFree(block);
    return answer;
}

// The code argument is unnamed and has no effect. The ErrorType values match the first three
// report levels, so they can be passed on as the level.
#define QX_ERROR_HANDLER_REPORT(name, type)                     \
    int qxErrorHandler::name(int, const char* format, ...)      \
    {                                                           \
        va_list args;                                           \
        va_start(args, format);                                 \
        int answer = internalErrorHandling(type, format, args); \
        va_end(args);                                           \
        return answer;                                          \
    }

QX_ERROR_HANDLER_REPORT(reportInternalError, kInternalError)
QX_ERROR_HANDLER_REPORT(reportError, kError)
QX_ERROR_HANDLER_REPORT(reportWarning, kWarning)

void qxOutputVPrintf(const char* format, va_list args)
{
    // The text is built on the stack before the channel is locked, so formatting does not hold up
    // other threads.
    char text[kTextSize];
    std::vsnprintf(text, sizeof text, format, args);
    writeChannel(0, stdout, text);
}

void qxOutputPrintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    qxOutputVPrintf(format, args);
    va_end(args);
}

void qxErrorOutputVPrintf(const char* format, va_list args)
{
    char text[kTextSize];
    std::vsnprintf(text, sizeof text, format, args);
    writeChannel(1, stderr, text);
}

void qxErrorOutputPrintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    qxErrorOutputVPrintf(format, args);
    va_end(args);
}

void qxOutputFlush()
{
    flushChannel(0, stdout);
}

void qxErrorOutputFlush()
{
    flushChannel(1, stderr);
}

void qxSetOutputFile(qxFile* file)
{
    attach(0, file);
}

void qxSetErrorOutputFile(qxFile* file)
{
    attach(1, file);
}

qxFile* qxGetOutputFile()
{
    // The pointer is returned without taking another reference, so it holds good only while the
    // file stays attached or the caller has a reference of its own.
    std::lock_guard<std::mutex> lock(gChannelMutex);
    return gChannels[0].file;
}

qxFile* qxGetErrorOutputFile()
{
    std::lock_guard<std::mutex> lock(gChannelMutex);
    return gChannels[1].file;
}
