// The meta fields of the math value types (each with a fixed-length array
// variant), the number-list parser under their text forms, and the typed lists
// of vectors, quaternions and matrices.
#pragma once

#include <cstdint>
#include <cstring>

#include "qxDataList.h"
#include "qxMathTypes.h"
#include "qxObjectList.h"
#include "qxTypedMetaFields.h"

// Reads count numbers from the start of text into count consecutive elements
// of elementSize bytes (floating: 4 or 8; integer: 1, 2, 4 or 8) and answers
// the characters consumed, or 0 on failure. An opening (, <, [ or { must be closed by its
// partner; the separator is fixed by the first gap (a comma, or white space).
// A text that fails part-way stores nothing.
// Numbers are read in the C locale; an integer outside the 32-bit range fails.
int qxParseNumbers(const char* text, void* destination, int count, unsigned int elementSize, bool floating);

// The value, its component count and kind, and the field alignment.
template <class V, int N, bool Floating, int ComponentSize, int Alignment>
class qxMathMetaFieldOf : public qxMetaField {
public:
    typedef V Value;
    qxMathMetaFieldOf() { _size = uint16_t(sizeof(V)); }
    explicit qxMathMetaFieldOf(qxNoInit noInit) : qxMetaField(noInit) {}

    void construct() override
    {
        qxMetaField::construct();
        _size = uint16_t(sizeof(V));
    }
    uint16_t getSize() override { return uint16_t(sizeof(V)); }
    int getAlignment() override { return Alignment; }
    // Every float or double component is reversed on its own; byte vectors
    // keep the base operation (the whole value as one unit).
    void swapEndian(void* memory, int count) override;
    int readText(void* memory, const char* text, qxDirectory*) override
    {
        if (!memory || !text)
            return 0;
        return qxParseNumbers(text, memory, N, ComponentSize, Floating);
    }
    void writeText(qxStringRef* out, const void* memory, qxDirectory* directory) override;

    using qxMetaField::setDefault;
    void setDefault(const V& value) { qxMetaField::setDefault(&value); }
    V get(const qxObject* object) const
    {
        V value;
        std::memcpy(&value, fieldAddress(object), sizeof(V));
        return value;
    }
    void set(qxObject* object, const V& value) const { std::memcpy(fieldAddress(object), &value, sizeof(V)); }
};

// _num consecutive values; text forms convert the first element only.
template <class Element>
class qxMathArrayMetaFieldOf : public Element {
public:
    typedef typename Element::Value Value;
    qxMathArrayMetaFieldOf() : _num(1) { this->_size = uint16_t(sizeof(Value)); }
    explicit qxMathArrayMetaFieldOf(qxNoInit noInit) : Element(noInit) {}

    void construct() override
    {
        Element::construct();
        _num = 1;
        this->_size = getSize();
    }
    uint16_t getSize() override
    {
        uint32_t bytes = uint32_t(sizeof(Value)) * uint32_t(_num < 0 ? 0 : _num);
        return uint16_t(bytes > 0xFFFF ? 0 : bytes);
    }
    int getElementSize() override { return int(sizeof(Value)); }
    void swapEndian(void* memory, int count) override
    {
        qxMetaField* element = Element::prototype();
        if (!element) {
            Element::registerClass();
            element = Element::prototype();
        }
        if (element && count > 0 && _num > 0)
            element->swapEndian(memory, count * _num);
    }

    using Element::setDefault;
    void setDefault(int index, const Value& value)
    {
        qxMetaField::setDefault(nullptr);
        if (this->_default && index >= 0 && index < _num)
            std::memcpy(static_cast<char*>(this->_default) + size_t(index) * sizeof(Value), &value, sizeof(Value));
    }
    // The element count; refused when the field would pass 65535 bytes.
    bool setNum(int num)
    {
        if (num < 0 || uint64_t(num) * sizeof(Value) > 0xFFFF)
            return false;
        _num = num;
        this->_size = getSize();
        return true;
    }

    int32_t _num;
};

#define QX_DECLARE_MATH_FIELD(X, V, N, Floating, ComponentSize, Alignment)              \
    typedef qxMathMetaFieldOf<V, N, Floating, ComponentSize, Alignment> X##Base;           \
    class X : public X##Base {                                                              \
        QX_DECLARE_FIELD_CLASS(X, X##Base)                                                  \
    };
