#pragma once

// Our Direct3D 8-shaped device layer over OpenGL through EGL. A device made
// with a native window draws into an EGL window surface on it; one made with
// no window draws into an off-screen back buffer. It reports Direct3D 8's
// conventions (depth 0 to 1, top-left origin, Clear limited to the viewport)
// and limits (8 texture stages, 8 lights), and no shader support.
#include "d3d8/D3D8Types.h"

namespace d3d8 {

class IDirect3DSurface8 {
public:
    virtual DWORD AddRef() = 0;
    virtual DWORD Release() = 0;
    virtual HRESULT GetDesc(D3DSURFACE_DESC* desc) = 0;
    // Rows top first, 4 bytes a pixel in blue, green, red, alpha order.
    virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
    virtual HRESULT UnlockRect() = 0;

protected:
    virtual ~IDirect3DSurface8() = default;
};

class IDirect3D8;

class IDirect3DVertexBuffer8 {
public:
    virtual DWORD AddRef() = 0;
    virtual DWORD Release() = 0;
    virtual HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) = 0;

protected:
    virtual ~IDirect3DVertexBuffer8() = default;
};

class IDirect3DIndexBuffer8 {
public:
    virtual DWORD AddRef() = 0;
    virtual DWORD Release() = 0;
    virtual HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) = 0;

protected:
    virtual ~IDirect3DIndexBuffer8() = default;
};

// A 2-D texture with its mip levels; rows of a locked level are top first.
class IDirect3DTexture8 {
public:
    virtual DWORD AddRef() = 0;
    virtual DWORD Release() = 0;
    virtual DWORD GetLevelCount() = 0;
    virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
    virtual HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
    virtual HRESULT UnlockRect(UINT level) = 0;
    virtual void PreLoad() = 0;
    // A counted surface of one level: a render target when the texture was
    // made with D3DUSAGE_RENDERTARGET, and the source or destination of CopyRects.
    virtual HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface8** out) = 0;

protected:
    virtual ~IDirect3DTexture8() = default;
};

