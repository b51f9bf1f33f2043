/*
 * Cuts a world image into a quadtree of tiles and writes them, with the packets describing them,
 * into a database directory. buildDatabase checks the options, loads the image, draws a random key
 * and writes the key, account and settings files. Builder::run then writes imagery and terrain
 * level by level on a few threads, followed by the vector packets, the quadtree packets and the
 * icon. The key must be set before run starts, since image tiles and packets are scrambled with
 * it. The quadtree records announce what the other steps write, so both sides have to apply the
 * same level rules.
 */
#include "DatabaseBuilder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <zlib.h>

#include <openssl/rand.h>

#include "LoginService.h"
#include "Packets.h"
#include "WorldImage.h"

namespace fs = std::filesystem;

namespace dataserver {

namespace {

// The provider of every imagery tile, named in the settings' provider table.
constexpr uint8_t kImageryProvider = 7;

// A tile of a square world running from -1 to 1 both ways, where one unit is 180 degrees and the
// poles lie at y -0.5 and 0.5. At level 2 a side is 0.5, so rows 0 and 3 lie beyond the poles and
// only rows 1 and 2 are on the globe.
struct Tile {
  int level;
  uint32_t col, row;
  double side() const { return 2.0 / double(1u << level); }
  double x0() const { return -1 + col * side(); }
  double y0() const { return -1 + row * side(); }
  // Only tiles that touch latitudes -90..90 exist.
  bool onGlobe() const { return y0() + side() > -0.5 && y0() < 0.5; }
  // Wholly between the poles: a tile reaching past one has no mesh, as its
  // grid would fold over the pole onto the far side.
  bool insideGlobe() const { return y0() >= -0.5 && y0() + side() <= 0.5; }
  // Quadrants run counterclockwise from the lower left: 0 lower left, 1 lower right, 2 upper
  // right, 3 upper left. Column 2, row 1 with q = 2 gives column 5, row 3. The child flags and the
  // mesh slots follow this order too.
  Tile child(int q) const { return {level + 1, 2 * col + (q == 1 || q == 2), 2 * row + (q == 2 || q == 3)}; }
  std::string path() const { return pathText(level, col, row); }
};

// Positions are in degrees and get divided by 180 to reach tile units. The order of the table
// matters: writeVectors draws its line from entry 0 to entry 1.
struct Feature {
  double lon, lat;
  const char* name;
  const char* text;
};
// A few sites; the line and the icon site lie in the tile of the first two.
const Feature kSites[] = {
    {2.3522, 48.8566, "Paris", "Capital of France"},
    {13.405, 52.52, "Berlin", "Capital of Germany"},
    {8.5417, 47.3769, "Z\xC3\xBCrich", "Largest city of Switzerland"},
    {139.6917, 35.6895, "T\xC5\x8Dky\xC5\x8D", "Capital of Japan"},
    {-74.006, 40.7128, "New York", "Largest city of the United States"},
    {151.2093, -33.8688, "Sydney", "Largest city of Australia"},
};

bool writeFile(const fs::path& p, const void* data, size_t n, std::string& error) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char*>(data), std::streamsize(n));
  // Closing before the test matters, because buffered bytes may fail only when they are flushed. A
  // file that did not open is caught by the same test.
  f.close();
  if (!f) {
    error = "cannot write " + p.string();
    return false;
  }
  return true;
}
bool writeFile(const fs::path& p, const Bytes& b, std::string& error) { return writeFile(p, b.data(), b.size(), error); }
bool writeFile(const fs::path& p, const std::string& s, std::string& error) {
  return writeFile(p, s.data(), s.size(), error);
}

