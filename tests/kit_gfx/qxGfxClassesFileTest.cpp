// Every class of the graphics library and of its Direct3D 8 back end, taken
// from the kit's meta registry: created by name, its defaults checked and
// printed, and written to a kit object file and read back in both byte orders.
//
// The classes of the two libraries are the ones that registering them adds
// once the core, utility and math classes are all registered; this program
// uses no graphics class before that, so the registry tells them apart.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qxCoreClasses.h"
#include "qxDx8Classes.h"
#include "qxGfxEnums.h"
#include "qxMathInit.h"
#include "qxMathMetaFields.h"
#include "qxMemory.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxQXBFile.h"
#include "qxTypedMetaFields.h"
#include "qxUtility.h"

namespace {

// The register-all list of the graphics library names this many classes (its
// own and its back end's).
constexpr int kLibraryClassCount = 98;

// Holds the same classes twice: the vector keeps registration order for the loops, and the set
// lets isLibraryField decide by one lookup. The flag records whether two probe classes were still
// unknown before the graphics library was registered.
struct Library {
    std::vector<qxMetaObject*> classes;
    std::set<const qxMetaObject*> members;
    bool wereUnregistered = false;
};

// Built on the first call and kept in a function-local static, so later calls see the same
// snapshot. The order inside matters: the supporting classes are registered first, then the count
// is taken, then the graphics classes are added. If 200 classes were there before and 98 are
// added, indices 200 to 297 are the library's. A supporting class registered after the count would
// be taken for a graphics class.
const Library& library()
{
    static const Library lib = [] {
        Library l;
        qxRegisterCoreClasses();
        qxRegisterUtilityClasses();
        qxRegisterMathClasses();
        qxRegisterMathVolumeClasses();
        // Both names must be unknown at this point. A graphics class registered earlier would have
        // an index below first and be missing from the list, and the class count alone would not
        // tell why.
        l.wereUnregistered = qxFindMetaObject("qxVisualContext") == nullptr && qxFindMetaObject("qxImage") == nullptr;
        int first = qxGetMetaObjectCount();
        qxRegisterGfxClasses();
        for (int i = first; i < qxGetMetaObjectCount(); ++i) {
            l.classes.push_back(qxGetMetaObjectByIndex(i));
            l.members.insert(l.classes.back());
        }
        return l;
    }();
    return lib;
}

// Goes by the class that declares the field, not by the class of the object it is met on. A field
// inherited from qxObject is therefore no library field, even on an object of a library class.
bool isLibraryField(const qxMetaField* field) { return library().members.count(field->_parentMetaObject) > 0; }

template <class F>
bool is(const qxMetaField* field)
{
    // isOfType also accepts kinds derived from F. Code that handles a narrow kind in its own way
    // has to test for it before the wider one, as fillValues does with object and block references
    // before isReference.
    return const_cast<qxMetaField*>(field)->isOfType(F::getMetaObject());
}

bool isReference(const qxMetaField* field) { return is<qxRefMetaField>(field); }
// Kinds whose storage is a run of floats and nothing else. fillValues relies on this when it
// divides _size by the size of a float: 1 value for a float, 4 for a four-part vector, 16 for a
// matrix.
bool isFloating(const qxMetaField* field)
{
    return is<qxFloatMetaField>(field) || is<qxVec4fMetaField>(field) || is<qxVec3fMetaField>(field) ||
           is<qxMatrix44fMetaField>(field);
}

// A single integer of 2 to 8 bytes.
bool isWord(const qxMetaField* field)
{
    // The size test leaves out one-byte fields, which look the same in either byte order. What
    // remains can be searched for in a file by its bytes, reversed as a whole when the file was
    // written swapped.
    return field->_size > 1 &&
           (is<qxShortMetaField>(field) || is<qxUnsignedShortMetaField>(field) || is<qxIntMetaField>(field) ||
            is<qxUnsignedIntMetaField>(field) || is<qxEnumMetaField>(field) || is<qxLongMetaField>(field) ||
            is<qxUnsignedLongMetaField>(field));
}

// Both flags have to agree before a field counts as part of a file. Filling, comparing and the
// search for words in the file go through this test, so they skip the same fields.
bool isStored(const qxMetaField* field) { return field->_persistent && !field->_isRunTime; }

// The field's own printer fills a kit string that starts out null. The characters are copied
// before release gives that string up, so the returned text does not depend on the kit's string
// storage.
std::string textOf(qxMetaField* field, const void* memory)
{
    qxStringRef text = qxStringRef::null();
    field->writeText(&text, memory, nullptr);
    std::string result = text.c_str();
    text.release();
    return result;
}

// The printer's text of a value of the field's kind that is all zero bytes:
// the initial default of every kind.
std::string zeroText(qxMetaField* field)
{
    // The 16 spare bytes give the printer zeros beyond the field's stated size, and keep the
    // buffer from being empty for a field of size 0.
    std::vector<unsigned char> zeros(field->_size + 16u, 0);
    return textOf(field, zeros.data());
}

// Defaults the graphics and back-end classes give their fields, as the kit
// prints them; "constructed" marks an object reference created with its object.
// Every other field of the two libraries starts at its kind's initial default.
// Key: the class that declares the field, then the field.
const std::map<std::string, std::string>& expectedDefaults()
{
    // The texts must match the printer character for character: floats have six decimals, bools
    // are words, enums are numbers, and 4294967295 is an unsigned word with all bits set.
    // "identity" and "constructed" are not printer output but marks that expectRegisteredDefault
    // translates.
    static const std::map<std::string, std::string> table = {
        {"qxVisualContext._contextIndex", "-1"},
        {"qxVisualContext._viewMatrixHint", "identity"},
        {"qxVisualContext._viewMatrixInverse", "identity"},
        {"qxVisualContext._viewMatrixDirty", "true"},
        {"qxVisualContext._customStates", "constructed"},
        {"qxVisualContext._customFields", "constructed"},
        {"qxVertexArray2._objList", "constructed"},
        {"qxVertexData._componentSize", "1"},
        {"qxPrimLengthArray._dataSize", "32"},
        {"qxParticleFormat._spriteType", "1"},
        {"qxParticleArray._particleLifeEnd", "1.000000"},
        {"qxParticleArrayHelper._randomVector", "1.000000,1.000000,1.000000,1.000000"},
        {"qxPointSpriteExt._spriteSize", "1.000000"},
        {"qxLineWidthExt._fWidth", "1.000000"},
        {"qxImage._ps", "1"},
        {"qxImage._order", "100"},
        {"qxImage._pfmt", "7"},
        {"qxImage._imageSize", "-2"},
        {"qxImage._localImage", "true"},
        {"qxImage._bytesPerRow", "-1"},
        {"qxGfxShaderConstant._elementSize", "1"},
        {"qxGfxShaderConstant._vectorWidth", "4"},
        {"qxGfxShaderConstant._elementCount", "1"},
        {"qxGfxShaderConstant._modifiers", "constructed"},
        {"qxGfxShaderConstant._stateFieldHandle", "-1"},
        {"qxGfxShaderDefine._enabledState", "true"},
        {"qxDxVertexArray1_1._vertexShaderBlendingEnabled", "true"},
        {"qxDxVertexArray1_1._vertexShaderBumpmapEnabled", "true"},
        {"qxDxVertexStream._vertexBlendingState", "1"},
        {"qxDxVertexStream._vertexShaderBlendingEnabled", "true"},
        {"qxDxVertexBlendingShaderManager._shaderTable", "constructed"},
        {"qxDxVertexBlendingShaderManager._maxDirectionalLights", "-1"},
        {"qxDxVertexBlendingShaderManager._maxPointLights", "-1"},
        {"qxDxVertexBlendingShaderManager._maxTotalLights", "-1"},
        {"qxDxPointSpriteExt._minSize", "1.000000"},
        {"qxDxPointSpriteExt._maxSize", "64.000000"},
        {"qxDxPointSpriteExt._consoleBSavedStage1Texture", "-1"},
        {"qxDxPointSpriteExt._consoleBSavedStage2Texture", "-1"},
        {"qxDxPointSpriteExt._consoleBSavedStage3Texture", "-1"},
        {"qxClut._fmt", "-1"},
        {"qxClut._stride", "-1"},
        {"qxClut._clutSize", "-1"},
        {"qxClut._clutDirty", "true"},
        // The device state of the Direct3D visual context.
        {"qxDxVisualContext._dirtyFlags", "4294967295"},
        {"qxDxVisualContext._useFixedFunction", "true"},
        {"qxDxVisualContext._currentBuf", "-1"},
        {"qxDxVisualContext._backRenderDestinationHandle", "-1"},
        {"qxDxVisualContext._clearColor", "0.000000,0.000000,0.000000,1.000000"},
        {"qxDxVisualContext._clearDepth", "1.000000"},
        {"qxDxVisualContext._viewportWidth", "640"},
        {"qxDxVisualContext._viewportHeight", "448"},
        {"qxDxVisualContext._viewportFar", "1.000000"},
        {"qxDxVisualContext._viewportClipEnabled", "true"},
        {"qxDxVisualContext._projectionZscale", "1.000000"},
        {"qxDxVisualContext._enableMVMRestore", "true"},
        {"qxDxVisualContext._usesVertexArray2", "true"},
        {"qxDxVisualContext._maxActiveLights", "8"},
        {"qxDxVisualContext._colorMaskR", "true"},
        {"qxDxVisualContext._colorMaskG", "true"},
        {"qxDxVisualContext._colorMaskB", "true"},
        {"qxDxVisualContext._colorMaskA", "true"},
        {"qxDxVisualContext._srcBlendMode", std::to_string(QX_GFX_BLENDING_FUNCTION_SOURCE_ALPHA)},
        {"qxDxVisualContext._destBlendMode", std::to_string(QX_GFX_BLENDING_FUNCTION_ONE_MINUS_SOURCE_ALPHA)},
        {"qxDxVisualContext._alphaFunc", std::to_string(QX_GFX_ALPHA_FUNCTION_GEQUAL)},
        {"qxDxVisualContext._shadingMode", std::to_string(QX_GFX_SHADING_MODE_SMOOTH)},
        {"qxDxVisualContext._depthTestEnabled", "true"},
        {"qxDxVisualContext._depthTestFunc", std::to_string(QX_GFX_DEPTH_TEST_FUNCTION_LEQUAL)},
        {"qxDxVisualContext._depthWriteEnabled", "true"},
        {"qxDxVisualContext._fillMode", std::to_string(QX_GFX_RENDER_MODE_FILL)},
        {"qxDxVisualContext._stencilRMask", "4294967295"},
        {"qxDxVisualContext._stencilWMask", "4294967295"},
        {"qxDxVisualContext._globalVertexColor", "4294967295"},
        {"qxDxVisualContext._specularEnabled", "true"},
        {"qxDxVisualContext._fogMode", std::to_string(QX_GFX_FOG_MODE_EXP2)},
        {"qxDxVisualContext._fogNear", "1.000000"},
        {"qxDxVisualContext._fogFar", "1000.000000"},
        {"qxDxVisualContext._currentRenderListHandle", "-1"},
        {"qxDxVisualContext._currentVertexShaderHandle", "-1"},
        {"qxDxVisualContext._internalVertexShaderHandle", "-1"},
        {"qxDxVisualContext._currentPixelShaderHandle", "-1"},
        {"qxDxVisualContext._nextUnusedPaletteId", "1"},
        {"qxDxVisualContext._idOfCurrentPalette", "-1"},
        {"qxDxVisualContext._gamma", "1.000000"},
        {"qxDxVisualContext._maxTexBlendStage", "8"},
        {"qxDxVisualContext._vectorScratch", "constructed"},
        {"qxDxVisualContext._matrixScratch", "constructed"},
        {"qxDxVisualContext._registeredVertexArrays", "constructed"},
        {"qxDxVisualContext._registeredVertexStreams", "constructed"},
        {"qxDxVisualContext._registeredIndexArrays", "constructed"},
        {"qxDxVisualContext._externalDataSemaphore", "constructed"},
        {"qxDxVisualContext._blendShaderManager", "constructed"},
        {"qxDxVisualContext._currentTexture", "-1"},
        {"qxDxVisualContext._packedTexParams", "4294967295"},
        {"qxDxVisualContext._cullFaceMode", std::to_string(QX_GFX_CULL_FACE_MODE_BACK)},
        {"qxDxVisualContext._vertexPipelineMode", std::to_string(QX_GFX_VERTEX_PIPELINE_MODE_DEFAULT)},
        {"qxDxVisualContext._pixelPipelineMode", std::to_string(QX_GFX_PIXEL_PIPELINE_MODE_DEFAULT)},
    };
    return table;
}

// Fields that exist only at run time, by the class that declares them ("*":
// all of them); every other field of the two libraries is stored in kit files.
const std::map<std::string, std::string> kRunTimeOnly = {
    // The Direct3D context is written as the generic context, so its device
    // state never reaches a file; an image's DDS header follows its format.
    {"qxDxVisualContext", "*"},
    {"qxDxImage", "_ddsHeader"},
    {"qxClut", "_clutDirty _isAlphaScaled"},
    {"qxVisualContextCapabilityManager", "_visualContext"},
    {"qxVisualContext",
     "_blendMatricesCount _blendIndex _inverseTranspose _blendMatrices _inverseTransposeCount _renderingTime "
     "_viewMatrixHint _viewMatrixInverse _viewMatrixDirty _vertexArray2 _customStates _customFields _ditherState"},
    {"qxVertexArray1_1", "_blendIndex _memPool"},
    {"qxVertexArray2", "_internalBuffer"},
    {"qxVertexStream", "_stream _isConfigured"},
    {"qxIndexArray", "_memPool"},
    {"qxPointSpriteExt",
     "_context _vertexArray _spriteSize _inSpriteMode _spriteSizeSpace _previousModelview _previousProjection "
     "_orthoMatrix _modelviewMatrix _modelviewMatrixFrustum _currentWindowWidth _currentWindowHeight "
     "_frustumLeft _frustumRight _frustumBottom _frustumTop _frustumNear _frustumFar"},
    {"qxParticleArray",
     "_currentTime _internalVertexArray _context _pointSpriteInterface _setConstant _configured _updateFunction"},
};

bool isRunTimeOnly(qxMetaField* field)
{
    // Looked up by declaring class, so a field of qxVisualContext is judged by that class's row on
    // objects of derived classes as well. A class without a row has no run-time fields.
    auto names = kRunTimeOnly.find(field->_parentMetaObject->getName());
    if (names == kRunTimeOnly.end())
        return false;
    if (names->second == "*")
        return true;
    // The spaces around the list and around the name make this a match of whole words. Without
    // them _modelviewMatrix would be found inside _modelviewMatrixFrustum even if its own entry
    // were gone.
    std::string list = " " + names->second + " ";
    return list.find(std::string(" ") + field->getFieldName() + " ") != std::string::npos;
}

// Builds the key used by expectedDefaults. Because it names the declaring class, an inherited
// field has one key wherever it is met, such as "qxImage._ps" on an object of a class derived from
// qxImage.
std::string keyOf(qxMetaField* field)
{
    return std::string(field->_parentMetaObject->getName()) + "." + field->getFieldName();
}

// Sends an identity matrix through the field's own printer, so the expected text follows the
// printer's format and the table need not spell out sixteen numbers. The field has to be of a
// matrix kind, since the printer reads its value straight from this memory.
std::string identityText(qxMetaField* field)
{
    qxMatrix44f identity;
    identity.makeIdentity();
    return textOf(field, &identity);
}

// Classes written under another name: the generic class of a Direct3D 8 class.
const std::map<std::string, std::string> kWrittenAs = {
    {"qxDx8VisualContext", "qxVisualContext"}, {"qxDx8VertexArray1_1", "qxVertexArray1_1"},
    {"qxDx8VertexArray2", "qxVertexArray2"},   {"qxDx8VertexStream", "qxVertexStream"},
    {"qxDx8IndexArray", "qxIndexArray"},       {"qxDx8Image", "qxImage"},
};

// The object prints to standard output, so the text is caught there. Googletest allows one capture
// of that stream at a time, so this must not be called while another is open.
std::string printed(qxObject* object)
{
    testing::internal::CaptureStdout();
    object->print(1, "");
    return testing::internal::GetCapturedStdout();
}

// ------------------------------------------------------------ values for the round trip

// Patterned bytes for count elements of a block's element kind (bools stay 0 or 1).
std::vector<unsigned char> elementBytes(qxMetaField* kind, int count)
{
    std::vector<unsigned char> bytes(size_t(kind->getElementSize()) * size_t(count));
    // The bytes run 1, 8, 15 and so on. As 7 is odd, the sequence passes through 256 different
    // values before it repeats, so a shifted or misplaced element shows in a comparison.
    for (size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = (unsigned char)(k * 7 + 1);
    // A bool may hold nothing but 0 or 1, so the pattern is cut to its lowest bit: 1, 8, 15 become
    // 1, 0, 1.
    if (kind->isOfType(qxBoolMetaField::getMetaObject()))
        for (unsigned char& b : bytes)
            b &= 1;
    return bytes;
}

// True for blocks that may be filled with patterned bytes and compared with memcmp. The element
// kind must be known and have a size, and the elements must not be references, blocks or strings,
// because a byte pattern in those would later be followed as an address.
bool holdsPlainValues(qxMemoryRefMetaField* field)
{
    return field->_memType && field->_memType->getElementSize() > 0 && !field->elementsAreReferences() &&
           !field->elementsAreBlocks() && !field->elementsAreStrings();
}

// An empty block of plain values gets three elements.
int fillBlock(qxObject* object, qxMemoryRefMetaField* field)
{
    void** slot = static_cast<void**>(field->fieldAddress(object));
    // A block that already has contents is kept. Lists are passed over because their block belongs
    // together with a count; fillValues fills them through appendElements instead.
    if (*slot || !holdsPlainValues(field) || object->isOfType(qxDataList::getMetaObject()))
        return 0;
    std::vector<unsigned char> bytes = elementBytes(field->_memType, 3);
    *slot = object->malloc(bytes.size());
    if (!*slot)
        return 0;
    std::memcpy(*slot, bytes.data(), bytes.size());
    return 1;
}

// An empty counted reference refers to a new object of its class, when that
// class can be created.
int referToNewObjects(qxObject* object, qxObjectRefMetaField* field, const char* anyObjectClass)
{
    // A reference that holds no count could not own an object made for it, so it stays empty. The
    // same goes for a reference that names no class to create.
    if (!field->_refCounted || !field->_metaObject)
        return 0;
    // A field declared for plain qxObject takes an object of any class, so the caller picks which
    // one. A narrower field gets an object of the class it declares.
    const char* target =
        field->_metaObject == qxObject::getMetaObject() ? anyObjectClass : field->_metaObject->getName();
    int set = 0;
    for (int k = 0; k < field->getReferenceCount(); ++k) {
        // An array of references keeps its pointers side by side, so slot k lies k pointers after
        // the field's address. A slot filled at construction is left alone, since overwriting it
        // would lose the count it holds.
        qxObject** slot = static_cast<qxObject**>(field->fieldAddress(object)) + k;
        if (*slot)
            continue;
        *slot = qxCreateInstanceByName(target);  // its count goes to the field
        // A class that cannot be created leaves the slot null, and the slot is then not counted as
        // set.
        set += *slot ? 1 : 0;
    }
    return set;
}

// Gives every stored field a library class declares a value unlike its
// default, and a list of plain elements three elements; answers the fields set.
int fillValues(qxObject* object, const char* anyObjectClass)
{
    qxMetaObject* meta = object->getMeta();
    int set = 0;
    for (int i = 0; i < meta->getMetaFieldCount(); ++i) {
        qxMetaField* field = meta->getMetaField(i);
        // Fields declared outside the two libraries keep their values even when they are stored,
        // so the number returned counts values of the graphics classes themselves.
        if (!isStored(field) || !isLibraryField(field))
            continue;
        char* address = static_cast<char*>(field->fieldAddress(object));
        // The order of these branches matters. Strings, object references and blocks are dealt
        // with before the general reference test skips what is left, so that no pointer reaches
        // the raw writes at the end. The two helpers report how many values they set and then
        // continue; the other branches that set a value fall through to the common increment
        // below.
        if (is<qxStringMetaField>(field)) {
            std::string text = "value" + std::to_string(i);
            static_cast<qxStringMetaField*>(field)->adopt(object, qxStringRef::intern(text.c_str()));
        } else if (is<qxObjectRefMetaField>(field)) {
            set += referToNewObjects(object, static_cast<qxObjectRefMetaField*>(field), anyObjectClass);
            continue;
        } else if (is<qxMemoryRefMetaField>(field)) {
            set += fillBlock(object, static_cast<qxMemoryRefMetaField*>(field));
            continue;
        } else if (isReference(field) || is<qxCompoundMetaField>(field)) {
            // No bytes are written here: a pattern laid over a raw reference would pass for an
            // address, and a compound consists of members with kinds of their own.
            continue;
        } else if (is<qxBoolMetaField>(field)) {
            *reinterpret_cast<bool*>(address) = !*reinterpret_cast<bool*>(address);
        } else if (isFloating(field)) {
            // The value depends on the field and on the element: field 4 gets 5.25, 5.75, 6.25 and
            // so on. Two fields or elements exchanged by the file would be noticed, and these
            // steps of a quarter are exact in a float, so the later byte comparison is fair.
            for (unsigned k = 0; k < field->_size / sizeof(float); ++k) {
                float v = 1.25f + float(i) + 0.5f * float(k);
                std::memcpy(address + k * sizeof(float), &v, sizeof v);
            }
        } else {
            // Integers and enums: distinct bytes, so a swapped word shows.
            for (unsigned k = 0; k < field->_size; ++k)
                address[k] = char(0x11 * (k + 1) + i);
        }
        ++set;
    }
    // The list's block was passed over in the loop. appendElements fills it here so that the data
    // and _count change together, which expectEqualFields needs when it works out how many bytes
    // to compare.
    if (object->isOfType(qxDataList::getMetaObject())) {
        auto* list = static_cast<qxDataList*>(object);
        auto* data = static_cast<qxMemoryRefMetaField*>(meta->getMetaFieldByName("_data"));
        if (data && data->_memType && !data->elementsAreReferences() && !data->elementsAreBlocks()) {
            std::vector<unsigned char> elements = elementBytes(data->_memType, 3);
            EXPECT_EQ(list->appendElements(3, elements.data(), data->_memType->getElementSize()), kSuccess);
            ++set;
        }
    }
    return set;
}

// The stored fields of two objects of one class hold equal values (references:
// both empty, or both of the same class; blocks: the same bytes), from the
// field of index first on.
void expectEqualFields(qxObject* a, qxObject* b, int first, int end)
{
    qxMetaObject* meta = a->getMeta();
    // One field description is used to find addresses in both objects, so they must be of the same
    // class. A failed assertion returns from this helper alone; the caller goes on and can still
    // release its objects.
    ASSERT_EQ(meta, b->getMeta());
    for (int i = first; i < end; ++i) {
        qxMetaField* field = meta->getMetaField(i);
        // The root class's fields take the lowest indices. They are left out whatever first says,
        // so a caller can pass 0 for the start of the range.
        if (!isStored(field) || i < qxObject::getMetaObject()->getMetaFieldCount())
            continue;
        SCOPED_TRACE(keyOf(field));
        if (is<qxObjectRefMetaField>(field)) {
            auto* ref = static_cast<qxObjectRefMetaField*>(field);
            for (int k = 0; k < ref->getReferenceCount(); ++k) {
                qxObject* x = ref->getObject(a, k);
                qxObject* y = ref->getObject(b, k);
                // Has to be an assertion, because the code below reads through y after testing x
                // alone. What the two referred objects contain is not compared, just whether they
                // are there and of which class.
                ASSERT_EQ(x == nullptr, y == nullptr);
                if (x) {
                    EXPECT_STREQ(x->getMeta()->getName(), y->getMeta()->getName());
                }
            }
        } else if (is<qxMemoryRefMetaField>(field)) {
            void* x = *static_cast<void**>(field->fieldAddress(a));
            void* y = *static_cast<void**>(field->fieldAddress(b));
            ASSERT_EQ(x == nullptr, y == nullptr);
            auto* block = static_cast<qxMemoryRefMetaField*>(field);
            // For a list the length comes from _count, not from the size of the allocation: three
            // elements of 12 bytes mean that 36 bytes are compared.
            if (x && a->isOfType(qxDataList::getMetaObject())) {
                auto* list = static_cast<qxDataList*>(a);
                int size = block->_memType->getElementSize();
                EXPECT_EQ(std::memcmp(x, y, size_t(list->_count) * size_t(size)), 0);
            } else if (x && holdsPlainValues(block)) {
                // A plain block has no count beside it, so its allocated size is its length. The
                // block read back may be larger but not smaller, which keeps the comparison inside
                // both.
                uint64_t size = qxGetMemorySize(x);
                ASSERT_GE(qxGetMemorySize(y), size);
                EXPECT_EQ(std::memcmp(x, y, size_t(size)), 0);
            }
        } else if (is<qxStringMetaField>(field)) {
            auto* s = static_cast<qxStringMetaField*>(field);
            EXPECT_STREQ(s->getString(a).c_str(), s->getString(b).c_str());
        } else if (is<qxRawRefMetaField>(field)) {
            // An address held by one object says nothing about the address held by another, so raw
            // references are not compared.
            continue;
        } else {
            // Comparing bytes means that a float has to come back bit for bit, not just close. The
            // message gives both values as the field prints them.
            EXPECT_EQ(std::memcmp(field->fieldAddress(a), field->fieldAddress(b), field->_size), 0)
                << textOf(field, field->fieldAddress(a)) << " became " << textOf(field, field->fieldAddress(b));
        }
    }
}

// The process id keeps test programs that run at the same time from overwriting each other's
// files. Within one process the caller's name tells files apart by class and byte order. An empty
// TMPDIR is treated like one that is not set.
std::string tempPath(const std::string& name)
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/solvane_gfx_" + std::to_string(::getpid()) + "_" + name;
}

std::string fileText(const std::string& path)
{
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
    // string, which the callers take to mean that nothing was written.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the object under the name "o"; answers the file's bytes, empty when
// it was not written.
std::string writeObject(qxObject* object, const std::string& path, bool swap)
{
    qxQXBFile* out = qxQXBFile::instantiateFromPool(nullptr);
    // The byte order has to be chosen before the object is added and the file written.
    out->_endianSwap = swap;
    int added = out->addObject(object, "o");
    int written = out->writeFile(path.c_str());
    out->unref();
    // The two results are judged differently: addObject succeeds with 0 or more, while writeFile
    // must answer more than 0. Both are kept until after the unref, so the file object is released
    // on failure too.
    return added >= 0 && written > 0 ? fileText(path) : std::string();
}

// Reads the object "o" back (with a count for the caller), or null.
qxObject* readObject(const std::string& path, std::string* failure)
{
    qxQXBFile* in = qxQXBFile::instantiateFromPool(nullptr);
    int read = in->readFile(path.c_str());
    qxObject* back = read > 0 ? in->getObjectByName("o") : nullptr;
    // The extra count must be taken before the file object is released below. Otherwise that
    // release could drop the last count and leave the returned pointer dangling.
    if (back)
        back->ref();
    else
        *failure = read > 0 ? "read without the object" : "not read";
    in->unref();
    return back;
}

// Joins the two steps above and removes the file whether or not the read worked. The file's
// contents stay in bytes for the caller to search. A null result comes with its reason in failure;
// any other result carries a count that the caller must give back.
qxObject* roundTrip(qxObject* object, bool swap, std::string* bytes, std::string* failure)
{
    std::string path = tempPath(std::string(object->getMeta()->getName()) + (swap ? "_swapped.qxb" : ".qxb"));
    *bytes = writeObject(object, path, swap);
    qxObject* back = nullptr;
    if (bytes->empty())
        *failure = "not written";
    else
        back = readObject(path, failure);
    std::remove(path.c_str());
    return back;
}

// The name a kit file records for objects of the class.
std::string recordedName(qxMetaObject* meta)
{
    if (!meta->_writeProxy)
        return meta->getName();
    // The proxy is stored under a different function type, so it is cast back before the call. The
    // type written here has to match the function that was registered, because calling through a
    // wrong type is undefined. For qxDx8Image the answer is "qxImage".
    return reinterpret_cast<qxMetaObject* (*)()>(meta->_writeProxy)()->getName();
}

}  // namespace

// The classes are registered once for the whole program, before any test
// looks one up, in whatever order the tests run.
class qxGfxClassesFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() { library(); }
};

