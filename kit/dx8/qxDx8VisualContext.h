// The visual context on a Direct3D 8 device: construction and device
// creation, the frame, clear, viewport and lost-device handling, the driver
// description and capability answers, the render-state cache, the matrix
// stacks, fog and the frame statistics. Drawing and textures are declared in
// their own sections below and live in files of their own.
#pragma once

#include <cstdint>

#include "d3d8/D3D8.h"
#include "qxDriverDatabase.h"
#include "qxDxVertexBufferPolicy.h"
#include "qxGfxClasses.h"
#include "qxMathTypes.h"

class qxDx8RenderStateCache;
class qxDxVertexArray1_1;
class qxDxIndexArray;
struct qxDxDeviceData;

// An object that owns a device resource (a buffer, a texture) registers with
// its context: before a reset the context asks it to release the resource,
// afterwards to make it again from its system-memory copy.
class qxDxDeviceResource {
public:
    // The order of the walks: textures, then vertex arrays, vertex streams and
    // index arrays (restoring: the buffers first, then the textures).
    enum Kind { kTexture = 0, kVertexArray = 1, kVertexStream = 2, kIndexArray = 3, kKindCount = 4 };

    virtual ~qxDxDeviceResource() = default;
    virtual void releaseDeviceResource() = 0;
    // False when it cannot: the context then drops it from its registry (it
    // keeps working without a device copy where it can). Neither call may
    // register or unregister a resource.
    virtual bool restoreDeviceResource() = 0;
};

// One render destination as the device sees it.
struct qxDxRenderDestination {
    int width, height;
    int colorBits, depthBits, alphaBits, stencilBits;
    float floatParameter;
    int type;
    int backBufferCount;
    d3d8::IDirect3DSurface8* colorSurface;
    d3d8::IDirect3DSurface8* depthSurface;
    void* textureRecord;
    int textureId;
    uint8_t ownsTexture;
    bool inUse;
};

class qxDxVisualContext : public qxVisualContext, public qxDriverDescriber {
    QX_DECLARE_CLASS(qxDxVisualContext, qxVisualContext)

public:
    enum HANDLE_TYPE { HANDLE_TEXTURE = 0x10000, HANDLE_BUFFER = 0x20000, HANDLE_MASK = 0xFFFF };
    enum CONTEXT_STATE_DIRTY_FLAGS : uint32_t {
        DIRTY_NOTHING = 0, DIRTY_MATERIAL = 0x1, DIRTY_LIGHTS = 0x2, DIRTY_ACTIVE_LIGHT_LIST = 0x4,
        DIRTY_LIGHTING_STATE = 0x8, DIRTY_MATRICES = 0x10, DIRTY_MATRIX_PALETTE = 0x20,
        DIRTY_TEXTURE_MATRIX_STATE = 0x40, DIRTY_TEXTURE_COORD_SOURCE = 0x80, DIRTY_DEFAULT_PIXEL_PIPELINE = 0x100,
        DIRTY_DX_PIXEL_PIPELINE = 0x200, DIRTY_PIXEL_SHADER = 0x400, DIRTY_FOG = 0x800, DIRTY_VERTEX_ARRAY = 0x1000,
        DIRTY_INDEX_ARRAY = 0x2000, DIRTY_VERTEX_SHADER = 0x4000, DIRTY_VERTEX_FORMAT = 0x8000,
        DIRTY_DISCARD_VERTEX_ARRAY1_1 = 0x10000, DIRTY_DISCARD_VERTEX_ARRAY2 = 0x20000,
        DIRTY_TEXTURE_STATE = 0x100000, DIRTY_EVERYTHING = 0xFFFFFFFF
    };
    enum TEXTURE_TRANSFORM_FLAGS { PROJECTED = 1, AUTO_UPDATE = 2 };
    static constexpr int kMatrixStackCount = 15;
    static constexpr int kViewStack = 14;

    // Object hooks.
    void construct() override;
    void destruct() override;

    // Context, device and window.
    void describeDriver(qxDriverDatabase* database) override;
    virtual void applyDriverDatabase();
    virtual qxResult initializeDevice();
    virtual int checkDeviceLost();
    unsigned int getCapability(int capability) override;
    virtual void setWindow(void* window);
    virtual void* getWindow();
    virtual void setDeviceContext(void* dc);
    virtual void* getDeviceContext();
    virtual void setAdapter(int adapter);
    virtual int getAdapter();
    virtual void drawDebugText(int x, int y, const char* text);
    void getPlatformVersion(qxStringObj* text);

