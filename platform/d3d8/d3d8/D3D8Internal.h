#pragma once

#include "d3d8/D3D8.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <atomic>
#include <map>
#include <string>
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
// Waits until the X server has taken what was sent to a window.
void syncWindowDisplay(Display* d);

class Surface;
class VertexBuffer;
class IndexBuffer;
class Texture;
struct GlFormat;

constexpr DWORD kMaxLights = 8;

// Where a flexible vertex format puts each component (byte offsets; -1 absent).
struct FvfLayout {
    UINT size = 0;
    bool rhw = false;
    int normal = -1, diffuse = -1, specular = -1;
    int texOffsets[8] = {};
    int texSizes[8] = {};
    int texCount = 0;
};
bool layoutOf(DWORD fvf, FvfLayout& l);
constexpr DWORD kMaxVertexShaderConstants = 96;
constexpr DWORD kMaxPixelShaderConstants = 8;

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
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT primitiveCount,
                                   const void* indices, D3DFORMAT indexFormat, const void* vertices,
                                   UINT stride) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer8** out) override;
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer8** out) override;
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* vb, UINT stride) override;
    HRESULT SetIndices(IDirect3DIndexBuffer8* ib, UINT baseVertexIndex) override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT startIndex,
                                 UINT primitiveCount) override;
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture8** out) override;
    HRESULT SetTexture(DWORD stage, IDirect3DTexture8* texture) override;
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
    HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                               BOOL lockable, IDirect3DSurface8** out) override;
    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                      IDirect3DSurface8** out) override;
    HRESULT SetRenderTarget(IDirect3DSurface8* colour, IDirect3DSurface8* depth) override;
    HRESULT GetRenderTarget(IDirect3DSurface8** out) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface8** out) override;
    HRESULT CopyRects(IDirect3DSurface8* source, const RECT* rects, UINT count, IDirect3DSurface8* destination,
                      const POINT* points) override;
    HRESULT SetLight(DWORD index, const D3DLIGHT8* light) override;
    HRESULT GetLight(DWORD index, D3DLIGHT8* light) override;
    HRESULT LightEnable(DWORD index, BOOL enable) override;
    HRESULT GetLightEnable(DWORD index, BOOL* enable) override;
    HRESULT SetMaterial(const D3DMATERIAL8* material) override;
    HRESULT GetMaterial(D3DMATERIAL8* material) override;
    HRESULT CreateVertexShader(const DWORD* declaration, const DWORD* function, DWORD* handle, DWORD usage) override;
    HRESULT DeleteVertexShader(DWORD handle) override;
    HRESULT SetVertexShaderConstant(DWORD first, const void* data, DWORD count) override;
    HRESULT GetVertexShaderConstant(DWORD first, void* data, DWORD count) override;
    HRESULT CreatePixelShader(const DWORD* function, DWORD* handle) override;
    HRESULT DeletePixelShader(DWORD handle) override;
    HRESULT SetPixelShader(DWORD handle) override;
    HRESULT GetPixelShader(DWORD* handle) override;
    HRESULT SetPixelShaderConstant(DWORD first, const void* data, DWORD count) override;
    HRESULT GetPixelShaderConstant(DWORD first, void* data, DWORD count) override;

    // Surfaces: reading and writing their pixels, the current target.
    void readSurface(const Surface& s, const GlFormat& gf, std::vector<BYTE>& out);
    void writeSurface(Surface& s, const GlFormat& gf, const std::vector<BYTE>& pixels);
    // A texture was bound for an upload: the stages bind theirs again before the next draw.
    void stagesChanged() { _stagesDirty = true; }
    GLuint colourRenderbuffer() const { return _colour; }
    GLuint depthRenderbuffer() const { return _depth; }
    D3DFORMAT autoDepthFormat() const;
    UINT targetWidth() const;
    UINT targetHeight() const;
    bool targetHasDepth() const;
    bool targetHasStencil() const;

    // Resources in the default pool must be released before a reset.
    std::atomic<int> defaultPoolResources{0};
    unsigned bufferUploads = 0;
    unsigned long long texelUploads = 0;

    bool ready() const { return _fbo != 0; }
    void makeCurrent();
    // Reads the back buffer, rows top first, blue-green-red-alpha.
    void readBackBuffer(std::vector<BYTE>& out);
    UINT width() const { return _params.BackBufferWidth; }
    UINT height() const { return _params.BackBufferHeight; }
    D3DFORMAT backBufferFormat() const { return _params.BackBufferFormat; }

    bool lost = false;
    unsigned sends[kRenderStateCount] = {};
    unsigned shaderCount(bool pixel) const;

