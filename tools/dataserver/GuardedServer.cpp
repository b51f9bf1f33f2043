/*
 * Puts a reader thread and a fixed set of workers between the HTTP library's accept loop and its
 * request handling. An accepted socket becomes a Conn in incoming_; the reader polls the waiting
 * connections, gathers bytes and checks them with examine, and queues a connection in work_ once a
 * whole request is there. A worker answers it from memory through RequestStream, then closes the
 * connection or returns it to incoming_. A Conn has one owner at a time, so its buffer needs no
 * lock; mutex_ guards the two queues, the connection counts and the stop flag.
 */
#include "GuardedServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dataserver {

using SteadyClock = std::chrono::steady_clock;

// State of one client connection, handed between the reader and the workers by unique_ptr. It has
// no destructor that closes fd, so it has to end in closeConn or an explicit close.
struct GuardedServer::Conn {
  int fd = -1;
  std::string ip;
  int port = 0;
  std::string buf;
  size_t requestLen = 0;  // of the request at the front of buf, once whole
  bool idle = true;       // between requests
  bool continued = false; // "100 Continue" sent for this request
  int served = 0;
  bool counted = true;    // in open_ and perClient_
  // While idle, the time by which a next request must begin; afterwards, the time by which it must
  // be complete.
  SteadyClock::time_point deadline;
};

namespace {

// Runs the accept loop's hand-over at once: handing a socket to the reader
// never blocks.
class InlineQueue : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

// Milliseconds for poll, kept within 0 to 60000. The floor matters because poll takes a negative
// timeout as no limit, so a deadline already past would wait forever.
int msUntil(SteadyClock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - SteadyClock::now()).count();
  return ms < 0 ? 0 : ms > 60000 ? 60000 : int(ms);
}

const char* reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// A best-effort answer on a connection about to close; never waits.
void sendRefusal(int fd, int status) {
  // The refusal goes out in one non-blocking send whose result is ignored, so a client that does
  // not read cannot hold up the calling thread.
  const std::string text = std::string(reason(status)) + "\n";
  const std::string msg = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
                          "\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: " +
                          std::to_string(text.size()) + "\r\n\r\n" + text;
  (void)::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool peerOf(int fd, std::string& ip, int& port) {
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  // Fails when the peer has already gone, in which case the caller drops the socket.
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return false;
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (a.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  } else {
    return false;
  }
  ip = text;
  return true;
}

// Only a is lowered, so b must be given in lower case. The cast keeps bytes above 127 from
// reaching tolower as negative values.
bool iequal(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(uint8_t(a[i])) != b[i]) return false;
  return true;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Whether an answer's head (status line and headers) closes the connection.
bool headSaysClose(const char* p, size_t n) {
  // Bounds the copy, as the first write may carry a large body behind the head.
  const std::string head(p, std::min(n, size_t(64 * 1024)));
  const size_t end = head.find("\r\n\r\n");
  size_t at = head.find("\r\n");
  // Position at is the line break before the next header. On the last header's break it equals end
  // and the loop stops, so body text is not taken for a header.
  while (at != std::string::npos && at < end) {
    const size_t eol = head.find("\r\n", at + 2);
    const std::string line = head.substr(at + 2, eol - at - 2);
    const size_t colon = line.find(':');
    if (colon != std::string::npos && iequal(trim(line.substr(0, colon)), "connection") &&
        iequal(trim(line.substr(colon + 1)), "close"))
      return true;
    at = eol;
  }
  return false;
}

// One whole request as a stream: reads end at its last byte, writes go to
// the socket within the answer's deadline. Before the first byte of an
// answer after which the connection closes, `beforeLastAnswer` runs.
class RequestStream : public httplib::Stream {
 public:
  RequestStream(int fd, const std::string& buf, size_t len, const std::string& ip, int port, int writeMs, bool last)
      : fd_(fd), buf_(buf), len_(len), ip_(ip), port_(port),
        deadline_(SteadyClock::now() + std::chrono::milliseconds(writeMs)), closing_(last) {}

  std::function<void()> beforeLastAnswer;
  // The library read the request line and headers (it answers a request it
  // could not read by itself, and such a connection closes).
  void noteRequest(const httplib::Request& req) {
    // The library reaches this only for a request it could parse; write treats an answer without
    // it as the last one. HTTP/1.0 closes unless keep-alive is asked for, later versions stay open
    // unless told to close.
    parsed_ = true;
    const std::string connection = req.get_header_value("Connection");
    if (iequal(connection, "close") || (req.version == "HTTP/1.0" && !iequal(connection, "keep-alive")))
      closing_ = true;
  }
  // The connection closes after this answer.
  bool closing() const { return closing_; }

  bool is_readable() const override { return at_ < len_; }
  bool is_writable() const override {
    if (failed_) return false;
    pollfd p{fd_, POLLOUT, 0};
    return ::poll(&p, 1, msUntil(deadline_)) == 1 && (p.revents & POLLOUT);
  }
  ssize_t read(char* ptr, size_t size) override {
    // Stops at len_ even if buf_ holds more, since the rest belongs to the client's next request.
    // At the end it returns 0, which reads as end of stream.
    size_t n = std::min(size, len_ - at_);
    std::memcpy(ptr, buf_.data() + at_, n);
    at_ += n;
    return ssize_t(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!wrote_) {  // the answer's head comes first, whole
      wrote_ = true;
      closing_ = closing_ || !parsed_ || headSaysClose(ptr, size);
      // Runs before a byte of the answer is sent, so the connection no longer counts against the
      // client's limit when the answer arrives and a new connection is opened.
      if (closing_ && beforeLastAnswer) beforeLastAnswer();
    }
    size_t done = 0;
    while (done < size) {
      pollfd p{fd_, POLLOUT, 0};
      // One deadline covers the whole answer, counted from the stream's construction, so the
      // handler's own time is included. Accepting a few bytes at a time does not extend it.
      int left = msUntil(deadline_);
      if (failed_ || left <= 0 || ::poll(&p, 1, left) != 1) {
        failed_ = true;
        return -1;
      }
      ssize_t k = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (k < 0) {
        // The socket filled up again or a signal came in between; polling again waits within the
        // time left.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        failed_ = true;
        return -1;
      }
      done += size_t(k);
    }
    return ssize_t(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = ip_;
    port = port_;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    char text[INET_ADDRSTRLEN] = {};
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0 && a.sin_family == AF_INET) {
      inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
      port = ntohs(a.sin_port);
    }
    ip = text;
  }
  socket_t socket() const override { return fd_; }
  bool failed() const { return failed_; }

 private:
  int fd_;
  // Refers to the connection's buffer, which must stay unchanged while the request is being
  // processed.
  const std::string& buf_;
  size_t len_, at_ = 0;
  std::string ip_;
  int port_;
  SteadyClock::time_point deadline_;
  mutable bool failed_ = false;
  bool closing_, parsed_ = false, wrote_ = false;
};

}  // namespace

