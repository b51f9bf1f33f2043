#include "DiskCache/kuDCFile.h"

#include <cerrno>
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
        auto* p = static_cast<uint8_t*>(data);
        while (n > 0) {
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
        auto* p = static_cast<const uint8_t*>(data);
        while (n > 0) {
            const ssize_t r = ::pwrite(_fd, p, n, static_cast<off_t>(offset));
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

    bool sync() override
    {
        int r;
        do
            r = ::fdatasync(_fd);
        while (r < 0 && errno == EINTR);
        return r == 0;
    }

    bool truncate(uint64_t size) override { return ::ftruncate(_fd, static_cast<off_t>(size)) == 0; }

    bool lockExclusive() override
    {
        int r;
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
    int _fd;
};

class PosixFileSystem final : public kuDCFileSystem {
public:
    std::unique_ptr<kuDCFile> open(const std::string& path, Open how) override
    {
        int flags = O_RDWR | O_CLOEXEC;
        if (how == Open::CreateNew)
            flags |= O_CREAT | O_EXCL;
        else if (how == Open::CreateTruncate)
            flags |= O_CREAT | O_TRUNC;
        const int fd = ::open(path.c_str(), flags, 0600);
        if (fd < 0)
            return nullptr;
        return std::make_unique<PosixFile>(fd);
    }

    bool remove(const std::string& path) override { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

    bool makeDirs(const std::string& path) override
    {
        if (path.empty())
            return false;
        std::string part;
        size_t pos = 0;
        while (pos != std::string::npos) {
            pos = path.find('/', pos + 1);
            part = path.substr(0, pos);
            if (part.empty())
                continue;
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
};

} // namespace

kuDCFileSystem& kuDCFileSystem::posix()
{
    static PosixFileSystem fs;
    return fs;
}

} // namespace ku::ZARN
