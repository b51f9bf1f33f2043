// A bounded load run on loopback: imagery tiles a second and their latency
// percentiles, through `dataserver serve`, through nginx on the generated
// front configuration with `serve --auth-only` checking the sessions, and
// through the peer: nginx on the same configuration without the session
// check, serving the same files alone. The same clients at the same
// concurrency for each. Each run lasts SOLVANE_LOAD_SECONDS (default 3); the
// database is SOLVANE_BENCH_DB or one made from the sample world image.
#include "DataServer.h"
#include "DatabaseBuilder.h"
#include "NginxFront.h"
#include "NginxProcess.h"
#include "TestClient.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The servers the benchmarks share. The constructor builds them in order, and a step that fails
// sets error and returns, so the members after it stay null; without an nginx binary, for example,
// service still runs while nginx and plain are null. Each benchmark tests its own pointer.
struct Setup {
  fs::path dir, db;
  std::vector<std::string> tiles;
  std::unique_ptr<dataserver::DataServer> service, auth;
  std::unique_ptr<testnginx::Process> nginx, plain;
  int nginxPort = 0, plainPort = 0;
  std::string error;

  Setup() {
    dir = fs::temp_directory_path() / ("front-bench-" + std::to_string(getpid()));
    // Clears what an earlier process with the same id may have left.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // An empty variable counts as unset. A database named here is used in place, while a built one
    // goes under dir and is removed with it.
    if (const char* d = std::getenv("SOLVANE_BENCH_DB"); d && *d) {
      db = d;
    } else {
      db = dir / "db";
      dataserver::BuildOptions o;
      o.image = "/usr/share/xplanet/images/earth.jpg";
      o.outDir = db.string();
      o.levels = 5;
      dataserver::BuildResult r;
      if (!dataserver::buildDatabase(o, r, error)) return;
    }
    for (const auto& e : fs::directory_iterator(db / "flatfile")) {
      const std::string n = e.path().filename().string();
      if (n.rfind("f1-0", 0) == 0 && n.find("-i.") != std::string::npos) tiles.push_back(n);
    }
    // Directory order is unspecified; sorted, the fixed seeds in loadRun pick the same tiles from
    // one run to the next.
    std::sort(tiles.begin(), tiles.end());
    dataserver::ServerOptions so;
    so.dbDir = db.string();
    service = std::make_unique<dataserver::DataServer>(so);
    if (!service->bind(error)) return;
    service->start();
    if (testnginx::binary().empty()) {
      error = testnginx::kMissing;
      return;
    }
    dataserver::ServerOptions ao;
    ao.dbDir = db.string();
    ao.authOnly = true;
    ao.trustedProxies = {"127.0.0.1"};
    auth = std::make_unique<dataserver::DataServer>(ao);
    if (!auth->bind(error)) return;
    auth->start();
    // The configuration needs both port numbers before nginx starts, so auth is already bound and
    // a free port is picked here.
    nginxPort = testnginx::freePort();
    dataserver::FrontOptions fo;
    fo.dbDir = db.string();
    fo.outDir = (dir / "front").string();
    fo.listen = "127.0.0.1:" + std::to_string(nginxPort);
    fo.login = "127.0.0.1:" + std::to_string(auth->port());
    // Started as root, nginx hands its workers to another account unless told otherwise, and that
    // account might not be able to read these files.
    if (::geteuid() == 0) fo.user = "root";
    dataserver::FrontFiles files;
    if (!dataserver::writeNginxFront(fo, files, error)) return;
    // The access log of a load run measures the disk, not the front.
    std::ifstream in(files.config);
    std::string conf((std::istreambuf_iterator<char>(in)), {});
    const size_t at = conf.find("    access_log ");
    if (at != std::string::npos) conf.replace(at, conf.find('\n', at) - at, "    access_log off;");
    // The temporary stream closes at the end of this statement, so the new text is on file before
    // nginx reads it.
    std::ofstream(files.config) << conf;
    nginx = std::make_unique<testnginx::Process>();
    if (!nginx->start(files.config, files.runDir, nginxPort, error)) {
      nginx.reset();
      return;
    }
    // The peer: the same configuration on its own port and run folder,
    // without the session check.
    plainPort = testnginx::freePort();
    // Only the folder and the listening address change; the other options carry over from the
    // first front, which keeps the two comparable.
    fo.outDir = (dir / "plain").string();
    fo.listen = "127.0.0.1:" + std::to_string(plainPort);
    dataserver::FrontFiles plainFiles;
    if (!dataserver::writeNginxFront(fo, plainFiles, error)) return;
    std::ifstream sin(plainFiles.site);
    std::string site((std::istreambuf_iterator<char>(sin)), {});
    const size_t check = site.find("        auth_request ");
    // Unlike a missing access_log line, this is an error: with the check still in place the peer
    // would be measured doing the work it is meant to leave out.
    if (check == std::string::npos) {
      error = "no session check in " + plainFiles.site;
      return;
    }
    // Takes out the whole line with its newline: a check at 100 and a newline at 140 erase 41
    // characters.
    site.erase(check, site.find('\n', check) + 1 - check);
    std::ofstream(plainFiles.site) << site;
    std::ifstream pin(plainFiles.config);
    std::string plainConf((std::istreambuf_iterator<char>(pin)), {});
    const size_t pat = plainConf.find("    access_log ");
    if (pat != std::string::npos) plainConf.replace(pat, plainConf.find('\n', pat) - pat, "    access_log off;");
    std::ofstream(plainFiles.config) << plainConf;
    plain = std::make_unique<testnginx::Process>();
    if (!plain->start(plainFiles.config, plainFiles.runDir, plainPort, error)) plain.reset();
  }
  ~Setup() {
    // Both nginx processes go first, while the service answering the session checks still runs.
    // The folder goes last, since their configurations and run folders are in it.
    plain.reset();
    nginx.reset();
    if (auth) auth->stop();
    if (service) service->stop();
    fs::remove_all(dir);
  }

