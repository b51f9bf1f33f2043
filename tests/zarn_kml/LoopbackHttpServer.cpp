#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace kmltest {

LoopbackHttpServer::LoopbackHttpServer()
{
    mListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (mListen < 0)
        throw std::runtime_error("no socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the system pick a free one, which getsockname reads back below. Listening
    // begins before the thread starts, so a client may connect as soon as the constructor returns.
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (::bind(mListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(mListen, 64) != 0 ||
        ::getsockname(mListen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("cannot listen on loopback");
    mPort = ntohs(a.sin_port);
    mAcceptor = std::thread([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // The acceptor is joined first, so no worker can be added while the list is walked. The
    // polling loops notice mStop within about 50 ms.
    mStop = true;
    mAcceptor.join();
    for (auto& w : mWorkers)
        w.thread.join();
    ::close(mListen);
}

std::string LoopbackHttpServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(mPort) + path;
}

void LoopbackHttpServer::set(const std::string& path, Route route)
{
    std::lock_guard lock(mMutex);
    mRoutes[path] = std::move(route);
}

int LoopbackHttpServer::totalRequests() const
{
    std::lock_guard lock(mMutex);
    return mTotal;
}

int LoopbackHttpServer::requests(const std::string& path) const
{
    std::lock_guard lock(mMutex);
    auto it = mCounts.find(path);
    return it == mCounts.end() ? 0 : it->second;
}

void LoopbackHttpServer::acceptLoop()
{
    while (!mStop) {
        pollfd p{mListen, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int s = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0)
            continue;
        // After a finished worker is replaced by the last one, i stays put, because the entry
        // moved in has not been looked at yet.
        for (size_t i = 0; i < mWorkers.size();) {
            if (mWorkers[i].over->load()) {
                mWorkers[i].thread.join();
                mWorkers[i] = std::move(mWorkers.back());
                mWorkers.pop_back();
            } else {
                ++i;
            }
        }
        auto over = std::make_shared<std::atomic<bool>>(false);
        mWorkers.push_back({std::thread([this, s, over] {
                                serve(s);
                                over->store(true);
                            }),
                            over});
    }
}

void LoopbackHttpServer::serve(int s)
{
    std::string request;
    char buffer[4096];
    while (!mStop && request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t got = ::recv(s, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        request.append(buffer, size_t(got));
    }
    // The path is what stands between the first two spaces: "GET /a.kml HTTP/1.1" gives "/a.kml".
    // With fewer spaces it is empty, and counted under that.
    const size_t start = request.find(' ');
    const size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
    std::string path = end == std::string::npos ? "" : request.substr(start + 1, end - start - 1);
    Route route{404, "not here", 0};
    {
        // Counting happens before the delay, so a request is visible to the test while its reply
        // is still pending. The route is copied so that the lock is not held while waiting or
        // sending.
        std::lock_guard lock(mMutex);
        ++mCounts[path];
        ++mTotal;
        if (auto it = mRoutes.find(path); it != mRoutes.end())
            route = it->second;
    }
    // A delay is waited out in steps, so that the server stops at once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(route.delayMs);
    while (!mStop && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!mStop) {
        std::string extra;
        for (const std::string& h : route.headers)
            extra += h + "\r\n";
        const std::string reply = "HTTP/1.1 " + std::to_string(route.status) +
                                  " Answer\r\nContent-Type: application/vnd.google-earth.kml+xml\r\n"
                                  "Connection: close\r\n" + extra + "Content-Length: " +
                                  std::to_string(route.body.size()) + "\r\n\r\n" + route.body;
        size_t sent = 0;
        // send may take only part of the reply. MSG_NOSIGNAL turns a connection closed by the
        // client into an error return instead of a signal that ends the process.
        while (sent < reply.size()) {
            const ssize_t n = ::send(s, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += size_t(n);
        }
    }
    ::close(s);
}

} // namespace kmltest
