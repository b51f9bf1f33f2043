// The service seen from a client: login, root, quadtree, imagery, terrain,
// vectors; fault switches; bad requests; concurrent clients; the command line.
#include "DataServer.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "DatabaseBuilder.h"
#include "TestClient.h"

namespace fs = std::filesystem;
using testclient::Bytes;

namespace {

Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Reads a file byte for byte; one that cannot be opened gives an empty result.
Bytes readAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// A world whose northern half is red land and southern half blue sea.
void writeTestWorld(const fs::path& p, int w) {
  // Twice as wide as high, like a map of 360 by 180 degrees: 512 gives 512 by 256, three bytes a
  // pixel, the northernmost row first.
  testclient::Rgb img{w, w / 2, std::vector<uint8_t>(size_t(w) * (w / 2) * 3)};
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &img.pixels[(size_t(y) * w + x) * 3];
      // Of 256 rows, 0 to 127 are red and the rest blue. The colours lie far enough apart to
      // survive JPEG, so the tile test can tell them by a channel above 150.
      bool north = y < img.height / 2;
      px[0] = north ? 220 : 10;
      px[1] = north ? 30 : 20;
      px[2] = north ? 20 : 200;
    }
  Bytes j = testclient::encodeJpeg(img);
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(j.data()), std::streamsize(j.size()));
}

// Builds one database for the whole suite, and lets the tests start servers of their own on it.
// Since the database is shared, a test must leave it as it was; the one that rewrites accounts
// works on a copy.
class DataServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process number in the name keeps two runs at the same time out of each other's folder.
    dir_ = new fs::path(fs::temp_directory_path() / ("dataserver-" + std::to_string(getpid())));
    fs::remove_all(*dir_);
    fs::create_directories(*dir_);
    writeTestWorld(*dir_ / "world.jpg", 512);
    dataserver::BuildOptions o;
    o.image = (*dir_ / "world.jpg").string();
    o.outDir = (*dir_ / "db").string();
    o.levels = 6;  // crosses the packet boundary at level 4
    dataserver::BuildResult r;
    std::string error;
    ASSERT_TRUE(dataserver::buildDatabase(o, r, error)) << error;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }

  // Starts a server on the shared database with the caller's options; only dbDir is replaced. bind
  // comes before start, and the tests then ask the server for its port instead of fixing one.
  std::unique_ptr<dataserver::DataServer> serve(dataserver::ServerOptions o = {}) {
    o.dbDir = (*dir_ / "db").string();
    auto s = std::make_unique<dataserver::DataServer>(o);
    std::string error;
    EXPECT_TRUE(s->bind(error)) << error;
    s->start();
    return s;
  }

  // Logs in as the sample account and returns the session cookie.
  static std::string logIn(httplib::Client& c, testclient::Login& login) {
    auto res = c.Post("/cgi-bin/client_login", login.loginForm("demo", "demo"), "application/x-www-form-urlencoded");
    // An empty string stands for every failure alike: no answer, an HTTP error, a reply that does
    // not decode or a refused login. The login object that made the form must also read the reply.
    if (!res || res->status != 200) return "";
    auto reply = login.decodeLoginReply(res->body);
    if (!reply || reply->status != 0) return "";
    return "SessionId=" + reply->sessionId;
  }

  // Read from the built database, so the tests descramble with, and compare against, what the
  // build wrote.
  static Bytes key() { return readAll(*dir_ / "db" / "database.key"); }
  static Bytes publicKey() { return readAll(*dir_ / "db" / "service.pub"); }

  // GET a data request with the cookie and descramble it.
  static std::optional<Bytes> fetch(httplib::Client& c, const std::string& target, const std::string& cookie,
                                    int* status = nullptr) {
    auto res = c.Get(target.c_str(), {{"Cookie", cookie}});
    // status becomes -1 when no answer came at all. Only a 200 gives back bytes, so a test of an
    // error passes status and ignores the result.
    if (status) *status = res ? res->status : -1;
    if (!res || res->status != 200) return std::nullopt;
    Bytes b = toBytes(res->body);
    testclient::descramble(b, key());
    return b;
  }

  static fs::path* dir_;
};
fs::path* DataServerTest::dir_ = nullptr;

