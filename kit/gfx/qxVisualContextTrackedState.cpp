// Tracked state names: the 47 built-in states, the custom states an
// application registers as collections of its own objects, and the default
// input and sampler lists shader creation uses when the caller gives none.
#include <cctype>
#include <cstring>
#include <string>

#include "qxGfxClasses.h"
#include "qxGfxEnums.h"
#include "qxMathMetaFields.h"
#include "qxMetaField.h"
#include "qxMetaObject.h"
#include "qxObjectList.h"
#include "qxReport.h"
#include "qxVertexStream.h"
#include "qxVisualContext.h"

namespace {

// Order matters, because the position of a name is its state number. getStateType treats built-in
// numbers from QX_GFX_STATE_MATRIX_MODEL up as matrices, so the matrix names have to stay together
// at the end. Counting from 0, material.diffuse is 3 and matrix.model is 40. The names must be
// lower case and free of underscores, since getStateIndex compares them with a normalized name.
const char* const kBuiltInStateNames[kQxGfxBuiltInStateCount] = {
    "constant.zero",
    "constant.blendhelper",
    "material.ambient",
    "material.diffuse",
    "material.specular",
    "material.emission",
    "material.shininess",
    "light.point.ambient",
    "light.point.diffuse",
    "light.point.specular",
    "light.point.ambientmaterial",
    "light.point.diffusematerial",
    "light.point.specularmaterial",
    "light.point.position",
    "light.point.attenuation",
    "light.directional.ambient",
    "light.directional.diffuse",
    "light.directional.specular",
    "light.directional.direction",
    "light.directional.half",
    "light.directional.ambientmaterial",
    "light.directional.diffusematerial",
    "light.directional.specularmaterial",
    "light.spot.ambient",
    "light.spot.diffuse",
    "light.spot.specular",
    "light.spot.position",
    "light.spot.direction",
    "light.spot.attenuation",
    "light.spot.ambientmaterial",
    "light.spot.diffusematerial",
    "light.spot.specularmaterial",
    "lightmodel.sceneambient",
    "lightmodel.sceneambientmaterial",
    "lightmodel.lightingambient",
    "lightmodel.lightingambientnonspot",
    "fog.color",
    "fog.parameters",
    "point.size",
    "point.attenuation",
    "matrix.model",
    "matrix.view",
    "matrix.modelview",
    "matrix.projection",
    "matrix.mvp",
    "matrix.texture",
    "matrix.blending",
};

// Downcast checked against the kit's own type information. A null object or one of another class
// gives null, so a list slot can be passed straight in, empty or not.
template <class T>
T* as(qxObject* o)
{
    return o && o->isOfType(T::getMetaObject()) ? static_cast<T*>(o) : nullptr;
}

// The first empty slot of a list, or its length when none is empty.
int freeSlot(qxObjectList* list)
{
    // With slots {A, null, B} the answer is 1. With {A, B} it is 2, one past the end, which place
    // takes as a request to append.
    for (int i = 0; i < list->getCount(); ++i)
        if (!list->get(i))
            return i;
    return list->getCount();
}

// Puts the object in the slot (the list holds a count); false when the list cannot grow.
bool place(qxObjectList* list, int slot, qxObject* object)
{
    if (slot < list->getCount()) {
        list->set(slot, object);
        return true;
    }
    return list->append(object) >= 0;
}

// Fields of derived classes pass too. A null field, or one without a class, counts as no match.
bool isFieldOf(const qxMetaField* field, qxMetaObject* fieldClass)
{
    return field && field->getMeta() && field->getMeta()->isSubclassOf(fieldClass);
}

}  // namespace

const char* qxGfxBuiltInStateName(int stateIndex)
{
    return stateIndex >= 0 && stateIndex < kQxGfxBuiltInStateCount ? kBuiltInStateNames[stateIndex] : nullptr;
}

