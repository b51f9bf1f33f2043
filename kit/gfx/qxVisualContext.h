// qxVisualContext: the kit's one drawing interface. Everything drawn goes
// through its virtual operations; a device back end overrides them. The base
// class keeps the shadow copy of every render state (a back end's setter calls
// the base setter, then applies the stored value to its device), the matrix
// stacks, the view matrix and its inverse, the blending palette, the frame-rate
// overlay and the process-wide list of contexts.
#pragma once

#include <cstdint>

#include "qxContext.h"
#include "qxDriverDatabase.h"
#include "qxMathTypes.h"
#include "qxResult.h"
#include "qxStringRef.h"

class qxTimer;
class qxMetaObject;
class qxDataList;
class qxVertexArray;
class qxVertexArray2;
class qxVertexStream;
class qxVertexDataList;
class qxIndexArray;
class qxPrimLengthArray;
class qxImage;
class qxImageList;
class qxTextureSamplerSourceList;
class qxGfxShaderConstantList;
class qxGfxShaderDefineList;
class qxGfxStateModifierList;
class qxCustomStateCollectionList;
class qxCustomStateFieldList;
class qxCustomStateField;

// States 0..46 are built in; custom state k has the index 47 + k.
inline constexpr int kQxGfxBuiltInStateCount = 47;
// The name of a built-in state ("material.ambient"), null outside 0..46.
const char* qxGfxBuiltInStateName(int stateIndex);
// Lower-cased, underscores removed, interned: equal names are the same reference.
// The caller owns one count (null for a null name).
qxStringRef qxGfxNormalizeStateName(const char* name);

// ------------------------------------------------------------ records passed through the interface

// What createRenderDestination makes; -1 in a bit count lets the device choose.
struct qxGfxRenderDestinationDesc {
    int type;  // QX_GFX_RENDERDESTINATION_TYPE
    int width;
    int height;
    int colorBits;
    int alphaBits;
    int depthBits;
    int stencilBits;
    float floatParameter;  // -1 by default
};

// The video mode: the first byte is the full-screen switch.
struct qxGfxVideoMode {
    uint8_t fullScreen;
    uint8_t reserved;
    uint32_t words[4];
};

// What getTextureParameters answers for one texture.
struct qxGfxTextureParameters {
    int width;
    int height;
    int format;  // QX_GFX_TEXTURE_FORMAT
    int source;  // QX_GFX_TEXTURE_SOURCE
    int mode;    // QX_GFX_TEXTURE_MODE bits
};

// One request for tracked-state values: the output list's count says how many
// values are wanted (a qxVec4fList or a qxMatrix44fList, counted reference
// that the operation drops), modifiers may be null.
struct qxGfxStateRequest {
    int stateIndex;
    int firstElement;
    qxDataList* output;
    qxGfxStateModifierList* modifiers;
};

// One entry of the older constant-binding tables: state kind, register, extra value.
struct qxGfxLegacyStateBinding {
    int stateKind;
    int baseRegister;
    int extra;
};

// ------------------------------------------------------------ the shadow copy of the render state

enum {
    kQxGfxTextureUnitCount = 8,
    kQxGfxMatrixStackCount = 15,
    kQxGfxVertexArraySlots = 16,
    kQxGfxGammaRampSize = 3 * 256,
};

struct qxGfxLightState {
    bool inUse;
    bool enabled;
    int type;  // QX_GFX_LIGHT_TYPE
    float diffuse[4];
    float ambient[4];
    float specular[4];
    float position[3];   // as given, untransformed
    float direction[3];  // as given, untransformed
    float spotCutoff;    // degrees
    float spotExponent;
    float attenuation[3];  // constant, linear, quadratic
    float range;
};

struct qxGfxTextureUnitState {
    bool enabled;
    int function;     // QX_GFX_TEXTURE_FUNCTION
    int coordSource;  // QX_GFX_TEXTURE_COORD_SOURCE
    int coordSet;
    bool matrixEnabled;
    int transformCoordCount;  // -1: automatic
    bool transformProjected;
    // Index 0 colour, 1 alpha (QX_GFX_TEXTURE_FUNCTION_TYPE; COLOR_AND_ALPHA sets both).
    int stageType[2];
    int stageFunction[2];
    int stageArgument[2][3];  // argument with its modifier flags
    uint32_t dxStageState[9];
};

// A growable list of matrices whose last element is the top.
struct qxGfxMatrixStack {
    qxMatrix44f* matrices;
    int count;
    int capacity;
    bool changed;  // set by every change of the top; the back end reads and clears it
};

