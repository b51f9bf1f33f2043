// The device choices of the Direct3D 8 context that need no device: formats,
// presentation interval, vertex processing, the kit-to-Direct3D value tables,
// viewport, clear colour, gamma ramp and the matrices as the device takes them.
#pragma once

#include "d3d8/D3D8.h"

#include <vector>

namespace qxDx8 {

using namespace d3d8;

constexpr DWORD kPresentIntervalTwo = 0x2, kPresentIntervalThree = 0x4, kPresentIntervalFour = 0x8;
constexpr DWORD kPresentFlagLockableBackBuffer = 1;
constexpr DWORD kTexOpCapsDotProduct3 = 0x00800000;
constexpr DWORD kSetGammaCalibrate = 1;
constexpr DWORD kTextureTransformProjected = 256;

// A8R8G8B8 -> X8R8G8B8 and the like; other formats unchanged.
D3DFORMAT opaqueVariant(D3DFORMAT f);
// The reverse mapping.
D3DFORMAT alphaVariant(D3DFORMAT f);

// The bits a format gives a render destination; false for a format that
// sets none (the record then keeps its values).
bool colourBitsOf(D3DFORMAT f, int& colour, int& alpha);
bool depthBitsOf(D3DFORMAT f, int& depth, int& stencil);

struct DepthStencilFormat {
    int depth, stencil;
    D3DFORMAT format;
};

// The device-type check of a back-buffer format.
bool backBufferFormatUsable(IDirect3D8* d3d, const D3DCAPS8& caps, D3DFORMAT f, bool windowed);
// The first acceptable candidate, 0 when none.
D3DFORMAT chooseBackBufferFormat(IDirect3D8* d3d, const D3DCAPS8& caps, D3DFORMAT desktop, int colour, int alpha,
                                 bool windowed);
void buildDepthStencilFormatList(IDirect3D8* d3d, const D3DCAPS8& caps, D3DFORMAT backBuffer,
                                 std::vector<DepthStencilFormat>& out);
// d < 0 takes defaultDepth instead; 0 when the list is empty.
D3DFORMAT chooseDepthStencilFormat(const std::vector<DepthStencilFormat>& list, int d, int s, int defaultDepth);
DWORD choosePresentationInterval(int wanted, DWORD intervals);

// Behaviour flags for vertex processing from the device caps and the keys.
DWORD vertexProcessingFlags(DWORD devCaps, bool disableHWTransformAndLight, bool disableMixedMode,
                            bool usePureDevice);

// Kit values to Direct3D values; out-of-range kit values give the first entry.
DWORD compareFunction(int kit);
DWORD shadeMode(int kit);
DWORD fillMode(int kit);
DWORD blendFactor(int kit);
DWORD stencilOperation(int kit);
DWORD fogMode(int kit);
DWORD cullMode(bool enabled, int kitFace);

// Each component times 255, truncated, alpha in the top byte.
D3DCOLOR packColour(float r, float g, float b, float a);
DWORD floatBits(float f);

// The kit's viewport (y from the bottom edge, any size) as the device takes it
// on a width x height destination.
D3DVIEWPORT8 deviceViewport(int x, int y, int w, int h, float nearZ, float farZ, int width, int height);

// A ramp with entry i-1 = (i/256)^(1/g) scaled to 16 bits.
void gammaRamp(float g, D3DGAMMARAMP& out);

// Row-major 4x4 matrices, as the kit stores them.
void projectionToDevice(const float* p, float* out);
void viewToDevice(const float* v, float zScale, float* out);
void textureToDevice(const float* t, int coordCount, bool sphereMapEmulated, float* out);

} // namespace qxDx8
