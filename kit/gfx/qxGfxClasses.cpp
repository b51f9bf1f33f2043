/*
 * Describes the graphics layer's classes to the kit's reflection system and registers them. Each
 * class declaration joins a field table with optional dependencies, a proxy and a setup step that
 * may redeclare an inherited field. A back end supplies its own classes through a small table of
 * names and getters, which the proxies search whenever they are asked. qxRegisterGfxClasses runs
 * the registrations in a fixed order and then calls the back end's routine. The end of the code
 * holds the disable flags, the compound field for tracked elements and the multi-texture calls
 * forwarded to the visual context.
 */
#include "qxGfxClasses.h"

#include <cstring>

#include "qxGfxEnums.h"
#include "qxClut.h"
#include "qxCore.h"
#include "qxExternalImage.h"
#include "qxFileImagePng.h"
#include "qxImage.h"
#include "qxImageConvert.h"
#include "qxReport.h"
#include "qxVisualContext.h"
#include "qxTgaLoader.h"
#include "qxGfxFieldSettings.h"
#include "qxListFields.h"
#include "qxMathMetaFields.h"
#include "qxMetaEnum.h"
#include "qxInternalObjectList.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxThread.h"
#include "qxTypedMetaFields.h"

using namespace qxGfxField;

namespace {

// ------------------------------------------------------------ proxies bound by the back end

struct ProxyBinding {
    // The pointer is stored as given and the text is not copied, so the string passed to
    // qxGfxBindProxy has to live as long as the table is used. A string literal meets this.
    const char* name;
    // Called at lookup, not at binding, so a class can be bound before its meta object exists. It
    // is called without a null check, so a binding needs a real function.
    qxMetaObject* (*getter)();
};
// Entries 0 to gProxyCount - 1 are in use and carry distinct names, because qxGfxBindProxy looks
// for the name before it appends. The nine names of the QX_GFX_PROXY list fit in the sixteen
// places.
ProxyBinding gProxies[16];
// Grows by one for each new name and never shrinks here, so a binding lasts until the same name is
// bound again with another getter.
int gProxyCount = 0;
// Null means that no back end has set a routine, and qxRegisterGfxClasses then stops after the
// generic classes.
void (*gBackEndRegistration)() = nullptr;

}  // namespace

// Finds the binding by comparing the text of the names, not their addresses, so the back end may
// use its own copy of the string. The getter runs on each call and its result is not cached here,
// so a later rebinding takes effect at the next lookup.
qxMetaObject* qxGfxBoundProxy(const char* name)
{
    for (int i = 0; i < gProxyCount; ++i)
        if (std::strcmp(gProxies[i].name, name) == 0)
            return gProxies[i].getter();
    // An unbound name is an ordinary case and is not reported, so callers have to accept null.
    return nullptr;
}

namespace {

// Makes one plain function per target, because the class declarations take a function pointer with
// no argument for the name. The name comes from the macro argument: QX_GFX_PROXY(qxDx8DecalExt)
// defines proxyTo_qxDx8DecalExt, which looks up "qxDx8DecalExt". The back end must bind exactly
// that spelling, or the proxy answers null.
#define QX_GFX_PROXY(Target) \
    qxMetaObject* proxyTo_##Target() { return qxGfxBoundProxy(#Target); }
// qxPrimLengthArray1_1 is left out of this list because it is declared in this layer: its proxy,
// written by hand after the list, goes straight to the class and needs no binding.
QX_GFX_PROXY(qxDx8VisualContext)
QX_GFX_PROXY(qxDx8VertexArray1_1)
QX_GFX_PROXY(qxDx8VertexArray2)
QX_GFX_PROXY(qxDx8VertexStream)
QX_GFX_PROXY(qxDx8IndexArray)
QX_GFX_PROXY(qxDx8MultiTextureExt)
QX_GFX_PROXY(qxDx8DisableExt)
QX_GFX_PROXY(qxDx8DecalExt)
QX_GFX_PROXY(qxDx8PointSpriteExt)
#undef QX_GFX_PROXY
qxMetaObject* proxyTo_qxPrimLengthArray1_1() { return qxPrimLengthArray1_1::getMetaObject(); }

// ------------------------------------------------------------ extras

void vertexAlignment()
{
    // Runs as the dependency entry of qxVertexArray1_1 and works on that class's own meta object.
    // It peeks at the meta object and accepts null, in which case the alignment type is still
    // added but no field is changed.
    qxMetaObject* meta = qxVertexArray1_1::peekMetaObject();
    qxMetaField* field = meta ? meta->getMetaFieldByName("_blendWeights") : nullptr;
    // The alignment type is added before a field is given its name. The name here and the one
    // passed to setAlignmentType must stay the same.
    qxAddMemoryAlignmentType("VertexArrayData", 0);
    if (field)
        static_cast<qxMemoryRefMetaField*>(field)->setAlignmentType("VertexArrayData");
}
// Fills the first function slot of QX_GFX_CLASS for the three console capability managers, which
// have neither fields nor dependencies. The other QX_GFX_CLASS declarations here pass null in that
// slot.
void nothingMore() {}
// QX_FIELD_WITH takes one setup function per field, so a field that needs two steps needs a
// function that joins them. The _spriteSizeSpace field of qxPointSpriteExt uses this one, while
// its neighbours _context and _spriteSize join theirs in a lambda.
void spriteSpaceNp(qxMetaField* f)
{
    enumOf<&getMetaEnum_QX_GFX_SPRITE_SIZE_SPACE, 0>(f);
    np(f);
}

// Replaces the inherited block field of a primitive-length array by a copy
// whose elements are unsigned ints (the list classes use the core's own
// redeclaration of "_data").
void primLengthSetup(qxMetaObject* meta)
{
    // The search by name also finds a field that comes from the base class. qxPrimLengthArray
    // declares _lengthData as a block of unsigned chars, and that is the description to be
    // replaced for qxPrimLengthArray1_1, which declares no fields itself.
    qxMetaField* inherited = meta->getMetaFieldByName("_lengthData");
    // A field whose parent is already this class has been redeclared, so there is nothing to
    // replace. Editing a field that belongs to the base would change the base class's description
    // too, which is why the work below is done on a copy.
    if (!inherited || inherited->_parentMetaObject == meta)
        return;
    // Stays -1 when the field is not in this class's list. No copy is made then, and the function
    // leaves the class as it was.
    int index = -1;
    for (int i = 0; i < meta->getMetaFieldCount(); ++i)
        if (meta->getMetaField(i) == inherited)
            index = i;
    // The copy is requested only after the place in the list is known, so no copy is left without
    // a slot. The cast that follows relies on the base declaring _lengthData as a
    // qxMemoryRefMetaField.
    qxObject* created = index >= 0 ? inherited->createCopy(qxObject::kDeepCopy) : nullptr;
    if (!created)
        return;
    // The meta object's field list holds its fields without counting them.
    qxMemoryRefMetaField* copy = static_cast<qxMemoryRefMetaField*>(created);
    block<qxUnsignedIntMetaField>(copy);
    // Name and offset are those of the inherited field, so the copy describes the same member of
    // the object. Only the element type and the owning class differ.
    copy->place("_lengthData", nullptr, inherited->_offset, meta);
    copy->initializeAttributes();
    // Takes over the inherited field's internal index, so the replacement answers with the same
    // number as the field it stands in for.
    copy->_internalIndex = inherited->_internalIndex;
    // Overwrites the slot instead of appending, so the number and order of the fields stay the
    // same and _lengthData does not appear twice. This comes last, when the copy is fully set up.
    meta->_metaFields->set(index, copy);
}
// Setup for qxMatrix44fPointerList. The elements are described as unsigned ints and not as
// matrices, so the matrices pointed to are not described through the list.
void pointerListSetup(qxMetaObject* meta)
{
    qxRedeclareListData(meta, qxListElementPrototype<qxUnsignedIntMetaField>(), false);
}
// Setup for qxGfxStateModifierList, whose elements are described as enum values.
// qxGfxShaderConstant holds such a list in _modifiers.
void modifierListSetup(qxMetaObject* meta)
{
    qxRedeclareListData(meta, qxListElementPrototype<qxEnumMetaField>(), false);
}
// Setup for qxTrackedElementList, whose elements are compound fields of 12 bytes. The list
// declares no dependency on the element's field class, but qxRegisterGfxClasses registers that
// class immediately before the list, and the two should stay in that order.
void trackedListSetup(qxMetaObject* meta)
{
    qxRedeclareListData(meta, qxListElementPrototype<qxTrackedElementMetaField>(), false);
}
// Handle shared by createPrototype, which passes its address to be filled in, and prototype, which
// reads it. It starts at -1, before a prototype has been made.
int gTrackedElementPrototype = -1;

// ------------------------------------------------------------ one declaration per class

}  // namespace

