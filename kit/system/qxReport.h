// Reports: one path for every message of the kit, handed to the installed handler.
#pragma once

#include <cstdarg>

namespace qxReportLevel {
enum {
    kInternalError = 0,
    kError = 1,
    kWarning = 2,
    kDeprecation = 3,
    kNotice = 4,
    kInfo = 5,
    kDetail = 6,
};
}

// What a handler answers.
enum ReturnType { kContinue = 0, kDebug = 1, kNotAgain = 2, kExit = 3 };

typedef int (*qxReportHandler)(int level, const char* text);

const char* qxReportLevelName(int level);

int qxReport(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
int qxVReport(int level, const char* format, va_list args);
int qxReportInternalError(const char* format, ...) __attribute__((format(printf, 1, 2)));
int qxReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
int qxReportWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
int qxReportDeprecation(const char* format, ...) __attribute__((format(printf, 1, 2)));
int qxReportNotice(const char* format, ...) __attribute__((format(printf, 1, 2)));
int qxReportInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
int qxReportDetail(const char* format, ...) __attribute__((format(printf, 1, 2)));

int qxSetReportLevel(int level);
int qxGetReportLevel();
void qxInstallDefaultReportHandler();
// Installs another handler (null: none, reports then answer 0); returns the previous one.
qxReportHandler qxSetReportHandler(qxReportHandler handler);
qxReportHandler qxGetReportHandler();
int qxDefaultReportHandler(int level, const char* text);

class qxErrorHandler {
public:
    enum ErrorType { kInternalError = 0, kError = 1, kWarning = 2 };
    static int reportInternalError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static int reportError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static int reportWarning(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static int internalErrorHandling(int level, const char* format, va_list args);
};

// Output channels: the debugger, an attached file and the standard streams.
void qxOutputPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void qxOutputVPrintf(const char* format, va_list args);
void qxErrorOutputPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void qxErrorOutputVPrintf(const char* format, va_list args);
void qxOutputFlush();
void qxErrorOutputFlush();