// Lets different spellings of a name meet: "Matrix.Model_View" becomes "matrix.modelview". The
// result is interned, and the caller has to release it, as the methods below do on each way out.
qxStringRef qxGfxNormalizeStateName(const char* name)
{
    if (!name)
        return qxStringRef::null();
    std::string text;
    text.reserve(std::strlen(name));
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char can hold for bytes above 127.
    for (const char* p = name; *p; ++p)
        if (*p != '_')
            text += char(std::tolower(static_cast<unsigned char>(*p)));
    return qxStringRef::intern(text.c_str());
}

// ------------------------------------------------------------ the registry

qxCustomStateCollectionList* qxVisualContext::customStates()
{
    // Created on first registration. The lookup methods read the member directly and treat null as
    // an empty registry, so asking about a state creates nothing.
    if (!_customStates)
        _customStates = qxCustomStateCollectionList::instantiateFromPool(nullptr);
    return _customStates;
}

qxCustomStateFieldList* qxVisualContext::customFields()
{
    if (!_customFields)
        _customFields = qxCustomStateFieldList::instantiateFromPool(nullptr);
    return _customFields;
}

// Makes one collection holding the objects, plus one named state for each vector or matrix field
// of the first object's class. A field Diffuse_Color in a collection "My_Lights" becomes the state
// "mylights.diffusecolor". The result is the collection's slot, which the other collection methods
// take. A name already in use is accepted again.
int qxVisualContext::registerCustomStateCollection(qxObject** objects, int count, const char* name)
{
    // The fields come from the class of the first object: without one there is nothing to describe.
    if (!objects || count < 1 || !objects[0] || !objects[0]->getMeta() || !name) {
        qxReportError("qxVisualContext::registerCustomStateCollection: %d state objects under %s; at least one "
                      "named object is needed",
                      count, name ? name : "no name");
        return -1;
    }
    qxCustomStateCollectionList* collections = customStates();
    qxCustomStateFieldList* fields = customFields();
    if (!collections || !fields)
        return -1;
    qxStringRef normalized = qxGfxNormalizeStateName(name);
    qxCustomStateCollection* collection = qxCustomStateCollection::instantiateFromPool(nullptr);
    if (!collection) {
        normalized.release();
        return -1;
    }
    collection->_name.assignRef(normalized);
    // The test runs on the normalized name and includes the dot: "Light.Key" is flagged, while
    // "lights.key" is not, because its sixth character is an s.
    collection->_flags = std::strncmp(normalized.c_str(), "light.", 6) == 0 ? QX_CUSTOM_STATE_COLLECTION_FLAG_LIGHTS : 0;
    for (int i = 0; i < count; ++i)
        collection->append(objects[i]);
    // A slot emptied by removeCustomStateCollection is taken again, so an old index can later name
    // a different collection.
    const int index = freeSlot(collections);
    const bool placed = place(collections, index, collection);
    // Once placed, the collection is kept alive by the list's count, so the creation count is
    // given up here. Doing it before the test covers the failed case as well.
    collection->unref();
    if (!placed) {
        normalized.release();
        return -1;
    }
    qxMetaObject* vectorClass = qxVec4fMetaField::getMetaObject();
    qxMetaObject* matrixClass = qxMatrix44fMetaField::getMetaObject();
    qxMetaObject* stateClass = objects[0]->getMeta();
    for (int i = 0; i < stateClass->getMetaFieldCount(); ++i) {
        qxMetaField* field = stateClass->getMetaField(i);
        if (!isFieldOf(field, vectorClass) && !isFieldOf(field, matrixClass))
            continue;
        qxCustomStateField* state = qxCustomStateField::instantiateFromPool(nullptr);
        if (!state)
            break;
        qxStringRef fieldName = qxGfxNormalizeStateName(field->getFieldName());
        const std::string full = std::string(normalized.c_str()) + "." + fieldName.c_str();
        fieldName.release();
        state->setName(full.c_str());
        state->_stateCollectionHandle = uint32_t(index);
        // A count is taken along with the stored pointer, so the field description stays alive
        // while the state refers to it.
        field->ref();
        state->_stateField = field;
        // Field slots are filled independently of the collection's slot, so the states of one
        // collection need not be neighbours; _stateCollectionHandle is what ties them together.
        place(fields, freeSlot(fields), state);
        state->unref();
    }
    normalized.release();
    return index;
}