TEST_F(DataServerTest, RoundTripFromLoginToEveryKindOfData) {
  auto server = serve();
  httplib::Client c("127.0.0.1", server->port());

  auto init = c.Get("/svinit");
  ASSERT_TRUE(init);
  ASSERT_EQ(init->status, 200);
  auto root = testclient::decodeRoot(toBytes(init->body));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->key, key());
  EXPECT_EQ(root->group, 1);
  EXPECT_EQ(root->quadtreeVersion, 1);
  EXPECT_NE(root->text.find("[port] " + std::to_string(server->port())), std::string::npos) << root->text;
  EXPECT_NE(root->text.find("<kuLayer> [terrain]"), std::string::npos);
  // The root is served under two names, which must give the same text.
  EXPECT_EQ(testclient::decodeRoot(toBytes(c.Get("/dbRoot.v4")->body))->text, root->text);
  EXPECT_EQ(c.Get("/svpriv?server=sample")->status, 200);

  testclient::Login login(publicKey());
  const std::string cookie = logIn(c, login);
  ASSERT_FALSE(cookie.empty());

  // The root packet holds levels 0 to 4; level 4 continues in child packets.
  auto packet = fetch(c, "/flatfile?q2-0", cookie);
  ASSERT_TRUE(packet);
  auto body = testclient::unwrap(*packet);
  ASSERT_TRUE(body);
  auto nodes = testclient::decodeQuadtree(*body, "");
  ASSERT_TRUE(nodes);
  // The levels hold 1, 4, 8, 32 and 128 nodes, 173 in all. A full level 2 would have 16, but half
  // of those lie wholly beyond a pole and are left out; from there on each node has four children.
  EXPECT_EQ(nodes->size(), 1u + 4 + 8 + 32 + 128);
  const testclient::QuadNode& top = (*nodes)[0];
  // 0xCF is 0x0F, one bit for each of the four children, and 0xC0 for imagery and terrain. Bit
  // 0x10 is left out of the mask, as it says something else: that the node goes on in a packet of
  // its own.
  EXPECT_EQ(top.flags & 0xCF, 0xCF) << "four children, imagery and terrain";
  EXPECT_EQ((top.neighbours), (std::array<uint8_t, 8>{0, 0, 0, 1, 0, 0, 0, 1}));
  const testclient::QuadNode* boundary = nullptr;
  std::vector<const testclient::QuadNode*> vectors;
  for (const auto& n : *nodes) {
    // A path has one digit for each level below the root, so four digits are the last level of
    // this packet.
    if (n.path.size() == 4) {
      EXPECT_TRUE(n.flags & 0x10) << n.path;
      if (!boundary) boundary = &n;
    }
    if (!n.channelTypes.empty()) vectors.push_back(&n);
  }
  ASSERT_TRUE(boundary);
  // The 0 before the path stands for the root: a node with path 0321 is asked for as q2-00321.
  auto child = fetch(c, "/flatfile?q2-0" + boundary->path, cookie);
  ASSERT_TRUE(child);
  auto childNodes = testclient::decodeQuadtree(*testclient::unwrap(*child), boundary->path);
  ASSERT_TRUE(childNodes);
  EXPECT_EQ((*childNodes)[0].path, boundary->path);
  // Only the child bits are compared, because the parent's copy of the node carries 0x10 and the
  // one in the child packet does not.
  EXPECT_EQ((*childNodes)[0].flags & 0x0F, boundary->flags & 0x0F) << "the child packet starts with the same node";
  for (const auto& n : *childNodes) EXPECT_FALSE(n.flags & 0x10) << "the last level ends the tree";

  // The root tile, stored south-up: its first rows lie south of the globe.
  auto tile = fetch(c, "/flatfile?f1-0-i.1", cookie);
  ASSERT_TRUE(tile);
  auto img = testclient::decodeJpeg(*tile);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 256);
  EXPECT_EQ(img->height, 256);
  // Past the pole the rows repeat the pole's own (filtering across the
  // pole's edge then keeps its colour).
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(img->at(128, 10)[c], img->at(128, 66)[c], 12) << "south of the pole: its own row";
  // The tile covers twice the globe's height, with the south pole at row 64, the equator at 128
  // and the north pole at 192. Rows 96 and 160 are therefore 45 degrees south and north, well away
  // from the edge between the colours.
  EXPECT_GT(img->at(128, 96)[2], 150) << "south: blue sea";
  EXPECT_GT(img->at(128, 160)[0], 150) << "north: red land";

  // The root's terrain packet: meshes for the grandchildren that lie wholly
  // between the poles; its four children reach past a pole and have none.
  auto terrain = fetch(c, "/flatfile?f1c-0-t.1", cookie);
  ASSERT_TRUE(terrain);
  auto meshes = testclient::decodeTerrain(*testclient::unwrap(*terrain));
  ASSERT_TRUE(meshes);
  // The packet has 20 places: 0 to 3 for the children, then four for the grandchildren of each
  // child, with grandchild k of child q at 4 + 4q + k. Grandchild 1 of child 3 is place 17.
  for (int e = 0; e < 4; ++e) EXPECT_FALSE((*meshes)[e]) << "child " << e << " folds over a pole";
  for (int q = 0; q < 4; ++q)
    for (int k = 0; k < 4; ++k) {
      // Children 0 and 1 are south of the equator, so their northern
      // quadrants (2, 3) are inside; children 2 and 3 the other way round.
      const bool inside = (q < 2) == (k >= 2);
      const auto& entry = (*meshes)[size_t(4 + 4 * q + k)];
      ASSERT_EQ(bool(entry), inside) << "grandchild " << k << " of child " << q;
      if (!entry) continue;
      const auto& m = *entry;
      EXPECT_EQ(m.level, 2);
      // A mesh is a grid of 9 by 9 points, from (0, 0) to (8, 8); its 8 by 8 cells of two
      // triangles make the 128 faces.
      EXPECT_EQ(m.vertices, 81);
      EXPECT_EQ(m.faces, 128);
      EXPECT_EQ(m.grid.front(), (std::array<int, 2>{0, 0}));
      EXPECT_EQ(m.grid.back(), (std::array<int, 2>{8, 8}));
      // The poles lie at y -0.5 and 0.5, and a mesh of level 2 is 0.5 high, so its lower edge plus
      // 0.5 must not pass the northern one.
      EXPECT_GE(m.y0, -0.5);
      EXPECT_LE(m.y0 + 0.5, 0.5);
      for (const auto& f : m.faceList)
        for (uint16_t i : f) ASSERT_LT(i, 81);
    }
  // Grandchild 3 of child 0: the south Pacific, flat; grandchild 1 of child
  // 3: North America, with heights.
  const auto& pacific = *(*meshes)[4 + 3];
  const auto& america = *(*meshes)[4 + 4 * 3 + 1];
  // One unit is 180 degrees. This mesh runs from 180 to 90 degrees west and from the south pole to
  // the equator; the other from 90 degrees west to 0 and from the equator to the north pole.
  EXPECT_DOUBLE_EQ(pacific.x0, -1);
  EXPECT_DOUBLE_EQ(pacific.y0, -0.5);
  EXPECT_DOUBLE_EQ(america.x0, -0.5);
  EXPECT_DOUBLE_EQ(america.y0, 0);
  float sea = 0, land = 0;
  for (size_t v = 0; v < 81; ++v)
    if (pacific.grid[v][1] >= 2 && pacific.grid[v][1] <= 7 && pacific.grid[v][0] <= 7)  // clear of coasts
      sea = std::max(sea, pacific.heights[v]);
  for (float h : america.heights) land = std::max(land, h);
  EXPECT_EQ(sea, 0) << "the sea is flat";
  EXPECT_GT(land, 0) << "the land has heights";

  // The vector layer and its icon.
  EXPECT_GE(vectors.size(), 3u);
  // The three records may lie in different packets, so each find is kept with |= and judged after
  // the loop.
  bool line = false, paris = false, icon = false;
  for (const testclient::QuadNode* n : vectors) {
    EXPECT_EQ(n->path.size(), 3u);
    auto vec = fetch(c,
                     "/flatfile?f1c-0" + n->path + "-d." + std::to_string(n->channelTypes[0]) + "." +
                         std::to_string(n->channelVersions[0]),
                     cookie);
    ASSERT_TRUE(vec);
    auto recs = testclient::decodeVector(*testclient::unwrap(*vec));
    ASSERT_TRUE(recs);
    for (const auto& r : *recs) {
      line |= r.type == 7 && r.points.size() == 4;
      paris |= r.type == 8 && r.name == "Paris";
      icon |= r.type == 9 && r.iconName == "star.png";
    }
  }
  EXPECT_TRUE(line && paris && icon);
  auto png = c.Get("/flatfile?lf-0-star.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->body.substr(0, 4), "\x89PNG");

  // Every data request reached the log with its session.
  bool logged = false;
  // The line must match whole: session=ok because the cookie was known, fault=- because no switch
  // is set.
  for (const std::string& l : server->requestLog()) logged |= l == "GET /flatfile?q2-0 200 session=ok fault=-";
  EXPECT_TRUE(logged);
}