// A small star icon as an RGBA PNG.
Bytes starPng() {
  const int n = 32;
  Bytes raw;
  for (int y = 0; y < n; ++y) {
    // PNG wants a filter byte before each row; 0 means unfiltered. A row is therefore 1 + 32 * 4 =
    // 129 bytes.
    raw.push_back(0);
    for (int x = 0; x < n; ++x) {
      double dx = x - 15.5, dy = y - 15.5, a = std::atan2(dy, dx), r = std::hypot(dx, dy);
      // The outline swings five times between radius 3 and 15 around the centre at 15.5, so the
      // points stay inside the 32 pixels.
      double edge = 9 + 6 * std::cos(5 * a);
      bool in = r < edge;
      raw.insert(raw.end(), {255, 210, 0, uint8_t(in ? 255 : 0)});
    }
  }
  // compressBound gives the worst-case size; compress2 then replaces clen with the real one, to
  // which the buffer is cut.
  uLongf clen = compressBound(uLong(raw.size()));
  Bytes z(clen);
  compress2(z.data(), &clen, raw.data(), uLong(raw.size()), 9);
  z.resize(clen);
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Appends length, type, data and checksum. The checksum covers type and data but not the length,
  // hence start is taken after the length is written.
  auto chunk = [&](const char* type, const Bytes& data) {
    putU32BE(png, uint32_t(data.size()));
    size_t start = png.size();
    putBytes(png, type, 4);
    putBytes(png, data.data(), data.size());
    putU32BE(png, uint32_t(crc32(0, png.data() + start, uInt(png.size() - start))));
  };
  Bytes ihdr;
  putU32BE(ihdr, n);
  putU32BE(ihdr, n);
  // Eight bits per channel, colour type 6 (RGBA), then default compression, default filtering and
  // no interlacing.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", z);
  chunk("IEND", {});
  return png;
}

// Samples the terrain on a 9 by 9 grid spanning the tile, edges included, which makes 81 vertices
// and 128 triangles. Vertices store grid steps, to be scaled by dx and dy from the corner x0, y0.
Mesh gridMesh(const WorldImage& world, const Tile& t) {
  Mesh m;
  const int n = 8;
  m.x0 = t.x0();
  m.y0 = t.y0();
  m.dx = m.dy = t.side() / n;
  m.level = t.level;
  for (int gy = 0; gy <= n; ++gy)
    for (int gx = 0; gx <= n; ++gx)
      m.vertices.push_back({uint8_t(gx), uint8_t(gy), terrainHeight(world, m.x0 + gx * m.dx, m.y0 + gy * m.dy)});
  for (int gy = 0; gy < n; ++gy)
    for (int gx = 0; gx < n; ++gx) {
      // Vertices lie row by row, nine to a row. The cell at gx = 2, gy = 1 has a = 11, b = 12, c =
      // 21 and d = 20, and both triangles share the diagonal a-c and wind the same way.
      uint16_t a = uint16_t(gy * (n + 1) + gx), b = uint16_t(a + 1), c = uint16_t(a + n + 2), d = uint16_t(a + n + 1);
      m.faces.push_back({a, b, c});
      m.faces.push_back({a, c, d});
    }
  return m;
}

class Builder {
 public:
  Builder(const BuildOptions& o, WorldImage& w) : opt_(o), world_(w), dir_(fs::path(o.outDir) / "flatfile") {}

