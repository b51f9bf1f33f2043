// qxMetaField: the description of one field of a kit class; the abstract base
// of the typed fields. Operations take the address of the whole object unless
// they say memory (the address of the value itself).
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxObject.h"
#include "qxStringRef.h"

class qxMetaObject;
class qxDirectory;

class qxMetaField : public qxObject {
    QX_DECLARE_CLASS(qxMetaField, qxObject)

public:
    enum ResetType : uint8_t { kResetByValue = 0, kResetByValueShallow = 1, kResetByReference = 2, kResetByNoReset = 3 };
    enum CopyType : uint8_t {
        kCopyByValue = 0,
        kCopyByReference = 1,
        kCopyByValueShallow = 2,
        kCopyByReset = 3,
        kCopyByNoCopy = 4
    };
    enum IsAlikeCompareType : uint8_t {
        kIsAlikeCompareExactly = 0,
        kIsAlikeCompareDeep = 1,
        kIsAlikeCompareShallow = 2,
        kIsAlikeCompareNoCompare = 3
    };
    enum FieldTraverseReturnValue { kContinue = 0, kTerminate = 1 };

    // Direct construction (start-up, before the field classes are registered):
    // the defaults of the field table, with shallow copy by value and index 0.
    qxMetaField();

    // qxObject hooks. construct gives a field created through the meta system
    // the defaults of the field table; subclasses that override it call it first.
    void construct() override;
    void destruct() override;
    void afterFieldsRead() override;

    virtual qxMetaField* getTypePrototype();
    virtual void setFieldFromMemory(qxObject* object, const void* source);
    virtual uint16_t getSize();
    virtual int getElementSize();
    virtual int getAlignment();
    virtual void resetByValue(qxObject* object);
    virtual void resetByNoReset(qxObject* object);
    virtual void resetByReference(qxObject* object);
    virtual void constructField(qxObject* object);
    virtual void destructField(qxObject* object);
    virtual void initializeFieldMemory(qxObject* object);
    virtual void finalizeFieldMemory(qxObject* object);
    virtual void setDefault(const void* value);
    virtual void copyByValue(qxObject* destination, qxObject* source);
    virtual void copyByReference(qxObject* destination, qxObject* source);
    virtual void copyByValueShallow(qxObject* destination, qxObject* source);
    virtual void copyByReset(qxObject* destination, qxObject* source);
    virtual void copyByNoCopy(qxObject* destination, qxObject* source);
    virtual void printField(qxObject* object, int depth, const char* prefix);
    virtual void traverse(qxObject* object, qxFieldTraverseCallback callback, void* userData);
    virtual int addToDirectory(qxObject* object, qxDirectory* directory);
    virtual int compare(qxObject* a, qxObject* b);
    virtual bool isAlikeCompareExactly(qxObject* a, qxObject* b);
    virtual bool isAlikeCompareDeep(qxObject* a, qxObject* b);
    virtual bool isAlikeCompareShallow(qxObject* a, qxObject* b);
    virtual bool isAlikeCompareNoCompare(qxObject* a, qxObject* b);
    virtual uint32_t getRawFieldMemSize(qxObject* object);
    virtual uint32_t writeRawFieldMem(const void* source, void* destination, qxDirectory* directory, bool swap);
    virtual uint32_t readRawFieldMem(void* destination, const void* source, qxDirectory* directory, bool swap);
    virtual void swapEndian(void* memory, int count);
    virtual void swapEndianInObject(qxObject* object);
    virtual int readTextField(qxObject* object, const char* text, qxDirectory* directory);
    virtual void writeTextField(qxStringRef* out, qxObject* object, qxDirectory* directory);
    virtual int readText(void* memory, const char* text, qxDirectory* directory);
    // Text forms: *out holds null or a reference that is released and replaced.
    virtual void writeText(qxStringRef* out, const void* memory, qxDirectory* directory);
    virtual void writeTextElements(qxStringRef* out, const void* memory, int count, qxDirectory* directory,
                                   const char* prefix, int width);
    virtual int readTextElements(const char* text, void* memory, int count, qxDirectory* directory);

    // The field's value in an object.
    void* fieldAddress(qxObject* object) const { return reinterpret_cast<char*>(object) + _offset; }
    const void* fieldAddress(const qxObject* object) const
    {
        return reinterpret_cast<const char*>(object) + _offset;
    }

    void setFieldName(qxStringRef name);
    const char* getFieldName() const { return _fieldName.c_str(); }
    void place(const char* name, qxMetaField** publication, int offset, qxMetaObject* owner);
    void initializeAttributes();
    void ensureDefaultStorage();
    int alignOffset(int offset);
    void resetByMethod(qxObject* object);
    void copyByType(qxObject* destination, qxObject* source, int copyType);
    void shallowCopyField(qxObject* destination, qxObject* source);
    void deepCopyField(qxObject* destination, qxObject* source);
    void constructCopyField(qxObject* destination, qxObject* source);
    bool isAlikeByType(qxObject* a, qxObject* b, int compareType);
    bool isAlikeExactlyByMethod(qxObject* a, qxObject* b);
    bool isAlikeDeepByMethod(qxObject* a, qxObject* b);
    bool isAlikeShallowByMethod(qxObject* a, qxObject* b);
    uint32_t writeFieldRecord(qxObject* object, void* destination, qxDirectory* directory, bool swap);
    uint32_t readFieldRecord(qxObject* object, const void* source, qxDirectory* directory, bool swap);
    uint32_t readFieldRecordAfterHeader(qxObject* object, const void* source, qxDirectory* directory, bool swap);
    void copyFieldFrom(qxObject* object, qxObject* source);
    void getFieldToMemory(qxObject* object, void* buffer);
    // The default block, _size bytes (null before ensureDefaultStorage).
    void* getDefault() const { return _default; }

    // Fields, in order.
    int _offset;
    qxStringRef _fieldName;
    int16_t _typeIndex;
    int16_t _internalIndex;
    uint16_t _size;
    qxMetaObject* _parentMetaObject;
    qxMetaField** _externalEnumStorage;
    void* _default;
    uint8_t _resetMethod;
    bool _isRunTime;
    bool _persistent;
    uint8_t _shallowCopyMethod;
    uint8_t _deepCopyMethod;
    uint8_t _constructCopyMethod;
    uint8_t _isAlikeExactlyMethod;
    uint8_t _isAlikeDeepMethod;
    uint8_t _isAlikeShallowMethod;
    void (*_invarianceFunction)();
    // Not a field: set by reference fields that construct their object, which
    // the reset pass of a new object then leaves alone.
    bool _constructsObject;

private:
    void setTableDefaults();
};
