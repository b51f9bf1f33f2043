/*
 * Stores numbers in index arrays and primitive-length arrays and checks what reads back, what a
 * reconfiguration keeps and what is refused. The configuring calls return the size of the storage
 * in bytes, or 0 on refusal, so one result shows both the element width and the outcome. Where
 * errors matter, a GfxReportCapture that is alive during the calls counts the reports.
 */
#include <gtest/gtest.h>

#include "gfxReportCapture.h"
#include "qxDx8Classes.h"
#include "qxGfxEnums.h"
#include "qxIndexArray.h"
#include "qxMemory.h"
#include "qxMetaObject.h"

namespace {

template <class T>
qxRef<T> create()
{
    // The cast is unchecked and relies on T's own meta object creating a T. The returned qxRef
    // holds the instance, so the tests make no unref calls.
    return qxRef<T>::adopt(static_cast<T*>(T::getMetaObject()->createInstance(qxGetDefaultMemoryPool())));
}

TEST(qxIndexArray, SixteenBitIndicesKeepTheirLowBits)
{
    qxRef<qxIndexArray> a = create<qxIndexArray>();
    ASSERT_EQ(a->configure(4, 0, QX_GFX_INDEX_SIZE_16_BIT, nullptr), 8u);
    // 0x12345 needs 17 bits; the low 16 that are kept are 0x2345.
    a->setIndex(1, 0x12345u);
    EXPECT_EQ(a->getIndex(1), 0x2345u);
    a->setIndex(2, 0xFFFFu);
    EXPECT_EQ(a->getIndex(2), 0xFFFFu);  // widened without sign
    // 32-bit access to a 16-bit array does nothing.
    EXPECT_EQ(a->lockIndices32(0, 0, 0), nullptr);
    // The second argument is the first index wanted, so the pointer starts at index 2, where
    // 0xFFFF was stored.
    uint16_t* p = a->lockIndices16(0, 2, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, 0xFFFFu);
    a->unlockIndices16(0, 0, 0, 0);
}

// setIndices keeps the first min(old, new) indices, widened or narrowed;
// the rest are as freshly allocated.
TEST(qxIndexArray, ReconfiguringKeepsTheFirstIndices)
{
    // The cases cover widening while shrinking, widening while growing, narrowing at the same
    // count, and growing at the same width.
    struct Case {
        int fromSize;
        uint32_t from;
        int toSize;
        uint32_t to;
    } cases[] = {
        {QX_GFX_INDEX_SIZE_16_BIT, 10, QX_GFX_INDEX_SIZE_32_BIT, 4},
        {QX_GFX_INDEX_SIZE_16_BIT, 10, QX_GFX_INDEX_SIZE_32_BIT, 20},
        {QX_GFX_INDEX_SIZE_32_BIT, 6, QX_GFX_INDEX_SIZE_16_BIT, 6},
        {QX_GFX_INDEX_SIZE_32_BIT, 3, QX_GFX_INDEX_SIZE_32_BIT, 5},
    };
    for (const Case& c : cases) {
        qxRef<qxIndexArray> a = create<qxIndexArray>();
        ASSERT_GT(a->configure(c.from, 0, c.fromSize, nullptr), 0u);
        // Sets bit 16 in 32-bit sources so that narrowing shows: index 0 holds 0x10064 and must
        // read back as 0x64, which is 100.
        const uint32_t big = c.fromSize == QX_GFX_INDEX_SIZE_32_BIT ? 0x10000u : 0;
        for (uint32_t i = 0; i < c.from; ++i)
            a->setIndex(i, big + 100 + i);
        EXPECT_EQ(a->setIndices(c.to, 0, c.toSize, nullptr), c.to * (c.toSize == QX_GFX_INDEX_SIZE_32_BIT ? 4 : 2));
        ASSERT_EQ(a->getIndexCount(), c.to);
        for (uint32_t i = 0; i < c.to; ++i) {
            // Stays 0 for indices past the old count: growing from 10 to 20, indices 10 to 19 must
            // read as zero.
            uint32_t want = 0;
            if (i < c.from)
                want = c.toSize == QX_GFX_INDEX_SIZE_16_BIT ? ((big + 100 + i) & 0xFFFF) : big + 100 + i;
            EXPECT_EQ(a->getIndex(i), want) << i;
        }
    }
}

TEST(qxIndexArray, RefusesCountsSizesAndIndicesThatDoNotFit)
{
    // At four bytes an index, the last count gives a size that no longer fits in 32 bits.
    for (uint32_t n : {0u, qxIndexArray::kMaxIndices + 1, 0xFFFFFFFFu}) {
        GfxReportCapture reports;
        qxRef<qxIndexArray> a = create<qxIndexArray>();
        EXPECT_EQ(a->configure(n, 0, QX_GFX_INDEX_SIZE_32_BIT, nullptr), 0u);
        EXPECT_EQ(reports.errors(), 1) << n;
    }
    GfxReportCapture reports;
    qxRef<qxIndexArray> a = create<qxIndexArray>();
    EXPECT_EQ(a->configure(3, 0, 7, nullptr), 0u);
    ASSERT_EQ(a->configure(3, 0, QX_GFX_INDEX_SIZE_32_BIT, nullptr), 12u);
    a->setIndex(2, 5);
    // A refused re-configuration keeps the indices.
    EXPECT_EQ(a->setIndices(0, 0, QX_GFX_INDEX_SIZE_16_BIT, nullptr), 0u);
    EXPECT_EQ(a->getIndex(2), 5u);
    // Taken here because the refusals above may have reported too. The array holds indices 0 to 2,
    // so the write, the read and the lock at 3 add three reports.
    const int before = reports.errors();
    a->setIndex(3, 1);
    EXPECT_EQ(a->getIndex(3), 0u);
    EXPECT_EQ(a->lockIndices32(0, 3, 0), nullptr);
    EXPECT_EQ(reports.errors(), before + 3);
}

TEST(qxPrimLengthArray, LengthsAreThirtyTwoBitsWhateverTheDataSize)
{
    qxRef<qxPrimLengthArray> a = create<qxPrimLengthArray>();
    // Three lengths of four bytes give 12; at the stated 16 bits they would take only 6.
    EXPECT_EQ(a->configure(3, 16, 0), 12u);
    EXPECT_EQ(qxGetMemorySize(a->_lengthData) >= 12, true);
    EXPECT_EQ(a->_dataSize, 16u);
    a->setLength(2, 0x12345678u);
    EXPECT_EQ(a->getLength(2), 0x12345678u);
    EXPECT_EQ(*a->lockLengths(0, 2, 0), 0x12345678u);
    // A count of zero empties the array, unlike the refused setIndices above, which keeps the old
    // contents.
    EXPECT_EQ(a->configure(0, 32, 0), 0u);
    EXPECT_EQ(a->_lengthData, nullptr);
    EXPECT_EQ(a->getCount(), 0u);
    GfxReportCapture reports;
    EXPECT_EQ(a->lockLengths(0, 0, 0), nullptr);
    EXPECT_EQ(a->getLength(0), 0u);
    EXPECT_EQ(reports.errors(), 2);
}

}  // namespace
