/*
 * Relays HTTP requests to an upstream port on the loopback and spoils chosen answers. The
 * constructor binds a socket and starts an accept thread, which gives every accepted connection a
 * worker thread. The worker reads the whole request, logs its target, asks the rules how to treat
 * it, then answers itself, passes on the upstream answer, altered or not, or closes in silence.
 * One mutex guards the rules, the logged targets, the worker list and the open sockets. Shutdown
 * has an order: stop accepting, wake blocked workers, then join them with the mutex released.
 */
#include "FaultProxy.h"

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>
#include <fnmatch.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nettest {

namespace {

bool sendAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        // send may take only part of the buffer, so the loop goes on from where it stopped.
        // Without MSG_NOSIGNAL a peer that has already closed would raise SIGPIPE and end the
        // whole test process.
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// The request head and its body (by Content-Length); false when the peer
// went first.
bool readRequest(int fd, std::string& head, std::string& body)
{
    std::string buf;
    char chunk[4096];
    size_t end;
    // One recv may end in the middle of the head or run on into the body, so bytes gather until
    // the blank line shows up; whatever follows it is the start of the body.
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
        if (r <= 0)
            return false;
        buf.append(chunk, size_t(r));
    }
    head = buf.substr(0, end + 4);
    body = buf.substr(end + 4);
    size_t length = 0;
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // The search runs on the lowercased copy, but its offsets hold for the original too. The 17
    // skips the line break (2) and "content-length:" (15); strtoull skips the space after it. With
    // no such header the length stays 0 and no body is awaited.
    if (size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos)
        length = size_t(std::strtoull(head.c_str() + at + 17, nullptr, 10));
    while (body.size() < length) {
        const ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
        if (r <= 0)
            return false;
        body.append(chunk, size_t(r));
    }
    return true;
}

// The head with its Connection header replaced by "close".
std::string closing(const std::string& head)
{
    std::string out;
    size_t pos = 0;
    while (pos < head.size()) {
        size_t eol = head.find("\r\n", pos);
        if (eol == std::string::npos)
            eol = head.size();
        std::string line = head.substr(pos, eol - pos);
        pos = eol + 2;
        if (line.empty())
            break;
        // Only a line that begins with the 11 characters "connection:" is dropped, in any letter
        // case, so a header that merely ends in that word is kept.
        if (strncasecmp(line.c_str(), "connection:", 11) == 0)
            continue;
        out += line + "\r\n";
    }
    // Asking the upstream to close is what lets serve read the answer up to the end of the stream,
    // without parsing its length.
    return out + "Connection: close\r\n\r\n";
}

// Returns a connected socket that the caller must close, or -1 with nothing left open.
int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

