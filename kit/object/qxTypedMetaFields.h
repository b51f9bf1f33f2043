// The typed meta fields: scalars, enums, references and their fixed-length
// arrays. Each concrete class has one prototype (its entry in the field-type
// list), made when the class registers.
//
// In memory a reference field holds a pointer (8 bytes here); in a qxb record
// it is the 4-byte index of its directory entry.
#pragma once

#include <cstdint>
#include <cstring>

#include "qxClass.h"
#include "qxMetaField.h"
#include "qxNumberText.h"
#include "qxObject.h"
#include "qxStringRef.h"

class qxMetaEnum;
class qxMetaObject;
class qxDirectory;

// What the reference fields need of a qxb directory. The directory code
// installs these; until it does, a reference written or read through a
// directory is reported once and taken as absent.
struct qxFieldDirectoryOperations {
    // Entry index of an address, -1 when not in the directory.
    int (*findIndex)(qxDirectory* directory, const void* address);
    // The object or block of an entry, null for an index without entry.
    void* (*pointerAt)(qxDirectory* directory, int index);
    int (*entryCount)(qxDirectory* directory);
    // Add a plain, an object or a memory entry; answer its index (-1 when
    // not added). lastFlag: the elements of the block are counted references.
    int (*addPlain)(qxDirectory* directory, void* address);
    int (*addObject)(qxDirectory* directory, qxObject* object);
    int (*addMemory)(qxDirectory* directory, void* block, qxMetaField* memType, int alignmentType, bool lastFlag);
    // The element type recorded with a memory entry (null when none).
    qxMetaField* (*memTypeAt)(qxDirectory* directory, int index);
    // The target of an entry for a field being read: null (and the read
    // marked failed) when the entry is not of the field's kind. May be null.
    void* (*pointerFor)(qxDirectory* directory, int index, class qxRefMetaField* field);
};
void qxSetFieldDirectoryOperations(const qxFieldDirectoryOperations* operations);
const qxFieldDirectoryOperations* qxGetFieldDirectoryOperations();

// The meta bootstrap's first steps, before any field class is registered:
// placeholder meta objects (named) for the basic field classes below, and
// qxObject's three built-in fields, made directly.
void qxCreateBootstrapFieldMetaObjects();
bool qxInstallObjectBuiltInFields();
// Registers the basic field classes of the meta bootstrap, in the bootstrap's
// order (bool, char, short, unsigned short, int, unsigned int, unsigned long,
// the reference base, raw, enum, memory, string and object references).
void qxRegisterBootstrapFieldClasses();
// The other typed field classes (float, long, unsigned char, double, arrays).
void qxRegisterTypedFieldClasses();

// The per-class part of a concrete field class: its prototype and the
// instance function used while the meta system is not yet registered.
#define QX_DECLARE_FIELD_CLASS(X, Base)                         \
    QX_DECLARE_CLASS(X, Base)                                   \
public:                                                         \
    X();                                                        \
    qxMetaField* getTypePrototype() override;                   \
    static qxMetaField* prototype();                            \
    static void createPrototype();                              \
    static qxObject* directInstance(qxMemoryPool* pool);        \
    static qxMetaField* createDirect(qxMemoryPool* pool);       \
    static int sPrototypeIndex;

// ---------------------------------------------------------------- scalars

template <class T, int (*Read)(const char*, T*), int (*Write)(char*, size_t, T)>
class qxScalarMetaFieldOf : public qxMetaField {
public:
    typedef T Value;
    qxScalarMetaFieldOf() { _size = uint16_t(sizeof(T)); }
    explicit qxScalarMetaFieldOf(qxNoInit noInit) : qxMetaField(noInit) {}

    void construct() override
    {
        qxMetaField::construct();
        _size = uint16_t(sizeof(T));
    }
    uint16_t getSize() override { return uint16_t(sizeof(T)); }
    int getAlignment() override { return int(alignof(T)); }

    uint32_t readRawFieldMem(void* destination, const void* source, qxDirectory* directory, bool swap) override
    {
        uint32_t n = qxMetaField::readRawFieldMem(destination, source, directory, swap);
        // A file's byte other than 0 and 1 is no bool: any other byte reads as true.
        if constexpr (std::is_same_v<T, bool>)
            for (uint32_t i = 0; i < n; ++i)
                static_cast<uint8_t*>(destination)[i] = static_cast<uint8_t*>(destination)[i] != 0;
        return n;
    }