namespace {
// Each line names the functions that a class needs run with its registration, and the class
// declaration further down passes the resulting kDeps_ table on. Dependencies chain:
// qxVisualContext names qxVertexArray2, which names qxVertexStream, which names qxVertexDataList,
// which names qxVertexData. Two entries are not class registrations but steps on the class itself:
// vertexAlignment and createPrototype. A class without a line here passes null for its table, so a
// new line has no effect until the declaration names it.
QX_GFX_DEPS(qxVisualContextCapabilityManager, &qxVisualContext::registerClass)
QX_GFX_DEPS(qxVisualContext, &qxVertexArray2::registerClass, &qxCustomStateCollectionList::registerClass,
            &qxCustomStateFieldList::registerClass)
QX_GFX_DEPS(qxVisualContextList, &qxVisualContext::registerClass)
QX_GFX_DEPS(qxVertexArrayList, &qxVertexArray::registerClass)
QX_GFX_DEPS(qxVertexArray2, &qxObjectList::registerClass, &qxVertexStream::registerClass)
QX_GFX_DEPS(qxVertexArray2List, &qxVertexArray2::registerClass)
QX_GFX_DEPS(qxVertexArray2Helper, &qxVertexArray2::registerClass)
QX_GFX_DEPS(qxVertexStream, &qxVertexDataList::registerClass)
QX_GFX_DEPS(qxVertexData, &qxDataList::registerClass)
QX_GFX_DEPS(qxVertexDataList, &qxVertexData::registerClass)
QX_GFX_DEPS(qxParticleArray, &qxParticleFormat::registerClass, &qxVertexArray::registerClass,
            &qxVisualContext::registerClass, &qxPointSpriteExt::registerClass, &qxPrimLengthArray::registerClass)
QX_GFX_DEPS(qxParticleArrayHelper, &qxParticleArray::registerClass)
QX_GFX_DEPS(qxPointSpriteExt, &qxVisualContext::registerClass, &qxVertexArray::registerClass)
QX_GFX_DEPS(qxCustomVectorStateList, &qxCustomVectorState::registerClass)
QX_GFX_DEPS(qxCustomMatrixStateList, &qxCustomMatrixState::registerClass)
QX_GFX_DEPS(qxCustomStateFieldList, &qxCustomStateField::registerClass)
QX_GFX_DEPS(qxCustomStateCollection, &qxCustomState::registerClass)
QX_GFX_DEPS(qxCustomStateCollectionList, &qxCustomStateCollection::registerClass)
QX_GFX_DEPS(qxGfxShaderConstant, &qxGfxStateModifierList::registerClass)
QX_GFX_DEPS(qxGfxShaderConstantList, &qxGfxShaderConstant::registerClass)
QX_GFX_DEPS(qxGfxShaderDefineList, &qxGfxShaderDefine::registerClass)
QX_GFX_DEPS(qxTextureSamplerSourceList, &qxTextureSamplerSource::registerClass)
QX_GFX_DEPS(qxVertexArray1_1, &vertexAlignment)
QX_GFX_DEPS(qxTrackedElementMetaField, &qxTrackedElementMetaField::createPrototype)
}  // namespace

