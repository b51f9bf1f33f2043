/*
 * Builds the packets as byte strings, appending fields one by one in wire order. The body encoders
 * return plain bytes; wrapBody then compresses a body behind an 8-byte header, and scramble XORs
 * the outcome in place, in that order, since the reader undoes them in reverse. encodeRootPacket
 * goes through all the steps itself, while the other encoders leave wrapping and scrambling to
 * their caller. Offsets inside a body count from the start of its data area, not of the packet.
 * Input that does not fit its fields is mostly reported by exceptions.
 */
#include "Packets.h"

#include <stdexcept>
#include <zlib.h>

namespace dataserver {

// With a 1016-byte key the first stream uses the words at 16, 40 and so on up to 1000, the next
// those from 0 to 1008, the third those from 8 to 992. That is 42 + 43 + 42 = 127 words, the whole
// key once, before the pattern starts over.
void scramble(uint8_t* data, size_t n, const uint8_t* key, size_t k) {
  // Real keys are 1016 bytes; anything shorter than one period of the three
  // streams cannot be used.
  if (!data || n == 0 || !key || k < 24) return;
  // Three interleaved streams of 8-byte key words start at offsets 16, 0, 8.
  size_t o = 16, q = 16;
  bool any = false;
  const size_t blocks = n / 8;
  for (size_t b = 0; b < blocks; ++b) {
    // Moves to the next stream once a full word no longer fits. Each stream starts at 16 or lower,
    // so the minimum key length of 24 guarantees that the loop ends with a usable word.
    while (q + 8 > k) {
      o = (o + 8) % 24;
      q = o;
    }
    for (int j = 0; j < 8; ++j) data[8 * b + j] ^= key[q + j];
    q += 24;
    any = true;
  }
  const size_t tail = n % 8;
  if (tail) {
    // The last 1 to 7 bytes use the front of the word the next block would have taken. With a real
    // key, 20 bytes of data use the words at 16 and 40, then key bytes 64 to 67.
    size_t p = !any ? 16 : (q + 8 > k ? (o + 8) % 24 : q);
    for (size_t j = 0; j < tail; ++j) data[8 * blocks + j] ^= key[p + j];
  }
}

// The header holds the magic and the size before compression, which tells the reader how much room
// to reserve. The limit applies to that size, not to the compressed one.
Bytes wrapBody(const Bytes& body, bool bigEndian) {
  if (body.size() > kMaxWrappedSize) throw std::length_error("packet body above 131072 bytes");
  uLongf bound = compressBound(uLong(body.size()));
  Bytes out;
  putU32LE(out, kWrapperMagic);
  putU32LE(out, uint32_t(body.size()));
  out.resize(8 + bound);
  if (compress2(out.data() + 8, &bound, body.data(), uLong(body.size()), 9) != Z_OK)
    throw std::runtime_error("zlib compress failed");
  // compress2 has replaced the worst-case bound with the real length, so this cuts off the unused
  // end.
  out.resize(8 + bound);
  if (bigEndian) makeWrapperBigEndian(out);
  return out;
}

// Expects a little-endian header and must be applied only once: a second call would read the
// swapped size in the wrong order. The compressed data stays as it is.
void makeWrapperBigEndian(Bytes& w) {
  if (w.size() < 8) return;
  uint32_t size = getU32LE(w.data() + 4);
  setU32BE(w.data(), kWrapperMagic);
  setU32BE(w.data() + 4, size);
}

void putPacketHeader(Bytes& out, uint32_t type, uint32_t version, uint32_t count, uint32_t recordSize,
                     uint32_t dataOffset, uint32_t reserved, uint32_t extra) {
  // The order of this list is the order on the wire: eight words, 32 bytes.
  for (uint32_t v : {kPacketMagic, type, version, count, recordSize, dataOffset, reserved, extra})
    putU32LE(out, v);
}

// The fields and zero fillers add up to exactly 32 bytes, the record size encodeQuadtreeBody
// announces. Adding a field means changing that number and the data offset too.
void putQuadRecord(Bytes& out, const QuadRecord& r, uint32_t typesOffset, uint32_t versionsOffset) {
  putU8(out, r.flags);
  putU8(out, 0);
  putU16LE(out, r.childVersion);
  putU16LE(out, r.imageryVersion);
  putU16LE(out, r.terrainVersion);
  putU16LE(out, uint32_t(r.channelTypes.size()));
  putU16LE(out, 0);
  putU32LE(out, typesOffset);
  putU32LE(out, versionsOffset);
  putBytes(out, r.neighbours.data(), 8);
  putU8(out, r.provider);
  putU8(out, 0);
  putU16LE(out, 0);
}

Bytes encodeQuadtreeBody(const std::vector<QuadRecord>& records, uint32_t version) {
  Bytes data;
  Bytes recs;
  for (const QuadRecord& r : records) {
    // A record stores a single 16-bit count for both channel arrays, so they must be equally long
    // and fit it.
    if (r.channelTypes.size() != r.channelVersions.size() || r.channelTypes.size() > 0xFFFF)
      throw std::invalid_argument("channel arrays differ");
    uint32_t types = 0, versions = 0;
    // A record without channels keeps both offsets at 0, which is also where the first real array
    // starts; the count of 0 tells them apart. A first record with two channels has its types at 0
    // and versions at 4, and the next arrays start at 8.
    if (!r.channelTypes.empty()) {
      types = uint32_t(data.size());
      for (uint16_t t : r.channelTypes) putU16LE(data, t);
      versions = uint32_t(data.size());
      for (uint16_t v : r.channelVersions) putU16LE(data, v);
    }
    putQuadRecord(recs, r, types, versions);
  }
  Bytes out;
  const uint32_t count = uint32_t(records.size());
  // The data area follows the records directly: with two records it starts at 32 + 2 * 32 = 96.
  putPacketHeader(out, 1, version, count, 32, 32 + count * 32, 0, 0);
  putBytes(out, recs.data(), recs.size());
  putBytes(out, data.data(), data.size());
  return out;
}

Bytes encodeMesh(const Mesh& m) {
  // Both limits come from 16-bit numbers: 21845 faces have 65535 corners. Whether the corners name
  // existing vertices is not checked, so the caller must see to it.
  if (m.vertices.size() > 65535 || m.faces.size() > 21845) throw std::length_error("mesh too large");
  Bytes out;
  putF64LE(out, m.x0);
  putF64LE(out, m.y0);
  putF64LE(out, m.dx);
  putF64LE(out, m.dy);
  putU32LE(out, uint32_t(m.vertices.size()));
  putU32LE(out, uint32_t(m.faces.size()));
  putU32LE(out, uint32_t(m.level));
  for (const MeshVertex& v : m.vertices) {
    putU8(out, v.gx);
    putU8(out, v.gy);
    putF32LE(out, v.height);
  }
  for (const auto& f : m.faces)
    for (uint16_t i : f) putU16LE(out, i);
  return out;
}

Bytes encodeTerrainBody(const std::array<Bytes, 20>& meshes) {
  Bytes out;
  for (const Bytes& m : meshes) {
    // An empty mesh still writes its zero length, because a mesh is known only by its position
    // among the 20.
    putU32LE(out, uint32_t(m.size()));
    putBytes(out, m.data(), m.size());
  }
  return out;
}

namespace {

// Builds one sub-packet: its records and its own data area. Name fields are
// read 8 bytes past their offset, so the area starts with 8 zero bytes and
// every name offset is stored 8 lower.
struct SubPacket {
  SubPacket(uint32_t t, uint32_t size) : type(t), recordSize(size) {}
  uint32_t type, recordSize, count = 0;
  Bytes records, data = Bytes(8, 0);