    int readText(void* memory, const char* text, qxDirectory*) override
    {
        if (!memory)
            return 0;
        T value{};
        if constexpr (sizeof(T) != 1 || std::is_same_v<T, bool>)
            std::memcpy(&value, memory, sizeof(T));
        int n = Read(text, &value);
        // The byte readers store their (zeroed) value also when nothing is read.
        if (n || (sizeof(T) == 1 && !std::is_same_v<T, bool>))
            std::memcpy(memory, &value, sizeof(T));
        return n;
    }
    void writeText(qxStringRef* out, const void* memory, qxDirectory*) override
    {
        char buffer[1024];
        T value;
        if constexpr (std::is_same_v<T, bool>)
            value = *static_cast<const uint8_t*>(memory) != 0;
        else
            std::memcpy(&value, memory, sizeof(T));
        Write(buffer, sizeof buffer, value);
        *out = qxStringRef::intern(buffer);
    }

    using qxMetaField::setDefault;
    void setDefault(T value) { qxMetaField::setDefault(&value); }
    // The value of the field in an object.
    T get(const qxObject* object) const
    {
        T value;
        std::memcpy(&value, fieldAddress(object), sizeof(T));
        return value;
    }
    void set(qxObject* object, T value) const { std::memcpy(fieldAddress(object), &value, sizeof(T)); }
};

// The enum field stores the enumerator's number; the getter names the values.
typedef qxMetaEnum* (*qxMetaEnumFunction)();

#define QX_DECLARE_SCALAR_FIELD(X, T, Read, Write)                   \
    typedef qxScalarMetaFieldOf<T, Read, Write> X##Base;             \
    class X : public X##Base {                                       \
        QX_DECLARE_FIELD_CLASS(X, X##Base)                           \
    };

QX_DECLARE_SCALAR_FIELD(qxBoolMetaField, bool, qxTextReadBool, qxTextWriteBool)
QX_DECLARE_SCALAR_FIELD(qxCharMetaField, int8_t, qxTextReadChar, qxTextWriteChar)
QX_DECLARE_SCALAR_FIELD(qxUnsignedCharMetaField, uint8_t, qxTextReadUnsignedChar, qxTextWriteUnsignedChar)
QX_DECLARE_SCALAR_FIELD(qxShortMetaField, int16_t, qxTextReadShort, qxTextWriteShort)
QX_DECLARE_SCALAR_FIELD(qxUnsignedShortMetaField, uint16_t, qxTextReadUnsignedShort, qxTextWriteUnsignedShort)
QX_DECLARE_SCALAR_FIELD(qxIntMetaField, int32_t, qxTextReadInt, qxTextWriteInt)
QX_DECLARE_SCALAR_FIELD(qxUnsignedIntMetaField, uint32_t, qxTextReadUnsignedInt, qxTextWriteUnsignedInt)
QX_DECLARE_SCALAR_FIELD(qxLongMetaField, int64_t, qxTextReadLong, qxTextWriteLong)
QX_DECLARE_SCALAR_FIELD(qxUnsignedLongMetaField, uint64_t, qxTextReadUnsignedLong, qxTextWriteUnsignedLong)
QX_DECLARE_SCALAR_FIELD(qxFloatMetaField, float, qxTextReadFloat, qxTextWriteFloat)
QX_DECLARE_SCALAR_FIELD(qxDoubleMetaField, double, qxTextReadDouble, qxTextWriteDouble)

typedef qxScalarMetaFieldOf<int32_t, qxTextReadInt, qxTextWriteInt> qxEnumMetaFieldBase;
class qxEnumMetaField : public qxEnumMetaFieldBase {
    QX_DECLARE_FIELD_CLASS(qxEnumMetaField, qxEnumMetaFieldBase)

public:
    void setEnumFunction(qxMetaEnumFunction function) { _getMetaEnumFunction = function; }
    qxMetaEnumFunction _getMetaEnumFunction;
};

// ------------------------------------------------------------ scalar arrays

