// The visual context on a Direct3D 8 device: construction and device
// creation, the frame, clear, viewport and lost-device handling, the driver
// description and capability answers, the render-state cache, the matrix
// stacks, fog and the frame statistics. Drawing and textures are declared in
// their own sections below and live in files of their own.
#pragma once

#include <cstdint>
#include <vector>

#include "d3d8/D3D8.h"
#include "qxDriverDatabase.h"
#include "qxDxVertexBufferPolicy.h"
#include "qxGfxClasses.h"
#include "qxMathTypes.h"
#include "qxVisualContext.h"

class qxCharList;
class qxDx8RenderStateCache;
class qxDxIndexArray;
class qxDxIndexArrayList;
class qxDxVertexArray1_1;
class qxDxVertexArrayList;
class qxDxVertexBlendingShaderManager;
class qxImageList;
class qxMatrix44fList;
class qxNonRefCountedDxVertexStreamList;
class qxSemaphore;
class qxUnsignedIntList;
class qxVec4fList;
struct qxDxDeviceData;
struct qxDxTextureRecord;
struct qxDxTextureState;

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
    // Drops the device copy, unregisters and forgets the context. The link does
    // not keep the context alive: a context that goes makes each buffer leave.
    virtual void leaveContext() {}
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

class qxDxVisualContext : public qxVisualContext {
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
    void drawDebugText(int x, int y, const char* text) override;
    qxResult initializeDevice() override;
    int checkDeviceLost() override;
    unsigned int getCapability(int capability) override;
    int setWindow(void* window) override;
    void* getWindow() override;
    void setDeviceContext(void* deviceContext) override;
    void* getDeviceContext() override;
    void setAdapter(int adapter) override;
    int getAdapter() override;
    void getPlatformVersion(qxStringObj* text);

    // Render destinations: the back buffer's and off-screen or texture ones
    // (qxDx8VisualContextDestination.cpp).
    int createRenderDestination(const qxGfxRenderDestinationDesc& description) override;
    void destroyRenderDestination(int id) override;
    bool attachRenderDestinationTexture(int id, int& textureId) override;
    bool makeRenderDestinationCurrent(int id) override;
    int getRenderDestinationType(int id) override;
    bool setRenderDestinationSize(int id, int width, int height) override;
    float getRenderDestinationFloatParameter(int id) override;
    // Source y counts from the bottom edge, the destination point from the top.
    bool copySurfaceRect(int sourceHandle, int destinationHandle, int sourceX, int sourceY, int width, int height,
                         int destinationX, int destinationY) override;
    // The image is filled bottom-up, y counted from the bottom edge.
    bool readPixels(int sourceHandle, qxImage* image, int x, int y, int width, int height) override;
    bool copyImageToTexture(qxImage* image, int sourceX, int sourceY, int width, int height, int textureHandle,
                            int destinationX, int destinationY) override;
    // Creates the surfaces of a destination that has none; false when it cannot.
    bool ensureSurfaces(qxDxRenderDestination& record);
    // A counted surface of a destination or texture handle, null when none.
    d3d8::IDirect3DSurface8* getSurface(int handle);
    bool setDeviceTarget(qxDxRenderDestination& record, int id);
    // The record goes back to the pool (its surfaces already released).
    void freeRenderDestination(int index);
    int getCurrentRenderDestination() override;
    void getRenderDestinationSize(int id, int& width, int& height) override;
    int getRenderDestinationColorBits(int id) override;
    int getRenderDestinationAlphaBits(int id) override;
    int getRenderDestinationDepthBits(int id) override;
    int getRenderDestinationStencilBits(int id) override;

    // Frame, clear, viewport, video mode, gamma.
    bool beginScene() override;
    bool endSceneAndPresent() override;
    void finish() override;
    int clear(int buffers) override;
    void setClearColorPacked(uint32_t color) override;
    void setClearColor(const qxVec4f& color) override;
    uint32_t getClearColorPacked() override;
    void getClearColor(qxVec4f& color) override;
    void setClearDepth(float depth) override;
    float getClearDepth() override;
    void setClearStencil(int stencil) override;
    int getClearStencil() override;
    void setViewport(int x, int y, int width, int height, float nearZ, float farZ) override;
    void getViewport(int& x, int& y, int& width, int& height, float& nearZ, float& farZ) override;
    void getViewportRect(int& x, int& y, int& width, int& height) override;
    qxResult setVideoMode(const qxGfxVideoMode& mode) override;
    qxGfxVideoMode& getVideoMode(qxGfxVideoMode& mode) override;
    bool setGammaRamp(const uint16_t* ramp) override;
    bool getGammaRamp(uint16_t* ramp) override;
    bool setGamma(float gamma) override;
    bool getGamma(float& gamma) override;