TEST_F(qxGfxClassesFile, TheRegistryHoldsEveryClassOfTheTwoLibraries)
{
    const Library& lib = library();
    EXPECT_TRUE(lib.wereUnregistered) << "a graphics class was registered before the libraries were told apart";
    std::vector<std::string> names;
    for (qxMetaObject* meta : lib.classes)
        names.push_back(meta->getName());
    // The names go into the message so that a wrong total can be traced to the class that was
    // added or lost.
    EXPECT_EQ(int(lib.classes.size()), kLibraryClassCount) << testing::PrintToString(names);
    // The Direct3D 8 classes of generic classes are recorded under the generic names.
    for (const auto& alias : kWrittenAs) {
        qxMetaObject* meta = qxFindMetaObject(alias.first.c_str());
        ASSERT_NE(meta, nullptr) << alias.first;
        EXPECT_EQ(recordedName(meta), alias.second);
    }
    // A right total does not prove that the right classes are there, so a few are asked for by
    // name. A name the registry does not know gives null, which is not in the set either, so one
    // check covers a missing class and one registered outside the library.
    for (const char* name : {"qxTrackedElementMetaField", "qxVertexBlendShaderCapsInfoMetaField",
                             "qxTrackedElementList", "qxVertexBlendShaderCapsInfoList", "qxDx8DecalExt"})
        EXPECT_NE(lib.members.count(qxFindMetaObject(name)), 0u) << name;
}

