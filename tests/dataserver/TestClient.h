// The test's own client of the data service: its decoders are written from
// the formats, apart from the server's encoders.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testclient {

using Bytes = std::vector<uint8_t>;

uint32_t le32(const uint8_t* p);
uint16_t le16(const uint8_t* p);
double le64f(const uint8_t* p);

void descramble(Bytes& data, const Bytes& key);
// The compressed wrapper, either byte order; nullopt when it does not unwrap.
std::optional<Bytes> unwrap(const Bytes& packet);

struct Root {
  Bytes key;
  uint8_t group = 0;
  uint16_t quadtreeVersion = 0;
  std::string text;
};
std::optional<Root> decodeRoot(const Bytes& packet);

struct QuadNode {
  uint8_t flags = 0;
  uint16_t childVersion = 0, imageryVersion = 0, terrainVersion = 0;
  std::vector<uint16_t> channelTypes, channelVersions;
  std::array<uint8_t, 8> neighbours{};
  std::string path;  // digits '0'..'3'
  int children[4] = {-1, -1, -1, -1};
};
// Nodes in the order of the records; node 0 is the packet's first record.
std::optional<std::vector<QuadNode>> decodeQuadtree(const Bytes& body, const std::string& startPath);

struct MeshInfo {
  double x0, y0, dx, dy;
  int32_t vertices, faces, level;
  std::vector<std::array<int, 2>> grid;
  std::vector<float> heights;
  std::vector<std::array<uint16_t, 3>> faceList;
};
std::optional<std::array<std::optional<MeshInfo>, 20>> decodeTerrain(const Bytes& body);

struct VectorRecord {
  uint32_t type;
  std::string name;
  std::vector<std::array<double, 3>> points;
  std::string iconName, text;
};
std::optional<std::vector<VectorRecord>> decodeVector(const Bytes& body);

struct Rgb {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  const uint8_t* at(int x, int y) const { return &pixels[(size_t(y) * width + x) * 3]; }
};
std::optional<Rgb> decodeJpeg(const Bytes& jpeg);
Bytes encodeJpeg(const Rgb& image);

// The login messages, enciphered with the service's public key record.
class Login {
 public:
  explicit Login(const Bytes& publicKeyRecord);
  ~Login();
  // Form body "login=..." or "session=...".
  std::string loginForm(const std::string& user, const std::string& password);
  std::string sessionForm(const std::string& passport);
  // Raw message bytes before base64, for tests that spoil them.
  Bytes lastMessage;
  std::string formOf(const std::string& field, const Bytes& message) const;

  struct Reply {
    uint32_t status = 0;
    std::string passport, message, sessionId;
    uint32_t lifetime = 0, accountValue = 0;
  };
  std::optional<Reply> decodeLoginReply(const std::string& body) const;
  std::optional<Reply> decodeSessionReply(const std::string& body) const;

 private:
  Bytes message(uint32_t type, const Bytes& record);
  std::optional<Bytes> replyRecord(const std::string& body) const;
  void* key_ = nullptr;
  uint8_t des_[32];
  uint32_t counter_ = 1;
};

}  // namespace testclient