    // Render state: each setter stores its shadow and hands the device value
    // to the render-state cache.
    void setLightingEnabled(bool enabled) override;
    bool getLightingEnabled() override;
    void setDitherEnabled(bool enabled) override;
    void setBlendingEnabled(bool enabled) override;
    bool getBlendingEnabled() override;
    void setBlendSourceFactor(int factor) override;
    int getBlendSourceFactor() override;
    void setBlendDestinationFactor(int factor) override;
    int getBlendDestinationFactor() override;
    void setBlendFunction(int source, int destination) override;
    void setStencilEnabled(bool enabled) override;
    bool getStencilEnabled() override;
    void setStencilReference(int reference) override;
    int getStencilReference() override;
    void setStencilFunction(int function) override;
    int getStencilFunction() override;
    void setStencilOperations(int stencilFail, int bothPass, int depthFail) override;
    void getStencilOperations(int& stencilFail, int& bothPass, int& depthFail) override;
    void setStencilMask(uint32_t mask) override;
    uint32_t getStencilMask() override;
    void setStencilWriteMask(uint32_t mask) override;
    uint32_t getStencilWriteMask() override;
    void setDefaultState(int bits) override;
    void setAlphaTestEnabled(bool enabled) override;
    bool getAlphaTestEnabled() override;
    void setAlphaFunction(int function) override;
    int getAlphaFunction() override;
    void setAlphaReference(float reference) override;
    float getAlphaReference() override;
    void setClippingEnabled(bool enabled) override;
    bool getClippingEnabled() override;
    void setColorWriteMask(bool red, bool green, bool blue, bool alpha) override;
    void getColorWriteMask(bool& red, bool& green, bool& blue, bool& alpha) override;
    void setShadingMode(int mode) override;
    int getShadingMode() override;
    void setCullingEnabled(bool enabled) override;
    bool getCullingEnabled() override;
    void setCullFaceMode(int mode) override;
    int getCullFaceMode() override;
    void setDepthTestEnabled(bool enabled) override;
    bool getDepthTestEnabled() override;
    void setDepthFunction(int function) override;
    int getDepthFunction() override;
    void setDepthWriteEnabled(bool enabled) override;
    bool getDepthWriteEnabled() override;
    void setRenderMode(int mode) override;
    int getRenderMode() override;

    // Fog.
    void setFogEnabled(bool enabled) override;
    bool getFogEnabled() override;
    void setFogDensity(float density) override;
    float getFogDensity() override;
    void setFogMode(int mode) override;
    int getFogMode() override;
    void setFogColor(const qxVec4f& color) override;
    void getFogColor(qxVec4f& color) override;
    void setFogStart(float start) override;
    float getFogStart() override;
    void setFogEnd(float end) override;
    float getFogEnd() override;

    // Matrix stacks (kept by the base; stack numbers of QX_GFX_MATRIX_STACK_DX8, 15 and above ignored).
    void popMatrix(int stack) override;
    void setMatrix(int stack, const qxMatrix44f& matrix) override;
    void pushAndPreMultiplyMatrix(int stack, const qxMatrix44f& matrix) override;
    void pushAndMultiplyMatrix(int stack, const qxMatrix44f& matrix) override;
    void preMultiplyMatrix(int stack, const qxMatrix44f& matrix) override;
    void multiplyMatrix(int stack, const qxMatrix44f& matrix) override;
    void setTextureMatrixEnabled(int unit, bool enabled) override;
    bool getTextureMatrixEnabled(int unit) override;
    void setTextureTransformFlags(int unit, int coordCount, bool projected) override;
    int getTextureTransformCoordCount(int unit) override;
    bool isTextureTransformProjected(int unit) override;

    // Statistics.
    bool isStatisticSupportedEx(int statistic, int ignored) override;
    void beginStatisticsFrame() override;
    bool isStatisticSupportedAlias(int statistic) override;
    bool isStatisticSupported(int statistic) override;
    float getStatistic(int statistic) override;

