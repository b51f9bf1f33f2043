/*
 * Captures the current call stack as a 0-ended list of return addresses and turns it into text. A
 * stack trace's format calls the tracer's capture, then formatFrame for the addresses; formatFrame
 * gets a name and offset from lookupSymbol and has formatSymbol lay them out by a small template.
 * The formats inside a template are checked and rewritten before they reach snprintf. Both the
 * captured list and the formatted text live in their objects and are overwritten by the next call.
 */
#include "qxCallStackTracer.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <execinfo.h>

#include "qxMetaObject.h"
#include "qxReport.h"
#include "qxStackWalk.h"
#include "qxSymbolTable.h"
#include "qxTypedMetaFields.h"

namespace {

// The options store the address of a function, so the meta object is asked for when that function
// is called and not while these constants are initialized.
qxMetaObject* tracerProxy() { return qxWin32CallStackTracer::getMetaObject(); }
qxMetaObject* stackTraceProxy() { return qxWin32StackTrace::getMetaObject(); }

const qxClassOptions kTracerOptions = {nullptr, nullptr, nullptr, &tracerProxy, nullptr, nullptr};
const qxClassOptions kStackTraceOptions = {nullptr, nullptr, nullptr, &stackTraceProxy, nullptr, nullptr};

const int kMostFrames = 256;
// Symbol name, a plus sign and the offset in hex: name main with offset 31 gives main+0x1f.
const char* const kDefaultFrameTemplate = "s+o'0x%x'";

}  // namespace

void qxOwnedTracerField(qxMetaField* field)
{
    // The cast is unchecked, so this may be attached only to fields declared with
    // qxObjectRefMetaField.
    auto* ref = static_cast<qxObjectRefMetaField*>(field);
    ref->_construct = true;
    ref->_persistent = false;
    ref->_metaObject = qxWin32CallStackTracer::getMetaObject();
}

QX_NO_FIELDS(qxCallStackTracer)
QX_DEFINE_CLASS_WITH(qxCallStackTracer, &kTracerOptions)
QX_NO_FIELDS(qxWin32CallStackTracer)
QX_DEFINE_CLASS(qxWin32CallStackTracer)
QX_NO_FIELDS(qxStackTrace)
QX_DEFINE_ABSTRACT_CLASS_WITH(qxStackTrace, &kStackTraceOptions)
QX_BEGIN_FIELDS(qxWin32StackTrace)
    QX_FIELD_WITH(_callStackTracer, qxObjectRefMetaField, qxOwnedTracerField)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxWin32StackTrace)

// ---------------------------------------------------------------- formats

bool qxFormatAccepts(const char* format, qxFormatKind kind)
{
    if (!format)
        return false;
    // The format must hold exactly one conversion, and of the given kind, because snprintf gets
    // exactly one argument. For kUnsigned, 0x%08x passes; %s, %d %d and %*d do not, the last
    // because the star would take an argument of its own. A doubled percent sign does not count.
    int conversions = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%')
            continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        ++p;
        // The test for 0 comes first because strchr also finds the ending 0 of its set, and the
        // loop would run past the end of the format.
        while (*p && std::strchr("-+ #0", *p))
            ++p;
        // Width and precision are held to three digits each; leading zeros of the width were
        // already taken as flags.
        for (int digits = 0; *p >= '0' && *p <= '9'; ++p)
            if (++digits > 3)
                return false;
        if (*p == '.') {
            ++p;
            for (int digits = 0; *p >= '0' && *p <= '9'; ++p)
                if (++digits > 3)
                    return false;
        }
        while (*p && std::strchr("hlLqjzt", *p))
            ++p;
        if (!*p)
            return false;
        bool fits = false;
        switch (kind) {
        case qxFormatKind::kInteger:
        case qxFormatKind::kUnsigned:
            fits = std::strchr("diuxXo", *p) != nullptr;
            break;
        case qxFormatKind::kCharacter:
            fits = *p == 'c';
            break;
        case qxFormatKind::kText:
            fits = *p == 's';
            break;
        }
        if (!fits || ++conversions > 1)
            return false;
    }
    return conversions == 1;
}

