/*
 * Replaces a file's contents by filling a temporary file beside it and renaming that over the
 * target. qxReplaceFile writes and closes the temporary file, then hands it to
 * qxCommitReplacement, which syncs before it renames so that the target's name does not come to
 * stand for data still missing from the disk. Failures return false and leave errno from the step
 * that failed.
 */
#include "qxReplaceFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

bool writeAll(int fd, const char* data, size_t size)
{
    // write may accept less than asked: if 4 of 10 bytes go out, data moves on by 4 and size drops
    // to 6. A call interrupted by a signal is simply repeated.
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Keeps errno of the failure across the clean-up.
void removeKeepingError(const char* path)
{
    int error = errno;
    ::unlink(path);
    errno = error;
}

std::string folderOf(const std::string& path)
{
    // "/data/a.ini" gives "/data" and "a.ini" gives ".". "/a.ini" needs its own case, because the
    // text before its slash is empty.
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool qxCommitReplacement(const char* temporaryPath, const char* path)
{
    if (!temporaryPath || !path) {
        errno = EINVAL;
        return false;
    }
    int fd = ::open(temporaryPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool synced = ::fsync(fd) == 0;
    // close may change errno, so the value left by fsync is put back afterwards.
    int error = errno;
    ::close(fd);
    errno = error;
    if (!synced || std::rename(temporaryPath, path) != 0) {
        removeKeepingError(temporaryPath);
        return false;
    }
    // The rename is done; a folder that cannot be synced (some file systems
    // refuse) does not undo it.
    int folder = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

bool qxReplaceFile(const char* path, const void* data, size_t size)
{
    if (!path || !path[0] || (!data && size)) {
        errno = EINVAL;
        return false;
    }
    // Staying in the target's folder keeps the rename within one file system, and the process id
    // keeps two processes from sharing a temporary file.
    std::string temporary = std::string(path) + ".tmp." + std::to_string(::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool written = writeAll(fd, static_cast<const char*>(data), size);
    int error = errno;
    // close can report a delayed write error, so its failure counts too, but it does not replace
    // the error of an earlier failed write.
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        errno = error;
        removeKeepingError(temporary.c_str());
        return false;
    }
    return qxCommitReplacement(temporary.c_str(), path);
}
