/*
 * Decodes the packets of a globe data service (root, quadtree, terrain, vector, JPEG) and handles
 * the client side of its login exchange. decodeRoot yields the key, descramble undoes the cipher
 * with it in place, and unwrap inflates the outcome. The body decoders do neither step, so they
 * need bytes that are already plain. A decoder that meets malformed input returns nullopt, with no
 * partial result. Login holds one RSA public key and one random triple-DES key per object, sends
 * the latter in each message and opens replies with it, so a reply must go to the object that made
 * the request.
 */
#include "TestClient.h"

#include <cstring>
#include <functional>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <turbojpeg.h>
#include <zlib.h>

namespace testclient {

// The top byte is widened to unsigned first, because shifting it by 24 as an int could reach the
// sign bit.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Builds the bits from the highest byte down, so neither the host's byte order nor the alignment
// of p matters.
double le64f(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}
static uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
static uint32_t swap32(uint32_t v) { return v >> 24 | (v >> 8 & 0xFF00) | (v << 8 & 0xFF0000) | v << 24; }

// XOR in place, so the same call scrambles and restores. The key is read in 8-byte pieces 24
// apart, in passes that start at 16, 0 and 8 and then repeat. With a 1016-byte key the first pass
// uses offsets 16, 40 and so on to 1000, which is 42 blocks, and the next starts at 0. A key under
// 24 bytes leaves the data as it was.
void descramble(Bytes& d, const Bytes& key) {
  const size_t n = d.size(), k = key.size(), blocks = n / 8;
  if (!n || k < 24) return;
  // Starts at 8 so that the first step of the loop moves it to 16.
  size_t o = 8, q = 0, b = 0;
  while (b < blocks) {
    o = (o + 8) % 24;  // the next of the three streams
    q = o;
    for (; b < blocks && q + 8 <= k; ++b, q += 24)
      for (int j = 0; j < 8; ++j) d[b * 8 + j] ^= key[q + j];
  }
  // The last 1 to 7 bytes take the piece that another full block would have used: offset 16 if
  // there was no block, the next pass if this one is used up, otherwise q.
  size_t p = blocks == 0 ? 16 : (q + 8 > k ? (o + 8) % 24 : q);
  for (size_t j = 0; j < n % 8; ++j) d[blocks * 8 + j] ^= key[p + j];
}

std::optional<Bytes> unwrap(const Bytes& w) {
  if (w.size() < 8) return std::nullopt;
  uint32_t magic = le32(w.data()), size = le32(w.data() + 4);
  // The two magics are byte reversals of each other, and the size field follows the same order;
  // the deflated bytes after them need no swap.
  if (magic == 0xADDE6874)
    size = swap32(size);
  else if (magic != 0x7468DEAD)
    return std::nullopt;
  // Checked before the allocation, so a corrupt size cannot ask for more than 128 KiB.
  if (size > 0x20000) return std::nullopt;
  Bytes out(size);
  uLongf len = size;
  // The declared size is an upper limit: a longer stream fails, and a shorter one sets len to its
  // real length.
  if (uncompress(out.data(), &len, w.data() + 8, uLong(w.size() - 8)) != Z_OK) return std::nullopt;
  out.resize(len);
  return out;
}

std::optional<Root> decodeRoot(const Bytes& p) {
  if (p.size() < 1024) return std::nullopt;
  uint32_t magic = le32(p.data());
  if (magic != 0x4E876494 && magic != 0x9464874E) return std::nullopt;
  Root r;
  // The packet carries its own key, the 1016 bytes after the first 8.
  r.key.assign(p.begin() + 8, p.begin() + 1024);
  uint8_t h[8];
  // These are the key bytes 16 to 23 that descramble also begins with. The magic above was
  // compared without this XOR.
  for (int i = 0; i < 8; ++i) h[i] = p[i] ^ r.key[16 + i];
  r.group = h[4];
  r.quadtreeVersion = le16(h + 6);
  if (magic == 0x9464874E) r.quadtreeVersion = uint16_t(r.quadtreeVersion >> 8 | r.quadtreeVersion << 8);
  Bytes body(p.begin() + 1024, p.end());
  // The body is a stream of its own and starts again at key offset 16.
  descramble(body, r.key);
  // A body that does not unwrap is taken as plain text, up to its first NUL byte or its end.
  if (auto text = unwrap(body))
    r.text.assign(text->begin(), text->end());
  else
    r.text.assign(reinterpret_cast<const char*>(body.data()), strnlen(reinterpret_cast<const char*>(body.data()), body.size()));
  return r;
}

namespace {
struct Header {
  uint32_t type, count, size, dataOffset, extra;
};
// Reads the header shared by quadtree and vector bodies. The records start at 32 + extra, and the
// check that they fit is done in 64 bits, so a large count times size cannot wrap and pass. After
// it, callers may index records below count without a further check.
std::optional<Header> header(const Bytes& b) {
  if (b.size() < 32 || le32(b.data()) != 32301) return std::nullopt;
  Header h{le32(&b[4]), le32(&b[12]), le32(&b[16]), le32(&b[20]), le32(&b[28])};
  if (uint64_t(32) + h.extra + uint64_t(h.count) * h.size > b.size() || h.dataOffset > b.size()) return std::nullopt;
  return h;
}
}  // namespace

// The records hold no paths or links; the tree follows from their order, each parent before its
// children. Flags of 0x05 at path "0" mean that the next record is "00" and that "02" comes after
// the whole subtree of "00".
std::optional<std::vector<QuadNode>> decodeQuadtree(const Bytes& b, const std::string& start) {
  auto h = header(b);
  if (!h || h->type != 1 || h->size < 32 || h->count == 0) return std::nullopt;
  std::vector<QuadNode> nodes;
  size_t next = 0;
  bool bad = false;
  std::function<int(const std::string&)> visit = [&](const std::string& path) -> int {
    // Stops when the flags ask for more records than there are, and bounds the depth of the
    // recursion.
    if (next >= h->count || path.size() > 32) {
      bad = true;
      return -1;
    }
    const uint8_t* r = &b[32 + h->extra + next++ * h->size];
    QuadNode n;
    n.flags = r[0];
    n.childVersion = le16(r + 2);
    n.imageryVersion = le16(r + 4);
    n.terrainVersion = le16(r + 6);
    uint16_t channels = le16(r + 8);
    for (int i = 0; i < channels; ++i) {
      size_t t = h->dataOffset + le32(r + 12) + 2 * i, v = h->dataOffset + le32(r + 16) + 2 * i;
      if (t + 2 > b.size() || v + 2 > b.size()) {
        bad = true;
        return -1;
      }
      n.channelTypes.push_back(le16(&b[t]));
      n.channelVersions.push_back(le16(&b[v]));
    }
    std::memcpy(n.neighbours.data(), r + 20, 8);
    n.path = path;
    // An index is kept rather than a reference, because the visits below grow the vector and may
    // move its elements.
    int me = int(nodes.size());
    nodes.push_back(n);
    // Bit 0x10 ends the descent here: no records follow for the children, even if their bits are
    // set, and their indexes stay -1.
    if (!(n.flags & 0x10))
      for (int i = 0; i < 4; ++i)
        if (n.flags & (1 << i)) {
          int c = visit(path + char('0' + i));
          nodes[me].children[i] = c;
        }
    return me;
  };
  visit(start);
  // Records left over mean that the flags and the count disagree, so the whole packet is refused.
  if (bad || next != h->count) return std::nullopt;
  return nodes;
}

// Reads 20 entries, each a 32-bit length and that many bytes. A length of 0 leaves the entry empty
// but still takes its place in the array.
std::optional<std::array<std::optional<MeshInfo>, 20>> decodeTerrain(const Bytes& b) {
  std::array<std::optional<MeshInfo>, 20> out;
  size_t at = 0;
  for (int e = 0; e < 20; ++e) {
    if (at + 4 > b.size()) return std::nullopt;
    uint32_t n = le32(&b[at]);
    at += 4;
    // Written as a subtraction so that it cannot overflow; the check above keeps at within the
    // size.
    if (n > b.size() - at) return std::nullopt;
    if (n) {
      const uint8_t* m = &b[at];
      if (n < 44) return std::nullopt;
      MeshInfo mi{le64f(m), le64f(m + 8), le64f(m + 16), le64f(m + 24), int32_t(le32(m + 32)), int32_t(le32(m + 36)),
                  int32_t(le32(m + 40)), {}, {}, {}};
      // The length must match exactly, which also keeps the two loops below in range. With 4
      // vertices and 2 faces it is 44 + 24 + 12 = 80.
      if (mi.vertices < 0 || mi.faces < 0 || 44 + size_t(mi.vertices) * 6 + size_t(mi.faces) * 6 != n)
        return std::nullopt;
      for (int v = 0; v < mi.vertices; ++v) {
        const uint8_t* p = m + 44 + 6 * v;
        mi.grid.push_back({p[0], p[1]});
        float f;
        std::memcpy(&f, p + 2, 4);
        mi.heights.push_back(f);
      }
      for (int f = 0; f < mi.faces; ++f) {
        const uint8_t* p = m + 44 + 6 * mi.vertices + 6 * f;
        mi.faceList.push_back({le16(p), le16(p + 2), le16(p + 4)});
      }
      out[e] = mi;
    }
    at += n;
  }
  if (at != b.size()) return std::nullopt;
  return out;
}

// Each entry has a header of its own with the same magic, and points to a table of records and a
// data block, both counted from dataOffset. Offsets within the records are counted from the
// entry's data block. One bad record refuses the packet.
std::optional<std::vector<VectorRecord>> decodeVector(const Bytes& b) {
  auto h = header(b);
  if (!h || h->type != 4 || h->size < 56) return std::nullopt;
  std::vector<VectorRecord> out;
  // Needs the closing NUL inside the packet; text that runs to the very end fails.
  auto cstr = [&](size_t at, std::string& s) {
    if (at >= b.size()) return false;
    size_t end = at;
    while (end < b.size() && b[end]) ++end;
    if (end == b.size()) return false;
    s.assign(reinterpret_cast<const char*>(&b[at]), end - at);
    return true;
  };
  for (uint32_t i = 0; i < h->count; ++i) {
    const uint8_t* e = &b[32 + h->extra + i * h->size];
    if (le32(e) != 32301) return std::nullopt;
    uint32_t type = le32(e + 4), count = le32(e + 12), size = le32(e + 16), dataSize = le32(e + 24);
    size_t recs = h->dataOffset + le32(e + 44), data = h->dataOffset + le32(e + 48);
    if (recs + uint64_t(count) * size > b.size() || data + uint64_t(dataSize) > b.size()) return std::nullopt;
    for (uint32_t k = 0; k < count; ++k) {
      const uint8_t* r = &b[recs + k * size];
      VectorRecord v{type, {}, {}, {}, {}};
      // Type 9 keeps its point count and point offset 4 bytes earlier in the record than the other
      // types.
      uint32_t npts = type == 9 ? le16(r + 4) : le16(r + 8);
      size_t pts = data + le32(r + (type == 9 ? 8 : 12));
      if (!cstr(data + le32(r) + 8, v.name) || pts + 24 * npts > b.size()) return std::nullopt;
      for (uint32_t p = 0; p < npts; ++p)
        v.points.push_back({le64f(&b[pts + 24 * p]), le64f(&b[pts + 24 * p + 8]), le64f(&b[pts + 24 * p + 16])});
      if (type == 9 && (!cstr(data + le32(r + 12), v.iconName) || !cstr(data + le32(r + 20), v.text)))
        return std::nullopt;
      if ((type == 3 || type == 8) && !cstr(data + le32(r + 28), v.text)) return std::nullopt;
      out.push_back(v);
    }
  }
  return out;
}

// The handle is destroyed on success and on failure alike; out stays empty unless both the header
// and the pixels decode.
std::optional<Rgb> decodeJpeg(const Bytes& jpeg) {
  tjhandle tj = tjInitDecompress();
  int w, h, s, c;
  std::optional<Rgb> out;
  if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &s, &c) == 0) {
    Rgb img{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
    if (tjDecompress2(tj, jpeg.data(), jpeg.size(), img.pixels.data(), w, 0, h, TJPF_RGB, 0) == 0) out = img;
  }
  tjDestroy(tj);
  return out;
}