// The field's default as its registration gives it: the default value, or
// for a reference whether it is created with its object.
void expectRegisteredDefault(qxMetaField* field)
{
    // There are three outcomes. An object reference is judged by its construct flag, other kinds
    // of reference are not checked here, and the remaining fields are judged by the text of their
    // default.
    SCOPED_TRACE(keyOf(field));
    auto expected = expectedDefaults().find(keyOf(field));
    // A field without a row gets an empty text, which below means the zero default of its kind. A
    // field that gains another default therefore fails until a row is added for it.
    std::string want = expected == expectedDefaults().end() ? "" : expected->second;
    if (is<qxObjectRefMetaField>(field)) {
        // The flag and the table must agree in both directions: a row marked "constructed" whose
        // field is not created fails, and so does a created field that has no row.
        EXPECT_EQ(static_cast<qxObjectRefMetaField*>(field)->_construct, want == "constructed");
    } else if (!isReference(field)) {
        // A registration without a default counts as zero, so leaving the default out and giving
        // an explicit zero pass alike. Both sides go through the same printer, which means that an
        // array is judged here by no more than its text shows.
        std::string text = field->getDefault() ? textOf(field, field->getDefault()) : zeroText(field);
        EXPECT_EQ(text, want == "identity" ? identityText(field) : want.empty() ? zeroText(field) : want);
    }
}

