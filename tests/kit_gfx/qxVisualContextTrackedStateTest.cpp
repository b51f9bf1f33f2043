// Tracked state names on the visual context: normalisation, built-in and
// custom states, the custom-state registry and its slot reuse, the cached
// index of a shader constant, the default input and sampler lists, and the
// constant bindings in a kit object file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "qxGfxClasses.h"
#include "qxGfxEnums.h"
#include "qxMathMetaFields.h"
#include "qxMetaObject.h"
#include "qxQXBFile.h"
#include "qxRecordingVisualContext.h"
#include "qxTypedMetaFields.h"
#include "qxVertexStream.h"

// A state object of the application: two vectors, a matrix and a field no state reads.
class TrackedLampState : public qxCustomState {
    QX_DECLARE_CLASS(TrackedLampState, qxCustomState)

public:
    // State names drop underscores and capitals, so this field is looked up as "glowcolour" after
    // the name of its collection.
    qxVec4f _glow_Colour;
    int _flickerCount;
    qxVec4f _Tint;
    qxMatrix44f _frame;
};

// The tests count states in this order. In the first collection _glow_Colour is 47, _Tint 48 and
// _frame 49, as the int field takes no number.
QX_BEGIN_FIELDS(TrackedLampState)
    QX_FIELD(_glow_Colour, qxVec4fMetaField)
    QX_FIELD(_flickerCount, qxIntMetaField)
    QX_FIELD(_Tint, qxVec4fMetaField)
    QX_FIELD(_frame, qxMatrix44fMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(TrackedLampState)

namespace {

// Takes over the one reference the caller already has: it adds none and gives that one back at the
// end of the scope, also when an ASSERT leaves the test early. A copy would release the same
// reference twice.
template <class T>
struct Held {
    T* object;
    explicit Held(T* o) : object(o) {}
    ~Held()
    {
        if (object)
            object->unref();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    T* operator->() const { return object; }
    T* get() const { return object; }
};

class TrackedStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vc = qxRecordingVisualContext::instantiateFromPool(nullptr);
        ASSERT_NE(vc, nullptr);
    }
    void TearDown() override
    {
        // A fatal ASSERT in SetUp skips the test body but TearDown still runs, so the pointer can
        // be null here.
        if (vc)
            vc->unref();
    }
    // n lamp objects, registered under the name; answers the collection index.
    int registerLamps(const char* name, int n)
    {
        std::vector<qxObject*> lamps;
        for (int i = 0; i < n; ++i) {
            auto* lamp = TrackedLampState::instantiateFromPool(nullptr);
            // The x value carries the position of the lamp, so a test can tell which element it
            // got back.
            lamp->_glow_Colour = qxVec4f(float(i), 0, 0, 1);
            lamps.push_back(lamp);
        }
        const int index = vc->registerCustomStateCollection(lamps.data(), n, name);
        // A collection takes references of its own, so these can go; after a refused registration
        // this frees the lamps.
        for (qxObject* o : lamps)
            o->unref();
        return index;
    }
    qxRecordingVisualContext* vc = nullptr;
};

TEST_F(TrackedStateTest, NamesAreNormalisedAndEveryBuiltInStateResolvesToItsIndex)
{
    // Lookup lowers the case and drops underscores before comparing: "Material_.Am_bient" becomes
    // "material.ambient", which is 2. A trailing space is kept and so matches nothing, and a group
    // name without its field is no state either.
    struct Case {
        const char* name;
        int index;
    } cases[] = {
        {"material.ambient", 2},
        {"MATERIAL.AMBIENT", 2},
        {"Material_.Am_bient", 2},
        {"material.ambient ", -1},
        {"material", -1},
        {"", -1},
        {"constant.zero", 0},
        {"LightModel.LightingAmbient_NonSpot", 35},
        {"matrix.blending", 46},
        {"matrix.mvp", 44},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vc->getStateIndex(c.name), c.index) << c.name;
    EXPECT_EQ(vc->getStateIndex(nullptr), -1);
    for (int i = 0; i < kQxGfxBuiltInStateCount; ++i)
        EXPECT_EQ(vc->getStateIndex(qxGfxBuiltInStateName(i)), i) << qxGfxBuiltInStateName(i);
    EXPECT_EQ(qxGfxBuiltInStateName(47), nullptr);
    EXPECT_EQ(qxGfxBuiltInStateName(-1), nullptr);

    // Equal names are one interned text.
    qxStringRef a = qxGfxNormalizeStateName("Fog_.Col_or");
    qxStringRef b = qxGfxNormalizeStateName("fog.color");
    // The pointers are compared, not the characters: two spellings that normalise alike must share
    // one string.
    EXPECT_EQ(a.get(), b.get());
    EXPECT_STREQ(a.c_str(), "fog.color") << "the point stays";
    a.release();
    b.release();
}

TEST_F(TrackedStateTest, StateTypesAreVectorsThenMatricesThenTheCustomFieldsClass)
{
    EXPECT_EQ(vc->getStateType(0), qxVec4fMetaField::getMetaObject());
    EXPECT_EQ(vc->getStateType(39), qxVec4fMetaField::getMetaObject());
    EXPECT_EQ(vc->getStateType(40), qxMatrix44fMetaField::getMetaObject());
    EXPECT_EQ(vc->getStateType(46), qxMatrix44fMetaField::getMetaObject());
    EXPECT_EQ(vc->getStateType(47), nullptr) << "no custom state yet";
    EXPECT_EQ(vc->getStateType(-1), nullptr);

    // Two lamps still give three states, because states come from the fields of the class and not
    // from the number of objects. 47 + 3 makes 50 the first unused number.
    ASSERT_EQ(registerLamps("Lamps", 2), 0);
    EXPECT_EQ(vc->getStateType(47), qxVec4fMetaField::getMetaObject());
    EXPECT_EQ(vc->getStateType(49), qxMatrix44fMetaField::getMetaObject());
    EXPECT_EQ(vc->getStateType(50), nullptr);
}

TEST_F(TrackedStateTest, ACollectionNamesOneStatePerVectorOrMatrixFieldInFieldOrder)
{
    ASSERT_EQ(registerLamps("My_Lamps", 3), 0);
    EXPECT_EQ(vc->getStateIndex("mylamps.glowcolour"), 47);
    EXPECT_EQ(vc->getStateIndex("MY_LAMPS.GLOW_COLOUR"), 47);
    EXPECT_EQ(vc->getStateIndex("mylamps.tint"), 48);
    EXPECT_EQ(vc->getStateIndex("mylamps.frame"), 49);
    EXPECT_EQ(vc->getStateIndex("mylamps.flickercount"), -1) << "an int field is no state";
    // State 48 is field slot 48 - 47 = 1, owned by collection 0. A built-in number such as 3
    // belongs to no collection, and 60 would be slot 13 of a table that has three.
    EXPECT_EQ(vc->getCustomStateCollectionIndex(48), 0);
    EXPECT_EQ(vc->getCustomStateCollectionIndex(3), -1);
    EXPECT_EQ(vc->getCustomStateCollectionIndex(60), -1) << "a state number without a field";

    auto* collection = static_cast<qxCustomStateCollection*>(vc->customStates()->get(0));
    EXPECT_STREQ(collection->_name.c_str(), "mylamps");
    EXPECT_EQ(collection->_flags, 0u);
    EXPECT_EQ(vc->findCustomStateCollection("MyLamps"), 0);
    EXPECT_EQ(vc->findCustomStateCollection("lamps"), -1);

    // Elements in the order given; past the end, a bad collection or an empty slot: null.
    auto* second = dynamic_cast<TrackedLampState*>(vc->getCustomStateField(0, 1));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->_glow_Colour.x, 1.0f);
    EXPECT_EQ(vc->getCustomStateField(0, 3), nullptr);
    EXPECT_EQ(vc->getCustomStateField(0, -1), nullptr);
    EXPECT_EQ(vc->getCustomStateField(1, 0), nullptr);
    EXPECT_EQ(vc->getCustomStateField(-1, 0), nullptr);

    // The first collection took 47 to 49, so this one starts at 50 and its tint is 51. The point
    // in its name stays, and the name turns on the lights flag that "My_Lamps" left clear.
    ASSERT_EQ(registerLamps("Light.Lamps", 1), 1);
    EXPECT_EQ(static_cast<qxCustomStateCollection*>(vc->customStates()->get(1))->_flags,
              uint32_t(QX_CUSTOM_STATE_COLLECTION_FLAG_LIGHTS));
    EXPECT_EQ(vc->getStateIndex("light.lamps.tint"), 51);
}