// An array field's element count as far as it fits the 16-bit size (a count
// set directly, as a file may, is never taken further than that).
inline int qxArrayFieldCount(int32_t num, size_t elementSize)
{
    int64_t most = int64_t(0xFFFF / elementSize);
    return num < 0 ? 0 : (num > most ? int(most) : int(num));
}
// Whether num elements of elementSize bytes fit an array field; reports when not.
bool qxArrayFieldCountFits(const qxMetaField* field, int num, size_t elementSize);

// An array field: _num consecutive elements of the element class. Text forms
// convert the first element only; the byte swap goes element by element.
template <class Element>
class qxArrayMetaFieldOf : public Element {
public:
    typedef typename Element::Value Value;
    qxArrayMetaFieldOf() : _num(1) { this->_size = uint16_t(sizeof(Value)); }
    explicit qxArrayMetaFieldOf(qxNoInit noInit) : Element(noInit) {}

    void construct() override
    {
        Element::construct();
        _num = 1;
        this->_size = getSize();
    }
    uint16_t getSize() override { return uint16_t(sizeof(Value) * uint32_t(qxArrayFieldCount(_num, sizeof(Value)))); }
    int getElementSize() override { return int(sizeof(Value)); }
    void swapEndian(void* memory, int count) override
    {
        qxMetaField* element = Element::prototype();
        if (!element) {
            Element::registerClass();
            element = Element::prototype();
        }
        if (element)
            element->swapEndian(memory, count * qxArrayFieldCount(_num, sizeof(Value)));
    }

    using Element::setDefault;
    void setDefault(int index, Value value)
    {
        qxMetaField::setDefault(nullptr);
        if (index >= 0 && index < defaultCount())
            std::memcpy(static_cast<char*>(this->_default) + index * sizeof(Value), &value, sizeof(Value));
    }
    void setDefaultAll(Value value)
    {
        qxMetaField::setDefault(nullptr);
        for (int i = 0, n = defaultCount(); i < n; ++i)
            std::memcpy(static_cast<char*>(this->_default) + i * sizeof(Value), &value, sizeof(Value));
    }
    // The element count; the size follows. A count whose bytes do not fit the
    // 16-bit size is refused with a report and the field keeps its count.
    bool setNum(int num)
    {
        if (!qxArrayFieldCountFits(this, num, sizeof(Value)))
            return false;
        _num = num;
        this->_size = getSize();
        return true;
    }

    int32_t _num;

private:
    // Elements the default block holds (it is _size bytes long).
    int defaultCount() const
    {
        if (!this->_default)
            return 0;
        int n = int(this->_size / sizeof(Value)), count = qxArrayFieldCount(_num, sizeof(Value));
        return count < n ? count : n;
    }
};

#define QX_DECLARE_ARRAY_FIELD(X, Element)                \
    typedef qxArrayMetaFieldOf<Element> X##Base;          \
    class X : public X##Base {                            \
        QX_DECLARE_FIELD_CLASS(X, X##Base)                \
    };

QX_DECLARE_ARRAY_FIELD(qxBoolArrayMetaField, qxBoolMetaField)
QX_DECLARE_ARRAY_FIELD(qxCharArrayMetaField, qxCharMetaField)
QX_DECLARE_ARRAY_FIELD(qxUnsignedCharArrayMetaField, qxUnsignedCharMetaField)
QX_DECLARE_ARRAY_FIELD(qxShortArrayMetaField, qxShortMetaField)
QX_DECLARE_ARRAY_FIELD(qxUnsignedShortArrayMetaField, qxUnsignedShortMetaField)
QX_DECLARE_ARRAY_FIELD(qxIntArrayMetaField, qxIntMetaField)
QX_DECLARE_ARRAY_FIELD(qxUnsignedIntArrayMetaField, qxUnsignedIntMetaField)
QX_DECLARE_ARRAY_FIELD(qxLongArrayMetaField, qxLongMetaField)
QX_DECLARE_ARRAY_FIELD(qxUnsignedLongArrayMetaField, qxUnsignedLongMetaField)
QX_DECLARE_ARRAY_FIELD(qxFloatArrayMetaField, qxFloatMetaField)
QX_DECLARE_ARRAY_FIELD(qxDoubleArrayMetaField, qxDoubleMetaField)
QX_DECLARE_ARRAY_FIELD(qxEnumArrayMetaField, qxEnumMetaField)

