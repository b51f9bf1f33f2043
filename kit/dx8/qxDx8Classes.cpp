/*
 * Describes the Direct3D 8 back end's classes to the kit's runtime type system and hooks them in
 * behind the generic graphics classes. Small setup functions give each field its default, size or
 * reference type, the field tables name those functions, and the QX_DX macros tie a table to its
 * dependencies, proxy and setup step. Loading the library runs qxDx8InstallBackEnd, which binds
 * proxies by name and hands over qxRegisterDx8Classes without calling it, so the classes are
 * registered later. The few method bodies near the end mainly keep each extension's uncounted link
 * to its context.
 */
#include "qxDx8Classes.h"

#include "qxCore.h"
#include "qxDx8Enums.h"
#include "qxDx8VisualContext.h"
#include "qxGfxFieldSettings.h"
#include "qxThread.h"

using namespace qxGfxField;

namespace {

// Objects of the class are written under the generic class's name: the
// write proxy holds the generic class's getMetaObject.
template <class Generic>
void writeAs(qxMetaObject* meta)
{
    // The slot holds a plain void function pointer, so the getter's real type is lost here and
    // whoever calls it must cast it back first. With writeAs<qxVertexStream>, for example, a
    // qxDx8VertexStream goes into a file as a qxVertexStream, which keeps the file free of
    // Direct3D class names.
    meta->_writeProxy = reinterpret_cast<void (*)()>(&Generic::getMetaObject);
}

// These getters serve as the PROXY argument of the qxDx classes below, each leading from a qxDx
// class to its qxDx8 counterpart. They are functions and not stored pointers, so the qxDx8 meta
// object is asked for only when the proxy is called, which matters because the qxDx8 classes come
// later in the registration order.
qxMetaObject* toDx8VisualContext() { return qxDx8VisualContext::getMetaObject(); }
qxMetaObject* toDx8VertexArray1_1() { return qxDx8VertexArray1_1::getMetaObject(); }
qxMetaObject* toDx8VertexArray2() { return qxDx8VertexArray2::getMetaObject(); }
qxMetaObject* toDx8VertexStream() { return qxDx8VertexStream::getMetaObject(); }
qxMetaObject* toDx8IndexArray() { return qxDx8IndexArray::getMetaObject(); }
qxMetaObject* toDx8BlendingManager() { return qxDx8VertexBlendingShaderManager::getMetaObject(); }
qxMetaObject* toDx8PointSpriteExt() { return qxDx8PointSpriteExt::getMetaObject(); }
qxMetaObject* toDx8MultiTextureExt() { return qxDx8MultiTextureExt::getMetaObject(); }
qxMetaObject* toDx8DisableExt() { return qxDx8DisableExt::getMetaObject(); }
qxMetaObject* toDx8Image() { return qxDx8Image::getMetaObject(); }

// Matches the signature of registerClass and also of createPrototype, so either can stand in a
// dependency list. No count travels with a list: the closing nullptr is its only end mark and has
// to stay last.
typedef void (*Dependency)();
// These are mostly the classes the context's reference fields point at, such as qxCharList for
// _activeLightLists and qxUnsignedIntList for _dxTextureStageSetup. A reference field of a further
// class calls for an entry here. The lists form cycles: this one names qxDxVertexArray1_1, whose
// own list names the context again, so registerClass has to cope with being reached a second time
// while the first call is still under way.
const Dependency kDxVisualContextDeps[] = {
    &qxDxVertexArray1_1::registerClass, &qxDxIndexArray::registerClass, &qxPrimLengthArray::registerClass,
    &qxDxVertexArrayList::registerClass, &qxNonRefCountedDxVertexStreamList::registerClass,
    &qxDxIndexArrayList::registerClass, &qxDxVertexArray2::registerClass, &qxCharList::registerClass,
    &qxUnsignedIntList::registerClass, &qxSemaphore::registerClass,
    &qxDxVertexBlendingShaderManager::registerClass, &qxVec4fList::registerClass,
    &qxMatrix44fList::registerClass, nullptr};
// Shared by the vertex array, the index array and the point sprite, multitexture and disable
// extensions, which all declare a _context link to qxDxVisualContext.
const Dependency kOnContext[] = {&qxDxVisualContext::registerClass, nullptr};
// The decal extension waits for the concrete qxDx8 context, although its field table declares the
// link with the generic qxVisualContext.
const Dependency kOnDx8Context[] = {&qxDx8VisualContext::registerClass, nullptr};
// Covers the context link and the list classes for the stream's object fields. Those fields are
// declared with anyRef, which names no class in the table, so this list is the place where the
// needed classes show.
const Dependency kDxVertexStreamDeps[] = {&qxDxVisualContext::registerClass,
                                          &qxNonRefCountedDxVertexArray2List::registerClass,
                                          &qxVertexDataList::registerClass, &qxFloatList::registerClass,
                                          &qxUnsignedCharList::registerClass, nullptr};
// One entry for the manager's _context field and one for the table it owns in _shaderTable.
const Dependency kBlendingDeps[] = {&qxDxVisualContext::registerClass,
                                    &qxVertexBlendShaderCapsInfoListList::registerClass, nullptr};
// The shader capabilities are a list of lists, so the inner list class is a dependency of the
// outer one. Together with kBlendingDeps this makes a chain from the manager to the outer list to
// the inner list.
const Dependency kCapsListListDeps[] = {&qxVertexBlendShaderCapsInfoList::registerClass, nullptr};
// This list and the three after it make a container class depend on the class of its elements. The
// qxDx8 containers pass no dependencies of their own.
const Dependency kOnDxVertexArray[] = {&qxDxVertexArray1_1::registerClass, nullptr};
const Dependency kOnDxIndexArray[] = {&qxDxIndexArray::registerClass, nullptr};
const Dependency kOnDxVertexStream[] = {&qxDxVertexStream::registerClass, nullptr};
const Dependency kOnDxVertexArray2[] = {&qxDxVertexArray2::registerClass, nullptr};

// Changes nothing, so a field declared with it keeps whatever its field class sets up by itself.
void dirtyFlags(qxMetaField*) {}
// Sixteen counted vertex-array slots of the drawing code.
void vertexArraySlots(qxMetaField* f)
{
    // The cast is unchecked, here and in the other setup functions. Each function must be paired
    // in the field table with the field class it casts to; a mismatch compiles and then writes
    // through the wrong type.
    qxObjectRefArrayMetaField* r = static_cast<qxObjectRefArrayMetaField*>(f);
    r->setNum(16);
    // The element class is given by its placeholder, not by getMetaObject. The context and
    // qxDxVertexArray1_1 name each other as dependencies, so this code cannot count on the element
    // class being fully registered when the field is set up.
    r->_metaObject = qxDxVertexArray1_1::placeholderMetaObject();
    r->_refCounted = true;
    np(f);
}
// The DirectDraw surface description: 124 bytes, not stored in kit files.
void ddsHeader(qxMetaField* f)
{
    // The count covers the description alone. The four-byte marker that stands before it in a DDS
    // file is not part of these 124 bytes.
    static_cast<qxUnsignedCharArrayMetaField*>(f)->setNum(124);
    np(f);
}
void allBitsNp(qxMetaField* f)
{
    // All 32 bits set suits each of its uses: as _dirtyFlags every flag starts raised, as a
    // stencil read or write mask nothing is masked out, and as the packed _globalVertexColor all
    // four channels are at 255, which is opaque white.
    static_cast<qxUnsignedIntMetaField*>(f)->setDefault(0xFFFFFFFFu);
    np(f);
}
// Used for handles and indices such as _currentRenderListHandle and _currentVertexShaderHandle.
// Starting at -1 and not at zero keeps "nothing selected" apart from a handle or index of 0.
void minusOneNp(qxMetaField* f) { intDef<-1>(f); np(f); }
// The field table takes a function that receives only the field, so the default travels as a
// template argument. intDefNp<640> and intDefNp<448>, for instance, are two separate functions
// that start the viewport at 640 by 448.
template <int V>
void intDefNp(qxMetaField* f) { intDef<V>(f); np(f); }
// Serves fields whose neutral value is one and not zero: the far end of the depth range, the clear
// depth, the projection's z scale and gamma. Left at zero, a scale or a depth range would
// collapse.
void floatOneNp(qxMetaField* f) { floatOne(f); np(f); }
void opaqueBlack(qxMetaField* f)
{
    // The fourth component is alpha, so the clear colour starts as black with full opacity. The
    // fog and ambient colours do not use this function and get no such default.
    static_cast<qxVec4fMetaField*>(f)->setDefault(qxVec4f(0.0f, 0.0f, 0.0f, 1.0f));
    np(f);
}
// G is the getter of the enum's description and D the default as a plain int. In the field table a
// use with two template arguments stands in extra parentheses, because the preprocessor would
// otherwise split the macro's argument at the comma; forms with one argument, such as
// refNp<qxDxIndexArray>, do not need them.
template <qxMetaEnum* (*G)(), int D>
void enumOfNp(qxMetaField* f)
{
    enumOf<G, D>(f);
    np(f);
}
void fogFarNp(qxMetaField* f)
{
    // Pairs with _fogNear, which starts at 1, so a linear fog range runs from 1 to 1000 until it
    // is set otherwise. The default fog mode is EXP2, and _fogDensity is given no default here.
    static_cast<qxFloatMetaField*>(f)->setDefault(1000.0f);
    np(f);
}
// Sizes the context's per-texture-stage arrays, in step with the default of 8 for
// _maxTexBlendStage. It sets no element default; arrays whose elements need a particular start
// value use eachNp.
template <class F>
void eightNp(qxMetaField* f)
{
    static_cast<F*>(f)->setNum(8);
    np(f);
}
// The general form of eightNp for other lengths. Its use with 16 gives
// _currentDXFlexibleVertexFormat as many entries as _vertexArray has slots, so the two lengths
// should be changed together.
template <class F, int N>
void countNp(qxMetaField* f)
{
    static_cast<F*>(f)->setNum(N);
    np(f);
}
// N elements, each starting at V.
template <class F, int N, auto V>
void eachNp(qxMetaField* f)
{
    // The length is set before the defaults, so that setDefaultAll works on an array that already
    // has its N elements.
    static_cast<F*>(f)->setNum(N);
    // V is declared auto, so it keeps the type of the literal in the table and is then converted
    // to the element type. For _currentTexture, with 8 and -1, the result is eight ints of -1,
    // meaning no texture on any stage; for _packedTexParams it is eight words of 0xFFFFFFFF.
    static_cast<F*>(f)->setDefaultAll(typename F::Value(V));
    np(f);
}
template <qxMetaEnum* (*G)()>
void enumsNp(qxMetaField* f)
{
    // The array keeps the getter and not the enum description itself, so the description need not
    // be fetched at this point. The length of eight and the np step then come from eightNp.
    static_cast<qxEnumArrayMetaField*>(f)->setEnumFunction(G);
    eightNp<qxEnumArrayMetaField>(f);
}
// Its one use starts _nextUnusedPaletteId at 1, while _idOfCurrentPalette starts at -1. No palette
// is current at first, and the first id to be handed out is 1.
template <unsigned V>
void uintDefNp(qxMetaField* f) { uintDef<V>(f); np(f); }
// N counted references to objects of class C.
template <class C, int N>
void refsNp(qxMetaField* f)
{
    // Takes the same steps as vertexArraySlots with the class and the count left open. The context
    // uses it for three qxCharList references in _activeLightLists and for eight qxUnsignedIntList
    // references, one per texture stage, in _dxTextureStageSetup.
    auto* r = static_cast<qxObjectRefArrayMetaField*>(f);
    r->setNum(N);
    r->_metaObject = C::placeholderMetaObject();
    r->_refCounted = true;
    np(f);
}
// A block of the Direct3D layer's own, kept as its bytes.
template <class T>
void structOf(qxMetaField* f)
{
    auto* s = static_cast<qxStructMetaField*>(f);
    // The size is kept in 16 bits, so T may be at most 65535 bytes; a larger type would be cut
    // down silently by the cast. For the uint32_t behind _fixedFunctionState, size and alignment
    // both come out as 4.
    s->_size = uint16_t(sizeof(T));
    // The field system sees the block only as bytes and cannot work out the alignment itself, so
    // it is recorded beside the size. Both come from T, and the table must therefore name the same
    // type as the member it describes.
    s->_alignment = int32_t(alignof(T));
    np(f);
}

// The entry is not another class's registration but this field class's own createPrototype, which
// fits the list because it has the same signature. Registering the class thereby also brings about
// its prototype.
const Dependency kCapsInfoFieldDeps[] = {&qxVertexBlendShaderCapsInfoMetaField::createPrototype, nullptr};
void capsInfoListSetup(qxMetaObject* meta)
{
    // Declares the list's data again with the compound capabilities field as its element, so that
    // each element is described by the three subfields from declareSubFields.
    qxRedeclareListData(meta, qxListElementPrototype<qxVertexBlendShaderCapsInfoMetaField>(), false);
}
// createPrototype passes the address of this variable to createCompoundPrototype, and prototype()
// later looks the prototype up by its value. The -1 stands for a prototype that has not been
// created.
int gCapsInfoPrototype = -1;

}  // namespace