TEST_F(qxGfxClassesFile, EveryClassCreatedByNameWithItsDefaults)
{
    int created = 0;
    for (qxMetaObject* meta : library().classes) {
        SCOPED_TRACE(meta->getName());
        for (int i = 0; i < meta->getMetaFieldCount(); ++i) {
            qxMetaField* field = meta->getMetaField(i);
            // Inherited fields are checked when the loop reaches the class that declares them.
            // This keeps each check with its own class and reports a wrong default once instead of
            // again for every derived class.
            if (isLibraryField(field) && field->_parentMetaObject == meta) {
                // A field counts as stored unless kRunTimeOnly says otherwise, so a new run-time
                // field fails here until it is listed there.
                EXPECT_EQ(field->_persistent, !isRunTimeOnly(field)) << keyOf(field);
                expectRegisteredDefault(field);
            }
        }
        qxObject* object = qxCreateInstanceByName(meta->getName());
        if (!object) {
            // Only abstract classes without a proxy cannot be created.
            EXPECT_TRUE(meta->_abstractState);
            EXPECT_EQ(meta->_abstractProxy, nullptr);
            continue;
        }
        ++created;
        EXPECT_TRUE(object->isOfType(meta));
        // A class with a proxy is created as its proxy.
        qxMetaObject* expectedClass = meta->_abstractProxy ? meta->_abstractProxy() : meta;
        EXPECT_EQ(object->getMeta(), expectedClass) << object->getMeta()->getName();
        // A new object comes with one count, owned by whoever created it. The unref at the end of
        // the loop gives it back.
        EXPECT_EQ(object->getRefCount(), 1u);
        // Every field of a new object prints; a field created with its object holds one.
        std::string print = printed(object);
        // The fields are taken from the class that was really created. For a class with a proxy
        // that can be a derived class, which may have fields that the requested class does not
        // know.
        qxMetaObject* actual = object->getMeta();
        for (int i = 0; i < actual->getMetaFieldCount(); ++i) {
            qxMetaField* field = actual->getMetaField(i);
            if (!isLibraryField(field))
                continue;
            // The " = " after the name stops a longer name from passing for a shorter one: the
            // printed line of _vertexArray2 does not satisfy the search for _vertexArray.
            EXPECT_NE(print.find(std::string(field->getFieldName()) + " = "), std::string::npos)
                << keyOf(field) << " printed";
            if (is<qxObjectRefMetaField>(field) && static_cast<qxObjectRefMetaField*>(field)->_construct) {
                EXPECT_NE(static_cast<qxObjectRefMetaField*>(field)->getObject(object), nullptr) << keyOf(field);
            }
        }
        object->unref();
    }
    // The loop accepts abstract classes that yield no object, so without this a registry that
    // created nothing at all could pass. More than 98 / 2 = 49 classes must have produced an
    // object.
    EXPECT_GT(created, kLibraryClassCount / 2);
}

