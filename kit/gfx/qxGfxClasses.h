// The classes of the graphics layer. Each is a reflective kit class; the
// register-all routine and the proxies are in qxGfxClasses.cpp.
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxCompoundMetaField.h"
#include "qxContext.h"
#include "qxDataList.h"
#include "qxMathTypes.h"
#include "qxNamedObject.h"
#include "qxObject.h"
#include "qxObjectList.h"
#include "qxStringRef.h"
#include "qxIndexArray.h"
#include "qxVertexArray.h"
#include "qxVertexStream.h"
#include "qxVisualContext.h"

class qxTimer;
class qxMemoryPool;
class qxDriverDatabase;
class qxMetaField;

#define QX_GFX_PLAIN_CLASS(X, Parent) \
    class X : public Parent {         \
        QX_DECLARE_CLASS(X, Parent)   \
    };

// An extension attaches to its context; most keep nothing of it.
#define QX_GFX_EXT_CLASS(X, Parent)                 \
    class X : public Parent {                       \
        QX_DECLARE_CLASS(X, Parent)                 \
                                                    \
    public:                                         \
        void attach(qxContext*) override {}         \
    };

class qxCustomStateCollectionList;
class qxCustomStateFieldList;
class qxVertexArray2;
class qxVertexStream;
class qxVertexDataList;
class qxClut;
class qxGfxStateModifierList;

// ------------------------------------------------------------ capability managers

class qxCapabilityManager : public qxObject {
    QX_DECLARE_CLASS(qxCapabilityManager, qxObject)

public:
    virtual int getCapability(int capability);
    // The answers of capabilities 0-11 and 13-23 as GFX_CAPABILITY sub-properties.
    virtual void publishCapabilities(qxDriverDatabase* database);
};

class qxVisualContext;

class qxVisualContextCapabilityManager : public qxCapabilityManager {
    QX_DECLARE_CLASS(qxVisualContextCapabilityManager, qxCapabilityManager)

public:
    int getCapability(int capability) override;
    qxVisualContext* _visualContext;
};

class qxGenericCapabilityManager : public qxCapabilityManager {
    QX_DECLARE_CLASS(qxGenericCapabilityManager, qxCapabilityManager)

public:
    int getCapability(int capability) override;
};

class qxFileCapabilityManager : public qxCapabilityManager {
    QX_DECLARE_CLASS(qxFileCapabilityManager, qxCapabilityManager)

public:
    int getCapability(int capability) override;
};

class qxConsoleACapabilityManager : public qxCapabilityManager {
    QX_DECLARE_CLASS(qxConsoleACapabilityManager, qxCapabilityManager)

public:
    int getCapability(int capability) override;
};

// Consoles B and C are plain objects with a getCapability of their own.
class qxConsoleBCapabilityManager : public qxObject {
    QX_DECLARE_CLASS(qxConsoleBCapabilityManager, qxObject)

public:
    virtual int getCapability(int capability);
};

class qxConsoleCCapabilityManager : public qxObject {
    QX_DECLARE_CLASS(qxConsoleCCapabilityManager, qxObject)

public:
    virtual int getCapability(int capability);
};

// One entry of a console's fixed answer table.
struct qxCapabilityEntry {
    int capability;
    const char* name;
    int answer;
};
// The table of console 'A', 'B' or 'C' (24 entries, entry i for capability i).
const qxCapabilityEntry* qxGetConsoleCapabilityTable(char console);

// ------------------------------------------------------------ the visual context

// qxVisualContext is declared in its own header.

QX_GFX_PLAIN_CLASS(qxVisualContextList, qxNonRefCountedObjectList)
QX_GFX_PLAIN_CLASS(qxMatrix44fPointerList, qxDataList)

// ------------------------------------------------------------ vertex and index data

// The vertex and index classes are declared in qxVertexArray.h, qxVertexStream.h and qxIndexArray.h.
QX_GFX_PLAIN_CLASS(qxVertexArrayList, qxObjectList)
QX_GFX_PLAIN_CLASS(qxVertexArray2List, qxObjectList)

// ------------------------------------------------------------ particles

class qxParticleFormat : public qxObject {
    QX_DECLARE_CLASS(qxParticleFormat, qxObject)

public:
    int _position;
    int _color;
    int _width;
    int _height;
    int _textureCoord;
    int _primType;
    int _spriteType;
    int _spriteSpace;
};

class qxPointSpriteExt;

