#pragma once

#include "d3d8/D3D8.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <atomic>
#include <vector>

namespace d3d8::detail {

// One EGL display per kind (off-screen, or on the X server), opened on first use.
struct Display {
    EGLDisplay egl = EGL_NO_DISPLAY;
    void* x11 = nullptr; // the X connection of a windowed display
    bool surfaceless = false;
};
Display* offscreenDisplay();
Display* windowDisplay();
bool noDisplayForced();

class Surface;

class Device final : public IDirect3DDevice8 {
public:
    Device(IDirect3D8* owner, Display* display, EGLConfig config, EGLContext context, EGLSurface surface,
           const D3DPRESENT_PARAMETERS& params, DWORD behaviour);

    DWORD AddRef() override;
    DWORD Release() override;
    HRESULT TestCooperativeLevel() override;
    UINT GetAvailableTextureMem() override;
    HRESULT ResourceManagerDiscardBytes(DWORD bytes) override;
    HRESULT GetDirect3D(IDirect3D8** out) override;
    HRESULT GetDeviceCaps(D3DCAPS8* caps) override;
    HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* params) override;
    HRESULT Present(const RECT* source, const RECT* dest, HWND destWindow, const void* dirty) override;
    HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface8** out) override;
    void SetGammaRamp(DWORD flags, const D3DGAMMARAMP* ramp) override;
    void GetGammaRamp(D3DGAMMARAMP* ramp) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* m) override;
    HRESULT SetViewport(const D3DVIEWPORT8* vp) override;
    HRESULT GetViewport(D3DVIEWPORT8* vp) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
    HRESULT ValidateDevice(DWORD* passes) override;
    HRESULT SetVertexShader(DWORD handle) override;
    HRESULT GetVertexShader(DWORD* handle) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* data, UINT stride) override;

    bool ready() const { return _fbo != 0; }
    void makeCurrent();
    // Reads the back buffer, rows top first, blue-green-red-alpha.
    void readBackBuffer(std::vector<BYTE>& out);
    UINT width() const { return _params.BackBufferWidth; }
    UINT height() const { return _params.BackBufferHeight; }
    D3DFORMAT backBufferFormat() const { return _params.BackBufferFormat; }

    bool lost = false;
    unsigned sends[kRenderStateCount] = {};

private:
    ~Device() override;
    bool createBackBuffer();
    void destroyBackBuffer();
    void setDefaultStates();
    void applyRenderState(DWORD state, DWORD value);
    void applyViewport();
    void applyTransforms();

    IDirect3D8* _owner;
    Display* _display;
    EGLConfig _config;
    EGLContext _context;
    EGLSurface _surface;
    D3DPRESENT_PARAMETERS _params;
    DWORD _behaviour;
    std::atomic<DWORD> _refs{1};
    GLuint _fbo = 0, _colour = 0, _depth = 0;
    bool _inScene = false;
    DWORD _rs[kRenderStateCount] = {};
    D3DVIEWPORT8 _viewport{};
    D3DMATRIX _world{}, _view{}, _projection{}, _texture[8]{};
    DWORD _fvf = 0;
    D3DGAMMARAMP _gamma{};
};

// The back buffer as a surface.
class Surface final : public IDirect3DSurface8 {
public:
    explicit Surface(Device* device);
    DWORD AddRef() override;
    DWORD Release() override;
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect() override;

private:
    ~Surface() override;
    Device* _device;
    std::atomic<DWORD> _refs{1};
    std::vector<BYTE> _pixels;
    bool _locked = false;
};

void fillCaps(D3DCAPS8& caps, D3DDEVTYPE type, UINT adapter);

} // namespace d3d8::detail