struct qxGfxRenderState {
    // Lighting and material.
    bool lightingEnabled;
    bool normalizeNormals;
    bool specularEnabled;
    float ambientColor[4];
    float materialDiffuse[4];
    float materialEmission[4];
    float materialAmbient[4];
    float materialSpecular[4];
    float materialShininess;
    int colorMaterial;
    qxGfxLightState* lights;  // by light id
    int lightCapacity;
    // Current colour.
    float color[4];
    // Pipeline modes and texture units.
    int vertexPipelineMode;
    int pixelPipelineMode;
    qxGfxTextureUnitState units[kQxGfxTextureUnitCount];
    // Blending and stencil.
    bool blendingEnabled;
    int blendSource;
    int blendDestination;
    bool stencilEnabled;
    int stencilReference;
    int stencilFunction;
    int stencilFail;
    int stencilPass;
    int stencilDepthFail;
    uint32_t stencilMask;
    uint32_t stencilWriteMask;
    // Clear values and viewport.
    float clearColor[4];
    float clearDepth;
    int clearStencil;
    int viewport[4];
    float viewportNear;
    float viewportFar;
    // Matrices and vertex blending.
    qxGfxMatrixStack stacks[kQxGfxMatrixStackCount];
    bool vertexBlendingEnabled;
    bool paletteChanged;
    // Per-switch state.
    bool alphaTestEnabled;
    int alphaFunction;
    float alphaReference;
    bool clippingEnabled;
    bool colorWriteMask[4];
    int shadingMode;
    bool cullingEnabled;
    int cullFaceMode;
    bool depthTestEnabled;
    int depthFunction;
    bool depthWriteEnabled;
    int renderMode;
    bool fogEnabled;
    float fogDensity;
    int fogMode;
    float fogColor[4];
    float fogStart;
    float fogEnd;
    // Gamma: the ramp last set, and the gamma value when it was built from one.
    uint16_t gammaRamp[kQxGfxGammaRampSize];
    bool gammaSet;
    float gamma;
    // Bound arrays (each holds a reference).
    qxVertexArray* streams[kQxGfxVertexArraySlots];
    qxIndexArray* indexArray;
    qxPrimLengthArray* primLengthArray;
    bool streamMode;  // the last binding was a stream (setVertexStreamAt), not a qxVertexArray2
};

// ------------------------------------------------------------ the context

class qxVisualContext : public qxContext {
    QX_DECLARE_CLASS(qxVisualContext, qxContext)

public:
    // Kit object hooks: the render-state record is made in construct and freed
    // in destruct; a back end that overrides them calls these.
    void construct() override;
    void destruct() override;

    // The context's own operations, in their fixed order.
#define QX_VC_OP(Result, name, params, args) virtual Result name params;
#include "qxVisualContextOperations.def"
#undef QX_VC_OP

    // Base part of the back end's construction and destruction.
    void initializeBase();
    void shutdownBase();
    // Base part of setDefaultState: restores the defaults for the given
    // QX_GFX_DEFAULT_STATE bits (-1 all).
    void applyDefaultState(int bits);
    // The first context of the process-wide list, null when there is none.
    static qxVisualContext* getFirstInstance();
    // Sets the vertex-blending palette (count matrices owned by the caller) and
    // its inverse-transposes; answers the palette's new change counter.
    uint32_t setBlendMatrices(int count, const qxMatrix44f* matrices);
    // drawPrimitives with no index array bound; the bound one is restored.
    qxResult drawWithoutIndexArray(int type, int count, int offset);
    // Binds a stream-based array at an index and its converted array as stream 0.
    void setVertexArray2(qxVertexArray2* array, int index);

    // Tracked state: the custom field of a state index (null for a built-in
    // state or an empty slot), and the two registry lists, made on first use.
    qxCustomStateField* customStateField(int stateIndex);
    qxCustomStateCollectionList* customStates();
    qxCustomStateFieldList* customFields();
    // New lists (one count for the caller) for shader creation without its
    // own: the 14 vertex inputs by register, and texture unit i on sampler i
    // for each texture stage of the device.
    static qxVertexDataList* createDefaultVertexDataList();
    qxTextureSamplerSourceList* createDefaultTextureSamplerSources();

    // The frame timing around a frame: frameBegan records _frameStartTime;
    // frameEnded, with _showFrameRate set, reads and restarts the timer, runs
    // updateFrameRate and onFrameEnd, and sets _primitiveCount to 0.
    void frameBegan();
    void frameEnded();

    // The process-wide disable flags (QX_GFX_DISABLE_STATE 0..9, the same as
    // qxGfxSetDisableFlag): while one is on, its switch is stored off whatever
    // the setter was asked.
    static void setStateDisabled(int flag, bool disabled);
    static bool isStateDisabled(int flag);

    // The shadow copy of the render state; null only outside construct/destruct.
    qxGfxRenderState* getRenderState() { return _renderState; }
    // The shadow record of a light id, grown on demand; null for a negative id
    // or when memory runs out.
    qxGfxLightState* lightState(int id);
    // The stack of that number, null above 14.
    qxGfxMatrixStack* matrixStack(int stack);

    // The frame-rate text as last formatted (empty until the first window closed).
    static const char* getFrameRateText();
    // Forgets the process-wide frame-rate sums (tests and a fresh start).
    static void resetFrameRateAccumulator();

    // Fields, in order.
    int _contextIndex;
    qxTimer* _timer;
    bool _showFrameRate;
    bool _commandLineFrameRate;
    int _primitiveCount;
    float _frameStartTime;
    int _blendMatricesCount;
    uint32_t _blendIndex;
    void* _inverseTranspose;
    void* _blendMatrices;
    uint32_t _inverseTransposeCount;
    int64_t _renderingTime;
    int _scissorType;
    qxMatrix44f _viewMatrixHint;
    qxMatrix44f _viewMatrixInverse;
    bool _viewMatrixDirty;
    qxVertexArray2* _vertexArray2[kQxGfxVertexArraySlots];
    qxCustomStateCollectionList* _customStates;
    qxCustomStateFieldList* _customFields;
    bool _ditherState;

protected:
    // Reports that an operation has no body without a device; answers failure.
    static qxResult notAvailable(const char* operation);

private:
    // Not a field: made in construct, freed in destruct.
    qxGfxRenderState* _renderState;
};
