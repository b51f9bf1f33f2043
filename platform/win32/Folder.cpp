/*
 * Lists a folder through opendir and readdir behind a find-first, find-next, close interface.
 * FindFirstFileA splits the pattern into folder and wild card, keeps both with the open directory
 * in a FindState, and delivers the first match; FindNextFileA continues from there. Both rely on
 * nextEntry for filtering. A handle that was returned must be given to FindClose, which frees it,
 * even after the listing has run out.
 */
#include "Folder.h"

#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <string>
#include <sys/stat.h>

namespace win32 {

struct FindState {
    DIR* dir;
    std::string folder;
    // Empty means that every name matches.
    std::string wildcard;
};

namespace {

bool nextEntry(FindState* state, WIN32_FIND_DATAA* data)
{
    while (struct dirent* entry = readdir(state->dir)) {
        size_t length = std::strlen(entry->d_name);
        // The name and its terminating zero must fit cFileName, so 259 characters is the longest
        // accepted.
        if (length >= size_t(MAX_PATH))
            continue;
        if (!state->wildcard.empty() && fnmatch(state->wildcard.c_str(), entry->d_name, 0) != 0)
            continue;
        bool isFolder;
        if (entry->d_type == DT_DIR) {
            isFolder = true;
        } else if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            // stat follows links, so a link to a folder counts as a folder, while a dangling link
            // is reported as a normal file.
            struct stat st;
            std::string path = state->folder + "/" + entry->d_name;
            isFolder = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        } else {
            isFolder = false;
        }
        data->dwFileAttributes = isFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
        std::memcpy(data->cFileName, entry->d_name, length + 1);
        return true;
    }
    return false;
}

}  // namespace

HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data)
{
    if (!pattern || !data)
        return INVALID_HANDLE_VALUE;
    std::string text = pattern;
    for (char& c : text)
        if (c == '\\')
            c = '/';
    size_t slash = text.rfind('/');
    // "data\*.txt" becomes folder "data" and wild card "*.txt"; a pattern without a separator
    // searches the current folder.
    std::string folder = slash == std::string::npos ? "." : text.substr(0, slash);
    std::string wildcard = slash == std::string::npos ? text : text.substr(slash + 1);
    if (folder.empty())
        folder.assign(1, '/');
    // fnmatch would take "*.*" to require a dot in the name, so it is turned into the match-all
    // case.
    if (wildcard == "*.*" || wildcard == "*")
        wildcard.clear();
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return INVALID_HANDLE_VALUE;
    FindState* state = new FindState{dir, folder, wildcard};
    if (!nextEntry(state, data)) {
        FindClose(state);
        return INVALID_HANDLE_VALUE;
    }
    return state;
}

BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data)
{
    if (!find || !data)
        return FALSE;
    return nextEntry(find, data) ? TRUE : FALSE;
}

BOOL FindClose(HANDLE find)
{
    if (!find)
        return FALSE;
    closedir(find->dir);
    delete find;
    return TRUE;
}

}  // namespace win32