// ------------------------------------------------------------- references

// The reference fields' common part. No prototype: the class is abstract.
class qxRefMetaField : public qxMetaField {
    QX_DECLARE_FIELD_CLASS(qxRefMetaField, qxMetaField)

public:
    void construct() override;
    uint16_t getSize() override { return uint16_t(sizeof(void*)); }
    int getAlignment() override { return int(alignof(void*)); }
    void initializeFieldMemory(qxObject* object) override;
    void finalizeFieldMemory(qxObject* object) override;
    int compare(qxObject* a, qxObject* b) override;
    // Pointers are written as 4-byte directory indices.
    uint32_t getRawFieldMemSize(qxObject* object) override;
    uint32_t writeRawFieldMem(const void* source, void* destination, qxDirectory* directory, bool swap) override;
    uint32_t readRawFieldMem(void* destination, const void* source, qxDirectory* directory, bool swap) override;
    int readText(void* memory, const char* text, qxDirectory* directory) override;
    void writeText(qxStringRef* out, const void* memory, qxDirectory* directory) override;
    void writeTextElements(qxStringRef* out, const void* memory, int count, qxDirectory* directory,
                           const char* prefix, int width) override;
    int readTextElements(const char* text, void* memory, int count, qxDirectory* directory) override;
    void swapEndian(void* memory, int count) override;

    // Elements per field (1 here, _num for arrays).
    virtual int getReferenceCount() { return 1; }

    void* getPointer(const qxObject* object, int index = 0) const
    {
        void* p;
        std::memcpy(&p, static_cast<const char*>(fieldAddress(object)) + index * sizeof(void*), sizeof p);
        return p;
    }
    void storePointer(qxObject* object, void* pointer, int index = 0) const
    {
        std::memcpy(static_cast<char*>(fieldAddress(object)) + index * sizeof(void*), &pointer, sizeof pointer);
    }

    // The directory index of one pointer as a record writes it (-1 when absent; reported).
    int directoryIndexOf(const void* memory, const void* pointer, qxDirectory* directory);

    bool _construct;
    bool _destruct;
};

class qxRawRefMetaField : public qxRefMetaField {
    QX_DECLARE_FIELD_CLASS(qxRawRefMetaField, qxRefMetaField)

public:
    void printField(qxObject* object, int depth, const char* prefix) override;
    int addToDirectory(qxObject* object, qxDirectory* directory) override;
    using qxMetaField::setDefault;
    void setDefault(void* value) { qxMetaField::setDefault(&value); }
};

class qxObjectRefMetaField : public qxRefMetaField {
    QX_DECLARE_FIELD_CLASS(qxObjectRefMetaField, qxRefMetaField)

public:
    void construct() override;
    void destruct() override;
    void setFieldFromMemory(qxObject* object, const void* source) override;
    void constructField(qxObject* object) override;
    void destructField(qxObject* object) override;
    void finalizeFieldMemory(qxObject* object) override;
    void resetByValue(qxObject* object) override;
    void resetByReference(qxObject* object) override;
    void copyByValue(qxObject* destination, qxObject* source) override;
    void copyByReference(qxObject* destination, qxObject* source) override;
    void copyByValueShallow(qxObject* destination, qxObject* source) override;
    void copyByReset(qxObject* destination, qxObject* source) override;
    bool isAlikeCompareExactly(qxObject* a, qxObject* b) override;
    bool isAlikeCompareDeep(qxObject* a, qxObject* b) override;
    bool isAlikeCompareShallow(qxObject* a, qxObject* b) override;
    void printField(qxObject* object, int depth, const char* prefix) override;
    void traverse(qxObject* object, qxFieldTraverseCallback callback, void* userData) override;
    int addToDirectory(qxObject* object, qxDirectory* directory) override;
    uint32_t readRawFieldMem(void* destination, const void* source, qxDirectory* directory, bool swap) override;
    using qxMetaField::setDefault;
    // Takes a count on the default object, releasing the previous one.
    void setDefault(qxObject* value);

