#pragma once

// A small HTTP server on 127.0.0.1 for the network-link tests: each path
// answers with a status, a body and an optional delay; requests are counted.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kmltest {

class LoopbackHttpServer {
public:
    struct Route {
        int status = 200;
        std::string body;
        int delayMs = 0;
        std::vector<std::string> headers; // more header lines ("Location: ...")
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return mPort; }
    std::string url(const std::string& path) const;
    void set(const std::string& path, Route route);
    int requests(const std::string& path) const;
    int totalRequests() const;

private:
    void acceptLoop();
    void serve(int socket);

    int mListen = -1;
    int mPort = 0;
    std::atomic<bool> mStop{false};
    mutable std::mutex mMutex;
    std::map<std::string, Route> mRoutes;
    std::map<std::string, int> mCounts;
    std::thread mAcceptor;
    // One thread per connection, joined once it is over.
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> over;
    };
    std::vector<Worker> mWorkers;
    int mTotal = 0;
};

} // namespace kmltest