// One particle: 31 floats of polynomial coefficients in time (position,
// colour, size) and the sprite's texture corners.
constexpr uint32_t kQxParticleFloats = 31;
constexpr uint32_t kQxParticleRecordBytes = kQxParticleFloats * 4;

class qxParticleArray : public qxObject {
    QX_DECLARE_CLASS(qxParticleArray, qxObject)

public:
    void destruct() override;
    void afterFieldsReset(bool newObject) override;
    void postProcessRead() override;

    // Bytes held (vertex array and records), 0 when refused.
    virtual uint32_t configure(qxParticleFormat* format, uint32_t capacity, float lifeStart, float lifeEnd,
                               qxVisualContext* context);
    virtual uint32_t addParticle(const float* record);
    // The old one-past-the-last index; an index at or past the capacity is refused (reported).
    virtual uint32_t setParticle(const float* record, uint32_t index);
    virtual float* getParticle(uint32_t index);
    virtual void invalidateConstants(int);
    // state: QX_GFX_PARTICLE_ARRAY_LIFE.
    virtual bool update(float time, uint32_t count, uint32_t first, int* state);
    virtual void draw();
    virtual void setPrimLengthArray(qxPrimLengthArray* lengths, int stripCount, int firstLength);
    virtual uint32_t getMaxNum() { return _maxNum; }
    virtual qxParticleFormat* getParticleFormat() { return _particleFormat; }
    virtual float getCurrentTime() { return _currentTime; }
    virtual void setParticleLifeStart(float t) { _particleLifeStart = t; }
    virtual void setParticleLifeEnd(float t) { _particleLifeEnd = t; }
    virtual float getParticleLifeStart() { return _particleLifeStart; }
    virtual float getParticleLifeEnd() { return _particleLifeEnd; }
    virtual void detachFromContext();

    qxParticleFormat* _particleFormat;
    uint32_t _maxNum;
    uint32_t _arrayIndex;
    float _particleLifeStart;
    float _particleLifeEnd;
    float _currentTime;
    uint32_t _particleDataSize;
    void* _particleArray;
    qxVertexArray* _internalVertexArray;
    qxVisualContext* _context;
    qxPointSpriteExt* _pointSpriteInterface;
    uint32_t _particleOffset;
    uint32_t _particleNum;
    int _primLengthArrayNum;
    int _primLengthArrayOffset;
    qxPrimLengthArray* _primLengthArray;
    bool _setConstant;
    bool _configured;
    void* _updateFunction;
};

// Emitters that fill every particle of an array (adding fresh records where
// none is yet) with randomised values: a random vector is v + r ∘
// _randomVector, r uniform in [0, 1] for each component (or one for all).
class qxParticleArrayHelper : public qxObject {
    QX_DECLARE_CLASS(qxParticleArrayHelper, qxObject)

public:
    void setParticleArray(qxParticleArray* array);
    void offsetPositions(const qxVec3f& base, const qxVec3f& spread);
    // component: QX_GFX_PARTICLE_ARRAY_HELPER_COMPONENT; 3, 4 or 2 values of value are used.
    void addToComponent(int component, const qxVec4f& value);
    void addToComponentRate(int component, const qxVec4f& value);
    void addToComponentQuadratic(int component, const qxVec4f& value);
    void placeOnSphere(const qxVec3f& centre, float radius);
    void placeOnDisc(const qxVec3f& centre, const qxVec3f& axis, float radius);
    void placeInCone(const qxVec3f& apex, const qxVec3f& axis, float halfAngleDegrees);
    void setConeVelocity(const qxVec3f& direction, float halfAngleDegrees);
    void addRadialVelocity(const qxVec3f& centre);
    void repelWithin(const qxVec3f& centre, float radius);

    qxParticleArray* _particleArray;
    qxVec4f _randomVector;
    bool _globalRandomNumber;
};

// ------------------------------------------------------------ context extensions