private:
    ~Device() override;
    bool createBackBuffer();
    void destroyBackBuffer();
    void setDefaultStates();
    // Identity transforms, the full viewport and every default state.
    void resetState();
    void applyRenderState(DWORD state, DWORD value);
    // Point size, its limits and its distance scaling from the render states.
    void applyPointSize();
    void applyViewport();
    void applyTransforms();
    // Every stage in order, when one changed: a disabled stage ends the chain.
    void applyStages();
    void applyStage(DWORD stage, bool on);
    GLuint whiteTexture();
    // Texture matrices by the stage's flags and the size of its coordinate set.
    void applyTextureMatrices(const int* coordinateSizes, int setCount);
    // The framebuffer drawing goes to: the back buffer's, or the one the current target is attached to.
    GLuint drawFramebuffer() const;
    void reattachTarget();
    void releaseTarget();
    // Direct3D's vertex lighting of vertices [first, end) into the lit colours.
    void lightVertices(const BYTE* vertices, UINT stride, const FvfLayout& l, UINT first, UINT end);
    void releaseBindings();
    void setDefaultStageStates();
    // Binds the vertex layout of the current format at base; false when it has none.
    // cpu holds the same vertices in system memory, of which [first, end) are drawn.
    bool bindVertices(const BYTE* base, UINT stride, GLuint buffer, const BYTE* cpu, UINT first, UINT end);
    void unbindVertices();
    // The current vertex shader's attributes and program, and the pixel shader's.
    bool bindShaderVertices(const BYTE* base, UINT stride, GLuint buffer);
    void unbindShaderVertices();
    void bindPixelShader();
    void unbindPixelShader();
    // Without a pixel shader: the stages as a fragment program when GL's
    // combiners cannot run them; false when the combiners do.
    bool stagesNeedProgram() const;
    std::string stageProgramText(GLint fogMode) const;
    bool bindStageProgram();
    void releaseStagePrograms();
    void releaseShaders();
    struct VertexShader;
    struct PixelShader;
    VertexShader* currentVertexShader();
    // cpu and [first, end) as for bindVertices.
    bool draw(D3DPRIMITIVETYPE type, UINT primitiveCount, const BYTE* vertices, UINT stride, GLuint vbo,
              const void* indices, GLenum indexType, GLuint ibo, UINT firstVertex, const BYTE* cpu, UINT first,
              UINT end);

    IDirect3D8* _owner;
    Display* _display;
    EGLConfig _config;
    EGLContext _context;
    EGLSurface _surface;
    D3DPRESENT_PARAMETERS _params;
    DWORD _behaviour;
    std::atomic<DWORD> _refs{1};
    GLuint _fbo = 0, _colour = 0, _depth = 0;
    GLuint _rtFbo = 0, _readFbo = 0, _copyFbo = 0;
    // The current target; null colour is the back buffer.
    Surface* _targetColour = nullptr;
    Surface* _targetDepth = nullptr;
    bool _autoDepthBound = true;
    D3DLIGHT8 _lights[8] = {};
    bool _lightOn[8] = {};
    bool _lightSet[8] = {};
    D3DMATERIAL8 _material{};
    // Per-draw vertex colours made here: lit diffuse and specular, and fog factors.
    std::vector<DWORD> _litDiffuse, _litSpecular;
    std::vector<float> _fogFactors;
    bool _inScene = false;
    float _subpixelStep = 1.0f / 256.0f; // the rasteriser's, for the fill rule
    DWORD _rs[kRenderStateCount] = {};
    D3DVIEWPORT8 _viewport{};
    D3DMATRIX _world{}, _view{}, _projection{}, _texture[8]{};
    DWORD _fvf = 0;
    D3DGAMMARAMP _gamma{};
    struct Stream {
        VertexBuffer* vb = nullptr;
        UINT stride = 0;
    } _streams[16];
    IndexBuffer* _indices = nullptr;
    UINT _baseVertex = 0;
    Texture* _textures[kMaxTextureStages] = {};
    DWORD _tss[kMaxTextureStages][kTextureStageStateCount] = {};
    bool _stagesDirty = true;
    GLuint _samplers[kMaxTextureStages] = {};
    GLuint _white = 0; // sampled by a stage that has no texture
    bool _combine3 = false; // the multiply-add combiner
    // Shaders by handle: vertex shader k has the handle 2k + 1, pixel shader k the handle k + 1.
    std::vector<VertexShader*> _vertexShaders;
    std::vector<PixelShader*> _pixelShaders;
    DWORD _pixelShader = 0;
    std::map<std::string, GLuint> _stagePrograms; // by their text
    bool _stageProgramBound = false;
    float _vsConstants[kMaxVertexShaderConstants][4] = {};
    float _psConstants[kMaxPixelShaderConstants][4] = {};
};