// Gives the n-th object of the collection, in the order passed at registration, and not a
// qxCustomStateField. No count is added for the caller.
qxObject* qxVisualContext::getCustomStateField(int collection, int n)
{
    if (!_customStates || collection < 0 || collection >= _customStates->getCount())
        return nullptr;
    qxObjectList* c = as<qxObjectList>(_customStates->get(collection));
    if (!c || n < 0 || n >= c->getCount())
        return nullptr;
    return c->get(n);
}

qxResult qxVisualContext::removeCustomStateCollection(int collection)
{
    if (!_customStates || collection < 0 || collection >= _customStates->getCount() ||
        !_customStates->get(collection))
        return kFailure;
    // Slots are set to null and not taken out, because a custom state's number is 47 plus its
    // slot. Emptying slot 1 leaves the state in slot 2 at number 49; closing the gap would
    // renumber it.
    if (_customFields)
        for (int i = 0; i < _customFields->getCount(); ++i)
            if (auto* f = as<qxCustomStateField>(_customFields->get(i));
                f && f->_stateCollectionHandle == uint32_t(collection))
                _customFields->set(i, nullptr);
    _customStates->set(collection, nullptr);
    return kSuccess;
}

// Unlike a single removal, this empties both lists, so collection indexes and custom state numbers
// handed out earlier no longer hold.
void qxVisualContext::clearCustomStates()
{
    if (_customFields)
        _customFields->clear();
    if (_customStates)
        _customStates->clear();
}

int qxVisualContext::findCustomStateCollection(const char* name)
{
    if (!_customStates || !name)
        return -1;
    qxStringRef normalized = qxGfxNormalizeStateName(name);
    int found = -1;
    // The search stops at the first match, so among collections of the same name the one in the
    // lowest slot is found.
    for (int i = 0; i < _customStates->getCount() && found < 0; ++i)
        if (auto* c = as<qxCustomStateCollection>(_customStates->get(i)); c && c->_name == normalized)
            found = i;
    normalized.release();
    return found;
}

int qxVisualContext::getStateIndex(const char* name)
{
    if (!name)
        return -1;
    qxStringRef normalized = qxGfxNormalizeStateName(name);
    int found = -1;
    // Custom states are searched first, so one with a built-in name hides the built-in: a
    // collection "material" with a field Diffuse makes "material.diffuse" answer 47 or more in
    // place of 3.
    if (_customFields)
        for (int i = 0; i < _customFields->getCount() && found < 0; ++i)
            if (auto* f = as<qxCustomStateField>(_customFields->get(i)); f && f->_name == normalized)
                found = kQxGfxBuiltInStateCount + i;
    for (int i = 0; i < kQxGfxBuiltInStateCount && found < 0; ++i)
        if (std::strcmp(kBuiltInStateNames[i], normalized.c_str()) == 0)
            found = i;
    normalized.release();
    return found;
}

qxCustomStateField* qxVisualContext::customStateField(int stateIndex)
{
    // Undoes the offset added by getStateIndex: number 49 is slot 2. Built-in and negative numbers
    // give a k below 0 and so null.
    const int k = stateIndex - kQxGfxBuiltInStateCount;
    if (k < 0 || !_customFields || k >= _customFields->getCount())
        return nullptr;
    return as<qxCustomStateField>(_customFields->get(k));
}

int qxVisualContext::getCustomStateCollectionIndex(int stateIndex)
{
    if (stateIndex < kQxGfxBuiltInStateCount)
        return -1;
    // A state number whose field is gone names no collection.
    qxCustomStateField* f = customStateField(stateIndex);
    return f ? int(f->_stateCollectionHandle) : -1;
}

