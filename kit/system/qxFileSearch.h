// The file layer's search path and the format splitter its scanf uses; these
// need no file object.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

// The search path: comma-separated folders, "." until set. Null resets it.
// The path is handed out as a copy (threads may set it while others read it).
void qxSetSearchFilePath(const char* path);
std::string qxGetSearchFilePath();
// Reads CORE "searchFilePath" (default ".", not stored) from the core registry.
void qxReadSearchFilePath();

bool qxIsAbsolutePath(const char* path);
bool qxHasPathSeparator(const char* path);
// Copies the next element of a search path into destination; false at the end
// or when the element does not fit (capacity - 2 characters or more). "." gives
// the empty prefix; other elements end in a separator.
bool qxNextSearchPathElement(const char** cursor, char* destination, int capacity);

// The path buffer of an open and the most attempts one open makes.
constexpr int kFilePathSize = 260;
constexpr int kMaxOpenAttempts = 256;

// Calls attempt with each candidate path of a name in the order an open tries
// them until attempt returns true (then true). skipLongElements: an element
// that does not fit is skipped (media files) instead of ending the search.
bool qxForEachFileCandidate(const char* name, bool skipLongElements, bool (*attempt)(const char* path, void* user),
                            void* user);

// Cuts a scanf format into pieces with at most one conversion each and calls
// scanPiece with each piece and the pointer its conversion stores through (null
// for a piece without one or an assignment-suppressed "%*" conversion). A
// result of -1 from scanPiece ends the scan; the other results are added up.
int qxScanFormatPieces(const char* format, va_list args, int (*scanPiece)(const char* piece, void* pointer, void* user),
                       void* user);