// The Direct3D context's own fields, in declaration order, with their kinds
// and element counts.
struct DeclaredField {
    const char* name;
    const char* kind;
    // 1 for a single value, otherwise what elementCount works out for the array, such as 8 for
    // _textureMatrixEnabled or 16 for _vertexArray.
    int count;
};
// The position of a row is part of what is tested: row i is compared with the i-th field the class
// itself declares. A field inserted in the middle shifts the rows after it, and the total of 147
// in the test has to change together with this table.
const DeclaredField kDxVisualContextFields[] = {
        {"_d3dObj", "qxRawRefMetaField", 1},
        {"_device", "qxRawRefMetaField", 1},
        {"_deviceCaps", "qxRawRefMetaField", 1},
        {"_adapterNumber", "qxIntMetaField", 1},
        {"_deviceParams", "qxRawRefMetaField", 1},
        {"_deviceFlags", "qxUnsignedIntMetaField", 1},
        {"_deviceLost", "qxBoolMetaField", 1},
        {"_dirtyFlags", "qxUnsignedIntMetaField", 1},
        {"_useFixedFunction", "qxBoolMetaField", 1},
        {"_currentTarget", "qxUnsignedIntMetaField", 1},
        {"_currentMultiSampleQuality", "qxUnsignedIntMetaField", 1},
        {"_wnd", "qxRawRefMetaField", 1},
        {"_dc", "qxRawRefMetaField", 1},
        {"_pBufList", "qxRawRefMetaField", 1},
        {"_currentBuf", "qxIntMetaField", 1},
        {"_bVideoFullscreen", "qxBoolMetaField", 1},
        {"_backRenderDestinationHandle", "qxIntMetaField", 1},
        {"_depthStencilFormats", "qxRawRefMetaField", 1},
        {"_desktopDisplayFormat", "qxEnumMetaField", 1},
        {"_clearColor", "qxVec4fMetaField", 1},
        {"_clearDepth", "qxFloatMetaField", 1},
        {"_clearStencil", "qxUnsignedIntMetaField", 1},
        {"_viewportX", "qxIntMetaField", 1},
        {"_viewportY", "qxIntMetaField", 1},
        {"_viewportWidth", "qxIntMetaField", 1},
        {"_viewportHeight", "qxIntMetaField", 1},
        {"_viewportNear", "qxFloatMetaField", 1},
        {"_viewportFar", "qxFloatMetaField", 1},
        {"_viewportClipEnabled", "qxBoolMetaField", 1},
        {"_matrixStacks", "qxRawRefMetaField", 1},
        {"_textureMatrixEnabled", "qxBoolArrayMetaField", 8},
        {"_textureTransformCount", "qxUnsignedCharArrayMetaField", 8},
        {"_textureTransformFlags", "qxUnsignedCharArrayMetaField", 8},
        {"_vertexBlendingEnabled", "qxBoolMetaField", 1},
        {"_numBlendWeights", "qxIntMetaField", 1},
        {"_projectionZscale", "qxFloatMetaField", 1},
        {"_mvmSetToIdentity", "qxBoolMetaField", 1},
        {"_enableMVMRestore", "qxBoolMetaField", 1},
        {"_vertexArray", "qxObjectRefArrayMetaField", 16},
        {"_usesVertexArray2", "qxBoolMetaField", 1},
        {"_indexArray", "qxObjectRefMetaField", 1},
        {"_stripLengthArray", "qxObjectRefMetaField", 1},
        {"_softwareVertexProcessing", "qxBoolMetaField", 1},
        {"_registeredVertexArrays", "qxObjectRefMetaField", 1},
        {"_registeredVertexStreams", "qxObjectRefMetaField", 1},
        {"_registeredIndexArrays", "qxObjectRefMetaField", 1},
        {"_savedVertexArray", "qxObjectRefMetaField", 1},
        {"_savedVertexArray2", "qxObjectRefMetaField", 1},
        {"_savedIndexArray", "qxObjectRefMetaField", 1},
        {"_currentDXVertexShader", "qxUnsignedIntMetaField", 1},
        {"_currentDXFlexibleVertexFormat", "qxUnsignedIntArrayMetaField", 16},
        {"_currentDXVertexDeclaration", "qxRawRefMetaField", 1},
        {"_previousFVF", "qxUnsignedIntMetaField", 1},
        {"_lightingEnabled", "qxBoolMetaField", 1},
        {"_pLightList", "qxRawRefMetaField", 1},
        {"_maxActiveLights", "qxIntMetaField", 1},
        {"_activeLightCount", "qxIntMetaField", 1},
        {"_activeLightLists", "qxObjectRefArrayMetaField", 3},
        {"_sceneAmbient", "qxVec4fMetaField", 1},
        {"_bNormalizeNormalsState", "qxBoolMetaField", 1},
        {"_fixedFunctionState", "qxStructMetaField", 1},
        {"_cullFaceEnabled", "qxBoolMetaField", 1},
        {"_cullFaceMode", "qxEnumMetaField", 1},
        {"_colorMaskR", "qxBoolMetaField", 1},
        {"_colorMaskG", "qxBoolMetaField", 1},
        {"_colorMaskB", "qxBoolMetaField", 1},
        {"_colorMaskA", "qxBoolMetaField", 1},
        {"_blendingEnabled", "qxBoolMetaField", 1},
        {"_srcBlendMode", "qxEnumMetaField", 1},
        {"_destBlendMode", "qxEnumMetaField", 1},
        {"_alphaTestEnabled", "qxBoolMetaField", 1},
        {"_alphaFunc", "qxEnumMetaField", 1},
        {"_alphaRefValue", "qxFloatMetaField", 1},
        {"_shadingMode", "qxEnumMetaField", 1},
        {"_depthTestEnabled", "qxBoolMetaField", 1},
        {"_depthTestFunc", "qxEnumMetaField", 1},
        {"_depthWriteEnabled", "qxBoolMetaField", 1},
        {"_fillMode", "qxEnumMetaField", 1},
        {"_stencilState", "qxBoolMetaField", 1},
        {"_stencilRefVal", "qxUnsignedIntMetaField", 1},
        {"_stencilRMask", "qxUnsignedIntMetaField", 1},
        {"_stencilWMask", "qxUnsignedIntMetaField", 1},
        {"_stencilFunc", "qxUnsignedIntMetaField", 1},
        {"_stencilOpSF", "qxUnsignedIntMetaField", 1},
        {"_stencilOpZP", "qxUnsignedIntMetaField", 1},
        {"_stencilOpZF", "qxUnsignedIntMetaField", 1},
        {"_pTexList", "qxRawRefMetaField", 1},
        {"_currentTexture", "qxIntArrayMetaField", 8},
        {"_texEnable", "qxBoolArrayMetaField", 8},
        {"_textureFormats", "qxRawRefMetaField", 1},
        {"_packedTexParams", "qxUnsignedIntArrayMetaField", 8},
        {"_forceSquareTextures", "qxBoolMetaField", 1},
        {"_prefer16BitTextures", "qxBoolMetaField", 1},
        {"_textureSamplerTable", "qxUnsignedIntArrayMetaField", 8},
        {"_texColorStageType", "qxEnumArrayMetaField", 8},
        {"_texAlphaStageType", "qxEnumArrayMetaField", 8},
        {"_texColorStageFunc", "qxEnumArrayMetaField", 8},
        {"_texAlphaStageFunc", "qxEnumArrayMetaField", 8},
        {"_texColorArgs", "qxRawRefMetaField", 1},
        {"_texAlphaArgs", "qxRawRefMetaField", 1},
        {"_texCoordIndex", "qxIntArrayMetaField", 8},
        {"_texCoordSource", "qxEnumArrayMetaField", 8},
        {"_maxAnisotropy", "qxIntArrayMetaField", 8},
        {"_disableUnusedTextureCoords", "qxBoolMetaField", 1},
        {"_maxTexBlendStage", "qxIntMetaField", 1},
        {"_disableTexCoordSrcCpos", "qxBoolMetaField", 1},
        {"_forceMaxTexStages", "qxIntMetaField", 1},
        {"_maxTexStages", "qxIntMetaField", 1},
        {"_dxTextureStageSetup", "qxObjectRefArrayMetaField", 8},
        {"_disableHardwareSphereMapping", "qxBoolMetaField", 1},
        {"_material", "qxRawRefMetaField", 1},
        {"_globalVertexColor", "qxUnsignedIntMetaField", 1},
        {"_specularEnabled", "qxBoolMetaField", 1},
        {"_fogEnable", "qxBoolMetaField", 1},
        {"_fogDensity", "qxFloatMetaField", 1},
        {"_fogMode", "qxEnumMetaField", 1},
        {"_fogColor", "qxVec4fMetaField", 1},
        {"_fogNear", "qxFloatMetaField", 1},
        {"_fogFar", "qxFloatMetaField", 1},
        {"_pRenderLists", "qxRawRefMetaField", 1},
        {"_currentRenderListHandle", "qxIntMetaField", 1},
        {"_currentDisplayTokens", "qxRawRefMetaField", 1},
        {"_numDisplayTokens", "qxIntMetaField", 1},
        {"_shadowShaderConstants", "qxBoolMetaField", 1},
        {"_pVertexShaders", "qxRawRefMetaField", 1},
        {"_currentVertexShaderHandle", "qxIntMetaField", 1},
        {"_internalVertexShaderHandle", "qxIntMetaField", 1},
        {"_vertexShaderConstants", "qxRawRefMetaField", 1},
        {"_pPixelShaders", "qxRawRefMetaField", 1},
        {"_currentPixelShaderHandle", "qxIntMetaField", 1},
        {"_pixelShaderConstants", "qxRawRefMetaField", 1},
        {"_vertexPipelineMode", "qxEnumMetaField", 1},
        {"_pixelPipelineMode", "qxEnumMetaField", 1},
        {"_nextUnusedPaletteId", "qxUnsignedIntMetaField", 1},
        {"_idOfCurrentPalette", "qxIntMetaField", 1},
        {"_materialVertexColorEmulationState", "qxBoolMetaField", 1},
        {"_forceMaterialVertexColorEmulation", "qxBoolMetaField", 1},
        {"_disableMaterialVertexColorEmulation", "qxBoolMetaField", 1},
        {"_externalDataSemaphore", "qxObjectRefMetaField", 1},
        {"_blendTranspose", "qxMemoryRefMetaField", 1},
        {"_blendShaderManager", "qxObjectRefMetaField", 1},
        {"_gamma", "qxFloatMetaField", 1},
        {"_vectorScratch", "qxObjectRefMetaField", 1},
        {"_matrixScratch", "qxObjectRefMetaField", 1},
        {"_cgContext", "qxRawRefMetaField", 1},
        {"_cgVertexProfile", "qxEnumMetaField", 1},
        {"_cgPixelProfile", "qxEnumMetaField", 1},
};

