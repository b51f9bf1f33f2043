// A frame's state changes through the render-state cache against the same
// changes sent straight to the device layer: twenty states a draw, of which
// the scene changes only a few from draw to draw.
#include <benchmark/benchmark.h>

#include "D3D8TestDevice.h"
#include "qxDx8RenderStateCache.h"

using namespace d3d8;

namespace {

using Device = D3D8TestDevice;

const D3DRENDERSTATETYPE kStates[20] = {
    D3DRS_ZENABLE, D3DRS_ZFUNC, D3DRS_ZWRITEENABLE, D3DRS_ALPHATESTENABLE, D3DRS_ALPHAFUNC,
    D3DRS_ALPHAREF, D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND, D3DRS_DESTBLEND, D3DRS_CULLMODE,
    D3DRS_SHADEMODE, D3DRS_FILLMODE, D3DRS_FOGENABLE, D3DRS_FOGCOLOR, D3DRS_STENCILENABLE,
    D3DRS_STENCILFUNC, D3DRS_STENCILREF, D3DRS_STENCILMASK, D3DRS_LIGHTING, D3DRS_CLIPPING};

// The value of state i at draw n: the first three change every draw.
DWORD valueOf(int i, int64_t n)
{
    return i < 3 ? static_cast<DWORD>(1 + ((n + i) & 1)) : static_cast<DWORD>(1);
}

void DirectToTheDevice(benchmark::State& state)
{
    Device d;
    if (!d.dev) {
        state.SkipWithError("no device");
        return;
    }
    int64_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i)
            d.dev->SetRenderState(kStates[i], valueOf(i, n));
        ++n;
    }
}
BENCHMARK(DirectToTheDevice);

void ThroughTheCache(benchmark::State& state)
{
    Device d;
    if (!d.dev) {
        state.SkipWithError("no device");
        return;
    }
    qxDx8RenderStateCache cache;
    cache.attach(d.dev);
    int64_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i)
            cache.set(kStates[i], valueOf(i, n));
        benchmark::DoNotOptimize(cache.flush());
        ++n;
    }
}
BENCHMARK(ThroughTheCache);

} // namespace
