// The Direct3D back end's classes: the Direct3D layer (qxDx...) and the
// concrete Direct3D 8 classes (qxDx8...). Creating a generic class of the
// graphics layer yields the Direct3D 8 class bound here.
#pragma once

#include <cstdint>
#include <string>

#include "qxCompoundMetaField.h"
#include "qxDxImage.h"
#include "qxDx8VisualContext.h"
#include "qxGfxClasses.h"
#include "qxDxIndexArray.h"
#include "qxDxVertexArray.h"
#include "qxDxVertexStream.h"

class qxSemaphore;
class qxVertexBlendShaderCapsInfoListList;








// One capability record of the blending-shader table.
struct qxVertexBlendShaderCapsInfo {
    uint32_t _shaderCaps;  // the high part (bits 10-31) of the masked state word
    int32_t _shaderHandle; // the program, -1 when it could not be made
    int32_t _maxPaletteSize;
};

class qxDxVertexBlendingShaderManager : public qxObject {
    QX_DECLARE_CLASS(qxDxVertexBlendingShaderManager, qxObject)

public:
    virtual void attach(qxDxVisualContext* context);
    virtual void detach();
    virtual void configure();
    virtual void releaseShaders();
    virtual void setLightLimits(int directional, int point, int total);
    // The program for a blended draw of this state word and palette size, -1 for none.
    virtual int findShaderForStream(uint32_t state, int paletteSize, qxDxVertexStream* stream);
    virtual int findShaderForArray(uint32_t state, int paletteSize, qxDxVertexArray1_1* array);
    virtual void addShader(const qxVertexBlendShaderCapsInfo& record);
    // The removed record, all zero when none matched.
    virtual qxVertexBlendShaderCapsInfo removeShader(uint32_t state);
    virtual void readLimits();
    virtual void computeLimits(int* directional, int* point, int* total, float cpuEfficiency, float gpuVertexShader,
                               float gpuTL);
    virtual float cpuBlendEfficiency();
    virtual float gpuVertexShaderRating();
    virtual float gpuTLRating();
    virtual float cpuCost(float cpuEfficiency, float gpuTL, int directional, int point);
    virtual float gpuCost(float gpuVertexShader, int directional, int point);
    int findShader(uint32_t state, int paletteSize, unsigned weights);
    // The prebuilt shaders 1-30: their text and state word (for tests).
    static std::string variantText(int variant);
    static uint32_t variantStateWord(int variant);

    qxDxVisualContext* _context;
    qxObject* _shaderTable;
    bool _configured;
    int _maxDirectionalLights;
    int _maxPointLights;
    int _maxTotalLights;
};
QX_GFX_PLAIN_CLASS(qxDx8VertexBlendingShaderManager, qxDxVertexBlendingShaderManager)

// One blending-shader capability record, 12 bytes: "_shaderCaps" (unsigned)
// at 0, "_shaderHandle" at 4 and "_maxPaletteSize" at 8.
class qxVertexBlendShaderCapsInfoMetaField : public qxCompoundMetaField {
    QX_DECLARE_CLASS(qxVertexBlendShaderCapsInfoMetaField, qxCompoundMetaField)

public:
    uint16_t getSize() override { return 12; }
    qxMetaField* getTypePrototype() override;
    static qxMetaField* prototype();
    static void createPrototype();

protected:
    void declareSubFields() override;
};

// Its capability records are 12 bytes each.
class qxVertexBlendShaderCapsInfoList : public qxDataList {
    QX_DECLARE_CLASS(qxVertexBlendShaderCapsInfoList, qxDataList)

public:
    int getElementSize() override { return 12; }
};
QX_GFX_PLAIN_CLASS(qxVertexBlendShaderCapsInfoListList, qxObjectList)
QX_GFX_PLAIN_CLASS(qxDxInternalLightList, qxDataList)
QX_GFX_PLAIN_CLASS(qxDx8InternalLightList, qxDxInternalLightList)
QX_GFX_PLAIN_CLASS(qxDxVertexArrayList, qxNonRefCountedObjectList)
QX_GFX_PLAIN_CLASS(qxDx8VertexArrayList, qxDxVertexArrayList)
QX_GFX_PLAIN_CLASS(qxDxIndexArrayList, qxNonRefCountedObjectList)
QX_GFX_PLAIN_CLASS(qxDx8IndexArrayList, qxDxIndexArrayList)
QX_GFX_PLAIN_CLASS(qxNonRefCountedDxVertexStreamList, qxNonRefCountedObjectList)
QX_GFX_PLAIN_CLASS(qxNonRefCountedDxVertexArray2List, qxNonRefCountedObjectList)
QX_GFX_PLAIN_CLASS(qxDxVertexArray2List, qxObjectList)

