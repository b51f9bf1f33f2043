/*
 * Describes the vector, matrix and list classes to the metadata system, implements the pushes and
 * in-place products of the matrix stack, and supplies their registration. Both pushes go through
 * pushCombined, which builds the new top in a local and then appends it; the two top products
 * change the last element where it lies. Registration is split into numbered groups, and
 * qxMathUtilityInstall hands the group function to the utility library, which picks the group by
 * its argument.
 */
#include "qxMathUtility.h"
#include "qxVectorDataPump.h"

#include "qxListFields.h"
#include "qxMathInit.h"
#include "qxMetaField.h"
#include "qxMetaObject.h"
#include "qxTypedMetaFields.h"

// ---- value objects ----------------------------------------------------------

QX_BEGIN_FIELDS(qxVec3fObject)
    QX_FIELD(_value, qxVec3fMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS_WITH(qxVec3fObject, &kQxMathClassOptions)

QX_BEGIN_FIELDS(qxVec4fObject)
    QX_FIELD(_value, qxVec4fMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS_WITH(qxVec4fObject, &kQxMathClassOptions)

QX_BEGIN_FIELDS(qxMatrixObject)
    QX_FIELD(_m, qxMatrix44fMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS_WITH(qxMatrixObject, &kQxMathClassOptions)

#define QX_DEFINE_MATH_VALUE_OBJECT_LISTS(List, NonCountingList, Value)                 \
    QX_NO_FIELDS(List)                                                                  \
    QX_DEFINE_CLASS_WITH(List, &kQxMathClassOptions)                                    \
    qxMetaObject* List::getElementMetaObject() { return Value::getMetaObject(); }        \
    QX_NO_FIELDS(NonCountingList)                                                       \
    QX_DEFINE_CLASS_WITH(NonCountingList, &kQxMathClassOptions)                         \
    qxMetaObject* NonCountingList::getElementMetaObject() { return Value::getMetaObject(); }

QX_DEFINE_MATH_VALUE_OBJECT_LISTS(qxVec3fObjectList, qxNonRefCountedVec3fObjectList, qxVec3fObject)
QX_DEFINE_MATH_VALUE_OBJECT_LISTS(qxVec4fObjectList, qxNonRefCountedVec4fObjectList, qxVec4fObject)
QX_DEFINE_MATH_VALUE_OBJECT_LISTS(qxMatrixObjectList, qxNonRefCountedMatrixObjectList, qxMatrixObject)
#undef QX_DEFINE_MATH_VALUE_OBJECT_LISTS

// ---- the matrix stack -----------------------------------------------------------

QX_NO_FIELDS(qxMatrixStack)
namespace {
// Runs through the class options below and declares the stack's list elements to the metadata as
// single-precision matrices.
void matrixStackSetup(qxMetaObject* meta)
{
    qxRedeclareListData(meta, qxListElementPrototype<qxMatrix44fMetaField>(), true);
}
// The initialisers go by position: the setup function must stay in the fifth slot, with nulls
// holding the unused places.
const qxClassOptions kMatrixStackOptions = {&qxMathInit, nullptr, nullptr, nullptr, &matrixStackSetup, nullptr};
}  // namespace
QX_DEFINE_CLASS_WITH(qxMatrixStack, &kMatrixStackOptions)

int qxMatrixStack::pushCombined(const qxMatrix44f& matrix, bool pre)
{
    // The count before the append is the index of the new element. Pushing A on an empty stack
    // stores A and answers 0; pushPreMultiplied(B) then stores B x A at index 1 and leaves A at 0.
    const int index = _count;
    // The top is copied before the append: growing moves the block.
    qxMatrix44f next = index == 0 ? matrix : at(index - 1);
    if (index > 0) {
        if (pre)
            next.preMultiply(matrix);
        else
            next.multiply(next, matrix);
    }
    // A failed append is reported as -1; the old top has not been touched, since the product was
    // formed in the local.
    return append(next) < 0 ? -1 : index;
}

int qxMatrixStack::pushPreMultiplied(const qxMatrix44f& matrix) { return pushCombined(matrix, true); }
int qxMatrixStack::pushMultiplied(const qxMatrix44f& matrix) { return pushCombined(matrix, false); }

bool qxMatrixStack::preMultiplyTop(const qxMatrix44f& matrix)
{
    qxMatrix44f* t = top();
    if (!t)
        return false;
    t->preMultiply(matrix);
    return true;
}

bool qxMatrixStack::multiplyTop(const qxMatrix44f& matrix)
{
    qxMatrix44f* t = top();
    if (!t)
        return false;
    // The receiver may be an operand, because multiply forms the product in a temporary.
    t->multiply(*t, matrix);
    return true;
}

// ---- registration ------------------------------------------------------------------

namespace {

void registerMathUtilityGroup(int group)
{
    switch (group) {
    case 0:
        qxVec4fObject::registerClass();
        qxVec4fObjectList::registerClass();
        qxNonRefCountedVec4fObjectList::registerClass();
        qxVec3fObject::registerClass();
        qxVec3fObjectList::registerClass();
        qxNonRefCountedVec3fObjectList::registerClass();
        break;
    case 1:
        qxMatrixStack::registerClass();
        qxMatrixObject::registerClass();
        qxMatrixObjectList::registerClass();
        qxNonRefCountedMatrixObjectList::registerClass();
        break;
    case 2:
        qxDataPumpVec4fSource::registerClass();
        qxDataPumpVec4fLinearInterface::registerClass();
        qxDataPumpVec4fBezierInterface::registerClass();
        qxDataPumpVec3fSource::registerClass();
        qxDataPumpVec3fLinearInterface::registerClass();
        break;
    // A group number without math classes is ignored.
    default: break;
    }
}

}  // namespace

// No class is named to the utility library here; it gets two function pointers, and each call of
// the first registers one group.
void qxMathUtilityInstall()
{
    qxUtilitySetMathClasses(&registerMathUtilityGroup);
    qxUtilitySetNumberListParser(&qxParseNumbers);
}
