// Encoders of the packets the engine fetches: scrambling, the compressed
// wrapper, quadtree, terrain and vector packets and the database root.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Bytes.h"

namespace dataserver {

constexpr size_t kKeySize = 1016;           // key block of the database root
constexpr uint32_t kWrapperMagic = 0x7468DEAD;
constexpr uint32_t kMaxWrappedSize = 0x20000;
constexpr uint32_t kPacketMagic = 32301;
constexpr uint32_t kRootMagic = 0x4E876494;

// XORs data with the key in place; the same call scrambles and descrambles.
void scramble(uint8_t* data, size_t n, const uint8_t* key, size_t keyLength);
inline void scramble(Bytes& data, const Bytes& key) { scramble(data.data(), data.size(), key.data(), key.size()); }

// Compressed wrapper around a body of at most 131072 bytes; throws
// std::length_error for a larger body. bigEndian writes the producer's
// big-endian variant of the magic and the size.
Bytes wrapBody(const Bytes& body, bool bigEndian = false);
// Rewrites the magic and size of a wrapped packet into the big-endian variant.
void makeWrapperBigEndian(Bytes& wrapped);

// The 32-byte packet header.
void putPacketHeader(Bytes& out, uint32_t type, uint32_t version, uint32_t count,
                     uint32_t recordSize, uint32_t dataOffset, uint32_t reserved, uint32_t extra);

struct QuadRecord {
  uint8_t flags = 0;
  uint16_t childVersion = 0;
  uint16_t imageryVersion = 0;
  uint16_t terrainVersion = 0;
  std::vector<uint16_t> channelTypes;
  std::vector<uint16_t> channelVersions;
  std::array<uint8_t, 8> neighbours{};
  uint8_t provider = 0;
};
enum QuadFlags : uint8_t {
  kChildPacket = 0x10, kHasChannels = 0x20, kHasImagery = 0x40, kHasTerrain = 0x80
};
// Records in depth-first pre-order; the body before wrapping.
Bytes encodeQuadtreeBody(const std::vector<QuadRecord>& records, uint32_t version);
// One 32-byte record, with its channel arrays at the given data-area offsets.
void putQuadRecord(Bytes& out, const QuadRecord& r, uint32_t typesOffset, uint32_t versionsOffset);

struct MeshVertex {
  uint8_t gx, gy;
  float height;  // planet radii
};
struct Mesh {
  double x0 = 0, y0 = 0, dx = 0, dy = 0;
  int32_t level = 0;
  std::vector<MeshVertex> vertices;
  std::vector<std::array<uint16_t, 3>> faces;
};
Bytes encodeMesh(const Mesh& mesh);
// 20 entries, each a u32 length and the mesh bytes (empty for none).
Bytes encodeTerrainBody(const std::array<Bytes, 20>& meshes);

struct Point3 {
  double x, y, z;  // longitude / 180, latitude / 180, altitude in planet radii
};
struct VectorLine {
  std::string name;  // UTF-8
  std::vector<Point3> points;
  int32_t style = 0;
};
struct VectorSite {
  std::string name, firstLine, secondLine, url;  // UTF-8
  Point3 point;
  int32_t style = 0;
};
struct VectorIconSite {
  std::string name;      // Latin-1 / ASCII
  std::string iconName;  // served as flatfile?lf-0-<iconName>
  std::string description;
  Point3 point;
  int32_t style = 0;
};
// A vector packet body: UTF-8 streets (type 7), UTF-8 sites (type 8) and
// icon sites (type 9), each kind one sub-packet when it has records.
Bytes encodeVectorBody(const std::vector<VectorLine>& lines, const std::vector<VectorSite>& sites,
                       const std::vector<VectorIconSite>& iconSites);

struct RootOptions {
  bool compress = true;
  bool bigEndian = false;
  bool oversize = false;  // announce a wrapped size above the limit
};
// The database root (also the format of the init and private settings).
Bytes encodeRootPacket(const Bytes& key, uint8_t quadtreeGroup, uint16_t quadtreeVersion,
                       const std::string& text, const RootOptions& options = {});

// Path digits of a quadtree tile as request text ('0'..'3' per level).
std::string pathText(int level, uint32_t col, uint32_t row);

}  // namespace dataserver
