// A web-server front for a database: nginx serves the packets from the
// database's files and the settings from files made for the front's
// address, and asks `dataserver serve --auth-only` for the logins and, before
// data requests, whether their session is live.
#pragma once

#include <string>

namespace dataserver {

// How long the front keeps a live session's check: a session the login
// service ends is refused by the front within this time.
constexpr int kSessionCacheSeconds = 5;

struct FrontOptions {
  std::string dbDir;
  // Where the configuration and the settings files go; empty: DIR/nginx.
  std::string outDir;
  // What nginx listens on: "PORT", "ADDRESS:PORT" or "[IPv6]:PORT".
  std::string listen = "127.0.0.1:8080";
  // The port clients reach the front on (named as the login port in the
  // settings); 0: the port of `listen`.
  int publicPort = 0;
  // Where the login service listens: "ADDRESS:PORT"; several separated by
  // commas (one upstream each).
  std::string login = "127.0.0.1:8081";
  // The user nginx's workers run as (empty: nginx's default). They must be
  // able to read the database.
  std::string user;
};

struct FrontFiles {
  std::string config;  // the whole nginx.conf, for `nginx -p RUN -c CONFIG`
  std::string site;    // the server block alone, for an existing nginx
  std::string runDir;  // the pid file, logs and temporary files of nginx.conf
  bool loginRequired = false;
  int publicPort = 0;
};

// Writes nginx.conf, solvane-site.conf and the settings files; false with a
// message.
bool writeNginxFront(const FrontOptions& options, FrontFiles& out, std::string& error);

}  // namespace dataserver
