/*
 * Stores one small block of bytes per application in the user's config folder. Saving and loading
 * build the same path from the environment and the application name, and fail when neither
 * variable gives an absolute base. A save fills a temporary file and then renames it, so the old
 * copy stays in place until the new one is complete.
 */
#include "bedrock/ProviderStats.h"

#include "bedrock/VersionInfo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace ku {
namespace {

constexpr size_t kMaxSize = 1 << 20;

std::string folder()
{
    std::string base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/')
        base = x;
    else if (const char* h = std::getenv("HOME"); h && h[0] == '/')
        base = std::string(h) + "/.config";
    else
        return {};
    std::string app;
    for (char16_t c : VersionInfo::getAppNameW()) {
        // Other characters become underscores, so the name stays one path component: "My App/2"
        // gives "My_App_2".
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                        c == u'-' || c == u'_';
        app += ok ? char(c) : '_';
    }
    if (app.empty())
        app = "_";
    return base + "/Solvane/" + app;
}

} // namespace

bool saveProviderStats(const void* data, size_t size)
{
    const std::string dir = folder();
    if (dir.empty() || !data || size == 0 || size > kMaxSize)
        return false;
    // mkdir makes one level, so the parent comes first. Its result is not needed: a folder that is
    // still absent makes the open fail.
    const std::string base = dir.substr(0, dir.rfind('/'));
    ::mkdir(base.c_str(), 0700);
    ::mkdir(dir.c_str(), 0700);
    const std::string path = dir + "/PStats";
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const auto* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n <= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        done += size_t(n);
    }
    // Flushed before the rename, so the final name does not reach the disk ahead of the data.
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool loadProviderStats(void* buffer, size_t* size)
{
    const std::string dir = folder();
    if (dir.empty() || !size)
        return false;
    const int fd = ::open((dir + "/PStats").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || size_t(st.st_size) > kMaxSize) {
        ::close(fd);
        return false;
    }
    if (!buffer) {
        *size = size_t(st.st_size);
        ::close(fd);
        return true;
    }
    // A short buffer is no failure: 10 bytes of room for a 50-byte file reads the first 10 and
    // answers true.
    const size_t want = std::min(*size, size_t(st.st_size));
    size_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd, static_cast<char*>(buffer) + got, want - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    *size = got;
    return got == want;
}

} // namespace ku