class IDirect3DDevice8 {
public:
    virtual DWORD AddRef() = 0;
    virtual DWORD Release() = 0;
    virtual HRESULT TestCooperativeLevel() = 0;
    virtual UINT GetAvailableTextureMem() = 0;
    virtual HRESULT ResourceManagerDiscardBytes(DWORD bytes) = 0;
    virtual HRESULT GetDirect3D(IDirect3D8** out) = 0;
    virtual HRESULT GetDeviceCaps(D3DCAPS8* caps) = 0;
    virtual HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) = 0;
    virtual HRESULT Reset(D3DPRESENT_PARAMETERS* params) = 0;
    virtual HRESULT Present(const RECT* source, const RECT* dest, HWND destWindow, const void* dirty) = 0;
    virtual HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface8** out) = 0;
    virtual void SetGammaRamp(DWORD flags, const D3DGAMMARAMP* ramp) = 0;
    virtual void GetGammaRamp(D3DGAMMARAMP* ramp) = 0;
    virtual HRESULT BeginScene() = 0;
    virtual HRESULT EndScene() = 0;
    virtual HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                          DWORD stencil) = 0;
    virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) = 0;
    virtual HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* m) = 0;
    virtual HRESULT SetViewport(const D3DVIEWPORT8* vp) = 0;
    virtual HRESULT GetViewport(D3DVIEWPORT8* vp) = 0;
    virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
    virtual HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) = 0;
    virtual HRESULT ValidateDevice(DWORD* passes) = 0;
    // A flexible vertex format word selects the fixed-function pipeline.
    virtual HRESULT SetVertexShader(DWORD handle) = 0;
    virtual HRESULT GetVertexShader(DWORD* handle) = 0;
    virtual HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* data, UINT stride) = 0;
    virtual HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
                                           UINT primitiveCount, const void* indices, D3DFORMAT indexFormat,
                                           const void* vertices, UINT stride) = 0;
    virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer8** out) = 0;
    virtual HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DIndexBuffer8** out) = 0;
    virtual HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* vb, UINT stride) = 0;
    virtual HRESULT SetIndices(IDirect3DIndexBuffer8* ib, UINT baseVertexIndex) = 0;
    virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) = 0;
    virtual HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT startIndex,
                                         UINT primitiveCount) = 0;
    virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DTexture8** out) = 0;
    virtual HRESULT SetTexture(DWORD stage, IDirect3DTexture8* texture) = 0;
    virtual HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) = 0;
    virtual HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) = 0;

    // Render targets: surfaces of the default pool (a reset is refused while
    // one lives). The device holds the current colour and depth surfaces;
    // setting a target sets the viewport to the whole of it.
    virtual HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                       BOOL lockable, IDirect3DSurface8** out) = 0;
    virtual HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                              D3DMULTISAMPLE_TYPE multiSample, IDirect3DSurface8** out) = 0;
    // A null colour keeps the current one; a null depth draws without depth.
    virtual HRESULT SetRenderTarget(IDirect3DSurface8* colour, IDirect3DSurface8* depth) = 0;
    virtual HRESULT GetRenderTarget(IDirect3DSurface8** out) = 0;
    virtual HRESULT GetDepthStencilSurface(IDirect3DSurface8** out) = 0;
    // Copies rectangles between colour surfaces of one format, unscaled; no
    // rectangles copies the whole source to the destination's origin.
    virtual HRESULT CopyRects(IDirect3DSurface8* source, const RECT* rects, UINT count,
                              IDirect3DSurface8* destination, const POINT* points) = 0;

    // Fixed-function lighting: lights 0 to MaxActiveLights - 1.
    virtual HRESULT SetLight(DWORD index, const D3DLIGHT8* light) = 0;
    virtual HRESULT GetLight(DWORD index, D3DLIGHT8* light) = 0;
    virtual HRESULT LightEnable(DWORD index, BOOL enable) = 0;
    virtual HRESULT GetLightEnable(DWORD index, BOOL* enable) = 0;
    virtual HRESULT SetMaterial(const D3DMATERIAL8* material) = 0;
    virtual HRESULT GetMaterial(D3DMATERIAL8* material) = 0;

    // Programmable vertex processing: a declaration (D3DVSD tokens up to and
    // including the end token) and vs.1.x function tokens make a shader whose
    // handle SetVertexShader takes in place of a flexible format (handles are
    // odd, formats even). Constant registers 0 to MaxVertexShaderConst - 1.
    virtual HRESULT CreateVertexShader(const DWORD* declaration, const DWORD* function, DWORD* handle,
                                       DWORD usage) = 0;
    virtual HRESULT DeleteVertexShader(DWORD handle) = 0;
    virtual HRESULT SetVertexShaderConstant(DWORD first, const void* data, DWORD count) = 0;
    virtual HRESULT GetVertexShaderConstant(DWORD first, void* data, DWORD count) = 0;
    // ps.1.0-1.3 tokens; handle 0 is the fixed-function stages. Eight constant registers.
    virtual HRESULT CreatePixelShader(const DWORD* function, DWORD* handle) = 0;
    virtual HRESULT DeletePixelShader(DWORD handle) = 0;
    virtual HRESULT SetPixelShader(DWORD handle) = 0;
    virtual HRESULT GetPixelShader(DWORD* handle) = 0;
    virtual HRESULT SetPixelShaderConstant(DWORD first, const void* data, DWORD count) = 0;
    virtual HRESULT GetPixelShaderConstant(DWORD first, void* data, DWORD count) = 0;

protected:
    virtual ~IDirect3DDevice8() = default;
};

class IDirect3D8 {
public:
    virtual DWORD AddRef() = 0;
    virtual DWORD Release() = 0;
    virtual UINT GetAdapterCount() = 0;
    virtual HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER8* id) = 0;
    virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) = 0;
    virtual HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat,
                                    D3DFORMAT backBufferFormat, BOOL windowed) = 0;
    virtual HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                      D3DRESOURCETYPE rtype, D3DFORMAT checkFormat) = 0;
    virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS8* caps) = 0;
    virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviourFlags,
                                 D3DPRESENT_PARAMETERS* params, IDirect3DDevice8** out) = 0;

protected:
    virtual ~IDirect3D8() = default;
};

// Null when the version asked for is not the one this layer speaks.
IDirect3D8* Direct3DCreate8(UINT sdkVersion);

// Hooks for tests: a device that reports itself lost as a driver would, a
// machine without a usable display, how often each render state reached GL and
// how many buffer writes did.
namespace testhooks {
void injectDeviceLost(IDirect3DDevice8* device);
void setNoDisplay(bool none);
unsigned renderStateSends(IDirect3DDevice8* device, D3DRENDERSTATETYPE state);
void resetCounters(IDirect3DDevice8* device);
// Vertex and index buffer unlocks that sent data to GL.
unsigned bufferUploads(IDirect3DDevice8* device);
// Texels that texture unlocks sent to GL (a compressed level counts its blocks' texels).
unsigned long long texelUploads(IDirect3DDevice8* device);
// Vertex and pixel shaders the device holds.
unsigned shaderCount(IDirect3DDevice8* device, bool pixel);
} // namespace testhooks

} // namespace d3d8
