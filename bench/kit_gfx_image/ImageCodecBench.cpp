// PNG decoding of a 2048 × 2048 RGB picture by the kit's reader beside
// libpng's simplified reader, and DXT1 compression by the kit's compressor
// (error diffusion, exhaustive endpoint search) beside a plain bounding-box
// encoder. The picture is smooth with noise, so blocks hold many colours.
#include <benchmark/benchmark.h>

#include <png.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "qxCore.h"
#include "qxDx8Classes.h"
#include "qxDxtCompressor.h"
#include "qxFileImagePng.h"

namespace {

// The inputs are generated in memory and the two sides of a pair share them: picture() makes the
// pixels, pngFile() encodes them for both PNG readers, and bgra() cuts a square from them for both
// DXT1 encoders. The picture and the PNG file are function-local statics, built on first use and
// then reused. Buffers for libpng and the encoders are allocated before the timed loops, so those
// loops measure decoding or encoding into memory that already exists.
constexpr int kSide = 2048;

struct Kit {
    Kit()
    {
        qxDx8InstallBackEnd();
        qxCoreSetSettingsText("");
        qxCoreInit(kQxHeaderVersion);
        qxRegisterGfxClasses();
    }
};

// RGB rows, top first.
const std::vector<uint8_t>& picture()
{
    static std::vector<uint8_t> rgb = [] {
        std::vector<uint8_t> out(size_t(kSide) * kSide * 3);
        uint32_t seed = 12345;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                // A fixed seed and unsigned wrap-around give the same picture in every run, so
                // timings stay comparable.
                seed = seed * 1664525u + 1013904223u;
                // The top four bits give 0 to 15, shifted to -8 to 7. One value serves all three
                // channels of a pixel, so the noise changes brightness more than hue.
                int noise = int(seed >> 28) - 8;
                uint8_t* p = out.data() + (size_t(y) * kSide + size_t(x)) * 3;
                // The clamp matters at the edges: at x = 2047 the ramp gives 254, and noise of 7
                // would make 261, which a byte would wrap to 5.
                p[0] = uint8_t(std::clamp((x * 255) / kSide + noise, 0, 255));
                p[1] = uint8_t(std::clamp((y * 255) / kSide + noise, 0, 255));
                p[2] = uint8_t(std::clamp(((x ^ y) & 255) / 2 + 64 + noise, 0, 255));
            }
        return out;
    }();
    return rgb;
}

const std::vector<uint8_t>& pngFile()
{
    static std::vector<uint8_t> bytes = [] {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = kSide, image.height = kSide, image.format = PNG_FORMAT_RGB;
        png_alloc_size_t size = 0;
        // With no buffer, libpng only reports the size needed. The second call writes the file and
        // sets size to the bytes used, to which the vector is then trimmed.
        png_image_write_to_memory(&image, nullptr, &size, 0, picture().data(), 0, nullptr);
        std::vector<uint8_t> out(size);
        png_image_write_to_memory(&image, out.data(), &size, 0, picture().data(), 0, nullptr);
        out.resize(size);
        return out;
    }();
    return bytes;
}

void BM_PngDecodeKit(benchmark::State& state)
{
    // The library may enter this function several times while it settles the iteration count; the
    // static keeps the kit's set-up to one run.
    static Kit kit;
    const std::vector<uint8_t>& file = pngFile();
    qxFileImagePng* image = qxFileImagePng::instantiateFromPool(nullptr);
    for (auto _ : state) {
        bool ok = image->loadBytes(file.data(), file.size(), "bench.png");
        benchmark::DoNotOptimize(ok);
        if (!ok)
            state.SkipWithError("decode failed");
    }
    image->unref();
    // The rate counts decoded bytes, 12,582,912 an iteration, not the compressed file size, as the
    // libpng timing does too.
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 3);
}
BENCHMARK(BM_PngDecodeKit)->Unit(benchmark::kMillisecond);

void BM_PngDecodeLibpngSimplified(benchmark::State& state)
{
    const std::vector<uint8_t>& file = pngFile();
    std::vector<uint8_t> out(size_t(kSide) * kSide * 3);
    for (auto _ : state) {
        // Finishing a read releases libpng's state for the image, so each iteration starts from a
        // cleared structure with its version set.
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, file.data(), file.size());
        // The header read fills in the file's own format, so the wanted one must be set after it
        // and before the pixels are read. With a negative stride libpng still takes the lowest
        // address of the buffer, hence plain out.data().
        image.format = PNG_FORMAT_BGR;
        // Negative stride: bottom row first, as the kit stores images.
        bool ok = png_image_finish_read(&image, nullptr, out.data(), -kSide * 3, nullptr) != 0;
        benchmark::DoNotOptimize(out.data());
        if (!ok)
            state.SkipWithError("decode failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 3);
}
BENCHMARK(BM_PngDecodeLibpngSimplified)->Unit(benchmark::kMillisecond);

// BGRA pixels of the top-left side × side part.
std::vector<uint8_t> bgra(int side)
{
    std::vector<uint8_t> out;
    out.reserve(size_t(side) * size_t(side) * 4);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Rows step by the full picture's width, not by side, so side must not exceed 2048.
            const uint8_t* p = picture().data() + (size_t(y) * kSide + size_t(x)) * 3;
            out.insert(out.end(), {p[2], p[1], p[0], 255});
        }
    return out;
}