  // Gives the Cookie header's value, or an empty string when the request, its status, the decoding
  // or the reply's own status fails. One Login object must do both halves, building the form and
  // decoding the answer.
  std::string logIn(int port) {
    std::ifstream f(db / "service.pub", std::ios::binary);
    testclient::Login login(testclient::Bytes(std::istreambuf_iterator<char>(f), {}));
    httplib::Client c("127.0.0.1", port);
    auto res = c.Post("/cgi-bin/client_login", login.loginForm("demo", "demo"), "application/x-www-form-urlencoded");
    if (!res || res->status != 200) return "";
    auto reply = login.decodeLoginReply(res->body);
    return reply && reply->status == 0 ? "SessionId=" + reply->sessionId : "";
  }
};

// Built by the first benchmark that asks and shared by the rest. The building time stays out of
// the results because loadRun reports its own times.
Setup& setup() {
  static Setup s;
  return s;
}

// Values outside 0 to 120, zero itself and text that is no number fall back to 3: "0.5" stays 0.5,
// while "200" and "abc" give 3.
double seconds() {
  const char* s = std::getenv("SOLVANE_LOAD_SECONDS");
  const double v = s ? std::atof(s) : 3.0;
  return v > 0 && v <= 120 ? v : 3.0;
}

// Clients on kept-alive connections, each asking for random tiles until the
// time is up.
void loadRun(benchmark::State& st, int port, int loginPort) {
  Setup& s = setup();
  const std::string cookie = s.logIn(loginPort);
  // With no tiles, size() - 1 in the distribution below would wrap round and the index would run
  // past the list.
  if (cookie.empty() || s.tiles.empty()) {
    st.SkipWithError("no session or no tiles");
    return;
  }
  const int clients = int(st.range(0));
  for (auto _ : st) {
    // One list per client, so the threads record latencies without a lock; only the two totals are
    // shared, and they are atomic.
    std::vector<std::vector<double>> lat(static_cast<size_t>(clients));
    std::atomic<uint64_t> errors{0}, bytes{0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds());
    std::vector<std::thread> ts;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < clients; ++i)
      ts.emplace_back([&, i] {
        httplib::Client c("127.0.0.1", port);
        c.set_keep_alive(true);
        // Fixed seeds, 1 for client 0 and 7920 for client 1, give each client its own sequence,
        // the same for every server measured.
        std::mt19937 rng(uint32_t(i) * 7919u + 1);
        std::uniform_int_distribution<size_t> pick(0, s.tiles.size() - 1);
        const httplib::Headers h{{"Cookie", cookie}};
        while (std::chrono::steady_clock::now() < end) {
          const std::string target = "/flatfile?" + s.tiles[pick(rng)];
          const auto a = std::chrono::steady_clock::now();
          auto r = c.Get(target.c_str(), h);
          const auto b = std::chrono::steady_clock::now();
          if (!r || r->status != 200) {
            // A failed request adds nothing to the latencies, the bytes or the request rate.
            ++errors;
            continue;
          }
          bytes += r->body.size();
          lat[size_t(i)].push_back(std::chrono::duration<double, std::milli>(b - a).count());
        }
      });
    for (auto& t : ts) t.join();
    // The deadline is tested only between requests, so the last ones may end after it; the rates
    // divide by the time really taken, up to the last join.
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::vector<double> all;
    for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    // Reads the sorted list at p times its size, rounded down: 150 samples give index 75 for p
    // 0.50 and 148 for 0.99. No samples give 0.
    auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(p * all.size()))]; };
    st.SetIterationTime(took);
    st.counters["req_per_s"] = double(all.size()) / took;
    st.counters["p50_ms"] = pct(0.50);
    st.counters["p99_ms"] = pct(0.99);
    st.counters["errors"] = double(errors.load());
    st.counters["MB_per_s"] = double(bytes.load()) / took / 1e6;
    // The counters are set by now, but one failed tile still makes the whole run an error.
    if (errors.load()) {
      st.SkipWithError("a tile failed");
      return;
    }
  }
}

void BM_TilesThroughTheService(benchmark::State& st) {
  Setup& s = setup();
  if (!s.service) {
    st.SkipWithError(s.error.c_str());
    return;
  }
  loadRun(st, s.service->port(), s.service->port());
}
// Arg is the number of clients. One iteration is enough because it already lasts the full load
// time, and the manual time is what loadRun passes to SetIterationTime.
BENCHMARK(BM_TilesThroughTheService)->Arg(8)->Arg(32)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_TilesThroughNginx(benchmark::State& st) {
  Setup& s = setup();
  if (!s.nginx) {
    st.SkipWithError(s.error.c_str());
    return;
  }
  loadRun(st, s.nginxPort, s.nginxPort);
}
BENCHMARK(BM_TilesThroughNginx)->Arg(8)->Arg(32)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The peer: the same files from nginx alone (the clients send the same
// session cookie, which it does not read).
void BM_TilesThroughPlainNginx(benchmark::State& st) {
  Setup& s = setup();
  if (!s.plain) {
    st.SkipWithError(s.error.c_str());
    return;
  }
  // The session comes from the first nginx, which is up whenever plain is set, since the
  // constructor returns early without it.
  loadRun(st, s.plainPort, s.nginxPort);
}
BENCHMARK(BM_TilesThroughPlainNginx)->Arg(8)->Arg(32)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