GuardedServer::GuardedServer(ConnectionLimits limits) : limits_(limits) {
  new_task_queue = [] { return new InlineQueue; };
  // Created before the reader starts, as it polls this pipe. Non-blocking ends let the reader
  // drain it until empty and keep wake from stalling. If it fails, -1 makes wake do nothing and
  // poll skip the entry, and the reader then picks up new connections only when its poll returns
  // for another reason.
  if (::pipe2(wakeFd_, O_CLOEXEC | O_NONBLOCK) != 0) wakeFd_[0] = wakeFd_[1] = -1;
  reader_ = std::thread([this] { readerLoop(); });
  for (int i = 0; i < std::max(1, limits_.workers); ++i) workers_.emplace_back([this] { workerLoop(); });
}

GuardedServer::~GuardedServer() {
  // The threads must be joined before the pipe closes, because they still use its descriptors.
  shutdown();
  if (wakeFd_[0] >= 0) ::close(wakeFd_[0]);
  if (wakeFd_[1] >= 0) ::close(wakeFd_[1]);
}

// Stops and joins the threads, then closes what is left in the queues. A second caller waits for
// the first and finds nothing left to join. It must not run on a worker, and so not in a request
// handler, as a thread cannot join itself.
void GuardedServer::shutdown() {
  std::lock_guard<std::mutex> once(shutdownMutex_);  // a signal's thread and the owner may both call
  {
    std::lock_guard<std::mutex> g(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  wake();
  if (reader_.joinable()) reader_.join();
  for (std::thread& t : workers_)
    if (t.joinable()) t.join();
  std::vector<std::unique_ptr<Conn>> rest;
  {
    std::lock_guard<std::mutex> g(mutex_);
    for (auto& c : incoming_) rest.push_back(std::move(c));
    for (auto& c : work_) rest.push_back(std::move(c));
    incoming_.clear();
    work_.clear();
  }
  // Closed after the lock is released, since uncount takes mutex_ itself and would deadlock.
  for (auto& c : rest) closeConn(std::move(c));
}

// Interrupts the reader's poll so that it looks at incoming_ and the stop flag. A full pipe makes
// the write fail, which does no harm: unread bytes wake the reader anyway.
void GuardedServer::wake() {
  if (wakeFd_[1] >= 0) {
    char b = 1;
    (void)!::write(wakeFd_[1], &b, 1);
  }
}

// Called for an accepted socket. Unlike the name says, it leaves the socket open on success and
// passes it to the reader; true means accepted.
bool GuardedServer::process_and_close_socket(socket_t sock) {
  auto c = std::make_unique<Conn>();
  c->fd = sock;
  if (!peerOf(sock, c->ip, c->port)) {
    ::close(sock);
    return false;
  }
  c->deadline = SteadyClock::now() + std::chrono::milliseconds(limits_.idleMs);
  int status = 0;
  {
    std::lock_guard<std::mutex> g(mutex_);
    // Looking the address up creates an entry of 0, which is erased again on refusal so that
    // refused clients do not fill the map.
    int& mine = perClient_[c->ip];
    // Counts are compared before adding this connection: with perClient at 2, a third one finds 2
    // and gets 503. Listed proxies skip the per-client limit but not the total.
    if (stopping_) status = 503;
    else if (open_ >= limits_.total) status = 503;
    else if (mine >= limits_.perClient &&
             std::find(limits_.proxies.begin(), limits_.proxies.end(), c->ip) == limits_.proxies.end())
      status = 503;
    if (status) {
      if (mine == 0) perClient_.erase(c->ip);
    } else {
      ++mine;
      ++open_;
      incoming_.push_back(std::move(c));
    }
  }
  if (status) {
    sendRefusal(sock, status);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return false;
  }
  wake();
  return true;
}

void GuardedServer::uncount(Conn& c) {
  std::lock_guard<std::mutex> g(mutex_);
  // A connection can come here twice, before its last answer and again on closing; the flag makes
  // the second call do nothing.
  if (!c.counted) return;
  c.counted = false;
  auto it = perClient_.find(c.ip);
  if (it != perClient_.end() && --it->second <= 0) perClient_.erase(it);
  --open_;
}

void GuardedServer::closeConn(std::unique_ptr<Conn> c) {
  if (!c || c->fd < 0) return;
  ::shutdown(c->fd, SHUT_RDWR);
  ::close(c->fd);
  uncount(*c);
}

void GuardedServer::refuse(Conn& c, int status) { sendRefusal(c.fd, status); }

// Returns 0 while more bytes are needed, 1 once a whole request is at the front of buf, or the
// HTTP status to refuse with. It starts over from the first byte on each call.
int GuardedServer::examine(Conn& c) {
  // Line by line as far as the head goes: the library would refuse a longer
  // line itself, with an answer that keeps the connection.
  for (size_t at = 0, line = 0;; ++line) {
    const size_t eol = c.buf.find("\r\n", at);
    const size_t len = (eol == std::string::npos ? c.buf.size() : eol + 2) - at;
    // The length includes the line break and applies to an unfinished line as well, so an endless
    // line is refused before it ends.
    if (len > limits_.maxLine) return line == 0 ? 414 : 431;
    if (eol == std::string::npos || (eol == at && line > 0)) break;
    at = eol + 2;
  }
  const size_t end = c.buf.find("\r\n\r\n");
  if (end == std::string::npos) return c.buf.size() > limits_.maxHead ? 431 : 0;
  const size_t headLen = end + 4;
  if (headLen > limits_.maxHead) return 431;
  size_t length = 0, expectAt = std::string::npos;
  bool haveLength = false;
  size_t at = c.buf.find("\r\n") + 2;  // past the request line
  while (at < end) {
    size_t eol = c.buf.find("\r\n", at);
    const std::string line = c.buf.substr(at, eol - at);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      const std::string name = trim(line.substr(0, colon)), value = trim(line.substr(colon + 1));
      if (iequal(name, "content-length")) {
        // Twelve digits at most keep stoull from overflowing, and signs or spaces inside the value
        // are rejected. A repeated header passes only with the same value, so the request's end is
        // unambiguous.
        if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos)
          return 400;
        size_t v = std::stoull(value);
        if (haveLength && v != length) return 400;
        haveLength = true;
        length = v;
        if (length > limits_.maxBody) return 413;
      } else if (iequal(name, "transfer-encoding")) {
        return 411;  // bodies come with a length here
      } else if (iequal(name, "expect")) {
        expectAt = at;
      }
    }
    at = eol + 2;
  }
  // With a head of 100 bytes, a length of 20 and 150 bytes in hand, requestLen becomes 120 and 30
  // bytes remain for the next request.
  if (c.buf.size() - headLen >= length) {
    c.requestLen = headLen + length;
    return 1;
  }
  // Reached only when the length is acceptable and the body is incomplete, so a body that is too
  // large gets its refusal instead of an invitation to send.
  if (expectAt != std::string::npos && !c.continued) {
    // Answered here, so the handler must not answer it again.
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    (void)::send(c.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    // Both names have six letters, so the offsets in the buffer stay valid; later passes no longer
    // see an Expect header.
    c.buf.replace(expectAt, 6, "X-Expc");
    c.continued = true;
  }
  return 0;
}

// Owns the connections waiting for bytes in conns, which no other thread touches. Each round takes
// in new ones, polls, reads at most one chunk from each and sorts them into queued, closed or
// kept.
void GuardedServer::readerLoop() {
  std::vector<std::unique_ptr<Conn>> conns;
  std::vector<pollfd> fds;
  char chunk[16384];
  for (;;) {
    std::vector<std::unique_ptr<Conn>> fresh;
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (stopping_) break;
      fresh.swap(incoming_);
    }
    for (auto& c : fresh) {
      // A kept-alive connection may already hold its next request.
      int r = c->buf.empty() ? 0 : examine(*c);
      if (r == 1) {
        std::lock_guard<std::mutex> g(mutex_);
        work_.push_back(std::move(c));
        ready_.notify_one();
      } else if (r != 0) {
        refuse(*c, r);
        closeConn(std::move(c));
      } else {
        conns.push_back(std::move(c));
      }
    }
    // Entry 0 is the wake pipe, so conns[i] matches fds[i + 1]; conns must not change between
    // filling this list and reading its results.
    fds.assign(1, pollfd{wakeFd_[0], POLLIN, 0});
    auto soonest = SteadyClock::now() + std::chrono::seconds(60);
    for (auto& c : conns) {
      fds.push_back(pollfd{c->fd, POLLIN, 0});
      soonest = std::min(soonest, c->deadline);
    }
    ::poll(fds.data(), nfds_t(fds.size()), msUntil(soonest));
    if (fds[0].revents & POLLIN)
      while (::read(wakeFd_[0], chunk, sizeof chunk) > 0) {
      }
    const auto now = SteadyClock::now();
    std::vector<std::unique_ptr<Conn>> keep;
    for (size_t i = 0; i < conns.size(); ++i) {
      std::unique_ptr<Conn>& c = conns[i];
      int r = 0;
      if (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ::recv(c->fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          closeConn(std::move(c));
          continue;
        }
        if (n > 0) {
          // The first byte of a request swaps the idle deadline for the request deadline. Later
          // bytes do not renew it, so trickling them in cannot keep a request open.
          if (c->idle) {
            c->idle = false;
            c->deadline = now + std::chrono::milliseconds(limits_.requestMs);
          }
          c->buf.append(chunk, size_t(n));
          r = examine(*c);
        }
      }
      // Only an incomplete request can time out; one completed in this round is still served. A
      // connection idle between requests is closed without an answer, as 408 would reply to
      // nothing.
      if (r == 0 && now >= c->deadline) {
        if (!c->idle) refuse(*c, 408);
        closeConn(std::move(c));
      } else if (r == 1) {
        std::lock_guard<std::mutex> g(mutex_);
        work_.push_back(std::move(c));
        ready_.notify_one();
      } else if (r != 0) {
        refuse(*c, r);
        closeConn(std::move(c));
      } else {
        keep.push_back(std::move(c));
      }
    }
    conns.swap(keep);
  }
  // On stopping, connections still waiting for a request are closed; those in the queues are left
  // to the workers and to shutdown.
  for (auto& c : conns) closeConn(std::move(c));
}