// The elements of an array field; 1 for any other kind.
int elementCount(qxMetaField* field)
{
    // Array kinds are recognized by the name of their class, as in "qxBoolArrayMetaField". A new
    // array kind without "Array" in its name would be counted as a single value.
    if (!std::strstr(field->getMeta()->getName(), "Array"))
        return 1;
    // Reference arrays know their own count. For other arrays it is derived from the sizes: 32
    // bytes of four-byte integers give 32 / 4 = 8. An element size of 0 gives 0, which matches no
    // row, instead of a division by zero.
    if (isReference(field))
        return static_cast<qxRefMetaField*>(field)->getReferenceCount();
    int size = field->getElementSize();
    return size > 0 ? int(field->_size) / size : 0;
}

TEST_F(qxGfxClassesFile, TheDirect3DContextDeclaresEveryFieldInOrder)
{
    qxMetaObject* meta = qxFindMetaObject("qxDxVisualContext");
    ASSERT_NE(meta, nullptr);
    std::vector<qxMetaField*> own;
    // The class's list of fields includes inherited ones, so those are filtered out while the
    // order of the rest is kept.
    for (int i = 0; i < meta->getMetaFieldCount(); ++i)
        if (meta->getMetaField(i)->_parentMetaObject == meta)
            own.push_back(meta->getMetaField(i));
    constexpr size_t kCount = sizeof kDxVisualContextFields / sizeof kDxVisualContextFields[0];
    // Pinning the length shows when a row was lost or added in the table itself. The assertion
    // after it has to come before the loop, which uses the table's length to index the class's
    // fields.
    EXPECT_EQ(kCount, 147u);
    ASSERT_EQ(own.size(), kCount);
    for (size_t i = 0; i < kCount; ++i) {
        const DeclaredField& want = kDxVisualContextFields[i];
        SCOPED_TRACE(want.name);
        EXPECT_STREQ(own[i]->getFieldName(), want.name) << "field " << i;
        EXPECT_STREQ(own[i]->getMeta()->getName(), want.kind);
        EXPECT_EQ(elementCount(own[i]), want.count);
        // Matches the "*" row of kRunTimeOnly: none of the context's own fields may be persistent.
        EXPECT_FALSE(own[i]->_persistent);
    }
    // An array's default holds every element, not only the first the text shows.
    struct ArrayDefault {
        const char* name;
        uint32_t value;
    };
    // In the defaults table one of these reads -1 and the other 4294967295. As 32-bit words both
    // are 0xFFFFFFFF, so one unsigned comparison serves the signed and the unsigned array.
    for (const ArrayDefault& a : {ArrayDefault{"_currentTexture", 0xFFFFFFFFu}, {"_packedTexParams", 0xFFFFFFFFu}}) {
        SCOPED_TRACE(a.name);
        qxMetaField* field = meta->getMetaFieldByName(a.name);
        ASSERT_NE(field, nullptr);
        ASSERT_NE(field->getDefault(), nullptr);
        // The size is confirmed before the loop reads eight words, 32 bytes, from the default's
        // memory.
        ASSERT_EQ(field->_size, 8u * sizeof(uint32_t));
        const auto* words = static_cast<const uint32_t*>(field->getDefault());
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(words[k], a.value) << "element " << k;
    }
    // The objects created with the context are there in a new one, of their classes.
    qxObject* context = qxCreateInstanceByName("qxDxVisualContext");
    ASSERT_NE(context, nullptr);
    // Pairs each field with the class its object must have. These are the context's own rows
    // marked "constructed" in expectedDefaults, and here the objects themselves are looked at, not
    // just the flag that asks for them.
    const std::pair<const char*, const char*> kCreated[] = {
        {"_registeredVertexArrays", "qxDxVertexArrayList"},
        {"_registeredVertexStreams", "qxNonRefCountedDxVertexStreamList"},
        {"_registeredIndexArrays", "qxDxIndexArrayList"},
        {"_externalDataSemaphore", "qxSemaphore"},
        {"_blendShaderManager", "qxDxVertexBlendingShaderManager"},
        {"_vectorScratch", "qxVec4fList"},
        {"_matrixScratch", "qxMatrix44fList"},
    };
    for (const auto& created : kCreated) {
        SCOPED_TRACE(created.first);
        auto* field = static_cast<qxObjectRefMetaField*>(context->getMeta()->getMetaFieldByName(created.first));
        ASSERT_NE(field, nullptr);
        qxObject* held = field->getObject(context);
        ASSERT_NE(held, nullptr);
        // The check is by type and not by exact name, so an object of a class derived from the
        // named one is accepted too.
        EXPECT_TRUE(held->isOfType(qxFindMetaObject(created.second))) << held->getMeta()->getName();
    }
    context->unref();
}