  // Returns where the zero-terminated string starts in the data area. An empty string still gets
  // its terminator, so its offset is valid.
  uint32_t str(const std::string& s) {
    uint32_t at = uint32_t(data.size());
    putString(data, s);
    putU8(data, 0);
    return at;
  }
  // The first name in a fresh area lies at 8 and is stored as 0. Other strings keep their plain
  // offset from str.
  uint32_t name(const std::string& s) { return str(s) - 8; }
  // Pads to a multiple of 8 within this area, then writes 24 bytes per point.
  uint32_t points(const std::vector<Point3>& pts) {
    while (data.size() % 8) putU8(data, 0);
    uint32_t at = uint32_t(data.size());
    for (const Point3& p : pts) {
      putF64LE(data, p.x);
      putF64LE(data, p.y);
      putF64LE(data, p.z);
    }
    return at;
  }
};

}  // namespace

Bytes encodeVectorBody(const std::vector<VectorLine>& lines, const std::vector<VectorSite>& sites,
                       const std::vector<VectorIconSite>& iconSites) {
  std::vector<SubPacket> subs;
  if (!lines.empty()) {
    SubPacket s(7, 20);
    for (const VectorLine& l : lines) {
      if (l.points.size() > 0xFFFF) throw std::length_error("too many points");
      // The strings and points go into the data area first, because the record stores the offsets
      // they return.
      uint32_t n = s.name(l.name), p = s.points(l.points);
      putU32LE(s.records, n);
      putU32LE(s.records, 0);  // icon number
      putU16LE(s.records, uint32_t(l.points.size()));
      putU16LE(s.records, 0);
      putU32LE(s.records, p);
      putU32LE(s.records, uint32_t(l.style));
      ++s.count;
    }
    subs.push_back(std::move(s));
  }
  if (!sites.empty()) {
    SubPacket s(8, 32);
    for (const VectorSite& v : sites) {
      // Every site has exactly one point, hence the fixed count of 1 below. The record puts the
      // second line's offset before the first line's.
      uint32_t n = s.name(v.name), p = s.points({v.point}), url = s.str(v.url), second = s.str(v.secondLine),
               first = s.str(v.firstLine);
      putU32LE(s.records, n);
      putU32LE(s.records, 0);  // icon number
      putU16LE(s.records, 1);
      putU16LE(s.records, 0);
      putU32LE(s.records, p);
      putU32LE(s.records, url);
      putU32LE(s.records, uint32_t(v.style));
      putU32LE(s.records, second);
      putU32LE(s.records, first);
      ++s.count;
    }
    subs.push_back(std::move(s));
  }
  if (!iconSites.empty()) {
    SubPacket s(9, 36);
    for (const VectorIconSite& v : iconSites) {
      uint32_t n = s.name(v.name), p = s.points({v.point}), icon = s.str(v.iconName), desc = s.str(v.description);
      putU32LE(s.records, n);
      putU16LE(s.records, 1);
      putU16LE(s.records, 0);
      putU32LE(s.records, p);
      putU32LE(s.records, icon);
      putU32LE(s.records, uint32_t(v.style));
      putU32LE(s.records, desc);
      putU32LE(s.records, 0);  // no extra text: flag, block, length
      putU32LE(s.records, 0);
      putU32LE(s.records, 0);
      ++s.count;
    }
    subs.push_back(std::move(s));
  }

  // The sub-packets are laid end to end, each as records followed by its data area. The entries
  // table in front says where both parts start, counted from the end of that table.
  Bytes entries, data;
  for (const SubPacket& s : subs) {
    uint32_t recAt = uint32_t(data.size());
    putBytes(data, s.records.data(), s.records.size());
    uint32_t dataAt = uint32_t(data.size());
    putBytes(data, s.data.data(), s.data.size());
    while (data.size() % 8) putU8(data, 0);
    // Each entry reuses the packet header with other meanings: the data offset field holds the
    // length of the records and the next one the length of the data, without padding. Six more
    // words bring the entry to 56 bytes.
    putPacketHeader(entries, s.type, 1, s.count, s.recordSize, uint32_t(s.records.size()),
                    uint32_t(s.data.size()), 0);
    for (int i = 0; i < 3; ++i) putU32LE(entries, 0);
    putU32LE(entries, recAt);
    putU32LE(entries, dataAt);
    putU32LE(entries, 0);
  }
  Bytes out;
  const uint32_t count = uint32_t(subs.size());
  putPacketHeader(out, 4, 1, count, 56, 32 + count * 56, 0, 0);
  putBytes(out, entries.data(), entries.size());
  putBytes(out, data.data(), data.size());
  return out;
}

// The layout is the magic, four header bytes, the key block and, from byte 1024, the scrambled
// body. The key travels unscrambled, so a reader can undo the rest with the packet alone.
Bytes encodeRootPacket(const Bytes& key, uint8_t group, uint16_t version, const std::string& text,
                       const RootOptions& opt) {
  if (key.size() != kKeySize) throw std::invalid_argument("key block must be 1016 bytes");
  Bytes out;
  if (opt.bigEndian)
    putU32BE(out, kRootMagic);
  else
    putU32LE(out, kRootMagic);
  // The header is one 8-byte block XORed with key bytes 16..23; its first
  // word is replaced by the magic after descrambling, so only 4..7 matter.
  uint8_t header[4] = {group, 0, uint8_t(version), uint8_t(version >> 8)};
  if (opt.bigEndian) std::swap(header[2], header[3]);
  for (int i = 0; i < 4; ++i) out.push_back(header[i] ^ key[20 + i]);
  putBytes(out, key.data(), key.size());
  Bytes body;
  if (opt.compress) {
    body = wrapBody(Bytes(text.begin(), text.end()), opt.bigEndian);
    // Changes only the announced size, to 131073; the compressed data stays intact. It must happen
    // before scrambling, while the size is still plain. Uncompressed bodies have no such field and
    // ignore the option.
    if (opt.oversize) {
      if (opt.bigEndian)
        setU32BE(body.data() + 4, kMaxWrappedSize + 1);
      else
        setU32LE(body, 4, kMaxWrappedSize + 1);
    }
  } else {
    body.assign(text.begin(), text.end());
    body.push_back(0);
  }
  // The body starts the key streams afresh at offset 16; it does not continue from the header.
  scramble(body, key);
  putBytes(out, body.data(), body.size());
  return out;
}

// Reads the lowest level bits of col and row from the top down. Level 2 with column 1 and row 2
// gives "31": first y bit 1 and x bit 0, then y bit 0 and x bit 1. Level 0 gives an empty string.
std::string pathText(int level, uint32_t col, uint32_t row) {
  static const char digit[4] = {'0', '1', '3', '2'};  // by y bit * 2 + x bit
  std::string s;
  for (int i = level - 1; i >= 0; --i) s += digit[((row >> i) & 1) * 2 + ((col >> i) & 1)];
  return s;
}

}  // namespace dataserver