    qxObject* getObject(const qxObject* object, int index = 0) const
    {
        return static_cast<qxObject*>(getPointer(object, index));
    }
    // Stores a pointer, counting when the field counts (refCounted or destruct).
    virtual void assign(qxObject* object, qxObject* value, int index = 0);
    // Whether assign takes a count.
    virtual bool assignCounts() const { return _refCounted || _destruct; }
    void setMetaObject(qxMetaObject* meta) { _metaObject = meta; }

    qxMetaObject* _metaObject;
    bool _refCounted;

protected:
    void copyElement(qxObject* destination, qxObject* source, int index, bool deep);
    bool isAlikeElement(qxObject* a, qxObject* b, int index, int kind);
    bool isAlikeAll(qxObject* a, qxObject* b, int kind);
};

class qxMemoryRefMetaField : public qxRefMetaField {
    QX_DECLARE_FIELD_CLASS(qxMemoryRefMetaField, qxRefMetaField)

public:
    void construct() override;
    void constructField(qxObject* object) override;
    void destructField(qxObject* object) override;
    void resetByValue(qxObject* object) override;
    void copyByValue(qxObject* destination, qxObject* source) override;
    void copyByValueShallow(qxObject* destination, qxObject* source) override;
    bool isAlikeCompareExactly(qxObject* a, qxObject* b) override;
    bool isAlikeCompareDeep(qxObject* a, qxObject* b) override;
    bool isAlikeCompareShallow(qxObject* a, qxObject* b) override;
    int addToDirectory(qxObject* object, qxDirectory* directory) override;
    uint32_t readRawFieldMem(void* destination, const void* source, qxDirectory* directory, bool swap) override;
    void printField(qxObject* object, int depth, const char* prefix) override;
    void traverse(qxObject* object, qxFieldTraverseCallback callback, void* userData) override;

    // The result of the last constructField of this field (kFailure when the pool had no memory).
    qxResult constructBlock(qxObject* object);
    // A named alignment type (qxAddMemoryAlignmentType) for this field's
    // blocks; an unknown name or null leaves the element kind's alignment.
    void setAlignmentType(const char* name);
    const char* getAlignmentType() const;
    void setMemType(qxMetaField* memType) { _memType = memType; }
    bool elementsAreObjects() const;
    bool elementsAreBlocks() const;
    bool elementsAreReferences() const;
    bool elementsAreStrings() const;
    // Element references of a block (counted object and string references).
    void releaseElementObjects(void* block) const;
    void takeElementReferences(void* block) const;

    int32_t _memSize;
    qxMetaField* _memType;
    bool _releaseOnCopy;
    bool _releaseOnReset;
    bool _refCounted;
    int32_t _alignmentType;
    qxObject* _memTypeRef;
};

class qxStringMetaField : public qxRefMetaField {
    QX_DECLARE_FIELD_CLASS(qxStringMetaField, qxRefMetaField)

public:
    void construct() override;
    void destruct() override;
    void setFieldFromMemory(qxObject* object, const void* source) override;
    void resetByValue(qxObject* object) override;
    void destructField(qxObject* object) override;
    void copyByValue(qxObject* destination, qxObject* source) override;
    void copyByValueShallow(qxObject* destination, qxObject* source) override;
    int compare(qxObject* a, qxObject* b) override;
    bool isAlikeCompareExactly(qxObject* a, qxObject* b) override;
    bool isAlikeCompareDeep(qxObject* a, qxObject* b) override;
    bool isAlikeCompareShallow(qxObject* a, qxObject* b) override;
    void printField(qxObject* object, int depth, const char* prefix) override;
    uint32_t getRawFieldMemSize(qxObject* object) override;
    uint32_t writeRawFieldMem(const void* source, void* destination, qxDirectory* directory, bool swap) override;
    uint32_t readRawFieldMem(void* destination, const void* source, qxDirectory* directory, bool swap) override;
    void swapEndian(void* memory, int count) override;
    void swapEndianInObject(qxObject* object) override;
    int readText(void* memory, const char* text, qxDirectory* directory) override;
    void writeText(qxStringRef* out, const void* memory, qxDirectory* directory) override;
    void writeTextElements(qxStringRef* out, const void* memory, int count, qxDirectory* directory,
                           const char* prefix, int width) override;
    int readTextElements(const char* text, void* memory, int count, qxDirectory* directory) override;