// Guards the table of defaults itself. The other test starts from a field and looks for its row,
// so a row with a misspelled name would never be used and would go unnoticed there.
TEST_F(qxGfxClassesFile, EveryRowOfTheDefaultsNamesARegisteredField)
{
    for (const auto& row : expectedDefaults()) {
        // The key is cut at its first dot: "qxImage._ps" gives "qxImage" and "_ps", with the + 1
        // stepping over the dot.
        std::string className = row.first.substr(0, row.first.find('.'));
        std::string fieldName = row.first.substr(className.size() + 1);
        qxMetaObject* meta = qxFindMetaObject(className.c_str());
        ASSERT_NE(meta, nullptr) << row.first;
        qxMetaField* field = meta->getMetaFieldByName(fieldName.c_str());
        // Finding the field is not enough, since an inherited one may be found too. The row must
        // name the declaring class, because keyOf builds its keys from that class.
        EXPECT_TRUE(field && field->_parentMetaObject == meta) << row.first << " is not a field of its class";
    }
}

// Writes an object of the class, its fields filled, in both byte orders and
// reads it back; answers false when a file could not be written or read (as
// the expected failure allows) and adds the values set.
bool roundTripsFilled(qxMetaObject* meta, const char* anyObjectClass, bool mayFail, int* values)
{
    qxObject* object = qxCreateInstanceByName(meta->getName());
    if (!object)
        return true;
    // The created class differs from the requested one when a proxy stands in for it. The file
    // names and the class expected after reading follow the created class.
    std::string created = object->getMeta()->getName();
    SCOPED_TRACE(std::string(meta->getName()) + " as " + created + ", any object a " + anyObjectClass);
    *values += fillValues(object, anyObjectClass);
    std::string recorded = recordedName(object->getMeta());
    qxMetaObject* recordedClass = qxFindMetaObject(recorded.c_str());
    // Fields past this count belong to the derived class and do not reach the file. The recorded
    // class's fields come first in the derived class, so the same index finds them on the object's
    // own class. An unknown recorded class gives 0, and the search below does nothing.
    int recordedFields = recordedClass ? recordedClass->getMetaFieldCount() : 0;
    std::string paths[2];
    // Both files are written before the completion steps further down touch the original, so the
    // two byte orders start from the same values and the words searched for are those that were
    // written.
    for (int swap = 0; swap < 2; ++swap) {
        paths[swap] = tempPath(created + (swap ? "_swapped.qxb" : ".qxb"));
        std::string bytes = writeObject(object, paths[swap], swap != 0);
        EXPECT_FALSE(bytes.empty()) << "written";
        // The closing zero byte belongs to the search, so the end of the name is checked as well:
        // "qxVertexArray" would not be found in a file that holds just "qxVertexArray2".
        EXPECT_NE(bytes.find(recorded + '\0'), std::string::npos) << "recorded as " << recorded;
        // When a class is written under its generic name, its own name must not appear in the file
        // as well. For a class recorded under its own name this check would contradict the one
        // above.
        if (recorded != created) {
            EXPECT_EQ(bytes.find(created + '\0'), std::string::npos) << "not recorded as " << created;
        }
        // Each stored integer is in the file in the writer's byte order.
        for (int i = 0; i < recordedFields; ++i) {
            qxMetaField* field = object->getMeta()->getMetaField(i);
            if (!isStored(field) || !isLibraryField(field) || !isWord(field))
                continue;
            // Takes the value as the machine holds it. A four-byte integer at field index 2 was
            // filled with the bytes 13 24 35 46 in hexadecimal, so the swapped file has to contain
            // 46 35 24 13.
            std::string value(static_cast<const char*>(field->fieldAddress(object)), field->_size);
            if (swap)
                value.assign(value.rbegin(), value.rend());
            // The search covers the whole file, so it proves that the word is present in the right
            // byte order, not that it stands in the right place. The comparison after reading back
            // covers the place.
            EXPECT_NE(bytes.find(value), std::string::npos) << keyOf(field) << (swap ? ", swapped" : "");
        }
    }
    // What the completion of a read does to an object (an image takes its
    // name block as its name, for one) is done to the original as well.
    object->afterFieldsRead();
    object->postProcessRead();
    bool ok = true;
    for (int swap = 0; swap < 2; ++swap) {
        SCOPED_TRACE(swap ? "other byte order" : "machine byte order");
        std::string failure;
        qxObject* back = readObject(paths[swap], &failure);
        // Removed straight after the read, before any check, so that a failed read leaves no file
        // behind either.
        std::remove(paths[swap].c_str());
        if (!back) {
            // The result turns false whatever the caller allowed; mayFail just decides whether the
            // failure is also reported here.
            ok = false;
            EXPECT_TRUE(mayFail) << failure;
            continue;
        }
        // The generic name in the file must lead back to the class the object had: a qxDx8Image is
        // recorded as "qxImage" and has to be read as a qxDx8Image again.
        EXPECT_STREQ(back->getMeta()->getName(), created.c_str());
        // An object written under its generic class keeps that class's
        // fields; the back end's own come back as a new object has them
        // (they describe the device's resources).
        qxMetaObject* written = qxFindMetaObject(recorded.c_str());
        EXPECT_NE(written, nullptr);
        if (written && back->getMeta() == object->getMeta()) {
            // Splits the fields in two. Those below this index were in the file and must equal the
            // original's; those from it on were not and must equal a new object's. For a class
            // recorded under its own name the first part covers all its fields and the second is
            // empty.
            int shared = written->getMetaFieldCount();
            expectEqualFields(object, back, 0, shared);
            qxObject* fresh = qxCreateInstanceByName(created.c_str());
            EXPECT_NE(fresh, nullptr);
            if (fresh) {
                expectEqualFields(fresh, back, shared, back->getMeta()->getMetaFieldCount());
                fresh->unref();
            }
        }
        back->unref();
    }
    object->unref();
    return ok;
}

