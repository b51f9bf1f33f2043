// A loopback HTTP proxy in front of the local data service that spoils the
// answers to chosen requests: it drops or resets the connection, cuts the
// body short, damages the second half of its bytes, or answers 404 or 500 itself. One request a
// connection; every answer closes it.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nettest {

class FaultProxy {
public:
    enum class Kind { Drop, Reset, Truncate, Damage, NotFound, ServerError };
    struct Rule {
        std::string pattern; // shell pattern over the request target
        Kind kind;
        int times = -1; // answers it spoils; -1 every one
    };

    explicit FaultProxy(int upstreamPort);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    int port() const { return _port; }
    void add(const Rule& r);
    void clear();
    // Requests seen whose target matches the pattern.
    int count(const std::string& pattern) const;

private:
    void acceptLoop();
    void serve(int fd);
    bool spoil(const std::string& target, Kind& kind);

    int _upstream;
    int _listen = -1;
    int _port = 0;
    std::atomic<bool> _stop{false};
    std::thread _acceptor;
    mutable std::mutex _lock;
    std::vector<Rule> _rules;
    std::vector<std::string> _seen;
    std::vector<std::thread> _workers;
    std::vector<int> _open;
};

} // namespace nettest