void GuardedServer::workerLoop() {
  for (;;) {
    std::unique_ptr<Conn> c;
    {
      std::unique_lock<std::mutex> g(mutex_);
      ready_.wait(g, [this] { return stopping_ || !work_.empty(); });
      // Tested on work_ rather than stopping_, so requests already queued are still answered
      // before the worker leaves.
      if (work_.empty()) return;
      c = std::move(work_.front());
      work_.pop_front();
    }
    // Tells the library to close with this answer: with keepAliveRequests at 100, the hundredth
    // request is the last.
    const bool last = ++c->served >= limits_.keepAliveRequests;
    bool closed = false;
    RequestStream s(c->fd, c->buf, c->requestLen, c->ip, c->port, limits_.writeMs, last);
    Conn* conn = c.get();
    s.beforeLastAnswer = [this, conn] { uncount(*conn); };
    const bool ok = process_request(s, last, closed, [&s](httplib::Request& req) { s.noteRequest(req); });
    if (!ok || closed || s.closing() || s.failed()) {
      closeConn(std::move(c));
      continue;
    }
    // Bytes beyond the request are the start of the next one. They make the connection busy at
    // once, with the request deadline, and the reader examines them without waiting for new input.
    c->buf.erase(0, c->requestLen);
    c->requestLen = 0;
    c->continued = false;
    c->idle = c->buf.empty();
    c->deadline = SteadyClock::now() + std::chrono::milliseconds(c->idle ? limits_.idleMs : limits_.requestMs);
    bool stopping;
    {
      // The flag is read under the same lock that guards the queue, so a connection is not handed
      // back once stopping is set; it is closed here instead.
      std::lock_guard<std::mutex> g(mutex_);
      stopping = stopping_;
      if (!stopping) incoming_.push_back(std::move(c));
    }
    if (stopping) closeConn(std::move(c));
    else wake();
  }
}

}  // namespace dataserver
