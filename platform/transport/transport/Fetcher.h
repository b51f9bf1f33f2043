#pragma once

// One image (or any file) fetched by its address, with header records,
// completed once through a callback on the main thread. Fetches share the
// process's pool of connections (FetchPool): they queue when it is busy, and
// redirects are followed. Addresses that are not http or https are local
// paths, read by the caller itself.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transport/FetchPool.h"
#include "transport/HttpConnection.h"

namespace ku::Network {

class Fetcher {
public:
    // Header records: kind 0 a raw header line in first; kind 2 a cookie,
    // name in first and value in second.
    struct Header {
        int kind = 0;
        std::string first;
        std::string second;
    };
    using Callback = void (*)(Fetcher* fetcher, void* context);

    enum State { kRunning = 0, kFinished = 1 };

    // True for a path that is not an http or https address.
    static bool isLocal(const std::u16string& path);
    // Starts the fetch; the callback runs once on the main thread (also for
    // an address that cannot be fetched, with its error). Never null.
    static std::shared_ptr<Fetcher> fetch(const std::u16string& url, const Header* headers, int count, Callback cb,
                                          void* context, double timeoutSeconds = 30);
    // The host and port of an http or https address; false for anything else.
    static bool splitUrl(const std::string& url, std::string& host, uint16_t& port, bool& secure, std::string& path);

    ~Fetcher();
    Fetcher(const Fetcher&) = delete;
    Fetcher& operator=(const Fetcher&) = delete;

    int state() const { return _state; }
    // 0, or a transport status (kHttpStatusBase + code for an HTTP error
    // answer). A "not modified" answer is no error and no content.
    int32_t error() const { return _error; }
    long httpCode() const { return _httpCode; }
    const uint8_t* data() const { return _data.empty() ? nullptr : _data.data(); }
    size_t size() const { return _data.size(); }
    const std::vector<std::string>& headers() const { return _headers; }
    // Stops a fetch under way: its callback never runs.
    void stop();
    void clearContext() { _context = nullptr; }

private:
    Fetcher() = default;
    void complete(FetchPool::Transfer& t);
    int _state = kRunning;
    int32_t _error = 0;
    long _httpCode = 0;
    std::vector<uint8_t> _data;
    std::vector<std::string> _headers;
    Callback _callback = nullptr;
    void* _context = nullptr;
    std::shared_ptr<FetchPool::Transfer> _transfer;
    std::weak_ptr<Fetcher> _self;
};

} // namespace ku::Network