qxMetaObject* qxVisualContext::getStateType(int stateIndex)
{
    if (stateIndex < 0)
        return nullptr;
    if (stateIndex < QX_GFX_STATE_MATRIX_MODEL)
        return qxVec4fMetaField::getMetaObject();
    if (stateIndex < kQxGfxBuiltInStateCount)
        return qxMatrix44fMetaField::getMetaObject();
    // The class comes from the registered field itself, so a derived field class is reported as
    // that class. An emptied slot gives null.
    qxCustomStateField* f = customStateField(stateIndex);
    return f && f->_stateField ? f->_stateField->getMeta() : nullptr;
}

// ------------------------------------------------------------ default lists

qxVertexDataList* qxVisualContext::createDefaultVertexDataList()
{
    struct Entry {
        int type, index, size;
    };
    // Table order decides _userID: position gets 0, texture coordinate set 0 gets 6 and tangent
    // gets 13. An entry inserted in the middle would shift the ids after it.
    static const Entry kEntries[] = {
        {QX_VERTEX_COMPONENT_POSITION, 0, 3}, {QX_VERTEX_COMPONENT_WEIGHT, 0, 4},
        {QX_VERTEX_COMPONENT_INDEX, 0, 4},    {QX_VERTEX_COMPONENT_NORMAL, 0, 3},
        {QX_VERTEX_COMPONENT_COLOR, 0, 4},    {QX_VERTEX_COMPONENT_SIZE, 0, 4},
        {QX_VERTEX_COMPONENT_TEXCOORD, 0, 2}, {QX_VERTEX_COMPONENT_TEXCOORD, 1, 2},
        {QX_VERTEX_COMPONENT_TEXCOORD, 2, 2}, {QX_VERTEX_COMPONENT_TEXCOORD, 3, 2},
        {QX_VERTEX_COMPONENT_TEXCOORD, 4, 2}, {QX_VERTEX_COMPONENT_TEXCOORD, 5, 2},
        {QX_VERTEX_COMPONENT_BINORMAL, 0, 4}, {QX_VERTEX_COMPONENT_TANGENT, 0, 4},
    };
    qxVertexDataList* list = qxVertexDataList::instantiateFromPool(nullptr);
    if (!list)
        return nullptr;
    int id = 0;
    for (const Entry& e : kEntries) {
        qxVertexData* d = qxVertexData::instantiateFromPool(nullptr);
        if (!d)
            break;
        d->_componentType = e.type;
        d->_componentIndex = uint32_t(e.index);
        d->_componentSize = uint32_t(e.size);
        d->_userID = id++;
        list->append(d);
        d->unref();
    }
    // The list goes back with its creation count, which passes to the caller. If an entry could
    // not be created, the list ends before it.
    return list;
}

qxTextureSamplerSourceList* qxVisualContext::createDefaultTextureSamplerSources()
{
    qxTextureSamplerSourceList* list = qxTextureSamplerSourceList::instantiateFromPool(nullptr);
    if (!list)
        return nullptr;
    // The number of samplers is the smaller of this answer and kQxGfxTextureUnitCount, each paired
    // with the unit of the same number. An answer of 0 gives an empty list, not null.
    const unsigned stages = getCapability(QX_GFX_CAPABILITY_MAX_TEXTURE_STAGES);
    for (unsigned i = 0; i < stages && i < unsigned(kQxGfxTextureUnitCount); ++i) {
        qxTextureSamplerSource* s = qxTextureSamplerSource::instantiateFromPool(nullptr);
        if (!s)
            break;
        s->_textureUnit = i;
        s->_samplerNumber = i;
        list->append(s);
        s->unref();
    }
    return list;
}

// ------------------------------------------------------------ shader constants

int qxGfxShaderConstant::getStateIndex(qxVisualContext* context)
{
    // A handle of 0 or more is a finished lookup and is reused. A miss stays at -1 and is tried
    // again, so a constant can be resolved after its custom state is registered.
    if (!context || _stateFieldHandle >= 0)
        return _stateFieldHandle;
    _stateFieldHandle = context->getStateIndex(getName());
    return _stateFieldHandle;
}

void qxCustomState::update(qxVisualContext*) {}
