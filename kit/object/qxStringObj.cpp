/*
 * Holds one zero-terminated text in a buffer the object owns and edits it in place or by swapping
 * in a new buffer. An empty text is kept as a null buffer with length 0, so edits that may leave
 * nothing end in clear(). Edits that grow the text build a complete new buffer first and hand it
 * to replaceBuffer, which frees the old one; edits that shrink it move characters within the
 * buffer and lower the length. Number conversions run under a C locale scope. The free functions
 * compare and search with ASCII case rules.
 */
#include "qxStringObj.h"

#include <cctype>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <locale.h>

#include "qxMemoryPool.h"
#include "qxMetaObject.h"
#include "qxReport.h"
#include "qxStringRefList.h"

QX_BEGIN_FIELDS(qxStringObj)
    QX_FIELD_BY_NAME(_buffer, "qxMemoryRefMetaField", nullptr)
    QX_FIELD_BY_NAME(_length, "qxUnsignedIntMetaField", nullptr)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxStringObj)

namespace {

// Numbers as text always in the C locale, whatever the process locale is.
class CLocaleScope {
public:
    CLocaleScope()
    {
        // Created once and shared by later scopes. uselocale changes the calling thread only, so
        // other threads keep their locale.
        static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
        _previous = c ? uselocale(c) : nullptr;
    }
    ~CLocaleScope()
    {
        // Null when the C locale could not be made; nothing was switched then, so nothing is put
        // back.
        if (_previous)
            uselocale(_previous);
    }

private:
    locale_t _previous;
};

// Formatted text is cut at 2047 characters, as the last byte holds the terminator.
constexpr size_t kPrintfBuffer = 2048;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

void qxStringObj::destruct()
{
    replaceBuffer(nullptr, 0);
    qxObject::destruct();
}

// Takes ownership of the buffer, which must come from this object's malloc because it later goes
// to this object's free. A null buffer forces the length to 0.
void qxStringObj::replaceBuffer(char* buffer, uint32_t length)
{
    if (_buffer)
        this->free(_buffer);
    _buffer = buffer;
    _length = buffer ? length : 0;
}

void qxStringObj::set(const char* text, uint32_t length)
{
    if (!text || length == 0) {
        clear();
        return;
    }
    // The size is added in 64 bits so that a length of 0xFFFFFFFF cannot wrap to 0. When the
    // allocation fails, the old text stays as it was.
    char* buffer = static_cast<char*>(this->malloc(uint64_t(length) + 1));
    if (!buffer)
        return;
    std::memcpy(buffer, text, length);
    buffer[length] = 0;
    replaceBuffer(buffer, length);
}

void qxStringObj::setString(const char* text)
{
    if (!text) {
        clear();
        return;
    }
    size_t length = std::strlen(text);
    // The length must fit 32 bits with room for the terminator; a longer text is reported and the
    // old one kept.
    if (length > 0xFFFFFFFEu) {
        qxReportError("qxStringObj: a text of %zu characters does not fit", length);
        return;
    }
    set(text, uint32_t(length));
}

void qxStringObj::clear() { replaceBuffer(nullptr, 0); }

// Inserts count characters before position; a position past the end appends. Inserting "XY" at 1
// into "abc" gives "aXYbc".
void qxStringObj::insert(const char* text, uint32_t position, uint32_t count)
{
    if (count == 0 || !text)
        return;
    if (_length == 0) {
        set(text, count);
        return;
    }
    uint64_t total = uint64_t(_length) + count;
    if (total > 0xFFFFFFFEu) {
        qxReportError("qxStringObj: the inserted text does not fit");
        return;
    }
    if (position > _length)
        position = _length;
    // The old buffer lives until replaceBuffer, so the inserted text may itself point into it.
    char* buffer = static_cast<char*>(this->malloc(total + 1));
    if (!buffer)
        return;
    std::memcpy(buffer, _buffer, position);
    std::memcpy(buffer + position, text, count);
    std::memcpy(buffer + position + count, _buffer + position, _length - position);
    buffer[total] = 0;
    replaceBuffer(buffer, uint32_t(total));
}

void qxStringObj::toUpper()
{
    // The cast matters: a negative char passed to toupper is undefined behaviour.
    for (uint32_t i = 0; i < _length; ++i)
        _buffer[i] = char(std::toupper(static_cast<unsigned char>(_buffer[i])));
}

void qxStringObj::toLower()
{
    for (uint32_t i = 0; i < _length; ++i)
        _buffer[i] = char(std::tolower(static_cast<unsigned char>(_buffer[i])));
}

// Reads a leading integer and ignores what follows it, so "12abc" gives 12. %i also takes
// prefixes: "0x10" gives 16 and "010" gives 8. On failure the output is left untouched.
bool qxStringObj::getInt(int* out) const
{
    CLocaleScope c;
    int value;
    if (std::sscanf(getText(), " %i ", &value) != 1)
        return false;
    *out = value;
    return true;
}

// Works like getInt: "1.5x" gives 1.5, and the C locale fixes the point as the decimal sign.
bool qxStringObj::getFloat(float* out) const
{
    CLocaleScope c;
    float value;
    if (std::sscanf(getText(), " %f ", &value) != 1)
        return false;
    *out = value;
    return true;
}

// Decides on the first character alone, so "True" and "t" both give true; leading blanks are not
// skipped, and "1" or an empty text fails.
bool qxStringObj::getBool(bool* out) const
{
    char c = getText()[0];
    if (c == 't' || c == 'T')
        *out = true;
    else if (c == 'f' || c == 'F')
        *out = false;
    else
        return false;
    return true;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// A format passed in must consume exactly one int, since nothing checks it against the value.
void qxStringObj::printInt(int value, const char* format)
{
    char text[kPrintfBuffer];
    CLocaleScope c;
    std::snprintf(text, sizeof text, format ? format : "%d", value);
    setString(text);
}

// The format must expect a double, because the float is widened before it is passed.
void qxStringObj::printFloat(float value, const char* format)
{
    char text[kPrintfBuffer];
    CLocaleScope c;
    std::snprintf(text, sizeof text, format ? format : "%f", double(value));
    setString(text);
}

// Formats into a local buffer first, so arguments may point to this object's own text. Output that
// does not fit is stored cut but answered with -1; a formatting error clears the text.
int qxStringObj::printf(const char* format, ...)
{
    char text[kPrintfBuffer];
    va_list args;
    va_start(args, format);
    int result;
    {
        CLocaleScope c;
        result = std::vsnprintf(text, sizeof text, format, args);
    }
    va_end(args);
    if (result < 0) {
        clear();
        return result;
    }
    setString(text);
    return result >= int(sizeof text) ? -1 : result;
}
#pragma GCC diagnostic pop

void qxStringObj::printBool(bool value, bool upperCase)
{
    setString(value ? (upperCase ? "TRUE" : "true") : (upperCase ? "FALSE" : "false"));
}

// Keeps the last extension with its dot: "a/b.tar.gz" becomes ".gz".
void qxStringObj::keepFileExtension()
{
    if (_length <= 1) {
        clear();
        return;
    }
    int64_t lastSeparator = -1, lastDot = -1;
    for (uint32_t i = 0; i < _length; ++i) {
        if (isSeparator(_buffer[i]))
            lastSeparator = i;
        else if (_buffer[i] == '.')
            lastDot = i;
    }
    // A dot at index 0 is no extension, nor is one before the last separator: ".rc" and "a.b/c"
    // both end up empty.
    if (lastDot <= 0 || lastDot < lastSeparator) {
        clear();
        return;
    }
    // Copied from our own buffer (set frees it only after the copy): a text
    // longer than the string pool interns must not go through the pool.
    set(_buffer + lastDot, _length - uint32_t(lastDot));
}

// Cuts at the last separator and drops it too: "a/b/c.txt" becomes "a/b". The scan starts at 1, so
// "/c.txt" has no cut and becomes empty.
void qxStringObj::removeFileName()
{
    int64_t cut = -1;
    for (uint32_t i = 1; i < _length; ++i)
        if (isSeparator(_buffer[i]))
            cut = i;
    if (cut < 0) {
        clear();
        return;
    }
    _buffer[cut] = 0;
    _length = uint32_t(cut);
}

// Without a separator after index 0 the text is kept whole, so "/c.txt" stays as it is, while
// "a/b.txt" becomes "b.txt".
void qxStringObj::keepFileName()
{
    int64_t cut = -1;
    for (uint32_t i = 1; i < _length; ++i)
        if (isSeparator(_buffer[i]))
            cut = i;
    if (cut < 0)
        return;
    uint32_t length = _length - uint32_t(cut) - 1;
    // The ranges can overlap, hence memmove; the extra byte carries the terminator along.
    std::memmove(_buffer, _buffer + cut + 1, length + 1);
    _length = length;
    if (_length == 0)
        clear();
}

// Ignores ASCII case and one leading dot of the extension: "x.PNG" matches both "png" and ".png".
// An empty extension never matches.
bool hasFileExtension(const char* text, const char* extension)
{
    if (!text || !extension)
        return false;
    if (extension[0] == '.')
        ++extension;
    size_t length = std::strlen(text), e = std::strlen(extension);
    if (e == 0 || length < e + 1)
        return false;
    if (text[length - e - 1] != '.')
        return false;
    return compareNoCase(text + length - e, extension, int(e)) == 0;
}

bool qxStringObj::hasFileExtension(const char* extension) const { return ::hasFileExtension(getText(), extension); }

// Does nothing when the text already ends in this extension; the dot is supplied if the caller
// left it out.
void qxStringObj::addFileExtension(const char* extension)
{
    if (!extension || hasFileExtension(extension))
        return;
    if (extension[0] != '.')
        insert(".", _length, 1);
    insert(extension, _length, uint32_t(std::strlen(extension)));
}

// count is the extension's length without its dot: 3 turns "a.png" into "a". If no dot stands at
// that place the text is unchanged.
void qxStringObj::removeFileExtension(uint32_t count)
{
    if (uint64_t(_length) >= uint64_t(count) + 1 && _buffer[_length - count - 1] == '.') {
        _length -= count + 1;
        _buffer[_length] = 0;
        if (_length == 0)
            clear();
    }
}

// A range reaching past the end is refused whole, not shortened. Removing 2 at 1 from "abcdef"
// moves "def" and its terminator down, giving "adef".
bool qxStringObj::remove(uint32_t position, uint32_t count)
{
    if (position >= _length || uint64_t(position) + count > _length)
        return false;
    std::memmove(_buffer + position, _buffer + position + count, _length - position - count + 1);
    _length -= count;
    if (_length == 0)
        clear();
    return true;
}

void qxStringObj::split(char separator, qxStringRefList* out) const
{
    if (!out)
        return;
    out->clear();
    qxStringRef* pieces = nullptr;
    int count = splitToArray(separator, &pieces);
    bool grown = true;
    for (int i = 0; i < count; ++i) {
        // After one failed append no more are tried, which leaves a prefix of the pieces in the
        // list, but the loop goes on to release the remaining ones.
        if (grown && out->appendRef(pieces[i]) < 0) {
            grown = false;
            qxReportError("qxStringObj::split: the list could not grow");
        }
        pieces[i].release();
    }
    qxFree(pieces);
}

// Empty pieces between separators count: "a,,b," gives "a", "" and "b". A zero return leaves the
// output null. A piece the pool cannot intern still takes its slot, as a null reference.
int qxStringObj::splitToArray(char separator, qxStringRef** out) const
{
    *out = nullptr;
    if (_length == 0)
        return 0;
    int pieces = 1;
    for (uint32_t i = 0; i < _length; ++i)
        if (_buffer[i] == separator)
            ++pieces;
    // No piece after a final separator.
    if (_buffer[_length - 1] == separator)
        --pieces;
    qxStringRef* refs = static_cast<qxStringRef*>(qxCalloc(uint64_t(pieces ? pieces : 1), sizeof(qxStringRef)));
    if (!refs)
        return 0;
    // One scratch buffer as long as the whole text fits any piece.
    char* piece = static_cast<char*>(qxMalloc(uint64_t(_length) + 1));
    if (!piece) {
        qxFree(refs);
        return 0;
    }
    int count = 0;
    uint32_t start = 0;
    // Running to i == _length closes a last piece that has no separator after it; the count limit
    // stops the loop before an empty piece after a final separator.
    for (uint32_t i = 0; i <= _length && count < pieces; ++i) {
        if (i == _length || _buffer[i] == separator) {
            std::memcpy(piece, _buffer + start, i - start);
            piece[i - start] = 0;
            refs[count++] = qxStringRef::intern(piece);
            start = i + 1;
        }
    }
    qxFree(piece);
    *out = refs;
    return count;
}

// Blanks inside the text stay; a text of blanks alone becomes empty.
void qxStringObj::trim()
{
    uint32_t begin = 0, end = _length;
    while (begin < end && std::isspace(static_cast<unsigned char>(_buffer[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(_buffer[end - 1])))
        --end;
    if (begin == 0 && end == _length)
        return;
    if (end == begin) {
        clear();
        return;
    }
    std::memmove(_buffer, _buffer + begin, end - begin);
    _buffer[end - begin] = 0;
    _length = end - begin;
}

// ---- Free text functions --------------------------------------------------------

bool isUpperAscii(int c) { return c >= 'A' && c <= 'Z'; }
bool isLowerAscii(int c) { return c >= 'a' && c <= 'z'; }
int toUpperAscii(int c) { return isLowerAscii(c) ? c - 'a' + 'A' : c; }
int toLowerAscii(int c) { return isUpperAscii(c) ? c - 'A' + 'a' : c; }

// Compares at most count characters and answers -1, 0 or 1; a text that ends first sorts lower.
// "abc" and "ABD" are equal for a count of 2 and give -1 for 3.
int compareNoCase(const char* a, const char* b, int count)
{
    for (int i = 0; i < count; ++i) {
        int ca = toLowerAscii(static_cast<unsigned char>(a[i]));
        int cb = toLowerAscii(static_cast<unsigned char>(b[i]));
        if (ca == 0 && cb == 0)
            return 0;
        if (ca == 0 || ca < cb)
            return -1;
        if (cb == 0 || ca > cb)
            return 1;
    }
    return 0;
}

// Answers the index of the first match or -1. An empty pattern matches at 0.
int findText(const char* text, const char* pattern, bool ignoreCase)
{
    if (!text || !pattern)
        return -1;
    size_t n = std::strlen(text), m = std::strlen(pattern);
    if (m > n)
        return -1;
    for (size_t i = 0; i + m <= n; ++i) {
        size_t k = 0;
        for (; k < m; ++k) {
            int a = static_cast<unsigned char>(text[i + k]), b = static_cast<unsigned char>(pattern[k]);
            if (ignoreCase) {
                a = toLowerAscii(a);
                b = toLowerAscii(b);
            }
            if (a != b)
                break;
        }
        if (k == m)
            return int(i);
    }
    return -1;
}