    // ------------------------------------------------------------------
    // Shaders (qxDx8VisualContextShaders.cpp): numbered records that keep
    // their tokens across device resets. Text that starts with "//!Cg" or
    // "//!HLSL" goes to the Cg runtime first (qxDx8Cg.cpp).
    // ------------------------------------------------------------------
    int createPixelShader(const char* source, qxTextureSamplerSourceList* samplers, qxGfxShaderConstantList* constants,
                          const char* entryPoint, const char* profile, qxGfxShaderDefineList* defines) override;
    int createPixelShaderFromTokens(const uint32_t* tokens, int byteSize, qxTextureSamplerSourceList* samplers,
                                    qxGfxShaderConstantList* constants) override;
    void deletePixelShader(int id) override;
    int setPixelShaderEnabled(bool enabled) override;
    bool isPixelShaderEnabled() override;
    void bindPixelShader(int id) override;
    int getBoundPixelShader() override;
    // Registers 0-7; 0 when the device took them, -1 (reported) past the last register.
    int setPixelShaderConstants(int firstRegister, const float* values, int count) override;
    int getPixelShaderConstants(int firstRegister, float* values, int count) override;
    int createVertexShader(const uint32_t* tokens, int byteSize, int unused, qxVertexDataList* vertexData,
                           qxGfxShaderConstantList* constants, const uint32_t* declaration,
                           const uint32_t* extraTokens, int extraByteSize) override;
    int createVertexShaderFromText(const char* source, int unused, qxVertexDataList* vertexData,
                                   qxGfxShaderConstantList* constants, const uint32_t* declaration,
                                   const uint32_t* extraTokens, int extraByteSize) override;
    int createVertexShaderWithDefines(const uint32_t* tokens, int byteSize, const qxGfxLegacyStateBinding* bindings,
                                      int bindingCount) override;
    int createVertexShaderFromTextWithDefines(const char* source, const qxGfxLegacyStateBinding* bindings,
                                              int bindingCount) override;
    int deleteVertexShader(int id) override;
    void bindVertexShader(int id) override;
    int getBoundVertexShader() override;
    int setVertexShaderConstants(int firstRegister, const float* values, int count) override;
    int getVertexShaderConstants(int firstRegister, float* values, int count) override;
    int createCgPixelShader(const char* source, qxTextureSamplerSourceList* samplers, qxGfxShaderConstantList* constants,
                            const char* entryPoint, const char* profile, qxGfxShaderDefineList* defines) override;
    int createCgVertexShader(const char* source, qxGfxShaderConstantList* constants, const char* entryPoint,
                             const char* profile, qxGfxShaderDefineList* defines, int extra) override;
    qxObject* getVertexBlendingShaderManager() override;
    void setVertexBlendingShaderManager(qxObject* manager) override;
    void setVertexBlendMatrixCount(int count, const qxMatrix44f* matrices) override;
    void setVertexBlendingEnabled(bool enabled) override;
    void setPixelPipelineMode(int mode) override;
    int getPixelPipelineMode() override;
    // The device shaders a program holds (one per vertex layout drawn), -1 for no program.
    int getVertexShaderDeviceShaderCount(int id);
    // Steps of construction, destruction, device loss and the per-draw flush.
    void initializeShaders();
    void releaseShaders();
    void releaseShaderDeviceObjects();
    void restoreShaderState();
    void initializeBlending();
    void releaseBlending();
    void restoreBlending();
    void initCg();
    void destroyCg();
    bool bindingsResolve(qxGfxShaderConstantList* constants, std::vector<int>& collections);
    void refreshShaderConstants(qxGfxShaderConstantList* constants, const std::vector<int>& collections, bool pixel);
    void refreshVertexProgramConstants(int program);
    // Texture unit -> stage from a sampler-source list (none: each unit its own stage).
    void assignSamplers(qxTextureSamplerSourceList* sources);
    bool layoutDeclaration(qxVertexDataList* inputs, qxObject* layout, std::vector<uint32_t>& out, uint32_t* key);
    // The device shader of a program for a vertex layout (a vertex array or
    // stream; none for its own declaration), made on first use; 0 when it cannot be.
    uint32_t deviceVertexShader(int id, qxObject* layout, bool software);
    void updateStateWord();
    int selectVertexProgram();
    void switchToCpuBlending(qxDxVertexArray1_1* array, class qxDxVertexStream* stream);
    void validatePixelShader();
    uint32_t deviceShaderForDraw(int program, bool* fixedFunction);
    // The palette forms a draw needs: inverse-transposes for the CPU, the 3-register columns for a shader.
    void updatePalette(bool fixedFunction);
    uint32_t& blendTransposeCapacity();
    static bool debugShaders();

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
    void setVertexStream(qxVertexArray* array) override;
    qxVertexArray* getVertexStream() override;
    void setVertexStreamAt(qxVertexArray* array, int index) override;
    qxVertexArray* getVertexStreamAt(int index) override;
    void setIndexArray(qxIndexArray* array) override;
    qxIndexArray* getIndexArray() override;
    void setPrimLengthArray(qxPrimLengthArray* array) override;
    // Array mode: stream-based arrays whose streams supply the Direct3D streams.
    void setVertexArray(qxVertexArray2* array, int index) override;
    qxVertexArray2* getVertexArray(int index) override;
    qxVertexArray2* getVertexArrayAt(int index) override;
    qxVertexStream* getVertexArrayStream(int index) override;
    void setSoftwareVertexProcessing(bool enabled) override;
    // Modes other than DEFAULT (0) and SHADER (1) change nothing.
    void setVertexPipelineMode(int mode) override;
    int setVertexShaderEnabled(bool enabled) override;
    bool isVertexShaderEnabled() override;
    bool getSoftwareVertexProcessing() override;
    // Draws: a count below 1 draws nothing; a draw past the end of the bound
    // vertices or indices is refused (kFailure, reported).
    qxResult drawPrimitives(int type, int count, int offset) override;
    qxResult drawIndexedPrimitives(int type, int count, int firstIndex, int lowestVertex, int highestVertex) override;
    qxResult drawNonIndexedPrimitives(int type, int count, int firstVertex) override;
    qxResult drawMultiplePrimitives(int type, int stripCount, int firstVertex, int firstLength) override;
    // Releases every binding and enters array mode (construction, destruction).
    void clearBindings();
    // Destruction: every registered buffer leaves the context, then every binding goes.
    void unregisterAllBuffers();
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
    // texture settings): palettes and every unit's texture again.
    void restoreTextureState();
    // The texture records live from the field pass to the release, beside
    // the context's own device data.
    void afterFieldsConstructed(bool newObject) override;
    void beforeRelease() override;