    using qxMetaField::setDefault;
    // Interns the text (null gives the null string) as the default.
    void setDefault(const char* text);
    qxStringRef getString(const qxObject* object, int index = 0) const
    {
        return qxStringRef::fromPointer(static_cast<const char*>(getPointer(object, index)));
    }
    // Stores a string with a count, releasing the previous one.
    void assign(qxObject* object, qxStringRef value, int index = 0) const;
    // Stores a reference whose count the caller hands over, releasing the previous one.
    void adopt(qxObject* object, qxStringRef value, int index = 0) const;

    // One string's record: a length word, then the text, its zero and padding.
    static uint32_t recordSize(qxStringRef value);
    static uint32_t writeRecord(qxStringRef value, void* destination, bool swap);
    // Reads a record into *value (interned, counted); answers the bytes consumed.
    static uint32_t readRecord(qxStringRef* value, const void* source, bool swap);

    bool _refCounted;
};

// ------------------------------------------------------- reference arrays

template <class Element>
class qxRefArrayMetaFieldOf : public Element {
public:
    qxRefArrayMetaFieldOf() : _num(1) { this->_size = uint16_t(sizeof(void*)); }
    explicit qxRefArrayMetaFieldOf(qxNoInit noInit) : Element(noInit) {}
    void construct() override
    {
        Element::construct();
        _num = 1;
        this->_size = getSize();
    }
    uint16_t getSize() override { return uint16_t(sizeof(void*) * uint32_t(qxArrayFieldCount(_num, sizeof(void*)))); }
    int getElementSize() override { return int(sizeof(void*)); }
    int getReferenceCount() override { return qxArrayFieldCount(_num, sizeof(void*)); }
    // As for the scalar arrays: a count that does not fit is refused.
    bool setNum(int num)
    {
        if (!qxArrayFieldCountFits(this, num, sizeof(void*)))
            return false;
        _num = num;
        this->_size = getSize();
        return true;
    }
    int32_t _num;
};

typedef qxRefArrayMetaFieldOf<qxRawRefMetaField> qxRawRefArrayMetaFieldBase;
class qxRawRefArrayMetaField : public qxRawRefArrayMetaFieldBase {
    QX_DECLARE_FIELD_CLASS(qxRawRefArrayMetaField, qxRawRefArrayMetaFieldBase)

public:
    using qxRawRefArrayMetaFieldBase::setDefault;
    void setDefault(int index, void* value);
};

typedef qxRefArrayMetaFieldOf<qxObjectRefMetaField> qxObjectRefArrayMetaFieldBase;
class qxObjectRefArrayMetaField : public qxObjectRefArrayMetaFieldBase {
    QX_DECLARE_FIELD_CLASS(qxObjectRefArrayMetaField, qxObjectRefArrayMetaFieldBase)

public:
    using qxObjectRefArrayMetaFieldBase::setDefault;
    // An element assignment counts only for a counted field.
    bool assignCounts() const override { return _refCounted; }
    // Element defaults are stored without counting.
    void setDefault(int index, qxObject* value);
};

typedef qxRefArrayMetaFieldOf<qxMemoryRefMetaField> qxMemoryRefArrayMetaFieldBase;
class qxMemoryRefArrayMetaField : public qxMemoryRefArrayMetaFieldBase {
    QX_DECLARE_FIELD_CLASS(qxMemoryRefArrayMetaField, qxMemoryRefArrayMetaFieldBase)

public:
    using qxMemoryRefArrayMetaFieldBase::setDefault;
    void setDefault(int index, void* value);
};

typedef qxRefArrayMetaFieldOf<qxStringMetaField> qxStringArrayMetaFieldBase;
class qxStringArrayMetaField : public qxStringArrayMetaFieldBase {
    QX_DECLARE_FIELD_CLASS(qxStringArrayMetaField, qxStringArrayMetaFieldBase)

public:
    using qxStringArrayMetaFieldBase::setDefault;
    // Takes a count on the new string and releases the replaced one.
    void setDefault(int index, qxStringRef value);
};

#undef QX_DECLARE_SCALAR_FIELD
#undef QX_DECLARE_ARRAY_FIELD

// The named alignment types of memory-block fields (the kit resource's list):
// appends one or, for a known name, changes its alignment; answers its index,
// -1 when the list is full or the name is null.
int qxAddMemoryAlignmentType(const char* name, int alignment);