// The peer: endpoints at the corners of each block's colour bounding box,
// four colours, each pixel its nearest.
void boundingBoxDxt1(int side, const uint8_t* source, uint8_t* out)
{
    // Keeps the top 5, 6 and 5 bits: (255, 128, 0) becomes 31 << 11 | 32 << 5 | 0, or 0xFC00.
    auto to565 = [](int r, int g, int b) { return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | b >> 3); };
    for (int by = 0; by < side / 4; ++by)
        for (int bx = 0; bx < side / 4; ++bx, out += 8) {
            int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
            for (int i = 0; i < 16; ++i) {
                // i / 4 is the row within the block and i % 4 the column. With side 256, by 1, bx
                // 2 and i 6, the pixel is at row 5, column 10, byte (5 * 256 + 10) * 4 = 5160.
                const uint8_t* p = source + ((size_t(by) * 4 + size_t(i / 4)) * size_t(side) + size_t(bx) * 4 + size_t(i % 4)) * 4;
                for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], int(p[k])), hi[k] = std::max(hi[k], int(p[k]));
            }
            // The source is BGRA, so index 2 is red. No channel of hi is below that of lo, so c0
            // is at least c1; DXT1 reads c0 > c1 as four-colour mode.
            uint16_t c0 = to565(hi[2], hi[1], hi[0]), c1 = to565(lo[2], lo[1], lo[0]);
            int palette[4][3];
            for (int k = 0; k < 3; ++k) {
                palette[0][k] = hi[k], palette[1][k] = lo[k];
                // Entries 2 and 3 lie a third and two thirds of the way from hi to lo: 90 and 30
                // give 70 and 50. Distances use these 8-bit colours, not the rounded 565 ends.
                palette[2][k] = (2 * hi[k] + lo[k]) / 3, palette[3][k] = (hi[k] + 2 * lo[k]) / 3;
            }
            uint32_t bits = 0;
            // When both ends round to the same 565 value the search is skipped, and the zero bits
            // give every pixel c0.
            for (int i = 0; i < 16 && c0 != c1; ++i) {
                const uint8_t* p = source + ((size_t(by) * 4 + size_t(i / 4)) * size_t(side) + size_t(bx) * 4 + size_t(i % 4)) * 4;
                int best = 0, bestD = 1 << 30;
                for (int e = 0; e < 4; ++e) {
                    int d = 0;
                    for (int k = 0; k < 3; ++k) d += (p[k] - palette[e][k]) * (p[k] - palette[e][k]);
                    // The strict comparison leaves a tie with the lower index.
                    if (d < bestD) bestD = d, best = e;
                }
                // Pixel i owns bits 2i and 2i + 1: index 3 for pixel 5 adds 3 << 10.
                bits |= uint32_t(best) << (2 * i);
            }
            if (c0 < c1) {
                std::swap(c0, c1);
                bits ^= 0x55555555u;   // swaps 0 and 1, 2 and 3
            }
            std::memcpy(out, &c0, 2), std::memcpy(out + 2, &c1, 2), std::memcpy(out + 4, &bits, 4);
        }
}

void BM_Dxt1Kit(benchmark::State& state)
{
    int side = int(state.range(0));
    // A 4 × 4 block takes 8 bytes, so side 256 needs 64 * 64 * 8 = 32,768 bytes. side has to be a
    // multiple of 4 for the blocks to cover the picture.
    std::vector<uint8_t> source = bgra(side), blocks(size_t(side / 4) * size_t(side / 4) * 8);
    for (auto _ : state) {
        qxCompressDxt(1, uint32_t(side), uint32_t(side), source.data(), blocks.data());
        benchmark::DoNotOptimize(blocks.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
}
BENCHMARK(BM_Dxt1Kit)->Arg(256)->Unit(benchmark::kMillisecond);
// About ten seconds a run: one is enough.
BENCHMARK(BM_Dxt1Kit)->Arg(2048)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Dxt1BoundingBox(benchmark::State& state)
{
    int side = int(state.range(0));
    std::vector<uint8_t> source = bgra(side), blocks(size_t(side / 4) * size_t(side / 4) * 8);
    for (auto _ : state) {
        boundingBoxDxt1(side, source.data(), blocks.data());
        benchmark::DoNotOptimize(blocks.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
}
BENCHMARK(BM_Dxt1BoundingBox)->Arg(256)->Arg(2048)->Unit(benchmark::kMillisecond);

}  // namespace