    void setTextureEnabled(int unit, bool enabled) override;
    bool getTextureEnabled(int unit) override;
    int createTexture(int width, int height, int format, int source, int mode) override;
    int createMipmappedTexture(int width, int height, int format, int source, int mode, int levelCount) override;
    int createTextureFull(int width, int height, int format, int source, int mode, int levelCount, int imageCount,
                          int sourceType) override;
    int createCubeTextureWithImages(int width, int height, int format, int source, int mode, int levelCount,
                                    int imageCount) override;
    int createCubeTexture(int width, int height, int format, int source, int mode, int levelCount) override;
    bool getTextureParameters(int id, qxGfxTextureParameters& parameters) override;
    bool setTextureLuminanceAlphaBits(int id, int luminanceBits, int alphaBits, int palettised,
                                      int acceptNearest) override;
    bool setTextureColorBits(int id, int redBits, int greenBits, int blueBits, int alphaBits, int palettised,
                             int acceptNearest) override;
    bool getTextureLuminanceAlphaBits(int id, int& luminanceBits, int& alphaBits, int& palettised,
                                      int& unused) override;
    bool getTextureColorBits(int id, int& redBits, int& greenBits, int& blueBits, int& alphaBits, int& palettised,
                             int& unused) override;
    bool bindTexture(int id, int unit) override;
    int realizeTexture(int id) override;
    int getBoundTexture(int unit) override;
    int releaseTextureResources(int id) override;
    void deleteTexture(int id) override;
    bool bindRenderDestinationToTexture(int textureId, int destinationHandle) override;
    bool loadTextureImages(int id, qxImageList* images, int level) override;
    qxImage* getTextureImage(int id) override;
    void setTextureWrap(int id, int wrapS, int wrapT) override;
    void getTextureWrap(int id, int& wrapS, int& wrapT) override;
    void setTextureMinFilter(int id, int filter) override;
    int getTextureMinFilter(int id) override;
    void setTextureMagFilter(int id, int filter) override;
    int getTextureMagFilter(int id) override;
    int getAvailableTextureMemory() override;

