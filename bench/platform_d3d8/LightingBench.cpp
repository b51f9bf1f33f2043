// A 4096-vertex grid drawn lit (a directional, a point and a spot light, the
// highlight on) beside the same grid drawn unlit with its own colours.
#include <benchmark/benchmark.h>

#include <vector>

#include "D3D8TestDevice.h"

using namespace d3d8;

namespace {

// Both benchmarks go through draw(), and its flag switches lighting and specular, so the two
// timings share the same geometry, material and lights. Device, grid and state are set up once,
// ahead of the timed loop; each iteration then submits the whole grid from memory inside its own
// scene. The field order here must match the format flags given to SetVertexShader: position,
// normal, diffuse colour.
struct Vertex {
    float x, y, z, nx, ny, nz;
    D3DCOLOR colour;
};

struct Grid {
    std::vector<Vertex> vertices;
    std::vector<WORD> indices;
    Grid()
    {
        const int n = 64;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                vertices.push_back({float(x) / (n - 1) * 2 - 1, float(y) / (n - 1) * 2 - 1, 0.5f, 0, 0, -1,
                                    0xFF808080u});
        for (int y = 0; y + 1 < n; ++y)
            for (int x = 0; x + 1 < n; ++x) {
                // The two triangles share the edge b-c. The largest index is 63 * 64 + 63 = 4095,
                // so WORD is wide enough; a grid side above 256 would wrap it.
                const WORD a = WORD(y * n + x), b = WORD(a + 1), c = WORD(a + n), d = WORD(c + 1);
                indices.insert(indices.end(), {a, b, c, b, d, c});
            }
    }
};

void draw(benchmark::State& state, bool lit)
{
    D3D8TestDevice d;
    if (!d.dev) {
        state.SkipWithError("no device");
        return;
    }
    Grid g;
    IDirect3DDevice8* dev = d.dev;
    dev->SetRenderState(D3DRS_LIGHTING, lit ? 1 : 0);
    dev->SetRenderState(D3DRS_SPECULARENABLE, lit ? 1 : 0);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    D3DMATERIAL8 m{};
    m.Diffuse = m.Ambient = {0.8f, 0.7f, 0.6f, 1};
    m.Specular = {1, 1, 1, 1};
    m.Power = 16;
    dev->SetMaterial(&m);
    D3DLIGHT8 lights[3] = {};
    lights[0].Type = D3DLIGHT_DIRECTIONAL;
    lights[0].Direction = {0.3f, 0.2f, 1};
    lights[1].Type = D3DLIGHT_POINT;
    lights[1].Position = {0.2f, 0.1f, -0.5f};
    lights[2].Type = D3DLIGHT_SPOT;
    lights[2].Position = {0, 0, -1};
    lights[2].Direction = {0, 0, 1};
    // Direct3D wants the inner cone angle Theta no larger than the outer Phi, both in radians.
    lights[2].Theta = 0.4f;
    lights[2].Phi = 0.9f;
    lights[2].Falloff = 2;
    for (DWORD i = 0; i < 3; ++i) {
        D3DLIGHT8& l = lights[i];
        l.Diffuse = l.Specular = {0.6f, 0.6f, 0.6f, 1};
        l.Range = 10;
        // The other two attenuation factors stay zero from the initializer, so intensity does not
        // fall with distance inside Range.
        l.Attenuation0 = 1;
        dev->SetLight(i, &l);
        dev->LightEnable(i, 1);
    }
    dev->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE);
    const UINT triangles = UINT(g.indices.size() / 3);
    for (auto _ : state) {
        dev->BeginScene();
        dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, UINT(g.vertices.size()), triangles, g.indices.data(),
                                    D3DFMT_INDEX16, g.vertices.data(), sizeof(Vertex));
        dev->EndScene();
    }
    // Counts vertices, 4096 a draw, not the 23814 indices.
    state.SetItemsProcessed(state.iterations() * int64_t(g.vertices.size()));
}

void UnlitGrid(benchmark::State& state) { draw(state, false); }
void LitGrid(benchmark::State& state) { draw(state, true); }
BENCHMARK(UnlitGrid);
BENCHMARK(LitGrid);

} // namespace