// Builds one constant options object per class, named from the class: qxDxImage gives
// kqxDxImageOptions. The prerequisite registration is the same for every class, and the arguments
// fill fixed positions in the aggregate, so their order has to follow the members of
// qxClassOptions.
#define QX_DX_OPTIONS(X, DEPS, PROXY, SETUP) \
    static const qxClassOptions k##X##Options = {&qxRegisterGfxPrerequisiteClasses, nullptr, DEPS, PROXY, SETUP, nullptr};
// The options object comes first because the class definition takes its address. The class's field
// table, or QX_NO_FIELDS, is written separately ahead of each use.
#define QX_DX_CLASS(X, DEPS, PROXY, SETUP) \
    QX_DX_OPTIONS(X, DEPS, PROXY, SETUP)   \
    QX_DEFINE_CLASS_WITH(X, &k##X##Options)
// For classes that are not created themselves: the context, the vertex array and the vertex
// stream. Each of them passes a proxy, which leads to the qxDx8 class that can be created.
#define QX_DX_ABSTRACT(X, DEPS, PROXY, SETUP) \
    QX_DX_OPTIONS(X, DEPS, PROXY, SETUP)      \
    QX_DEFINE_ABSTRACT_CLASS_WITH(X, &k##X##Options)
// Already contains QX_NO_FIELDS, so a class defined this way must not have a field table or a
// QX_NO_FIELDS line of its own. It also sets no proxy and no setup step, which means that no write
// proxy is installed by it.
#define QX_DX_SIMPLE(X, DEPS) QX_NO_FIELDS(X) QX_DX_CLASS(X, DEPS, nullptr, nullptr)

// The visual context's fields: none of them is ever written (the context is
// written as the generic one), and the device objects behind the raw
// references live only while the context does.
QX_BEGIN_FIELDS(qxDxVisualContext)
    QX_FIELD_WITH(_d3dObj, qxRawRefMetaField, np)
    QX_FIELD_WITH(_device, qxRawRefMetaField, np)
    QX_FIELD_WITH(_deviceCaps, qxRawRefMetaField, np)
    QX_FIELD_WITH(_adapterNumber, qxIntMetaField, np)
    QX_FIELD_WITH(_deviceParams, qxRawRefMetaField, np)
    QX_FIELD_WITH(_deviceFlags, qxUnsignedIntMetaField, np)
    QX_FIELD_WITH(_deviceLost, qxBoolMetaField, np)
    QX_FIELD_WITH(_dirtyFlags, qxUnsignedIntMetaField, allBitsNp)
    QX_FIELD_WITH(_useFixedFunction, qxBoolMetaField, boolTrueNp)
    QX_FIELD_WITH(_currentTarget, qxUnsignedIntMetaField, np)
    QX_FIELD_WITH(_currentMultiSampleQuality, qxUnsignedIntMetaField, np)
    QX_FIELD_WITH(_wnd, qxRawRefMetaField, np)
    QX_FIELD_WITH(_dc, qxRawRefMetaField, np)
    QX_FIELD_WITH(_pBufList, qxRawRefMetaField, np)
    QX_FIELD_WITH(_currentBuf, qxIntMetaField, minusOneNp)
    QX_FIELD_WITH(_bVideoFullscreen, qxBoolMetaField, np)
    QX_FIELD_WITH(_backRenderDestinationHandle, qxIntMetaField, minusOneNp)
    QX_FIELD_WITH(_depthStencilFormats, qxRawRefMetaField, np)
    QX_FIELD_WITH(_desktopDisplayFormat, qxEnumMetaField, np)
    QX_FIELD_WITH(_clearColor, qxVec4fMetaField, opaqueBlack)
    QX_FIELD_WITH(_clearDepth, qxFloatMetaField, floatOneNp)
    QX_FIELD_WITH(_clearStencil, qxUnsignedIntMetaField, np)
    QX_FIELD_WITH(_viewportX, qxIntMetaField, np)
    QX_FIELD_WITH(_viewportY, qxIntMetaField, np)
    QX_FIELD_WITH(_viewportWidth, qxIntMetaField, intDefNp<640>)
    QX_FIELD_WITH(_viewportHeight, qxIntMetaField, intDefNp<448>)
    QX_FIELD_WITH(_viewportNear, qxFloatMetaField, np)
    QX_FIELD_WITH(_viewportFar, qxFloatMetaField, floatOneNp)
    QX_FIELD_WITH(_viewportClipEnabled, qxBoolMetaField, boolTrueNp)
    QX_FIELD_WITH(_matrixStacks, qxRawRefMetaField, np)
    QX_FIELD_WITH(_textureMatrixEnabled, qxBoolArrayMetaField, eightNp<qxBoolArrayMetaField>)
    QX_FIELD_WITH(_textureTransformCount, qxUnsignedCharArrayMetaField, eightNp<qxUnsignedCharArrayMetaField>)
    QX_FIELD_WITH(_textureTransformFlags, qxUnsignedCharArrayMetaField, eightNp<qxUnsignedCharArrayMetaField>)
    QX_FIELD_WITH(_vertexBlendingEnabled, qxBoolMetaField, np)
    QX_FIELD_WITH(_numBlendWeights, qxIntMetaField, np)
    QX_FIELD_WITH(_projectionZscale, qxFloatMetaField, floatOneNp)
    QX_FIELD_WITH(_mvmSetToIdentity, qxBoolMetaField, np)
    QX_FIELD_WITH(_enableMVMRestore, qxBoolMetaField, boolTrueNp)
    QX_FIELD_WITH(_vertexArray, qxObjectRefArrayMetaField, vertexArraySlots)
    QX_FIELD_WITH(_usesVertexArray2, qxBoolMetaField, boolTrueNp)
    QX_FIELD_WITH(_indexArray, qxObjectRefMetaField, refNp<qxDxIndexArray>)
    QX_FIELD_WITH(_stripLengthArray, qxObjectRefMetaField, refNp<qxPrimLengthArray>)
    QX_FIELD_WITH(_softwareVertexProcessing, qxBoolMetaField, np)
    QX_FIELD_WITH(_registeredVertexArrays, qxObjectRefMetaField, ownedNp<qxDxVertexArrayList>)
    QX_FIELD_WITH(_registeredVertexStreams, qxObjectRefMetaField, ownedNp<qxNonRefCountedDxVertexStreamList>)
    QX_FIELD_WITH(_registeredIndexArrays, qxObjectRefMetaField, ownedNp<qxDxIndexArrayList>)
    QX_FIELD_WITH(_savedVertexArray, qxObjectRefMetaField, refNp<qxDxVertexArray1_1>)
    QX_FIELD_WITH(_savedVertexArray2, qxObjectRefMetaField, refNp<qxVertexArray2>)
    QX_FIELD_WITH(_savedIndexArray, qxObjectRefMetaField, refNp<qxDxIndexArray>)
    QX_FIELD_WITH(_currentDXVertexShader, qxUnsignedIntMetaField, np)
    QX_FIELD_WITH(_currentDXFlexibleVertexFormat, qxUnsignedIntArrayMetaField, (countNp<qxUnsignedIntArrayMetaField, 16>))
    QX_FIELD_WITH(_currentDXVertexDeclaration, qxRawRefMetaField, np)
    QX_FIELD_WITH(_previousFVF, qxUnsignedIntMetaField, np)
    QX_FIELD_WITH(_lightingEnabled, qxBoolMetaField, np)
    QX_FIELD_WITH(_pLightList, qxRawRefMetaField, np)
    QX_FIELD_WITH(_maxActiveLights, qxIntMetaField, intDefNp<8>)
    QX_FIELD_WITH(_activeLightCount, qxIntMetaField, np)
    QX_FIELD_WITH(_activeLightLists, qxObjectRefArrayMetaField, (refsNp<qxCharList, 3>))
    QX_FIELD_WITH(_sceneAmbient, qxVec4fMetaField, np)
    QX_FIELD_WITH(_bNormalizeNormalsState, qxBoolMetaField, np)
    // A word of state bits; only the shader keys look inside it.
    QX_FIELD_WITH(_fixedFunctionState, qxStructMetaField, structOf<uint32_t>)
    QX_FIELD_WITH(_cullFaceEnabled, qxBoolMetaField, np)
    QX_FIELD_WITH(_cullFaceMode, qxEnumMetaField, (enumOfNp<&getMetaEnum_QX_GFX_CULL_FACE_MODE, 0>))
    QX_FIELD_WITH(_colorMaskR, qxBoolMetaField, boolTrueNp)
    QX_FIELD_WITH(_colorMaskG, qxBoolMetaField, boolTrueNp)
    QX_FIELD_WITH(_colorMaskB, qxBoolMetaField, boolTrueNp)
    QX_FIELD_WITH(_colorMaskA, qxBoolMetaField, boolTrueNp)
    QX_FIELD_WITH(_blendingEnabled, qxBoolMetaField, np)
    QX_FIELD_WITH(_srcBlendMode, qxEnumMetaField,
                  (enumOfNp<&getMetaEnum_QX_GFX_BLENDING_FUNCTION, QX_GFX_BLENDING_FUNCTION_SOURCE_ALPHA>))
    QX_FIELD_WITH(_destBlendMode, qxEnumMetaField,
                  (enumOfNp<&getMetaEnum_QX_GFX_BLENDING_FUNCTION, QX_GFX_BLENDING_FUNCTION_ONE_MINUS_SOURCE_ALPHA>))
    QX_FIELD_WITH(_alphaTestEnabled, qxBoolMetaField, np)
    QX_FIELD_WITH(_alphaFunc, qxEnumMetaField,
                  (enumOfNp<&getMetaEnum_QX_GFX_ALPHA_FUNCTION, QX_GFX_ALPHA_FUNCTION_GEQUAL>))
    QX_FIELD_WITH(_alphaRefValue, qxFloatMetaField, np)
    QX_FIELD_WITH(_shadingMode, qxEnumMetaField,
                  (enumOfNp<&getMetaEnum_QX_GFX_SHADING_MODE, QX_GFX_SHADING_MODE_SMOOTH>))
    QX_FIELD_WITH(_depthTestEnabled, qxBoolMetaField, boolTrueNp)
    QX_FIELD_WITH(_depthTestFunc, qxEnumMetaField,
                  (enumOfNp<&getMetaEnum_QX_GFX_DEPTH_TEST_FUNCTION, QX_GFX_DEPTH_TEST_FUNCTION_LEQUAL>))
    QX_FIELD_WITH(_depthWriteEnabled, qxBoolMetaField, boolTrueNp)
    QX_FIELD_WITH(_fillMode, qxEnumMetaField, (enumOfNp<&getMetaEnum_QX_GFX_RENDER_MODE, QX_GFX_RENDER_MODE_FILL>))
    QX_FIELD_WITH(_stencilState, qxBoolMetaField, np)
    QX_FIELD_WITH(_stencilRefVal, qxUnsignedIntMetaField, np)
    QX_FIELD_WITH(_stencilRMask, qxUnsignedIntMetaField, allBitsNp)
    QX_FIELD_WITH(_stencilWMask, qxUnsignedIntMetaField, allBitsNp)
    QX_FIELD_WITH(_stencilFunc, qxUnsignedIntMetaField, np)
    QX_FIELD_WITH(_stencilOpSF, qxUnsignedIntMetaField, np)
    QX_FIELD_WITH(_stencilOpZP, qxUnsignedIntMetaField, np)
    QX_FIELD_WITH(_stencilOpZF, qxUnsignedIntMetaField, np)
    QX_FIELD_WITH(_pTexList, qxRawRefMetaField, np)
    QX_FIELD_WITH(_currentTexture, qxIntArrayMetaField, (eachNp<qxIntArrayMetaField, 8, -1>))
    QX_FIELD_WITH(_texEnable, qxBoolArrayMetaField, eightNp<qxBoolArrayMetaField>)
    QX_FIELD_WITH(_textureFormats, qxRawRefMetaField, np)
    QX_FIELD_WITH(_packedTexParams, qxUnsignedIntArrayMetaField, (eachNp<qxUnsignedIntArrayMetaField, 8, 0xFFFFFFFFu>))
    QX_FIELD_WITH(_forceSquareTextures, qxBoolMetaField, np)
    QX_FIELD_WITH(_prefer16BitTextures, qxBoolMetaField, np)
    QX_FIELD_WITH(_textureSamplerTable, qxUnsignedIntArrayMetaField, eightNp<qxUnsignedIntArrayMetaField>)
    QX_FIELD_WITH(_texColorStageType, qxEnumArrayMetaField, enumsNp<&getMetaEnum_QX_GFX_TEXTURE_STAGE_TYPE>)
    QX_FIELD_WITH(_texAlphaStageType, qxEnumArrayMetaField, enumsNp<&getMetaEnum_QX_GFX_TEXTURE_STAGE_TYPE>)
    QX_FIELD_WITH(_texColorStageFunc, qxEnumArrayMetaField, enumsNp<&getMetaEnum_QX_GFX_TEXTURE_STAGE_FUNC>)
    QX_FIELD_WITH(_texAlphaStageFunc, qxEnumArrayMetaField, enumsNp<&getMetaEnum_QX_GFX_TEXTURE_STAGE_FUNC>)
    QX_FIELD_WITH(_texColorArgs, qxRawRefMetaField, np)
    QX_FIELD_WITH(_texAlphaArgs, qxRawRefMetaField, np)
    QX_FIELD_WITH(_texCoordIndex, qxIntArrayMetaField, eightNp<qxIntArrayMetaField>)
    QX_FIELD_WITH(_texCoordSource, qxEnumArrayMetaField, enumsNp<&getMetaEnum_QX_GFX_TEXTURE_COORD_SOURCE>)
    QX_FIELD_WITH(_maxAnisotropy, qxIntArrayMetaField, eightNp<qxIntArrayMetaField>)
    QX_FIELD_WITH(_disableUnusedTextureCoords, qxBoolMetaField, np)
    QX_FIELD_WITH(_maxTexBlendStage, qxIntMetaField, intDefNp<8>)
    QX_FIELD_WITH(_disableTexCoordSrcCpos, qxBoolMetaField, np)
    QX_FIELD_WITH(_forceMaxTexStages, qxIntMetaField, np)
    QX_FIELD_WITH(_maxTexStages, qxIntMetaField, np)
    QX_FIELD_WITH(_dxTextureStageSetup, qxObjectRefArrayMetaField, (refsNp<qxUnsignedIntList, 8>))
    QX_FIELD_WITH(_disableHardwareSphereMapping, qxBoolMetaField, np)
    QX_FIELD_WITH(_material, qxRawRefMetaField, np)
    QX_FIELD_WITH(_globalVertexColor, qxUnsignedIntMetaField, allBitsNp)
    QX_FIELD_WITH(_specularEnabled, qxBoolMetaField, boolTrueNp)
    QX_FIELD_WITH(_fogEnable, qxBoolMetaField, np)
    QX_FIELD_WITH(_fogDensity, qxFloatMetaField, np)
    QX_FIELD_WITH(_fogMode, qxEnumMetaField, (enumOfNp<&getMetaEnum_QX_GFX_FOG_MODE, QX_GFX_FOG_MODE_EXP2>))
    QX_FIELD_WITH(_fogColor, qxVec4fMetaField, np)
    QX_FIELD_WITH(_fogNear, qxFloatMetaField, floatOneNp)
    QX_FIELD_WITH(_fogFar, qxFloatMetaField, fogFarNp)
    QX_FIELD_WITH(_pRenderLists, qxRawRefMetaField, np)
    QX_FIELD_WITH(_currentRenderListHandle, qxIntMetaField, minusOneNp)
    QX_FIELD_WITH(_currentDisplayTokens, qxRawRefMetaField, np)
    QX_FIELD_WITH(_numDisplayTokens, qxIntMetaField, np)
    QX_FIELD_WITH(_shadowShaderConstants, qxBoolMetaField, np)
    QX_FIELD_WITH(_pVertexShaders, qxRawRefMetaField, np)
    QX_FIELD_WITH(_currentVertexShaderHandle, qxIntMetaField, minusOneNp)
    QX_FIELD_WITH(_internalVertexShaderHandle, qxIntMetaField, minusOneNp)
    QX_FIELD_WITH(_vertexShaderConstants, qxRawRefMetaField, np)
    QX_FIELD_WITH(_pPixelShaders, qxRawRefMetaField, np)
    QX_FIELD_WITH(_currentPixelShaderHandle, qxIntMetaField, minusOneNp)
    QX_FIELD_WITH(_pixelShaderConstants, qxRawRefMetaField, np)
    QX_FIELD_WITH(_vertexPipelineMode, qxEnumMetaField,
                  (enumOfNp<&getMetaEnum_QX_GFX_VERTEX_PIPELINE_MODE, QX_GFX_VERTEX_PIPELINE_MODE_DEFAULT>))
    QX_FIELD_WITH(_pixelPipelineMode, qxEnumMetaField,
                  (enumOfNp<&getMetaEnum_QX_GFX_PIXEL_PIPELINE_MODE, QX_GFX_PIXEL_PIPELINE_MODE_DEFAULT>))
    QX_FIELD_WITH(_nextUnusedPaletteId, qxUnsignedIntMetaField, uintDefNp<1>)
    QX_FIELD_WITH(_idOfCurrentPalette, qxIntMetaField, minusOneNp)
    QX_FIELD_WITH(_materialVertexColorEmulationState, qxBoolMetaField, np)
    QX_FIELD_WITH(_forceMaterialVertexColorEmulation, qxBoolMetaField, np)
    QX_FIELD_WITH(_disableMaterialVertexColorEmulation, qxBoolMetaField, np)
    QX_FIELD_WITH(_externalDataSemaphore, qxObjectRefMetaField, ownedNp<qxSemaphore>)
    // Three registers per palette matrix for the blending shaders.
    QX_FIELD_WITH(_blendTranspose, qxMemoryRefMetaField, blockNp<qxVec4fMetaField>)
    QX_FIELD_WITH(_blendShaderManager, qxObjectRefMetaField, ownedNp<qxDxVertexBlendingShaderManager>)
    QX_FIELD_WITH(_gamma, qxFloatMetaField, floatOneNp)
    QX_FIELD_WITH(_vectorScratch, qxObjectRefMetaField, ownedNp<qxVec4fList>)
    QX_FIELD_WITH(_matrixScratch, qxObjectRefMetaField, ownedNp<qxMatrix44fList>)
    QX_FIELD_WITH(_cgContext, qxRawRefMetaField, np)
    QX_FIELD_WITH(_cgVertexProfile, qxEnumMetaField, np)
    QX_FIELD_WITH(_cgPixelProfile, qxEnumMetaField, np)
QX_END_FIELDS()
QX_DX_ABSTRACT(qxDxVisualContext, kDxVisualContextDeps, &toDx8VisualContext, nullptr)
QX_NO_FIELDS(qxDx8VisualContext)
QX_DX_CLASS(qxDx8VisualContext, nullptr, nullptr, &writeAs<qxVisualContext>)

QX_BEGIN_FIELDS(qxDxVertexArray1_1)
    QX_FIELD(_fvfFlags, qxUnsignedIntMetaField)
    QX_FIELD(_stride, qxUnsignedCharMetaField)
    QX_FIELD(_positionOffset, qxUnsignedCharMetaField)
    QX_FIELD(_normalOffset, qxUnsignedCharMetaField)
    QX_FIELD(_colorOffset, qxUnsignedCharMetaField)
    QX_FIELD(_blendWeightOffset, qxUnsignedCharMetaField)
    QX_FIELD(_blendIndexOffset, qxUnsignedCharMetaField)
    QX_FIELD(_texCoordOffset, qxUnsignedCharMetaField)
    QX_FIELD(_pointSizeOffset, qxUnsignedCharMetaField)
    QX_FIELD(_reserved1, qxUnsignedCharMetaField)
    QX_FIELD_WITH(_initialPositions, qxMemoryRefMetaField, block<qxVec4fMetaField>)
    QX_FIELD_WITH(_initialNormals, qxMemoryRefMetaField, block<qxVec4fMetaField>)
    QX_FIELD(_internalWeightCount, qxUnsignedCharMetaField)
    QX_FIELD(_binormalOffset, qxUnsignedCharMetaField)
    QX_FIELD(_tangentOffset, qxUnsignedCharMetaField)
    QX_FIELD_WITH(_vertexShaderBlendingEnabled, qxBoolMetaField, boolTrue)
    QX_FIELD_WITH(_vertexShaderBumpmapEnabled, qxBoolMetaField, boolTrue)
    QX_FIELD_WITH(_initialBinormals, qxMemoryRefMetaField, block<qxVec4fMetaField>)
    QX_FIELD_WITH(_initialTangents, qxMemoryRefMetaField, block<qxVec4fMetaField>)
    QX_FIELD(_dxVertexBuffer, qxRawRefMetaField)
    QX_FIELD_WITH(_dxVertexBufferDirtyFlags, qxUnsignedCharMetaField, dirtyFlags)
    QX_FIELD(_dxVertexBufferUsageFlags, qxUnsignedIntMetaField)
    QX_FIELD_WITH(_context, qxObjectRefMetaField, contextLink<qxDxVisualContext>)
    QX_FIELD(_editCount, qxUnsignedCharMetaField)
QX_END_FIELDS()
QX_DX_ABSTRACT(qxDxVertexArray1_1, kOnContext, &toDx8VertexArray1_1, &writeAs<qxVertexArray1_1>)
QX_NO_FIELDS(qxDx8VertexArray1_1)
QX_DX_CLASS(qxDx8VertexArray1_1, nullptr, nullptr, &writeAs<qxVertexArray1_1>)

QX_BEGIN_FIELDS(qxDxVertexArray2)
    QX_FIELD(_streamOffset, qxIntMetaField)
QX_END_FIELDS()
QX_DX_CLASS(qxDxVertexArray2, nullptr, &toDx8VertexArray2, nullptr)
QX_NO_FIELDS(qxDx8VertexArray2)
QX_DX_CLASS(qxDx8VertexArray2, nullptr, nullptr, &writeAs<qxVertexArray2>)

QX_BEGIN_FIELDS(qxDxVertexStream)
    QX_FIELD(_count, qxUnsignedIntMetaField)
    QX_FIELD(_stride, qxUnsignedCharMetaField)
    QX_FIELD(_computedWeightCount, qxUnsignedCharMetaField)
    QX_FIELD(_computedIndexCount, qxUnsignedCharMetaField)
    QX_FIELD(_computedTexCoordCount, qxUnsignedCharMetaField)
    QX_FIELD(_computedPositionOffset, qxUnsignedCharMetaField)
    QX_FIELD(_computedNormalOffset, qxUnsignedCharMetaField)
    QX_FIELD(_fvfFlags, qxUnsignedIntMetaField)
    QX_FIELD(_dxVertexBuffer, qxRawRefMetaField)
    QX_FIELD(_dxVertexBufferDirtyFlags, qxUnsignedCharMetaField)
    QX_FIELD(_dxVertexBufferUsageFlags, qxUnsignedIntMetaField)
    QX_FIELD_WITH(_context, qxObjectRefMetaField, contextLink<qxDxVisualContext>)
    QX_FIELD_WITH(_vertexArrays, qxObjectRefMetaField, anyRef)
    QX_FIELD_WITH(_componentOrderList, qxObjectRefMetaField, anyRef)
    QX_FIELD(_compatibilityFlags, qxUnsignedIntMetaField)
    QX_FIELD_WITH(_vertexBlendingState, qxEnumMetaField, (enumOf<&getMetaEnum_VERTEX_BLENDING_TYPE, VERTEX_BLENDING_NONE>))
    QX_FIELD_WITH(_initialPositions, qxMemoryRefMetaField, block<qxVec4fMetaField>)
    QX_FIELD_WITH(_initialNormals, qxMemoryRefMetaField, block<qxVec4fMetaField>)
    QX_FIELD_WITH(_blendWeights, qxObjectRefMetaField, anyRef)
    QX_FIELD_WITH(_blendIndices, qxObjectRefMetaField, anyRef)
    QX_FIELD(_blendIndex, qxUnsignedIntMetaField)
    QX_FIELD_WITH(_vertexShaderBlendingEnabled, qxBoolMetaField, boolTrue)
QX_END_FIELDS()
QX_DX_ABSTRACT(qxDxVertexStream, kDxVertexStreamDeps, &toDx8VertexStream, nullptr)
QX_NO_FIELDS(qxDx8VertexStream)
QX_DX_CLASS(qxDx8VertexStream, nullptr, nullptr, &writeAs<qxVertexStream>)

QX_BEGIN_FIELDS(qxDxIndexArray)
    QX_FIELD(_dxIndexBuffer, qxRawRefMetaField)
    QX_FIELD(_dxIndexBufferDirtyFlags, qxUnsignedCharMetaField)
    QX_FIELD(_dxIndexBufferUsageFlags, qxUnsignedIntMetaField)
    QX_FIELD_WITH(_context, qxObjectRefMetaField, contextLink<qxDxVisualContext>)
    QX_FIELD(_editCount, qxUnsignedCharMetaField)
QX_END_FIELDS()
QX_DX_CLASS(qxDxIndexArray, kOnContext, &toDx8IndexArray, &writeAs<qxIndexArray>)
QX_NO_FIELDS(qxDx8IndexArray)
QX_DX_CLASS(qxDx8IndexArray, nullptr, nullptr, &writeAs<qxIndexArray>)

QX_BEGIN_FIELDS(qxDxVertexBlendingShaderManager)
    QX_FIELD_WITH(_context, qxObjectRefMetaField, refTo<qxDxVisualContext>)
    QX_FIELD_WITH(_shaderTable, qxObjectRefMetaField, owned<qxVertexBlendShaderCapsInfoListList>)
    QX_FIELD(_configured, qxBoolMetaField)
    QX_FIELD_WITH(_maxDirectionalLights, qxIntMetaField, intDef<-1>)
    QX_FIELD_WITH(_maxPointLights, qxIntMetaField, intDef<-1>)
    QX_FIELD_WITH(_maxTotalLights, qxIntMetaField, intDef<-1>)
QX_END_FIELDS()
QX_DX_CLASS(qxDxVertexBlendingShaderManager, kBlendingDeps, &toDx8BlendingManager, nullptr)
QX_DX_SIMPLE(qxDx8VertexBlendingShaderManager, nullptr)

QX_NO_FIELDS(qxVertexBlendShaderCapsInfoMetaField)
QX_DX_CLASS(qxVertexBlendShaderCapsInfoMetaField, kCapsInfoFieldDeps, nullptr, nullptr)
QX_NO_FIELDS(qxVertexBlendShaderCapsInfoList)
QX_DX_CLASS(qxVertexBlendShaderCapsInfoList, nullptr, nullptr, &capsInfoListSetup)
QX_DX_SIMPLE(qxVertexBlendShaderCapsInfoListList, kCapsListListDeps)
QX_DX_SIMPLE(qxDxInternalLightList, nullptr)
QX_DX_SIMPLE(qxDx8InternalLightList, nullptr)
QX_DX_SIMPLE(qxDxVertexArrayList, kOnDxVertexArray)
QX_DX_SIMPLE(qxDx8VertexArrayList, nullptr)
QX_DX_SIMPLE(qxDxIndexArrayList, kOnDxIndexArray)
QX_DX_SIMPLE(qxDx8IndexArrayList, nullptr)
QX_DX_SIMPLE(qxNonRefCountedDxVertexStreamList, kOnDxVertexStream)
QX_DX_SIMPLE(qxNonRefCountedDxVertexArray2List, kOnDxVertexArray2)
QX_DX_SIMPLE(qxDxVertexArray2List, kOnDxVertexArray2)

// The context holds its extensions, so an extension keeps its context
// uncounted: a counted field would release the context once more when the
// context's list lets the extension go, and a copy would count or clone it.
QX_BEGIN_FIELDS(qxDxPointSpriteExt)
    QX_FIELD_WITH(_context, qxObjectRefMetaField, contextLink<qxDxVisualContext>)
    QX_FIELD_WITH(_minSize, qxFloatMetaField, floatOne)
    QX_FIELD_WITH(_maxSize, qxFloatMetaField, [](qxMetaField* f) { static_cast<qxFloatMetaField*>(f)->setDefault(64.0f); })
    QX_FIELD(_attenuation, qxVec3fMetaField)
    QX_FIELD(_swVertexProcessingWasEnabled, qxBoolMetaField)
    QX_FIELD(_cullWasEnabled, qxBoolMetaField)
    QX_FIELD(_useSwVertexProcessing, qxBoolMetaField)
    QX_FIELD(_consoleBSavedStage1State, qxBoolMetaField)
    QX_FIELD_WITH(_consoleBSavedStage1Texture, qxIntMetaField, intDef<-1>)
    QX_FIELD(_consoleBSavedStage2State, qxBoolMetaField)
    QX_FIELD_WITH(_consoleBSavedStage2Texture, qxIntMetaField, intDef<-1>)
    QX_FIELD(_consoleBSavedStage3State, qxBoolMetaField)
    QX_FIELD_WITH(_consoleBSavedStage3Texture, qxIntMetaField, intDef<-1>)
QX_END_FIELDS()
QX_DX_CLASS(qxDxPointSpriteExt, kOnContext, &toDx8PointSpriteExt, nullptr)
QX_DX_SIMPLE(qxDx8PointSpriteExt, nullptr)

QX_BEGIN_FIELDS(qxDxMultiTextureExt)
    QX_FIELD_WITH(_context, qxObjectRefMetaField, contextLink<qxDxVisualContext>)
QX_END_FIELDS()
QX_DX_CLASS(qxDxMultiTextureExt, kOnContext, &toDx8MultiTextureExt, nullptr)
QX_DX_SIMPLE(qxDx8MultiTextureExt, nullptr)

QX_BEGIN_FIELDS(qxDxDisableExt)
    QX_FIELD_WITH(_context, qxObjectRefMetaField, contextLink<qxDxVisualContext>)
QX_END_FIELDS()
QX_DX_CLASS(qxDxDisableExt, kOnContext, &toDx8DisableExt, nullptr)
QX_DX_SIMPLE(qxDx8DisableExt, nullptr)

QX_BEGIN_FIELDS(qxDx8DecalExt)
    QX_FIELD_WITH(_context, qxObjectRefMetaField, contextLink<qxVisualContext>)
QX_END_FIELDS()
QX_DX_CLASS(qxDx8DecalExt, kOnDx8Context, nullptr, nullptr)

// The images: each class starts FreeImage for the kit lifetime when it registers.
template <class Generic>
void imageSetup(qxMetaObject* meta)
{
    // A class has a single setup slot, so the two image classes that need both the write proxy and
    // FreeImage get them through this one function. Since qxDxImage and qxDx8Image both use it,
    // the start call below is made once for each and must allow for being repeated.
    writeAs<Generic>(meta);
    qxImageStartFreeImage();
}
// The utility and convert classes do not go through imageSetup, so registering them does not start
// FreeImage. The converter only takes the write proxy of the generic qxImageConvert.
QX_DX_SIMPLE(qxDxImageUtils, nullptr)
QX_NO_FIELDS(qxDxImageConvert)
QX_DX_CLASS(qxDxImageConvert, nullptr, nullptr, &writeAs<qxImageConvert>)
QX_BEGIN_FIELDS(qxDxImage)
    QX_FIELD_WITH(_ddsHeader, qxUnsignedCharArrayMetaField, ddsHeader)
QX_END_FIELDS()
QX_DX_CLASS(qxDxImage, nullptr, &toDx8Image, &imageSetup<qxImage>)
QX_NO_FIELDS(qxDx8Image)
QX_DX_CLASS(qxDx8Image, nullptr, nullptr, &imageSetup<qxImage>)

void qxVertexBlendShaderCapsInfoMetaField::declareSubFields()
{
    // The last argument is the byte offset inside an element. The three values are four bytes wide
    // and lie directly one after another, at 0, 4 and 8, which makes 12 bytes in all. The offsets
    // are written by hand, so a change to the element's layout has to be repeated here.
    addSubField(qxUnsignedIntMetaField::getMetaObject(), "_shaderCaps", 0);
    addSubField(qxIntMetaField::getMetaObject(), "_shaderHandle", 4);
    addSubField(qxIntMetaField::getMetaObject(), "_maxPaletteSize", 8);
}

// Returns the shared prototype and creates nothing, so it has the same precondition as
// prototype().
qxMetaField* qxVertexBlendShaderCapsInfoMetaField::getTypePrototype() { return prototype(); }
qxMetaField* qxVertexBlendShaderCapsInfoMetaField::prototype()
{
    // Relies on createPrototype having run, since gCapsInfoPrototype holds -1 until then. The
    // class's dependency list takes care of this during registration.
    return compoundPrototype<qxVertexBlendShaderCapsInfoMetaField>(gCapsInfoPrototype);
}
void qxVertexBlendShaderCapsInfoMetaField::createPrototype()
{
    // Passes the address, where prototype() passes the value, so that the created prototype's
    // place can be recorded for later lookups.
    createCompoundPrototype<qxVertexBlendShaderCapsInfoMetaField>(&gCapsInfoPrototype);
}

// ------------------------------------------------------------ extension bodies

namespace {
// The context a setVisualContext hands over, kept uncounted as the
// extension's link (the context holds the extension).
template <class T>
void storeContext(T** slot, qxVisualContext* context)
{
    *slot = context && context->isOfType(T::getMetaObject()) ? static_cast<T*>(context) : nullptr;
}
}  // namespace

// storeContext takes its type from the declared type of _context. A null context, or one that is
// not of that type, clears the link and does not leave the earlier one in place, so _context can
// be null after this call. The context is not counted, so the link is good only while the context
// lives.
void qxDxDisableExt::setVisualContext(qxVisualContext* context) { storeContext(&_context, context); }
// The disable flags are not kept in the extension. Both calls pass on only the state and not the
// context, so the answer cannot differ between two extensions attached to different contexts.
int qxDxDisableExt::getDisableState(int state) { return qxGfxGetDisableFlag(state); }
void qxDxDisableExt::setDisableState(int state, bool disabled) { qxGfxSetDisableFlag(state, disabled); }

// Follows the same rule as the disable extension: a null or unsuitable context resets the link to
// null, and no reference is counted.
void qxDx8DecalExt::setVisualContext(qxVisualContext* context) { storeContext(&_context, context); }
// Only stores the value; no device call is made here. _decalOffset is not in the class's field
// table, so the field system does not know of it.
void qxDx8DecalExt::setDecalOffset(uint32_t offset) { _decalOffset = offset; }

// ------------------------------------------------------------ registration

void qxRegisterDx8Classes()
{
    // The qxDx classes come first and the qxDx8 classes after them. Many entries are also reached
    // through dependency lists, so a class may already be registered when its turn comes: the
    // first entry, qxDxVertexArrayList, names qxDxVertexArray1_1, which appears again further
    // down. A new class belongs here even if some list mentions it, because otherwise its
    // registration hangs on that other class alone.
    static void (*const kOrder[])() = {
        &qxDxVertexArrayList::registerClass, &qxDxIndexArrayList::registerClass,
        &qxDxInternalLightList::registerClass, &qxDxVisualContext::registerClass,
        &qxVertexBlendShaderCapsInfoMetaField::registerClass, &qxVertexBlendShaderCapsInfoList::registerClass,
        &qxVertexBlendShaderCapsInfoListList::registerClass,
        &qxDxVertexBlendingShaderManager::registerClass, &qxDxVertexStream::registerClass,
        &qxDxVertexArray2::registerClass, &qxDxVertexArray2List::registerClass,
        &qxNonRefCountedDxVertexArray2List::registerClass, &qxNonRefCountedDxVertexStreamList::registerClass,
        &qxDxVertexArray1_1::registerClass, &qxDxPointSpriteExt::registerClass,
        &qxDxMultiTextureExt::registerClass, &qxDxIndexArray::registerClass, &qxDxImageUtils::registerClass,
        &qxDxImageConvert::registerClass, &qxDxImage::registerClass, &qxDxDisableExt::registerClass,
        &qxDx8VertexArrayList::registerClass, &qxDx8IndexArrayList::registerClass,
        &qxDx8InternalLightList::registerClass, &qxDx8VisualContext::registerClass,
        &qxDx8VertexBlendingShaderManager::registerClass, &qxDx8VertexStream::registerClass,
        &qxDx8VertexArray2::registerClass, &qxDx8VertexArray1_1::registerClass,
        &qxDx8PointSpriteExt::registerClass, &qxDx8MultiTextureExt::registerClass,
        &qxDx8IndexArray::registerClass, &qxDx8Image::registerClass, &qxDx8DisableExt::registerClass,
        &qxDx8DecalExt::registerClass};
    // Calls the registrations strictly in array order. They return nothing, so the loop has no
    // result to check and always runs to the end.
    for (auto registration : kOrder)
        registration();
}

// Runs from the initializer of gInstalled while the library is loading. The order in which static
// objects of different source files are built is not fixed, so nothing here should depend on
// another file's static object having been constructed.
void qxDx8InstallBackEnd()
{
    // Each binding pairs a class name, given as text, with a getter. Only the function's address
    // is taken, so this works before any meta object exists. The compiler cannot check the text
    // against the class, so a renamed class needs both halves changed.
    qxGfxBindProxy("qxDx8VisualContext", &qxDx8VisualContext::getMetaObject);
    qxGfxBindProxy("qxDx8VertexArray1_1", &qxDx8VertexArray1_1::getMetaObject);
    qxGfxBindProxy("qxDx8VertexArray2", &qxDx8VertexArray2::getMetaObject);
    qxGfxBindProxy("qxDx8VertexStream", &qxDx8VertexStream::getMetaObject);
    qxGfxBindProxy("qxDx8IndexArray", &qxDx8IndexArray::getMetaObject);
    qxGfxBindProxy("qxDx8Image", &qxDx8Image::getMetaObject);
    // The only binding with a qxDx name, as the image converter has no separate qxDx8 class. The
    // vertex blending manager is not bound by name at all; its qxDx8 class is reached through the
    // proxy in its class options.
    qxGfxBindProxy("qxDxImageConvert", &qxDxImageConvert::getMetaObject);
    qxGfxBindProxy("qxDx8MultiTextureExt", &qxDx8MultiTextureExt::getMetaObject);
    qxGfxBindProxy("qxDx8DisableExt", &qxDx8DisableExt::getMetaObject);
    qxGfxBindProxy("qxDx8DecalExt", &qxDx8DecalExt::getMetaObject);
    qxGfxBindProxy("qxDx8PointSpriteExt", &qxDx8PointSpriteExt::getMetaObject);
    // Hands over the function without calling it. Registering at this point would run while the
    // library is still loading, before the kit has started.
    qxGfxSetBackEndRegistration(&qxRegisterDx8Classes);
}

namespace {
// The back end binds itself when the library is loaded, before any kit start-up.
const bool gInstalled = (qxDx8InstallBackEnd(), true);
}  // namespace

void qxDxMultiTextureExt::setContext(qxVisualContext* context)
{
    // The generic part receives the context as it came, whatever its type, before the Direct3D
    // link is set.
    qxMultiTextureExt::setContext(context);
    // The cast gives null for a null context and for one that is not a qxDxVisualContext, so
    // _context can be null even though the generic part was given a context. As in the other
    // extensions, the pointer is stored without counting a reference.
    _context = dynamic_cast<qxDxVisualContext*>(context);
}
