/*
 * Checks how an index array tracks pending changes, how it keeps its Direct3D index buffer in step
 * with its size, and how the process-wide vertex buffer policy follows from the settings. A lock
 * or a write raises the dirty flags, a commit may leave them alone, and an upload clears them. The
 * device test ties an array to a context, whose resource count shows when the buffer is gone. The
 * policy is shared state, so its test saves and restores it.
 */
#include <gtest/gtest.h>

#include "kitDx8TestSupport.h"
#include "qxDx8Classes.h"
#include "qxGfxEnums.h"
#include "qxMemory.h"
#include "qxMetaObject.h"

namespace {

qxRef<qxDxIndexArray> newIndices()
{
    return qxRef<qxDxIndexArray>::adopt(
        dynamic_cast<qxDxIndexArray*>(qxIndexArray::instantiateFromPool(qxGetDefaultMemoryPool())));
}

TEST(qxDxIndexArray, LocksAndCommitsMarkWhatChanged)
{
    qxRef<qxDxIndexArray> x = newIndices();
    ASSERT_EQ(x->configure(6, 0, QX_GFX_INDEX_SIZE_16_BIT, nullptr), 12u);
    EXPECT_TRUE(x->isDirty());
    // A freshly configured array is dirty, so the flags are cleared by hand to show what each lock
    // and commit adds.
    x->_dxIndexBufferDirtyFlags = qxDxIndexArray::kClean;
    uint16_t* p = x->lockIndices16(0, 2, 0);
    ASSERT_NE(p, nullptr);
    p[0] = 7;
    x->unlockIndices16(0, QX_GFX_COMMIT_UNCHANGED, 0, 0);
    EXPECT_FALSE(x->isDirty());  // an unchanged commit leaves the flags
    EXPECT_EQ(x->_editCount, 0);
    ASSERT_NE(x->lockIndices16(QX_GFX_EDIT_DISCARD_CONTENTS, 0, 0), nullptr);
    EXPECT_EQ(x->_dxIndexBufferDirtyFlags, qxDxIndexArray::kDirtyNoOverwrite);
    x->unlockIndices16(0, QX_GFX_COMMIT_NO_OVERWRITE, 0, 0);
    EXPECT_EQ(x->_dxIndexBufferDirtyFlags, qxDxIndexArray::kDirtyNoOverwrite);
    // A single write raises the no-overwrite mark to fully dirty, since it makes no promise about
    // which indices it leaves alone.
    x->setIndex(1, 3);
    EXPECT_EQ(x->_dxIndexBufferDirtyFlags, qxDxIndexArray::kDirty);
    // Without a device buffer an upload only clears the flags.
    EXPECT_TRUE(x->upload());
    EXPECT_FALSE(x->isDirty());
    EXPECT_EQ(x->lockIndices32(0, 0, 0), nullptr);  // the wrong width
    // A refused lock must not count as an open edit, since no unlock follows it.
    EXPECT_EQ(x->_editCount, 0);
}

// Re-sized indices get a device buffer of the new size from the context.
TEST(qxDxIndexArray, SetIndicesRemakesTheDeviceBuffer)
{
    setGfxSettings("");
    qxDxVisualContext* context = makeContext();
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(context->initializeDevice(), kSuccess);
    qxRef<qxDxIndexArray> x = newIndices();
    ASSERT_GT(x->configure(4, 0, QX_GFX_INDEX_SIZE_16_BIT, context), 0u);
    ASSERT_NE(x->getDeviceBuffer(), nullptr);
    for (uint32_t i = 0; i < 4; ++i)
        x->setIndex(i, i + 1);
    // Ten 32-bit indices take 40 bytes, up from 8 for four of 16 bits; the values already set are
    // kept and widened, so index 3 still reads 4.
    EXPECT_EQ(x->setIndices(10, 0, QX_GFX_INDEX_SIZE_32_BIT, context), 40u);
    ASSERT_NE(x->getDeviceBuffer(), nullptr);
    d3d8::D3DINDEXBUFFER_DESC desc{};
    x->getDeviceBuffer()->GetDesc(&desc);
    EXPECT_EQ(desc.Size, 40u);
    EXPECT_EQ(desc.Format, d3d8::D3DFMT_INDEX32);
    EXPECT_EQ(x->getIndex(3), 4u);
    EXPECT_EQ(context->getDeviceResourceCount(qxDxDeviceResource::kIndexArray), 1);
    x->commit();
    EXPECT_EQ(x->getDeviceBuffer(), nullptr);
    EXPECT_EQ(context->getDeviceResourceCount(qxDxDeviceResource::kIndexArray), 0);
    x.reset();
    context->unref();
}

TEST(qxDxVertexBufferPolicy, DefaultsWithoutKeys)
{
    setGfxSettings("");
    // The getter returns a reference to the shared policy, so a copy is kept here and written back
    // at the end.
    const qxDxVertexBufferPolicy saved = qxDxGetVertexBufferPolicy();
    qxDxGetVertexBufferPolicy() = qxDxVertexBufferPolicy{};
    qxDxApplyVertexBufferPolicy(false, false);
    EXPECT_TRUE(qxDxGetVertexBufferPolicy().forceVertexBuffers);  // from autoVertexBuffers
    EXPECT_TRUE(qxDxGetVertexBufferPolicy().dynamicByDefault);
    EXPECT_TRUE(qxDxGetVertexBufferPolicy().vertexShaderBlendingDisabled);  // no hardware shaders
    EXPECT_TRUE(qxDxGetVertexBufferPolicy().vertexShaderBumpmapDisabled);
    // Forced blending on a device that processes vertices in software stays on.
    setGfxSettings("forceVertexShaderBlending = true\nautoVertexBuffers = false\nforceVertexBuffers = false");
    qxDxGetVertexBufferPolicy() = qxDxVertexBufferPolicy{};
    qxDxApplyVertexBufferPolicy(false, true);
    EXPECT_FALSE(qxDxGetVertexBufferPolicy().vertexShaderBlendingDisabled);
    EXPECT_TRUE(qxDxGetVertexBufferPolicy().vertexShaderBumpmapDisabled);
    EXPECT_FALSE(qxDxGetVertexBufferPolicy().forceVertexBuffers);
    qxDxGetVertexBufferPolicy() = saved;
    setGfxSettings("");
}

}  // namespace