TEST_F(DataServerTest, FaultSwitchesSeenFromAClient) {
  // Two servers run on the same database, one plain and one with faults, so a spoiled answer can
  // be held against the right one.
  auto normal = serve();
  dataserver::ServerOptions o;
  std::string error;
  // A switch is written KIND=TARGET, with the milliseconds after a colon for delay. Each names a
  // target of its own, so one server can show them all without one hiding another.
  for (const char* f : {"delay:300=/flatfile?f1-00-i.1", "drop=/flatfile?f1-01-i.1", "403=/flatfile?f1-02-i.1",
                        "404=/flatfile?f1-03-i.1", "corrupt=/flatfile?q2-0", "truncate=/flatfile?f1c-0-t.1",
                        "wrongkey=/flatfile?f1-0-i.1", "oversize=/flatfile?f1c-003-t.1",
                        "bigendian=/flatfile?f1c-002-t.1", "bigendian=/dbRoot.v4", "wrongkey=/svinit"}) {
    dataserver::Fault fault;
    ASSERT_TRUE(dataserver::parseFault(f, fault, error)) << error;
    o.faults.push_back(fault);
  }
  auto faulty = serve(o);
  httplib::Client good("127.0.0.1", normal->port()), bad("127.0.0.1", faulty->port());
  testclient::Login l1(publicKey()), l2(publicKey());
  // A session belongs to the server that gave it, so each server gets its own login and cookie.
  const std::string c1 = logIn(good, l1), c2 = logIn(bad, l2);
  ASSERT_FALSE(c1.empty());
  ASSERT_FALSE(c2.empty());

  auto t0 = std::chrono::steady_clock::now();
  auto delayed = fetch(bad, "/flatfile?f1-00-i.1", c2);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
  // The delay costs time only: the bytes are those of the plain server.
  EXPECT_EQ(delayed, fetch(good, "/flatfile?f1-00-i.1", c1));

  auto dropped = bad.Get("/flatfile?f1-01-i.1", {{"Cookie", c2}});
  // A dropped connection may reach the caller as no answer or as one without a body; either will
  // do.
  EXPECT_TRUE(!dropped || dropped->body.empty()) << "no body arrives";
  int status = 0;
  fetch(bad, "/flatfile?f1-02-i.1", c2, &status);
  EXPECT_EQ(status, 403);
  fetch(bad, "/flatfile?f1-03-i.1", c2, &status);
  EXPECT_EQ(status, 404);

  auto corrupt = fetch(bad, "/flatfile?q2-0", c2);
  ASSERT_TRUE(corrupt);
  EXPECT_EQ(testclient::le32(corrupt->data()), 0x7468DEADu) << "the header survives";
  EXPECT_FALSE(testclient::unwrap(*corrupt)) << "the stream does not";

  auto whole = fetch(good, "/flatfile?f1c-0-t.1", c1), half = fetch(bad, "/flatfile?f1c-0-t.1", c2);
  ASSERT_TRUE(whole && half);
  EXPECT_EQ(half->size(), whole->size() / 2);
  EXPECT_FALSE(testclient::unwrap(*half));

  auto wrong = fetch(bad, "/flatfile?f1-0-i.1", c2);
  ASSERT_TRUE(wrong);
  // FF D8 are the two bytes that open a JPEG. The size is checked first so that the bytes may be
  // read.
  EXPECT_FALSE(wrong->size() > 2 && (*wrong)[0] == 0xFF && (*wrong)[1] == 0xD8) << "no JPEG under the root's key";
  EXPECT_TRUE(testclient::decodeJpeg(*fetch(good, "/flatfile?f1-0-i.1", c1)));

  auto over = fetch(bad, "/flatfile?f1c-003-t.1", c2);
  ASSERT_TRUE(over);
  // The size the header claims, at offset 4: 0x20001 is 131073, one byte more than 128 KiB. unwrap
  // has to refuse it.
  EXPECT_EQ(testclient::le32(over->data() + 4), 0x20001u);
  EXPECT_FALSE(testclient::unwrap(*over));

  auto big = fetch(bad, "/flatfile?f1c-002-t.1", c2);
  ASSERT_TRUE(big);
  // The packet's first word is 0x7468DEAD. The plain server sends it as AD DE 68 74, this one the
  // other way round, and unwrap must read both to the same content.
  EXPECT_EQ(Bytes(big->begin(), big->begin() + 4), (Bytes{0x74, 0x68, 0xDE, 0xAD}));
  EXPECT_EQ(testclient::unwrap(*big), testclient::unwrap(*fetch(good, "/flatfile?f1c-002-t.1", c1)));

  auto bigRoot = bad.Get("/dbRoot.v4");
  ASSERT_TRUE(bigRoot);
  EXPECT_EQ(bigRoot->body.substr(0, 4), "\x4E\x87\x64\x94");
  auto r = testclient::decodeRoot(toBytes(bigRoot->body));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->quadtreeVersion, 1);
  EXPECT_NE(r->text.find("[authServer]"), std::string::npos);

  auto wrongRoot = testclient::decodeRoot(toBytes(bad.Get("/svinit")->body));
  ASSERT_TRUE(wrongRoot);
  // The root carries the key its own text is read with, so a wrong key there spoils the text as
  // well.
  EXPECT_NE(wrongRoot->key, key());
  EXPECT_EQ(wrongRoot->text.find("[authServer]"), std::string::npos) << "the text does not descramble";

  // The log names the faults it applied.
  bool logged = false;
  // The status stays 200: a corrupt answer is still a successful one to HTTP, and only the fault
  // field tells them apart.
  for (const std::string& l : faulty->requestLog()) logged |= l == "GET /flatfile?q2-0 200 session=ok fault=corrupt";
  EXPECT_TRUE(logged);
}