// Capability managers.
QX_NO_FIELDS(qxCapabilityManager)
QX_GFX_ABSTRACT(qxCapabilityManager, nullptr, nullptr, nullptr, nullptr)
QX_BEGIN_FIELDS(qxVisualContextCapabilityManager)
    QX_FIELD_WITH(_visualContext, qxObjectRefMetaField, refNp<qxVisualContext>)
QX_END_FIELDS()
QX_GFX_CLASS(qxVisualContextCapabilityManager, nullptr, kDeps_qxVisualContextCapabilityManager, nullptr, nullptr)
QX_GFX_SIMPLE(qxGenericCapabilityManager)
QX_GFX_SIMPLE(qxFileCapabilityManager)
QX_NO_FIELDS(qxConsoleACapabilityManager)
QX_GFX_CLASS(qxConsoleACapabilityManager, &nothingMore, nullptr, nullptr, nullptr)
QX_NO_FIELDS(qxConsoleBCapabilityManager)
QX_GFX_CLASS(qxConsoleBCapabilityManager, &nothingMore, nullptr, nullptr, nullptr)
QX_NO_FIELDS(qxConsoleCCapabilityManager)
QX_GFX_CLASS(qxConsoleCCapabilityManager, &nothingMore, nullptr, nullptr, nullptr)

// The visual context.
QX_BEGIN_FIELDS(qxVisualContext)
    QX_FIELD_WITH(_contextIndex, qxIntMetaField, intDef<-1>)
    QX_FIELD_WITH(_timer, qxObjectRefMetaField, refTo<qxTimer>)
    QX_FIELD(_showFrameRate, qxBoolMetaField)
    QX_FIELD(_commandLineFrameRate, qxBoolMetaField)
    QX_FIELD(_primitiveCount, qxIntMetaField)
    QX_FIELD(_frameStartTime, qxFloatMetaField)
    QX_FIELD_WITH(_blendMatricesCount, qxIntMetaField, np)
    QX_FIELD_WITH(_blendIndex, qxUnsignedIntMetaField, np)
    QX_FIELD_WITH(_inverseTranspose, qxMemoryRefMetaField, blockNp<qxMatrix44fMetaField>)
    QX_FIELD_WITH(_blendMatrices, qxRawRefMetaField, np)
    QX_FIELD_WITH(_inverseTransposeCount, qxUnsignedIntMetaField, np)
    QX_FIELD_WITH(_renderingTime, qxLongMetaField, np)
    QX_FIELD_WITH(_scissorType, qxEnumMetaField, (enumOf<&getMetaEnum_QX_GFX_SCISSOR_TYPE, 0>))
    QX_FIELD_WITH(_viewMatrixHint, qxMatrix44fMetaField, identityNp)
    QX_FIELD_WITH(_viewMatrixInverse, qxMatrix44fMetaField, identityNp)
    QX_FIELD_WITH(_viewMatrixDirty, qxBoolMetaField, boolTrueNp)
    QX_FIELD_WITH(_vertexArray2, qxObjectRefArrayMetaField, vertexArray2Slots)
    QX_FIELD_WITH(_customStates, qxObjectRefMetaField, ownedNp<qxCustomStateCollectionList>)
    QX_FIELD_WITH(_customFields, qxObjectRefMetaField, ownedNp<qxCustomStateFieldList>)
    QX_FIELD_WITH(_ditherState, qxBoolMetaField, np)
QX_END_FIELDS()
QX_GFX_ABSTRACT(qxVisualContext, nullptr, kDeps_qxVisualContext, &proxyTo_qxDx8VisualContext, nullptr)
QX_NO_FIELDS(qxVisualContextList)
QX_GFX_CLASS(qxVisualContextList, nullptr, kDeps_qxVisualContextList, nullptr, nullptr)
QX_NO_FIELDS(qxMatrix44fPointerList)
QX_GFX_CLASS(qxMatrix44fPointerList, nullptr, nullptr, nullptr, &pointerListSetup)

// Vertex and index data.
QX_BEGIN_FIELDS(qxVertexArray)
    QX_FIELD_WITH(_vdata, qxMemoryRefMetaField, vertexBlocks)
    QX_FIELD(_numVerts, qxUnsignedIntMetaField)
    QX_FIELD(_vtype, qxUnsignedIntMetaField)
    QX_FIELD(_usageFlags, qxUnsignedIntMetaField)
QX_END_FIELDS()
QX_GFX_ABSTRACT(qxVertexArray, nullptr, nullptr, &proxyTo_qxDx8VertexArray1_1, nullptr)
QX_BEGIN_FIELDS(qxVertexArray1_1)
    QX_FIELD(_vertexFormat, qxUnsignedIntMetaField)
    QX_FIELD_WITH(_blendWeights, qxMemoryRefMetaField, block<qxFloatMetaField>)
    QX_FIELD_WITH(_blendIndices, qxMemoryRefMetaField, block<qxUnsignedCharMetaField>)
    QX_FIELD_WITH(_blendIndex, qxUnsignedIntMetaField, np)
    QX_FIELD_WITH(_pointSpriteSize, qxMemoryRefMetaField, block<qxFloatMetaField>)
    QX_FIELD_WITH(_memPool, qxObjectRefMetaField, weakNp<qxMemoryPool>)
QX_END_FIELDS()
QX_GFX_ABSTRACT(qxVertexArray1_1, nullptr, kDeps_qxVertexArray1_1, &proxyTo_qxDx8VertexArray1_1, nullptr)
QX_NO_FIELDS(qxVertexArrayList)
QX_GFX_CLASS(qxVertexArrayList, nullptr, kDeps_qxVertexArrayList, nullptr, nullptr)
QX_BEGIN_FIELDS(qxVertexArray2)
    QX_FIELD_WITH(_objList, qxObjectRefMetaField, owned<qxObjectList>)
    QX_FIELD_WITH(_vertexStream, qxObjectRefMetaField, refTo<qxVertexStream>)
    QX_FIELD_WITH(_internalBuffer, qxObjectRefMetaField, anyRefNp)