#define QX_DECLARE_MATH_ARRAY_FIELD(X, Element)        \
    typedef qxMathArrayMetaFieldOf<Element> X##Base;   \
    class X : public X##Base {                         \
        QX_DECLARE_FIELD_CLASS(X, X##Base)             \
    };

QX_DECLARE_MATH_FIELD(qxVec2fMetaField, qxVec2f, 2, true, 4, 16)
QX_DECLARE_MATH_FIELD(qxVec3fMetaField, qxVec3f, 3, true, 4, 16)
QX_DECLARE_MATH_FIELD(qxVec4fMetaField, qxVec4f, 4, true, 4, 16)
QX_DECLARE_MATH_FIELD(qxVec2dMetaField, qxVec2d, 2, true, 8, 8)
QX_DECLARE_MATH_FIELD(qxVec3dMetaField, qxVec3d, 3, true, 8, 8)
QX_DECLARE_MATH_FIELD(qxVec4dMetaField, qxVec4d, 4, true, 8, 8)
QX_DECLARE_MATH_FIELD(qxVec3ucMetaField, qxVec3uc, 3, false, 1, 1)
QX_DECLARE_MATH_FIELD(qxVec4ucMetaField, qxVec4uc, 4, false, 1, 1)
QX_DECLARE_MATH_FIELD(qxMatrix44fMetaField, qxMatrix44f, 16, true, 4, 16)
QX_DECLARE_MATH_FIELD(qxMatrix44dMetaField, qxMatrix44d, 16, true, 8, 8)

QX_DECLARE_MATH_ARRAY_FIELD(qxVec2fArrayMetaField, qxVec2fMetaField)
QX_DECLARE_MATH_ARRAY_FIELD(qxVec3fArrayMetaField, qxVec3fMetaField)
QX_DECLARE_MATH_ARRAY_FIELD(qxVec4fArrayMetaField, qxVec4fMetaField)
QX_DECLARE_MATH_ARRAY_FIELD(qxVec2dArrayMetaField, qxVec2dMetaField)
QX_DECLARE_MATH_ARRAY_FIELD(qxVec3dArrayMetaField, qxVec3dMetaField)
QX_DECLARE_MATH_ARRAY_FIELD(qxVec4dArrayMetaField, qxVec4dMetaField)
QX_DECLARE_MATH_ARRAY_FIELD(qxVec3ucArrayMetaField, qxVec3ucMetaField)
QX_DECLARE_MATH_ARRAY_FIELD(qxVec4ucArrayMetaField, qxVec4ucMetaField)
QX_DECLARE_MATH_ARRAY_FIELD(qxMatrix44fArrayMetaField, qxMatrix44fMetaField)
QX_DECLARE_MATH_ARRAY_FIELD(qxMatrix44dArrayMetaField, qxMatrix44dMetaField)

#undef QX_DECLARE_MATH_FIELD
#undef QX_DECLARE_MATH_ARRAY_FIELD

// ------------------------------------------------------------------ lists

#define QX_DECLARE_MATH_LIST(X, T)            \
    class X : public qxDataListOf<T> {        \
        QX_DECLARE_CLASS(X, qxDataListOf<T>)  \
    };

QX_DECLARE_MATH_LIST(qxVec2fList, qxVec2f)
QX_DECLARE_MATH_LIST(qxVec3fList, qxVec3f)
QX_DECLARE_MATH_LIST(qxVec3ucList, qxVec3uc)
QX_DECLARE_MATH_LIST(qxVec4fList, qxVec4f)
QX_DECLARE_MATH_LIST(qxVec4ucList, qxVec4uc)
QX_DECLARE_MATH_LIST(qxQuaternionfList, qxQuaternionf)
QX_DECLARE_MATH_LIST(qxMatrix44fList, qxMatrix44f)

#undef QX_DECLARE_MATH_LIST

QX_DECLARE_OBJECT_LIST(qxVec2fListList, qxVec2fList)
QX_DECLARE_OBJECT_LIST(qxVec3fListList, qxVec3fList)
QX_DECLARE_OBJECT_LIST(qxVec4fListList, qxVec4fList)
QX_DECLARE_OBJECT_LIST(qxQuaternionfListList, qxQuaternionfList)
QX_DECLARE_OBJECT_LIST(qxMatrix44fListList, qxMatrix44fList)