TEST_F(qxGfxClassesFile, EveryCreatableClassRoundTripsInBothByteOrders)
{
    // A class is written unless it cannot be created by name (an abstract
    // class without a proxy); what is created for an abstract or proxied
    // class is the object that is written. References to any object refer
    // to a plain qxObject; a class with a known fault of the file is also
    // written with them referring to a named object, which must succeed.
    int classes = 0;
    int values = 0;
    for (qxMetaObject* meta : library().classes) {
        // Created just to see whether the class can be. roundTripsFilled also answers true when it
        // gets no object, so without this probe a class that was never written would be counted as
        // a success.
        qxObject* probe = qxCreateInstanceByName(meta->getName());
        if (!probe)
            continue;
        probe->unref();
        ++classes;
        // "Any object" references hold a plain qxObject: the class the file lists last.
        EXPECT_TRUE(roundTripsFilled(meta, "qxObject", false, &values)) << meta->getName();
    }
    EXPECT_GT(classes, kLibraryClassCount / 2);
    // Shows that the filling did its work. If fillValues skipped everything, objects with nothing
    // but defaults would still compare equal after the round trip. The bound asks for more than
    // two values per class on average.
    EXPECT_GT(values, 2 * classes) << "most classes carry values of their own";
}

TEST_F(qxGfxClassesFile, CompoundElementsKeepTheirWordsInBothByteOrders)
{
    struct Case {
        const char* list;
        const char* fields[3];
    };
    // The member names are given in storage order. The loop below expects them at offsets 0, 4 and
    // 8 with four bytes each, which makes up the element size of 12.
    const Case kCases[] = {
        {"qxTrackedElementList", {"which", "place", "arg0"}},
        {"qxVertexBlendShaderCapsInfoList", {"_shaderCaps", "_shaderHandle", "_maxPaletteSize"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.list);
        auto* list = static_cast<qxDataList*>(qxCreateInstanceByName(c.list));
        ASSERT_NE(list, nullptr);
        auto* data = static_cast<qxMemoryRefMetaField*>(list->getMeta()->getMetaFieldByName("_data"));
        ASSERT_NE(data, nullptr);
        ASSERT_NE(data->_memType, nullptr);
        auto* element = static_cast<qxCompoundMetaField*>(data->_memType);
        ASSERT_TRUE(element->isOfType(qxCompoundMetaField::getMetaObject()));
        EXPECT_EQ(element->getElementSize(), 12);
        EXPECT_EQ(element->getTypePrototype(), element) << "the list's elements are described by the prototype";
        // The prototype is its own entry in the registry: its type index equals its internal
        // index, and looking that number up gives the same pointer back. Index 0 is valid, so only
        // a negative one means that it is not registered.
        EXPECT_GE(element->_internalIndex, 0);
        EXPECT_EQ(element->_typeIndex, element->_internalIndex);
        EXPECT_EQ(qxGetFieldTypePrototype(element->_internalIndex), element);
        ASSERT_EQ(element->getFieldCount(), 3);
        for (int k = 0; k < 3; ++k) {
            EXPECT_STREQ(element->getFieldAt(k)->getFieldName(), c.fields[k]);
            EXPECT_EQ(element->getFieldAt(k)->_offset, 4 * k);
            EXPECT_EQ(element->getFieldAt(k)->_size, 4);
        }
        EXPECT_EQ(list->getElementSize(), 12);
        // The values are chosen to show mistakes: negative numbers, the largest positive one, and
        // 0x01020304, whose four bytes all differ and which turns into 0x04030201 when swapped.
        const int32_t records[2][3] = {{3, -7, 0x01020304}, {-1, 0x7FFFFFFF, 12}};
        ASSERT_EQ(list->appendElements(2, records, 12), kSuccess);
        for (bool swap : {false, true}) {
            SCOPED_TRACE(swap);
            std::string bytes, failure;
            qxObject* back = roundTrip(list, swap, &bytes, &failure);
            ASSERT_NE(back, nullptr) << failure;
            // In the file each member is a word of the writer's byte order.
            std::string words;
            // Builds the 24 bytes expected in the file, two records of three words with nothing
            // between them. In the swapped file the last member, 12, stands as the word
            // 0x0C000000.
            for (const auto& record : records)
                for (int32_t member : record) {
                    uint32_t w = uint32_t(member);
                    if (swap)
                        w = __builtin_bswap32(w);
                    words.append(reinterpret_cast<const char*>(&w), 4);
                }
            EXPECT_NE(bytes.find(words), std::string::npos);
            auto* read = static_cast<qxDataList*>(back);
            ASSERT_EQ(read->_count, 2);
            // Whichever byte order the file had, the elements in memory are back in the machine's
            // own order and equal the records as they were appended.
            EXPECT_EQ(std::memcmp(read->_data, records, sizeof records), 0);
            back->unref();
        }
        list->unref();
    }
    // The "which" word names a CONTEXT_TRACKABLE value.
    auto* tracked = static_cast<qxCompoundMetaField*>(qxTrackedElementMetaField::prototype());
    ASSERT_NE(tracked, nullptr);
    auto* which = static_cast<qxEnumMetaField*>(tracked->getField("which"));
    ASSERT_NE(which, nullptr);
    // The field keeps the function that supplies its enum. Comparing the function's address
    // identifies the enum without calling it.
    EXPECT_EQ(which->_getMetaEnumFunction, &getMetaEnum_CONTEXT_TRACKABLE);
}
