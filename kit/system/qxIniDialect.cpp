/*
 * Reads ini text in two steps: qxIniReadLine() pulls characters through a callback and builds one
 * logical line, then qxIniParseLine() sorts such a line into an include, a hash comment, a
 * section, a name with a value or a malformed line. Comments after ";" or "//" and joined lines
 * are dealt with in the first step, so the parser does not look for them. Neither keeps state
 * between calls, apart from the caller's line counter.
 */
#include "qxIniDialect.h"

#include <cstring>

bool qxIniIsNameChar(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '/' || c == '\\' || c == '-';
}

bool qxIniReadLine(int (*getc)(void*), void* source, char* buffer, int* lineCounter, bool* cut)
{
    int stored = 0;
    bool atLineStart = true;
    bool inComment = false;
    bool ended = false;
    bool anyRead = false;
    bool backslashStored = false;  // the last character stored is a backslash read just now
    bool slashStored = false;      // the last character stored is a "/" read just now
    int previous = -1;             // last character read, carriage returns not counted
    if (cut)
        *cut = false;

    for (;;) {
        int c = getc(source);
        if (c < 0) {
            ended = true;
            break;
        }
        anyRead = true;
        if (c == '\r')
            continue;
        if (c == 0)
            break;
        if (c == '\n') {
            // A backslash right before the line end joins the next line: "a=1\" followed by "  2"
            // reads as "a=12" and counts two lines. inComment is not reset, so a comment ending in
            // a backslash goes on as well.
            if (previous == '\\') {
                // A backslash dropped for lack of room or inside a comment was not stored, so
                // there is nothing to take back.
                if (backslashStored) {
                    --stored;
                    backslashStored = false;
                }
                if (lineCounter)
                    ++*lineCounter;
                atLineStart = true;
                // Otherwise an empty line right after the join would be joined on too.
                previous = -1;
                slashStored = false;
                continue;
            }
            break;
        }
        if (atLineStart && (c == ' ' || c == '\t'))
            continue;
        atLineStart = false;
        int before = previous;
        previous = c;
        backslashStored = false;
        if (inComment)
            continue;
        if (c == ';') {
            inComment = true;
            slashStored = false;
            continue;
        }
        if (c == '/' && before == '/') {
            inComment = true;
            // The first slash is already in the buffer, so "a=b//c" leaves "a=b".
            if (slashStored)
                --stored;
            slashStored = false;
            continue;
        }
        // The last byte is for the terminating zero. Characters that do not fit are read and
        // dropped, so the next call starts at the next line.
        if (stored < kIniLineSize - 1) {
            buffer[stored++] = char(c);
            backslashStored = c == '\\';
            slashStored = c == '/';
        } else {
            slashStored = false;
            if (cut)
                *cut = true;
        }
    }
    buffer[stored] = 0;
    // A last line without a line end still counts; only a source with nothing left gives false.
    if (ended && !anyRead)
        return false;
    if (lineCounter)
        ++*lineCounter;
    return true;
}

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

const char* skipBlanks(const char* p)
{
    while (*p && isBlank(*p))
        ++p;
    return p;
}

const char* readName(const char* p, std::string& name)
{
    const char* start = p;
    while (*p && qxIniIsNameChar(static_cast<unsigned char>(*p)))
        ++p;
    name.assign(start, size_t(p - start));
    return p;
}

bool parseInclude(const char* p, std::string& file)
{
    p = skipBlanks(p);
    if (*p != '#')
        return false;
    p = skipBlanks(p + 1);
    if (std::strncmp(p, "include", 7) != 0)
        return false;
    p = skipBlanks(p + 7);
    char open = *p;
    char close;
    if (open == '"')
        close = '"';
    else if (open == '<')
        close = '>';
    else
        return false;
    p = skipBlanks(p + 1);
    const char* start = p;
    while (*p && !std::strchr("<>\"\r\n", *p))
        ++p;
    if (p == start)
        return false;
    file.assign(start, size_t(p - start));
    p = skipBlanks(p);
    if (*p != close)
        return false;
    // Blanks before the closing character are not part of the name.
    while (!file.empty() && isBlank(file.back()))
        file.pop_back();
    return !file.empty();
}

}  // namespace

qxIniLine qxIniParseLine(const char* line)
{
    qxIniLine out;
    const char* p = skipBlanks(line);
    if (!*p)
        return out;
    if (*p == '#') {
        out.kind = parseInclude(p, out.name) ? qxIniLine::kInclude : qxIniLine::kHashComment;
        return out;
    }
    if (*p == '[') {
        // As the scan " [ %[...] ]" reads it: the closing bracket is not required.
        const char* q = readName(skipBlanks(p + 1), out.name);
        (void)q;
        // With no name after the bracket the line falls through; "[" is no name character, so it
        // ends up malformed.
        if (!out.name.empty()) {
            out.kind = qxIniLine::kSection;
            return out;
        }
    }
    p = readName(p, out.name);
    if (out.name.empty()) {
        out.kind = qxIniLine::kMalformed;
        return out;
    }
    p = skipBlanks(p);
    // A blank ends the name, so "my key=1" stops at "k" and is malformed.
    if (*p != '=') {
        out.kind = qxIniLine::kMalformed;
        out.name.clear();
        return out;
    }
    // An empty value is allowed, and blanks at its end stay: "size = 4 " gives "4 ".
    p = skipBlanks(p + 1);
    const char* start = p;
    while (*p && *p != '\r' && *p != '\n')
        ++p;
    out.value.assign(start, size_t(p - start));
    out.kind = qxIniLine::kValue;
    return out;
}
