#include "qxMetaRegistry.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "qxInternalObjectList.h"
#include "qxMemoryPool.h"
#include "qxMetaEnum.h"
#include "qxMetaField.h"
#include "qxMetaObject.h"
#include "qxReport.h"

namespace {

constexpr int kReservedMetaObjects = 1024;

struct MetaRegistry {
    bool exists;
    bool registered;
    qxMemoryPool* metaPool;
    qxInternalObjectList* metaObjects;   // registered, in registration order
    qxInternalObjectList* metaEnums;
    qxInternalObjectList* callbacks;
    qxInternalObjectList* prototypes;
    qxInternalObjectList* allMetaObjects;  // every meta object made, placeholders too
};

MetaRegistry gRegistry;

// The teardown frees the meta objects that describe lists and meta objects
// too, so block addresses are worked out from prefixes taken beforehand.
int gListPrefix;
int gMetaPrefix;

int prefixOf(const qxMetaObject* meta) { return meta && meta->_runTimeSize > 0 ? meta->_runTimeSize : 0; }

void freeList(qxInternalObjectList* list)
{
    if (!list)
        return;
    qxFree(list->_data);
    list->_data = nullptr;
    qxFree(reinterpret_cast<char*>(list) - gListPrefix);
}

// Fields defined by the meta object itself (not shared with its parent).
void collectOwnFields(qxMetaObject* meta, std::vector<qxMetaField*>& out)
{
    qxInternalObjectList* fields = meta->_metaFields;
    for (int i = 0; fields && i < fields->_count; ++i) {
        qxMetaField* field = fields->at<qxMetaField>(i);
        if (field && field->_parentMetaObject == meta)
            out.push_back(field);
    }
}

void freeField(qxMetaField* field)
{
    qxFree(field->_default);
    field->_default = nullptr;
    field->_fieldName.clear();
    qxFree(field->getBlockAddress());
}

void freeMetaObject(qxMetaObject* meta)
{
    freeList(meta->_instances);
    freeList(meta->_children);
    freeList(meta->_metaFields);
    meta->_instances = meta->_children = meta->_metaFields = nullptr;
    meta->_name.clear();
    qxFree(reinterpret_cast<char*>(meta) - gMetaPrefix);
}

}  // namespace

bool qxMetaSystemInit(qxMemoryPool* metaPool)
{
    if (gRegistry.exists)
        return true;
    if (!metaPool) {
        qxReportInternalError("The meta system needs a memory pool");
        return false;
    }
    gRegistry = MetaRegistry{};
    gRegistry.exists = true;
    gRegistry.metaPool = metaPool;
    gRegistry.allMetaObjects = qxInternalObjectList::create(metaPool);

    // The self-describing meta objects, by hand: the meta object of
    // qxMetaObject describes itself, and the field lists of the first two get
    // __internalObjectList as their class once it exists.
    qxMetaObject* metaMeta = qxMetaObject::ensureMetaObject(&qxMetaObject::sMetaObject);
    metaMeta->_meta = metaMeta;
    qxMetaObject* listMeta = qxMetaObject::ensureMetaObject(&qxInternalObjectList::sMetaObject);
    listMeta->_meta = metaMeta;
    gRegistry.allMetaObjects->_meta = listMeta;
    metaMeta->_metaFields->_meta = listMeta;
    listMeta->_metaFields->_meta = listMeta;
    qxMetaObject::ensureMetaObject(&qxObject::sMetaObject);
    qxMetaObject::ensureMetaObject(&qxMetaField::sMetaObject);
    metaMeta->setName("qxMetaObject");
    listMeta->setName("__internalObjectList");
    qxObject::sMetaObject->setName("qxObject");
    qxMetaField::sMetaObject->setName("qxMetaField");

    gRegistry.metaObjects = qxInternalObjectList::create(metaPool);
    gRegistry.metaEnums = qxInternalObjectList::create(metaPool);
    gRegistry.callbacks = qxInternalObjectList::create(metaPool);
    gRegistry.prototypes = qxInternalObjectList::create(metaPool);
    if (!gRegistry.allMetaObjects || !gRegistry.metaObjects || !gRegistry.metaEnums || !gRegistry.callbacks ||
        !gRegistry.prototypes || !gRegistry.metaObjects->reserve(kReservedMetaObjects)) {
        qxReportInternalError("The meta system could not be created");
        return false;
    }
    qxAddMetaObjectToCore(qxObject::sMetaObject);
    qxAddMetaObjectToCore(qxMetaObject::sMetaObject);
    qxAddMetaObjectToCore(qxMetaField::sMetaObject);

    qxObject::registerClass();
    qxMetaField::registerClass();
    qxMetaObject::registerClass();
    qxInternalObjectList::registerClass();
    qxMemoryPool::registerClass();
    qxMetaEnum::registerClass();
    return true;
}

void qxMetaSystemSetRegistered(bool registered) { gRegistry.registered = registered && gRegistry.exists; }