  bool run(std::string& error) {
    fs::create_directories(dir_);
    // Vector data sits at level 3, or at the deepest level of a shallower tree. This must be set
    // before tileOf is called, which reads it.
    vectorLevel_ = std::min(3, opt_.levels - 1);
    // The set merges sites that share a tile: at level 3 Paris, Berlin and Zürich all fall into
    // column 4, row 5, and get one packet.
    for (const Feature& f : kSites) vectorTiles_.insert(tileOf(f.lon, f.lat).path());

    std::vector<Tile> level{{0, 0, 0}};
    for (int l = 0; l < opt_.levels; ++l) {
      std::atomic<size_t> next{0};
      std::atomic<bool> failed{false};
      std::string firstError;
      std::mutex m;
      // Each worker takes the next unclaimed index until the level is used up or some worker has
      // failed. writeTile thus runs on several threads at once, so anything it shares must bear
      // that.
      auto work = [&] {
        std::string e;
        for (size_t i; (i = next++) < level.size() && !failed;) {
          if (!writeTile(level[i], e)) {
            std::lock_guard<std::mutex> g(m);
            // Only the first failure keeps its message; the lock covers the string, which is read
            // again only after the joins.
            if (!failed.exchange(true)) firstError = e;
          }
        }
      };
      // hardware_concurrency may return 0 when the count is unknown, hence the lower bound. The
      // calling thread works too, so one thread fewer is started.
      unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
      std::vector<std::thread> pool;
      for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work);
      work();
      for (auto& t : pool) t.join();
      if (failed) {
        error = firstError;
        return false;
      }
      if (opt_.progress)
        *opt_.progress << "level " << l << ": " << level.size() << " tiles, " << files_ << " files written" << std::endl;
      // Children beyond the poles are dropped here, so the levels grow as 1, 4, 8, 32, 128 tiles.
      std::vector<Tile> below;
      for (const Tile& t : level)
        for (int q = 0; q < 4; ++q)
          if (Tile c = t.child(q); c.onGlobe()) below.push_back(c);
      level.swap(below);
    }
    if (!writeVectors(error) || !writeQuadtree({0, 0, 0}, error)) return false;
    return writeFileCounted(dir_ / "lf-0-star.png", starPng(), error);
  }

  size_t files() const { return files_; }

 private:
  Tile tileOf(double lon, double lat) const {
    double s = 2.0 / double(1u << vectorLevel_);
    uint32_t n = 1u << vectorLevel_;
    // The clamp keeps the far edge in the last tile: at level 3 a longitude of 180 would give
    // column 8, which becomes 7.
    return {vectorLevel_, std::min(n - 1, uint32_t((lon / 180 + 1) / s)), std::min(n - 1, uint32_t((lat / 180 + 1) / s))};
  }

  bool writeFileCounted(const fs::path& p, const Bytes& b, std::string& e) {
    if (!writeFile(p, b, e)) return false;
    ++files_;
    return true;
  }

  // Decides which children exist, both for the meshes and for the child bits of the records, so
  // the two cannot disagree.
  bool hasChild(const Tile& t, int q) const { return t.level + 1 < opt_.levels && t.child(q).onGlobe(); }

  // The imagery tile of a node and, at even levels with levels below, the
  // terrain packet with the meshes of its children and grandchildren.
  bool writeTile(const Tile& t, std::string& e) {
    Bytes jpeg = encodeJpeg(world_.renderTile(t.level, t.col, t.row), 85);
    scramble(jpeg, key_);
    if (!writeFileCounted(dir_ / ("f1-0" + t.path() + "-i.1"), jpeg, e)) return false;
    if (t.level % 2 || t.level + 1 >= opt_.levels) return true;
    // Slots 0 to 3 hold the children, and 4 + 4 * q + k holds grandchild k of child q; q = 2, k =
    // 3 lands in slot 15. A slot stays empty where the tile does not exist or reaches past a pole.
    std::array<Bytes, 20> meshes;
    for (int q = 0; q < 4; ++q) {
      if (!hasChild(t, q)) continue;
      Tile c = t.child(q);
      // The walk refines a meshed tile only where all four children have
      // meshes, so meshes start at the level whose tiles lie between the poles.
      if (c.insideGlobe()) meshes[q] = encodeMesh(gridMesh(world_, c));
      for (int k = 0; k < 4; ++k)
        if (hasChild(c, k) && c.child(k).insideGlobe()) meshes[4 + 4 * q + k] = encodeMesh(gridMesh(world_, c.child(k)));
    }
    Bytes packet = wrapBody(encodeTerrainBody(meshes));
    scramble(packet, key_);
    return writeFileCounted(dir_ / ("f1c-0" + t.path() + "-t.1"), packet, e);
  }

  bool writeVectors(std::string& e) {
    for (const std::string& path : vectorTiles_) {
      std::vector<VectorSite> sites;
      std::vector<VectorLine> lines;
      std::vector<VectorIconSite> icons;
      for (const Feature& f : kSites)
        if (tileOf(f.lon, f.lat).path() == path)
          sites.push_back({f.name, f.text, "", "", {f.lon / 180, f.lat / 180, 0}, 0});
      // The tile of the first site also carries the line and the icon. An icon names its image
      // file, which run writes under the lf-0- prefix.
      if (tileOf(kSites[0].lon, kSites[0].lat).path() == path) {
        VectorLine l{"Paris \xE2\x80\x93 Berlin", {}, 0};
        // Points are interpolated in degrees and lifted by a sine arch that vanishes at both ends.
        // At k = 0.3 the lift is about 0.65 degrees, giving longitude 5.67 and latitude 50.60
        // before the division by 180.
        for (double k : {0.0, 0.3, 0.7, 1.0})
          l.points.push_back({(kSites[0].lon + k * (kSites[1].lon - kSites[0].lon)) / 180,
                              (kSites[0].lat + k * (kSites[1].lat - kSites[0].lat) + 0.8 * std::sin(k * M_PI)) / 180,
                              0});
        lines.push_back(l);
        icons.push_back({"Greenwich", "star.png", "Royal Observatory, prime meridian", {0.0, 51.4769 / 180, 0}, 0});
      }
      Bytes packet = wrapBody(encodeVectorBody(lines, sites, icons));
      scramble(packet, key_);
      if (!writeFileCounted(dir_ / ("f1c-0" + path + "-d." + std::to_string(kVectorChannel) + ".1"), packet, e))
        return false;
    }
    return true;
  }

  void neighbours(const Tile& t, std::array<uint8_t, 8>& out) const {
    static const int d[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
    const int64_t n = int64_t(1) << t.level;
    for (int i = 0; i < 8; ++i) {
      // Columns wrap around the globe while rows do not: at level 3, column 0 has column 7 to its
      // left. Signed 64-bit values keep column 0 minus 1 from wrapping as unsigned.
      int64_t c = ((int64_t(t.col) + d[i][0]) % n + n) % n, r = int64_t(t.row) + d[i][1];
      out[i] = (r >= 0 && r < n && Tile{t.level, uint32_t(c), uint32_t(r)}.onGlobe()) ? 1 : 0;
    }
  }

  QuadRecord record(const Tile& t, int packetLevel) const {
    QuadRecord r;
    for (int q = 0; q < 4; ++q)
      if (hasChild(t, q)) r.flags |= uint8_t(1 << q);
    // This test has to come before the imagery flag is added, as a nonzero value here means that
    // the tile has children. With a packet starting at level 0, tiles of level 4 that have
    // children point to packets of their own.
    if (r.flags && t.level == packetLevel + kPacketDepth) {
      r.flags |= kChildPacket;
      r.childVersion = 1;
    }
    r.flags |= kHasImagery;
    r.imageryVersion = 1;
    r.provider = kImageryProvider;
    neighbours(t, r.neighbours);
    // Even levels key the terrain packet; the odd level below shares it, and
    // its version tells whether its even children have packets of their own.
    if (t.level % 2 == 0) {
      // Mirrors the rule in writeTile: an even level has a terrain packet only if a level lies
      // below it.
      if (t.level + 1 < opt_.levels) {
        r.flags |= kHasTerrain;
        r.terrainVersion = 1;
      }
    } else {
      r.flags |= kHasTerrain;
      // With 7 levels, level 3 gets version 1 because level 4 has terrain packets, while level 5
      // gets 0 because level 6 has none.
      r.terrainVersion = t.level + 2 < opt_.levels ? 1 : 0;
    }
    if (t.level == vectorLevel_ && vectorTiles_.count(t.path())) {
      r.flags |= kHasChannels;
      r.channelTypes = {kVectorChannel};
      r.channelVersions = {1};
    }
    return r;
  }

  // Adds records in depth-first order, parent first and children by quadrant; the child bits tell
  // which records follow.
  void collect(const Tile& t, int packetLevel, std::vector<QuadRecord>& recs, std::vector<Tile>& childPackets) const {
    QuadRecord r = record(t, packetLevel);
    recs.push_back(r);
    // The tile's children belong to the next packet, so the walk stops here. The tile itself is
    // recorded twice: here as a pointer, and again as the first record of its own packet.
    if (r.flags & kChildPacket) {
      childPackets.push_back(t);
      return;
    }
    for (int q = 0; q < 4; ++q)
      if (r.flags & (1 << q)) collect(t.child(q), packetLevel, recs, childPackets);
  }

  // Writes the packet starting at root, then recurses into the packets it points to. With 12
  // levels these start at levels 0, 4 and 8.
  bool writeQuadtree(const Tile& root, std::string& e) {
    std::vector<QuadRecord> recs;
    std::vector<Tile> children;
    collect(root, root.level, recs, children);
    Bytes packet = wrapBody(encodeQuadtreeBody(recs, 1));
    scramble(packet, key_);
    if (!writeFileCounted(dir_ / ("q2-0" + root.path()), packet, e)) return false;
    for (const Tile& c : children)
      if (!writeQuadtree(c, e)) return false;
    return true;
  }

 public:
  // Filled by buildDatabase before run; the worker threads use it without a lock, so it must not
  // change during a build.
  Bytes key_;

 private:
  // References to the caller's objects, which must outlive the builder.
  const BuildOptions& opt_;
  WorldImage& world_;
  fs::path dir_;
  int vectorLevel_ = 0;
  std::set<std::string> vectorTiles_;
  // Atomic because the tile workers count concurrently; a file counts only once it is written in
  // full.
  std::atomic<size_t> files_{0};
};

}  // namespace

