// qxMetaObject: the run-time description of a kit class, and class registration.
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxObject.h"
#include "qxStringRef.h"

class qxInternalObjectList;
class qxMetaField;

class qxMetaObject : public qxObject {
    QX_DECLARE_CLASS(qxMetaObject, qxObject)

public:
    // Bits of _validity: the registration progress.
    enum Validity { kInheritance = 1, kFields = 2, kInternals = 4, kBusy = 8 };

    typedef qxMetaObject* (*MetaObjectFunction)();
    typedef void (*SetupFunction)(qxMetaObject* meta);
    typedef qxObject* (*InstanceFunction)(qxMemoryPool* pool);
    typedef void (*ConstructFunction)(void* memory);

    void destruct() override;
    void postProcessRead() override;

    // An empty meta object in the meta pool with every default set, stored in
    // *staticMeta when that is null; answers *staticMeta.
    static qxMetaObject* ensureMetaObject(qxMetaObject** staticMeta);
    static qxMetaObject* createEmpty(qxMemoryPool* pool);
    static bool isComplete(const qxMetaObject* meta) { return meta && (meta->_validity & kInternals); }

    // Registration (the generated stubs call these).
    static qxInternalObjectList* registerClassMeta(const qxClassInfo& info);
    static void registerWithDependencies(qxInternalObjectList* (*registerMetaObject)());
    void completeInternals();

    // Instance creation; null when the class cannot be instantiated.
    qxObject* createInstance(qxMemoryPool* pool);
    qxObject* createInstanceInDefaultPool();
    qxObject* createInstanceForRead(qxMemoryPool* pool);
    qxObject* createInstanceForReadInDefaultPool();
    qxObject* createInstanceTracked(qxMemoryPool* pool, uint32_t scopeFlags, const char* group,
                                    const char* annotation, const char* sourceFile, int line, int depth);
    qxObject* createInstanceForReadTracked(qxMemoryPool* pool, uint32_t scopeFlags, const char* group,
                                           const char* annotation, const char* sourceFile, int line, int depth);
    void createInstanceRef(qxObject** out, qxMemoryPool* pool);
    void createInstanceForReadRef(qxObject** out, qxMemoryPool* pool);
    // createInstance on a meta object that may be null.
    static qxObject* createInstanceOf(qxMetaObject* meta, qxMemoryPool* pool);
    // The class an abstract class's proxy chain leads to (null when it leads nowhere complete).
    qxMetaObject* resolveConcrete();

    // Class tree and fields.
    void setName(const char* name);
    const char* getName() const { return _name.c_str(); }
    int getMetaFieldCount() const;
    qxMetaField* getMetaField(int index) const;
    qxMetaField* getMetaFieldByName(const char* name) const;
    void setMetaField(int index, qxMetaField* field);
    void addMetaField(qxMetaField* field);
    // Creates one field per creation function, in the meta pool, and appends them.
    qxResult appendMetaFields(qxMetaField* (*const* create)(qxMemoryPool*), int count);
    void setMetaFieldNames(const char* const* names, qxMetaField** const* publications, const int* offsets,
                           int firstIndex);
    int getNonRunTimeFieldCount() const;
    void removeAllMetaFields();
    void inheritFrom(qxMetaObject* parent);
    bool isSubclassOf(const qxMetaObject* meta) const;
    int getChildCount() const;
    qxMetaObject* getChild(int index) const;
    qxMetaObject* findChild(const char* name) const;
    int getHierarchySize() const;
    qxMetaObject* getDescendant(int index) const;
    qxObject* createDescendantInstance(int index, qxMemoryPool* pool);
    qxObject* createDescendantInstanceInDefaultPool(int index);
    void createDescendantInstanceRef(qxObject** out, int index, qxMemoryPool* pool);

    // Live instances.
    void addInstance(qxObject* object);
    void removeInstance(qxObject* object);
    // Keeps a list of the live instances from now on (created in the meta pool).
    void attachInstanceList();
    int getInstanceCount(bool recursive) const;
    qxObject* getInstance(int index, bool recursive) const;
    qxObject* findInstance(qxMetaField* field, const char* text, bool recursive) const;

    void addRunTimeField(qxMetaField* field);

    // The field table of the class's declaration (for checks), or null.
    const qxFieldDecl* getDeclaredFields(int* count) const;

    // Fields, in order.
    int _id;
    int _index;
    int _majorVersion;
    int _minorVersion;
    bool _volatile;
    bool _persistent;
    bool _abstractState;
    qxStringRef _name;
    int _runTimeSize;
    int _validity;
    qxInternalObjectList* _metaFields;
    int _instanceCount;
    qxInternalObjectList* _instances;
    qxInternalObjectList* _children;
    qxMetaObject* _parent;
    MetaObjectFunction _abstractProxy;
    void (*_writeProxy)();
    qxObject* _templateObject;
    int _sizeofSize;
    SetupFunction _setupFunction;
    void (*_cleanupFunction)();
    InstanceFunction _instanceFunction;
    MetaObjectFunction _getMetaObjectFunction;
    uint16_t _requiredAlignment;
    // The "virtual table" of the class: its construct function.
    ConstructFunction _vTablePointer;
    // Not fields: the declaration's field table, and the class's static meta pointer.
    const qxFieldDecl* (*_fieldDeclFunction)(int* count);
    qxMetaObject** _staticMeta;

private:
    static void defineFields(qxMetaObject* meta, const qxFieldDecl* decls, int count);
};

// Adds a meta object and its missing ancestors to an object list (ancestors
// first); answers the meta object's index.
int qxAddMetaObjectWithParents(qxInternalObjectList* list, qxMetaObject* meta);

// Creation by class name or by index in the core's meta-object list.
qxObject* qxCreateInstanceByName(const char* className, qxMemoryPool* pool = nullptr);
qxObject* qxCreateInstanceByIndex(int index, qxMemoryPool* pool = nullptr);
qxObject* qxCreateInstanceByNameTracked(const char* className, qxMemoryPool* pool, uint32_t scopeFlags,
                                        const char* group, const char* annotation, const char* sourceFile,
                                        int line, int depth);
void qxCreateInstanceByNameRef(qxObject** out, const char* className, qxMemoryPool* pool = nullptr);
void qxCreateInstanceByIndexRef(qxObject** out, int index, qxMemoryPool* pool = nullptr);
