// Compound meta fields (a small structure of named typed sub-fields, each
// operation applied sub-field by sub-field) and struct meta fields (an opaque
// block of bytes of a declared size and alignment).
//
// Sub-field offsets are always relative to the start of the compound value:
// object-based operations hand the sub-fields the address of the value, so a
// compound declared in a class at any offset and a compound used as a list
// element behave alike. In a qxb record the sub-fields' raw values follow each
// other, each padded to 4 bytes.
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxMetaField.h"

class qxMetaFieldList;

class qxCompoundMetaField : public qxMetaField {
    QX_DECLARE_CLASS(qxCompoundMetaField, qxMetaField)

public:
    void construct() override;
    // The sub-field list goes with the field, also in the meta system's own teardown.
    void destruct() override;

    uint16_t getSize() override { return _size; }
    int getElementSize() override { return _size; }
    int getAlignment() override;
    void resetByValue(qxObject* object) override;
    void resetByReference(qxObject* object) override;
    void constructField(qxObject* object) override;
    void destructField(qxObject* object) override;
    void initializeFieldMemory(qxObject* object) override;
    void finalizeFieldMemory(qxObject* object) override;
    void swapEndianInObject(qxObject* object) override;
    void copyByValue(qxObject* destination, qxObject* source) override;
    void copyByReference(qxObject* destination, qxObject* source) override;
    void copyByReset(qxObject* destination, qxObject* source) override;
    void copyByNoCopy(qxObject* destination, qxObject* source) override;
    void printField(qxObject* object, int depth, const char* prefix) override;
    void traverse(qxObject* object, qxFieldTraverseCallback callback, void* userData) override;
    int addToDirectory(qxObject* object, qxDirectory* directory) override;
    int compare(qxObject* a, qxObject* b) override;
    bool isAlikeCompareExactly(qxObject* a, qxObject* b) override;
    bool isAlikeCompareDeep(qxObject* a, qxObject* b) override;
    bool isAlikeCompareShallow(qxObject* a, qxObject* b) override;
    bool isAlikeCompareNoCompare(qxObject* a, qxObject* b) override;
    uint32_t getRawFieldMemSize(qxObject* object) override;
    uint32_t writeRawFieldMem(const void* source, void* destination, qxDirectory* directory, bool swap) override;
    uint32_t readRawFieldMem(void* destination, const void* source, qxDirectory* directory, bool swap) override;
    void swapEndian(void* memory, int count) override;
    int readText(void* memory, const char* text, qxDirectory* directory) override;
    void writeText(qxStringRef* out, const void* memory, qxDirectory* directory) override;

    // The sub-field of that name (exact comparison), else null.
    qxMetaField* getField(const char* name) const;
    int getFieldCount() const;
    qxMetaField* getFieldAt(int index) const;
    // Appends a sub-field of a field class at an offset inside the value.
    qxResult addSubField(qxMetaObject* fieldClass, const char* name, int offset);

    qxMetaFieldList* _fieldList;

protected:
    // The sub-fields of the concrete class (construct fills the list with them).
    virtual void declareSubFields() {}
};

// Two raw references, "_before" and "_after": one element of qxDependencyList.
class qxDependencyMetaField : public qxCompoundMetaField {
    QX_DECLARE_CLASS(qxDependencyMetaField, qxCompoundMetaField)

public:
    uint16_t getSize() override { return uint16_t(2 * sizeof(void*)); }
    qxMetaField* getTypePrototype() override;
    static qxMetaField* prototype();
    static void createPrototype();

protected:
    void declareSubFields() override;
};

// One memory-descriptor word, "_sizeAndStatus": one element of qxMemoryDescriptorList.
class qxMemoryDescriptorMetaField : public qxCompoundMetaField {
    QX_DECLARE_CLASS(qxMemoryDescriptorMetaField, qxCompoundMetaField)

public:
    uint16_t getSize() override { return 4; }
    qxMetaField* getTypePrototype() override;
    static qxMetaField* prototype();
    static void createPrototype();

protected:
    void declareSubFields() override;
};

// An opaque block of _size bytes, copied, compared, written and swapped whole.
class qxStructMetaField : public qxMetaField {
    QX_DECLARE_CLASS(qxStructMetaField, qxMetaField)

public:
    void construct() override;
    uint16_t getSize() override { return _size; }
    int getAlignment() override { return _alignment; }
    int readText(void* memory, const char* text, qxDirectory* directory) override;
    void writeText(qxStringRef* out, const void* memory, qxDirectory* directory) override;
    qxMetaField* getTypePrototype() override;
    static qxMetaField* prototype();
    static void createPrototype();

    int32_t _alignment;
};