    // Render destinations as far as the device needs them: the back buffer's.
    virtual int createRenderDestination(int type, int width, int height, int colorBits, int alphaBits,
                                        int depthBits, int stencilBits, float floatParameter);
    virtual int getCurrentRenderDestination();
    virtual void getRenderDestinationSize(int id, int* width, int* height);
    virtual int getRenderDestinationColorBits(int id);
    virtual int getRenderDestinationAlphaBits(int id);
    virtual int getRenderDestinationDepthBits(int id);
    virtual int getRenderDestinationStencilBits(int id);

    // Frame, clear and viewport.
    virtual bool beginScene();
    virtual bool endSceneAndPresent();
    virtual void finish();
    virtual int clear(int bits);
    virtual void setClearColorPacked(uint32_t packed);
    virtual void setClearColor(const qxVec4f& colour);
    virtual uint32_t getClearColorPacked();
    virtual void getClearColor(qxVec4f& colour);
    virtual void setClearDepth(float depth);
    virtual float getClearDepth();
    virtual void setClearStencil(uint32_t stencil);
    virtual uint32_t getClearStencil();
    virtual void setViewport(int x, int y, int width, int height, float nearZ, float farZ);
    virtual void getViewport(int* x, int* y, int* width, int* height, float* nearZ, float* farZ);
    virtual void getViewportRect(int* x, int* y, int* width, int* height);
    virtual qxResult setVideoMode(const void* record);
    virtual void getVideoMode(void* record);
    virtual bool setGammaRamp(const d3d8::D3DGAMMARAMP* ramp);
    virtual bool getGammaRamp(d3d8::D3DGAMMARAMP* ramp);
    virtual bool setGamma(float gamma);
    virtual bool getGamma(float* gamma);

    // Statistics.
    virtual bool isStatisticSupportedEx(int statistic, int ignored);
    virtual void beginStatisticsFrame();
    virtual bool isStatisticSupportedAlias(int statistic);
    virtual bool isStatisticSupported(int statistic);
    virtual float getStatistic(int statistic);

    // Shaders the abstract layer leaves to the concrete class.
    virtual int createPixelShader(const char* text);
    virtual int createPixelShaderFromTokens(const uint32_t* tokens);
    virtual int createVertexShader(const char* text, uint32_t vertexFormat);
    virtual int createVertexShaderFromText(const char* text, uint32_t vertexFormat);

    // ------------------------------------------------------------------
    // Drawing (qxDx8VisualContextDraw.cpp)
    // ------------------------------------------------------------------
    // Run by restoreDeviceState after the matrices, render states and fog:
    // re-reads the vertex-buffer policy and marks the bindings for sending.
    void restoreDrawState();
    void applyVertexBufferPolicy();
    // What the device buffers of this context are created for.
    qxDxDeviceTarget getDeviceTarget();
    // Bindings. Stream mode: vertex arrays bound per Direct3D stream.
    void setVertexStream(qxVertexArray* array);
    qxVertexArray* getVertexStream();
    void setVertexStreamAt(qxVertexArray* array, int index);
    qxVertexArray* getVertexStreamAt(int index);
    void setIndexArray(qxIndexArray* array);
    qxIndexArray* getIndexArray();
    void setPrimLengthArray(qxPrimLengthArray* array);
    void setSoftwareVertexProcessing(bool enabled);
    bool getSoftwareVertexProcessing();
    // Draws: a count below 1 draws nothing; a draw past the end of the bound
    // vertices or indices is refused (kFailure, reported).
    qxResult drawPrimitives(int type, int count, int offset);
    qxResult drawIndexedPrimitives(int type, int count, int firstIndex, int lowestVertex, int highestVertex);
    qxResult drawNonIndexedPrimitives(int type, int count, int firstVertex);
    qxResult drawMultiplePrimitives(int type, int stripCount, int firstVertex, int firstLength);
    // Releases every binding and enters array mode (construction, destruction).
    void clearBindings();
    // The per-draw flush: every changed state, then the vertex data.
    void flushState(uint32_t firstVertex, uint32_t lastVertex);
    void prepareVertexData(uint32_t firstVertex, uint32_t lastVertex, bool fixedFunction);
    void bindStreamsAndIndices();
    // Vertices of the array bound at stream 0 (0 without one).
    uint32_t boundVertexCount();

    // Fields of the drawing code, registered among the context's.
    bool _mvmSetToIdentity;
    bool _enableMVMRestore;
    qxDxVertexArray1_1* _vertexArray[16];
    bool _usesVertexArray2;
    qxDxIndexArray* _indexArray;
    qxPrimLengthArray* _stripLengthArray;
    qxDxVertexArray1_1* _savedVertexArray;
    qxVertexArray2* _savedVertexArray2;
    qxDxIndexArray* _savedIndexArray;
    uint32_t _currentDXVertexShader;
    uint32_t _previousFVF;

