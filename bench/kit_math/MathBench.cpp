// The math hot paths beside Eigen in one run: 4x4 float multiply, the
// transform of 1,000 points, and vertex blending of 1,000 vertices with two
// weights each. Plain and SSE are the kit's two routine sets.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdint>
#include <vector>

#include "qxMathRoutines.h"
#include "qxMathTypes.h"

namespace {

typedef Eigen::Matrix<float, 4, 4, Eigen::RowMajor> EigenMat;
constexpr int kPoints = 1000;

qxMatrix44f sample(float seed)
{
    qxMatrix44f m;
    for (int k = 0; k < 16; ++k)
        m.m[k] = seed + 0.1f * k - (k % 3);
    return m;
}

void MultiplyPlain(benchmark::State& state)
{
    qxMatrix44f a = sample(1), b = sample(2), c;
    for (auto _ : state) {
        // Both operands come from memory each time, as they do for a caller.
        benchmark::DoNotOptimize(&a);
        benchmark::DoNotOptimize(&b);
        qxMatrix44f::multiplyAlignedPlain(&c, &a, &b);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(MultiplyPlain);

void MultiplySse(benchmark::State& state)
{
    qxMatrix44f a = sample(1), b = sample(2), c;
    for (auto _ : state) {
        // Both operands come from memory each time, as they do for a caller.
        benchmark::DoNotOptimize(&a);
        benchmark::DoNotOptimize(&b);
        qxMatrix44f::multiplyAlignedSse(&c, &a, &b);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(MultiplySse);

void MultiplyEigen(benchmark::State& state)
{
    qxMatrix44f sa = sample(1), sb = sample(2);
    EigenMat a = Eigen::Map<EigenMat>(sa.m), b = Eigen::Map<EigenMat>(sb.m), c;
    for (auto _ : state) {
        // Both operands come from memory each time, as they do for a caller.
        benchmark::DoNotOptimize(&a);
        benchmark::DoNotOptimize(&b);
        c.noalias() = a * b;
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(MultiplyEigen);

// Eigen's product behind a call, the shape of a call through the kit's slot.
__attribute__((noinline)) void eigenProduct(EigenMat* c, const EigenMat* a, const EigenMat* b)
{
    c->noalias() = *a * *b;
}

void MultiplyEigenCall(benchmark::State& state)
{
    qxMatrix44f sa = sample(1), sb = sample(2);
    EigenMat a = Eigen::Map<EigenMat>(sa.m), b = Eigen::Map<EigenMat>(sb.m), c;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&a);
        benchmark::DoNotOptimize(&b);
        eigenProduct(&c, &a, &b);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(MultiplyEigenCall);

struct Points {
    std::vector<float> xyzw = std::vector<float>(kPoints * 4);
    std::vector<float> out = std::vector<float>(kPoints * 4);
    Points()
    {
        for (int i = 0; i < kPoints * 4; ++i)
            xyzw[i] = i % 4 == 3 ? 1.0f : float(i % 17) * 0.25f;
    }
};

void TransformPlain(benchmark::State& state)
{
    Points p;
    qxMatrix44f m = sample(3);
    for (auto _ : state) {
        m.transformVectors4(reinterpret_cast<const qxVec4f*>(p.xyzw.data()), reinterpret_cast<qxVec4f*>(p.out.data()),
                            kPoints);
        benchmark::DoNotOptimize(p.out.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(TransformPlain);

// The SSE transform: one weight per vertex through the one-weight blend.
void TransformSse(benchmark::State& state)
{
    Points p;
    qxMatrix44f m = sample(3);
    std::vector<uint8_t> indices(kPoints, 0);
    for (auto _ : state) {
        qxBlendVerticesOneWeightSse(p.xyzw.data(), kPoints, nullptr, indices.data(), 1, &m, p.out.data(), 16);
        benchmark::DoNotOptimize(p.out.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(TransformSse);

void TransformEigen(benchmark::State& state)
{
    Points p;
    qxMatrix44f sm = sample(3);
    EigenMat m = Eigen::Map<EigenMat>(sm.m);
    Eigen::Map<Eigen::Matrix<float, Eigen::Dynamic, 4, Eigen::RowMajor>> in(p.xyzw.data(), kPoints, 4);
    Eigen::Map<Eigen::Matrix<float, Eigen::Dynamic, 4, Eigen::RowMajor>> out(p.out.data(), kPoints, 4);
    for (auto _ : state) {
        out.noalias() = in * m;
        benchmark::DoNotOptimize(p.out.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(TransformEigen);

struct Blend {
    Points p;
    qxMatrix44f palette[4] = {sample(1), sample(2), sample(3), sample(4)};
    std::vector<float> weights = std::vector<float>(kPoints * 2);
    std::vector<uint8_t> indices = std::vector<uint8_t>(kPoints * 2);
    Blend()
    {
        for (int i = 0; i < kPoints; ++i) {
            weights[2 * i] = 0.25f + (i % 5) * 0.1f;
            weights[2 * i + 1] = 1 - weights[2 * i];
            indices[2 * i] = uint8_t(i % 4);
            indices[2 * i + 1] = uint8_t((i + 1) % 4);
        }
    }
};

void BlendPlain(benchmark::State& state)
{
    Blend b;
    for (auto _ : state) {
        qxBlendVertices(b.p.xyzw.data(), kPoints, b.weights.data(), b.indices.data(), 2, b.palette, b.p.out.data(), 16);
        benchmark::DoNotOptimize(b.p.out.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BlendPlain);

void BlendSse(benchmark::State& state)
{
    Blend b;
    for (auto _ : state) {
        qxBlendVerticesSse(b.p.xyzw.data(), kPoints, b.weights.data(), b.indices.data(), 2, b.palette, b.p.out.data(),
                           16);
        benchmark::DoNotOptimize(b.p.out.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BlendSse);

// The peer: the blend as Eigen users write it for skinning. The palette in
// Eigen's default column-major Matrix4f, the two matrices of a vertex mixed
// by its weights, then one product with the point (x, y, z, 1) read as an
// aligned Vector4f; x, y, z stored as the kit stores them.
void BlendEigen(benchmark::State& state)
{
    Blend b;
    Eigen::Matrix4f palette[4];
    for (int i = 0; i < 4; ++i)
        palette[i] = Eigen::Map<EigenMat>(b.palette[i].m).transpose();
    if (reinterpret_cast<uintptr_t>(b.p.xyzw.data()) % 16) {
        state.SkipWithError("the points are not 16-byte aligned");
        return;
    }
    auto blend = [&] {
        for (int i = 0; i < kPoints; ++i) {
            Eigen::Map<const Eigen::Vector4f, Eigen::Aligned16> p(&b.p.xyzw[size_t(i) * 4]);
            const Eigen::Vector4f v =
                (b.weights[2 * i] * palette[b.indices[2 * i]] + b.weights[2 * i + 1] * palette[b.indices[2 * i + 1]]) * p;
            Eigen::Map<Eigen::Vector3f>(&b.p.out[size_t(i) * 4]) = v.head<3>();
        }
    };
    // The kit's result, to the rounding of a reordered sum.
    std::vector<float> kit(b.p.out.size());
    qxBlendVerticesSse(b.p.xyzw.data(), kPoints, b.weights.data(), b.indices.data(), 2, b.palette, kit.data(), 16);
    blend();
    for (int i = 0; i < kPoints * 4; ++i)
        if (i % 4 != 3 && std::fabs(kit[size_t(i)] - b.p.out[size_t(i)]) > 1e-4f * (1 + std::fabs(kit[size_t(i)]))) {
            state.SkipWithError("the peer's blend differs from the kit's");
            return;
        }
    for (auto _ : state) {
        blend();
        benchmark::DoNotOptimize(b.p.out.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BlendEigen);

// Eigen's four-wide form with a product per matrix (the point's fourth
// float is 1), its three outputs stored.
void BlendEigenFourWide(benchmark::State& state)
{
    Blend b;
    EigenMat palette[4];
    for (int i = 0; i < 4; ++i)
        palette[i] = Eigen::Map<EigenMat>(b.palette[i].m);
    for (auto _ : state) {
        for (int i = 0; i < kPoints; ++i) {
            Eigen::Map<const Eigen::RowVector4f> p(&b.p.xyzw[size_t(i) * 4]);
            Eigen::RowVector4f v = b.weights[2 * i] * (p * palette[b.indices[2 * i]]) +
                                   b.weights[2 * i + 1] * (p * palette[b.indices[2 * i + 1]]);
            Eigen::Map<Eigen::RowVector3f>(&b.p.out[size_t(i) * 4]) = v.head<3>();
        }
        benchmark::DoNotOptimize(b.p.out.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BlendEigenFourWide);

}  // namespace
