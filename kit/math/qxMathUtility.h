// The parts of the kit's utility library that stand on the math types: vector
// and matrix value objects with their lists and the matrix stack (the vector
// data pumps are in qxVectorDataPump.h). Registered with the rest of the
// utility library (qxRegisterUtilityClasses), at their places in its order.
#pragma once

#include <cstdint>

#include "qxClass.h"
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

QX_DECLARE_VALUE_OBJECT_LISTS(qxVec3fObjectList, qxNonRefCountedVec3fObjectList)
QX_DECLARE_VALUE_OBJECT_LISTS(qxVec4fObjectList, qxNonRefCountedVec4fObjectList)
QX_DECLARE_VALUE_OBJECT_LISTS(qxMatrixObjectList, qxNonRefCountedMatrixObjectList)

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

// Installs the registration of these classes into the utility library's, and the
// math number-list parser under its vector text functions.
void qxMathUtilityInstall();