    // ------------------------------------------------------------------
    // Textures (qxDx8VisualContextTexture.cpp)
    // ------------------------------------------------------------------
    // Run by restoreDeviceState before the matrices (texture-stage and
    // texture settings); the texture code gives it a body of its own.
    void restoreTextureState() {}

    // ------------------------------------------------------------------
    // For the drawing and texture code, buffers, textures and tests.
    // ------------------------------------------------------------------
    d3d8::IDirect3DDevice8* getDxDevice() const { return static_cast<d3d8::IDirect3DDevice8*>(_device); }
    d3d8::IDirect3D8* getDxObject() const { return static_cast<d3d8::IDirect3D8*>(_d3dObj); }
    const d3d8::D3DCAPS8& getDxDeviceCaps() const { return *static_cast<d3d8::D3DCAPS8*>(_deviceCaps); }
    const d3d8::D3DPRESENT_PARAMETERS& getDxPresentParameters() const
    {
        return *static_cast<d3d8::D3DPRESENT_PARAMETERS*>(_deviceParams);
    }
    // The render states on their way to the device: set a value here, and the
    // next flush sends it when it changed.
    qxDx8RenderStateCache& renderStates();
    // Sends every changed render state; the draw calls run it first. Answers
    // how many states were sent.
    unsigned flushChangedState();
    // Thread-safe; a resource registers once and unregisters before it dies.
    void registerDeviceResource(qxDxDeviceResource::Kind kind, qxDxDeviceResource* resource);
    void unregisterDeviceResource(qxDxDeviceResource* resource);
    int getDeviceResourceCount(qxDxDeviceResource::Kind kind);
    // The record of a render destination (id or handle), null outside the pool.
    qxDxRenderDestination* getRenderDestinationRecord(int id);
    // The last failure of device creation, for the caller's report ("" when none).
    const char* getDeviceError() const;
    // The process-wide context whose device is open (render destinations use it).
    static qxDxVisualContext* getCurrentDxContext();

    // Internal steps of device creation and loss, public for the tests.
    bool createDevice(int id);
    bool setUpPresentParameters(int id);
    d3d8::D3DFORMAT chooseBackBufferFormat(int colorBits, int alphaBits, bool windowed);
    d3d8::D3DFORMAT chooseDepthStencilFormat(int depthBits, int stencilBits);
    d3d8::DWORD choosePresentationInterval(const d3d8::D3DCAPS8& caps);
    void buildDepthStencilFormatList();
    void refreshDesktopDisplayFormat();
    bool resetDevice();
    void releaseDeviceResources();
    void restoreDeviceResources();
    void restoreDeviceState();
    void reapplyRenderDestinationAndViewport();

    // Fields, in order.
    void* _d3dObj;
    void* _device;
    void* _deviceCaps;
    int32_t _adapterNumber;
    void* _deviceParams;
    uint32_t _deviceFlags;
    bool _deviceLost;
    uint32_t _dirtyFlags;
    bool _useFixedFunction;
    uint32_t _currentTarget;
    uint32_t _currentMultiSampleQuality;
    void* _wnd;
    void* _dc;
    void* _pBufList;
    int32_t _currentBuf;
    bool _bVideoFullscreen;
    int32_t _backRenderDestinationHandle;
    void* _depthStencilFormats;
    int32_t _desktopDisplayFormat;
    qxVec4f _clearColor;
    float _clearDepth;
    uint32_t _clearStencil;
    int32_t _viewportX;
    int32_t _viewportY;
    int32_t _viewportWidth;
    int32_t _viewportHeight;
    float _viewportNear;
    float _viewportFar;
    void* _matrixStacks;
    bool _textureMatrixEnabled[8];
    uint8_t _textureTransformCount[8];
    uint8_t _textureTransformFlags[8];
    float _projectionZscale;
    bool _softwareVertexProcessing;
    uint32_t _fixedFunctionState;
    int32_t _texCoordSource[8];
    int32_t _maxTexBlendStage;
    int32_t _maxTexStages;
    bool _disableHardwareSphereMapping;
    int32_t _idOfCurrentPalette;
    float _gamma;
    // Not a registered field: the context's C++ state (cache, registry, stacks).
    qxDxDeviceData* _data;

protected:
    qxDxDeviceData& data() { return *_data; }
};

class qxDx8VisualContext : public qxDxVisualContext {
    QX_DECLARE_CLASS(qxDx8VisualContext, qxDxVisualContext)

public:
    unsigned int getCapability(int capability) override;
    int createPixelShader(const char* text) override;
    int createPixelShaderFromTokens(const uint32_t* tokens) override;
    int createVertexShader(const char* text, uint32_t vertexFormat) override;
    int createVertexShaderFromText(const char* text, uint32_t vertexFormat) override;
};
