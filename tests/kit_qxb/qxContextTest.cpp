/*
 * Tests how a context finds its extensions by class name, creates them on demand and keeps them
 * for later calls. The local extensions record the context they are attached to, derive from one
 * another or decline support, so each outcome of getExtension can be seen.
 */
#include <gtest/gtest.h>

#include "qxContext.h"
#include "qxMetaObject.h"
#include "qxTypedMetaFields.h"
#include "qxbTestSupport.h"


class TestContext : public qxContext {
    QX_DECLARE_CLASS(TestContext, qxContext)
};

class PointSpriteExt : public qxContextExt {
    QX_DECLARE_CLASS(PointSpriteExt, qxContextExt)

public:
    void attach(qxContext* context) override { _attachedTo = context; }
    // A plain pointer that takes no reference; the context holds its extensions, so a counted
    // reference back would form a cycle.
    qxContext* _attachedTo;
};

class FancyPointSpriteExt : public PointSpriteExt {
    QX_DECLARE_CLASS(FancyPointSpriteExt, PointSpriteExt)
};

// Runs on for the whole process, so the test compares it with an earlier value.
static int gRefusals = 0;
class RefusingExt : public qxContextExt {
    QX_DECLARE_CLASS(RefusingExt, qxContextExt)

public:
    bool isSupported(qxContext*) override
    {
        ++gRefusals;
        return false;
    }
    void attach(qxContext*) override {}
};

QX_NO_FIELDS(TestContext)
QX_DEFINE_CLASS(TestContext)
QX_BEGIN_FIELDS(PointSpriteExt)
    QX_FIELD(_attachedTo, qxRawRefMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(PointSpriteExt)
QX_NO_FIELDS(FancyPointSpriteExt)
QX_DEFINE_CLASS(FancyPointSpriteExt)
QX_NO_FIELDS(RefusingExt)
QX_DEFINE_CLASS(RefusingExt)

namespace {

}  // namespace

TEST(Context, ExtensionsAttachOnceByClassName)
{
    // PointSpriteExt is not registered by name here; the count of at least three expects it to
    // come with its derived class.
    FancyPointSpriteExt::registerClass();
    RefusingExt::registerClass();
    TestContext* context = TestContext::instantiateFromPool(nullptr);
    ASSERT_NE(context, nullptr);
    qxContextExtInfoList* infos = context->getExtensionList();
    ASSERT_NE(infos, nullptr);
    EXPECT_GE(context->_iNumExts, 3);

    EXPECT_EQ(context->getExtension("qxNoSuchExt"), nullptr);
    EXPECT_EQ(context->getExtension("TestContext"), nullptr) << "a context that is no extension";
    EXPECT_EQ(context->getExtension("pointspriteext"), nullptr) << "names compare exactly";
    // Failed lookups must leave no instance behind.
    EXPECT_EQ(context->_pExtInstances->getCount(), 0);

    qxContextExt* fancy = context->getExtension("FancyPointSpriteExt");
    ASSERT_NE(fancy, nullptr);
    EXPECT_EQ(static_cast<PointSpriteExt*>(fancy)->_attachedTo, context);
    EXPECT_EQ(context->getExtension("FancyPointSpriteExt"), fancy);
    // The derived instance is already attached at this point, so the base name returns it and the
    // count stays at 1.
    EXPECT_EQ(context->getExtension("PointSpriteExt"), fancy) << "the base name finds the derived extension";
    EXPECT_EQ(context->_pExtInstances->getCount(), 1);

    int before = gRefusals;
    EXPECT_EQ(context->getExtension("RefusingExt"), nullptr);
    EXPECT_EQ(context->getExtension("RefusingExt"), nullptr);
    EXPECT_EQ(gRefusals, before + 2) << "a declined extension is asked again";
    EXPECT_EQ(context->_pExtInstances->getCount(), 1);
    context->unref();
}

TEST(Context, AbstractContextClassesCannotBeCreated)
{
    EXPECT_EQ(qxCreateInstanceByName("qxContext"), nullptr);
    EXPECT_EQ(qxCreateInstanceByName("qxContextExt"), nullptr);
}
