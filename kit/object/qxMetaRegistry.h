// The registries of the kit core that the meta system needs: the meta-object
// list, the meta-enum list, the meta-object callbacks, the field-type
// prototypes, the meta pool and the registered flag. The kit core (qxCore)
// owns their lifetime: it creates them at the start of its meta bootstrap and
// destroys them at the end of its teardown.
#pragma once

class qxMetaObject;
class qxMetaEnum;
class qxMetaField;
class qxMemoryPool;
class qxInternalObjectList;

typedef void (*qxMetaObjectCallback)(qxMetaObject* meta);

// Creates the meta objects of qxMetaObject, __internalObjectList, qxObject,
// qxMetaField and the basic field classes by hand, qxObject's built-in fields
// and the lists above, and registers qxObject, qxMetaField, the basic field
// classes, qxMetaObject, __internalObjectList, qxMemoryPool and qxMetaEnum, in
// that order; the meta pool is the given pool (the root pool).
bool qxMetaSystemInit(qxMemoryPool* metaPool);
// Sets or clears the registered flag (the end of the bootstrap sets it).
void qxMetaSystemSetRegistered(bool registered);
// Releases every meta object, field, enum and list made since qxMetaSystemInit.
void qxMetaSystemExit();

// Every meta object made (placeholders too) is noted for the teardown.
void qxNoteMetaObjectCreated(qxMetaObject* meta);
bool qxMetaSystemExists();      // between qxMetaSystemInit and qxMetaSystemExit
// The registered flag; the pools read it on every allocation (pool codes are 0
// until it is set), so the test is inline. Only qxMetaSystemSetRegistered,
// qxMetaSystemInit and qxMetaSystemExit change it.
extern bool gQxCoreRegistered;
inline bool qxIsCoreRegistered() { return gQxCoreRegistered; }
qxMemoryPool* qxGetMetaPool();

// Meta objects in registration order (null, -1 while not registered).
void qxAddMetaObjectToCore(qxMetaObject* meta);
bool qxIsMetaObjectInCore(const qxMetaObject* meta);
int qxGetMetaObjectCount();
qxMetaObject* qxGetMetaObjectByIndex(int index);
qxMetaObject* qxFindMetaObject(const char* className);
// The same search, also while not registered (the bootstrap uses it).
qxMetaObject* qxFindMetaObjectAnyState(const char* className);
// Cuts the list back to count entries, releasing nothing.
void qxTruncateMetaObjectList(int count);

void qxAddMetaEnumToCore(qxMetaEnum* metaEnum);
int qxGetMetaEnumCount();
qxMetaEnum* qxGetMetaEnumByIndex(int index);
qxMetaEnum* qxFindMetaEnum(const char* name);

void qxRegisterMetaObjectCallback(qxMetaObjectCallback callback);
void qxRunMetaObjectCallbacks(qxMetaObject* meta);

// Field-type prototypes: answers the prototype's position.
int qxAddFieldTypePrototype(qxMetaField* prototype);
int qxGetFieldTypePrototypeCount();
qxMetaField* qxGetFieldTypePrototype(int index);
