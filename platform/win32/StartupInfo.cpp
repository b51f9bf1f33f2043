#include "win32/StartupInfo.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Desktop launchers (GIO and those following it) record the .desktop file
// that started a process here, the counterpart of a shortcut's path.
const char* const launcherVariable = "GIO_LAUNCHED_DESKTOP_FILE";

std::string programPath()
{
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n > 0 && static_cast<size_t>(n) < sizeof buffer)
        return std::string(buffer, static_cast<size_t>(n));

    // No /proc/self/exe: the first word of the command line.
    std::string argv0;
    if (FILE* f = std::fopen("/proc/self/cmdline", "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\0')
            argv0 += static_cast<char>(c);
        std::fclose(f);
    }
    return argv0;
}

char* captureTitle()
{
    std::string title;
    const char* entry = std::getenv(launcherVariable);
    if (entry && *entry)
        title = entry;
    else
        title = programPath();
    if (title.empty())
        return nullptr;
    // Kept for the life of the process, like the start-up parameters it stands for.
    char* copy = static_cast<char*>(std::malloc(title.size() + 1));
    if (copy)
        std::memcpy(copy, title.c_str(), title.size() + 1);
    return copy;
}

}  // namespace

void GetStartupInfoA(STARTUPINFOA* lpStartupInfo)
{
    if (!lpStartupInfo)
        return;
    static char* const title = captureTitle();  // thread-safe first call
    lpStartupInfo->cb = sizeof(STARTUPINFOA);
    lpStartupInfo->lpTitle = title;
}