// Sprites as camera-facing quads built on the CPU: six vertices a sprite,
// around centres kept in the array's sprite-centre block, sized in world
// units or in window pixels.
class qxPointSpriteExt : public qxContextExt {
    QX_DECLARE_CLASS(qxPointSpriteExt, qxContextExt)

public:
    void destruct() override;
    void attach(qxContext* context) override;
    virtual void setVisualContext(qxVisualContext* context);
    virtual void beginSoftwareSprites();
    virtual void endSoftwareSprites();
    virtual qxResult buildSpriteQuads(uint32_t count, uint32_t first);
    virtual void setSpriteSizeValue(float size);
    // QX_GFX_SPRITE_SIZE_SPACE.
    virtual void setSpriteSizeSpace(int space);
    // Configures the array for count sprites; answers the bytes held, 0 when refused.
    virtual uint32_t createQuadVertexArray(qxVertexArray* array, const uint32_t* format, uint32_t count,
                                           uint32_t usage);
    virtual void setSpritePosition(uint32_t i, const qxVec3f& centre);
    virtual void getSpritePosition(uint32_t i, qxVec3f* out);
    virtual void setSpriteColor(uint32_t i, const qxVec4f& colour);
    virtual void setSpriteColorPacked(uint32_t i, uint32_t rgba);
    virtual void getSpriteColor(uint32_t i, qxVec4f* out);
    virtual uint32_t getSpriteColorPacked(uint32_t i);
    // Corner 0 is the sprite's first texture corner, 1 the opposite one.
    virtual void setSpriteTexCoord(int corner, uint32_t i, const float* uv);
    virtual float* getSpriteTexCoordPointer(int corner, uint32_t i);
    virtual void getSpriteTexCoord(int corner, uint32_t i, float* out2);
    virtual bool reservedSpriteQuery(const uint32_t* format);

    void setSpriteSize(uint32_t i, float size);
    void setSpriteSize2(uint32_t i, float width, float height);
    float getSpriteSize(uint32_t i);
    void getSpriteSize2(uint32_t i, float* out2);
    // The array the sprite operations write (the particle array hands its own over).
    void holdVertexArray(qxVertexArray* array);

protected:
    // Sprites the held array has room for, six vertices each.
    uint32_t quadSpriteCount();
    // Whether sprite i is one of the held quads; reports one that is not.
    bool quadSpriteFits(uint32_t i, const char* operation);
    float* spriteCentre(uint32_t i);
    void updateScreenMatrices();

public:
    qxVisualContext* _context;
    qxVertexArray* _vertexArray;
    float _spriteSize;
    bool _inSpriteMode;
    int _spriteSizeSpace;
    qxMatrix44f _previousModelview;
    qxMatrix44f _previousProjection;
    qxMatrix44f _orthoMatrix;
    qxMatrix44f _modelviewMatrix;
    qxMatrix44f _modelviewMatrixFrustum;
    int _currentWindowWidth;
    int _currentWindowHeight;
    float _frustumLeft;
    float _frustumRight;
    float _frustumBottom;
    float _frustumTop;
    float _frustumNear;
    float _frustumFar;
};

QX_GFX_EXT_CLASS(qxUserUCodeExt, qxContextExt)
QX_GFX_EXT_CLASS(qxScissorExt, qxContextExt)
// A short form of the texture-stage settings, forwarded to the visual context.
class qxMultiTextureExt : public qxContextExt {
    QX_DECLARE_CLASS(qxMultiTextureExt, qxContextExt)

public:
    void attach(qxContext* context) override;
    // The context served; no count is taken.
    virtual void setContext(qxVisualContext* context);
    virtual void setStageType(int stage, int functionType, int stageType);
    // A multi-texture function (0 to 15), as its texture-stage function.
    virtual void setStageFunction(int stage, int functionType, int function);
    virtual void setStageArgument(int stage, int functionType, int argumentNumber, int argument);
    // The texture-stage function of a multi-texture function; -1 for none.
    static int stageFunctionOf(int function);
    qxVisualContext* _target = nullptr;
};

class qxLineWidthExt : public qxContextExt {
    QX_DECLARE_CLASS(qxLineWidthExt, qxContextExt)

public:
    void attach(qxContext*) override {}

public:
    float _fWidth;
};

QX_GFX_EXT_CLASS(qxDisableExt, qxContextExt)

class qxDecalExt : public qxContextExt {
    QX_DECLARE_CLASS(qxDecalExt, qxContextExt)

public:
    void attach(qxContext*) override {}

public:
    uint32_t _decalOffset;
};

class qxBlendEquationExt : public qxContextExt {
    QX_DECLARE_CLASS(qxBlendEquationExt, qxContextExt)

public:
    void attach(qxContext*) override {}

public:
    int _equation;
};

// ------------------------------------------------------------ tracked and custom state

// One tracked element, 12 bytes: "which" (CONTEXT_TRACKABLE) at 0, "place" at
// 4 and "arg0" at 8, all 32-bit.
class qxTrackedElementMetaField : public qxCompoundMetaField {
    QX_DECLARE_CLASS(qxTrackedElementMetaField, qxCompoundMetaField)

public:
    uint16_t getSize() override { return 12; }
    qxMetaField* getTypePrototype() override;
    static qxMetaField* prototype();
    static void createPrototype();

protected:
    void declareSubFields() override;
};

