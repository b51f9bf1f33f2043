// The kit started and stopped twice in one process: the math classes, the
// volume tables and the enumerations come back in the second lifetime.
#include <gtest/gtest.h>

#include "qxCore.h"
#include "qxMathInit.h"
#include "qxMathMetaFields.h"
#include "qxMathRoutines.h"
#include "qxMetaEnum.h"
#include "qxMetaObject.h"
#include "qxVolume.h"

TEST(qxMathLifetime, TwoKitLifetimes)
{
    // Lives outside the loop so that the second lifetime can compare its chosen blend routine with
    // the one recorded in round 0.
    qxMathRoutines first = {};
    for (int round = 0; round < 2; ++round) {
        qxCoreSetSettingsText("");
        qxCoreInit(kQxHeaderVersion);
        ASSERT_NE(qxCore::get(), nullptr);
        EXPECT_EQ(qxAABox::getMetaObject()->_id, 1) << "round " << round;
        qxAABox* box = qxAABox::instantiateFromPool(nullptr);
        qxSphere* sphere = qxSphere::instantiateFromPool(nullptr);
        ASSERT_NE(box, nullptr);
        box->extendByVec(qxVec3f(0, 0, 0));
        // Two points make the box span 0 to 2 on each axis. The sphere below reaches from 0.5 to
        // 1.5 on each axis, so it lies wholly inside and the result is ALL.
        box->extendByVec(qxVec3f(2, 2, 2));
        sphere->_radius = 0.5f;
        sphere->_center.set(1, 1, 1);
        EXPECT_EQ(box->contains(sphere), QX_MATH_CONTAINMENT_RESULTS_ALL);
        qxVec3f v;
        EXPECT_GT(qxVec3fMetaField::prototype()->readText(&v, "1,2,3", nullptr), 0);
        ASSERT_NE(qxGetSpatialRegionEnum(), nullptr);
        EXPECT_EQ(qxGetSpatialRegionEnum()->getCount(), 8);
        if (round == 0)
            first = qxGetMathRoutines();
        else
            EXPECT_EQ(qxGetMathRoutines().blend, first.blend) << "the selection stays";
        // Both objects are released before qxCoreExit, while the kit that made them is still
        // running; the exit is then expected to return 0.
        box->unref();
        sphere->unref();
        EXPECT_EQ(qxCoreExit(), 0);
        EXPECT_EQ(qxGetVolumeFunctionList(kEmptySlot), nullptr) << "released by the kit's exit functions";
    }
    qxCoreSetSettingsText(nullptr);
}
