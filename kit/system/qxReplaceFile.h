// Replacing a file so that a crash at any moment leaves either the old file
// or the new one whole, never an empty or partial one: the new contents go to
// a temporary file beside it, which is synced to disk, renamed over the old
// name, and then the folder is synced so that the rename itself lasts.
#pragma once

#include <cstddef>

// Writes data to "<path>.tmp.<process id>" and replaces path with it. False
// (errno set, the temporary file removed, path as it was) when any step fails.
bool qxReplaceFile(const char* path, const void* data, size_t size);

// The last steps for a writer that wrote and closed the temporary file itself:
// syncs it, renames it over path and syncs the folder. False (errno set,
// the temporary file removed) when the file cannot be synced or renamed.
bool qxCommitReplacement(const char* temporaryPath, const char* path);
