/*
 * Checks the interfaces that turn a time into an interpolated vector, and the pump that writes
 * that vector into an object's field. Two helpers build a source from a list of key times and a
 * list of values and attach it to an interface. The tests call evaluate and read the result from
 * _tmp, or go through qxDataPump::update and read the target field. Objects are reference counted,
 * and a helper's caller must release the interface it gets.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "kitMathTestSupport.h"
#include "qxDataPump.h"
#include "qxMathMetaFields.h"
#include "qxMathUtility.h"
#include "qxVectorDataPump.h"

namespace {

// Keys at 0, 10, 20 with values i x (1, 2, -1).
qxDataPumpVec3fLinearInterface* vec3Interface(int mode, int64_t duration)
{
    // Each helper releases its lists and its source once they are handed over. The evaluations
    // that follow rely on the receiving object holding its own reference.
    qxLongList* times = qxLongList::instantiateFromPool(nullptr);
    qxVec3fList* values = qxVec3fList::instantiateFromPool(nullptr);
    for (int i = 0; i < 3; ++i) {
        times->append(int64_t(i) * 10);
        values->append(qxVec3f(float(i), float(2 * i), float(-i)));
    }
    qxDataPumpVec3fSource* source = qxDataPumpVec3fSource::instantiateFromPool(nullptr);
    source->setTimeList(times);
    source->setVec3fList(values);
    source->setTimeMode(mode);
    // A negative duration means that none is set, which leaves the source to work with its key
    // times.
    if (duration >= 0)
        source->setTimeDuration(duration);
    times->unref();
    values->unref();
    qxDataPumpVec3fLinearInterface* dpi = qxDataPumpVec3fLinearInterface::instantiateFromPool(nullptr);
    dpi->setSource(source);
    source->unref();
    return dpi;
}

TEST(VectorDataPump, Vec3fLinearPumpTimeModesTable)
{
    // With no duration set, the repeat cases show a period of 21, one more than the last key: 21
    // wraps to 0, and -1 wraps to 20, giving 2. With loop and duration 30, time 25 is halfway from
    // the last value back to the first, so 2 and 0 give 1. Bounce reflects at 20: 25 becomes 15
    // and gives 1.5, and 45 becomes 5 and gives 0.5.
    struct Case {
        int mode;
        int64_t duration;
        int64_t time;
        float along;  // the value is along x (1, 2, -1)
    } cases[] = {
        {TIME_MODE_REPEAT, -1, 5, 0.5f},  {TIME_MODE_REPEAT, -1, 20, 2.0f}, {TIME_MODE_REPEAT, -1, 21, 0.0f},
        {TIME_MODE_REPEAT, -1, -1, 2.0f}, {TIME_MODE_LOOP, 30, 25, 1.0f},   {TIME_MODE_LOOP, 30, 30, 0.0f},
        {TIME_MODE_CLAMP, -1, -5, 0.0f},  {TIME_MODE_CLAMP, -1, 50, 2.0f},  {TIME_MODE_BOUNCE, -1, 25, 1.5f},
        {TIME_MODE_BOUNCE, -1, 45, 0.5f}, {TIME_MODE_CLAMP, -1, 10, 1.0f},
    };
    for (const Case& c : cases) {
        qxDataPumpVec3fLinearInterface* dpi = vec3Interface(c.mode, c.duration);
        ASSERT_TRUE(dpi->evaluate(c.time));
        EXPECT_TRUE(vec3Near(dpi->_tmp, c.along, 2 * c.along, -c.along, 1e-6))
            << "mode " << c.mode << " time " << c.time;
        dpi->unref();
    }
    // Without a source, or with keys whose values are missing, nothing is evaluated.
    qxDataPumpVec3fLinearInterface* bare = qxDataPumpVec3fLinearInterface::instantiateFromPool(nullptr);
    EXPECT_FALSE(bare->evaluate(0));
    bare->unref();
    qxDataPumpVec3fLinearInterface* dpi = vec3Interface(TIME_MODE_CLAMP, -1);
    // One value for three keys. Time 15 lies between the second and third keys, whose values do
    // not exist.
    qxVec3fList* shorter = qxVec3fList::instantiateFromPool(nullptr);
    shorter->append(qxVec3f(9, 9, 9));
    dpi->_source->setVec3fList(shorter);
    shorter->unref();
    // A marker value: if evaluate wrote anything before it failed, the 7s would change.
    dpi->_tmp.set(7, 7, 7);
    EXPECT_FALSE(dpi->evaluate(15));
    EXPECT_TRUE(vec3Near(dpi->_tmp, 7, 7, 7, 0));
    dpi->unref();
}

// Two keys at 0 and 100 with four control points each.
qxDataPumpVec4fBezierInterface* bezierInterface()
{
    qxLongList* times = qxLongList::instantiateFromPool(nullptr);
    times->append(0);
    times->append(100);
    qxVec4fList* points = qxVec4fList::instantiateFromPool(nullptr);
    // The first four numbers belong to the key at 0 and the last four to the key at 100. y, z and
    // w are fixed multiples or constants, so the table needs to list only x. w must stay 1 because
    // the four Bezier weights add up to 1.
    const float p[8] = {0, 1, 3, 4, 10, 11, 12, 13};
    for (float v : p)
        points->append(qxVec4f(v, -v, 2 * v, 1));
    qxDataPumpVec4fSource* source = qxDataPumpVec4fSource::instantiateFromPool(nullptr);
    source->setTimeList(times);
    source->setVec4fList(points);
    source->setTimeMode(TIME_MODE_CLAMP);
    // Sets how many values belong to one key, so the second key's control points start at index 4.
    source->_sourceCount = 4;
    times->unref();
    points->unref();
    qxDataPumpVec4fBezierInterface* dpi = qxDataPumpVec4fBezierInterface::instantiateFromPool(nullptr);
    dpi->setSource(source);
    source->unref();
    return dpi;
}

TEST(VectorDataPump, BezierPumpTable)
{
    qxDataPumpVec4fBezierInterface* dpi = bezierInterface();
    // At time 50, f is 0.5 and x is 0.375 + 1.125 + 0.5 = 2. At time 25, f is 0.25 and x is
    // 0.421875 + 0.421875 + 0.0625 = 0.90625.
    struct Case {
        int64_t time;
        float x;
    } cases[] = {
        {0, 0.0f},     // f = 0: P0
        {100, 13.0f},  // the last key is its own second key: f = 1, its P3
        {50, 0.125f * 0 + 0.375f * 1 + 0.375f * 3 + 0.125f * 4},
        {25, 0.421875f * 0 + 0.421875f * 1 + 0.140625f * 3 + 0.015625f * 4},
        {-10, 0.0f},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(dpi->evaluate(c.time)) << c.time;
        EXPECT_NEAR(dpi->_tmp.x, c.x, 1e-5) << c.time;
        EXPECT_NEAR(dpi->_tmp.y, -c.x, 1e-5) << c.time;
        EXPECT_NEAR(dpi->_tmp.z, 2 * c.x, 1e-5) << c.time;
        EXPECT_NEAR(dpi->_tmp.w, 1.0f, 1e-6) << c.time;
    }
    // Just before the second key: close to P3 of the first.
    ASSERT_TRUE(dpi->evaluate(99));
    // f is 0.99, which gives x of about 3.97. One step later, at time 100, the value jumps to 13,
    // because a segment uses only its first key's points.
    EXPECT_NEAR(dpi->_tmp.x, 4.0f, 0.05f);
    // Control points past the value list are not read.
    dpi->_source->_sourceCount = 5;
    dpi->_tmp.set(-1, -1, -1, -1);
    EXPECT_FALSE(dpi->evaluate(100));
    EXPECT_EQ(dpi->_tmp.x, -1.0f);
    // The largest signed 32-bit value, for which adding even 1 would overflow 32-bit index
    // arithmetic. The range check must still refuse it.
    dpi->_source->_sourceCount = 0x7FFFFFFF;
    EXPECT_FALSE(dpi->evaluate(100));
    dpi->unref();
}

TEST(VectorDataPump, VectorPumpsDriveMatchingFieldsOnly)
{
    qxVec3fObject* target = qxVec3fObject::instantiateFromPool(nullptr);
    qxDataPump* pump = qxDataPump::instantiateFromPool(nullptr);
    ASSERT_TRUE(pump->setDestinationByName(target, "_value"));
    qxDataPumpVec3fLinearInterface* dpi = vec3Interface(TIME_MODE_REPEAT, -1);
    pump->setInterface(dpi);
    // The pump has to keep the interface alive by itself from here on, since update is called
    // after this release.
    dpi->unref();
    EXPECT_TRUE(pump->update(15));
    EXPECT_TRUE(vec3Near(target->_value, 1.5, 3, -1.5, 1e-6));

    // A 4-vector interface on a 3-vector field, and a 3-vector one on a 4-vector field, write nothing.
    qxDataPumpVec4fBezierInterface* bezier = bezierInterface();
    pump->setInterface(bezier);
    // The field must keep the value from update(15), so a mismatch is reported by the return value
    // and not by a partial write of three components.
    EXPECT_FALSE(pump->update(50));
    EXPECT_TRUE(vec3Near(target->_value, 1.5, 3, -1.5, 0));
    qxVec4fObject* four = qxVec4fObject::instantiateFromPool(nullptr);
    qxDataPump* other = qxDataPump::instantiateFromPool(nullptr);
    ASSERT_TRUE(other->setDestinationByName(four, "_value"));
    other->setInterface(bezier);
    EXPECT_TRUE(other->update(0));
    EXPECT_EQ(four->_value.w, 1.0f);
    qxDataPumpVec3fLinearInterface* three = vec3Interface(TIME_MODE_REPEAT, -1);
    other->setInterface(three);
    // Overwrites the (0, 0, 0, 1) that the matching Bezier interface wrote, so a write by the
    // 3-vector interface would be noticed.
    four->_value.set(5, 5, 5, 5);
    EXPECT_FALSE(other->update(15));
    EXPECT_EQ(four->_value.x, 5.0f);
    three->unref();
    bezier->unref();
    other->unref();
    four->unref();
    pump->unref();
    target->unref();
}

}  // namespace