TEST_F(TrackedStateTest, RegisteringNothingIsRefused)
{
    qxObject* none[1] = {nullptr};
    EXPECT_EQ(vc->registerCustomStateCollection(nullptr, 1, "a"), -1);
    EXPECT_EQ(vc->registerCustomStateCollection(none, 1, "a"), -1);
    auto* lamp = TrackedLampState::instantiateFromPool(nullptr);
    qxObject* one[1] = {lamp};
    EXPECT_EQ(vc->registerCustomStateCollection(one, 0, "a"), -1);
    EXPECT_EQ(vc->registerCustomStateCollection(one, -3, "a"), -1);
    EXPECT_EQ(vc->registerCustomStateCollection(one, 1, nullptr), -1);
    EXPECT_EQ(vc->customStates()->getCount(), 0);
    EXPECT_EQ(vc->registerCustomStateCollection(one, 1, "a"), 0);
    // One reference is the test's and one the collection's. A count of exactly 2 also shows that
    // the three refused calls with this lamp kept none.
    EXPECT_EQ(lamp->getRefCount(), 2u) << "the collection holds the object";
    lamp->unref();
}

TEST_F(TrackedStateTest, RemovedSlotsAreReusedAndOtherStateNumbersStay)
{
    ASSERT_EQ(registerLamps("first", 1), 0);
    ASSERT_EQ(registerLamps("second", 1), 1);
    EXPECT_EQ(vc->getStateIndex("second.tint"), 51);

    // Removal empties the collection slot and its three field slots without closing the gap. A
    // shader constant caches its state number, so moving the later states would make it read
    // another one.
    EXPECT_EQ(vc->removeCustomStateCollection(0), kSuccess);
    EXPECT_EQ(vc->removeCustomStateCollection(0), kFailure) << "an empty slot";
    EXPECT_EQ(vc->removeCustomStateCollection(5), kFailure);
    EXPECT_EQ(vc->removeCustomStateCollection(-1), kFailure);
    EXPECT_EQ(vc->getStateIndex("first.tint"), -1);
    EXPECT_EQ(vc->getStateIndex("second.tint"), 51) << "state numbers of other collections do not move";
    EXPECT_EQ(vc->getStateType(47), nullptr) << "an empty field slot";
    EXPECT_EQ(vc->getCustomStateField(0, 0), nullptr);

    // "third" takes collection slot 0 and field slots 0 to 2, so its states are again 47 to 49
    // while "second" keeps 50 to 52.
    ASSERT_EQ(registerLamps("third", 1), 0) << "the freed collection slot";
    EXPECT_EQ(vc->getStateIndex("third.glowcolour"), 47) << "the freed field slots, in order";
    EXPECT_EQ(vc->getStateIndex("third.frame"), 49);
    EXPECT_EQ(vc->getCustomStateCollectionIndex(47), 0);

    // Clearing differs from removal: both arrays go back to a count of 0, so no holes are left and
    // numbering starts again at 47.
    vc->clearCustomStates();
    EXPECT_EQ(vc->customStates()->getCount(), 0);
    EXPECT_EQ(vc->customFields()->getCount(), 0);
    EXPECT_EQ(vc->getStateIndex("third.tint"), -1);
    EXPECT_EQ(registerLamps("again", 1), 0);
    EXPECT_EQ(vc->getStateIndex("again.glowcolour"), 47);
}

