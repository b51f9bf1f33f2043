/*
 * Cuts map tiles and terrain heights out of one world picture. The constructor builds a pyramid of
 * halved copies and a land mask, which the rendering methods only read afterwards. Positions run
 * from -1 to 1 in x across the picture's width, and from 0.5 at its top row to -0.5 at its bottom
 * in y. Tiles cover the square from -1 to 1 both ways, so the picture fills only its middle half.
 * Heights come from repeatable noise scaled by the mask, so they need no elevation data.
 */
#include "WorldImage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <turbojpeg.h>

namespace dataserver {

namespace {

// Destroys the codec handle on each way out, including exceptions. A failed init leaves a null
// handle, which callers test before use.
struct TjHandle {
  tjhandle h;
  explicit TjHandle(tjhandle x) : h(x) {}
  ~TjHandle() {
    if (h) tjDestroy(h);
  }
};

// Averages blocks of 2 by 2 pixels, with + 2 rounding to nearest. An odd last row or column is
// dropped; the clamping matters only for a side of one pixel.
RgbImage halve(const RgbImage& a) {
  RgbImage b;
  b.width = std::max(1, a.width / 2);
  b.height = std::max(1, a.height / 2);
  b.rgb.resize(size_t(b.width) * b.height * 3);
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) {
            int sx = std::min(a.width - 1, 2 * x + dx), sy = std::min(a.height - 1, 2 * y + dy);
            sum += a.rgb[(size_t(sy) * a.width + sx) * 3 + c];
          }
        b.rgb[(size_t(y) * b.width + x) * 3 + c] = uint8_t((sum + 2) / 4);
      }
  return b;
}

// Mixes in unsigned arithmetic, where overflow wraps by definition, so the same cell and seed give
// the same value in every run.
uint32_t hash2(int32_t x, int32_t y, uint32_t seed) {
  uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return h;
}

// Periodic in x with the given period, so the heights meet at x = +-1.
double valueNoise(double x, double y, uint32_t seed, int32_t period) {
  double fx = std::floor(x), fy = std::floor(y);
  int32_t ix = int32_t(fx), iy = int32_t(fy);
  double tx = x - fx, ty = y - fy;
  // The smoothing curve is flat at 0 and 1, so the slope does not jump where two noise cells meet.
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  auto v = [&](int dx, int dy) {
    // The remainder of a negative number is negative in C++, so the period is added and taken
    // again: -1 with period 16 becomes 15.
    int32_t wx = ((ix + dx) % period + period) % period;
    return (hash2(wx, iy + dy, seed) & 0xFFFF) / 65535.0;
  };
  double a = v(0, 0) + (v(1, 0) - v(0, 0)) * tx;
  double b = v(0, 1) + (v(1, 1) - v(0, 1)) * tx;
  return a + (b - a) * ty;
}

}  // namespace

bool loadJpeg(const std::string& path, RgbImage& out, std::string& error) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) {
    error = "cannot open " + path;
    return false;
  }
  std::vector<unsigned char> data;
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
    data.insert(data.end(), buf, buf + n);
    // Checked after each block, so reading stops soon after the limit instead of after the whole
    // file.
    if (data.size() > (size_t(256) << 20)) {
      error = path + " is larger than 256 MB";
      return false;
    }
  }
  TjHandle tj(tjInitDecompress());
  int w = 0, h = 0, sub = 0, cs = 0;
  if (!tj.h || tjDecompressHeader3(tj.h, data.data(), data.size(), &w, &h, &sub, &cs) != 0) {
    error = path + " is not a JPEG image";
    return false;
  }
  if (w < 2 || h < 2 || w > 32768 || h > 32768) {
    error = path + ": image size out of range (2 to 32768 pixels a side)";
    return false;
  }
  out.width = w;
  out.height = h;
  out.rgb.assign(size_t(w) * h * 3, 0);
  // A warning, as for a file cut short, still counts as success and keeps the pixels decoded so
  // far. On a real error out already has its new size, so callers should go by the result.
  if (tjDecompress2(tj.h, data.data(), data.size(), out.rgb.data(), w, 0, h, TJPF_RGB, 0) != 0 &&
      tjGetErrorCode(tj.h) != TJERR_WARNING) {
    error = path + ": " + tjGetErrorStr2(tj.h);
    return false;
  }
  return true;
}

// The library allocates the output buffer because jpeg starts as null, so it has to be released
// with tjFree, on failure too. Rows must be packed without padding.
Bytes encodeJpeg(const RgbImage& image, int quality) {
  TjHandle tj(tjInitCompress());
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  if (!tj.h || tjCompress2(tj.h, image.rgb.data(), image.width, 0, image.height, TJPF_RGB, &jpeg, &size,
                           TJSAMP_420, quality, 0) != 0) {
    if (jpeg) tjFree(jpeg);
    throw std::runtime_error("JPEG encoding failed");
  }
  Bytes out(jpeg, jpeg + size);
  tjFree(jpeg);
  return out;
}