TEST_F(DataServerTest, BadRequestsGetHttpErrors) {
  int64_t now = 1000000;
  // The server's time is this counter, so the test can let a session expire without waiting. It is
  // atomic because the server's threads read it while the test moves it.
  std::atomic<int64_t>* clock = new std::atomic<int64_t>(now);
  dataserver::ServerOptions o;
  o.sessionLifetime = 60;
  o.clock = [clock] { return clock->load(); };
  auto server = serve(o);
  httplib::Client c("127.0.0.1", server->port());
  testclient::Login login(publicKey());
  const std::string cookie = logIn(c, login);
  ASSERT_FALSE(cookie.empty());

  struct Case {
    std::string target;
    int status;
  } cases[] = {
      {"/nothing", 404},
      {"/flatfile?q2-0124", 400},                                  // digit 4
      {"/flatfile?q2-0" + std::string(33, '0'), 400},              // deeper than 32 levels
      {"/flatfile?lf-0-../database.key", 400},                      // no way out of the folder
      {"/flatfile?lf-0-.hidden", 400},
      {"/flatfile?f1-0-i.99999", 400},                              // version above 16 bits
      {"/flatfile?f1-0-i.2", 404},                                  // well-formed, no such version
      {"/flatfile?f1c-0-d.2", 400},
      {"/flatfile?", 400},
      {"/dbRoot.v3", 404},
  };
  for (const Case& k : cases) {
    // A good cookie goes with every request, so the status comes from the target and not from a
    // missing session.
    auto res = c.Get(k.target.c_str(), {{"Cookie", cookie}});
    ASSERT_TRUE(res) << k.target;
    EXPECT_EQ(res->status, k.status) << k.target;
  }
  // Sessions: none, unknown, then expired.
  EXPECT_EQ(c.Get("/flatfile?q2-0")->status, 403);
  EXPECT_EQ(c.Get("/flatfile?q2-0", {{"Cookie", "SessionId=00ff"}})->status, 403);
  // The session is found behind another cookie in the same header.
  EXPECT_EQ(c.Get("/flatfile?q2-0", {{"Cookie", "State=1; " + cookie}})->status, 200);

  // Login messages: a spoiled checksum, bad text, a replay, a wrong password.
  const std::string form = login.loginForm("demo", "demo");
  // The spoiled message is a copy. form itself is not sent yet: below it is accepted once, which
  // shows that the refused copy did not use it up, and refused the second time.
  Bytes spoiled = login.lastMessage;
  spoiled[spoiled.size() - 9] ^= 1;  // inside the triple-DES section
  const char* ct = "application/x-www-form-urlencoded";
  EXPECT_EQ(c.Post("/cgi-bin/client_login", login.formOf("login", spoiled), ct)->status, 400);
  EXPECT_EQ(c.Post("/cgi-bin/client_login", "login=abc", ct)->status, 400);
  EXPECT_EQ(c.Post("/cgi-bin/client_login", "nothing", ct)->status, 400);
  EXPECT_EQ(c.Post("/cgi-bin/client_login", form, ct)->status, 200);
  EXPECT_EQ(c.Post("/cgi-bin/client_login", form, ct)->status, 403) << "a replayed message";
  auto wrong = c.Post("/cgi-bin/client_login", login.loginForm("demo", "wrong"), ct);
  ASSERT_TRUE(wrong);
  // A wrong password is no HTTP error: the answer is a normal encoded reply whose status is 4.
  EXPECT_EQ(login.decodeLoginReply(wrong->body)->status, 4u);
  EXPECT_EQ(c.Post("/cgi-bin/client_login", std::string(200000, 'a'), ct)->status, 413);

  auto first = login.decodeLoginReply(c.Post("/cgi-bin/client_login", login.loginForm("demo", "demo"), ct)->body);
  ASSERT_TRUE(first);
  // The reply tells the client the lifetime set in the options above, 60 s.
  EXPECT_EQ(first->lifetime, 60u);
  EXPECT_EQ(first->accountValue, 1001u);
  *clock += 61;
  // The clock has moved 61 s, one more than the lifetime. The passport from the login outlasts the
  // session and gets a new one without a password, while an unknown passport gets status 2.
  EXPECT_EQ(c.Get("/flatfile?q2-0", {{"Cookie", cookie}})->status, 403) << "expired";
  auto renewed = login.decodeSessionReply(c.Post("/cgi-bin/client_login", login.sessionForm(first->passport), ct)->body);
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->status, 0u);
  EXPECT_EQ(c.Get("/flatfile?q2-0", {{"Cookie", "SessionId=" + renewed->sessionId}})->status, 200);
  EXPECT_EQ(login.decodeSessionReply(c.Post("/cgi-bin/client_login", login.sessionForm("nobody"), ct)->body)->status,
            2u);

  EXPECT_EQ(c.Get("/svinit")->status, 200) << "still serving";
  // The server reads the clock, so it is stopped before the clock is deleted.
  server->stop();
  delete clock;
}