// Cuts the text when the buffer is full and keeps it 0-ended. On entry used must lie between 0 and
// length - 1; it counts the characters without the 0, so calls can be chained.
void qxAppendText(char* buffer, int length, int* used, const char* text)
{
    if (!buffer || length <= 0 || !text)
        return;
    while (*text && *used < length - 1)
        buffer[(*used)++] = *text++;
    buffer[*used] = 0;
}

void qxAppendFormatted(char* buffer, int length, int* used, const char* format, const char* fallback,
                       qxFormatKind kind, int64_t number, const char* text)
{
    // The fallback is not checked, so callers must pass one that fits the kind.
    if (!format || !*format || !qxFormatAccepts(format, kind))
        format = fallback;
    // The one conversion gets the 64-bit length modifier whatever the format said.
    char rewritten[300];
    int w = 0;
    // The 4 bytes kept back make room for a last conversion: a percent sign at 295, two l's, the
    // letter at 298 and the ending 0 at 299.
    for (const char* p = format; *p && w < int(sizeof rewritten) - 4; ++p) {
        rewritten[w++] = *p;
        if (*p != '%')
            continue;
        if (p[1] == '%') {
            rewritten[w++] = *++p;
            continue;
        }
        ++p;
        while (*p && std::strchr("-+ #0.0123456789", *p) && w < int(sizeof rewritten) - 4)
            rewritten[w++] = *p++;
        // The given length modifier is dropped, since it might not match the argument: %ld becomes
        // %lld, %08x becomes %08llx, and %ls becomes %s.
        while (*p && std::strchr("hlLqjzt", *p))
            ++p;
        if (kind == qxFormatKind::kInteger || kind == qxFormatKind::kUnsigned) {
            rewritten[w++] = 'l';
            rewritten[w++] = 'l';
        }
        if (!*p)
            break;
        rewritten[w++] = *p;
    }
    rewritten[w] = 0;
    char piece[512];
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wformat-nonliteral\"")
    switch (kind) {
    case qxFormatKind::kInteger:
        std::snprintf(piece, sizeof piece, rewritten, static_cast<long long>(number));
        break;
    case qxFormatKind::kUnsigned:
        std::snprintf(piece, sizeof piece, rewritten, static_cast<unsigned long long>(number));
        break;
    case qxFormatKind::kCharacter:
        std::snprintf(piece, sizeof piece, rewritten, int(number));
        break;
    case qxFormatKind::kText:
        std::snprintf(piece, sizeof piece, rewritten, text ? text : "");
        break;
    }
    _Pragma("GCC diagnostic pop")
    qxAppendText(buffer, length, used, piece);
}

// Reads from an optional opening quote to the closing one or the end of the text, and leaves p
// after it. A quote behind a backslash is dropped but does not end the text. The size must be at
// least 1, for the ending 0.
void qxReadQuoted(const char** p, char quote, char* out, int size)
{
    const char* s = *p;
    if (*s == quote)
        ++s;
    int n = 0;
    while (*s && *s != quote) {
        char c = *s++;
        if (c == '\\') {
            char e = *s;
            if (!e)
                break;
            ++s;
            c = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : 0;
            if (!c)
                continue;   // other backslash pairs are dropped
        }
        // Characters that do not fit are still consumed, so p ends up behind the closing quote
        // even when the text is cut.
        if (n < size - 1)
            out[n++] = c;
    }
    if (*s == quote)
        ++s;
    out[n] = 0;
    *p = s;
}

// ---------------------------------------------------------------- tracer