QX_END_FIELDS()
QX_GFX_CLASS(qxVertexArray2, nullptr, kDeps_qxVertexArray2, &proxyTo_qxDx8VertexArray2, nullptr)
QX_NO_FIELDS(qxVertexArray2List)
QX_GFX_CLASS(qxVertexArray2List, nullptr, kDeps_qxVertexArray2List, nullptr, nullptr)
QX_BEGIN_FIELDS(qxVertexArray2Helper)
    QX_FIELD_WITH(_vertexArray, qxObjectRefMetaField, refTo<qxVertexArray2>)
QX_END_FIELDS()
QX_GFX_CLASS(qxVertexArray2Helper, nullptr, kDeps_qxVertexArray2Helper, nullptr, nullptr)
QX_BEGIN_FIELDS(qxVertexStream)
    QX_FIELD_WITH(_stream, qxRawRefMetaField, np)
    QX_FIELD_WITH(_isConfigured, qxBoolMetaField, np)
    QX_FIELD_WITH(_vertexDataList, qxObjectRefMetaField, refTo<qxVertexDataList>)
    QX_FIELD_WITH(_accessMode, qxEnumMetaField, (enumOf<&getMetaEnum_QX_VERTEX_ACCESS_MODE, 0>))
    QX_FIELD_WITH(_primitive, qxEnumMetaField, (enumOf<&getMetaEnum_QX_GFX_DRAW, 0>))
    QX_FIELD_WITH(_streamMode, qxEnumMetaField, (enumOf<&getMetaEnum_QX_VERTEX_STREAM_COMPILE_MODE, 0>))
QX_END_FIELDS()
QX_GFX_CLASS(qxVertexStream, nullptr, kDeps_qxVertexStream, &proxyTo_qxDx8VertexStream, nullptr)
QX_BEGIN_FIELDS(qxVertexData)
    QX_FIELD_WITH(_data, qxObjectRefMetaField, refTo<qxDataList>)
    QX_FIELD_WITH(_componentType, qxEnumMetaField, (enumOf<&getMetaEnum_QX_VERTEX_COMPONENT_TYPE, 0>))
    QX_FIELD(_componentIndex, qxUnsignedIntMetaField)
    QX_FIELD_WITH(_componentSize, qxUnsignedIntMetaField, uintDef<1>)
    QX_FIELD(_userID, qxIntMetaField)
QX_END_FIELDS()
QX_GFX_CLASS(qxVertexData, nullptr, kDeps_qxVertexData, nullptr, nullptr)
QX_NO_FIELDS(qxVertexDataList)
QX_GFX_CLASS(qxVertexDataList, nullptr, kDeps_qxVertexDataList, nullptr, nullptr)
QX_BEGIN_FIELDS(qxIndexArray)
    QX_FIELD_WITH(_indexData, qxMemoryRefMetaField, block<qxUnsignedCharMetaField>)
    QX_FIELD(_numIndices, qxUnsignedIntMetaField)
    QX_FIELD_WITH(_dataSize, qxEnumMetaField, (enumOf<&getMetaEnum_QX_GFX_INDEX_DATA_SIZE, 0>))
    QX_FIELD(_usageFlags, qxUnsignedIntMetaField)
    QX_FIELD_WITH(_memPool, qxObjectRefMetaField, weakNp<qxMemoryPool>)
QX_END_FIELDS()
QX_GFX_ABSTRACT(qxIndexArray, nullptr, nullptr, &proxyTo_qxDx8IndexArray, nullptr)
QX_BEGIN_FIELDS(qxPrimLengthArray)
    QX_FIELD_WITH(_lengthData, qxMemoryRefMetaField, block<qxUnsignedCharMetaField>)
    QX_FIELD(_numStrips, qxUnsignedIntMetaField)
    QX_FIELD_WITH(_dataSize, qxUnsignedIntMetaField, uintDef<32>)
QX_END_FIELDS()
QX_GFX_ABSTRACT(qxPrimLengthArray, nullptr, nullptr, &proxyTo_qxPrimLengthArray1_1, nullptr)
QX_NO_FIELDS(qxPrimLengthArray1_1)
QX_GFX_CLASS(qxPrimLengthArray1_1, nullptr, nullptr, nullptr, &primLengthSetup)

// Particles.
QX_BEGIN_FIELDS(qxParticleFormat)
    QX_FIELD_WITH(_position, qxEnumMetaField, (enumOf<&getMetaEnum_QX_GFX_PARTICLE_COORD, 0>))
    QX_FIELD_WITH(_color, qxEnumMetaField, (enumOf<&getMetaEnum_QX_GFX_PARTICLE_COORD, 0>))
    QX_FIELD_WITH(_width, qxEnumMetaField, (enumOf<&getMetaEnum_QX_GFX_PARTICLE_COORD, 0>))
    QX_FIELD_WITH(_height, qxEnumMetaField, (enumOf<&getMetaEnum_QX_GFX_PARTICLE_COORD, 0>))
    QX_FIELD_WITH(_textureCoord, qxEnumMetaField, (enumOf<&getMetaEnum_QX_GFX_PARTICLE_COORD, 0>))
    QX_FIELD_WITH(_primType, qxEnumMetaField, (enumOf<&getMetaEnum_QX_GFX_DRAW, 0>))
    QX_FIELD_WITH(_spriteType, qxEnumMetaField, (enumOf<&getMetaEnum_QX_GFX_SPRITE_TYPE, 1>))
    QX_FIELD_WITH(_spriteSpace, qxEnumMetaField, (enumOf<&getMetaEnum_QX_GFX_SPRITE_SIZE_SPACE, 0>))
