/*
 * Tests the kit's utility classes by comparing results with values worked out by hand or by a
 * second method: histograms, mean and variance, the Mersenne Twister, 16-bit quantisation, vector
 * text and the typed stacks. Many checks read or set public fields directly to reach states that
 * calls alone would not expose. Objects made by instantiateFromPool start with one reference owned
 * by the test, and the stack tests follow reference counts through push, pop, copying, release and
 * a round trip through a file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include "kitCoreTestSupport.h"
#include "qxDataList.h"
#include "qxMetaEnum.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxQXBFile.h"
#include "qxTypedMetaFields.h"
#include "qxStringRef.h"
#include "qxUtility.h"

namespace {

class Utility : public KitTest {};

// The caller owns the returned reference. The histogram test drops it right after setRange and
// still reads `_range` later, so the histogram must hold on to the boundaries by itself.
qxIntList* intList(std::initializer_list<int> values)
{
    qxIntList* list = qxIntList::instantiateFromPool(nullptr);
    for (int v : values)
        list->append(v);
    return list;
}

std::vector<int> bins(qxHistogramBase* h)
{
    std::vector<int> out;
    for (int i = 0; i < h->_bins->getCount(); ++i)
        out.push_back(h->_bins->get(i));
    return out;
}

TEST_F(Utility, NonUniformHistogramBinsByBoundaries)
{
    qxNonUniformIntHistogram* h = qxNonUniformIntHistogram::instantiateFromPool(nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->_bins->getCount(), 2);  // a new histogram
    qxIntList* range = intList({0, 10, 20});
    ASSERT_TRUE(h->setRange(range));
    range->unref();
    EXPECT_EQ(h->_binWidth, -1);
    // Three boundaries give two intervals, closed below and open above, followed by one bin for
    // values from the last boundary up and one for values below the first. So 10 falls in bin 1,
    // 20 in bin 2 and -1 in bin 3. The ten values add up to the counts 2, 3, 3, 2.
    struct Case { int value, bin; } cases[] = {{5, 0}, {10, 1}, {15, 1}, {20, 2}, {25, 2}, {-1, 3},
                                               {INT32_MIN, 3}, {INT32_MAX, 2}, {19, 1}, {0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(h->binOf(c.value), c.bin) << c.value;
        EXPECT_TRUE(h->addValue(c.value));
    }
    EXPECT_EQ(bins(h), (std::vector<int>{2, 3, 3, 2}));

    // Many boundaries: the bisection finds the interval of every value.
    qxIntList* wide = intList({0, 1, 2, 4, 8, 16, 32, 64, 128});
    ASSERT_TRUE(h->setRange(wide));
    wide->unref();
    for (int v = 0; v < 128; ++v) {
        // A linear search serves as the reference for the bisection. Nine boundaries make
        // intervals 0 to 7; for v = 5 it passes 1, 2 and 4, stops at 8 and gives 3.
        int expected = 0;
        while (expected + 1 < 8 && v >= h->_range->get(expected + 1))
            ++expected;
        EXPECT_EQ(h->binOf(v), expected) << v;
    }
    // Too few boundaries are refused and leave the range alone.
    qxIntList* one = intList({3});
    EXPECT_FALSE(h->setRange(one));
    one->unref();
    EXPECT_EQ(h->_range->getCount(), 9);
    h->unref();
}

TEST_F(Utility, AdaptiveBuilderRangeIsTwoDeviations)
{
    qxAdaptiveFloatHistogramBuilder* b = qxAdaptiveFloatHistogramBuilder::instantiateFromPool(nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->build(4), nullptr);  // no samples yet
    // Mean 10 and deviation 1 exactly: range 8 to 12, bin width 1; the
    // sample at 20 counts above the range, the one at 0 below it.
    b->addSample(0.0f);
    b->addSample(20.0f);
    // The 200 samples sum to 2000, so the mean is 10. Only the samples at 0 and 20 deviate, by 100
    // each when squared, and 200 / 200 gives a variance of 1.
    for (int i = 0; i < 198; ++i)
        b->addSample(10.0f);
    qxFloatHistogram* h = b->build(4);
    ASSERT_NE(h, nullptr);
    EXPECT_NEAR(h->_minValue, 8.0f, 1e-4f);
    EXPECT_NEAR(h->_maxValue, 12.0f, 1e-4f);
    EXPECT_NEAR(h->_binWidth, 1.0f, 1e-4f);
    EXPECT_EQ(bins(h), (std::vector<int>{0, 0, 198, 0, 1, 1}));
    EXPECT_EQ(b->_samples->getCount(), 0);
    EXPECT_EQ(b->_meanAndSd->_sampleCount, 0u);
    EXPECT_EQ(b->build(4), nullptr);  // the samples were consumed

    // A sample that is not a number spoils the range: every sample counts in bin 0.
    for (float x : {9.0f, 11.0f, NAN, 10.0f})
        b->addSample(x);
    qxFloatHistogram* spoiled = b->build(3);
    ASSERT_NE(spoiled, nullptr);
    EXPECT_NE(spoiled, h);
    // Three bins were asked for, and the two for values above and below the range make five.
    EXPECT_EQ(bins(spoiled), (std::vector<int>{4, 0, 0, 0, 0}));
    // With a sample waiting, the null result that follows can only come from the bin count of 0.
    b->addSample(1.0f);
    EXPECT_EQ(b->build(0), nullptr);
    b->unref();
}

TEST_F(Utility, MeanAndPopulationVariance)
{
    qxMeanAndStandardDeviation* m = qxMeanAndStandardDeviation::instantiateFromPool(nullptr);
    // The sum is 40 over 8 samples, so the mean is 5. The squared deviations sum to 32, and
    // dividing by 8 gives 4; the sample variance, dividing by 7, would give about 4.57.
    for (float x : {2.0f, 4.0f, 4.0f, 4.0f, 5.0f, 5.0f, 7.0f, 9.0f})
        m->addSample(x);
    EXPECT_FLOAT_EQ(m->getMean(), 5.0f);
    EXPECT_FLOAT_EQ(m->getVariance(), 4.0f);
    m->unref();
}

qxMersenneTwisterRandomNumber* generator()
{
    qxRegisterUtilityClasses();
    // Asking for the general name must yield the Mersenne Twister class, so creation by name can
    // pick a derived class. The static_cast below checks nothing at run time, which is why the
    // class name is compared first.
    qxObject* o = qxCreateInstanceByName("qxRandomNumber");
    EXPECT_NE(o, nullptr);
    EXPECT_STREQ(o->getMeta()->getName(), "qxMersenneTwisterRandomNumber");
    return static_cast<qxMersenneTwisterRandomNumber*>(o);
}

TEST_F(Utility, MersenneTwisterMatchesPublishedOutputs)
{
    qxMersenneTwisterRandomNumber* g = generator();
    ASSERT_NE(g, nullptr);
    // Generation and tempering against the 1998 publication's integer
    // outputs for the seed 4357, whose state comes from the linear seeding of
    // that version (mt[i] = 69069 * mt[i - 1]).
    g->_mt[0] = 4357;
    for (int i = 1; i < qxMersenneTwisterRandomNumber::N; ++i)
        g->_mt[i] = 69069u * g->_mt[i - 1];
    // An index of N marks the state as used up, so the next call generates a fresh block from the
    // words just stored instead of returning them tempered.
    g->_mti = qxMersenneTwisterRandomNumber::N;
    const uint32_t published[] = {3510405877u, 4290933890u, 2191955339u, 564929546u, 152112058u,
                                  4262624192u, 2687398418u, 268830360u,  1763988213u, 578848526u};
    for (uint32_t expected : published)
        EXPECT_EQ(g->next(), expected);

    // The kit's own seeding (16-bit halves of two steps of seed * 69069 + 1).
    g->seed(4357);
    // The high half of the word comes from the seed and the low half from the top of the next
    // step. For 4357 the high half is 0, and 4357 * 69069 + 1 = 300933634 shifted right by 16
    // gives 4591.
    EXPECT_EQ(g->_mt[0], (4357u & 0xFFFF0000u) | ((4357u * 69069u + 1u) >> 16));
    for (uint32_t expected : {2867219139u, 1585203162u, 3113124129u})
        EXPECT_EQ(g->next(), expected);

    // Generation and tempering against the standard library's MT19937: its
    // state after the default seed, moved into the kit's generator, gives the
    // standard's 10000th output 4123659995.
    std::mt19937 standard;
    std::stringstream state;
    state << standard;
    // The stream holds the state as decimal numbers, oldest word first. Only the 624 state words
    // are taken; the index is set separately below.
    for (int i = 0; i < qxMersenneTwisterRandomNumber::N; ++i)
        state >> g->_mt[i];
    g->_mti = qxMersenneTwisterRandomNumber::N;
    uint32_t last = 0;
    for (int i = 0; i < 10000; ++i) {
        last = g->next();
        // The first 2000 outputs reach into a fourth block of 624, so regeneration from the
        // generator's own earlier state is compared too, not just the first block.
        if (i < 2000) {
            ASSERT_EQ(last, standard()) << i;
        }
    }
    EXPECT_EQ(last, 4123659995u);
    g->unref();
}

TEST_F(Utility, MersenneTwisterSeedsWith5150)
{
    qxMersenneTwisterRandomNumber* a = generator();
    qxMersenneTwisterRandomNumber* b = generator();
    ASSERT_TRUE(a && b);
    // A new generator is already seeded but has generated nothing yet.
    EXPECT_EQ(a->_mti, 624);
    std::vector<uint32_t> first;
    for (int i = 0; i < 700; ++i) {
        uint32_t v = a->next();
        first.push_back(v);
        EXPECT_EQ(b->next(), v);
    }
    // Reseeding must repeat the sequence of a new generator, which shows that 5150 is the default
    // seed. After exactly one block of 624 the index is back at the end.
    a->seed(5150);
    for (int i = 0; i < 624; ++i)
        EXPECT_EQ(a->next(), first[size_t(i)]);
    EXPECT_EQ(a->_mti, 624);
    // A state index from outside (a file) never reads past the state.
    a->_mti = -7;
    a->next();
    // An index outside the state is treated as used up: a new block is generated, word 0 is
    // returned and the index moves to 1.
    EXPECT_EQ(a->_mti, 1);
    a->_mti = 1 << 30;
    a->next();
    EXPECT_EQ(a->_mti, 1);

    qxMetaEnum* constants = qxFindMetaEnum("constants");
    ASSERT_NE(constants, nullptr);
    int n = 0, m = 0;
    EXPECT_EQ(constants->findValue("N", &n), kSuccess);
    EXPECT_EQ(constants->findValue("M", &m), kSuccess);
    EXPECT_EQ(n, 624);
    EXPECT_EQ(m, 397);
    a->unref();
    b->unref();
}

TEST_F(Utility, QuantisationTable)
{
    const float v[] = {0.0f, 0.5f, 1.0f, 1.5f, -0.25f, 0.75f};
    uint16_t q[6];
    qxCompression::compressVec3f(v, 2, 0.0f, 1.0f, q);
    EXPECT_EQ(q[0], 0);
    // 0.5 * 65535 is 32767.5, and the fraction is cut off, not rounded.
    EXPECT_EQ(q[1], 32767);
    EXPECT_EQ(q[2], 65535);
    // 1.5 scales to 98302, whose low 16 bits are 32766; -0.25 scales to -16383, which becomes
    // 49153. Values outside the range are not clamped, so callers must pick a range that covers
    // their data.
    EXPECT_EQ(q[3], uint16_t(98302 & 0xFFFF));           // above the range wraps
    EXPECT_EQ(q[4], uint16_t(-16383 & 0xFFFF));          // below the range wraps
    float out[6];
    qxCompression::decompressVec3f(q, 0.0f, 1.0f, out, 2);
    EXPECT_NEAR(out[2], 1.0f, 1e-6f);
    EXPECT_NEAR(out[1], 0.5f, 2e-5f);

    const float w[] = {-2.0f, 0.0f, 2.0f, 1.0f, 6.0f, -2.0f, 4.0f, 0.0f};
    uint16_t r[8];
    float minimum = 0, range = 0;
    qxCompression::compressVec4fAuto(w, 2, r, &minimum, &range);
    EXPECT_FLOAT_EQ(minimum, -2.0f);
    // The range is the distance from the smallest to the largest component over both vectors, 6 -
    // (-2) = 8, not the maximum itself. Decompression needs this pair to restore the values.
    EXPECT_FLOAT_EQ(range, 8.0f);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[4], 65535);
    float back[8];
    qxCompression::decompressVec4f(r, minimum, range, back, 2);
    // Cutting off the fraction loses less than one step, and a step is the range divided by 65535.
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(back[i], w[i], 8.0f / 65535.0f) << i;
    // Not-a-number components and empty inputs do not fault.
    const float bad[] = {NAN, INFINITY, -INFINITY};
    qxCompression::compressVec3f(bad, 1, 0.0f, 1.0f, q);
    // With a count of 0 the output pointer must not be touched, so null is allowed.
    qxCompression::compressVec3f(v, 0, 0.0f, 1.0f, nullptr);
}

TEST_F(Utility, VectorTextTable)
{
    float f[3] = {0, 0, 0};
    EXPECT_TRUE(qxParseVec3f("1 2 3", f));
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[1], 2.0f);
    EXPECT_EQ(f[2], 3.0f);
    // Parsing succeeds only when all three components are converted; this format supplies two.
    EXPECT_FALSE(qxParseVec3f("1 2 3", f, "%f %f"));
    EXPECT_TRUE(qxParseVec3f("<1.5,2.25,-3>", f, "<%f,%f,%f>"));
    EXPECT_EQ(f[1], 2.25f);
    EXPECT_FALSE(qxParseVec3f("", f));
    EXPECT_FALSE(qxParseVec3f("x", f));

    double d[16];
    EXPECT_TRUE(qxParseMatrix44d("1 0 0 0 0 1 0 0 0 0 1 0 4 5 6 1", d));
    EXPECT_EQ(d[12], 4.0);
    uint8_t c[4] = {0, 0, 0, 0};
    EXPECT_TRUE(qxParseVec4uc("10 20 30 255", c));
    EXPECT_EQ(c[3], 255);
    EXPECT_TRUE(qxParseVec3uc("7,8,9", c, "%hhu,%hhu,%hhu"));
    EXPECT_EQ(c[2], 9);
    // The 255 left by the previous parse must survive. The format decides how many bytes are
    // written per component, so a plain %u would store four bytes at c[2] and run past the array.
    EXPECT_EQ(c[3], 255);  // one byte a conversion

    qxStringRef text;
    const float v[3] = {1.5f, -2.0f, 0.25f};
    qxFormatVec3f(&text, v, "<%f,%f,%f>");
    EXPECT_STREQ(text.get(), "<1.500000,-2.000000,0.250000>");
    text.release();
    const uint8_t b[4] = {1, 2, 3, 4};
    qxFormatVec4uc(&text, b, "%d %d %d %d");
    EXPECT_STREQ(text.get(), "1 2 3 4");
    text.release();
    // The release above empties the reference, so the null result shows that an empty format
    // produces no string at all.
    qxFormatVec2f(&text, v, "");
    EXPECT_EQ(text.get(), nullptr);
}

TEST_F(Utility, StacksDescribeTheirElementsAndCarryNoSlack)
{
    qxRegisterUtilityClasses();
    struct Case {
        const char* stack;
        const char* elementField;
        int elementSize;
        bool refCounted;
    } cases[] = {
        {"qxIntStack", "qxIntMetaField", 4, true},
        {"qxUnsignedCharStack", "qxUnsignedCharMetaField", 1, true},
        {"qxLongStack", "qxLongMetaField", 8, true},
        {"qxUnsignedLongStack", "qxUnsignedLongMetaField", 8, true},
        {"qxDoubleStack", "qxDoubleMetaField", 8, true},
        {"qxObjectStack", "qxObjectRefMetaField", int(sizeof(void*)), false},
        {"qxNonRefCountedObjectStack", "qxObjectRefMetaField", int(sizeof(void*)), false},
        {"qxNonRefCountedMatrixObjectListStack", "qxObjectRefMetaField", int(sizeof(void*)), false},
    };
    // The field of the base list serves as a reference: each stack must describe `_data` with a
    // field of its own, since changing the shared one would alter the description for the other
    // lists.
    qxMetaField* listData = qxDataList::getMetaObject()->getMetaFieldByName("_data");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stack);
        qxMetaObject* meta = qxFindMetaObject(c.stack);
        ASSERT_NE(meta, nullptr);
        auto* data = static_cast<qxMemoryRefMetaField*>(meta->getMetaFieldByName("_data"));
        ASSERT_NE(data, nullptr);
        EXPECT_NE(static_cast<qxMetaField*>(data), listData) << "the list keeps its own field";
        ASSERT_NE(data->_memType, nullptr);
        EXPECT_STREQ(data->_memType->getMeta()->getName(), c.elementField);
        EXPECT_EQ(data->_memSize, 0);
        EXPECT_EQ(data->_refCounted, c.refCounted);

        auto* stack = static_cast<qxDataList*>(meta->createInstanceInDefaultPool());
        ASSERT_NE(stack, nullptr);
        EXPECT_EQ(stack->getElementSize(), c.elementSize);
        ASSERT_EQ(stack->resize(5, c.elementSize), kSuccess);
        // Sets the count directly, leaving two of the five slots as slack. prepareFieldAccess must
        // then shrink the capacity to the 3 elements in use.
        stack->_count = 3;
        EXPECT_GT(stack->getCapacity(), 3);
        stack->prepareFieldAccess();
        EXPECT_EQ(stack->getCapacity(), 3);
        // Nothing was ever pushed, so the count goes back to 0 before the release; a counting
        // object stack would otherwise try to release elements it never received.
        stack->_count = 0;
        stack->unref();
    }
}

TEST_F(Utility, ObjectStackCountsItsElements)
{
    qxIntObject* a = qxIntObject::instantiateFromPool(nullptr);
    qxIntObject* b = qxIntObject::instantiateFromPool(nullptr);
    qxObjectStack* counting = qxObjectStack::instantiateFromPool(nullptr);
    qxNonRefCountedObjectStack* plain = qxNonRefCountedObjectStack::instantiateFromPool(nullptr);
    counting->push(a);
    counting->push(b);
    plain->push(a);
    // One count belongs to the test and one to the counting stack; the plain stack adds none.
    EXPECT_EQ(a->getRefCount(), 2u);
    EXPECT_EQ(counting->top(), b);
    qxObject* popped = counting->pop();
    EXPECT_EQ(popped, b);
    EXPECT_EQ(b->getRefCount(), 2u);  // the stack's count went to the caller
    popped->unref();
    EXPECT_EQ(plain->pop(), a);
    EXPECT_EQ(plain->pop(), nullptr);
    // The pop runs before the count is read, and the count is still 2 because the stack's share
    // passed to the test. The unref that follows gives that share back.
    EXPECT_EQ(counting->pop() == a && a->getRefCount() == 2u, true);
    a->unref();
    counting->push(a);
    counting->push(b);
    plain->unref();
    counting->unref();  // releases what it holds
    EXPECT_EQ(a->getRefCount(), 1u);
    EXPECT_EQ(b->getRefCount(), 1u);
    a->unref();
    b->unref();
}

TEST_F(Utility, ObjectStackReadFromAFileReleasesOnlyWhatItCounted)
{
    qxRegisterUtilityClasses();
    std::string path = ::testing::TempDir() + "object_stack.qxb";
    {
        qxObjectStack* stack = qxObjectStack::instantiateFromPool(nullptr);
        qxIntObject* a = qxIntObject::instantiateFromPool(nullptr);
        a->_value = 11;
        qxIntObject* b = qxIntObject::instantiateFromPool(nullptr);
        b->_value = 22;
        stack->push(a);
        stack->push(b);
        stack->push(a);
        a->unref();
        b->unref();
        qxQXBFile* out = qxQXBFile::instantiateFromPool(nullptr);
        ASSERT_GE(out->addObject(stack, "stack"), 0);
        ASSERT_GT(out->writeFile(path.c_str()), 0);
        out->unref();
        stack->unref();
    }
    qxQXBFile* in = qxQXBFile::instantiateFromPool(nullptr);
    ASSERT_GT(in->readFile(path.c_str()), 0);
    auto* read = static_cast<qxObjectStack*>(in->getObjectByName("stack"));
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->getCount(), 3);
    auto* a = static_cast<qxIntObject*>(read->get(0));
    auto* b = static_cast<qxIntObject*>(read->get(1));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The object was pushed twice, and the file must restore it as one shared object, not as two
    // equal ones.
    EXPECT_EQ(read->get(2), read->get(0));
    EXPECT_EQ(a->_value, 11);
    EXPECT_EQ(b->_value, 22);
    // Hold the elements past the stack: its release must give back only its own counts.
    a->ref();
    b->ref();
    uint32_t aBefore = a->getRefCount(), bBefore = b->getRefCount();
    // Matched by the unref after the checks, this keeps the stack itself valid while releaseAll is
    // examined.
    read->ref();
    read->releaseAll();
    // `a` fills two slots and `b` one, so the stack gives back two counts and one.
    EXPECT_EQ(a->getRefCount(), aBefore - 2);
    EXPECT_EQ(b->getRefCount(), bBefore - 1);
    read->unref();
    in->unref();
    EXPECT_GE(a->getRefCount(), 1u);
    a->unref();
    b->unref();
}

}  // namespace
TEST_F(Utility, CopiedObjectStacksHoldTheirOwnCounts)
{
    qxRegisterUtilityClasses();
    for (int kind : {int(qxObject::kShallowCopy), int(qxObject::kDeepCopy)}) {
        SCOPED_TRACE(kind);
        qxIntObject* a = qxIntObject::instantiateFromPool(nullptr);
        a->_value = 5;
        qxObjectStack* stack = qxObjectStack::instantiateFromPool(nullptr);
        stack->push(a);
        auto* copy = static_cast<qxObjectStack*>(stack->createCopy(kind));
        ASSERT_NE(copy, nullptr);
        ASSERT_EQ(copy->getCount(), 1);
        auto* element = static_cast<qxIntObject*>(copy->get(0));
        EXPECT_EQ(element->_value, 5);
        if (kind == qxObject::kShallowCopy) {
            EXPECT_EQ(element, a);
            // The three counts are those of the test, the original stack and the copy.
            EXPECT_EQ(a->getRefCount(), 3u);
        } else {
            EXPECT_NE(element, a);  // a clone, kept by the copy alone
            EXPECT_EQ(element->getRefCount(), 1u);
            EXPECT_EQ(a->getRefCount(), 2u);
        }
        // A pop hands a count over whatever the copy's history.
        qxObject* popped = copy->pop();
        EXPECT_EQ(popped, element);
        // The push adds a count for the copy and the unref returns the one received from the pop,
        // so the copy is again the holder of one. Releasing it then leaves `a` with 2 for both
        // kinds of copy.
        copy->push(popped);
        popped->unref();
        copy->unref();
        EXPECT_EQ(a->getRefCount(), 2u);
        stack->unref();
        EXPECT_EQ(a->getRefCount(), 1u);
        a->unref();
    }
}