TEST_F(TrackedStateTest, ACustomStateNamedLikeABuiltInOneHidesIt)
{
    ASSERT_EQ(registerLamps("material", 1), 0);
    // "material.tint" is no built-in name, but a collection field can take one.
    auto* state = static_cast<qxCustomStateField*>(vc->customFields()->get(1));
    // Field slot 1 is the tint of the one collection here, state 48. The name is set in its
    // normalised form, the form a lookup searches for.
    state->setName("material.ambient");
    // The built-in "material.ambient" is 2, so 48 shows that custom names take precedence over the
    // built-in table.
    EXPECT_EQ(vc->getStateIndex("Material.Ambient"), 48);
}

TEST_F(TrackedStateTest, AShaderConstantResolvesItsNameOnceAndRetriesAnUnknownOne)
{
    Held<qxGfxShaderConstant> c(qxGfxShaderConstant::instantiateFromPool(nullptr));
    EXPECT_EQ(c->_stateFieldHandle, -1);
    c->setName("lamps.tint");
    // A miss is not cached: the next call looks the name up again. Without a context there is
    // nothing to search, so that gives -1 too.
    EXPECT_EQ(c->getStateIndex(vc), -1);
    EXPECT_EQ(c->getStateIndex(nullptr), -1);
    ASSERT_EQ(registerLamps("lamps", 1), 0);
    EXPECT_EQ(c->getStateIndex(vc), 48) << "looked up again after -1";
    vc->clearCustomStates();
    ASSERT_EQ(registerLamps("other", 1), 0);
    // "lamps.tint" is gone and a fresh lookup would give -1, so 48 comes from the cache. That
    // number now belongs to "other.tint": a resolved constant does not follow later changes of the
    // collections.
    EXPECT_EQ(c->getStateIndex(vc), 48) << "the cached index stays";
    EXPECT_EQ(c->getStateIndex(nullptr), 48);
}