    // For the render destinations, the stages and the tests.
    // The device format of a record (0 while none is chosen), its state
    // (0 free .. 4 bound), bind count and counted bytes; -1 for a bad id.
    int getTextureDeviceFormat(int id);
    int getTextureState(int id);
    int getTextureBindCount(int id);
    int64_t getTextureMemoryEstimate(int id);
    d3d8::IDirect3DTexture8* getDeviceTexture(int id);
    // Makes the device texture of a record that has none (a drawn-into one
    // without an image too); drops it whatever the destinations hold.
    bool makeDeviceTexture(int id);
    void dropDeviceTexture(int id);
    // Every drawn-into texture loses (false) or gets again (true) its device texture.
    void dropBufferTextures(bool restore);
    // The image into level 0 at (x, y), top rows first, in the device format.
    bool writeTextureRect(int id, qxImage* image, int x, int y);
    // The Direct3D formats the adapter holds as textures, in D3DFORMAT order.
    const std::vector<d3d8::D3DFORMAT>& getSupportedTextureFormats();
    // Sends each unit's texture and sampler states to the stage _textureSamplerTable names.
    void applyTextureSamplerTable();

    qxDxTextureState* _textureState;

private:
    // Steps of realising, uploading and binding.
    bool realizeRecord(qxDxTextureRecord& record);
    bool uploadTexture(qxDxTextureRecord& record);
    bool uploadLevel(qxDxTextureRecord& record, int level, qxImage* image);
    qxImage* convertForUpload(qxImage* image, d3d8::D3DFORMAT device, bool luminance, d3d8::D3DFORMAT* upload);
    void sendSamplerStates(int unit, const qxDxTextureRecord& record);
    void resendSamplingWhereBound(int id);

public:

    // ------------------------------------------------------------------
    // Display lists (qxDx8VisualContextDisplayList.cpp)
    // ------------------------------------------------------------------
    int createDisplayList() override;
    void deleteDisplayList(int id) override;
    void beginDisplayList(int id) override;
    // False when the recording was dropped (the context went to array mode).
    bool endDisplayList() override;
    bool callDisplayList(int id) override;
    void initializeDisplayLists();
    void releaseDisplayLists();
    bool isRecordingDisplayList() const;
    // A stream-mode draw copied into the open list instead of drawn.
    qxResult recordDraw(int type, int count, int first, bool indexed, const uint8_t* vertices, uint32_t stride);
    void compileDisplayList(int id);
    // For the tests: the compiled draws, the shared vertex arrays (and index arrays); -1 for no list.
    int getDisplayListDrawCount(int id);
    int getDisplayListArrayCounts(int id, int& indexArrays);