QX_END_FIELDS()
QX_GFX_CLASS(qxParticleFormat, nullptr, nullptr, nullptr, nullptr)
QX_BEGIN_FIELDS(qxParticleArray)
    QX_FIELD_WITH(_particleFormat, qxObjectRefMetaField, refTo<qxParticleFormat>)
    QX_FIELD(_maxNum, qxUnsignedIntMetaField)
    QX_FIELD(_arrayIndex, qxUnsignedIntMetaField)
    QX_FIELD(_particleLifeStart, qxFloatMetaField)
    QX_FIELD_WITH(_particleLifeEnd, qxFloatMetaField, floatOne)
    QX_FIELD_WITH(_currentTime, qxFloatMetaField, np)
    QX_FIELD(_particleDataSize, qxUnsignedIntMetaField)
    QX_FIELD_WITH(_particleArray, qxMemoryRefMetaField, plainBlock<qxFloatMetaField>)
    QX_FIELD_WITH(_internalVertexArray, qxObjectRefMetaField, refNp<qxVertexArray>)
    QX_FIELD_WITH(_context, qxObjectRefMetaField, refNp<qxVisualContext>)
    QX_FIELD_WITH(_pointSpriteInterface, qxObjectRefMetaField, refNp<qxPointSpriteExt>)
    QX_FIELD(_particleOffset, qxUnsignedIntMetaField)
    QX_FIELD(_particleNum, qxUnsignedIntMetaField)
    QX_FIELD(_primLengthArrayNum, qxIntMetaField)
    QX_FIELD(_primLengthArrayOffset, qxIntMetaField)
    QX_FIELD_WITH(_primLengthArray, qxObjectRefMetaField, refTo<qxPrimLengthArray>)
    QX_FIELD_WITH(_setConstant, qxBoolMetaField, np)
    QX_FIELD_WITH(_configured, qxBoolMetaField, np)
    QX_FIELD_WITH(_updateFunction, qxRawRefMetaField, np)
QX_END_FIELDS()
QX_GFX_CLASS(qxParticleArray, nullptr, kDeps_qxParticleArray, nullptr, nullptr)
QX_BEGIN_FIELDS(qxParticleArrayHelper)
    QX_FIELD_WITH(_particleArray, qxObjectRefMetaField, refTo<qxParticleArray>)
    QX_FIELD_WITH(_randomVector, qxVec4fMetaField, vecOnes)
    QX_FIELD(_globalRandomNumber, qxBoolMetaField)
QX_END_FIELDS()
QX_GFX_CLASS(qxParticleArrayHelper, nullptr, kDeps_qxParticleArrayHelper, nullptr, nullptr)

// Context extensions.
// The context holds the extension: the link back neither counts nor is
// cloned by a deep copy (which would copy the context and its extensions again).
QX_BEGIN_FIELDS(qxPointSpriteExt)
    QX_FIELD_WITH(_context, qxObjectRefMetaField, [](qxMetaField* f) { contextLink<qxVisualContext>(f); np(f); })
    QX_FIELD_WITH(_vertexArray, qxObjectRefMetaField, refNp<qxVertexArray>)
    QX_FIELD_WITH(_spriteSize, qxFloatMetaField, [](qxMetaField* f) { floatOne(f); np(f); })
    QX_FIELD_WITH(_inSpriteMode, qxBoolMetaField, np)
    QX_FIELD_WITH(_spriteSizeSpace, qxEnumMetaField, spriteSpaceNp)
    QX_FIELD_WITH(_previousModelview, qxMatrix44fMetaField, np)
    QX_FIELD_WITH(_previousProjection, qxMatrix44fMetaField, np)
    QX_FIELD_WITH(_orthoMatrix, qxMatrix44fMetaField, np)
    QX_FIELD_WITH(_modelviewMatrix, qxMatrix44fMetaField, np)
    QX_FIELD_WITH(_modelviewMatrixFrustum, qxMatrix44fMetaField, np)
    QX_FIELD_WITH(_currentWindowWidth, qxIntMetaField, np)
    QX_FIELD_WITH(_currentWindowHeight, qxIntMetaField, np)
    QX_FIELD_WITH(_frustumLeft, qxFloatMetaField, np)
    QX_FIELD_WITH(_frustumRight, qxFloatMetaField, np)
    QX_FIELD_WITH(_frustumBottom, qxFloatMetaField, np)
    QX_FIELD_WITH(_frustumTop, qxFloatMetaField, np)
    QX_FIELD_WITH(_frustumNear, qxFloatMetaField, np)
    QX_FIELD_WITH(_frustumFar, qxFloatMetaField, np)
QX_END_FIELDS()
QX_GFX_CLASS(qxPointSpriteExt, nullptr, kDeps_qxPointSpriteExt, &proxyTo_qxDx8PointSpriteExt, nullptr)
QX_NO_FIELDS(qxUserUCodeExt)
QX_GFX_ABSTRACT(qxUserUCodeExt, nullptr, nullptr, nullptr, nullptr)
QX_NO_FIELDS(qxScissorExt)
QX_GFX_ABSTRACT(qxScissorExt, nullptr, nullptr, nullptr, nullptr)
QX_NO_FIELDS(qxMultiTextureExt)
QX_GFX_ABSTRACT(qxMultiTextureExt, nullptr, nullptr, &proxyTo_qxDx8MultiTextureExt, nullptr)
QX_BEGIN_FIELDS(qxLineWidthExt)
    QX_FIELD_WITH(_fWidth, qxFloatMetaField, floatOne)
QX_END_FIELDS()
QX_GFX_ABSTRACT(qxLineWidthExt, nullptr, nullptr, nullptr, nullptr)
QX_NO_FIELDS(qxDisableExt)
QX_GFX_ABSTRACT(qxDisableExt, nullptr, nullptr, &proxyTo_qxDx8DisableExt, nullptr)
QX_BEGIN_FIELDS(qxDecalExt)
    QX_FIELD(_decalOffset, qxUnsignedIntMetaField)
