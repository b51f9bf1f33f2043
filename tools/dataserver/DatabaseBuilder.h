// Builds a database directory: plain files named by request, the database
// root's key and settings text, the service's key pair and its accounts.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace dataserver {

struct BuildOptions {
  std::string image;   // equirectangular world image (JPEG)
  std::string outDir;
  int levels = 7;      // quadtree levels 0 .. levels - 1
  std::ostream* progress = nullptr;
};

struct BuildResult {
  size_t files = 0;
  uint64_t bytes = 0;
  double seconds = 0;
};

constexpr int kMinLevels = 1, kMaxLevels = 12;
// Levels held by one quadtree packet below its first record.
constexpr int kPacketDepth = 4;
constexpr uint16_t kVectorChannel = 2;  // layer index of the sample places
constexpr uint16_t kRootQuadtreeVersion = 1;

// Settings text of the database; authPort 0 leaves the login port at its default.
std::string settingsText(bool login, int authPort);

bool buildDatabase(const BuildOptions& options, BuildResult& result, std::string& error);

}  // namespace dataserver
