// The kit started and stopped twice in one process: the graphics classes and
// enums come back the same in the second lifetime.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qxCore.h"
#include "qxDx8Classes.h"
#include "qxGfxEnums.h"
#include "qxMetaEnum.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxTypedMetaFields.h"

TEST(qxGfxLifetime, TwoKitLifetimes)
{
    qxDx8InstallBackEnd();
    std::vector<std::string> first;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        qxCoreSetSettingsText("");
        qxCoreInit(kQxHeaderVersion);
        ASSERT_NE(qxCore::get(), nullptr);
        qxRegisterGfxClasses();
        std::vector<std::string> names;
        for (int i = 0; i < qxGetMetaObjectCount(); ++i)
            names.push_back(qxGetMetaObjectByIndex(i)->getName());
        // Classes that register on first use may come in another order.
        std::sort(names.begin(), names.end());
        if (round == 0)
            first = names;
        else
            EXPECT_EQ(names, first);
        // The compound element prototypes are made again in each lifetime.
        for (qxMetaField* prototype :
             {qxTrackedElementMetaField::prototype(), qxVertexBlendShaderCapsInfoMetaField::prototype()}) {
            ASSERT_NE(prototype, nullptr);
            EXPECT_EQ(qxGetFieldTypePrototype(prototype->_internalIndex), prototype);
        }
        auto* tracked =
            static_cast<qxMemoryRefMetaField*>(qxTrackedElementList::getMetaObject()->getMetaFieldByName("_data"));
        ASSERT_NE(tracked, nullptr);
        EXPECT_EQ(tracked->_memType, qxTrackedElementMetaField::prototype());
        qxImage* image = qxImage::instantiateFromPool(nullptr);
        ASSERT_NE(image, nullptr);
        EXPECT_STREQ(image->getMeta()->getName(), "qxDx8Image");
        image->unref();
        qxMetaEnum* caps = getMetaEnum_QX_GFX_CAPABILITY();
        ASSERT_NE(caps, nullptr);
        EXPECT_EQ(caps->getCount(), 25);
        EXPECT_EQ(qxFindMetaEnum("QX_GFX_CAPABILITY"), caps);
        EXPECT_EQ(qxCoreExit(), 0);
    }
    qxCoreSetSettingsText(nullptr);
}
