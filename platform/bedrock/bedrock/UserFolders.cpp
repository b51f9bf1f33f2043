/*
 * Finds the user's home, configuration and cache folders from the environment or the password
 * database, and checks or creates folders that belong to the user alone. The lookups answer an
 * absolute path or an empty string. The folder checks go through every parent up to the root,
 * because whoever can write a parent can replace what is in it. makeOwnFolder creates what is
 * missing and leaves the final verdict to isOwnFolder.
 */
#include "bedrock/UserFolders.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ku::UserFolders {

std::string home()
{
    if (const char* h = std::getenv("HOME"); h && h[0] == '/')
        return h;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // A missing entry also answers 0, but with found null. pw_dir points into buf, so it is copied
    // into the result before buf goes.
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

namespace {
std::string base(const char* variable, const char* under)
{
    if (const char* x = std::getenv(variable); x && x[0] == '/')
        return x;
    const std::string h = home();
    // Without this test an empty home would give "/.config", a folder at the root.
    return h.empty() ? std::string() : h + under;
}
} // namespace

std::string configHome() { return base("XDG_CONFIG_HOME", "/.config"); }

std::string cacheHome() { return base("XDG_CACHE_HOME", "/.cache"); }

namespace {
// A folder on the way: the user's or the system's, and one that others may
// write only with its sticky bit (nobody can swap our entry in it then).
bool safeOnTheWay(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && (st.st_uid == ::geteuid() || st.st_uid == 0) &&
           (!(st.st_mode & 002) || (st.st_mode & S_ISVTX));
}
} // namespace

bool isOwnFolder(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return false;
    struct stat st {};
    // lstat refuses a link as the last part. Mode 0755 passes, 0775 does not.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022))
        return false;
    std::string up = path;
    while (up.size() > 1) {
        const size_t slash = up.find_last_of('/');
        up = slash == 0 ? "/" : up.substr(0, slash);
        if (::stat(up.c_str(), &st) != 0 || !safeOnTheWay(st))
            return false;
    }
    return true;
}

bool makeOwnFolder(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return false;
    // Downwards: each folder that exists must be safe before anything is
    // made inside it.
    for (size_t i = 1; i <= path.size(); ++i) {
        // Stops only at whole parts: "/a/b" is handled as "/a", then "/a/b".
        if (i != path.size() && path[i] != '/')
            continue;
        const std::string at = path.substr(0, i);
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno != ENOENT || ::mkdir(at.c_str(), 0700) != 0)
                return false;
            continue;
        }
        if (i == path.size())
            break;
        if (S_ISLNK(st.st_mode) && ::stat(at.c_str(), &st) != 0)
            return false;
        if (!safeOnTheWay(st))
            return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022))
        ::chmod(path.c_str(), 0700);
    return isOwnFolder(path);
}

bool isOwnFile(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

} // namespace ku::UserFolders
