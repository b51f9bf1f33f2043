/*
 * Checks the class registry of the graphics layers and the state that new objects start with.
 * Objects are made by class name or through a class's own instantiateFromPool, then compared with
 * expected concrete types, field metadata and default values. Two tables drive the broad checks,
 * and the remaining tests look closely at images, visual contexts, the disable extension and a
 * redeclared list field. Registration and field descriptions are shared by the whole process, so a
 * test that changes a description has to put it back. Created objects start with one reference,
 * which the tests give up with unref.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qxDx8Classes.h"
#include "qxGfxEnums.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxTypedMetaFields.h"

namespace {

// One row pairs a requested class name with the name the created object reports. The two differ
// where a concrete class stands in: asking for qxVertexArray yields a qxDx8VertexArray1_1.
struct ClassCase {
    const char* name;
    const char* createdAs;  // null: the class cannot be created
};

// Every class of the two layers: what creating it by name yields.
const ClassCase kClasses[] = {
    {"qxCapabilityManager", nullptr},
    {"qxVisualContextCapabilityManager", "qxVisualContextCapabilityManager"},
    {"qxGenericCapabilityManager", "qxGenericCapabilityManager"},
    {"qxFileCapabilityManager", "qxFileCapabilityManager"},
    {"qxConsoleACapabilityManager", "qxConsoleACapabilityManager"},
    {"qxConsoleBCapabilityManager", "qxConsoleBCapabilityManager"},
    {"qxConsoleCCapabilityManager", "qxConsoleCCapabilityManager"},
    {"qxVisualContext", "qxDx8VisualContext"},
    {"qxVisualContextList", "qxVisualContextList"},
    {"qxMatrix44fPointerList", "qxMatrix44fPointerList"},
    {"qxVertexArray", "qxDx8VertexArray1_1"},
    {"qxVertexArray1_1", "qxDx8VertexArray1_1"},
    {"qxVertexArrayList", "qxVertexArrayList"},
    {"qxVertexArray2", "qxDx8VertexArray2"},
    {"qxVertexArray2List", "qxVertexArray2List"},
    {"qxVertexArray2Helper", "qxVertexArray2Helper"},
    {"qxVertexStream", "qxDx8VertexStream"},
    {"qxVertexData", "qxVertexData"},
    {"qxVertexDataList", "qxVertexDataList"},
    {"qxIndexArray", "qxDx8IndexArray"},
    {"qxPrimLengthArray", "qxPrimLengthArray1_1"},
    {"qxPrimLengthArray1_1", "qxPrimLengthArray1_1"},
    {"qxParticleArray", "qxParticleArray"},
    {"qxParticleArrayHelper", "qxParticleArrayHelper"},
    {"qxParticleFormat", "qxParticleFormat"},
    {"qxPointSpriteExt", "qxDx8PointSpriteExt"},
    {"qxUserUCodeExt", nullptr},
    {"qxScissorExt", nullptr},
    {"qxMultiTextureExt", "qxDx8MultiTextureExt"},
    {"qxLineWidthExt", nullptr},
    {"qxDisableExt", "qxDx8DisableExt"},
    {"qxDecalExt", "qxDx8DecalExt"},
    {"qxBlendEquationExt", nullptr},
    {"qxImage", "qxDx8Image"},
    {"qxMemoryImage", nullptr},
    {"qxFileImage", nullptr},
    {"qxImageList", "qxImageList"},
    {"qxImageUtils", nullptr},
    {"qxImageConvert", "qxDxImageConvert"},
    {"qxImageLoader", nullptr},
    {"qxClut", "qxClut"},
    {"qxExternalImageEntry", "qxExternalImageEntry"},
    {"qxFileImagePng", "qxFileImagePng"},
    {"qxTgaLoader", "qxTgaLoader"},
    {"qxTrackedElementList", "qxTrackedElementList"},
    {"qxCustomState", nullptr},
    {"qxCustomVectorState", "qxCustomVectorState"},
    {"qxCustomMatrixState", "qxCustomMatrixState"},
    {"qxCustomVectorStateList", "qxCustomVectorStateList"},
    {"qxCustomMatrixStateList", "qxCustomMatrixStateList"},
    {"qxCustomStateField", "qxCustomStateField"},
    {"qxCustomStateFieldList", "qxCustomStateFieldList"},
    {"qxCustomStateCollection", "qxCustomStateCollection"},
    {"qxCustomStateCollectionList", "qxCustomStateCollectionList"},
    {"qxGfxShaderConstant", "qxGfxShaderConstant"},
    {"qxGfxShaderConstantList", "qxGfxShaderConstantList"},
    {"qxGfxStateModifierList", "qxGfxStateModifierList"},
    {"qxGfxShaderDefine", "qxGfxShaderDefine"},
    {"qxGfxShaderDefineList", "qxGfxShaderDefineList"},
    {"qxTextureSamplerSource", "qxTextureSamplerSource"},
    {"qxTextureSamplerSourceList", "qxTextureSamplerSourceList"},
    {"qxEnumHelper", "qxEnumHelper"},
    {"qxDxVisualContext", "qxDx8VisualContext"},
    {"qxDx8VisualContext", "qxDx8VisualContext"},
    {"qxDxVertexArray1_1", "qxDx8VertexArray1_1"},
    {"qxDx8VertexArray1_1", "qxDx8VertexArray1_1"},
    {"qxDxVertexArray2", "qxDx8VertexArray2"},
    {"qxDx8VertexArray2", "qxDx8VertexArray2"},
    {"qxDxVertexStream", "qxDx8VertexStream"},
    {"qxDx8VertexStream", "qxDx8VertexStream"},
    {"qxDxIndexArray", "qxDx8IndexArray"},
    {"qxDx8IndexArray", "qxDx8IndexArray"},
    {"qxDxVertexBlendingShaderManager", "qxDx8VertexBlendingShaderManager"},
    {"qxDx8VertexBlendingShaderManager", "qxDx8VertexBlendingShaderManager"},
    {"qxVertexBlendShaderCapsInfoList", "qxVertexBlendShaderCapsInfoList"},
    {"qxVertexBlendShaderCapsInfoListList", "qxVertexBlendShaderCapsInfoListList"},
    {"qxDxInternalLightList", "qxDxInternalLightList"},
    {"qxDx8InternalLightList", "qxDx8InternalLightList"},
    {"qxDxVertexArrayList", "qxDxVertexArrayList"},
    {"qxDx8VertexArrayList", "qxDx8VertexArrayList"},
    {"qxDxIndexArrayList", "qxDxIndexArrayList"},
    {"qxDx8IndexArrayList", "qxDx8IndexArrayList"},
    {"qxNonRefCountedDxVertexStreamList", "qxNonRefCountedDxVertexStreamList"},
    {"qxNonRefCountedDxVertexArray2List", "qxNonRefCountedDxVertexArray2List"},
    {"qxDxVertexArray2List", "qxDxVertexArray2List"},
    {"qxDxPointSpriteExt", "qxDx8PointSpriteExt"},
    {"qxDx8PointSpriteExt", "qxDx8PointSpriteExt"},
    {"qxDxMultiTextureExt", "qxDx8MultiTextureExt"},
    {"qxDx8MultiTextureExt", "qxDx8MultiTextureExt"},
    {"qxDxDisableExt", "qxDx8DisableExt"},
    {"qxDx8DisableExt", "qxDx8DisableExt"},
    {"qxDx8DecalExt", "qxDx8DecalExt"},
    {"qxDxImageUtils", "qxDxImageUtils"},
    {"qxDxImageConvert", "qxDxImageConvert"},
    {"qxDxImage", "qxDx8Image"},
    {"qxDx8Image", "qxDx8Image"},
};

// Field defaults as text of the kit's printer of one field.
std::string defaultText(qxObject* object, const char* fieldName)
{
    // The lookup uses the object's actual class, not the name it was requested by. A row for
    // qxVisualContext is therefore searched on qxDx8VisualContext, which has to expose the
    // inherited field too.
    qxMetaField* field = object->getMeta()->getMetaFieldByName(fieldName);
    // No expected text in the table equals this marker, so a missing field shows up as a readable
    // mismatch.
    if (!field)
        return "<no field>";
    qxStringRef text = qxStringRef::null();
    field->writeTextField(&text, object, nullptr);
    // A null string reference becomes empty text, because building a std::string from a null
    // pointer is undefined. The copy also frees the caller from the lifetime of the local
    // reference.
    std::string result = text.isNull() ? "" : text.c_str();
    return result;
}

}  // namespace

// Takes each row through registration, creation, concrete type, inheritance and reference count. A
// failing ASSERT leaves the whole test, so the rows after it go unchecked, while a failing EXPECT
// lets the loop continue.
TEST(qxGfxClasses, EveryClassCreatedByName)
{
    qxRegisterGfxClasses();
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.name);
        qxMetaObject* meta = qxFindMetaObject(c.name);
        ASSERT_NE(meta, nullptr) << "registered";
        qxObject* object = qxCreateInstanceByName(c.name);
        // A class that cannot be created must still be registered; just the creation yields null.
        // That is why the meta object is asserted before this branch.
        if (!c.createdAs) {
            EXPECT_EQ(object, nullptr);
            continue;
        }
        ASSERT_NE(object, nullptr);
        EXPECT_STREQ(object->getMeta()->getName(), c.createdAs);
        EXPECT_TRUE(object->isOfType(meta));
        EXPECT_EQ(object->getRefCount(), 1u);
        object->unref();
    }
}

// The count is taken after the first call, because an earlier test in the same process may or may
// not have registered the classes already. Only the second call has to leave it unchanged.
TEST(qxGfxClasses, RegisteringTwiceAddsNothing)
{
    qxRegisterGfxClasses();
    int before = qxGetMetaObjectCount();
    qxRegisterGfxClasses();
    EXPECT_EQ(qxGetMetaObjectCount(), before);
    EXPECT_EQ(qxCapabilityManager::instantiateFromPool(nullptr), nullptr) << "abstract, no proxy";
}

TEST(qxGfxClasses, ImageDefaultsAndFieldOrder)
{
    qxImage* image = qxImage::instantiateFromPool(nullptr);
    ASSERT_NE(image, nullptr);
    // The typed factory substitutes the concrete class just as creation by name does.
    EXPECT_STREQ(image->getMeta()->getName(), "qxDx8Image");
    EXPECT_EQ(image->_pfmt, QX_GFX_TEXTURE_FORMAT_RGBA_8888_32);
    EXPECT_EQ(image->_order, 100u);
    EXPECT_EQ(image->_ps, 1u);
    EXPECT_EQ(image->_imageSize, -2);
    EXPECT_EQ(image->_bytesPerRow, -1);
    EXPECT_TRUE(image->_localImage);
    // The static_cast is unchecked, so it relies on _pfmt being described by an enum field. A null
    // lookup stays null through the cast and is caught by the assertion below.
    auto* format = static_cast<qxEnumMetaField*>(qxImage::getMetaObject()->getMetaFieldByName("_pfmt"));
    ASSERT_NE(format, nullptr);
    // Comparing the accessor's address ties the field to this particular enum, not merely to some
    // enum type.
    EXPECT_EQ(format->_getMetaEnumFunction, &getMetaEnum_QX_GFX_TEXTURE_FORMAT);

    const char* const kOrder[] = {"_px", "_py", "_pz", "_ps", "_order", "_bitsRed", "_bitsGrn",
                                  "_bitsBlu", "_bitsAlpha", "_pfmt", "_imageSize", "_pImage", "_pName",
                                  "_localImage", "_bitsInt", "_pClut", "_bitsIdx", "_bytesPerRow",
                                  "_compressed", "_bitsDepth", "_pNameString"};
    qxMetaObject* meta = qxImage::getMetaObject();
    // Inherited fields come first, so the class's own 21 are the last ones. With 25 fields in
    // total, first is 4 and the loop covers 4 to 24. Appending a field without updating kOrder and
    // both counts shifts the window, and the first comparison would meet _py instead of _px.
    int first = meta->getMetaFieldCount() - 21;
    for (int i = 0; i < 21; ++i) {
        qxMetaField* field = meta->getMetaField(first + i);
        EXPECT_STREQ(field->getFieldName(), kOrder[i]);
        EXPECT_TRUE(field->_persistent) << kOrder[i];
    }
    auto* pixels = static_cast<qxMemoryRefMetaField*>(meta->getMetaFieldByName("_pImage"));
    ASSERT_NE(pixels->getAlignmentType(), nullptr);
    EXPECT_STREQ(pixels->getAlignmentType(), "ImageData");
    // Pixel blocks come 128-byte aligned.
    pixels->_memSize = 4096;
    qxImage* second = qxImage::instantiateFromPool(nullptr);
    // The field description is shared by later images, so the size goes back to zero before any
    // assertion can leave the test. The image created just above has already used the 4096.
    pixels->_memSize = 0;
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second->_pImage, nullptr);
    // The remainder is zero only for multiples of 128: address 4224 is 33 times 128 and passes,
    // while 4160 leaves 64 and fails.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(second->_pImage) % 128, 0u);
    second->unref();
    image->unref();
}

TEST(qxGfxClasses, DefaultsOfOtherClasses)
{
    // The text is what the field printer produces, so a float needs its six decimals, as in
    // 1.000000, and a flag reads true or false. The last member is the expected persistence flag
    // of the field itself.
    struct FieldCase {
        const char* className;
        const char* field;
        const char* text;
        bool persistent;
    };
    const FieldCase kCases[] = {
        {"qxVisualContext", "_scissorType", "0", true},
        {"qxVisualContext", "_viewMatrixDirty", "true", false},
        {"qxVisualContext", "_renderingTime", "0", false},
        {"qxVertexData", "_componentSize", "1", true},
        {"qxVertexStream", "_primitive", "0", true},
        {"qxPrimLengthArray1_1", "_dataSize", "32", true},
        {"qxParticleFormat", "_spriteType", "1", true},
        {"qxParticleArray", "_particleLifeEnd", "1.000000", true},
        {"qxGfxShaderConstant", "_vectorWidth", "4", true},
        {"qxGfxShaderConstant", "_stateFieldHandle", "-1", true},
        {"qxGfxShaderDefine", "_enabledState", "true", true},
        {"qxPointSpriteExt", "_spriteSize", "1.000000", false},
        {"qxDxVertexBlendingShaderManager", "_maxTotalLights", "-1", true},
        {"qxDxPointSpriteExt", "_maxSize", "64.000000", true},
        {"qxDxVertexStream", "_vertexBlendingState", "1", true},
    };
    qxRegisterGfxClasses();
    for (const FieldCase& c : kCases) {
        SCOPED_TRACE(std::string(c.className) + "." + c.field);
        qxObject* object = qxCreateInstanceByName(c.className);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(defaultText(object, c.field), c.text);
        EXPECT_EQ(object->getMeta()->getMetaFieldByName(c.field)->_persistent, c.persistent);
        object->unref();
    }
    // A context takes its place in the process-wide list when it is made; the
    // field's own default is -1.
    qxMetaField* index = qxVisualContext::getMetaObject()->getMetaFieldByName("_contextIndex");
    ASSERT_NE(index, nullptr);
    ASSERT_NE(index->getDefault(), nullptr);
    // The default comes back as an untyped pointer, so the cast must match the field's stored
    // type. It is read from the description because a live context has already replaced the -1.
    EXPECT_EQ(*static_cast<const int32_t*>(index->getDefault()), -1);
    EXPECT_TRUE(index->_persistent);
    // The back end's construction gives a context its place in the context list.
    qxVisualContext* first = qxVisualContext::instantiateFromPool(nullptr);
    qxVisualContext* second = qxVisualContext::instantiateFromPool(nullptr);
    ASSERT_TRUE(first && second);
    // The exact index depends on contexts made earlier in the process, so only its sign is checked
    // here. The second context, made while the first is still alive, must take the next place: 3
    // is followed by 4.
    EXPECT_GE(first->_contextIndex, 0);
    EXPECT_EQ(second->_contextIndex, first->_contextIndex + 1);
    second->unref();
    first->unref();
    // Every own field of the point-sprite extension is run-time only.
    qxMetaObject* sprite = qxPointSpriteExt::getMetaObject();
    // Subtracting the base class's count leaves the fields this class adds, which sit at the end.
    // If the base had 3, the total would be 21 and the loop would cover 3 to 20. The check stays
    // on this class because qxDxPointSpriteExt has a persistent field, _maxSize.
    int own = sprite->getMetaFieldCount() - qxContextExt::getMetaObject()->getMetaFieldCount();
    EXPECT_EQ(own, 18);
    for (int i = sprite->getMetaFieldCount() - own; i < sprite->getMetaFieldCount(); ++i)
        EXPECT_FALSE(sprite->getMetaField(i)->_persistent) << sprite->getMetaField(i)->getFieldName();
}

TEST(qxGfxClasses, VisualContextOwnsItsStateLists)
{
    qxVisualContext* context = qxVisualContext::instantiateFromPool(nullptr);
    ASSERT_NE(context, nullptr);
    EXPECT_NE(context->_customStates, nullptr);
    EXPECT_NE(context->_customFields, nullptr);
    for (qxVertexArray2* slot : context->_vertexArray2)
        EXPECT_EQ(slot, nullptr);
    qxMatrix44f identity;
    identity.makeIdentity();
    // Exact comparison suits floats here, since an identity matrix holds only 0 and 1.
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(context->_viewMatrixInverse.m[k], identity.m[k]);
    // Extensions by class name: created once, then found.
    qxContextExt* disable = context->getExtension("qxDisableExt");
    ASSERT_NE(disable, nullptr);
    EXPECT_STREQ(disable->getMeta()->getName(), "qxDx8DisableExt");
    // The same pointer must come back, so a repeated request reuses the attached instance. The
    // test never unrefs it and releases only the context.
    EXPECT_EQ(context->getExtension("qxDisableExt"), disable);
    EXPECT_EQ(context->getExtension("qxLineWidthExt"), nullptr) << "no implementation";
    EXPECT_EQ(context->getExtension("qxImage"), nullptr) << "not an extension";
    ASSERT_NE(context->_pExtInstances, nullptr);
    // Two requests for the same extension and two refused ones leave a single entry, so a refused
    // name attaches nothing.
    EXPECT_EQ(context->_pExtInstances->getCount(), 1); // one attached; _iNumExts counts the extension classes
    context->unref();
}

// getDisableState has three answers: 0 for clear, 1 for set and -1 for a state outside 0 to 9.
// Since -1 counts as true in a condition, callers must compare the value instead of testing it as
// a flag.
TEST(qxGfxClasses, DisableFlags)
{
    // The cast is unchecked and relies on the created qxDx8DisableExt deriving from
    // qxDxDisableExt, which the class table test confirms.
    qxDxDisableExt* ext = static_cast<qxDxDisableExt*>(qxCreateInstanceByName("qxDisableExt"));
    ASSERT_NE(ext, nullptr);
    for (int state = 0; state < 10; ++state)
        EXPECT_EQ(ext->getDisableState(state), 0);
    EXPECT_EQ(ext->getDisableState(12), -1);
    EXPECT_EQ(ext->getDisableState(-1), -1);
    ext->setDisableState(QX_GFX_DISABLE_FOG, true);
    // Ten is the first index past the end, so it catches a bound check that is off by one.
    ext->setDisableState(10, true);  // ignored
    EXPECT_EQ(ext->getDisableState(QX_GFX_DISABLE_FOG), 1);
    EXPECT_EQ(ext->getDisableState(10), -1);
    ext->setDisableState(QX_GFX_DISABLE_FOG, false);
    ext->unref();
}

// Both classes describe a field named _lengthData, and a lookup on the derived class must find its
// own version. The element size differs, 4 bytes against 1, so a 12-byte block would hold 3
// elements by one description and 12 by the other.
TEST(qxGfxClasses, ListFieldsWithTheirOwnElements)
{
    qxMetaField* lengths = qxPrimLengthArray1_1::getMetaObject()->getMetaFieldByName("_lengthData");
    qxMetaField* inherited = qxPrimLengthArray::getMetaObject()->getMetaFieldByName("_lengthData");
    ASSERT_NE(lengths, nullptr);
    EXPECT_NE(lengths, inherited);
    EXPECT_EQ(static_cast<qxMemoryRefMetaField*>(lengths)->_memType->getSize(), 4);
    EXPECT_EQ(static_cast<qxMemoryRefMetaField*>(inherited)->_memType->getSize(), 1);
}
