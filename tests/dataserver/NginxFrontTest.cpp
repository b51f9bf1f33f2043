// The web-server front: the login service alone (auth-only), the nginx
// configuration's refusals, and nginx on the generated configuration
// serving every kind of packet behind the service's session check.
#include "DataServer.h"
#include "DatabaseBuilder.h"
#include "NginxFront.h"
#include "NginxProcess.h"
#include "TestClient.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

namespace fs = std::filesystem;
using testclient::Bytes;

namespace {

// Reads the file byte for byte; one that cannot be opened gives empty Bytes instead of an error.
Bytes readAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The database is built once for the suite and shared, so tests must leave it as they found it:
// those that drop or change accounts.txt work on a copy. Servers are made per test on top of it.
class NginxFrontTest : public ::testing::Test {
 protected:
  // Order matters: the image must be written and closed before buildDatabase reads it, and the
  // folder is cleared first in case an earlier run with the same process id left one behind.
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("nginxfront-" + std::to_string(getpid())));
    fs::remove_all(*dir_);
    fs::create_directories(*dir_);
    testclient::Rgb img{256, 128, std::vector<uint8_t>(256 * 128 * 3, 90)};
    const Bytes j = testclient::encodeJpeg(img);
    std::ofstream(*dir_ / "world.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(j.data()), std::streamsize(j.size()));
    dataserver::BuildOptions o;
    o.image = (*dir_ / "world.jpg").string();
    o.outDir = (*dir_ / "db").string();
    o.levels = 4;  // terrain, vectors and a second quadtree packet level
    dataserver::BuildResult r;
    std::string error;
    ASSERT_TRUE(dataserver::buildDatabase(o, r, error)) << error;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }

  static std::string db() { return (*dir_ / "db").string(); }

  // Overrides the caller's dbDir with the shared database. A failed bind is reported with EXPECT
  // because ASSERT cannot return from a function that has a result. Callers learn the port
  // afterwards, through port().
  std::unique_ptr<dataserver::DataServer> serve(dataserver::ServerOptions o) {
    o.dbDir = db();
    auto s = std::make_unique<dataserver::DataServer>(o);
    std::string error;
    EXPECT_TRUE(s->bind(error)) << error;
    s->start();
    return s;
  }

  // Gives the Cookie header's value for a new session, or an empty string for any failure: no
  // response, an HTTP status other than 200, an undecodable reply or a refused login. The key is
  // read from the shared database, which also fits services on a copy of it, since the copy
  // carries the same key.
  static std::string logIn(httplib::Client& c, const httplib::Headers& h = {}) {
    testclient::Login login(readAll(*dir_ / "db" / "service.pub"));
    auto res = c.Post("/cgi-bin/client_login", h, login.loginForm("demo", "demo"), "application/x-www-form-urlencoded");
    if (!res || res->status != 200) return "";
    auto reply = login.decodeLoginReply(res->body);
    return reply && reply->status == 0 ? "SessionId=" + reply->sessionId : "";
  }

  static fs::path* dir_;
};
fs::path* NginxFrontTest::dir_ = nullptr;

