/*
 * Checks the registered side of the maths utility library: which classes exist at start-up, how
 * value objects, their fields and their lists describe each other, how the matrix stack combines
 * entries, and how text becomes vectors and matrices. The registry tests look classes up by name
 * and work through the returned meta objects, so they need registration to have run before any
 * test body starts. The stack test is one long sequence in which each expected matrix is built
 * from the one before it, so its steps cannot be reordered.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kitMathTestSupport.h"
#include "qxMathMetaFields.h"
#include "qxMathUtility.h"
#include "qxMetaEnum.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxObjectList.h"
#include "qxUtility.h"

namespace {

TEST(MathUtility, TheStartUpRegistersTheWholeUtilityLibrary)
{
    const char* const classes[] = {
        "qxVec4fObject", "qxVec4fObjectList", "qxNonRefCountedVec4fObjectList", "qxVec3fObject",
        "qxVec3fObjectList", "qxNonRefCountedVec3fObjectList", "qxIntStack", "qxUnsignedCharStack",
        "qxDoubleStack", "qxUnsignedLongStack", "qxLongStack", "qxHistogramBase", "qxRandomNumber",
        "qxObjectStack", "qxNonUniformIntHistogram", "qxNonRefCountedObjectStack",
        "qxMersenneTwisterRandomNumber", "qxMeanAndStandardDeviation", "qxMatrixStack", "qxMatrixObject",
        "qxMatrixObjectList", "qxNonRefCountedMatrixObjectList", "qxNonRefCountedMatrixObjectListStack",
        "qxIntObject", "qxIntObjectList", "qxNonRefCountedIntObjectList", "qxIntHistogram", "qxFloatObject",
        "qxFloatObjectList", "qxNonRefCountedFloatObjectList", "qxFloatHistogram", "qxDataPumpVec4fSource",
        "qxDataPumpVec4fLinearInterface", "qxDataPumpVec4fBezierInterface", "qxDataPumpVec3fSource",
        "qxDataPumpVec3fLinearInterface", "qxDataPumpSource", "qxDataPumpManager", "qxDataPumpList",
        "qxDataPumpInterface", "qxDataPumpInfo", "qxDataPumpFloatSource", "qxDataPumpFloatLinearInterface",
        "qxDataPump", "qxCompression", "qxBoolObject", "qxBoolObjectList", "qxNonRefCountedBoolObjectList",
        "qxAdaptiveFloatHistogramBuilder"};
    // Guards the table itself: dropping or adding a name by accident fails here instead of
    // silently changing what is covered.
    ASSERT_EQ(sizeof classes / sizeof classes[0], 49u);
    for (const char* name : classes)
        EXPECT_NE(qxFindMetaObject(name), nullptr) << name;
    EXPECT_NE(qxFindMetaEnum("constants"), nullptr);
}

TEST(MathUtility, ValueObjectsAndTheirListsTable)
{
    struct Case {
        const char* value;
        const char* field;
        const char* fieldClass;
        const char* list;
        const char* nonCountingList;
    } cases[] = {
        {"qxVec3fObject", "_value", "qxVec3fMetaField", "qxVec3fObjectList", "qxNonRefCountedVec3fObjectList"},
        {"qxVec4fObject", "_value", "qxVec4fMetaField", "qxVec4fObjectList", "qxNonRefCountedVec4fObjectList"},
        {"qxMatrixObject", "_m", "qxMatrix44fMetaField", "qxMatrixObjectList", "qxNonRefCountedMatrixObjectList"},
    };
    for (const Case& c : cases) {
        // Adds the value class to every failure message in this round, since the assertions below
        // don't name it themselves.
        SCOPED_TRACE(c.value);
        qxMetaObject* meta = qxFindMetaObject(c.value);
        ASSERT_NE(meta, nullptr);
        qxMetaField* field = meta->getMetaFieldByName(c.field);
        ASSERT_NE(field, nullptr);
        EXPECT_STREQ(field->getMeta()->getName(), c.fieldClass);
        for (const char* listName : {c.list, c.nonCountingList}) {
            qxObject* list = qxCreateInstanceByName(listName);
            ASSERT_NE(list, nullptr) << listName;
            // The element getter is reached through two different list classes, so the run-time
            // type test must pick the cast; a static_cast to the wrong one would be undefined
            // behaviour.
            qxMetaObject* element = list->isOfType(qxObjectList::getMetaObject())
                                        ? static_cast<qxObjectList*>(list)->getElementMetaObject()
                                        : static_cast<qxNonRefCountedObjectList*>(list)->getElementMetaObject();
            EXPECT_EQ(element, meta) << listName;
            list->unref();
        }
    }
    // Writing through the meta field must land in the object's own member, which shows that the
    // field is bound to the right offset and type.
    qxVec3fObject* v = qxVec3fObject::instantiateFromPool(nullptr);
    static_cast<qxVec3fMetaField*>(v->getMeta()->getMetaFieldByName("_value"))->set(v, qxVec3f(1, 2, 3));
    EXPECT_TRUE(vec3Near(v->_value, 1, 2, 3, 0));
    v->unref();
}

// Elements are stored row by row and the translation sits in the last row, as suits row vectors
// multiplied from the left.
qxMatrix44f translation(float x, float y, float z)
{
    qxMatrix44f m = qxMatrix44f::identityMatrix;
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    return m;
}

qxMatrix44f scale(float s)
{
    qxMatrix44f m = qxMatrix44f::identityMatrix;
    m.m[0] = m.m[5] = m.m[10] = s;
    return m;
}

TEST(MathUtility, MatrixStackCombinesWithTheTop)
{
    qxMatrixStack* stack = qxMatrixStack::instantiateFromPool(nullptr);
    ASSERT_NE(stack, nullptr);
    const qxMatrix44f a = translation(1, 2, 3), b = scale(2), c = translation(-4, 0, 5);
    // With nothing on the stack there is no top to combine with, so both calls report false and
    // top() stays null.
    EXPECT_FALSE(stack->preMultiplyTop(a));
    EXPECT_FALSE(stack->multiplyTop(a));
    EXPECT_EQ(stack->top(), nullptr);

    EXPECT_EQ(stack->pushPreMultiplied(a), 0);  // the matrix itself
    EXPECT_TRUE(matricesNear(*stack->top(), a, 0));
    // Pre-multiplying puts the new matrix on the left. Here b * a keeps the translation (1, 2, 3),
    // while a * b would scale it to (2, 4, 6), so a swapped order is caught.
    EXPECT_EQ(stack->pushPreMultiplied(b), 1);
    qxMatrix44f ba;
    ba.multiply(b, a);
    EXPECT_TRUE(matricesNear(*stack->top(), ba, 0));
    EXPECT_EQ(stack->pushMultiplied(c), 2);
    qxMatrix44f bac;
    bac.multiply(ba, c);
    EXPECT_TRUE(matricesNear(*stack->top(), bac, 0));
    EXPECT_TRUE(matricesNear(stack->get(0), a, 0));  // the lower entries stay

    // These two calls replace the top instead of pushing. The translation row goes from (-3, 2, 8)
    // to (-11, 2, 18) after c on the left, then to (-22, 4, 36) after b on the right.
    ASSERT_TRUE(stack->preMultiplyTop(c));
    qxMatrix44f cbac;
    cbac.multiply(c, bac);
    EXPECT_TRUE(matricesNear(*stack->top(), cbac, 0));
    ASSERT_TRUE(stack->multiplyTop(b));
    qxMatrix44f cbacb;
    cbacb.multiply(cbac, b);
    EXPECT_TRUE(matricesNear(*stack->top(), cbacb, 0));

    // Growing past the first blocks keeps each new top built from the previous one.
    for (int i = 3; i < 40; ++i)
        ASSERT_EQ(stack->pushMultiplied(qxMatrix44f::identityMatrix), i);
    EXPECT_TRUE(matricesNear(*stack->top(), cbacb, 0));
    // Indices 0 to 39 are in use by now, and after this call the reported capacity has to match
    // those 40 entries.
    stack->prepareFieldAccess();
    EXPECT_EQ(stack->getCapacity(), 40);
    // Sixteen floats of four bytes each.
    EXPECT_EQ(stack->getElementSize(), 64);
    stack->unref();

    // Read from the class's meta object, so the stack released above is not needed any more.
    auto* data = static_cast<qxMemoryRefMetaField*>(qxMatrixStack::getMetaObject()->getMetaFieldByName("_data"));
    ASSERT_NE(data->_memType, nullptr);
    EXPECT_STREQ(data->_memType->getMeta()->getName(), "qxMatrix44fMetaField");
    EXPECT_EQ(data->_memSize, 0);
}

TEST(MathUtility, VectorTextWithoutFormatUsesTheNumberListParser)
{
    // The output starts as 9, 9, 9, so a row that expects 9s proves that a failed parse leaves the
    // caller's values alone.
    struct Case {
        const char* text;
        bool parsed;
        float x, y, z;
    } cases[] = {
        {"1 2 3", true, 1, 2, 3},
        {"<1.5,2.25,-3>", true, 1.5f, 2.25f, -3},
        {"(4, 5, 6) trailing", true, 4, 5, 6},
        {"1 2", false, 9, 9, 9},      // too few numbers: nothing is stored
        {"<1,2,3", false, 9, 9, 9},   // an opening bracket needs its partner
        {"", false, 9, 9, 9},
    };
    for (const Case& c : cases) {
        float f[3] = {9, 9, 9};
        EXPECT_EQ(qxParseVec3f(c.text, f), c.parsed) << c.text;
        EXPECT_EQ(f[0], c.x) << c.text;
        EXPECT_EQ(f[1], c.y) << c.text;
        EXPECT_EQ(f[2], c.z) << c.text;
    }
    // The fourth byte is a sentinel: writing elements wider than one byte would overwrite the 7.
    uint8_t bytes[4] = {0, 0, 0, 7};
    EXPECT_TRUE(qxParseVec3uc("10 20 30", bytes));
    EXPECT_EQ(bytes[2], 30);
    EXPECT_EQ(bytes[3], 7);  // one byte an element
    double d[16];
    // The text is read in storage order, so the 14th number lands in d[13], the y translation.
    EXPECT_TRUE(qxParseMatrix44d("1 0 0 0 0 1 0 0 0 0 1 0 4 5 6 1", d));
    EXPECT_EQ(d[13], 5.0);
    // With a format the format decides, as before.
    float f[3];
    // Two conversions cannot fill three components, so the call fails although the text itself
    // holds enough numbers.
    EXPECT_FALSE(qxParseVec3f("1 2 3", f, "%f %f"));
}

}  // namespace
