// The conversions the engine runs on imagery tiles (888, 565, 5551, 4444 and
// 8888 both ways), on a 256 × 256 tile, each beside memcpy of the destination
// bytes as the peer. SOLVANE_CONVERT_SIMD=0..3 caps the instruction level of
// the routines (none, SSSE3, AVX2, AVX-512) to time the lower forms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qxCore.h"
#include "qxDx8Classes.h"
#include "qxImage.h"
#include "qxImageConvert.h"

namespace {

constexpr uint32_t kSide = 256;

// Set before any routine is handed out; a value other than one digit 0-3 is
// refused rather than timing a level nobody asked for.
const int kSimdLevel = [] {
    const char* asked = std::getenv("SOLVANE_CONVERT_SIMD");
    int level = 3;
    if (asked) {
        if (asked[0] < '0' || asked[0] > '3' || asked[1] != 0) {
            std::fprintf(stderr, "SOLVANE_CONVERT_SIMD must be 0, 1, 2 or 3, not \"%s\"\n", asked);
            std::exit(2);
        }
        level = asked[0] - '0';
    }
    const int inEffect = qxImageConvertLimitSimd(level);
    const char* names[] = {"none", "ssse3", "avx2", "avx512"};
    benchmark::AddCustomContext("convert_simd", names[inEffect]);
    if (inEffect != level)
        std::fprintf(stderr, "SOLVANE_CONVERT_SIMD=%d: the processor has level %d only\n", level, inEffect);
    return inEffect;
}();

struct Kit {
    Kit()
    {
        qxDx8InstallBackEnd();
        qxCoreSetSettingsText("");
        qxCoreInit(kQxHeaderVersion);
        qxRegisterGfxClasses();
    }
};

qxImage* tile(int format)
{
    static Kit kit;
    qxImage* image = qxCreateImage(nullptr);
    image->setupPlatform(nullptr, format, kSide, kSide);
    for (int32_t i = 0; i < image->_imageSize; ++i) image->_pImage[i] = uint8_t(i * 37 + (i >> 8));
    return image;
}

void convertTile(benchmark::State& state, int from, int to)
{
    qxImage* source = tile(from);
    qxImage* target = tile(to);
    qxImageConvert* converter = qxCreateImageConvert();
    qxImageRoutine routine = converter->getConversionRoutine(101, from, to, kSide, kSide);
    for (auto _ : state) {
        for (uint32_t y = 0; y < kSide; ++y)
            routine(target->_pImage + int64_t(y) * target->_bytesPerRow, source->_pImage + int64_t(y) * source->_bytesPerRow,
                    kSide, nullptr);
        benchmark::DoNotOptimize(target->_pImage);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * source->_imageSize);
    converter->unref();
    source->unref();
    target->unref();
}

// The destination's bytes, from an image of the destination's format: a
// widening conversion's source is smaller than what it writes.
void copyTile(benchmark::State& state, int, int to)
{
    qxImage* source = tile(to);
    qxImage* target = tile(to);
    for (auto _ : state) {
        std::memcpy(target->_pImage, source->_pImage, size_t(target->_imageSize));
        benchmark::DoNotOptimize(target->_pImage);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * target->_imageSize);
    source->unref();
    target->unref();
}

// The whole operation an engine caller runs: a new converted image each time.
void convertImage(benchmark::State& state, int from, int to)
{
    qxImage* source = tile(from);
    for (auto _ : state) {
        qxImage* target = qxCreateImage(nullptr);
        target->convert(to, source);
        benchmark::DoNotOptimize(target->_pImage);
        target->unref();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * source->_imageSize);
    source->unref();
}

}  // namespace

BENCHMARK_CAPTURE(convertTile, rgb888_to_565, 5, 10);
BENCHMARK_CAPTURE(copyTile, memcpy_565_from_888, 5, 10);
BENCHMARK_CAPTURE(convertTile, rgb888_to_5551, 5, 8);
BENCHMARK_CAPTURE(copyTile, memcpy_5551_from_888, 5, 8);
BENCHMARK_CAPTURE(convertTile, rgb565_to_888, 10, 5);
BENCHMARK_CAPTURE(copyTile, memcpy_888_from_565, 10, 5);
BENCHMARK_CAPTURE(convertTile, rgba5551_to_8888, 8, 7);
BENCHMARK_CAPTURE(copyTile, memcpy_8888_from_5551, 8, 7);
BENCHMARK_CAPTURE(convertTile, rgba8888_to_565, 7, 10);
BENCHMARK_CAPTURE(copyTile, memcpy_565_from_8888, 7, 10);
BENCHMARK_CAPTURE(convertTile, rgba8888_to_5551, 7, 8);
BENCHMARK_CAPTURE(copyTile, memcpy_5551_from_8888, 7, 8);
BENCHMARK_CAPTURE(convertTile, rgba8888_to_4444, 7, 9);
BENCHMARK_CAPTURE(copyTile, memcpy_4444_from_8888, 7, 9);
BENCHMARK_CAPTURE(convertTile, rgba4444_to_8888, 9, 7);
BENCHMARK_CAPTURE(copyTile, memcpy_8888_from_4444, 9, 7);
BENCHMARK_CAPTURE(convertTile, rgb565_to_8888, 10, 7);
BENCHMARK_CAPTURE(copyTile, memcpy_8888_from_565, 10, 7);
BENCHMARK_CAPTURE(convertTile, rgb888_to_8888, 5, 7);
BENCHMARK_CAPTURE(copyTile, memcpy_8888_from_888, 5, 7);
BENCHMARK_CAPTURE(convertTile, rgba8888_to_888, 7, 5);
BENCHMARK_CAPTURE(copyTile, memcpy_888_from_8888, 7, 5);
BENCHMARK_CAPTURE(convertImage, image_rgb888_to_565, 5, 10);
BENCHMARK_CAPTURE(convertImage, image_rgb888_to_5551, 5, 8);
