// The call-stack tracer: captures the return addresses of the running thread
// (stepped by the unwind tables, glibc's backtrace where that cannot go),
// names them through the kit core's symbol table and formats frames through a
// small template language; and the stack trace, a whole captured stack as text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qxClass.h"
#include "qxDataList.h"
#include "qxObject.h"
#include "qxResult.h"

class qxMetaField;

// The list holds the captured addresses, 0-ended.
class qxCallStackTracer : public qxUnsignedLongList {
    QX_DECLARE_CLASS(qxCallStackTracer, qxUnsignedLongList)

public:
    // At most maxDepth addresses (not counting the 0), without the innermost
    // skip frames and this function's own frame.
    virtual const uint64_t* capture(int maxDepth, int skip);
    virtual bool isSymbolSourceAvailable();
    virtual qxResult formatFrame(uint64_t address, const char* frameTemplate, char* buffer, int length);
    virtual qxResult lookupSymbol(uint64_t address, char* name, int nameLength, int64_t* offset, char* file,
                                  int fileLength, int* line);
    virtual qxResult formatSymbol(uint64_t address, const char* name, int64_t offset, const char* file, int line,
                                  const char* frameTemplate, char* buffer, int length);
    virtual void exitPreHook();
    virtual void exitInHook();
};

class qxWin32CallStackTracer : public qxCallStackTracer {
    QX_DECLARE_CLASS(qxWin32CallStackTracer, qxCallStackTracer)
};

class qxStackTrace : public qxObject {
    QX_DECLARE_CLASS(qxStackTrace, qxObject)

public:
    virtual const char* format(int maxDepth, int skip) = 0;
    // Writes format's text and a line feed to the output channel.
    void print(int maxDepth, int skip);
};

class qxWin32StackTrace : public qxStackTrace {
    QX_DECLARE_CLASS(qxWin32StackTrace, qxStackTrace)

public:
    void afterFieldsReset(bool newObject) override;
    const char* format(int maxDepth, int skip) override;

    // Fields, in order.
    qxWin32CallStackTracer* _callStackTracer;

    // Not stored.
    char _formatBuffer[2000];
};

// The printf formats that a template or setting may give an item: exactly one
// conversion of the item's kind, with flags, width and precision; anything
// else falls back to the item's default format.
enum class qxFormatKind { kInteger, kUnsigned, kCharacter, kText };
bool qxFormatAccepts(const char* format, qxFormatKind kind);
// Appends the value by the format (or the fallback when the format is not
// accepted) to buffer[*used], keeping length - 1 characters at most.
void qxAppendFormatted(char* buffer, int length, int* used, const char* format, const char* fallback,
                       qxFormatKind kind, int64_t number, const char* text);
void qxAppendText(char* buffer, int length, int* used, const char* text);
// Reads a quoted text that opens at *p (the quote itself), with \n, \r and \t
// escapes, into out (at most size - 1 characters); *p moves past the closing quote.
void qxReadQuoted(const char** p, char quote, char* out, int size);

// Configures a tracer field of a kit object: this platform's tracer, made by
// its owner and not stored.
void qxOwnedTracerField(qxMetaField* field);
