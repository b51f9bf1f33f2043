#include "qxMetaRegistry.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "qxInternalObjectList.h"
#include "qxMemoryPool.h"
#include "qxMetaEnum.h"
#include "qxMetaField.h"
#include "qxMetaObject.h"
#include "qxReport.h"
#include "qxTypedMetaFields.h"

namespace {

constexpr int kReservedMetaObjects = 1024;

struct MetaRegistry {
    bool exists;
    qxMemoryPool* metaPool;
    qxInternalObjectList* metaObjects;   // registered, in registration order
    qxInternalObjectList* metaEnums;
    qxInternalObjectList* callbacks;
    qxInternalObjectList* prototypes;
    qxInternalObjectList* allMetaObjects;  // every meta object made, placeholders too
};

MetaRegistry gRegistry;
// Read by kit threads that end while the kit shuts down.
std::atomic<bool> gRegistryExists{false};

// The teardown frees the meta objects that describe the lists and the meta
// objects themselves (the meta object of qxMetaObject describes itself), and a
// block address is found through the object's meta object. So the teardown
// first notes every block while all of them are alive, and frees the blocks
// only once nothing is read any more.
class TeardownBlocks {
public:
    void add(void* block)
    {
        if (block)
            _blocks.push_back(block);
    }
    void addList(qxInternalObjectList* list)
    {
        if (!list)
            return;
        add(list->_data);
        add(list->getBlockAddress());
    }
    void freeAll()
    {
        // A block noted twice (a list shared by two meta objects) is freed once.
        std::sort(_blocks.begin(), _blocks.end());
        _blocks.erase(std::unique(_blocks.begin(), _blocks.end()), _blocks.end());
        for (void* block : _blocks)
            qxFree(block);
        _blocks.clear();
    }

private:
    std::vector<void*> _blocks;
};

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

void noteField(qxMetaField* field, TeardownBlocks& blocks)
{
    blocks.add(field->_default);
    field->_default = nullptr;
    field->_fieldName.clear();
    blocks.add(field->getBlockAddress());
}

void noteMetaObject(qxMetaObject* meta, TeardownBlocks& blocks)
{
    blocks.addList(meta->_instances);
    blocks.addList(meta->_children);
    blocks.addList(meta->_metaFields);
    meta->_name.clear();
    blocks.add(meta->getBlockAddress());
}

// Pools outlive the meta system; one that was given its class's meta object
// (the root pool, once its class is registered) must not keep a dangling one.
void forgetMetaOf(qxMemoryPool* pool, const std::vector<qxMetaObject*>& metas)
{
    if (pool && pool->_meta && std::binary_search(metas.begin(), metas.end(), pool->_meta))
        pool->_meta = nullptr;
}

// The fields made before their classes were registered (qxObject's,
// qxMetaField's, and the object references of the reference field classes)
// had no prototype to take their type index from.
void completeBootstrapFields()
{
    std::vector<qxMetaField*> own;
    for (int i = 0; i < gRegistry.metaObjects->_count; ++i)
        collectOwnFields(gRegistry.metaObjects->at<qxMetaObject>(i), own);
    for (qxMetaField* field : own)
        if (field->_typeIndex < 0 && field->getTypePrototype())
            field->initializeAttributes();
}

}  // namespace

bool gQxCoreRegistered = false;

bool qxMetaSystemInit(qxMemoryPool* metaPool)
{
    if (gRegistry.exists)
        return true;
    if (!metaPool) {
        qxReportInternalError("The meta system needs a memory pool");
        return false;
    }
    gRegistry = MetaRegistry{};
    gQxCoreRegistered = false;
    gRegistry.exists = true;
    gRegistryExists.store(true, std::memory_order_release);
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
    // The basic field classes' meta objects by hand, and qxObject's built-in
    // fields made directly: qxObject and qxMetaField are described by field
    // classes that are themselves subclasses of qxMetaField.
    qxCreateBootstrapFieldMetaObjects();
    if (!qxInstallObjectBuiltInFields()) {
        qxReportInternalError("The meta system could not be created");
        return false;
    }
    qxAddMetaObjectToCore(qxObject::sMetaObject);
    qxAddMetaObjectToCore(qxMetaObject::sMetaObject);
    qxAddMetaObjectToCore(qxMetaField::sMetaObject);

    qxObject::registerClass();
    qxMetaField::registerClass();
    // The field classes inherit qxMetaField's complete field list; once they
    // and their prototypes exist, the fields made before them get their types.
    qxRegisterBootstrapFieldClasses();
    completeBootstrapFields();
    // Every field class these need is registered now.
    qxMetaObject::registerClass();
    qxInternalObjectList::registerClass();
    qxMemoryPool::registerClass();
    qxMetaEnum::registerClass();
    return true;
}

void qxMetaSystemSetRegistered(bool registered) { gQxCoreRegistered = registered && gRegistry.exists; }

void qxMetaSystemExit()
{
    if (!gRegistry.exists)
        return;
    gQxCoreRegistered = false;
    // Enums and prototypes are objects of registered classes: released first,
    // while their meta objects still exist. Enums before prototypes: the
    // element fields of an enum's lists are prototypes.
    if (gRegistry.metaEnums)
        gRegistry.metaEnums->releaseFrom(0);
    // Last first: a compound prototype's sub-fields point at the element
    // prototypes registered before it.
    if (gRegistry.prototypes)
        gRegistry.prototypes->releaseBackTo(0);

    // From here on nothing is freed until every block has been noted.
    TeardownBlocks blocks;
    blocks.addList(gRegistry.prototypes);
    blocks.addList(gRegistry.metaEnums);
    blocks.addList(gRegistry.callbacks);
    blocks.addList(gRegistry.metaObjects);

    qxInternalObjectList* all = gRegistry.allMetaObjects;
    std::vector<qxMetaObject*> metas;
    for (int i = 0; all && i < all->_count; ++i)
        if (qxMetaObject* meta = all->at<qxMetaObject>(i))
            metas.push_back(meta);
    std::sort(metas.begin(), metas.end());
    metas.erase(std::unique(metas.begin(), metas.end()), metas.end());

    // A field can sit in several lists (inherited, run-time fields of
    // subclasses): each is taken once, from the meta object that defines it.
    std::vector<qxMetaField*> fields;
    for (qxMetaObject* meta : metas)
        collectOwnFields(meta, fields);
    std::sort(fields.begin(), fields.end());
    fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
    for (qxMetaField* field : fields)
        noteField(field, blocks);
    for (qxMetaObject* meta : metas) {
        if (meta->_staticMeta)
            *meta->_staticMeta = nullptr;
        noteMetaObject(meta, blocks);
    }
    blocks.addList(all);
    forgetMetaOf(gRegistry.metaPool, metas);
    forgetMetaOf(qxGetRootMemoryPool(), metas);
    gRegistryExists.store(false, std::memory_order_release);
    gRegistry = MetaRegistry{};
    blocks.freeAll();
}

bool qxMetaSystemExists() { return gRegistryExists.load(std::memory_order_acquire); }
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

int qxGetMetaObjectCount() { return gQxCoreRegistered ? gRegistry.metaObjects->_count : -1; }

qxMetaObject* qxGetMetaObjectByIndex(int index)
{
    if (!gQxCoreRegistered || index < 0 || index >= gRegistry.metaObjects->_count)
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
    return gQxCoreRegistered ? qxFindMetaObjectAnyState(className) : nullptr;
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
