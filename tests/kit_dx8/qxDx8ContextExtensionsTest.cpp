// The back end's context extensions and the context they serve: the context
// holds its extensions, so an extension's link back must never count, and a
// copy of an extension serves the same context rather than a clone of it.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "kitDx8TestSupport.h"
#include "qxDx8Classes.h"
#include "qxMemory.h"
#include "qxMetaObject.h"

namespace {

struct Extension {
    const char* name;
    // Hands the context over where attaching does not (null: attaching does).
    std::function<void(qxContextExt*, qxDxVisualContext*)> link;
    // The described fields that link the extension to its context.
    std::function<std::vector<qxObject*>(qxContextExt*)> links;
};

const Extension kExtensions[] = {
    {"qxMultiTextureExt", nullptr,
     [](qxContextExt* e) {
         // The generic class's target is no field: copies do not carry it.
         return std::vector<qxObject*>{static_cast<qxDxMultiTextureExt*>(e)->_context};
     }},
    {"qxPointSpriteExt", nullptr,
     [](qxContextExt* e) {
         auto* x = static_cast<qxDxPointSpriteExt*>(e);
         return std::vector<qxObject*>{x->_context, x->qxPointSpriteExt::_context};
     }},
    {"qxDisableExt",
     [](qxContextExt* e, qxDxVisualContext* c) { static_cast<qxDxDisableExt*>(e)->setVisualContext(c); },
     [](qxContextExt* e) { return std::vector<qxObject*>{static_cast<qxDxDisableExt*>(e)->_context}; }},
    {"qxDecalExt",
     [](qxContextExt* e, qxDxVisualContext* c) { static_cast<qxDx8DecalExt*>(e)->setVisualContext(c); },
     [](qxContextExt* e) { return std::vector<qxObject*>{static_cast<qxDx8DecalExt*>(e)->_context}; }},
};

class ContextExtensionsTest : public StartedContextTest<::testing::TestWithParam<Extension>> {
protected:
    void SetUp() override
    {
        StartedContextTest::SetUp();
        if (HasFatalFailure())
            return;
    }
    void expectLinksTo(qxContextExt* ext, const char* what)
    {
        for (qxObject* link : GetParam().links(ext))
            EXPECT_EQ(link, static_cast<qxObject*>(context)) << what;
    }
};

TEST_P(ContextExtensionsTest, TheLinkToTheContextNeverCounts)
{
    context->ref(); // an extra hold, so that a wrong release shows as a count, not a freed context
    const uint32_t before = context->getRefCount();
    qxContextExt* ext = context->getExtension(GetParam().name);
    ASSERT_NE(ext, nullptr);
    if (GetParam().link)
        GetParam().link(ext, context);
    expectLinksTo(ext, "the extension");
    EXPECT_EQ(context->getRefCount(), before) << "linking counted";
    for (auto kind : {qxObject::kShallowCopy, qxObject::kDeepCopy}) {
        SCOPED_TRACE(kind == qxObject::kDeepCopy ? "deep" : "shallow");
        auto* copy = static_cast<qxContextExt*>(ext->createCopyInPool(nullptr, kind));
        ASSERT_NE(copy, nullptr);
        expectLinksTo(copy, "the copy serves the same context, not a clone of it");
        EXPECT_EQ(context->getRefCount(), before) << "copying counted";
        copy->unref();
        EXPECT_EQ(context->getRefCount(), before) << "the copy's going released the context";
    }
    ASSERT_NE(context->_pExtInstances, nullptr);
    EXPECT_EQ(context->_pExtInstances->remove(ext), kSuccess);
    EXPECT_EQ(context->getRefCount(), before) << "the extension's going released the context";
    context->unref();
}

// The usual end: the context goes last with its extensions still attached.
TEST_P(ContextExtensionsTest, TheContextGoesWithItsExtensionsAttached)
{
    const uint32_t before = context->getRefCount();
    qxContextExt* ext = context->getExtension(GetParam().name);
    ASSERT_NE(ext, nullptr);
    if (GetParam().link)
        GetParam().link(ext, context);
    EXPECT_EQ(context->getRefCount(), before);
    qxMetaObject* meta = context->getMeta();
    const int live = meta->getInstanceCount(false);
    context->clearBindings();
    context->unref();
    context = nullptr;
    EXPECT_EQ(meta->getInstanceCount(false), live - 1) << "the context stayed";
}

INSTANTIATE_TEST_SUITE_P(Extensions, ContextExtensionsTest, ::testing::ValuesIn(kExtensions),
                         [](const ::testing::TestParamInfo<Extension>& info) { return std::string(info.param.name); });

} // namespace