Bytes encodeJpeg(const Rgb& img) {
  tjhandle tj = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // A null buf lets the library allocate the output, so it must go back through tjFree. TJSAMP_444
  // keeps the colour at full resolution.
  tjCompress2(tj, img.pixels.data(), img.width, 0, img.height, TJPF_RGB, &buf, &size, TJSAMP_444, 95, 0);
  Bytes out(buf, buf + size);
  tjFree(buf);
  tjDestroy(tj);
  return out;
}

namespace {
// Keeps the low 16 bits, high byte first, which u32 relies on for its second half.
void u16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void u32(Bytes& b, uint32_t v) {
  u16(b, v >> 16);
  u16(b, v);
}
// The length prefix has 16 bits, so s must be shorter than 65536 bytes.
void str(Bytes& b, const std::string& s) {
  u16(b, uint32_t(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}
// keyIv is 24 bytes of key followed by 8 of vector. Padding is off, so n must be a multiple of 8
// and the output has the same length.
Bytes des3(const uint8_t* keyIv, const uint8_t* in, size_t n, bool enc) {
  Bytes out(n + 16);
  int l1 = 0, l2 = 0;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(c, EVP_des_ede3_cbc(), nullptr, keyIv, keyIv + 24, enc);
  EVP_CIPHER_CTX_set_padding(c, 0);
  EVP_CipherUpdate(c, out.data(), &l1, in, int(n));
  EVP_CipherFinal_ex(c, out.data() + l1, &l2);
  EVP_CIPHER_CTX_free(c);
  out.resize(size_t(l1 + l2));
  return out;
}
}  // namespace

// The record is read as 2 skipped bytes, a 128-byte modulus and a 128-byte exponent, big-endian,
// so it must hold at least 258 bytes.
Login::Login(const Bytes& rec) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  BIGNUM* n = BN_bin2bn(rec.data() + 2, 128, nullptr);
  BIGNUM* e = BN_bin2bn(rec.data() + 130, 128, nullptr);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  key_ = key;
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(n);
  BN_free(e);
  // Fills the key and the vector once; every message and reply of this object uses the same 32
  // bytes.
  RAND_bytes(des_, 32);
}

Login::~Login() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

// Writes three sections, each led by a 32-bit word, a 16-bit kind and a 16-bit length: kind 1 is a
// 16-byte header, kind 3 the RSA envelope, kind 5 the enciphered record. The counter goes up with
// each message.
Bytes Login::message(uint32_t type, const Bytes& record) {
  Bytes m;
  u32(m, 0);
  u16(m, 1);
  u16(m, 16);
  u32(m, counter_++);
  u32(m, 1);
  u32(m, type);
  u32(m, 1);
  // RSA envelope: 16-bit sum, then key and vector.
  Bytes plain(2);
  plain.insert(plain.end(), des_, des_ + 32);
  uint32_t sum = 0;
  for (size_t i = 2; i < plain.size(); ++i) sum += plain[i];
  plain[0] = uint8_t(sum >> 8);
  plain[1] = uint8_t(sum);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(static_cast<EVP_PKEY*>(key_), nullptr);
  EVP_PKEY_encrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  uint8_t enc[128];
  // Goes in as the room in enc and comes back as the length written.
  size_t encLen = sizeof enc;
  EVP_PKEY_encrypt(ctx, enc, &encLen, plain.data(), plain.size());
  EVP_PKEY_CTX_free(ctx);
  u32(m, 1);
  u16(m, 3);
  u16(m, uint32_t(encLen));
  m.insert(m.end(), enc, enc + encLen);
  // Triple-DES section: 32-bit sum, the record, padding.
  size_t L = 4 + record.size(), P = (L + 7) / 8 * 8;
  // Filled with the padding byte first, then overlaid. A 10-byte record gives L = 14 and P = 16,
  // so two bytes of 0x5A remain at the end.
  Bytes sec(P, 0x5A);
  if (!record.empty() && P >= 4 + record.size()) std::memcpy(sec.data() + 4, record.data(), record.size());
  sum = 0;
  // The sum takes in the padding too, as replyRecord does when it checks a reply.
  for (size_t i = 4; i < P; ++i) sum += sec[i];
  sec[0] = uint8_t(sum >> 24);
  sec[1] = uint8_t(sum >> 16);
  sec[2] = uint8_t(sum >> 8);
  sec[3] = uint8_t(sum);
  Bytes c = des3(des_, sec.data(), P, true);
  u32(m, 0);
  u16(m, 5);
  // The length sent is L without padding; the reader rounds it up to 8 to find the end of the
  // ciphertext.
  u16(m, uint32_t(L));
  m.insert(m.end(), c.begin(), c.end());
  lastMessage = m;
  return m;
}

std::string Login::formOf(const std::string& field, const Bytes& m) const {
  // The extra byte is for the NUL that EVP_EncodeBlock appends; n does not count it, so the resize
  // drops it.
  std::string b64(4 * ((m.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), m.data(), int(m.size()));
  b64.resize(size_t(n));
  std::string form = field + "=";
  for (char ch : b64) {
    // Unescaped, a plus sign in a form body would be read back as a space.
    if (ch == '+') form += "%2B";
    else if (ch == '/') form += "%2F";
    else if (ch == '=') form += "%3D";
    else form += ch;
  }
  return form;
}

std::string Login::loginForm(const std::string& user, const std::string& password) {
  Bytes r;
  str(r, user);
  str(r, password);
  u32(r, 0);
  for (const char* s : {"en", "solvane", "0.1", "127.0.0.1", "1:00.11.22.33.44.55"}) str(r, s);
  u32(r, 0);
  return formOf("login", message(0x10010002, r));
}

std::string Login::sessionForm(const std::string& passport) {
  Bytes r;
  str(r, passport);
  u32(r, 0);
  for (const char* s : {"en", "solvane", "0.1", "127.0.0.1", "1:00.11.22.33.44.55"}) str(r, s);
  u32(r, 0);
  return formOf("session", message(0x10010003, r));
}

// Undoes the base64, then joins the contents of the kind 1 and kind 5 sections; any other kind
// fails.
std::optional<Bytes> Login::replyRecord(const std::string& body) const {
  std::string t = body;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  if (t.size() % 4) return std::nullopt;
  Bytes raw(t.size());
  int n = EVP_DecodeBlock(raw.data(), reinterpret_cast<const unsigned char*>(t.data()), int(t.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as data: "QQ==" gives 3, and taking off 2 leaves the single
  // real byte.
  raw.resize(size_t(n) - (t.size() >= 2 && t[t.size() - 2] == '=' ? 2 : (t.back() == '=' ? 1 : 0)));
  Bytes data;
  size_t at = 0;
  while (at + 6 <= raw.size()) {
    uint32_t kind = uint32_t(raw[at + 4] << 8 | raw[at + 5]);
    at += 6;
    if (at + 2 > raw.size()) return std::nullopt;
    uint32_t len = uint32_t(raw[at] << 8 | raw[at + 1]);
    at += 2;
    if (kind == 1) {
      if (at + len > raw.size()) return std::nullopt;
      data.insert(data.end(), raw.begin() + at, raw.begin() + at + len);
      at += len;
    } else if (kind == 5) {
      size_t P = (len + 7) / 8 * 8;
      if (len < 4 || at + P > raw.size()) return std::nullopt;
      Bytes d = des3(des_, &raw[at], P, false);
      uint32_t sum = 0;
      for (size_t i = 4; i < P; ++i) sum += d[i];
      // A wrong key or damaged ciphertext shows up here as a sum that does not match.
      if (be32(d.data()) != sum) return std::nullopt;
      data.insert(data.end(), d.begin() + 4, d.begin() + len);
      at += P;
    } else {
      return std::nullopt;
    }
  }
  if (at != raw.size() || data.size() < 16) return std::nullopt;
  return Bytes(data.begin() + 16, data.end());  // past the version-1 header
}

namespace {
// Big-endian reader over a borrowed buffer. A read past the end clears ok for good and gives 0 or
// an empty string, so callers can read all fields and test once.
struct In {
  const Bytes& b;
  size_t at = 0;
  bool ok = true;
  uint32_t u32() {
    if (at + 4 > b.size()) return ok = false, 0;
    at += 4;
    return be32(&b[at - 4]);
  }
  std::string s() {
    if (at + 2 > b.size()) return ok = false, "";
    size_t n = size_t(b[at] << 8 | b[at + 1]);
    at += 2;
    if (at + n > b.size()) return ok = false, "";
    at += n;
    return std::string(b.begin() + long(at - n), b.begin() + long(at));
  }
};
}  // namespace

// Fields must be read in the order sent; the calls whose result is dropped only step over a field.
// Bytes left at the end are refused.
std::optional<Login::Reply> Login::decodeLoginReply(const std::string& body) const {
  auto rec = replyRecord(body);
  if (!rec) return std::nullopt;
  In in{*rec};
  Reply r;
  r.status = in.u32();
  in.s();
  in.u32();
  r.accountValue = in.u32();
  in.u32();
  in.u32();
  r.passport = in.s();
  r.message = in.s();
  r.lifetime = in.u32();
  r.sessionId = in.s();
  if (!in.ok || in.at != rec->size()) return std::nullopt;
  return r;
}

// Shorter than the login reply: no passport or account value, so those keep their defaults.
std::optional<Login::Reply> Login::decodeSessionReply(const std::string& body) const {
  auto rec = replyRecord(body);
  if (!rec) return std::nullopt;
  In in{*rec};
  Reply r;
  r.status = in.u32();
  in.s();
  in.u32();
  r.message = in.s();
  r.lifetime = in.u32();
  r.sessionId = in.s();
  if (!in.ok || in.at != rec->size()) return std::nullopt;
  return r;
}

}  // namespace testclient
