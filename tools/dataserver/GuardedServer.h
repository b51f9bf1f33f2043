// An HTTP server that reads each request whole before a worker sees it:
// one thread waits on every connection, so clients that send slowly hold
// no worker; a request has a deadline as a whole, its head and body have
// bounds, and each client address may keep only so many connections.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "ConnectionLimits.h"

namespace dataserver {

class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(ConnectionLimits limits);
  ~GuardedServer() override;

  // Closes every connection and ends the reader and the workers; after
  // Server::stop().
  void shutdown();

 private:
  struct Conn;
  bool process_and_close_socket(socket_t sock) override;
  void readerLoop();
  void workerLoop();
  void wake();
  void closeConn(std::unique_ptr<Conn> c);
  // Takes the connection off the counts while it is still open: before its
  // last answer goes out, so the client's next connection finds its place.
  void uncount(Conn& c);
  // Looks at the bytes so far: 0 to wait for more, 1 complete, or the
  // status to refuse with.
  int examine(Conn& c);
  void refuse(Conn& c, int status);

  ConnectionLimits limits_;
  std::mutex shutdownMutex_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::unique_ptr<Conn>> incoming_;  // new or kept alive, for the reader
  std::deque<std::unique_ptr<Conn>> work_;       // whole requests, for the workers
  std::map<std::string, int> perClient_;
  int open_ = 0;
  bool stopping_ = false;
  int wakeFd_[2] = {-1, -1};
  std::thread reader_;
  std::vector<std::thread> workers_;
};

}  // namespace dataserver
