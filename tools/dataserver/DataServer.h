// The HTTP service on 127.0.0.1: settings and database root, the login
// POST, data requests from the database's files, and fault switches. As the
// login service of a web-server front (auth-only) it answers the login POST
// and the session check alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Bytes.h"
#include "ConnectionLimits.h"
#include "LoginService.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace dataserver {

class GuardedServer;

enum class FaultKind { Delay, Drop, Forbidden, NotFound, Corrupt, Truncate, WrongKey, Oversize, BigEndian };

struct Fault {
  FaultKind kind;
  int milliseconds = 0;  // delay only
  std::string pattern;   // shell pattern over the request target, e.g. "/flatfile?q2-0*"
};
// "KIND[:ARG]=PATTERN"; false with a message when it does not parse.
bool parseFault(const std::string& text, Fault& out, std::string& error);
// The text --help prints about the fault switches.
std::string faultHelp();

// The check a front makes before it serves a data request: the original
// target in this header, the client's cookies as sent; 204 or 403.
constexpr const char* kSessionCheckPath = "/cgi-bin/session_check";
constexpr const char* kOriginalTargetHeader = "X-Original-URI";
// A front names the client's address in this header.
constexpr const char* kClientAddressHeader = "X-Real-IP";

// The private settings the service hands out (none).
constexpr const char* kPrivateSettings = "# private settings\n";

// The settings text as served: the database's, then the login block naming
// whether a login is needed and its port (last, so that it wins).
std::string servedSettings(const std::string& settings, bool requireLogin, int authPort);

// What the log keeps of a target, note or cookie reading a client sent.
constexpr size_t kLoggedPartMax = 200;

struct ServerOptions {
  std::string dbDir;
  std::string address = "127.0.0.1";  // an IPv4 or IPv6 address to listen on
  int port = 0;           // 0 picks a free one
  bool authOnly = false;  // the login POST and the session check only
  // Peers (fronts) whose kClientAddressHeader names the client, for the
  // limits on failed logins and connections.
  std::vector<std::string> trustedProxies;
  int authPort = 0;       // the login port the settings name; 0: the port listened on
  int sessionLifetime = 3600;
  std::vector<Fault> faults;
  std::string logFile;    // request log; empty for none
  size_t logBytes = 16u << 20;  // the lines requestLog() keeps, in bytes; later lines only reach the file
  Clock clock = systemClock;
  ConnectionLimits limits;
  LoginOptions login;     // its accounts file is the database's
};

// The service's reading of a request's "PStats" cookie: "" without one, "bad"
// for one that does not check, else "ACCOUNT:ID/KEPT/ONLINE/OFFLINE,...".
std::string describeStatsCookie(const std::string& cookieHeader);

class DataServer {
 public:
  explicit DataServer(ServerOptions options);
  ~DataServer();

  // Loads the database and binds 127.0.0.1; false with a message.
  bool bind(std::string& error);
  int port() const { return port_; }
  // Serves until stop(); run() blocks, start() serves on a thread.
  void run();
  void start();
  void stop();

  // Lines of the request log: "METHOD TARGET STATUS session=S fault=F", each
  // part a client sent cut to kLoggedPartMax bytes.
  std::vector<std::string> requestLog() const;

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  std::string sessionState(const httplib::Request& req);
  std::string clientOf(const httplib::Request& req) const;
  void log(const std::string& line);

  ServerOptions opt_;
  std::unique_ptr<GuardedServer> http_;
  std::unique_ptr<LoginService> login_;
  std::thread thread_;
  int port_ = 0;
  bool requireLogin_ = false;
  Bytes key_, wrongKey_;
  std::string settings_;
  Bytes root_, privateRoot_;  // the settings packets as served without faults
  mutable std::mutex logMutex_;
  std::vector<std::string> log_;
  size_t logSize_ = 0;  // bytes of log_
  std::ofstream logFile_;
};

}  // namespace dataserver