WorldImage::WorldImage(RgbImage image) {
  // The levels are stored widest first, which the searches below and in renderTile depend on. A
  // picture of 2048 by 1024 gets levels 1024, 512 and 256 wide; one narrower than 512 stays alone
  // and also serves as the mask's source.
  pyramid_.push_back(std::move(image));
  while (pyramid_.back().width >= 512 && pyramid_.back().height >= 4) pyramid_.push_back(halve(pyramid_.back()));
  // Land mask from the level nearest 512 pixels wide: blue-dominated is water.
  const RgbImage* m = &pyramid_.front();
  for (const RgbImage& p : pyramid_)
    if (p.width >= 512) m = &p;
  maskW_ = m->width;
  maskH_ = m->height;
  mask_.resize(size_t(maskW_) * maskH_);
  for (size_t i = 0; i < mask_.size(); ++i) {
    int r = m->rgb[3 * i], g = m->rgb[3 * i + 1], b = m->rgb[3 * i + 2];
    // Blue must lead red by more than 8 and be no less than green, so near-grey pixels count as
    // land: (20, 40, 90) is water, (100, 100, 105) is land.
    mask_[i] = (b > r + 8 && b >= g) ? 0.0f : 1.0f;
  }
}

void WorldImage::sample(const RgbImage& img, double x, double y, uint8_t out[3]) const {
  // The half pixel shift puts sample points at pixel centres. At x = -1, u is -0.5, so the last
  // and first columns are blended equally and the date line shows no seam.
  double u = (x + 1) / 2 * img.width - 0.5, v = (0.5 - y) * img.height - 0.5;
  double fu = std::floor(u), fv = std::floor(v);
  double tu = u - fu, tv = v - fv;
  int u0 = int(fu), v0 = int(fv);
  auto px = [&](int uu, int vv, int c) {
    uu = ((uu % img.width) + img.width) % img.width;
    vv = std::clamp(vv, 0, img.height - 1);
    return double(img.rgb[(size_t(vv) * img.width + uu) * 3 + c]);
  };
  for (int c = 0; c < 3; ++c) {
    double a = px(u0, v0, c) + (px(u0 + 1, v0, c) - px(u0, v0, c)) * tu;
    double b = px(u0, v0 + 1, c) + (px(u0 + 1, v0 + 1, c) - px(u0, v0 + 1, c)) * tu;
    out[c] = uint8_t(std::lround(a + (b - a) * tv));
  }
}

RgbImage WorldImage::renderTile(int level, uint32_t col, uint32_t row) const {
  const double side = 2.0 / double(1u << level);
  const double x0 = -1 + col * side, y0 = -1 + row * side;
  // The pyramid level whose width is nearest above the tile level's.
  const double want = 256.0 * double(1u << level);
  const RgbImage* src = &pyramid_.front();
  for (const RgbImage& p : pyramid_)
    if (p.width >= want) src = &p;
  RgbImage t;
  t.width = t.height = 256;
  t.rgb.assign(256 * 256 * 3, 0);
  // Row 0 of the tile is its lowest y, so tiles are stored from south to north, opposite to the
  // picture.
  for (int j = 0; j < 256; ++j) {
    // Past a pole the rows repeat the pole's own (sample clamps to the
    // image's edge row): the globe's texture is filtered across the pole's
    // edge, and black there greys the pole.
    double y = y0 + (j + 0.5) * side / 256;
    for (int i = 0; i < 256; ++i) sample(*src, x0 + (i + 0.5) * side / 256, y, &t.rgb[(size_t(j) * 256 + i) * 3]);
  }
  return t;
}

float WorldImage::landFraction(double x, double y) const {
  // At the poles and beyond there is no land, so terrainHeight returns 0 there. Elsewhere the
  // blend of four mask cells gives values between 0 and 1 near coasts, which lets the land rise
  // gradually from the sea.
  if (y <= -0.5 || y >= 0.5) return 0;
  double u = (x + 1) / 2 * maskW_ - 0.5, v = (0.5 - y) * maskH_ - 0.5;
  double fu = std::floor(u), fv = std::floor(v);
  double tu = u - fu, tv = v - fv;
  auto m = [&](int uu, int vv) {
    uu = ((uu % maskW_) + maskW_) % maskW_;
    vv = std::clamp(vv, 0, maskH_ - 1);
    return double(mask_[size_t(vv) * maskW_ + uu]);
  };
  int u0 = int(fu), v0 = int(fv);
  double a = m(u0, v0) + (m(u0 + 1, v0) - m(u0, v0)) * tu;
  double b = m(u0, v0 + 1) + (m(u0 + 1, v0 + 1) - m(u0, v0 + 1)) * tu;
  return float(a + (b - a) * tv);
}

float terrainHeight(const WorldImage& world, double x, double y) {
  float land = world.landFraction(x, y);
  if (land <= 0) return 0;
  // A few octaves of value noise; the highest land reaches about 4 km.
  double n = 0, amp = 0.5;
  int32_t freq = 8;
  // x spans 2 units, so a frequency of 8 covers 16 cells, hence the period of twice the frequency.
  // The weights 0.5 to 0.03125 add up to 0.96875, which bounds n below 1.
  for (int o = 0; o < 5; ++o, amp *= 0.5, freq *= 2) n += amp * valueNoise(x * freq, y * freq, 17 + o, 2 * freq);
  // Squaring keeps most land low and leaves few peaks: n = 0.5 gives 0.00016 planet radii on full
  // land. The small constant holds land above sea level even where the noise is 0.
  return float(land * (0.00001 + 0.0006 * n * n));
}

}  // namespace dataserver