TEST_F(DataServerTest, ManyConcurrentClients) {
  auto server = serve();
  httplib::Client c("127.0.0.1", server->port());
  testclient::Login login(publicKey());
  const std::string cookie = logIn(c, login);
  ASSERT_FALSE(cookie.empty());
  // The file holds the tile as it is sent, still scrambled, so the answers are compared without
  // descrambling.
  const Bytes tile = readAll(*dir_ / "db" / "flatfile" / "f1-0-i.1");
  std::atomic<int> ok{0}, errors{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 24; ++t)
    threads.emplace_back([&, t] {
      // Each thread has a client of its own, so the 24 connections really run side by side.
      httplib::Client cl("127.0.0.1", server->port());
      for (int i = 0; i < 25; ++i) {
        // Adding t shifts the turn of the three targets from thread to thread, so different kinds
        // of request meet at the same time.
        const char* target = (i + t) % 3 == 0 ? "/flatfile?f1-0-i.1" : (i + t) % 3 == 1 ? "/flatfile?q2-0124" : "/svinit";
        auto res = cl.Get(target, {{"Cookie", cookie}});
        // The path with a digit 4 is a bad request, so for that target 400 is the right answer and
        // counts as good.
        bool good = res && (std::string(target) == "/flatfile?q2-0124" ? res->status == 400 : res->status == 200);
        if (good && std::string(target) == "/flatfile?f1-0-i.1") good = toBytes(res->body) == tile;
        (good ? ok : errors)++;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 24 * 25);
  EXPECT_EQ(errors, 0);
}

// A raw connection, for clients no HTTP library would be.
struct Raw {
  // Stays -1 when the connection failed; send then returns false and receive an empty string at
  // once.
  int fd = -1;
  explicit Raw(int port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~Raw() {
    if (fd >= 0) close(fd);
  }
  // With MSG_NOSIGNAL a closed peer makes send fail instead of ending the test program with
  // SIGPIPE. A text sent only in part counts as failed too.
  bool send(const std::string& s) { return fd >= 0 && ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size()); }
  // What arrives until the peer closes or `ms` pass; `closed` tells which.
  std::string receive(int ms, bool* closed = nullptr) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (closed) *closed = false;
    while (fd >= 0) {
      // The end is fixed once and the wait shrinks towards it, so a peer that sends a byte now and
      // then cannot stretch the time.
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      pollfd p{fd, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) != 1) break;
      char buf[4096];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      // 0 is an orderly close and a negative value an error such as a reset; both mean that
      // nothing more will come.
      if (n <= 0) {
        if (closed) *closed = true;
        break;
      }
      out.append(buf, size_t(n));
    }
    return out;
  }
};

TEST_F(DataServerTest, ServingGoesOnWhileClientsStall) {
  dataserver::ServerOptions o;
  o.limits.requestMs = 1500;
  auto server = serve(o);
  // More stalled clients than workers, each sending a header byte now and then.
  std::vector<std::unique_ptr<Raw>> stalled;
  for (int i = 0; i < 40; ++i) {
    stalled.push_back(std::make_unique<Raw>(server->port()));
    // The empty line that ends a head is missing, so the service keeps waiting for the rest of the
    // request.
    ASSERT_TRUE(stalled.back()->send("GET /svinit HTTP/1.1\r\nHost: x\r\n"));
  }
  std::atomic<bool> stop{false};
  std::thread drip([&] {
    while (!stop) {
      // A byte every 300 ms comes far more often than the 1500 ms limit, so a limit that only
      // measured silence would never end these requests.
      for (auto& r : stalled) r->send("X");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  httplib::Client c("127.0.0.1", server->port());
  c.set_read_timeout(10);
  auto t0 = std::chrono::steady_clock::now();
  auto res = c.Get("/svinit");
  const auto waited = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The stalled requests are cut off only after 1500 ms, so an answer within 1000 ms cannot owe
  // its worker to one of them being ended.
  EXPECT_LT(waited, std::chrono::milliseconds(1000)) << "a stalled client holds no worker";

  // The whole request has a deadline, however often a byte comes.
  bool closed = false;
  const std::string answer = stalled[0]->receive(4000, &closed);
  stop = true;
  drip.join();
  EXPECT_TRUE(closed) << "the dripping client is cut off";
  EXPECT_EQ(answer.rfind("HTTP/1.1 408", 0), 0u) << answer;
}

TEST_F(DataServerTest, ConnectionsPerClientAndHeaderSizeAreBounded) {
  dataserver::ServerOptions o;
  o.limits.perClient = 4;
  auto server = serve(o);
  {
    std::vector<std::unique_ptr<Raw>> held;
    for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<Raw>(server->port()));
    // Gives the service time to accept and count the four before the next one comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // It is turned away for its number alone: it gets its 503 without having sent a byte.
    Raw fifth(server->port());
    bool closed = false;
    EXPECT_EQ(fifth.receive(2000, &closed).rfind("HTTP/1.1 503", 0), 0u);
    EXPECT_TRUE(closed);
  }
  // The held connections were closed at the end of the block; the service needs a moment to
  // notice.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(httplib::Client("127.0.0.1", server->port()).Get("/svinit")->status, 200) << "the count goes down";

  // A head of the bound passes, one byte more gets 431; so do many short lines.
  // Padding lines of 4000 bytes (a single line has a bound of its own), then one to fill up.
  auto padded = [&](size_t total) {
    std::string r = "GET /svinit HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    while (total - r.size() > 4000 + 12) r += "X-Pad: " + std::string(4000 - 9, 'a') + "\r\n";
    return r + "X-Pad: " + std::string(total - r.size() - 11, 'a') + "\r\n\r\n";
  };
  struct Case {
    std::string request;
    const char* status;
  } cases[] = {
      {padded(o.limits.maxHead), "HTTP/1.1 200"},
      {padded(o.limits.maxHead + 1), "HTTP/1.1 431"},
  };
  for (const Case& k : cases) {
    Raw r(server->port());
    ASSERT_TRUE(r.send(k.request));
    EXPECT_EQ(r.receive(3000).substr(0, 12), k.status) << k.request.size();
  }
  Raw lines(server->port());
  lines.send("GET /svinit HTTP/1.1\r\n");
  std::string many;
  // 20000 lines of 8 bytes are 160000 bytes. No single line is long, so it is their sum that is
  // refused.
  for (int i = 0; i < 20000; ++i) many += "X-A: b\r\n";
  lines.send(many);  // may fail part way once the service has answered and closed
  EXPECT_EQ(lines.receive(3000).substr(0, 12), "HTTP/1.1 431");
}

TEST_F(DataServerTest, ErrorAnswersCloseAtOnceAndLinesHaveTheDocumentedBounds) {
  auto server = serve();
  const dataserver::ConnectionLimits limits;
  // A request line or a header line of `total` bytes with its CRLF.
  auto requestLine = [](size_t total) {
    const std::string start = "GET /nothing?", end = " HTTP/1.1\r\n";
    // The fixed parts take 13 and 11 bytes, so a total of 100 leaves 76 letters. In a header line
    // the name and the CRLF take 9.
    return start + std::string(total - start.size() - end.size(), 'a') + end;
  };
  auto headerLine = [](size_t total) { return "X-Pad: " + std::string(total - 9, 'a') + "\r\n"; };
  struct Case {
    const char* what;
    std::string request;
    const char* status;
    bool refused;  // the request could not be read: the connection closes whatever it asked
  } cases[] = {
      {"a header line of the bound", "GET /svinit HTTP/1.1\r\n" + headerLine(limits.maxLine) + "\r\n", "HTTP/1.1 200",
       false},
      {"a header line one byte longer", "GET /svinit HTTP/1.1\r\n" + headerLine(limits.maxLine + 1) + "\r\n",
       "HTTP/1.1 431", true},
      {"a request line of the bound", requestLine(limits.maxLine) + "\r\n", "HTTP/1.1 404", false},
      {"a request line one byte longer", requestLine(limits.maxLine + 1) + "\r\n", "HTTP/1.1 414", true},
      {"a request line that is no request", "HELLO THERE\r\nHost: x\r\n\r\n", "HTTP/1.1 400", true},
      {"a request line without a version", "GET /svinit\r\nHost: x\r\n\r\n", "HTTP/1.1 400", true},
  };
  for (const Case& k : cases)
    for (const bool close : {false, true}) {
      std::string request = k.request;
      const size_t firstLine = request.find("\r\n") + 2;
      // The line goes in right after the request line, so each case runs once with a connection
      // meant to persist and once with one the client wants closed.
      if (close) request.insert(firstLine, "Connection: close\r\n");
      Raw r(server->port());
      ASSERT_TRUE(r.send(request)) << k.what;
      bool closed = false;
      const auto t0 = std::chrono::steady_clock::now();
      // A connection that should stay open is watched for 500 ms only, since receive would
      // otherwise wait out its whole time. One that should close gets 2 s, but has to be done
      // within 1500 ms.
      const std::string answer = r.receive(k.refused || close ? 2000 : 500, &closed);
      EXPECT_EQ(answer.substr(0, 12), k.status) << k.what;
      if (k.refused || close) {
        EXPECT_TRUE(closed) << k.what << (close ? ", asked to close" : "") << ": closed at once, not when idle";
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500)) << k.what;
      }
    }
  EXPECT_EQ(httplib::Client("127.0.0.1", server->port()).Get("/svinit")->status, 200) << "still serving";
}

