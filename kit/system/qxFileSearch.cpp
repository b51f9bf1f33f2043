/*
 * Turns a file name into the paths to try, and cuts a scanf format into single conversions. The
 * search path is one string shared by all threads under gSearchMutex; qxForEachFileCandidate()
 * works on its own copy, takes it apart with qxNextSearchPathElement() and joins each folder with
 * the name. The caller's attempt function does the opening, so no file is touched here.
 * qxScanFormatPieces() stands apart and shares no state with the search.
 */
#include "qxFileSearch.h"

#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex gSearchMutex;
std::string* gSearchPath = nullptr;  // null: "."

}  // namespace

void qxSetSearchFilePath(const char* path)
{
    std::lock_guard<std::mutex> lock(gSearchMutex);
    delete gSearchPath;
    gSearchPath = path ? new std::string(path) : nullptr;
}

std::string qxGetSearchFilePath()
{
    // A copy made under the lock: another thread may set a new path at any time.
    std::lock_guard<std::mutex> lock(gSearchMutex);
    return gSearchPath ? *gSearchPath : std::string(".");
}

bool qxIsAbsolutePath(const char* path)
{
    if (!path)
        return false;
    return path[0] == '/' || path[0] == '\\' || std::strchr(path, ':') != nullptr;
}

bool qxHasPathSeparator(const char* path)
{
    return path && (std::strchr(path, '/') || std::strchr(path, '\\'));
}

bool qxNextSearchPathElement(const char** cursor, char* destination, int capacity)
{
    if (!cursor || !*cursor || !**cursor)
        return false;
    const char* start = *cursor;
    const char* comma = std::strchr(start, ',');
    size_t length = comma ? size_t(comma - start) : std::strlen(start);
    *cursor = comma ? comma + 1 : nullptr;
    // The 2 leaves room for an added separator and the terminating zero, so a 260-byte buffer
    // takes elements of up to 257 characters. The cursor has already moved on, which lets a caller
    // skip an element that fails.
    if (capacity < 2 || length >= size_t(capacity - 2))
        return false;
    if (length == 1 && start[0] == '.') {
        destination[0] = 0;
        return true;
    }
    std::memcpy(destination, start, length);
    // An empty element, as between the commas of "a,,b", stays empty and works like ".".
    if (length > 0 && start[length - 1] != '/' && start[length - 1] != '\\')
        destination[length++] = '/';
    destination[length] = 0;
    return true;
}

bool qxForEachFileCandidate(const char* name, bool skipLongElements, bool (*attempt)(const char*, void*), void* user)
{
    if (!name)
        return false;
    size_t nameLength = std::strlen(name);
    if (qxIsAbsolutePath(name))
        return nameLength < size_t(kFilePathSize) && attempt(name, user);
    int attempts = 0;
    if (qxHasPathSeparator(name)) {
        ++attempts;
        if (nameLength < size_t(kFilePathSize) && attempt(name, user))
            return true;
    }
    // The copy lets attempt run without the mutex held, so it may itself set a new search path
    // without a deadlock.
    std::string searchPath = qxGetSearchFilePath();
    const char* cursor = searchPath.c_str();
    char element[kFilePathSize];
    char path[kFilePathSize];
    while (cursor && *cursor && attempts < kMaxOpenAttempts) {
        // The loop condition has ruled out the end of the path, so false here means an element
        // that does not fit.
        if (!qxNextSearchPathElement(&cursor, element, kFilePathSize)) {
            if (skipLongElements)
                continue;
            return false;
        }
        ++attempts;
        size_t elementLength = std::strlen(element);
        if (elementLength + nameLength >= size_t(kFilePathSize))
            continue;  // does not fit the path buffer: this folder cannot hold it
        std::memcpy(path, element, elementLength);
        std::memcpy(path + elementLength, name, nameLength + 1);
        if (attempt(path, user))
            return true;
    }
    return false;
}

int qxScanFormatPieces(const char* format, va_list args, int (*scanPiece)(const char*, void*, void*), void* user)
{
    static const char kConversions[] = "CS]cdefginopsux";
    std::string piece;
    int total = 0;
    va_list ap;
    // The caller's args stay where they were; only the copy moves on.
    va_copy(ap, args);
    const char* p = format;
    while (*p) {
        piece.clear();
        bool conversion = false;
        bool suppressed = false;
        while (*p) {
            if (p[0] == '%' && p[1] == '%') {
                piece += "%%";
                p += 2;
                continue;
            }
            if (*p != '%') {
                piece += *p++;
                continue;
            }
            piece += *p++;
            if (*p == '*')
                suppressed = true;
            // Blanks end a cut conversion, except inside a "[...]" set, whose
            // first "]" (after "[" or "[^") is a member, not the end.
            const char* setStart = nullptr;
            while (*p && (setStart || !std::strchr(" \t\n\r\v\f", *p))) {
                char c = *p++;
                piece += c;
                if (!setStart && c == '[') {
                    setStart = p;
                    if (*p == '^')
                        setStart = ++p, piece += '^';
                    if (*p == ']')
                        piece += *p++;
                    continue;
                }
                if (setStart ? c == ']' : std::strchr(kConversions, c) != nullptr) {
                    conversion = true;
                    break;
                }
            }
            break;  // one conversion (or a cut one) per piece
        }
        // For "%d,%*d %s" the pieces are "%d", ",%*d" and " %s". The first and last take a pointer
        // each, while the suppressed one must take none or the later pointers would shift.
        void* pointer = (conversion && !suppressed) ? va_arg(ap, void*) : nullptr;
        int n = scanPiece(piece.c_str(), pointer, user);
        if (n == -1) {
            // As with scanf, -1 is the result only while nothing has been counted; later it just
            // ends the scan and the count stands.
            if (total == 0)
                total = -1;
            break;
        }
        total += n;
    }
    va_end(ap);
    return total;
}
