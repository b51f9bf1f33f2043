/*
 * Forks a child, gives it a mount namespace with a tmpfs on a fresh temporary folder, runs the
 * body there and carries its answer back over a pipe. The exit status tells the parent what
 * happened: 77 means the mount could not be made, 0 means the answer counts as it stands, and
 * another end is appended to the answer as a failure. The mount belongs to the child's namespace
 * and goes with it, which leaves the parent an empty folder to remove.
 */
#include "SmallFileSystem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ku::ZARN::test {

namespace {

bool writeFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

// A private mount namespace for this (single-threaded) child.
bool privateMounts()
{
    if (::unshare(CLONE_NEWNS) != 0) {
        // Read before the new user namespace is entered, where the ids stay unmapped until the two
        // maps are written.
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        // Without privilege in the parent namespace, gid_map can be written only once setgroups is
        // denied.
        writeFile("/proc/self/setgroups", "deny");
        if (!writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    // Where the root is a shared mount, the child's tmpfs would otherwise propagate back to the
    // parent's namespace.
    return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

} // namespace

std::optional<std::string> onSmallFileSystem(size_t bytes, const std::function<std::string(const std::string&)>& body)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/smallfs_XXXXXX";
    if (!::mkdtemp(dir.data()))
        return std::nullopt;
    int pipeFd[2];
    if (::pipe(pipeFd) != 0)
        return std::nullopt;
    // Otherwise the child inherits pending stdio output, and a flush in the body would print it a
    // second time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFd[0]);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (!privateMounts() || ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
            ::_exit(77);
        const std::string answer = body(dir);
        (void)::write(pipeFd[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(pipeFd[1]);
    // Reads to the end before waiting: a child whose answer overfills the pipe blocks in write,
    // and waitpid would then never return.
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipeFd[0], buf, sizeof buf)) > 0;)
        answer.append(buf, size_t(n));
    ::close(pipeFd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::rmdir(dir.c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return answer + " (the test's child ended with status " + std::to_string(status) + ")";
    return answer;
}

std::string fillDisk(const std::string& dir)
{
    const std::string path = dir + "/filler";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> block(4096, 'x');
    if (fd >= 0) {
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }
    return path;
}

} // namespace ku::ZARN::test