TEST_F(DataServerTest, AClientReconnectingAfterItsLastKeptAliveAnswerFindsItsPlace) {
  dataserver::ServerOptions o;
  // With one place for each client and two requests on a connection, every second answer closes
  // and the next request needs a new connection: 1000 requests take about 500 of them. A place
  // given back only after the closing answer was sent would now and then show up as a 503.
  o.limits.perClient = 1;
  o.limits.keepAliveRequests = 2;
  auto server = serve(o);
  // The client reconnects as soon as it has read an answer that closes: the
  // service's count of its connections must already be down by then.
  httplib::Client c("127.0.0.1", server->port());
  c.set_keep_alive(true);
  int refused = 0, failed = 0;
  for (int i = 0; i < 1000; ++i) {
    auto res = c.Get("/svinit");
    if (!res)
      ++failed;
    else if (res->status == 503)
      ++refused;
    else
      EXPECT_EQ(res->status, 200);
  }
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(failed, 0);
}

TEST_F(DataServerTest, TheRequestLogIsBoundedInBytesAndCutsWhatClientsSend) {
  dataserver::ServerOptions o;
  o.logBytes = 64 * 1024;
  auto server = serve(o);
  httplib::Client c("127.0.0.1", server->port());
  testclient::Login login(publicKey());
  const char* ct = "application/x-www-form-urlencoded";
  ASSERT_TRUE(c.Get("/svinit"));
  // Long targets and a long name, as anyone without an account may send.
  const std::string longName(5000, 'n');
  ASSERT_TRUE(c.Post("/cgi-bin/client_login", login.loginForm(longName, "pw"), ct));
  ASSERT_TRUE(c.Get("/cgi-bin/session_check", {{"X-Original-URI", "/flatfile?" + std::string(7000, 'o')}}));
  for (int i = 0; i < 300; ++i) {
    // 300 targets of more than 7000 bytes are over 2 million bytes, far beyond the log's 65536.
    // Each target holds an x, which is no digit of a path, hence the 400.
    auto res = c.Get(("/flatfile?q2-0" + std::string(7000, 'x') + std::to_string(i)).c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
  }
  const std::vector<std::string> log = server->requestLog();
  ASSERT_GE(log.size(), 3u);
  // The first request is still the first line after more than 300 others, so a full log keeps its
  // beginning and not its end.
  EXPECT_EQ(log[0], "GET /svinit 200 session=none fault=-") << "a short line is whole";
  size_t bytes = 0, longest = 0;
  for (const std::string& l : log) {
    bytes += l.size();
    longest = std::max(longest, l.size());
  }
  EXPECT_LE(bytes, o.logBytes);
  EXPECT_GT(bytes, o.logBytes / 2) << "the log fills up to its bound";
  // Leaves room for three parts sent by the client, each cut to the bound, and 100 bytes for the
  // fixed words around them.
  EXPECT_LE(longest, 3 * dataserver::kLoggedPartMax + 100);
  EXPECT_EQ(log[1].find("POST /cgi-bin/client_login 200 session=none fault=- note=login_refused:_nnn"), 0u) << log[1];
  EXPECT_EQ(log[3].find("GET /flatfile?q2-0xxx"), 0u) << log[3];
  EXPECT_NE(log[3].find("... 400 session=none"), std::string::npos) << "a cut target is marked: " << log[3];
}

TEST_F(DataServerTest, AStrangersWrongPasswordsLockOutNeitherTheOwnerNorOtherNames) {
  dataserver::ServerOptions o;
  o.trustedProxies = {"127.0.0.1"};  // the test names the client's address as a front would
  auto server = serve(o);
  httplib::Client c("127.0.0.1", server->port());
  testclient::Login login(publicKey());
  // The login's answer from an address: its status (0 accepted, 4 refused), or -HTTP status.
  auto logInFrom = [&](const std::string& address, const std::string& user, const std::string& password) {
    auto res = c.Post("/cgi-bin/client_login", {{"X-Real-IP", address}}, login.loginForm(user, password),
                      "application/x-www-form-urlencoded");
    if (!res) return -1;
    if (res->status != 200) return -res->status;
    auto reply = login.decodeLoginReply(res->body);
    return reply ? int(reply->status) : -2;
  };
  const dataserver::LoginOptions limits;
  const std::string stranger = "198.51.100.7", owner = "203.0.113.5";
  // These guesses use up what one address may get wrong on one name. Each of them still gets a
  // normal reply with status 4.
  for (int i = 0; i < limits.failuresPerClientAndName; ++i) EXPECT_EQ(logInFrom(stranger, "demo", "guess"), 4) << i;
  struct Case {
    const char* what;
    std::string address, user, password;
    int result;
  } cases[] = {
      {"the guessing address is held back on that name", stranger, "demo", "demo", -429},
      {"the owner at an address of their own is not", owner, "demo", "demo", 0},
      {"nor is the guessing address on another name", stranger, "nobody", "guess", 4},
  };
  for (const Case& k : cases) EXPECT_EQ(logInFrom(k.address, k.user, k.password), k.result) << k.what;
  // Past the bound of one address every login of it waits; the owner's do not.
  for (int i = limits.failuresPerClientAndName + 1; i < limits.failuresPerClient; ++i)
    EXPECT_EQ(logInFrom(stranger, "name" + std::to_string(i), "guess"), 4) << i;
  // The address now has failuresPerClient failures: those on demo, one on nobody and one for each
  // name in the loop. The login answered with 429 is not among them. Every name in the loop was
  // new, so it is the address's sum that holds this one back.
  EXPECT_EQ(logInFrom(stranger, "somebody", "guess"), -429);
  EXPECT_EQ(logInFrom(owner, "demo", "demo"), 0);
}

TEST_F(DataServerTest, ChangedAndRemovedAccountsLoseTheirSessionsAtOnce) {
  // A database of its own: the test rewrites its accounts.
  const fs::path db = *dir_ / "accountsdb";
  fs::remove_all(db);
  fs::create_directories(db / "flatfile");
  // Copies what a server needs to start, apart from the accounts, which each case writes itself.
  for (const char* f : {"database.key", "settings.txt", "service.key", "service.pub"})
    fs::copy_file(*dir_ / "db" / f, db / f);
  fs::copy_file(*dir_ / "db" / "flatfile" / "q2-0", db / "flatfile" / "q2-0");
  // Each password equals its account's name; the session helper below relies on that when it logs
  // in.
  const dataserver::Account demo{"demo", dataserver::hashPassword("demo"), 1001},
      alice{"alice", dataserver::hashPassword("alice"), 1002};
  auto writeAccounts = [&](const std::vector<dataserver::Account>& accounts) {
    std::string text, error;
    for (const auto& a : accounts) text += dataserver::accountLine(a);
    ASSERT_TRUE(dataserver::writePrivateFile((db / "accounts.new").string(), text, error)) << error;
    // The rename swaps the file in one step, so a server looking at that moment finds either the
    // old accounts or the new ones, never half a file.
    fs::rename(db / "accounts.new", db / "accounts.txt");  // as an editor saves: a new file in its place
  };
  struct Case {
    const char* what;
    std::vector<dataserver::Account> after;
    int demoStatus, aliceStatus;
  } cases[] = {
      {"demo's password changed", {{"demo", dataserver::hashPassword("new"), 1001}, alice}, 403, 200},
      {"alice removed", {demo}, 200, 403},
      {"nothing changed", {demo, alice}, 200, 200},
  };
  for (const Case& k : cases) {
    // Every case starts again from both accounts, since the one before may have left others. The
    // last case replaces the file with the same content: a new file alone must not end a session.
    writeAccounts({demo, alice});
    std::atomic<int64_t> now{1000000};
    dataserver::ServerOptions o;
    o.dbDir = db.string();
    // The server reads now through this reference; now is declared before the server, so it
    // outlives it.
    o.clock = [&now] { return now.load(); };
    dataserver::DataServer server(o);
    std::string error;
    ASSERT_TRUE(server.bind(error)) << error;
    server.start();
    httplib::Client c("127.0.0.1", server.port());
    testclient::Login login(publicKey());
    auto session = [&](const std::string& user) {
      auto res = c.Post("/cgi-bin/client_login", login.loginForm(user, user), "application/x-www-form-urlencoded");
      auto reply = res ? login.decodeLoginReply(res->body) : std::nullopt;
      return reply && reply->status == 0 ? "SessionId=" + reply->sessionId : std::string();
    };
    const std::string demoCookie = session("demo"), aliceCookie = session("alice");
    ASSERT_FALSE(demoCookie.empty()) << k.what;
    ASSERT_FALSE(aliceCookie.empty()) << k.what;
    auto status = [&](const std::string& cookie) {
      auto res = c.Get("/flatfile?q2-0", {{"Cookie", cookie}});
      return res ? res->status : -1;
    };
    EXPECT_EQ(status(demoCookie), 200) << k.what;
    EXPECT_EQ(status(aliceCookie), 200) << k.what;
    writeAccounts(k.after);
    now += 2;  // the file is looked at once a second
    // Data requests alone, no login in between.
    for (int i = 0; i < 3; ++i) {
      // Asked three times, because a lost session must stay lost and a kept one must stay good
      // after the accounts were read again.
      EXPECT_EQ(status(demoCookie), k.demoStatus) << k.what << " " << i;
      EXPECT_EQ(status(aliceCookie), k.aliceStatus) << k.what << " " << i;
    }
    server.stop();
  }
  fs::remove_all(db);
}

TEST_F(DataServerTest, TheLogEscapesWhatClientsSendAndSecretsAreOwnerOnly) {
  auto server = serve();
  httplib::Client c("127.0.0.1", server->port());
  testclient::Login login(publicKey());
  // Sent behind a line feed as part of the user name. Written to the log as it came, it would
  // stand as a line of its own that looks like a real request.
  const std::string forged = "GET /flatfile?q2-0 200 session=ok fault=-";
  auto res = c.Post("/cgi-bin/client_login", login.loginForm("x\n" + forged, "pw"), "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  bool escaped = false;
  for (const std::string& l : server->requestLog()) {
    EXPECT_NE(l, forged) << "no forged line";
    EXPECT_EQ(l.find('\n'), std::string::npos);
    // The doubled backslash is one character: the line feed has to appear in the log as the text
    // \x0a.
    escaped |= l.find("login_refused:_x\\x0aGET") != std::string::npos;
  }
  EXPECT_TRUE(escaped);
  for (const char* f : {"accounts.txt", "service.key"}) {
    struct stat st;
    ASSERT_EQ(stat((*dir_ / "db" / f).c_str(), &st), 0);
    // The mask drops the file type and leaves the nine permission bits, of which only the owner's
    // read and write may be set.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
}

// Runs the program with arguments; its first output line and its pid.
struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
  std::string firstLine() {
    char buf[256] = {};
    return fgets(buf, sizeof buf, out) ? std::string(buf) : std::string();
  }
  // Gives the exit code, or -1 when a signal ended the program. The pipe is closed only after the
  // child has ended, so the child never writes to a pipe without a reader.
  int wait() {
    int st = 0;
    waitpid(pid, &st, 0);
    if (out) fclose(out);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
};
Child spawn(const std::vector<std::string>& args) {
  int fd[2];
  Child c;
  if (pipe(fd) != 0) return c;
  c.pid = fork();
  if (c.pid == 0) {
    // Standard output goes into the pipe and error messages to /dev/null, so that out holds only
    // what the program prints as its answer.
    dup2(fd[1], 1);
    int null = open("/dev/null", 1);
    dup2(null, 2);
    close(fd[0]);
    std::vector<char*> argv{const_cast<char*>(DATASERVER_BIN)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. 127 is none of the codes the tests expect, so a program that
    // cannot be run does not pass for one that refused.
    _exit(127);
  }
  // The parent has to give up its writing end, or reading the help text to its end would never
  // finish.
  close(fd[1]);
  c.out = fdopen(fd[0], "r");
  return c;
}

TEST_F(DataServerTest, CommandLine) {
  Child help = spawn({"--help"});
  std::string text, line;
  char buf[256];
  while (fgets(buf, sizeof buf, help.out)) text += buf;
  EXPECT_EQ(help.wait(), 0);
  for (const char* k : {"delay:MS", "drop", "403", "404", "corrupt", "truncate", "wrongkey", "oversize"})
    EXPECT_NE(text.find(k), std::string::npos) << k;

  const std::string world = (*dir_ / "world.jpg").string(), x = (*dir_ / "x").string(),
                    db = (*dir_ / "db").string();
  // Mistakes in the command line itself end with 2, while a well-formed command that fails at its
  // work ends with 1, as below. The level 4294967302 is 2 to the 32nd plus 6: cut to 32 bits it
  // would pass as 6.
  const std::vector<std::string> refused[] = {
      {"build", "--image", world, "--out", x, "--levels", "0"},
      {"build", "--image", world, "--out", x, "--levels", "13"},
      {"build", "--image", world, "--out", x, "--levels", "4294967302"},
      {"build", "--image", world},
      {"serve", "--db", db, "--port", "65536"},
      {"serve", "--db", db, "--fault", "melt=/x"},
      {"serve", "--db", db, "--fault", "delay:60001=/x"},
      {"serve", "--db", db, "--fault", "404"},
      {"serve", "--auth-only", "--db", db, "--fault", "403=/x"},
      {"nginx"},
      {"nginx", "--db", db, "--public-port", "0"},
      {"nginx", "--db", db, "--listen"},
      {"melt"},
  };
  for (const auto& args : refused) EXPECT_EQ(spawn(args).wait(), 2) << args.back();
  EXPECT_EQ(spawn({"build", "--image", (*dir_ / "missing.jpg").string(), "--out", x}).wait(), 1);
  EXPECT_EQ(spawn({"serve", "--db", (*dir_ / "missing").string()}).wait(), 1);
  EXPECT_EQ(spawn({"serve", "--auth-only", "--db", db, "--address", "localhost"}).wait(), 1);
  EXPECT_EQ(spawn({"nginx", "--db", (*dir_ / "missing").string(), "--out", x}).wait(), 1);
  EXPECT_EQ(spawn({"nginx", "--db", db, "--listen", "80;", "--out", x}).wait(), 1);
  // x was the output folder of the refused builds and of the failed commands, so none of them may
  // create it before its checks are done.
  EXPECT_FALSE(fs::exists(x));
  const std::string small = (*dir_ / "small").string();
  EXPECT_EQ(spawn({"build", "--image", (*dir_ / "world.jpg").string(), "--out", small, "--levels", "2"}).wait(), 0);
  EXPECT_TRUE(fs::exists(fs::path(small) / "flatfile" / "q2-0"));
  EXPECT_EQ(spawn({"nginx", "--db", small}).wait(), 0);
  for (const char* f : {"nginx.conf", "solvane-site.conf", "root/dbRoot.v4", "root/svpriv"})
    EXPECT_TRUE(fs::exists(fs::path(small) / "nginx" / f)) << f;

  const std::string log = (*dir_ / "requests.log").string();
  Child s = spawn({"serve", "--db", small, "--port", "0", "--log", log});
  // Port 0 lets the system choose, and the chosen one is read from this line. Waiting for it also
  // makes sure that the service listens before the client connects.
  line = s.firstLine();
  int port = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "listening on 127.0.0.1:%d", &port), 1) << line;
  httplib::Client c("127.0.0.1", port);
  auto res = c.Get("/svinit");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  kill(s.pid, SIGTERM);
  // SIGTERM has to lead to an orderly exit with 0; a program ended by the signal itself would give
  // -1. The log is read only after that.
  EXPECT_EQ(s.wait(), 0);
  std::ifstream lf(log);
  std::getline(lf, line);
  EXPECT_EQ(line, "GET /svinit 200 session=none fault=-");
}

}  // namespace
