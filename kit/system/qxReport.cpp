#include "qxReport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kTextSize = 4096;  // texts past 4095 characters are cut

qxReportHandler gHandler = qxDefaultReportHandler;
int gReportLevel = qxReportLevel::kInfo;

void writeChannel(FILE* stream, const char* text)
{
    std::fputs(text, stream);
}

}  // namespace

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
    qxReportHandler handler = gHandler;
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

#define QX_FIXED_LEVEL_REPORT(name, level)       \
    int name(const char* format, ...)            \
    {                                            \
        va_list args;                            \
        va_start(args, format);                  \
        int answer = qxVReport(level, format, args); \
        va_end(args);                            \
        return answer;                           \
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
    gReportLevel = level == 0 ? 1 : level;
    return gReportLevel;
}

int qxGetReportLevel()
{
    return gReportLevel;
}

void qxInstallDefaultReportHandler()
{
    gHandler = qxDefaultReportHandler;
    gReportLevel = qxReportLevel::kInfo;
}

qxReportHandler qxSetReportHandler(qxReportHandler handler)
{
    qxReportHandler previous = gHandler;
    gHandler = handler;
    return previous;
}

qxReportHandler qxGetReportHandler()
{
    return gHandler;
}

int qxDefaultReportHandler(int level, const char* text)
{
    if (level > gReportLevel)
        return kContinue;
    if (level >= qxReportLevel::kNotice) {
        qxOutputPrintf("%s: %s\n", qxReportLevelName(level), text);
        qxOutputFlush();
        return kContinue;
    }
    qxErrorOutputPrintf("%s: %s\n", qxReportLevelName(level), text);
    qxErrorOutputFlush();
    // Asking the user (exit, debug, ignore, ignore for good) needs a terminal
    // prompt, which is not available yet; without it the answer is continue.
    return kContinue;
}

int qxErrorHandler::internalErrorHandling(int level, const char* format, va_list args)
{
    qxReportHandler handler = gHandler;
    if (!handler)
        return 0;
    char* block = static_cast<char*>(std::malloc(kTextSize + 15));
    if (!block) {
        qxErrorOutputPrintf("OUT OF MEMORY: qxErrorHandler::internalErrorHandling().\n");
        qxErrorOutputFlush();
        return 1;
    }
    char* text = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(block) + 15) & ~std::uintptr_t(15));
    std::vsnprintf(text, kTextSize, format, args);
    int answer = handler(level, text);
    std::free(block);
    return answer;
}

#define QX_ERROR_HANDLER_REPORT(name, type)                                \
    int qxErrorHandler::name(int, const char* format, ...)                 \
    {                                                                      \
        va_list args;                                                      \
        va_start(args, format);                                            \
        int answer = internalErrorHandling(type, format, args);            \
        va_end(args);                                                      \
        return answer;                                                     \
    }

QX_ERROR_HANDLER_REPORT(reportInternalError, kInternalError)
QX_ERROR_HANDLER_REPORT(reportError, kError)
QX_ERROR_HANDLER_REPORT(reportWarning, kWarning)

void qxOutputVPrintf(const char* format, va_list args)
{
    char text[kTextSize];
    std::vsnprintf(text, sizeof text, format, args);
    writeChannel(stdout, text);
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
    writeChannel(stderr, text);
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
    std::fflush(stdout);
}

void qxErrorOutputFlush()
{
    std::fflush(stderr);
}