QX_END_FIELDS()
QX_GFX_ABSTRACT(qxDecalExt, nullptr, nullptr, &proxyTo_qxDx8DecalExt, nullptr)
QX_BEGIN_FIELDS(qxBlendEquationExt)
    QX_FIELD_WITH(_equation, qxEnumMetaField, (enumOf<&qxGetEmptyMetaEnum, 0>))
QX_END_FIELDS()
QX_GFX_ABSTRACT(qxBlendEquationExt, nullptr, nullptr, nullptr, nullptr)

// Tracked and custom state.
QX_NO_FIELDS(qxTrackedElementMetaField)
QX_GFX_CLASS(qxTrackedElementMetaField, nullptr, kDeps_qxTrackedElementMetaField, nullptr, nullptr)
QX_NO_FIELDS(qxTrackedElementList)
QX_GFX_CLASS(qxTrackedElementList, nullptr, nullptr, nullptr, &trackedListSetup)
QX_NO_FIELDS(qxCustomState)
QX_GFX_ABSTRACT(qxCustomState, nullptr, nullptr, nullptr, nullptr)
QX_BEGIN_FIELDS(qxCustomVectorState)
    QX_FIELD(_value, qxVec4fMetaField)
QX_END_FIELDS()
QX_GFX_CLASS(qxCustomVectorState, nullptr, nullptr, nullptr, nullptr)
QX_BEGIN_FIELDS(qxCustomMatrixState)
    QX_FIELD(_value, qxMatrix44fMetaField)
QX_END_FIELDS()
QX_GFX_CLASS(qxCustomMatrixState, nullptr, nullptr, nullptr, nullptr)
QX_NO_FIELDS(qxCustomVectorStateList)
QX_GFX_CLASS(qxCustomVectorStateList, nullptr, kDeps_qxCustomVectorStateList, nullptr, nullptr)
QX_NO_FIELDS(qxCustomMatrixStateList)
QX_GFX_CLASS(qxCustomMatrixStateList, nullptr, kDeps_qxCustomMatrixStateList, nullptr, nullptr)
QX_BEGIN_FIELDS(qxCustomStateField)
    QX_FIELD(_stateCollectionHandle, qxUnsignedIntMetaField)
    QX_FIELD_WITH(_stateField, qxObjectRefMetaField, refTo<qxMetaField>)
QX_END_FIELDS()
QX_GFX_CLASS(qxCustomStateField, nullptr, nullptr, nullptr, nullptr)
QX_NO_FIELDS(qxCustomStateFieldList)
QX_GFX_CLASS(qxCustomStateFieldList, nullptr, kDeps_qxCustomStateFieldList, nullptr, nullptr)
QX_BEGIN_FIELDS(qxCustomStateCollection)
    QX_FIELD(_name, qxStringMetaField)
    QX_FIELD(_flags, qxUnsignedIntMetaField)
QX_END_FIELDS()
QX_GFX_CLASS(qxCustomStateCollection, nullptr, kDeps_qxCustomStateCollection, nullptr, nullptr)
QX_NO_FIELDS(qxCustomStateCollectionList)
QX_GFX_CLASS(qxCustomStateCollectionList, nullptr, kDeps_qxCustomStateCollectionList, nullptr, nullptr)
QX_BEGIN_FIELDS(qxGfxShaderConstant)
    QX_FIELD(_baseRegister, qxUnsignedIntMetaField)
    QX_FIELD(_parameterName, qxStringMetaField)
    QX_FIELD_WITH(_elementSize, qxUnsignedIntMetaField, uintDef<1>)
    QX_FIELD_WITH(_vectorWidth, qxUnsignedIntMetaField, uintDef<4>)
    QX_FIELD(_elementIndex, qxUnsignedIntMetaField)
    QX_FIELD_WITH(_elementCount, qxUnsignedIntMetaField, uintDef<1>)
    QX_FIELD_WITH(_modifiers, qxObjectRefMetaField, owned<qxGfxStateModifierList>)
    QX_FIELD(_reserved, qxUnsignedIntMetaField)
    QX_FIELD_WITH(_stateFieldHandle, qxIntMetaField, intDef<-1>)
QX_END_FIELDS()
QX_GFX_CLASS(qxGfxShaderConstant, nullptr, kDeps_qxGfxShaderConstant, nullptr, nullptr)
QX_NO_FIELDS(qxGfxShaderConstantList)
QX_GFX_CLASS(qxGfxShaderConstantList, nullptr, kDeps_qxGfxShaderConstantList, nullptr, nullptr)
QX_NO_FIELDS(qxGfxStateModifierList)
QX_GFX_CLASS(qxGfxStateModifierList, nullptr, nullptr, nullptr, &modifierListSetup)
QX_BEGIN_FIELDS(qxGfxShaderDefine)
    QX_FIELD_WITH(_value, qxObjectRefMetaField, anyRef)
    QX_FIELD_WITH(_enabledState, qxBoolMetaField, boolTrue)
QX_END_FIELDS()
QX_GFX_CLASS(qxGfxShaderDefine, nullptr, nullptr, nullptr, nullptr)
QX_NO_FIELDS(qxGfxShaderDefineList)
QX_GFX_CLASS(qxGfxShaderDefineList, nullptr, kDeps_qxGfxShaderDefineList, nullptr, nullptr)
QX_BEGIN_FIELDS(qxTextureSamplerSource)
    QX_FIELD(_textureUnit, qxUnsignedIntMetaField)
    QX_FIELD(_samplerNumber, qxUnsignedIntMetaField)
    QX_FIELD(_reserved, qxUnsignedIntMetaField)
QX_END_FIELDS()
QX_GFX_CLASS(qxTextureSamplerSource, nullptr, nullptr, nullptr, nullptr)
QX_NO_FIELDS(qxTextureSamplerSourceList)
QX_GFX_CLASS(qxTextureSamplerSourceList, nullptr, kDeps_qxTextureSamplerSourceList, nullptr, nullptr)
QX_GFX_SIMPLE(qxEnumHelper)

