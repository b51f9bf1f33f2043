// Bounds on the connections and requests of the data service.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace dataserver {

struct ConnectionLimits {
  size_t maxHead = 16 * 1024;    // request line and headers; more gets 431
  // The request line and each header line with its CRLF (the HTTP library's
  // own bound on a line); a longer request line gets 414, a header line 431.
  size_t maxLine = 8 * 1024;
  size_t maxBody = 64 * 1024;    // more gets 413
  int requestMs = 10000;         // from a request's first byte to its last
  int idleMs = 5000;             // a connection waiting for its next request
  int writeMs = 10000;           // for the whole answer
  int perClient = 64;            // open connections of one address; more get 503
  int total = 512;               // open connections in all
  int workers = 32;
  int keepAliveRequests = 100;
  // Fronts (a web server that passes the logins and session checks of all
  // its clients): held to the total only, not to the per-address bound.
  std::vector<std::string> proxies;
};

}  // namespace dataserver
