/*
 * Implements the disk cache's file layer with POSIX calls. The file system object opens a path,
 * checks that the file belongs to the user and hands the descriptor to a file object, which closes
 * it on destruction. Transfers are positioned, so no shared file offset is involved, and they loop
 * until all bytes have moved or a call fails. Operations that can run out of room clear a flag
 * first and set it on failure, so the caller can ask right afterwards whether the disk was full.
 */
#include "DiskCache/kuDCFile.h"
#include "bedrock/UserFolders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ku::ZARN {
namespace {

class PosixFile final : public kuDCFile {
public:
    explicit PosixFile(int fd) : _fd(fd) {}
    ~PosixFile() override { ::close(_fd); }

    bool read(uint64_t offset, void* data, size_t n) override
    {
        _full = false;
        auto* p = static_cast<uint8_t*>(data);
        while (n > 0) {
            // pread may deliver fewer bytes than asked, so pointer, count and offset advance
            // together. A result of 0 means end of file and fails the call, by which time part of
            // the buffer may already be filled.
            const ssize_t r = ::pread(_fd, p, n, static_cast<off_t>(offset));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            p += r;
            n -= static_cast<size_t>(r);
            offset += static_cast<uint64_t>(r);
        }
        return true;
    }

    bool write(uint64_t offset, const void* data, size_t n) override
    {
        _full = false;
        auto* p = static_cast<const uint8_t*>(data);
        while (n > 0) {
            const ssize_t r = ::pwrite(_fd, p, n, static_cast<off_t>(offset));
            if (r < 0 && errno == EINTR)
                continue;
            // A write that moves nothing without an error is treated as a full disk.
            if (r <= 0)
                return failed(r < 0 ? errno : ENOSPC);
            p += r;
            n -= static_cast<size_t>(r);
            offset += static_cast<uint64_t>(r);
        }
        return true;
    }

    bool sync() override
    {
        _full = false;
        int r;
        do
            r = ::fdatasync(_fd);
        while (r < 0 && errno == EINTR);
        // errno is read only when the sync failed, as failed() is not evaluated otherwise.
        return r == 0 || failed(errno);
    }

    bool truncate(uint64_t size) override
    {
        _full = false;
        return ::ftruncate(_fd, static_cast<off_t>(size)) == 0 || failed(errno);
    }

    bool reserve(uint64_t offset, uint64_t n) override
    {
        _full = false;
        // Space past the end is written with zeros rather than allocated: a
        // later write into allocated but unwritten space changes the file's
        // extents, which makes every sync of such a write a journal commit of
        // the file system as well.
        const int64_t end = size();
        if (end >= 0) {
            // Splits the request at the end of the file. For offset 100, n 50 and a size of 120,
            // zeros go to 120-149 and the remaining 100-119 is left to posix_fallocate, which
            // keeps existing data. Zeros must not be written below the end, as they would
            // overwrite contents.
            const uint64_t from = std::max<uint64_t>(offset, static_cast<uint64_t>(end));
            static const std::vector<uint8_t> zeros(1u << 18, 0);
            for (uint64_t at = from; at < offset + n;) {
                const size_t k = static_cast<size_t>(std::min<uint64_t>(zeros.size(), offset + n - at));
                // write() has already recorded whether the disk was full, so its failure is passed
                // on as it is.
                if (!write(at, zeros.data(), k))
                    return false;
                at += k;
            }
            // The request began at or past the end, so the zeros have covered all of it.
            if (from == offset)
                return true;
            n = from - offset;
        }
        // posix_fallocate returns its error number instead of setting errno, hence the comparison
        // with r itself. When size() failed, the whole requested range arrives here.
        int r;
        do
            r = ::posix_fallocate(_fd, static_cast<off_t>(offset), static_cast<off_t>(n));
        while (r == EINTR);
        // A file system that cannot reserve leaves the writes to find out.
        return r == 0 || r == EINVAL || r == EOPNOTSUPP || failed(r);
    }

    bool lastFailureWasFull() const override { return _full; }

    bool lockExclusive() override
    {
        int r;
        // LOCK_NB makes a held lock fail at once instead of waiting. The lock belongs to this open
        // of the file, so a second open in the same process is refused too, and closing the
        // descriptor gives it up.
        do
            r = ::flock(_fd, LOCK_EX | LOCK_NB);
        while (r < 0 && errno == EINTR);
        return r == 0;
    }

    int64_t size() override
    {
        struct stat st {};
        return ::fstat(_fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    }

private:
    // Always returns false, so callers can record the cause and report failure in one expression.
    bool failed(int error)
    {
        _full = error == ENOSPC || error == EDQUOT;
        return false;
    }
    int _fd;
    bool _full = false;
};

class PosixFileSystem final : public kuDCFileSystem {
public:
    std::unique_ptr<kuDCFile> open(const std::string& path, Open how) override
    {
        // O_NOFOLLOW refuses a path whose last part is a symbolic link, and O_CLOEXEC keeps the
        // descriptor out of programs started by exec.
        int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
        // O_EXCL makes CreateNew fail when the file already exists; Existing adds no flag and
        // fails when it does not.
        if (how == Open::CreateNew)
            flags |= O_CREAT | O_EXCL;
        else if (how == Open::CreateTruncate)
            flags |= O_CREAT | O_TRUNC;
        const int fd = ::open(path.c_str(), flags, 0600);
        if (fd < 0)
            return nullptr;
        if (!ku::UserFolders::isOwnFile(fd)) {
            // Another user's file is never read or written as it stands.
            std::fprintf(stderr, "DiskCache: %s is not this user's own file; it is not used\n", path.c_str());
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<PosixFile>(fd);
    }

    // A file that is already gone counts as removed.
    bool remove(const std::string& path) override { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

    // Only a folder of the user's own, reached through safe folders.
    bool makeDirs(const std::string& path) override { return ku::UserFolders::makeOwnFolder(path); }

    std::vector<Entry> list(const std::string& folder) override
    {
        std::vector<Entry> out;
        // A folder that cannot be opened gives the same empty list as one without files.
        DIR* d = ::opendir(folder.c_str());
        if (!d)
            return out;
        while (dirent* e = ::readdir(d)) {
            struct stat st {};
            // Looked up relative to the open folder without following links, so symbolic links,
            // subfolders and the dot entries drop out.
            if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                out.push_back({e->d_name, static_cast<uint64_t>(st.st_size)});
        }
        ::closedir(d);
        return out;
    }
};

} // namespace

kuDCFileSystem& kuDCFileSystem::posix()
{
    static PosixFileSystem fs;
    return fs;
}

} // namespace ku::ZARN