// ------------------------------------------------------------ shared entry points

namespace {
// True only while the prerequisite registration is at work. It makes a nested call return at once,
// and the outer call then finishes the remaining extensions.
bool gPrerequisitesRunning = false;
}

// Completeness is judged by qxBlendEquationExt alone, which works because it follows the other
// seven extensions both here and in the order of qxRegisterGfxClasses. An extension added after it
// would have to replace it in the test.
void qxRegisterGfxPrerequisiteClasses()
{
    // The extensions' own registrations come back here: the flag is set before
    // the work. Once the last extension is complete (in this kit lifetime)
    // there is nothing to do.
    if (gPrerequisitesRunning || qxMetaObject::isComplete(qxBlendEquationExt::peekMetaObject()))
        return;
    gPrerequisitesRunning = true;
    qxUserUCodeExt::registerClass();
    qxScissorExt::registerClass();
    // Its dependencies also bring in qxVisualContext and qxVertexArray, with whatever these need,
    // so this short list registers more than the extensions themselves.
    qxPointSpriteExt::registerClass();
    qxMultiTextureExt::registerClass();
    qxLineWidthExt::registerClass();
    qxDisableExt::registerClass();
    qxDecalExt::registerClass();
    // Must remain the last registration, since the test at the top takes this class as proof that
    // the others are done.
    qxBlendEquationExt::registerClass();
    // Cleared again so that a later call is decided by the completeness test. If the flag stayed
    // set, the extensions could not be registered anew in another kit lifetime.
    gPrerequisitesRunning = false;
}

// Has no guard of its own and calls every entry each time. A class can also be reached earlier as
// a dependency: qxVisualContextCapabilityManager stands second and names qxVisualContext, which
// stands fourth, so registerClass has to accept a class that has been registered before.
void qxRegisterGfxClasses()
{
    // The order is not sorted by need: qxCapabilityManager stands near the end although
    // qxVisualContextCapabilityManager, derived from it, stands second. What a class must have
    // beforehand therefore belongs in its QX_GFX_DEPS line and should not be left to its position
    // here. A new class needs an entry in this table, or it is registered only when something else
    // asks for it.
    static void (*const kOrder[])() = {
        &qxConsoleBCapabilityManager::registerClass, &qxVisualContextCapabilityManager::registerClass,
        &qxMatrix44fPointerList::registerClass, &qxVisualContext::registerClass,
        &qxVisualContextList::registerClass, &qxVertexArray2Helper::registerClass, &qxVertexData::registerClass,
        &qxVertexDataList::registerClass, &qxVertexStream::registerClass, &qxVertexArray2::registerClass,
        &qxVertexArray2List::registerClass, &qxVertexArray1_1::registerClass, &qxVertexArray::registerClass,
        &qxVertexArrayList::registerClass, &qxUserUCodeExt::registerClass, &qxScissorExt::registerClass,
        &qxConsoleACapabilityManager::registerClass, &qxPrimLengthArray1_1::registerClass,
        &qxPrimLengthArray::registerClass, &qxPointSpriteExt::registerClass, &qxParticleFormat::registerClass,
        &qxParticleArray::registerClass, &qxParticleArrayHelper::registerClass, &qxMultiTextureExt::registerClass,
        &qxLineWidthExt::registerClass, &qxIndexArray::registerClass, &qxImageUtils::registerClass,
        &qxImageConvert::registerClass, &qxImageLoader::registerClass, &qxImage::registerClass,
        &qxFileImage::registerClass, &qxMemoryImage::registerClass, &qxImageList::registerClass,
        &qxTextureSamplerSource::registerClass, &qxTextureSamplerSourceList::registerClass,
        &qxGfxShaderDefine::registerClass, &qxGfxShaderDefineList::registerClass,
        &qxGfxStateModifierList::registerClass, &qxGfxShaderConstant::registerClass,
        &qxGfxShaderConstantList::registerClass, &qxCustomState::registerClass,
        &qxCustomStateCollection::registerClass, &qxCustomStateCollectionList::registerClass,
        &qxCustomStateField::registerClass, &qxCustomStateFieldList::registerClass,
        &qxTrackedElementMetaField::registerClass, &qxTrackedElementList::registerClass,
        &qxGenericCapabilityManager::registerClass,
        &qxConsoleCCapabilityManager::registerClass, &qxFileCapabilityManager::registerClass,
        &qxExternalImageEntry::registerClass, &qxEnumHelper::registerClass, &qxDisableExt::registerClass, &qxDecalExt::registerClass,
        &qxCustomVectorState::registerClass, &qxCustomVectorStateList::registerClass,
        &qxCustomMatrixState::registerClass, &qxCustomMatrixStateList::registerClass, &qxClut::registerClass,
        &qxCapabilityManager::registerClass, &qxBlendEquationExt::registerClass, &qxTgaLoader::registerClass,
        &qxFileImagePng::registerClass};
    for (auto registration : kOrder)
        registration();
    // Runs after the loop, so the generic classes have been through registration when the back end
    // adds its own.
    if (gBackEndRegistration)
        gBackEndRegistration();
}

// Binding a name again replaces its getter and keeps its place, so a back end can bind repeatedly
// without using up the table. Bindings may come before or after registration, because a proxy
// searches the table when it is called; a lookup made before the binding answers null.
void qxGfxBindProxy(const char* className, qxMetaObject* (*getMetaObject)())
{
    for (int i = 0; i < gProxyCount; ++i)
        if (std::strcmp(gProxies[i].name, className) == 0) {
            // The stored name pointer stays the one from the first binding, so it is that first
            // string which has to remain valid.
            gProxies[i].getter = getMetaObject;
            return;
        }
    // The limit is computed from the array, so changing the size of gProxies is enough to change
    // it. With sixteen names bound, a seventeenth new name is dropped without a report and its
    // proxy goes on answering null, while the names already there can still be rebound.
    if (gProxyCount < int(sizeof gProxies / sizeof gProxies[0]))
        gProxies[gProxyCount++] = {className, getMetaObject};
}