    // ------------------------------------------------------------------
    // Lights and material (qxDx8VisualContextLights.cpp)
    // ------------------------------------------------------------------
    // Light ids index a pool; every light change goes to the device at once.
    int createLight(int type) override;
    void destroyLight(int id) override;
    // False (reported) when the device's number of lights is on already.
    bool setLightEnabled(int id, bool enabled) override;
    bool isLightEnabled(int id) override;
    int getLightType(int id) override;
    void setLightDiffuse(int id, const qxVec4f& color) override;
    void getLightDiffuse(int id, qxVec4f& color) override;
    void setLightAmbient(int id, const qxVec4f& color) override;
    void getLightAmbient(int id, qxVec4f& color) override;
    void setLightSpecular(int id, const qxVec4f& color) override;
    void getLightSpecular(int id, qxVec4f& color) override;
    // Position and direction go through the model-view matrix of the moment;
    // the getters answer what was given.
    void setLightPosition(int id, const qxVec3f& position) override;
    void getLightPosition(int id, qxVec3f& position) override;
    void setLightDirection(int id, const qxVec3f& direction) override;
    void getLightDirection(int id, qxVec3f& direction) override;
    void setLightSpotCutoff(int id, float degrees) override;
    float getLightSpotCutoff(int id) override;
    void setLightSpotExponent(int id, float exponent) override;
    float getLightSpotExponent(int id) override;
    void setLightAttenuation(int id, const qxVec3f& attenuation) override;
    void getLightAttenuation(int id, qxVec3f& attenuation) override;
    void setLightRange(int id, float range) override;
    float getLightRange(int id) override;
    void setAmbientColor(const qxVec4f& color) override;
    void getAmbientColor(qxVec4f& color) override;
    // The material goes to the device with the next draw.
    void setMaterialShininess(float shininess) override;
    float getMaterialShininess() override;
    void setColorMaterial(int component) override;
    int getColorMaterial() override;
    void setMaterialDiffuse(const qxVec4f& color) override;
    void getMaterialDiffuse(qxVec4f& color) override;
    void setMaterialEmission(const qxVec4f& color) override;
    void getMaterialEmission(qxVec4f& color) override;
    void setMaterialAmbient(const qxVec4f& color) override;
    void getMaterialAmbient(qxVec4f& color) override;
    void setMaterialSpecular(const qxVec4f& color) override;
    void getMaterialSpecular(qxVec4f& color) override;
    void setMaterial(const qxVec4f& ambient, const qxVec4f& diffuse, const qxVec4f& specular,
                     const qxVec4f& emission, float shininess) override;
    uint32_t getColorPacked() override;
    void getColor(qxVec4f& color) override;
    void setNormalizeNormals(bool enabled) override;
    bool getNormalizeNormals() override;
    void setSpecularEnabled(bool enabled) override;
    bool getSpecularEnabled() override;
    void initializeLights();
    void releaseLights();
    void sendLight(int id);
    const qxMatrix44f* modelViewTop();
    struct qxDxMaterialState& materialState();
    // The current colour as an emissive material, for the pipelines that do not show it on a stage.
    void updateColourEmulation(bool requested);
    // The pre-draw steps of the lighting switch and the material, and the reset step.
    void validateLighting(uint32_t fvf);
    void restoreLightState();
    // The tracked states' view of the lights: active lights of a type
    // (QX_GFX_LIGHT_TYPE) in the order they were switched on, and the material.
    int getActiveLightCount(int type);
    const d3d8::D3DLIGHT8* getActiveLight(int type, int position);
    const d3d8::D3DMATERIAL8& getCurrentMaterial();

    // ------------------------------------------------------------------
    // Tracked state values (qxDx8VisualContextTrackedState.cpp)
    // ------------------------------------------------------------------
    int getStateValue(qxGfxStateRequest request) override;
    int getMatrixStateValue(qxGfxStateRequest request) override;
    // The older trackable tables (CONTEXT_TRACKABLE kind, first register,
    // count per entry) as constant bindings; a new list, empty for no table.
    static qxGfxShaderConstantList* trackablesToShaderConstants(const qxGfxLegacyStateBinding* table, int count);

    // ------------------------------------------------------------------
    // Texture units and stages (qxDx8VisualContextStages.cpp)
    // ------------------------------------------------------------------
    void setTextureStageType(int unit, int functionType, int stageType) override;
    int getTextureStageType(int unit, int functionType) override;
    void setTextureStageFunction(int unit, int functionType, int function) override;
    int getTextureStageFunction(int unit, int functionType) override;
    // The argument carries its modifier flags (alpha replicate, complement) above 16 bits.
    void setTextureStageArgument(int unit, int functionType, int argumentNumber, int argument) override;
    void getTextureStageArgument(int unit, int functionType, int argumentNumber, int& argument, int& flags) override;
    void setTextureFunction(int unit, int function) override;
    int getTextureFunction(int unit) override;
    void setTextureCoordSource(int unit, int source, int coordSet) override;
    void getTextureCoordSource(int unit, int& source, int& coordSet) override;
    void setDxTextureStageState(int unit, int type, uint32_t value) override;
    void getDxTextureStageState(int unit, int type, uint32_t& value) override;
    // The current colour: what the first stage shows without light or vertex colours.
    void setColorPacked(uint32_t color) override;
    void setColor(const qxVec4f& color) override;
    // Pre-draw steps of the dirty stage and coordinate bits, and the reset step.
    void validatePixelPipeline(uint32_t fvf);
    void validateTexCoordIndices(bool fixedFunction);
    void restoreStageState();
    void initializeStages();
    void releaseStages();
    // False (reported) for a unit outside the device's stages.
    bool stageUnitOk(int unit, const char* what);
    struct qxDxStageSetup* _stages = nullptr;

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
    // Converts the top of a stack for the device and sends it.
    void sendMatrixStack(int stack);
    void restoreMatrices();
    // The whole render-state shadow and the fog again (after a reset).
    void resendRenderState();
    void restoreFog();