TEST_F(NginxFrontTest, TheAuthOnlyServiceAnswersTheLoginAndTheSessionCheckAlone) {
  dataserver::ServerOptions o;
  o.authOnly = true;
  auto s = serve(o);
  httplib::Client c("127.0.0.1", s->port());
  // Asked before any login, yet 404 rather than 403 is expected: with authOnly the data paths do
  // not exist, they are not merely closed.
  for (const char* t : {"/flatfile?q2-0", "/flatfile?f1-00-i.1", "/dbRoot.v4", "/svinit", "/svpriv?server=x"}) {
    auto r = c.Get(t);
    ASSERT_TRUE(r) << t;
    EXPECT_EQ(r->status, 404) << t;
  }
  const std::string cookie = logIn(c);
  ASSERT_FALSE(cookie.empty());
  // The cookie says who asks and the original target says what for; the check weighs both. An icon
  // name passes without a cookie, lf-0-../x does not, and a check without a target is refused.
  struct Case {
    const char* what;
    std::string cookie, original;
    int status;
  } cases[] = {
      {"no cookie", "", "/flatfile?q2-0", 403},
      {"a live session", cookie, "/flatfile?q2-0", 204},
      {"a live session among other cookies", "State=1; " + cookie + "; x=y", "/flatfile?f1-00-i.1", 204},
      {"an unknown session", "SessionId=0123456789abcdef", "/flatfile?q2-0", 403},
      {"an icon needs none", "", "/flatfile?lf-0-star.png", 204},
      {"a name that only looks like an icon", "", "/flatfile?lf-0-../x", 403},
      {"no original target", "", "", 403},
  };
  for (const Case& k : cases) {
    httplib::Headers h;
    if (!k.cookie.empty()) h.emplace("Cookie", k.cookie);
    if (!k.original.empty()) h.emplace(dataserver::kOriginalTargetHeader, k.original);
    auto r = c.Get(dataserver::kSessionCheckPath, h);
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->status, k.status) << k.what;
  }
  // A database without a login is open to every check.
  fs::path open = *dir_ / "open-db";
  fs::remove_all(open);
  fs::copy(db(), open, fs::copy_options::recursive);
  // Removed from the copy alone; without the account file the check gives 204 to a request that
  // carries no cookie.
  fs::remove(open / "accounts.txt");
  dataserver::ServerOptions oo;
  oo.authOnly = true;
  oo.dbDir = open.string();
  dataserver::DataServer openService(oo);
  std::string error;
  ASSERT_TRUE(openService.bind(error)) << error;
  openService.start();
  httplib::Client oc("127.0.0.1", openService.port());
  auto r = oc.Get(dataserver::kSessionCheckPath, {{dataserver::kOriginalTargetHeader, "/flatfile?q2-0"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  openService.stop();
  fs::remove_all(open);
}

TEST_F(NginxFrontTest, OnlyATrustedFrontNamesTheClientOfAFailedLogin) {
  // Three failed logins of one client lock that client out for the window.
  for (bool trusted : {true, false}) {
    dataserver::ServerOptions o;
    o.authOnly = true;
    o.login.failuresPerClient = 3;
    if (trusted) o.trustedProxies = {"127.0.0.1"};
    auto s = serve(o);
    httplib::Client c("127.0.0.1", s->port());
    testclient::Login login(readAll(*dir_ / "db" / "service.pub"));
    for (int i = 0; i < 3; ++i) {
      auto r = c.Post("/cgi-bin/client_login", {{dataserver::kClientAddressHeader, "10.0.0.1"}},
                      login.loginForm("nobody" + std::to_string(i), "x"), "application/x-www-form-urlencoded");
      ASSERT_TRUE(r);
    }
    const std::string fromOther = logIn(c, {{dataserver::kClientAddressHeader, "10.0.0.2"}});
    EXPECT_EQ(fromOther.empty(), !trusted) << (trusted ? "another client behind the front logs in"
                                                       : "an untrusted peer cannot name itself another client");
    EXPECT_TRUE(logIn(c, {{dataserver::kClientAddressHeader, "10.0.0.1"}}).empty()) << "the guesser stays out";
  }
  dataserver::ServerOptions bad;
  bad.authOnly = true;
  bad.dbDir = db();
  // A host name is not accepted as a trusted proxy: bind() has to fail and its error has to name
  // the entry.
  bad.trustedProxies = {"front.example"};
  dataserver::DataServer s(bad);
  std::string error;
  EXPECT_FALSE(s.bind(error));
  EXPECT_NE(error.find("front.example"), std::string::npos) << error;
}

TEST_F(NginxFrontTest, ConfigurationsThatDoNotFitAreRefused) {
  // Each case spoils one field and leaves the others fit; an empty field stands for the default
  // filled in by the loop below.
  struct Case {
    const char* what;
    std::string listen, login, out, user, dbDir;
  } cases[] = {
      {"no port", "127.0.0.1:", "127.0.0.1:1", "", "", ""},
      {"port 0", "0", "127.0.0.1:1", "", "", ""},
      {"port past 65535", "65536", "127.0.0.1:1", "", "", ""},
      {"a directive smuggled in the address", "127.0.0.1;root /:80", "127.0.0.1:1", "", "", ""},
      {"a login without a port", "8080", "127.0.0.1", "", "", ""},
      {"a login smuggling a directive", "8080", "127.0.0.1:1;x", "", "", ""},
      {"an empty login in the list", "8080", "127.0.0.1:1,", "", "", ""},
      {"a quote in the output folder", "8080", "127.0.0.1:1", "/tmp/a\"b", "", ""},
      {"a variable in the output folder", "8080", "127.0.0.1:1", "/tmp/$document_root", "", ""},
      {"a user that is no user name", "8080", "127.0.0.1:1", "", "root;", ""},
      {"a folder that is no database", "8080", "127.0.0.1:1", "", "", "/proc"},
  };
  for (const Case& k : cases) {
    dataserver::FrontOptions o;
    o.dbDir = k.dbDir.empty() ? db() : k.dbDir;
    o.listen = k.listen;
    o.login = k.login;
    o.outDir = k.out.empty() ? (*dir_ / "refused").string() : k.out;
    o.user = k.user;
    dataserver::FrontFiles f;
    std::string error;
    EXPECT_FALSE(dataserver::writeNginxFront(o, f, error)) << k.what;
    EXPECT_FALSE(error.empty()) << k.what;
  }
  EXPECT_FALSE(fs::exists(*dir_ / "refused" / "nginx.conf"));
}

TEST_F(NginxFrontTest, NginxServesThePacketsBehindTheSessionCheck) {
  if (testnginx::binary().empty()) GTEST_SKIP() << testnginx::kMissing;
  dataserver::ServerOptions ao;
  ao.authOnly = true;
  ao.trustedProxies = {"127.0.0.1"};
  ao.logFile = (*dir_ / "auth.log").string();
  auto auth = serve(ao);
  // Picked before the configuration is written, because the front's files must name it. The login
  // service is bound earlier for the same reason: fo.login needs its real port.
  const int port = testnginx::freePort();
  dataserver::FrontOptions fo;
  fo.dbDir = db();
  fo.outDir = (*dir_ / "front").string();
  fo.listen = "127.0.0.1:" + std::to_string(port);
  fo.login = "127.0.0.1:" + std::to_string(auth->port());
  if (::geteuid() == 0) fo.user = "root";  // the workers must read the test's folders
  dataserver::FrontFiles files;
  std::string error;
  ASSERT_TRUE(dataserver::writeNginxFront(fo, files, error)) << error;
  EXPECT_TRUE(files.loginRequired);
  EXPECT_EQ(files.publicPort, port);
  testnginx::Process nginx;
  ASSERT_TRUE(nginx.start(files.config, files.runDir, port, error)) << error;

  // The whole database the service would serve, as a reference.
  dataserver::ServerOptions so;
  auto service = serve(so);
  httplib::Client ref("127.0.0.1", service->port());
  const std::string refCookie = logIn(ref);
  ASSERT_FALSE(refCookie.empty());

  httplib::Client c("127.0.0.1", port);
  const std::string cookie = logIn(c);
  ASSERT_FALSE(cookie.empty()) << "the login passes through the front";

  // The root names the front's port for the login.
  auto root = c.Get("/dbRoot.v4");
  ASSERT_TRUE(root);
  ASSERT_EQ(root->status, 200);
  auto decoded = testclient::decodeRoot(Bytes(root->body.begin(), root->body.end()));
  ASSERT_TRUE(decoded);
  EXPECT_NE(decoded->text.find("[port] " + std::to_string(port) + "\n"), std::string::npos);
  EXPECT_NE(decoded->text.find("[enable] true"), std::string::npos);
  EXPECT_EQ(root->get_header_value("Cache-Control"), "no-cache");
  auto svinit = c.Get("/svinit");
  ASSERT_TRUE(svinit);
  EXPECT_EQ(svinit->body, root->body);
  auto priv = c.Get("/svpriv?server=x");
  ASSERT_TRUE(priv);
  EXPECT_EQ(priv->status, 200);

  // Every kind of data request, with and without a session, as the service
  // answers it: the same status, the same bytes.
  struct Case {
    const char* what;
    std::string target;
    int status;  // with the session
    int without; // without one
    const char* cache;
  } cases[] = {
      {"quadtree", "/flatfile?q2-0", 200, 403, "private, max-age=3600"},
      {"terrain below", "/flatfile?f1c-012-t.1", 200, 403, "private, max-age=86400"},
      {"imagery", "/flatfile?f1-03-i.1", 200, 403, "private, max-age=86400"},
      {"terrain", "/flatfile?f1c-0-t.1", 200, 403, "private, max-age=86400"},
      {"terrain without its marker", "/flatfile?f1-0-t.1", 200, 403, "private, max-age=86400"},
      {"vectors", "/flatfile?f1c-0122-d.2.1", 200, 403, "private, max-age=86400"},
      {"an icon", "/flatfile?lf-0-star.png", 200, 200, "public, max-age=86400"},
      {"a missing tile", "/flatfile?f1-0333333-i.1", 404, 403, ""},
      {"a malformed name", "/flatfile?f1-09-i.1", 400, 400, ""},
      {"a path out of the folder", "/flatfile?lf-0-..%2f..%2fetc%2fpasswd", 400, 400, ""},
      {"another folder", "/flatfile/q2-0", 404, 404, ""},
      {"a secret of the database", "/accounts.txt", 404, 404, ""},
  };
  for (const Case& k : cases) {
    auto r = c.Get(k.target.c_str(), {{"Cookie", cookie}});
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->status, k.status) << k.what;
    // The last two targets are no "/flatfile?" requests, so they are held to the table alone and
    // not compared with the reference service.
    if (k.target.rfind("/flatfile?", 0) == 0) {
      auto want = ref.Get(k.target.c_str(), {{"Cookie", refCookie}});
      ASSERT_TRUE(want) << k.what;
      EXPECT_EQ(r->status, want->status) << k.what << ": as from the service";
      // Body and headers are compared for 200 only, since error pages may differ. The cache rule
      // is held to the table, not to the service's answer.
      if (r->status == 200) {
        EXPECT_EQ(r->body, want->body) << k.what;
        EXPECT_EQ(r->get_header_value("Content-Type"), want->get_header_value("Content-Type")) << k.what;
        EXPECT_EQ(r->get_header_value("Cache-Control"), k.cache) << k.what;
      }
    }
    auto bare = c.Get(k.target.c_str());
    ASSERT_TRUE(bare) << k.what;
    EXPECT_EQ(bare->status, k.without) << k.what << " without a session";
    // The expected status is the same as without a cookie: an unknown session must gain nothing,
    // and lose nothing either for the icon.
    auto stale = c.Get(k.target.c_str(), {{"Cookie", "SessionId=00000000000000000000"}});
    ASSERT_TRUE(stale) << k.what;
    EXPECT_EQ(stale->status, k.without) << k.what << " with an unknown session";
  }
  // The service saw every check with the session's state: the eight names
  // that reach a check without a session and with an unknown one; with the
  // live session the first check, kept for the others (a slow run may cross
  // the end of a kept second); the icon passes without.
  const auto log = auth->requestLog();
  // Seven rows have 403 without a session: the six data names that exist and the missing tile.
  // They give 7 for none and 7 for bad, and the icon asked for without a cookie gives 1. With the
  // unknown session the icon logs 204 and session=bad, which no counter here takes. Malformed
  // names get their 400 before any check, so they are not in the sums.
  int ok = 0, none = 0, bad = 0, icon = 0;
  const std::string check = std::string("GET ") + dataserver::kSessionCheckPath;
  for (const auto& l : log) {
    if (l.rfind(check + " 204 session=ok", 0) == 0) ++ok;
    if (l.rfind(check + " 403 session=none", 0) == 0) ++none;
    if (l.rfind(check + " 403 session=bad", 0) == 0) ++bad;
    if (l.rfind(check + " 204 session=none", 0) == 0) ++icon;
  }
  EXPECT_GE(ok, 1);
  EXPECT_LE(ok, 2);
  EXPECT_EQ(none, 7);
  EXPECT_EQ(bad, 7);
  EXPECT_EQ(icon, 1);
  nginx.stop();
}

// The front keeps a live session's check a few seconds: tiles of one
// session do not each reach the login service, yet nothing that the service
// would refuse is served from what was kept.
// nginx on the front of a copy of the database (`name`), asking a login
// service of its own.
struct FrontOnCopy {
  fs::path copy;
  std::unique_ptr<dataserver::DataServer> auth;
  testnginx::Process nginx;
  int port = 0;
  std::string error;

  // Works in the order the ports demand: the login service is bound first, a free port is found
  // for nginx, and only then is the configuration naming both written. Returns false at the first
  // step that fails, with the reason in error.
  bool start(const fs::path& dir, const std::string& db, const std::string& name,
             std::vector<dataserver::Fault> faults = {}) {
    copy = dir / (name + "-db");
    fs::remove_all(copy);
    fs::copy(db, copy, fs::copy_options::recursive);
    dataserver::ServerOptions ao;
    ao.dbDir = copy.string();
    ao.authOnly = true;
    ao.trustedProxies = {"127.0.0.1"};
    ao.faults = std::move(faults);
    auth = std::make_unique<dataserver::DataServer>(ao);
    if (!auth->bind(error)) return false;
    auth->start();
    port = testnginx::freePort();
    dataserver::FrontOptions fo;
    fo.dbDir = copy.string();
    fo.outDir = (dir / (name + "-front")).string();
    fo.listen = "127.0.0.1:" + std::to_string(port);
    fo.login = "127.0.0.1:" + std::to_string(auth->port());
    if (::geteuid() == 0) fo.user = "root";
    dataserver::FrontFiles files;
    return dataserver::writeNginxFront(fo, files, error) && nginx.start(files.config, files.runDir, port, error);
  }
  // nginx goes first, so it does not ask a service that has stopped, and the copy is deleted once
  // neither reads it. auth is still null when start() gave up before making it. The front's folder
  // stays until the suite removes its own.
  ~FrontOnCopy() {
    nginx.stop();
    if (auth) auth->stop();
    fs::remove_all(copy);
  }
};

TEST_F(NginxFrontTest, TheFrontKeepsALiveSessionsCheckAFewSeconds) {
  if (testnginx::binary().empty()) GTEST_SKIP() << testnginx::kMissing;
  // A database of its own: the test ends its account.
  FrontOnCopy front;
  ASSERT_TRUE(front.start(*dir_, db(), "kept")) << front.error;
  dataserver::DataServer& auth = *front.auth;
  const fs::path& copy = front.copy;
  const int port = front.port;

  httplib::Client c("127.0.0.1", port);
  // Two logins of the same account give two sessions; the end of the account must later close
  // both.
  const std::string a = logIn(c), b = logIn(c);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  ASSERT_NE(a, b);
  const std::string stale = "SessionId=0123456789abcdef0123";
  // Counts the service's log lines for the check with the given state. The spaces on both sides
  // make the state match as a whole word.
  auto checks = [&](const char* state) {
    const std::string line = std::string("GET ") + dataserver::kSessionCheckPath + " ";
    size_t n = 0;
    for (const auto& l : auth.requestLog())
      if (l.rfind(line, 0) == 0 && l.find(std::string(" session=") + state + " ") != std::string::npos) ++n;
    return n;
  };
  auto get = [&](const std::string& target, const std::string& cookie) {
    httplib::Headers h;
    if (!cookie.empty()) h.emplace("Cookie", cookie);
    auto r = c.Get(target.c_str(), h);
    return r ? r->status : -1;
  };

  // Requests in a row, each case after the ones above it: what each gets and
  // how many checks of each kind the service has seen after it.
  struct Case {
    const char* what;
    std::string target, cookie;
    int times, status;
    // Running totals, not counts per row: none goes 3, then 3 + 2 = 5, and bad goes 3, then 3 + 2
    // = 5 with the two icon requests, then 6. For a kept session ok stays at 1 through 25 requests
    // and becomes 2 when the second session arrives.
    size_t ok, none, bad;
  } cases[] = {
      {"one session's tiles are checked once", "/flatfile?f1-03-i.1", a, 20, 200, 1, 0, 0},
      {"among other cookies, the same session", "/flatfile?q2-0", "State=1; " + a + "; PStats=x", 5, 200, 1, 0, 0},
      {"no cookie is always asked", "/flatfile?f1-03-i.1", "", 3, 403, 1, 3, 0},
      {"other cookies alone are no session", "/flatfile?f1-03-i.1", "State=1", 2, 403, 1, 5, 0},
      {"an unknown session is always asked", "/flatfile?f1-03-i.1", stale, 3, 403, 1, 5, 3},
      {"an icon passes without a session, and is not kept", "/flatfile?lf-0-star.png", stale, 2, 200, 1, 5, 5},
      {"so the unknown session still gets nothing", "/flatfile?q2-0", stale, 1, 403, 1, 5, 6},
      {"another session has a check of its own", "/flatfile?f1-02-i.1", b, 3, 200, 2, 5, 6},
      {"the first session is still kept", "/flatfile?f1-02-i.1", a, 3, 200, 2, 5, 6},
  };
  for (const Case& k : cases) {
    for (int i = 0; i < k.times; ++i) EXPECT_EQ(get(k.target, k.cookie), k.status) << k.what << ", request " << i;
    // A kept check lasts whole seconds: a slow machine may cross one end.
    EXPECT_GE(checks("ok"), k.ok) << k.what;
    EXPECT_LE(checks("ok"), k.ok + 1) << k.what;
    EXPECT_EQ(checks("none"), k.none) << k.what;
    EXPECT_EQ(checks("bad"), k.bad) << k.what;
  }

  // Once the kept time is over the session is asked about again, and that
  // answer is kept in its turn.
  const size_t before = checks("ok");
  // A real sleep, because nginx keeps the check by its own clock; the added second puts the kept
  // time surely behind.
  std::this_thread::sleep_for(std::chrono::seconds(dataserver::kSessionCacheSeconds + 1));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(get("/flatfile?f1-03-i.1", a), 200) << "after the kept time, request " << i;
  EXPECT_GE(checks("ok"), before + 1);
  EXPECT_LE(checks("ok"), before + 2);

  // The account ends at the service: its sessions are refused within the
  // kept time (the service rereads its accounts at most once a second), and
  // from then on at once.
  const fs::path accounts = copy / "accounts.txt";
  std::string text = testnginx::readText(accounts.string());
  // The leading newline and trailing space pin the match to a line that begins with the name demo.
  // at + 1 steps over the newline and 4 is the length of demo, so only the name changes and the
  // rest of the line stays.
  const size_t at = text.find("\ndemo ");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at + 1, 4, "departed");
  std::ofstream(accounts, std::ios::trunc) << text;
  const auto revoked = std::chrono::steady_clock::now();
  int status = 200;
  // Asks every 50 ms until something other than 200 comes, for 30 seconds at most. A lost
  // connection gives -1, which ends the loop too and then fails the check for 403.
  while (status == 200 && std::chrono::steady_clock::now() - revoked < std::chrono::seconds(30)) {
    status = get("/flatfile?f1-03-i.1", a);
    if (status == 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - revoked).count();
  EXPECT_EQ(status, 403);
  // Two seconds beyond the kept time: the service may take up to one to look at the changed file,
  // and the rest is slack for polling.
  EXPECT_LE(took, dataserver::kSessionCacheSeconds + 2.0) << "the ended session was served " << took << " s";
  // Both sessions belong to the ended account, so b is refused too, though the loop above polled
  // with a alone.
  for (const std::string& cookie : {a, b})
    for (int i = 0; i < 3; ++i) EXPECT_EQ(get("/flatfile?f1-02-i.1", cookie), 403) << "after the end, request " << i;
}

// The first requests of a session arrive together (the engine fetches on
// several connections): each is checked on its own, none waits for another's
// check to be kept.
TEST_F(NginxFrontTest, TheRequestsOfASessionDoNotWaitForEachOthersCheck) {
  if (testnginx::binary().empty()) GTEST_SKIP() << testnginx::kMissing;
  // The bound further down is 4 * 100 = 400 ms: well above one delayed check, yet below the half
  // second a held request would wait.
  constexpr int kCheckMs = 100, kClients = 8;
  dataserver::Fault slow;
  std::string error;
  // Reads "delay:100=" followed by the session check's path, so the check takes long enough for
  // the eight requests to overlap.
  ASSERT_TRUE(dataserver::parseFault("delay:" + std::to_string(kCheckMs) + "=" + dataserver::kSessionCheckPath, slow,
                                     error))
      << error;
  FrontOnCopy front;
  ASSERT_TRUE(front.start(*dir_, db(), "together", {slow})) << front.error;
  httplib::Client login("127.0.0.1", front.port);
  const std::string cookie = logIn(login);
  ASSERT_FALSE(cookie.empty());
  std::vector<std::thread> clients;
  // Sized before the threads start; each thread writes its own element and the main thread reads
  // after the joins, so no lock is needed.
  std::vector<int> status(kClients, 0);
  std::vector<double> took(kClients, 0);
  std::atomic<int> ready{0};
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", front.port);
      // Holds the threads until all eight are there, so that the requests start together while no
      // check of this session has been kept yet.
      ++ready;
      while (ready.load() < kClients) std::this_thread::yield();
      const auto t0 = std::chrono::steady_clock::now();
      // i % 4 names tiles 0 to 3, so clients 0 and 4 want the same one, as do 1 and 5.
      auto r = c.Get("/flatfile?f1-0" + std::to_string(i % 4) + "-i.1", {{"Cookie", cookie}});
      took[size_t(i)] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      status[size_t(i)] = r ? r->status : -1;
    });
  for (auto& t : clients) t.join();
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(status[size_t(i)], 200) << "client " << i;
    // A request held for another's check waits half a second in nginx.
    EXPECT_LT(took[size_t(i)], 4.0 * kCheckMs) << "client " << i;
  }
}

}  // namespace