namespace {
std::string hexText(unsigned v) {
  char b[16];
  std::snprintf(b, sizeof b, "%X", v);
  return b;
}
}  // namespace

namespace {
// Above any vector level a view reaches.
constexpr int kPlacesShownUpTo = 64;
}  // namespace

std::string settingsText(bool login, int authPort) {
  std::string s =
      "# Solvane sample database\n"
      "[authServer]\n{\n"
      "[enable] " + std::string(login ? "true" : "false") + "\n";
  // Without a positive port the line is left out altogether, instead of writing a zero.
  if (authPort > 0) s += "[port] " + std::to_string(authPort) + "\n";
  s += "}\n"
       "[templates]\n{\n"
       "<kuTemplate> [<kuLayer>]\n{\n"
       "<kuString> [image] NULL\n"
       "<kuString> [legend] NULL\n"
       "<kuInt>    [index] 0\n"
       "<kuFloat>  [state] 1.0\n"
       "}\n"
       "<kuTemplate> [<kuChannelLOD>]\n{\n"
       "<kuUint> [channelIndex] 0\n";
  // A channel at a level fades out once the view's vector level passes the
  // level's value. The places come in one packet level only (level 3), so
  // from there on they stay at every zoom.
  for (int i = 0; i < 24; ++i)
    s += "<kuFloat> [level" + std::to_string(i) + "] " + std::to_string(i < 3 ? 0 : kPlacesShownUpTo) + ".0\n";
  // Layer, channel and provider numbers come from the same constants as the packets and records,
  // so they match. The two style ranges adjoin without overlap: 0x64 to 0xC7 is 100 to 199, 0xC8
  // to 0x12B is 200 to 299. Doubled backslashes put a literal \251 and \t into the text, for its
  // reader to decode.
  s += "}\n"
       "<kuTemplate> [<kuProviderInfo>]\n{\n"
       "<kuInt>    [id] 0\n"
       "<kuString> [copyright] NULL\n"
       "<kuInt>    [copyrightPri] 0\n"
       "<kuInt>    [copyrightY] -1\n"
       "<kuBool>   [report] false\n"
       "}\n}\n"
       "[export]\n{\n"
       "[layers]\n{\n"
       "<kuLayer> [terrain] { NULL \"Sample database\" 1 1.0 }\n"
       "<kuLayer> [Places] { NULL \"Sample database\" " + std::to_string(kVectorChannel) + " 1.0 }\n"
       "}\n"
       "[channelLODs]\n{\n"
       "<kuChannelLOD> [places] { 0x" + hexText(kVectorChannel) + " }\n"
       "}\n"
       "[style]\n{\n"
       "[attr]\n{\n"
       "<kuStruct> [default] { <kuUint> [labelColor] 0xFFFFFFFF }\n"
       "<kuStruct> [sites] { <kuUint> [labelColor] 0xFF00FFFF <kuFloat> [scale] 1.5 <kuUint> [placement] 1 "
       "<kuString> [providerName] \"Sample imagery\" }\n"
       "<kuStruct> [lines] { <kuUint> [labelColor] 0xFFFF8000 <kuBool> [showLabels] false }\n"
       "}\n"
       "[range]\n{\n"
       "<kuStruct> [r0] { <kuString> [attrName] \"sites\" <kuUint> [start] 0x64 [end] 0xC7 }\n"
       "<kuStruct> [r1] { <kuString> [attrName] \"lines\" <kuUint> [start] 0xC8 [end] 0x12B }\n"
       "}\n}\n"
       "[provider]\n{\n"
       "[info]\n{\n"
       "<kuProviderInfo> [Sample imagery] { " + std::to_string(kImageryProvider) + " \"\\251 Sample imagery\" 10 -1 true }\n"
       "<kuProviderInfo> [Sample terrain] { 8 \"Terrain\\tsample\" 20 -1 false }\n"
       "}\n}\n"
       "[places]\n{\n"
       "[newWorldPlaces]\n{\n"
       "<kuPlace> [Greenwich] { [longitude] 0.0 [latitude] 51.4769 [altitude] 0.0005 [description] \"Royal Observatory\" }\n"
       "<kuPlace> [Everest] { [longitude] 86.925 [latitude] 27.9881 [altitude] 0.002 [description] \"Highest mountain\" }\n"
       "}\n}\n"
       "}\n";
  return s;
}