const uint64_t* qxCallStackTracer::capture(int maxDepth, int skip)
{
    setCount(0);
    if (maxDepth < 0)
        maxDepth = 0;
    if (skip < 0)
        skip = 0;
    // The quick walk first, straight into the list; the general unwinder
    // where it cannot go.
    const int most = maxDepth < kMostFrames ? maxDepth : kMostFrames;
    // One word more than the frames, so the ending 0 has room after a full walk.
    if (getCapacity() < most + 1 && setCapacity(most + 1, int(sizeof(uint64_t))) != kSuccess)
        return nullptr;
    int count = qxWalkStack(data(), most, skip);
    if (count >= 0) {
        setCount(count);
        append(0);
        return data();
    }
    void* frames[kMostFrames];
    // The 8 extra frames match the 8 searched below for the caller, so that skipping them does not
    // shorten the result unless the cap of 256 applies.
    int wanted = maxDepth + skip + 8;
    int got = backtrace(frames, wanted < kMostFrames ? wanted : kMostFrames);
    // The walk may begin inside the unwinder's own frames (a sanitizer's
    // wrapper of backtrace adds one): it starts after this function's frame,
    // found by its return address.
    void* caller = __builtin_return_address(0);
    // Used when the caller is not found: frame 0 is then taken to be this function. With the
    // caller at 2 and a skip of 1, the first frame stored is 3.
    int first = 1;
    for (int i = 0; i < got && i < 8; ++i)
        if (frames[i] == caller) {
            first = i;
            break;
        }
    for (int i = first + skip; i < got && getCount() < maxDepth; ++i)
        if (frames[i])
            append(uint64_t(reinterpret_cast<uintptr_t>(frames[i])));
    if (append(0) < 0)
        return nullptr;
    return data();
}

bool qxCallStackTracer::isSymbolSourceAvailable()
{
    qxSymbolTable* table = qxGetCoreSymbolTable();
    return table && table->getCount() != 0;
}

qxResult qxCallStackTracer::lookupSymbol(uint64_t address, char* name, int nameLength, int64_t* offset,
                                         char* file, int fileLength, int* line)
{
    if (isSymbolSourceAvailable()) {
        // Return addresses point past the call; the byte before names the caller's line.
        uint64_t fileAddress = address - qxGetCoreSymbolLoadBias();
        uint32_t start = 0;
        if (fileAddress <= 0xFFFFFFFFu &&
            qxGetCoreSymbolTable()->lookup(uint32_t(fileAddress), name, nameLength, &start, nullptr, file,
                                           fileLength) == kSuccess) {
            if (offset)
                *offset = int64_t(fileAddress - start);
            if (line)
                *line = 0;
            return kSuccess;
        }
    }
    // A failed lookup still fills the outputs, with the address itself as the name, as in
    // 0x00001234. That lets formatFrame ignore the result.
    if (name && nameLength > 0)
        std::snprintf(name, size_t(nameLength), "0x%08" PRIx64, address);
    if (file && fileLength > 0)
        file[0] = 0;
    if (offset)
        *offset = 0;
    if (line)
        *line = 0;
    return kFailure;
}

qxResult qxCallStackTracer::formatFrame(uint64_t address, const char* frameTemplate, char* buffer, int length)
{
    char name[256], file[256];
    int64_t offset = 0;
    int line = 0;
    lookupSymbol(address, name, 255, &offset, file, 255, &line);
    return formatSymbol(address, name, offset, file, line, frameTemplate, buffer, length);
}