// Point sprites drawn by the device: one vertex a sprite in a point list,
// with point sprites and (in world space) point scaling switched on while
// they are drawn. Arrays whose vertices need more (texture sets, per-sprite
// sizes) fall back to the quads of the base class.
class qxDxPointSpriteExt : public qxPointSpriteExt {
    QX_DECLARE_CLASS(qxDxPointSpriteExt, qxPointSpriteExt)

public:
    void destruct() override;
    void setVisualContext(qxVisualContext* context) override;
    void beginSoftwareSprites() override;
    void endSoftwareSprites() override;
    qxResult buildSpriteQuads(uint32_t count, uint32_t first) override;
    void setSpriteSizeValue(float size) override;
    uint32_t createQuadVertexArray(qxVertexArray* array, const uint32_t* format, uint32_t count,
                                   uint32_t usage) override;
    void setSpritePosition(uint32_t i, const qxVec3f& centre) override;
    void getSpritePosition(uint32_t i, qxVec3f* out) override;
    void setSpriteColor(uint32_t i, const qxVec4f& colour) override;
    void setSpriteColorPacked(uint32_t i, uint32_t rgba) override;
    void getSpriteColor(uint32_t i, qxVec4f* out) override;
    uint32_t getSpriteColorPacked(uint32_t i) override;
    bool reservedSpriteQuery(const uint32_t* format) override;
    virtual void setMinSize(float size);
    virtual float getMinSize();
    virtual void setMaxSize(float size);
    virtual float getMaxSize();
    virtual void setAttenuation(float a, float b, float c);
    virtual void getAttenuation(float* out3);

    // Whether the held array is one vertex a sprite, drawn by the device.
    bool inHardwareMode();

    qxDxVisualContext* _context;  // the back end's own reference, beside the generic one
    float _minSize;
    float _maxSize;
    qxVec3f _attenuation;
    bool _swVertexProcessingWasEnabled;
    bool _cullWasEnabled;
    bool _useSwVertexProcessing;
    bool _consoleBSavedStage1State;
    int _consoleBSavedStage1Texture;
    bool _consoleBSavedStage2State;
    int _consoleBSavedStage2Texture;
    bool _consoleBSavedStage3State;
    int _consoleBSavedStage3Texture;
};
QX_GFX_PLAIN_CLASS(qxDx8PointSpriteExt, qxDxPointSpriteExt)

class qxDxMultiTextureExt : public qxMultiTextureExt {
    QX_DECLARE_CLASS(qxDxMultiTextureExt, qxMultiTextureExt)

public:
    void setContext(qxVisualContext* context) override;
    qxDxVisualContext* _context;
};
QX_GFX_PLAIN_CLASS(qxDx8MultiTextureExt, qxDxMultiTextureExt)

class qxDxDisableExt : public qxDisableExt {
    QX_DECLARE_CLASS(qxDxDisableExt, qxDisableExt)

public:
    virtual void setVisualContext(qxVisualContext* context);
    // The flag (0 or 1), -1 outside 0-9.
    virtual int getDisableState(int state);
    virtual void setDisableState(int state, bool disabled);

    qxDxVisualContext* _context;
};
QX_GFX_PLAIN_CLASS(qxDx8DisableExt, qxDxDisableExt)

class qxDx8DecalExt : public qxDecalExt {
    QX_DECLARE_CLASS(qxDx8DecalExt, qxDecalExt)

public:
    virtual void setVisualContext(qxVisualContext* context);
    // Stores the offset; reaching the device waits for device creation.
    virtual void setDecalOffset(uint32_t offset);

    qxVisualContext* _context;
};

// Registers the back end's classes in the fixed order (called at the end of qxRegisterGfxClasses).
void qxRegisterDx8Classes();
// Binds the proxies and installs the registration in the kit start-up; runs at library load.
void qxDx8InstallBackEnd();