TEST_F(TrackedStateTest, DefaultVertexInputsMapFourteenRegisters)
{
    Held<qxVertexDataList> list(qxVisualContext::createDefaultVertexDataList());
    ASSERT_NE(list.get(), nullptr);
    // Row i is what register i expects. The index counts within one component type, so the six
    // texture coordinate sets sit in registers 6 to 11 with indices 0 to 5.
    struct Entry {
        int type, index, size;
    } expected[14] = {
        {QX_VERTEX_COMPONENT_POSITION, 0, 3}, {QX_VERTEX_COMPONENT_WEIGHT, 0, 4},
        {QX_VERTEX_COMPONENT_INDEX, 0, 4},    {QX_VERTEX_COMPONENT_NORMAL, 0, 3},
        {QX_VERTEX_COMPONENT_COLOR, 0, 4},    {QX_VERTEX_COMPONENT_SIZE, 0, 4},
        {QX_VERTEX_COMPONENT_TEXCOORD, 0, 2}, {QX_VERTEX_COMPONENT_TEXCOORD, 1, 2},
        {QX_VERTEX_COMPONENT_TEXCOORD, 2, 2}, {QX_VERTEX_COMPONENT_TEXCOORD, 3, 2},
        {QX_VERTEX_COMPONENT_TEXCOORD, 4, 2}, {QX_VERTEX_COMPONENT_TEXCOORD, 5, 2},
        {QX_VERTEX_COMPONENT_BINORMAL, 0, 4}, {QX_VERTEX_COMPONENT_TANGENT, 0, 4},
    };
    ASSERT_EQ(list->getCount(), 14);
    for (int i = 0; i < 14; ++i) {
        qxVertexData* d = list->entryAt(i);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->_userID, i);
        EXPECT_EQ(d->_componentType, expected[i].type) << i;
        EXPECT_EQ(d->_componentIndex, uint32_t(expected[i].index)) << i;
        EXPECT_EQ(d->_componentSize, uint32_t(expected[i].size)) << i;
    }
}