// A buffer keeps a system-memory copy; a lock hands that out and the unlock
// sends the changed range to its GL buffer.
class Buffer {
public:
    Buffer(Device* device, UINT length, DWORD usage, D3DPOOL pool, GLenum target);
    virtual ~Buffer();
    bool ok() const { return _name != 0; }
    HRESULT lock(UINT offset, UINT size, BYTE** data, DWORD flags);
    HRESULT unlock();
    GLuint name() const { return _name; }
    UINT length() const { return static_cast<UINT>(_data.size()); }
    const BYTE* data() const { return _data.data(); }

protected:
    Device* _device;
    DWORD _usage;
    D3DPOOL _pool;
    GLenum _target;
    GLuint _name = 0;
    std::vector<BYTE> _data;
    bool _locked = false;
    UINT _lockOffset = 0, _lockSize = 0;
    DWORD _lockFlags = 0;
};

class VertexBuffer final : public IDirect3DVertexBuffer8, public Buffer {
public:
    VertexBuffer(Device* d, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
        : Buffer(d, length, usage, pool, GL_ARRAY_BUFFER), _fvf(fvf) {}
    DWORD AddRef() override { return ++_refs; }
    DWORD Release() override;
    HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) override { return lock(offset, size, data, flags); }
    HRESULT Unlock() override { return unlock(); }
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;

private:
    DWORD _fvf;
    std::atomic<DWORD> _refs{1};
};

class IndexBuffer final : public IDirect3DIndexBuffer8, public Buffer {
public:
    IndexBuffer(Device* d, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
        : Buffer(d, length, usage, pool, GL_ELEMENT_ARRAY_BUFFER), _format(format) {}
    DWORD AddRef() override { return ++_refs; }
    DWORD Release() override;
    HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) override { return lock(offset, size, data, flags); }
    HRESULT Unlock() override { return unlock(); }
    HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;
    D3DFORMAT format() const { return _format; }

private:
    D3DFORMAT _format;
    std::atomic<DWORD> _refs{1};
};

class Texture final : public IDirect3DTexture8 {
public:
    Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
    DWORD AddRef() override { return ++_refs; }
    DWORD Release() override;
    DWORD GetLevelCount() override { return static_cast<DWORD>(_levels.size()); }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(UINT level) override;
    void PreLoad() override {}
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface8** out) override;
    bool ok() const { return _name != 0; }
    GLuint name() const { return _name; }
    // Drawing or a copy changed the level on the device: a lock reads it back first.
    void levelWrittenOnDevice(UINT level);

private:
    ~Texture() override;
    struct Level {
        UINT width, height, pitch, rows;
        std::vector<BYTE> data;
        bool locked = false;
        bool deviceNewer = false;
        RECT dirty{}; // what the current lock may change: its rectangle, or the whole level
    };
    Device* _device;
    DWORD _usage;
    D3DFORMAT _format;
    D3DPOOL _pool;
    GLuint _name = 0;
    std::vector<Level> _levels;
    std::atomic<DWORD> _refs{1};
};

// How a Direct3D texture format is held by GL; false when it cannot be.
struct GlFormat {
    GLenum internal, format, type;
    bool compressed;
    GLint swizzle[4];
    UINT blockBytes; // bytes a pixel, or a 4x4 block when compressed
};
bool glFormatOf(D3DFORMAT f, GlFormat& out);

// A surface: the back buffer or the automatic depth buffer (both follow a
// reset), a render target or depth surface of its own, or one level of a texture.
class Surface final : public IDirect3DSurface8 {
public:
    enum Kind { kBackBuffer, kAutoDepth, kColour, kDepth, kTextureLevel };
    Surface(Device* device, Kind kind);
    Surface(Device* device, Kind kind, UINT width, UINT height, D3DFORMAT format);
    Surface(Device* device, Texture* texture, UINT level);
    DWORD AddRef() override;
    DWORD Release() override;
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect() override;

    Kind kind() const { return _kind; }
    bool ok() const;
    bool isDepth() const;
    UINT width() const;
    UINT height() const;
    D3DFORMAT format() const;
    // Attaches the surface to the bound framebuffer of target.
    void attach(GLenum target, GLenum attachment) const;
    // The device wrote into it (a draw, a copy): a texture reads its level back.
    void written();

private:
    ~Surface() override;
    Device* _device;
    Kind _kind;
    Texture* _texture = nullptr;
    UINT _level = 0;
    GLuint _renderbuffer = 0;
    UINT _width = 0, _height = 0;
    D3DFORMAT _format = D3DFMT_UNKNOWN;
    std::atomic<DWORD> _refs{1};
    std::vector<BYTE> _pixels;
    bool _locked = false;
    DWORD _lockFlags = 0;
};

void fillCaps(D3DCAPS8& caps, D3DDEVTYPE type, UINT adapter);

} // namespace d3d8::detail