// Holds a single routine: a second call replaces the first, and null removes it. It has to be set
// before qxRegisterGfxClasses runs, which reads it once at its end.
void qxGfxSetBackEndRegistration(void (*registration)()) { gBackEndRegistration = registration; }


namespace {
// Static storage starts at zero, so no start-up code has to clear the flags. The values stored are
// 0 and 1 only, which leaves -1 free as the getter's answer for a bad state.
unsigned char gDisableFlags[kQxGfxDisableFlagCount];
}

int qxGfxGetDisableFlag(int state)
{
    // The state is signed, so both ends are checked before indexing: 9 reads the last flag, while
    // -1 and 10 answer -1. Callers that treat the result as true or false must rule out -1 first.
    return state >= 0 && state < kQxGfxDisableFlagCount ? int(gDisableFlags[state]) : -1;
}

void qxGfxSetDisableFlag(int state, bool disabled)
{
    // Uses the same bounds as the getter, so a state whose write is ignored here is also one that
    // reads back as -1.
    if (state >= 0 && state < kQxGfxDisableFlagCount)
        gDisableFlags[state] = disabled ? 1 : 0;
}

// The offsets have to agree with the sizes declared elsewhere: the last part starts at 8 and takes
// 4 bytes, which gives the 12 returned by getSize and by qxTrackedElementList::getElementSize.
// Another 32-bit part would start at 12 and raise both sizes to 16.
void qxTrackedElementMetaField::declareSubFields()
{
    addSubField(qxEnumMetaField::getMetaObject(), "which", 0);
    // Part 0 is the one just added, so this has to follow the first addSubField. The enum function
    // gives the field its set of values, and the cast holds because the part was created from
    // qxEnumMetaField's meta object.
    if (qxMetaField* which = getFieldAt(0))
        static_cast<qxEnumMetaField*>(which)->setEnumFunction(&getMetaEnum_CONTEXT_TRACKABLE);
    addSubField(qxIntMetaField::getMetaObject(), "place", 4);
    addSubField(qxIntMetaField::getMetaObject(), "arg0", 8);
}

// Virtual way to the shared prototype, for code that holds just a pointer to some field and does
// not know its class.
qxMetaField* qxTrackedElementMetaField::getTypePrototype() { return prototype(); }
// Reads the handle that createPrototype had filled in. That function is the dependency entry of
// this class, so the class should be registered before the prototype is asked for.
qxMetaField* qxTrackedElementMetaField::prototype()
{
    return compoundPrototype<qxTrackedElementMetaField>(gTrackedElementPrototype);
}
// Listed in the class's QX_GFX_DEPS line, so registration runs it and no separate call is needed.
// The address is passed, not the value, so that the new handle can be stored for prototype.
void qxTrackedElementMetaField::createPrototype()
{
    createCompoundPrototype<qxTrackedElementMetaField>(&gTrackedElementPrototype);
}

// The point-sprite extension draws through the context it serves; the
// reference is not counted (the context owns its extensions).
void qxMultiTextureExt::attach(qxContext* context) { setContext(dynamic_cast<qxVisualContext*>(context)); }

// attach hands over the result of a dynamic_cast, so a null context or one that is not a
// qxVisualContext arrives as null and detaches the extension. Since the pointer is not counted,
// the extension must not be used for forwarding after the context has gone, unless the target is
// set again.
void qxMultiTextureExt::setContext(qxVisualContext* context) { _target = context; }

// The two numberings differ, so the function is looked up by position: MODULATE is 1 and becomes
// 2, ADD is 2 and becomes 5. REPLACE (0) and SELECTARG1 (4) both become 0, so the mapping cannot
// be turned back. The table's order must follow the list of names inside.
int qxMultiTextureExt::stageFunctionOf(int function)
{
    // REPLACE, MODULATE, ADD, SUBTRACT, SELECTARG1, SELECTARG2, MODULATE_2X, MODULATE_4X, ADD_SIGNED,
    // ADD_SIGNED_2X, ADD_SMOOTH, BLEND_TEXTURE_ALPHA, BLEND_PREV_STAGE_ALPHA, MODULATE_ALPHA_ADD_COLOR,
    // MODULATE_ONE_MINUS_ALPHA_ADD_COLOR, BLEND_DIFFUSE_ALPHA.
    static const int kStage[16] = {0, 2, 5, 8, 0, 1, 3, 4, 6, 7, 9, 10, 11, 12, 13, 14};
    // Function 15 is the last entry and gives 14; 16 or a negative number gives -1 without
    // touching the table.
    return function >= 0 && function < 16 ? kStage[function] : -1;
}

// All three numbers go through unchanged, as in setStageArgument; setStageFunction alone
// translates one. Without a target the call does nothing and is not reported.
void qxMultiTextureExt::setStageType(int stage, int functionType, int stageType)
{
    if (_target)
        _target->setTextureStageType(stage, functionType, stageType);
}

// The function number is checked before the target, so a bad number is reported even when no
// context is attached. The context is then not called and keeps the stage function it had.
void qxMultiTextureExt::setStageFunction(int stage, int functionType, int function)
{
    const int f = stageFunctionOf(function);
    // Tests for a negative value and not for zero, because 0 is a valid result, the one for
    // REPLACE and SELECTARG1.
    if (f < 0) {
        qxReportError("qxMultiTextureExt::setStageFunction: no multi-texture function %d", function);
        return;
    }
    // Passes on the translated number f, not the caller's function: a caller giving ADD_SIGNED (8)
    // makes the context receive 6.
    if (_target)
        _target->setTextureStageFunction(stage, functionType, f);
}

// The argument values must already be in the context's own numbering, since nothing here checks or
// translates them.
void qxMultiTextureExt::setStageArgument(int stage, int functionType, int argumentNumber, int argument)
{
    if (_target)
        _target->setTextureStageArgument(stage, functionType, argumentNumber, argument);
}