FaultProxy::FaultProxy(int upstreamPort) : _upstream(upstreamPort)
{
    _listen = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so bind picks a free one and getsockname reads it back. If a step
    // fails, port() stays 0 and no accept thread starts.
    socklen_t len = sizeof a;
    if (::bind(_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(_listen, 64) != 0 ||
        ::getsockname(_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
    _port = ntohs(a.sin_port);
    _acceptor = std::thread([this] { acceptLoop(); });
}

FaultProxy::~FaultProxy()
{
    // The accept thread is joined first, so no new worker or socket can appear while the lists are
    // emptied.
    _stop = true;
    if (_acceptor.joinable())
        _acceptor.join();
    ::close(_listen);
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> g(_lock);
        // Shutdown wakes workers blocked in recv on their client. The workers are joined after the
        // lock is released, because each takes it to remove its socket; joining under it would
        // deadlock.
        for (int fd : _open)
            ::shutdown(fd, SHUT_RDWR);
        workers.swap(_workers);
    }
    for (std::thread& t : workers)
        t.join();
}

void FaultProxy::add(const Rule& r)
{
    std::lock_guard<std::mutex> g(_lock);
    _rules.push_back(r);
}

void FaultProxy::clear()
{
    std::lock_guard<std::mutex> g(_lock);
    _rules.clear();
}

int FaultProxy::count(const std::string& pattern) const
{
    std::lock_guard<std::mutex> g(_lock);
    return int(std::count_if(_seen.begin(), _seen.end(),
                             [&](const std::string& t) { return fnmatch(pattern.c_str(), t.c_str(), 0) == 0; }));
}

// Every target is logged, spoilt or not, and count() works from that log. The first rule added
// that matches and has answers left wins. With times = 2 it spoils two requests, then at 0 is
// passed over for later rules; -1 is never counted down.
bool FaultProxy::spoil(const std::string& target, Kind& kind)
{
    std::lock_guard<std::mutex> g(_lock);
    _seen.push_back(target);
    for (Rule& r : _rules)
        if (r.times != 0 && fnmatch(r.pattern.c_str(), target.c_str(), 0) == 0) {
            if (r.times > 0)
                --r.times;
            kind = r.kind;
            return true;
        }
    return false;
}

void FaultProxy::acceptLoop()
{
    while (!_stop) {
        pollfd p{_listen, POLLIN, 0};
        // The 50 ms limit makes the loop look at _stop again even when nobody connects.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept(_listen, nullptr, nullptr);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> g(_lock);
        _open.push_back(fd);
        _workers.emplace_back([this, fd] { serve(fd); });
    }
}

void FaultProxy::serve(int fd)
{
    std::string head, body;
    if (readRequest(fd, head, body)) {
        const size_t sp = head.find(' ');
        const size_t sp2 = head.find(' ', sp + 1);
        // For "GET /a/b HTTP/1.1" the spaces are at 3 and 8, so the target is the 4 characters
        // from 4, "/a/b".
        const std::string target = sp == std::string::npos ? "" : head.substr(sp + 1, sp2 - sp - 1);
        Kind kind = Kind::Drop;
        const bool spoilt = spoil(target, kind);
        if (spoilt && kind == Kind::Reset) {
            const linger l{1, 0}; // closing sends a reset
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        } else if (spoilt && (kind == Kind::NotFound || kind == Kind::ServerError)) {
            const std::string a = kind == Kind::NotFound ? "HTTP/1.1 404 Not Found\r\n" : "HTTP/1.1 500 Server Error\r\n";
            const std::string text = a + "Content-Length: 0\r\nConnection: close\r\n\r\n";
            sendAll(fd, text.data(), text.size());
        } else if (!spoilt || kind == Kind::Truncate || kind == Kind::Damage) {
            std::string answer;
            if (const int up = connectTo(_upstream); up >= 0) {
                const std::string req = closing(head) + body;
                if (sendAll(up, req.data(), req.size())) {
                    char chunk[8192];
                    for (ssize_t r; (r = ::recv(up, chunk, sizeof chunk, 0)) > 0;)
                        answer.append(chunk, size_t(r));
                }
                ::close(up);
            }
            // Only the body is altered. With 5 body bytes, n / 2 is 2: Truncate keeps the first 2,
            // Damage changes the last 3 and leaves the length as announced. If the upstream gave
            // nothing, the client sees a bare close.
            const size_t end = answer.find("\r\n\r\n");
            if (spoilt && end != std::string::npos) {
                const size_t start = end + 4, n = answer.size() - start;
                if (kind == Kind::Truncate)
                    answer.resize(start + n / 2); // the head still names the whole length
                else
                    for (size_t i = start + n / 2; i < answer.size(); ++i)
                        answer[i] = char(answer[i] ^ 0xA5);
            }
            sendAll(fd, answer.data(), answer.size());
        }
        // Drop: nothing is answered.
    }
    // Removing and closing the socket under one lock keeps the destructor from shutting down a
    // descriptor number that is already closed and perhaps reused.
    std::lock_guard<std::mutex> g(_lock);
    _open.erase(std::remove(_open.begin(), _open.end(), fd), _open.end());
    ::close(fd);
}

} // namespace nettest