    // Registered fields (the field table gives their order).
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
    void* _matrixStacks; // the base's stacks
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
    // Render-state shadows.
    bool _lightingEnabled;
    bool _cullFaceEnabled;
    int32_t _cullFaceMode;
    bool _colorMaskR;
    bool _colorMaskG;
    bool _colorMaskB;
    bool _colorMaskA;
    bool _blendingEnabled;
    int32_t _srcBlendMode;
    int32_t _destBlendMode;
    bool _alphaTestEnabled;
    int32_t _alphaFunc;
    float _alphaRefValue;
    int32_t _shadingMode;
    bool _depthTestEnabled;
    int32_t _depthTestFunc;
    bool _depthWriteEnabled;
    int32_t _fillMode;
    bool _stencilState;
    uint32_t _stencilRefVal;
    uint32_t _stencilRMask;
    uint32_t _stencilWMask;
    uint32_t _stencilFunc;
    uint32_t _stencilOpSF;
    uint32_t _stencilOpZP;
    uint32_t _stencilOpZF;
    bool _viewportClipEnabled;
    // Fog shadows.
    bool _fogEnable;
    float _fogDensity;
    int32_t _fogMode;
    qxVec4f _fogColor;
    float _fogNear;
    float _fogFar;

    // ------------------------------------------------------------------
    // The rest of the registered fields: bindings, pools and state the
    // field table describes beside the members above.
    // ------------------------------------------------------------------
    bool _vertexBlendingEnabled;
    int32_t _numBlendWeights;
    qxDxVertexArrayList* _registeredVertexArrays;
    qxNonRefCountedDxVertexStreamList* _registeredVertexStreams;
    qxDxIndexArrayList* _registeredIndexArrays;
    uint32_t _currentDXFlexibleVertexFormat[16];
    void* _currentDXVertexDeclaration;
    void* _pLightList;
    int32_t _maxActiveLights;
    int32_t _activeLightCount;
    qxCharList* _activeLightLists[3]; // by light type
    qxVec4f _sceneAmbient;
    bool _bNormalizeNormalsState;
    void* _pTexList;
    int32_t _currentTexture[8];
    bool _texEnable[8];
    void* _textureFormats;
    uint32_t _packedTexParams[8];
    bool _forceSquareTextures;
    bool _prefer16BitTextures;
    uint32_t _textureSamplerTable[8];
    int32_t _texColorStageType[8];
    int32_t _texAlphaStageType[8];
    int32_t _texColorStageFunc[8];
    int32_t _texAlphaStageFunc[8];
    void* _texColorArgs;
    void* _texAlphaArgs;
    int32_t _texCoordIndex[8];
    int32_t _maxAnisotropy[8];
    bool _disableUnusedTextureCoords;
    bool _disableTexCoordSrcCpos;
    int32_t _forceMaxTexStages;
    qxUnsignedIntList* _dxTextureStageSetup[8];
    void* _material;
    uint32_t _globalVertexColor;
    bool _specularEnabled;
    void* _pRenderLists;
    int32_t _currentRenderListHandle;
    void* _currentDisplayTokens;
    int32_t _numDisplayTokens;
    bool _shadowShaderConstants;
    void* _pVertexShaders;
    int32_t _currentVertexShaderHandle;
    int32_t _internalVertexShaderHandle;
    void* _vertexShaderConstants;
    void* _pPixelShaders;
    int32_t _currentPixelShaderHandle;
    void* _pixelShaderConstants;
    int32_t _vertexPipelineMode;
    int32_t _pixelPipelineMode;
    uint32_t _nextUnusedPaletteId;
    bool _materialVertexColorEmulationState;
    bool _forceMaterialVertexColorEmulation;
    bool _disableMaterialVertexColorEmulation;
    qxSemaphore* _externalDataSemaphore;
    void* _blendTranspose;
    qxDxVertexBlendingShaderManager* _blendShaderManager;
    qxVec4fList* _vectorScratch;
    qxMatrix44fList* _matrixScratch;
    void* _cgContext;
    int32_t _cgVertexProfile;
    int32_t _cgPixelProfile;

    // Not a registered field: the context's C++ state (cache, registry, stacks).
    qxDxDeviceData* _data;

protected:
    qxDxDeviceData& data() { return *_data; }
};

class qxDx8VisualContext : public qxDxVisualContext {
    QX_DECLARE_CLASS(qxDx8VisualContext, qxDxVisualContext)

public:
    unsigned int getCapability(int capability) override;
};