// Template letters stand for address (a), symbol (s), offset (o), line (l), full path (p) and file
// name (f), each optionally followed by a printf format in single quotes. Other characters are
// copied, so f:l gives pool.cpp:12. To print one of the six letters itself, put it in double
// quotes or behind a backslash.
qxResult qxCallStackTracer::formatSymbol(uint64_t address, const char* name, int64_t offset, const char* file,
                                         int line, const char* frameTemplate, char* buffer, int length)
{
    if (!buffer || length <= 0)
        return kSuccess;
    buffer[0] = 0;
    int used = 0;
    if (!frameTemplate || !*frameTemplate)
        frameTemplate = kDefaultFrameTemplate;
    const char* fileName = file ? file : "";
    // The loop runs at most once and serves to scope s. Both kinds of separator are handled, one
    // after the other.
    for (const char* s = std::strrchr(fileName, '/'); s; s = nullptr)
        fileName = s + 1;
    for (const char* s = std::strrchr(fileName, '\\'); s; s = nullptr)
        fileName = s + 1;
    for (const char* p = frameTemplate; *p && used < length - 1;) {
        char c = *p++;
        char format[256] = "";
        bool item = std::strchr("asolpf", c) != nullptr;
        if (item && *p == '\'')
            qxReadQuoted(&p, '\'', format, 255);
        // In the cases below, continue moves on to the next template character; break leads to the
        // literal handling after the switch.
        switch (item ? c : 0) {
        case 'a':
            qxAppendFormatted(buffer, length, &used, format, "0x%08x", qxFormatKind::kUnsigned, int64_t(address),
                              nullptr);
            continue;
        case 's':
            qxAppendFormatted(buffer, length, &used, format, "%s", qxFormatKind::kText, 0, name);
            continue;
        case 'o':
            qxAppendFormatted(buffer, length, &used, format, "%d", qxFormatKind::kInteger, offset, nullptr);
            continue;
        case 'l':
            qxAppendFormatted(buffer, length, &used, format, "%d", qxFormatKind::kInteger, line, nullptr);
            continue;
        case 'p':
            if (file && *file)
                qxAppendFormatted(buffer, length, &used, format, "%s", qxFormatKind::kText, 0, file);
            continue;
        case 'f':
            if (*fileName)
                qxAppendFormatted(buffer, length, &used, format, "%s", qxFormatKind::kText, 0, fileName);
            continue;
        default:
            break;
        }
        char one[2] = {c, 0};
        if (c == '"') {
            char literal[256];
            // qxReadQuoted expects to stand on the opening quote. Without this step back, an empty
            // pair of quotes would have its closing quote taken for an opening one.
            --p;
            qxReadQuoted(&p, '"', literal, 256);
            qxAppendText(buffer, length, &used, literal);
            continue;
        }
        // A lone backslash at the end of the template is printed as itself.
        if (c == '\\' && *p) {
            char e = *p++;
            one[0] = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
        }
        qxAppendText(buffer, length, &used, one);
    }
    return kSuccess;
}

void qxCallStackTracer::exitPreHook() {}
void qxCallStackTracer::exitInHook() {}

// ---------------------------------------------------------------- stack traces

void qxStackTrace::print(int maxDepth, int skip)
{
    // Each layer adds 1 to leave out its own frame: a skip of 0 here reaches format as 1 and
    // capture as 2.
    const char* text = format(maxDepth, skip + 1);
    if (text) {
        qxOutputPrintf("%s\n", text);
        qxOutputFlush();
    }
}

void qxWin32StackTrace::afterFieldsReset(bool newObject)
{
    qxStackTrace::afterFieldsReset(newObject);
    _formatBuffer[0] = 0;
}

const char* qxWin32StackTrace::format(int maxDepth, int skip)
{
    _formatBuffer[0] = 0;
    if (!_callStackTracer)
        return _formatBuffer;
    const uint64_t* frames = _callStackTracer->capture(maxDepth, skip + 1);
    // The sum of used and budget stays 1998, so the ending 0 lands at index 1998 at the latest.
    int used = 0, budget = 1998;
    char frame[512];
    for (const uint64_t* p = frames; p && *p && budget > 1; ++p) {
        _callStackTracer->formatFrame(*p, nullptr, frame, int(sizeof frame));
        int n = int(std::strlen(frame));
        // The newline counts against the budget: with 10 left, a frame of 20 characters is cut to
        // 9, and the budget drops to 0, which ends the loop.
        if (n + 1 > budget)
            n = budget - 1;
        std::memcpy(_formatBuffer + used, frame, size_t(n));
        used += n;
        _formatBuffer[used++] = '\n';
        budget -= n + 1;
    }
    _formatBuffer[used] = 0;
    return _formatBuffer;
}