bool buildDatabase(const BuildOptions& o, BuildResult& result, std::string& error) {
  const auto start = std::chrono::steady_clock::now();
  // Checked before anything is loaded or created, so a bad level count leaves the disk untouched.
  if (o.levels < kMinLevels || o.levels > kMaxLevels) {
    error = "--levels must lie between " + std::to_string(kMinLevels) + " and " + std::to_string(kMaxLevels);
    return false;
  }
  RgbImage image;
  if (!loadJpeg(o.image, image, error)) return false;
  WorldImage world(std::move(image));
  std::error_code ec;
  fs::create_directories(o.outDir, ec);
  if (ec) {
    error = "cannot create " + o.outDir + ": " + ec.message();
    return false;
  }
  const fs::path out(o.outDir);
  Builder b(o, world);
  b.key_.resize(kKeySize);
  if (RAND_bytes(b.key_.data(), int(kKeySize)) != 1) {
    error = "no random bytes for the key";
    return false;
  }
  PKey key = generateServiceKey();
  if (!key) {
    error = "cannot generate the service key";
    return false;
  }
  Account demo{"demo", hashPassword("demo"), 1001};
  const std::string text = settingsText(true, 0);
  // The chain stops at the first failure, whose message is in error; files written before it stay.
  // settings.txt and the root packet get the same text, so they agree.
  if (!writeFile(out / "database.key", b.key_, error) || !savePrivateKey(key, (out / "service.key").string(), error) ||
      !writeFile(out / "service.pub", publicKeyRecord(key), error) ||
      !writePrivateFile((out / "accounts.txt").string(),
                        "# name password-hash account-number (see the data server's README)\n" + accountLine(demo),
                        error) ||
      !writeFile(out / "settings.txt", text, error) ||
      !writeFile(out / "dbRoot.v4", encodeRootPacket(b.key_, 1, kRootQuadtreeVersion, text), error))
    return false;
  if (!b.run(error)) return false;
  // The six are the files written in the chain above; the builder counts its own.
  result.files = b.files() + 6;
  result.bytes = 0;
  // Sizes are read from disk after the last write, including the flatfile directory below.
  for (const auto& e : fs::recursive_directory_iterator(out))
    if (e.is_regular_file()) result.bytes += e.file_size();
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return true;
}

}  // namespace dataserver