TEST_F(TrackedStateTest, DefaultSamplersGiveEachTextureStageItsOwnSampler)
{
    // The count is min(stages, 8): 0 stages must still give a list, though an empty one, 4 give 4,
    // and 200 are cut to 8.
    for (unsigned stages : {0u, 1u, 4u, 8u, 200u}) {
        vc->setCapabilityAnswer(QX_GFX_CAPABILITY_MAX_TEXTURE_STAGES, stages);
        Held<qxTextureSamplerSourceList> list(vc->createDefaultTextureSamplerSources());
        ASSERT_NE(list.get(), nullptr);
        const int expected = int(std::min(stages, 8u));
        ASSERT_EQ(list->getCount(), expected) << stages << " stages, at most the kit's 8 units";
        for (int i = 0; i < expected; ++i) {
            auto* s = static_cast<qxTextureSamplerSource*>(list->get(i));
            EXPECT_EQ(s->_textureUnit, uint32_t(i));
            EXPECT_EQ(s->_samplerNumber, uint32_t(i));
        }
    }
}

TEST_F(TrackedStateTest, ConstantBindingsWithSharedModifiersComeBackFromAKitFile)
{
    Held<qxGfxShaderConstantList> list(qxGfxShaderConstantList::instantiateFromPool(nullptr));
    Held<qxGfxStateModifierList> modifiers(qxGfxStateModifierList::instantiateFromPool(nullptr));
    for (int m : {int(QX_GFX_STATE_MODIFIER_NORMALIZE3), int(QX_GFX_STATE_MODIFIER_NEGATE3)})
        modifiers->appendElement(&m, 4);
    for (int j = 0; j < 2; ++j) {
        auto* c = qxGfxShaderConstant::instantiateFromPool(nullptr);
        c->setName("light.directional.direction");
        c->_baseRegister = uint32_t(7 + j);
        c->_elementIndex = uint32_t(j);
        c->_parameterName.assign("lightDirection");
        // Both constants point at the same list, so each needs a reference of its own beside the
        // holder's. The list a constant had before is released before its pointer is overwritten,
        // or it would leak.
        modifiers->ref();
        qxRelease(c->_modifiers);
        c->_modifiers = modifiers.get();
        list->append(c);
        c->unref();
    }
    char path[] = "/tmp/trackedStateXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        // The writer is released before the reading starts, so what is checked below was rebuilt
        // from the file.
        Held<qxQXBFile> out(qxQXBFile::instantiateFromPool(nullptr));
        ASSERT_GE(out->addObject(list.get(), "constants"), 0);
        ASSERT_GT(out->writeFile(path), 0);
    }
    Held<qxQXBFile> in(qxQXBFile::instantiateFromPool(nullptr));
    ASSERT_GT(in->readFile(path), 0);
    // The objects are in memory by now, and removing the file before the checks keeps a failed
    // ASSERT below from leaving it behind.
    std::remove(path);
    auto* back = dynamic_cast<qxGfxShaderConstantList*>(in->getObjectByName("constants"));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->getCount(), 2);
    EXPECT_TRUE(back->isAlikeDeep(list.get()));
    auto* first = static_cast<qxGfxShaderConstant*>(back->get(0));
    auto* second = static_cast<qxGfxShaderConstant*>(back->get(1));
    EXPECT_STREQ(first->getName(), "light.directional.direction");
    EXPECT_STREQ(second->_parameterName.c_str(), "lightDirection");
    EXPECT_EQ(second->_baseRegister, 8u);
    EXPECT_EQ(second->_elementIndex, 1u);
    ASSERT_NE(first->_modifiers, nullptr);
    // Pointers are compared: two equal copies of the list would pass a check of the contents but
    // fail here.
    EXPECT_EQ(first->_modifiers, second->_modifiers) << "one list, shared as written";
    ASSERT_EQ(first->_modifiers->getCount(), 2);
    EXPECT_EQ(static_cast<const int32_t*>(first->_modifiers->getData())[1], int(QX_GFX_STATE_MODIFIER_NEGATE3));
    EXPECT_EQ(first->getStateIndex(vc), QX_GFX_STATE_LIGHT_DIRECTIONAL_DIRECTION);
}

}  // namespace
