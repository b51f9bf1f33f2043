// A media over files kept in a map of path -> bytes, for media-file tests.
#pragma once

#include "qxFile.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

// Media over an in-memory map of path -> bytes.
class MapMedia final : public qxMedia {
public:
    MapMedia() : qxMedia(qxNoInit{}) {}
    // Static, so all MapMedia objects share files, handles and settings, and contents outlive both
    // the handle and the media that wrote them.
    static inline std::map<std::string, std::string> files;
    // Each handle maps to its path and its current position in that file.
    static inline std::map<int, std::pair<std::string, long>> handles;
    static inline int next = 0;
    static inline std::string protocol = "mem";
    // Bytes a write takes at most (a full disk); -1: all of them.
    static inline int writeLimit = -1;

    // Counts up before returning, so the first handle is 1.
    int createHandle() override { return ++next; }
    void releaseHandle(int h) override { handles.erase(h); }
    qxResult open(int h, qxStringRef path, int mode) override
    {
        std::string p = path.c_str();
        bool writes = mode != qxFile::kRead && mode != qxFile::kReadBinary;
        if (!files.count(p) && !writes)
            return kFailure;
        // These two modes empty an existing file; other writing modes keep its bytes. The position
        // starts at 0 in every mode.
        if (mode == qxFile::kWrite || mode == qxFile::kWriteBinary)
            files[p].clear();
        handles[h] = {p, 0};
        return kSuccess;
    }
    void closeHandle(int) override {}
    int write(int h, const void* s, int n) override
    {
        if (writeLimit >= 0 && n > writeLimit)
            n = writeLimit;
        auto& o = handles[h];
        std::string& f = files[o.first];
        // Grows the file when needed, and resize fills a gap with zeros: 2 bytes written at
        // position 5 of a 3-byte file make it 7 long, with bytes 3 and 4 zero.
        if (f.size() < size_t(o.second) + n)
            f.resize(size_t(o.second) + n);
        std::memcpy(&f[size_t(o.second)], s, size_t(n));
        o.second += n;
        return n;
    }
    int read(int h, void* d, int n) override
    {
        auto& o = handles[h];
        const std::string& f = files[o.first];
        // Negative after a seek past the end, which the max below turns into a read of 0 bytes.
        // With 10 bytes, position 8 and n = 4, the read returns 2.
        long avail = long(f.size()) - o.second;
        int got = int(std::min<long>(n, std::max<long>(avail, 0)));
        std::memcpy(d, f.data() + o.second, size_t(got));
        o.second += got;
        return got;
    }
    void readWithCallback(int, void*, int, ReadCallback, void*) override {}
    long seek(int h, long off, int whence) override
    {
        auto& o = handles[h];
        // Whence 0 counts from the start, 1 from the current position, and other values from the
        // end.
        long base = whence == 0 ? 0 : whence == 1 ? o.second : long(files[o.first].size());
        o.second = base + off;
        return o.second;
    }
    long tell(int h) override { return handles[h].second; }
    bool acceptsProtocol(const char* text, int length) override
    {
        // The text is cut at length, so it need not end in a zero there.
        return std::string(text, size_t(length)) == protocol;
    }
};

inline MapMedia* newMedia()
{
    // A plain object outside the pools: the test deletes it itself.
    auto* m = new MapMedia();
    // Creation by new bypasses the pools and the constructor is the no-init one, so the class
    // pointer and the count word are set by hand.
    m->_meta = qxMedia::getMetaObject();
    m->_countWord = 1;
    return m;
}

