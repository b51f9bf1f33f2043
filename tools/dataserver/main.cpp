// dataserver: builds a database directory and serves it on 127.0.0.1.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "DataServer.h"
#include "DatabaseBuilder.h"
#include "NginxFront.h"

using namespace dataserver;

namespace {

// The stream is a parameter because help that was asked for goes to standard output, while help
// after a mistake goes to standard error. The level range is printed from the same constants that
// build() checks against, but the defaults are plain text and must be edited by hand when an
// option's default changes.
void usage(std::ostream& out) {
  out << "Usage:\n"
         "  dataserver build --image FILE --out DIR [--levels N]\n"
         "      Makes a database directory from an equirectangular world image (JPEG).\n"
         "      N quadtree levels, " << kMinLevels << " to " << kMaxLevels << " (default 7).\n"
         "  dataserver serve --db DIR [--port N] [--auth-port N] [--session-lifetime S]\n"
         "                   [--passport-lifetime S] [--log FILE] [--fault KIND[:ARG]=PATTERN]...\n"
         "      Serves DIR on 127.0.0.1. Port 0 (the default) picks a free one; the first\n"
         "      line printed is 'listening on 127.0.0.1:PORT'. --auth-port names another\n"
         "      login port in the settings (a proxy in front); sessions live S seconds\n"
         "      (default 3600), passports S seconds (default 30 days); --log appends\n"
         "      one line per request to FILE.\n"
         "  dataserver serve --auth-only --db DIR [--address A] [--port N] [--trusted-proxy A]...\n"
         "                   [--session-lifetime S] [--passport-lifetime S] [--log FILE]\n"
         "      The login service of a web-server front: the login POST and the session\n"
         "      check only. --address listens on A (default 127.0.0.1); a front at a\n"
         "      trusted proxy address (default 127.0.0.1 and ::1) names the client in\n"
         "      X-Real-IP.\n"
         "  dataserver nginx --db DIR [--listen [ADDRESS:]PORT] [--login ADDRESS:PORT[,...]]\n"
         "                   [--public-port N] [--out DIR] [--user NAME]\n"
         "      Writes an nginx configuration that serves DIR's packets from its files and\n"
         "      asks the login service (default 127.0.0.1:8081) for logins and sessions;\n"
         "      listens on 127.0.0.1:8080 unless told; the files go to DIR/nginx.\n"
      << faultHelp();
}

// Writes out only on success, so a refused value leaves the option as it was. The message is
// printed here, and callers just return 2.
bool intArg(const std::string& name, const char* text, int lo, int hi, int& out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  // Empty text needs its own test, because strtol then stops at the terminator and *end is zero as
  // well. Trailing characters are refused too: "80x" leaves end at the x. A number too large for
  // long comes back as the largest long, which lies above the limits used here.
  if (!*text || *end || v < lo || v > hi) {
    std::cerr << "dataserver: " << name << " needs a number from " << lo << " to " << hi << "\n";
    return false;
  }
  out = int(v);
  return true;
}

// Returns 2 for a command line it cannot use, 1 when the builder fails and 0 on success; serve()
// and nginx() follow the same scheme.
int build(const std::vector<std::string>& a) {
  BuildOptions o;
  for (size_t i = 0; i < a.size(); ++i) {
    // An option given as the last word has no value, fails its "more" test and so ends in the
    // "unexpected" branch. Otherwise the next word is taken whatever it looks like: "--image
    // --out" makes "--out" the image name.
    const bool more = i + 1 < a.size();
    if (a[i] == "--image" && more) o.image = a[++i];
    else if (a[i] == "--out" && more) o.outDir = a[++i];
    else if (a[i] == "--levels" && more) {
      if (!intArg("--levels", a[++i].c_str(), kMinLevels, kMaxLevels, o.levels)) return 2;
    } else {
      std::cerr << "dataserver build: unexpected '" << a[i] << "'\n";
      usage(std::cerr);
      return 2;
    }
  }
  if (o.image.empty() || o.outDir.empty()) {
    usage(std::cerr);
    return 2;
  }
  o.progress = &std::cout;
  BuildResult r;
  std::string error;
  if (!buildDatabase(o, r, error)) {
    std::cerr << "dataserver build: " << error << "\n";
    return 1;
  }
  std::cout << "built " << o.outDir << ": " << r.files << " files, " << r.bytes << " bytes in " << r.seconds
            << " s\n";
  return 0;
}

// Blocks in run() until the service ends. The order matters: signals are blocked first, then the
// port is bound and announced, and only then does the stopping thread start.
int serve(const std::vector<std::string>& a) {
  ServerOptions o;
  for (size_t i = 0; i < a.size(); ++i) {
    const bool more = i + 1 < a.size();
    if (a[i] == "--db" && more) o.dbDir = a[++i];
    else if (a[i] == "--auth-only") o.authOnly = true;
    else if (a[i] == "--address" && more) o.address = a[++i];
    else if (a[i] == "--trusted-proxy" && more) o.trustedProxies.push_back(a[++i]);
    else if (a[i] == "--port" && more) {
      // Zero is allowed here because it asks for a free port; --auth-port starts at 1 since it
      // names a port that clients are told to use.
      if (!intArg("--port", a[++i].c_str(), 0, 65535, o.port)) return 2;
    } else if (a[i] == "--auth-port" && more) {
      if (!intArg("--auth-port", a[++i].c_str(), 1, 65535, o.authPort)) return 2;
    } else if (a[i] == "--session-lifetime" && more) {
      if (!intArg("--session-lifetime", a[++i].c_str(), 1, 86400 * 30, o.sessionLifetime)) return 2;
    } else if (a[i] == "--passport-lifetime" && more) {
      if (!intArg("--passport-lifetime", a[++i].c_str(), 1, 86400 * 365, o.login.passportLifetime)) return 2;
    } else if (a[i] == "--log" && more) o.logFile = a[++i];
    else if (a[i] == "--fault" && more) {
      Fault f;
      std::string error;
      if (!parseFault(a[++i], f, error)) {
        std::cerr << "dataserver serve: " << error << "\n";
        return 2;
      }
      o.faults.push_back(f);
    } else {
      std::cerr << "dataserver serve: unexpected '" << a[i] << "'\n";
      usage(std::cerr);
      return 2;
    }
  }
  if (o.dbDir.empty()) {
    usage(std::cerr);
    return 2;
  }
  if (o.authOnly && !o.faults.empty()) {
    std::cerr << "dataserver serve: --fault works on data requests, which --auth-only does not answer\n";
    return 2;
  }
  // The default pair applies only when no proxy was named, so a single --trusted-proxy replaces
  // both loopback addresses instead of adding to them.
  if (o.authOnly && o.trustedProxies.empty()) o.trustedProxies = {"127.0.0.1", "::1"};
  // SIGINT and SIGTERM end the service through a thread of their own.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);  // the service ended by itself: wakes the stopping thread
  // Threads inherit the mask of the thread that starts them, so blocking comes before the server
  // and the stopper exist. With a signal left unblocked, its default action could end the process
  // before sigwait() took it.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  DataServer server(o);
  std::string error;
  if (!server.bind(error)) {
    std::cerr << "dataserver serve: " << error << "\n";
    return 1;
  }
  // Printed after bind(), when a port chosen for 0 is known. std::endl flushes, so a program
  // reading this line through a pipe gets it before run() blocks.
  std::cout << "listening on " << o.address << ":" << server.port() << std::endl;
  // The stopping thread is joined before the server goes: a detached one
  // could still be inside stop() while the server was being destroyed.
  std::atomic<bool> ended{false};
  std::thread stopper([&] {
    int sig = 0;
    // A SIGUSR1 that arrives while ended is still false is ignored and the wait goes on. SIGINT,
    // SIGTERM or a failed sigwait() leaves the loop, and so does SIGUSR1 once ended is set; stop()
    // is called in each case, even after run() has returned.
    while (sigwait(&set, &sig) == 0 && sig == SIGUSR1 && !ended.load()) {
    }
    server.stop();
  });
  server.run();
  // Must be set before the signal is sent: otherwise the thread could take SIGUSR1, still read
  // false and wait again, and join() would hang.
  ended.store(true);
  // If SIGINT or SIGTERM already finished the thread, its handle still stands, because it has not
  // been joined yet.
  pthread_kill(stopper.native_handle(), SIGUSR1);
  stopper.join();
  return 0;
}

// Only --db is required; whatever else is not given keeps its FrontOptions value.
int nginx(const std::vector<std::string>& a) {
  FrontOptions o;
  for (size_t i = 0; i < a.size(); ++i) {
    const bool more = i + 1 < a.size();
    if (a[i] == "--db" && more) o.dbDir = a[++i];
    else if (a[i] == "--listen" && more) o.listen = a[++i];
    else if (a[i] == "--login" && more) o.login = a[++i];
    else if (a[i] == "--out" && more) o.outDir = a[++i];
    else if (a[i] == "--user" && more) o.user = a[++i];
    else if (a[i] == "--public-port" && more) {
      if (!intArg("--public-port", a[++i].c_str(), 1, 65535, o.publicPort)) return 2;
    } else {
      std::cerr << "dataserver nginx: unexpected '" << a[i] << "'\n";
      usage(std::cerr);
      return 2;
    }
  }
  if (o.dbDir.empty()) {
    usage(std::cerr);
    return 2;
  }
  FrontFiles files;
  std::string error;
  if (!writeNginxFront(o, files, error)) {
    std::cerr << "dataserver nginx: " << error << "\n";
    return 1;
  }
  // The printed command uses the paths the writer returned. The -e option gives nginx an error log
  // in the run directory from the start, before it has read the configuration.
  std::cout << "wrote " << files.config << " and " << files.site << "\n"
            << "run: nginx -p " << files.runDir << " -e " << files.runDir << "/error.log -c " << files.config
            << "\n"
            << "with: dataserver serve --auth-only --db " << o.dbDir << " --port PORT (as named in --login)\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.empty() || a[0] == "--help" || a[0] == "-h") {
    // A missing job is a mistake, so usage goes to standard error with code 2; a request for help
    // is a success with code 0. Help is recognised only as the first word: "build --help" is
    // refused by build().
    usage(a.empty() ? std::cerr : std::cout);
    return a.empty() ? 2 : 0;
  }
  std::vector<std::string> rest(a.begin() + 1, a.end());
  if (a[0] == "build") return build(rest);
  if (a[0] == "serve") return serve(rest);
  if (a[0] == "nginx") return nginx(rest);
  std::cerr << "dataserver: unknown job '" << a[0] << "'\n";
  usage(std::cerr);
  return 2;
}
