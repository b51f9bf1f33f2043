#pragma once

// The process's pool of connections for fetches by address (network links,
// remote styles, icons): one worker thread over libcurl's multi interface
// runs at most maxTransfers at once over at most maxPerHost connections to
// one server, and queues the rest in order. A slot is free again only once its completion has
// run on the main thread, so the main thread never has more than maxTransfers
// completions waiting however many fetches are queued. Redirects are followed
// (a bounded number, http and https only). The worker ends when the pool is
// idle and starts again with the next fetch.
#include "transport/HttpConnection.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ku::Network {

class FetchPool {
public:
    struct Limits {
        int maxTransfers = 8;
        int maxPerHost = 4;
        int maxRedirects = 5;
        size_t maxReplyBytes = 16u << 20;
    };

    // One fetch: what to ask for, then its outcome (valid in done).
    class Transfer {
    public:
        Transfer();
        ~Transfer();
        Transfer(const Transfer&) = delete;
        Transfer& operator=(const Transfer&) = delete;

        std::string url;     // http or https, checked by the caller
        std::string cookies; // "name=value; name=value", sent to url's server only
        std::vector<std::string> headers;
        double timeoutSeconds = 30;
        // Runs once on the main thread, unless the transfer was cancelled.
        std::function<void(Transfer&)> done;

        int32_t status = kHttpNoRequest;
        long httpCode = 0;
        std::vector<uint8_t> reply;
        std::vector<std::string> replyHeaders;

    private:
        friend class FetchPool;
        struct State;
        std::unique_ptr<State> _state;
    };

    static FetchPool& shared();
    explicit FetchPool(const Limits& limits);
    // Ends the worker; what is under way never completes.
    ~FetchPool();
    FetchPool(const FetchPool&) = delete;
    FetchPool& operator=(const FetchPool&) = delete;

    // 0 when the transfer is queued; kHttpNoRequest when the worker cannot
    // be started (done never runs then).
    int32_t submit(const std::shared_ptr<Transfer>& transfer);
    // The transfer's done never runs; its slot is given back.
    void cancel(const std::shared_ptr<Transfer>& transfer);
    // Ends the worker and refuses new transfers (the process ends).
    void shutdown();

    bool workerRunning() const;
    // Transfers queued or under way.
    size_t pending() const;

private:
    struct Impl;
    std::shared_ptr<Impl> _impl;
};

} // namespace ku::Network