// Its tracked elements are 12 bytes each.
class qxTrackedElementList : public qxDataList {
    QX_DECLARE_CLASS(qxTrackedElementList, qxDataList)

public:
    int getElementSize() override { return 12; }
};
// The base of the ready-made state objects: the context calls update before
// the constants bound to the object's states are sent.
class qxCustomState : public qxNamedObject {
    QX_DECLARE_CLASS(qxCustomState, qxNamedObject)

public:
    virtual void update(qxVisualContext* context);
};

class qxCustomVectorState : public qxCustomState {
    QX_DECLARE_CLASS(qxCustomVectorState, qxCustomState)

public:
    qxVec4f _value;
};

class qxCustomMatrixState : public qxCustomState {
    QX_DECLARE_CLASS(qxCustomMatrixState, qxCustomState)

public:
    qxMatrix44f _value;
};

QX_GFX_PLAIN_CLASS(qxCustomVectorStateList, qxObjectList)
QX_GFX_PLAIN_CLASS(qxCustomMatrixStateList, qxObjectList)

class qxCustomStateField : public qxNamedObject {
    QX_DECLARE_CLASS(qxCustomStateField, qxNamedObject)

public:
    uint32_t _stateCollectionHandle;
    qxMetaField* _stateField;
};

QX_GFX_PLAIN_CLASS(qxCustomStateFieldList, qxObjectList)

class qxCustomStateCollection : public qxObjectList {
    QX_DECLARE_CLASS(qxCustomStateCollection, qxObjectList)

public:
    qxStringRef _name;
    uint32_t _flags;
};

QX_GFX_PLAIN_CLASS(qxCustomStateCollectionList, qxObjectList)

class qxGfxShaderConstant : public qxNamedObject {
    QX_DECLARE_CLASS(qxGfxShaderConstant, qxNamedObject)

public:
    // The state index of the constant's name: resolved through the context
    // once and cached; an unresolved name (-1) is looked up again. A null
    // context answers the cached value.
    int getStateIndex(qxVisualContext* context);

    uint32_t _baseRegister;
    qxStringRef _parameterName;
    uint32_t _elementSize;
    uint32_t _vectorWidth;
    uint32_t _elementIndex;
    uint32_t _elementCount;
    qxGfxStateModifierList* _modifiers;
    uint32_t _reserved;
    int _stateFieldHandle;
};

QX_GFX_PLAIN_CLASS(qxGfxShaderConstantList, qxObjectList)
QX_GFX_PLAIN_CLASS(qxGfxStateModifierList, qxDataList)

class qxGfxShaderDefine : public qxNamedObject {
    QX_DECLARE_CLASS(qxGfxShaderDefine, qxNamedObject)

public:
    qxObject* _value;
    bool _enabledState;
};

QX_GFX_PLAIN_CLASS(qxGfxShaderDefineList, qxObjectList)

class qxTextureSamplerSource : public qxNamedObject {
    QX_DECLARE_CLASS(qxTextureSamplerSource, qxNamedObject)

public:
    uint32_t _textureUnit;
    uint32_t _samplerNumber;
    uint32_t _reserved;
};

QX_GFX_PLAIN_CLASS(qxTextureSamplerSourceList, qxObjectList)
QX_GFX_PLAIN_CLASS(qxEnumHelper, qxObject)

// ------------------------------------------------------------ registration

// Registers the eight context extensions, once.
void qxRegisterGfxPrerequisiteClasses();
// Registers every class of the graphics layer and of the bound back end, in the fixed order.
void qxRegisterGfxClasses();

// The back end binds the classes that generic classes are created as: a proxy
// named here answers the bound getter (null while nothing is bound).
void qxGfxBindProxy(const char* className, qxMetaObject* (*getMetaObject)());
// The class bound to a proxy name, registered on first use (null while nothing is bound).
qxMetaObject* qxGfxBoundProxy(const char* className);
// The back end's register-all routine, run at the end of qxRegisterGfxClasses.
void qxGfxSetBackEndRegistration(void (*registration)());

// The ten process-wide disable flags, one per QX_GFX_DISABLE_STATE value 0-9
// (all 0 at load): while a flag is 1 its switch setter stores false.
constexpr int kQxGfxDisableFlagCount = 10;
// The flag (0 or 1), -1 for a state outside 0-9.
int qxGfxGetDisableFlag(int state);
// Values outside 0-9 are ignored.
void qxGfxSetDisableFlag(int state, bool disabled);
