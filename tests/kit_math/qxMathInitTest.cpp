/*
 * Checks what the kit holds once its math part has been registered: the classes found by name, the
 * field prototypes and the enumerations. The tests look entries up in the shared registries and
 * run registration a second time, which must leave the class count unchanged. They need a kit that
 * is already started, since they do not start one themselves.
 */
#include <gtest/gtest.h>

#include <string>

#include "kitMathTestSupport.h"
#include "qxMathInit.h"
#include "qxMathMetaFields.h"
#include "qxMetaEnum.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"

TEST(qxMathInit, EveryMathClassIsRegisteredOnce)
{
    const char* const names[] = {
        "qxVolumeList", "qxVolume", "qxVectorMorphing", "qxVectorBlending", "qxVec4ucMetaField",
        "qxVec4ucArrayMetaField", "qxVec4fMetaField", "qxVec4fArrayMetaField", "qxVec4dMetaField",
        "qxVec4dArrayMetaField", "qxVec3ucMetaField", "qxVec3ucArrayMetaField", "qxVec3fMetaField",
        "qxVec3fArrayMetaField", "qxVec3dMetaField", "qxVec3dArrayMetaField", "qxVec2fMetaField",
        "qxVec2fArrayMetaField", "qxVec2dMetaField", "qxVec2dArrayMetaField", "qxSphere", "qxRay", "qxRayList",
        "qxPlane", "qxMatrix44fMetaField", "qxMatrix44fArrayMetaField", "qxMatrix44dMetaField",
        "qxMatrix44dArrayMetaField", "qxVec2fList", "qxVec2fListList", "qxVec3fList", "qxVec3ucList",
        "qxVec3fListList", "qxVec4fList", "qxVec4fListList", "qxVec4ucList", "qxQuaternionfList",
        "qxQuaternionfListList", "qxMatrix44fList", "qxMatrix44fListList", "qxIntersectionFunctionList",
        "qxExtendByFunctionList", "qxContainsFunctionList", "qxRayIntersectionFunctionList",
        "qxExtendByRayFunctionList", "qxContainsRayFunctionList", "qxExtendByVecFunctionList",
        "qxContainsVecFunctionList", "qxTransformFunctionList", "qxEmptyFunctionList", "qxIsEmptyFunctionList",
        "qxGetCenterFunctionList", "qxIntersect", "qxAABox", "qxAABoxList", "qxNonRefCountedAABoxList"};
    // Ties the list to its expected length, so that adding or dropping a name has to be a
    // deliberate change in both places.
    static_assert(sizeof names / sizeof names[0] == 56);
    for (const char* name : names) {
        qxMetaObject* meta = qxFindMetaObject(name);
        // A missing class ends the test here, before the null pointer reaches isComplete.
        ASSERT_NE(meta, nullptr) << name;
        EXPECT_TRUE(qxMetaObject::isComplete(meta)) << name;
    }
    EXPECT_TRUE(qxFindMetaObject("qxVolume")->_abstractState);
    // The count is taken after the first registration, so any class that the repeated calls
    // registered again would show up as growth.
    int before = qxGetMetaObjectCount();
    qxRegisterMathClasses();
    qxRegisterMathVolumeClasses();
    qxMathInit();
    EXPECT_EQ(qxGetMetaObjectCount(), before) << "a second registration registers nothing";
    // The field classes have their prototypes in the kit's field-type list.
    qxMetaField* p = qxVec3fMetaField::prototype();
    ASSERT_NE(p, nullptr);
    // The prototype's own index must lead back to the same object, which ties the field to its
    // slot in the list.
    EXPECT_EQ(qxGetFieldTypePrototype(p->_internalIndex), p);
}

TEST(qxMathInit, Enumerations)
{
    // Each row's last value is one less than its count, as for an enumeration numbered from 0:
    // eight spatial regions end at 7.
    struct Case {
        qxMetaEnum* (*getter)();
        const char* name;
        int count;
        const char* lastName;
        int lastValue;
    } cases[] = {
        {&qxGetMatrixDecompositionEnum, "QX_MATH_MATRIX_DECOMPOSITION", 12, "QX_MATH_MATRIX_DECOMPOSITION_SHEAR_YZ", 11},
        {&qxGetColorspaceFormatEnum, "QX_MATH_COLORSPACE_FORMAT", 7, "QX_MATH_COLORSPACE_FORMAT_BGRA", 6},
        {&qxGetPlanarRegionEnum, "QX_MATH_PLANAR_REGION", 4, "QX_MATH_PLANAR_REGION_XN_YN", 3},
        {&qxGetSpatialRegionEnum, "QX_MATH_SPATIAL_REGION", 8, "QX_MATH_SPATIAL_REGION_XN_YN_ZN", 7},
        {&qxGetContainmentResultsEnum, "QX_MATH_CONTAINMENT_RESULTS", 3, "QX_MATH_CONTAINMENT_RESULTS_ALL", 2},
        {&qxGetIsetSidesEnum, "ISET_SIDES", 3, "BOTH_SIDES", 2},
    };
    for (const Case& c : cases) {
        qxMetaEnum* e = c.getter();
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_EQ(c.getter(), e) << "the same enum on every call";
        EXPECT_EQ(std::string(e->getEnumName()), c.name);
        ASSERT_EQ(e->getCount(), c.count);
        // Starts at -1, which no row expects, so a lookup that stored nothing cannot pass as a
        // match.
        int value = -1;
        EXPECT_EQ(e->findValue(c.lastName, &value), kSuccess);
        EXPECT_EQ(value, c.lastValue);
        // Lookup by name must give the very object the getter returned, not an equal second one.
        EXPECT_EQ(qxFindMetaEnum(c.name), e);
    }
}
