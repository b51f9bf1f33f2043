// The equirectangular world image: imagery tiles and the land mask that the
// generated terrain follows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Bytes.h"

namespace dataserver {

struct RgbImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// Decodes a JPEG file; false with a message when it cannot.
bool loadJpeg(const std::string& path, RgbImage& out, std::string& error);
// Baseline JPEG of an RGB image, rows from the top.
Bytes encodeJpeg(const RgbImage& image, int quality);

class WorldImage {
 public:
  explicit WorldImage(RgbImage image);

  // The 256 x 256 tile of the quadtree tile (level, col, row), stored
  // south-up: the image's first row is the tile's southern edge.
  RgbImage renderTile(int level, uint32_t col, uint32_t row) const;
  // Share of land (0 water .. 1 land) around a normalised point.
  float landFraction(double x, double y) const;

 private:
  void sample(const RgbImage& img, double x, double y, uint8_t out[3]) const;

  std::vector<RgbImage> pyramid_;  // full size first, halved down to 256 wide
  std::vector<float> mask_;
  int maskW_ = 0, maskH_ = 0;
};

// Generated heights in planet radii: flat (0) over water and off the globe.
float terrainHeight(const WorldImage& world, double x, double y);

}  // namespace dataserver
