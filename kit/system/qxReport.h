// Reports: one path for every message of the kit, handed to the installed handler.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "qxObject.h"

class qxFile;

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

// Reads CORE assertOnErrors and defaultReportLevel from the core registry.
void qxReadReportSettings();
bool qxGetAssertOnErrors();

// The default handler asks a person at a terminal (standard input and standard
// error both terminals). Without one it gives this answer instead: kContinue
// (the default), kDebug or kNotAgain; kExit is never given without a person and
// counts as kContinue. Returns the previous answer.
int qxSetReportDialogAnswer(int answer);
// The question itself on the given streams: shows "%s:\n%.900s" and reads one of
// e(xit), d(ebug), i(gnore), n(ot again). Answers 3, 1, 0, 2, or -1 when the
// input ended without an answer. The default handler ends the process on 3.
int qxReportPrompt(const char* levelName, const char* text, FILE* in, FILE* out);

// What a caller does on kDebug: stops in the debugger when one is attached,
// otherwise nothing.
void qxDebugBreak();
bool qxIsDebuggerAttached();

// The process-wide internal error handler: its class registration creates
// the one instance, which lives until the kit shuts down. The reports
// themselves go through the static operations.
class qxErrorHandler : public qxObject {
    QX_DECLARE_CLASS(qxErrorHandler, qxObject)

public:
    enum ErrorType { kInternalError = 0, kError = 1, kWarning = 2 };
    // The instance, or null before the class is registered and after shut-down.
    static qxErrorHandler* getInstance();
    // The class's extra registration and exit function: after the exit no instance is made again.
    static void createInstance();
    static void releaseInstance();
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
// Attach a kit file to a channel (null detaches); the channel keeps a reference.
void qxSetOutputFile(qxFile* file);
void qxSetErrorOutputFile(qxFile* file);
qxFile* qxGetOutputFile();
qxFile* qxGetErrorOutputFile();