void qxMetaSystemExit()
{
    if (!gRegistry.exists)
        return;
    gRegistry.registered = false;
    gListPrefix = prefixOf(qxInternalObjectList::sMetaObject);
    gMetaPrefix = prefixOf(qxMetaObject::sMetaObject);
    // Prototypes and enums are objects of registered classes: release them first.
    if (gRegistry.prototypes)
        gRegistry.prototypes->releaseFrom(0);
    if (gRegistry.metaEnums)
        gRegistry.metaEnums->releaseFrom(0);
    freeList(gRegistry.prototypes);
    freeList(gRegistry.metaEnums);
    freeList(gRegistry.callbacks);
    freeList(gRegistry.metaObjects);
    gRegistry.prototypes = gRegistry.metaEnums = gRegistry.callbacks = gRegistry.metaObjects = nullptr;

    // The meta objects describe each other (and themselves): they are taken
    // apart by hand, fields first, after every static pointer is cleared.
    qxInternalObjectList* all = gRegistry.allMetaObjects;
    // A field can sit in several lists (inherited, run-time fields of
    // subclasses): each is freed once, after all lists were read.
    std::vector<qxMetaField*> fields;
    for (int i = all->_count - 1; i >= 0; --i)
        collectOwnFields(all->at<qxMetaObject>(i), fields);
    std::sort(fields.begin(), fields.end());
    fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
    for (qxMetaField* field : fields)
        freeField(field);
    for (int i = all->_count - 1; i >= 0; --i) {
        qxMetaObject* meta = all->at<qxMetaObject>(i);
        if (meta->_staticMeta)
            *meta->_staticMeta = nullptr;
        freeMetaObject(meta);
    }
    freeList(all);
    gRegistry = MetaRegistry{};
}

bool qxMetaSystemExists() { return gRegistry.exists; }
bool qxIsCoreRegistered() { return gRegistry.registered; }
qxMemoryPool* qxGetMetaPool() { return gRegistry.exists ? gRegistry.metaPool : qxGetRootMemoryPool(); }

void qxNoteMetaObjectCreated(qxMetaObject* meta)
{
    if (gRegistry.allMetaObjects)
        gRegistry.allMetaObjects->append(meta);
}

void qxAddMetaObjectToCore(qxMetaObject* meta)
{
    if (gRegistry.metaObjects && gRegistry.metaObjects->indexOf(meta) < 0)
        gRegistry.metaObjects->append(meta);
}

bool qxIsMetaObjectInCore(const qxMetaObject* meta)
{
    return gRegistry.metaObjects && gRegistry.metaObjects->indexOf(meta) >= 0;
}

int qxGetMetaObjectCount() { return gRegistry.registered ? gRegistry.metaObjects->_count : -1; }

qxMetaObject* qxGetMetaObjectByIndex(int index)
{
    if (!gRegistry.registered || index < 0 || index >= gRegistry.metaObjects->_count)
        return nullptr;
    return gRegistry.metaObjects->at<qxMetaObject>(index);
}

qxMetaObject* qxFindMetaObjectAnyState(const char* className)
{
    if (!gRegistry.metaObjects || !className)
        return nullptr;
    for (int i = 0; i < gRegistry.metaObjects->_count; ++i) {
        qxMetaObject* meta = gRegistry.metaObjects->at<qxMetaObject>(i);
        if (meta->_name._text && std::strcmp(meta->_name._text, className) == 0)
            return meta;
    }
    return nullptr;
}

qxMetaObject* qxFindMetaObject(const char* className)
{
    return gRegistry.registered ? qxFindMetaObjectAnyState(className) : nullptr;
}

void qxTruncateMetaObjectList(int count)
{
    if (gRegistry.metaObjects && count >= 0 && count < gRegistry.metaObjects->_count)
        gRegistry.metaObjects->setCount(count);
}

void qxAddMetaEnumToCore(qxMetaEnum* metaEnum)
{
    if (gRegistry.metaEnums)
        gRegistry.metaEnums->append(metaEnum);
}

int qxGetMetaEnumCount() { return gRegistry.metaEnums ? gRegistry.metaEnums->_count : 0; }

qxMetaEnum* qxGetMetaEnumByIndex(int index)
{
    if (!gRegistry.metaEnums || index < 0 || index >= gRegistry.metaEnums->_count)
        return nullptr;
    return gRegistry.metaEnums->at<qxMetaEnum>(index);
}

qxMetaEnum* qxFindMetaEnum(const char* name)
{
    for (int i = 0; i < qxGetMetaEnumCount(); ++i) {
        qxMetaEnum* e = qxGetMetaEnumByIndex(i);
        if (e->_name._text && name && std::strcmp(e->_name._text, name) == 0)
            return e;
    }
    return nullptr;
}

void qxRegisterMetaObjectCallback(qxMetaObjectCallback callback)
{
    if (!gRegistry.callbacks || !callback)
        return;
    // Called at once for every meta object registered so far.
    for (int i = 0; i < gRegistry.metaObjects->_count; ++i)
        callback(gRegistry.metaObjects->at<qxMetaObject>(i));
    gRegistry.callbacks->append(reinterpret_cast<void*>(callback));
}

void qxRunMetaObjectCallbacks(qxMetaObject* meta)
{
    if (!gRegistry.callbacks)
        return;
    for (int i = 0; i < gRegistry.callbacks->_count; ++i)
        reinterpret_cast<qxMetaObjectCallback>(gRegistry.callbacks->get(i))(meta);
}

int qxAddFieldTypePrototype(qxMetaField* prototype)
{
    if (!gRegistry.prototypes || !prototype)
        return -1;
    int index = gRegistry.prototypes->append(prototype);
    prototype->_internalIndex = int16_t(index);
    return index;
}

int qxGetFieldTypePrototypeCount() { return gRegistry.prototypes ? gRegistry.prototypes->_count : 0; }

qxMetaField* qxGetFieldTypePrototype(int index)
{
    if (!gRegistry.prototypes || index < 0 || index >= gRegistry.prototypes->_count)
        return nullptr;
    return gRegistry.prototypes->at<qxMetaField>(index);
}
