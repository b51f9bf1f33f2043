// The parts of the kit's utility library that stand on the math types: vector
// and matrix value objects with their lists, the matrix stack, and the data
// pumps of 3- and 4-float vectors. Registered with the rest of the utility
// library (qxRegisterUtilityClasses), at their places in its order.
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxDataPump.h"
#include "qxMathMetaFields.h"
#include "qxMathTypes.h"
#include "qxObject.h"
#include "qxObjectList.h"
#include "qxUtility.h"

// ---- value objects ----------------------------------------------------------

class qxVec3fObject : public qxObject {
    QX_DECLARE_CLASS(qxVec3fObject, qxObject)
public:
    qxVec3f _value;
};

class qxVec4fObject : public qxObject {
    QX_DECLARE_CLASS(qxVec4fObject, qxObject)
public:
    qxVec4f _value;
};

class qxMatrixObject : public qxObject {
    QX_DECLARE_CLASS(qxMatrixObject, qxObject)
public:
    qxMatrix44f _m;
};

#define QX_DECLARE_MATH_VALUE_OBJECT_LISTS(List, NonCountingList)               \
    class List : public qxObjectList {                                          \
        QX_DECLARE_CLASS(List, qxObjectList)                                    \
    public:                                                                     \
        qxMetaObject* getElementMetaObject() override;                          \
    };                                                                          \
    class NonCountingList : public qxNonRefCountedObjectList {                  \
        QX_DECLARE_CLASS(NonCountingList, qxNonRefCountedObjectList)            \
    public:                                                                     \
        qxMetaObject* getElementMetaObject() override;                          \
    };

QX_DECLARE_MATH_VALUE_OBJECT_LISTS(qxVec3fObjectList, qxNonRefCountedVec3fObjectList)
QX_DECLARE_MATH_VALUE_OBJECT_LISTS(qxVec4fObjectList, qxNonRefCountedVec4fObjectList)
QX_DECLARE_MATH_VALUE_OBJECT_LISTS(qxMatrixObjectList, qxNonRefCountedMatrixObjectList)
#undef QX_DECLARE_MATH_VALUE_OBJECT_LISTS

// ---- the matrix stack -----------------------------------------------------------

// Single-precision 4x4 matrices; the top is the last element.
class qxMatrixStack : public qxDataListOf<qxMatrix44f> {
    QX_DECLARE_CLASS(qxMatrixStack, qxDataListOf<qxMatrix44f>)
public:
    // Pushes a copy of the top made matrix x top (the matrix itself on an
    // empty stack); answers the new top's index, or -1 when the stack could not grow.
    int pushPreMultiplied(const qxMatrix44f& matrix);
    // The same with top x matrix.
    int pushMultiplied(const qxMatrix44f& matrix);
    // top = matrix x top; false on an empty stack.
    bool preMultiplyTop(const qxMatrix44f& matrix);
    // top = top x matrix; false on an empty stack.
    bool multiplyTop(const qxMatrix44f& matrix);
    // The top, or null on an empty stack.
    qxMatrix44f* top() { return _count > 0 ? &at(_count - 1) : nullptr; }

private:
    int pushCombined(const qxMatrix44f& matrix, bool pre);
};

// ---- data pumps of vectors -------------------------------------------------------

class qxDataPumpVec3fSource : public qxDataPumpSource {
    QX_DECLARE_CLASS(qxDataPumpVec3fSource, qxDataPumpSource)
public:
    void setVec3fList(qxVec3fList* list);
    // False when the index is outside the list.
    bool getValue(int index, qxVec3f* out) const;

    qxVec3fList* _v3fList;
};

class qxDataPumpVec4fSource : public qxDataPumpSource {
    QX_DECLARE_CLASS(qxDataPumpVec4fSource, qxDataPumpSource)
public:
    void setVec4fList(qxVec4fList* list);
    bool getValue(int index, qxVec4f* out) const;

    qxVec4fList* _v4fList;
};

class qxDataPumpVec3fLinearInterface : public qxDataPumpInterface {
    QX_DECLARE_CLASS(qxDataPumpVec3fLinearInterface, qxDataPumpInterface)
public:
    void setSource(qxDataPumpVec3fSource* source);
    qxMetaField* getValueField() override;
    bool evaluate(int64_t time) override;

    qxVec3f _tmp;
    qxDataPumpVec3fSource* _source;
};

class qxDataPumpVec4fLinearInterface : public qxDataPumpInterface {
    QX_DECLARE_CLASS(qxDataPumpVec4fLinearInterface, qxDataPumpInterface)
public:
    void setSource(qxDataPumpVec4fSource* source);
    qxMetaField* getValueField() override;
    bool evaluate(int64_t time) override;

    qxVec4f _tmp;
    qxDataPumpVec4fSource* _source;
};

// Cubic Bezier over the four control points stored from value index
// key x _sourceCount; key intervals must stay below 2^31 time units.
class qxDataPumpVec4fBezierInterface : public qxDataPumpInterface {
    QX_DECLARE_CLASS(qxDataPumpVec4fBezierInterface, qxDataPumpInterface)
public:
    void setSource(qxDataPumpVec4fSource* source);
    qxMetaField* getValueField() override;
    bool evaluate(int64_t time) override;

    qxVec4f _tmp;
    qxDataPumpVec4fSource* _source;
};

// Installs the registration of these classes into the utility library's.
void qxMathUtilityInstall();
