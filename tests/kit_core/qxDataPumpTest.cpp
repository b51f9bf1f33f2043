/*
 * Checks that time-driven values reach the fields of objects. A source holds key times and values,
 * an interface maps a time into the key range and blends between two keys, and a pump writes the
 * result into one field of a target object. A manager updates its pumps together. The tests go up
 * this chain from the time mapping to whole pumps, and finally send pumps through a file, where
 * the destination field has to be found again by name. References are handed along as the chain is
 * built, so a test lets go of a part once its new owner holds it.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "kitCoreTestSupport.h"
#include "qxDataList.h"
#include "qxDataPump.h"
#include "qxMetaField.h"
#include "qxMetaObject.h"
#include "qxQXBFile.h"
#include "qxUtility.h"
#include "qxTypedMetaFields.h"

// A driven object: a float and an int field; the float's invariance function
// repairs a derived value.
class PumpTarget : public qxObject {
    QX_DECLARE_CLASS(PumpTarget, qxObject)

public:
    float _level;
    int32_t _whole;
    // Counts the calls of repair(), which shows whether an update ran the function and how often.
    int32_t _repairs;
};

namespace {
// Stands in for a function that recomputes a derived value after the field has been written.
void repair(qxObject* object) { static_cast<PumpTarget*>(object)->_repairs += 1; }
// Runs as part of setting up the _level field. The function is stored under a general pointer
// type, and C++ allows calling it only after a cast back to its real type, void (*)(qxObject*).
void levelField(qxMetaField* f) { f->_invarianceFunction = reinterpret_cast<void (*)()>(&repair); }
}  // namespace

QX_BEGIN_FIELDS(PumpTarget)
    QX_FIELD_WITH(_level, qxFloatMetaField, levelField)
    QX_FIELD(_whole, qxIntMetaField)
    QX_FIELD(_repairs, qxIntMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(PumpTarget)

namespace {

class DataPumps : public KitTest {
protected:
    // Keys at 0, 10, 20 with values 0, 1, 2.
    qxDataPumpFloatLinearInterface* makeInterface(int mode, int64_t duration = -1)
    {
        // A duration of -1 leaves the one of the source untouched. The caller gets the single
        // reference to the interface, which keeps the source, which in turn keeps both lists.
        qxLongList* times = qxLongList::instantiateFromPool(nullptr);
        qxFloatList* values = qxFloatList::instantiateFromPool(nullptr);
        for (int i = 0; i < 3; ++i) {
            times->append(int64_t(i) * 10);
            values->append(float(i));
        }
        qxDataPumpFloatSource* source = qxDataPumpFloatSource::instantiateFromPool(nullptr);
        // Checks the defaults before the mode is overwritten below.
        EXPECT_EQ(source->_timeMode, TIME_MODE_REPEAT);
        EXPECT_EQ(source->_sourceCount, 1);
        source->setTimeList(times);
        source->setFloatList(values);
        source->setTimeMode(mode);
        if (duration >= 0)
            source->setTimeDuration(duration);
        times->unref();
        values->unref();
        qxDataPumpFloatLinearInterface* dpi = qxDataPumpFloatLinearInterface::instantiateFromPool(nullptr);
        dpi->setSource(source);
        source->unref();
        return dpi;
    }
};

// The keys span 0 to 20. Repeat has a period of 21, since 20 still gives the last key and 21
// starts over: 47 - 42 = 5 gives 0.5. Bounce runs back and forth with a period of 40, so 25 is
// read as 15. Loop with duration 30 blends from the last key back to the first: 25 is halfway from
// 20 to 30 and gives 1.0. INT64_MAX leaves 7 when divided by 21, hence 0.7.
TEST_F(DataPumps, TimeModesTable)
{
    struct Case {
        int mode;
        int64_t duration;
        int64_t time;
        float value;
    } cases[] = {
        {TIME_MODE_REPEAT, -1, 5, 0.5f},   {TIME_MODE_REPEAT, -1, 20, 2.0f},  {TIME_MODE_REPEAT, -1, 21, 0.0f},
        {TIME_MODE_REPEAT, -1, -1, 2.0f},  {TIME_MODE_REPEAT, -1, 10, 1.0f},  {TIME_MODE_REPEAT, -1, 47, 0.5f},
        {TIME_MODE_LOOP, 30, 25, 1.0f},    {TIME_MODE_LOOP, 30, 30, 0.0f},    {TIME_MODE_LOOP, 30, -5, 1.0f},
        {TIME_MODE_LOOP, 30, 15, 1.5f},    {TIME_MODE_CLAMP, -1, -5, 0.0f},   {TIME_MODE_CLAMP, -1, 50, 2.0f},
        {TIME_MODE_CLAMP, -1, 15, 1.5f},   {TIME_MODE_BOUNCE, -1, 25, 1.5f},  {TIME_MODE_BOUNCE, -1, 45, 0.5f},
        {TIME_MODE_BOUNCE, -1, -5, 0.5f},  {TIME_MODE_BOUNCE, -1, 40, 0.0f},
        // Far-apart times fold without overflow.
        {TIME_MODE_REPEAT, -1, INT64_MAX, 0.7f},
        {TIME_MODE_CLAMP, -1, INT64_MIN, 0.0f},
    };
    for (const Case& c : cases) {
        qxDataPumpFloatLinearInterface* dpi = makeInterface(c.mode, c.duration);
        ASSERT_TRUE(dpi->evaluate(c.time));
        // evaluate() answers whether it worked and leaves the value itself in _tmp.
        EXPECT_FLOAT_EQ(dpi->_tmp, c.value) << "mode " << c.mode << " time " << c.time;
        dpi->unref();
    }
}

// Looks at findKeys() directly. It answers the mapped time and the two keys around it, each with
// index and time. The loop runs three steps past both ends, where a wrong index would lie outside
// the three keys.
TEST_F(DataPumps, KeySearchEdges)
{
    qxDataPumpFloatLinearInterface* dpi = makeInterface(TIME_MODE_CLAMP);
    // Borrowed from the interface and valid as long as dpi is, so it is not released here.
    qxDataPumpFloatSource* source = dpi->_source;
    int64_t m, t0, t1;
    int i0, i1;
    for (int64_t t = -3; t <= 23; ++t) {
        ASSERT_TRUE(source->findKeys(t, &m, &i0, &t0, &i1, &t1));
        EXPECT_GE(i0, 0);
        EXPECT_LT(i0, 3);
        // The lower key may not lie after the mapped time. A negative mapped time is compared as
        // 0, the time of the first key.
        EXPECT_LE(t0, m < 0 ? 0 : m);
        EXPECT_GE(i1, i0);
        EXPECT_LT(i1, 3);
    }
    // A single key and an empty range: every time maps to the start.
    qxLongList* one = qxLongList::instantiateFromPool(nullptr);
    one->append(7);
    for (int mode : {TIME_MODE_REPEAT, TIME_MODE_CLAMP, TIME_MODE_BOUNCE, TIME_MODE_LOOP}) {
        source->setTimeList(one);
        source->setTimeMode(mode);
        ASSERT_TRUE(source->findKeys(1000, &m, &i0, &t0, &i1, &t1)) << mode;
        // With one key the range has length 0, so a mode that divides by the length needs this
        // case handled apart. Time 1000 maps to the key itself, 7, and both indices are 0.
        EXPECT_EQ(m, 7);
        EXPECT_EQ(i0, 0);
        EXPECT_EQ(i1, 0);
    }
    // No keys: no evaluation.
    qxLongList* none = qxLongList::instantiateFromPool(nullptr);
    source->setTimeList(none);
    EXPECT_FALSE(source->findKeys(0, &m, &i0, &t0, &i1, &t1));
    EXPECT_FALSE(dpi->evaluate(0));
    // An interface without a source must refuse in the same way as one whose source has no keys.
    qxDataPumpFloatLinearInterface* bare = qxDataPumpFloatLinearInterface::instantiateFromPool(nullptr);
    EXPECT_FALSE(bare->evaluate(0));
    bare->unref();
    none->unref();
    one->unref();
    dpi->unref();
}

TEST_F(DataPumps, UpdateWritesTheFieldAndRepairs)
{
    PumpTarget* target = PumpTarget::instantiateFromPool(nullptr);
    qxDataPump* pump = qxDataPump::instantiateFromPool(nullptr);
    qxDataPumpFloatLinearInterface* dpi = makeInterface(TIME_MODE_REPEAT);
    EXPECT_FALSE(pump->update(5));  // no destination yet
    ASSERT_TRUE(pump->setDestinationByName(target, "_level"));
    // A failed lookup leaves the destination set before it, which the two names below confirm.
    EXPECT_FALSE(pump->setDestinationByName(target, "_missing"));
    EXPECT_STREQ(pump->_destMetaClassName.get(), "PumpTarget");
    EXPECT_STREQ(pump->_destMetaFieldName.get(), "_level");
    pump->setInterface(dpi);
    dpi->unref();

    qxDataPumpManager* manager = qxDataPumpManager::instantiateFromPool(nullptr);
    manager->addDataPump(pump);
    EXPECT_TRUE(manager->update(15));
    // Time 15 lies halfway between the keys 10 and 20, so the value is halfway between 1 and 2.
    EXPECT_FLOAT_EQ(target->_level, 1.5f);
    EXPECT_EQ(target->_repairs, 1);

    // A float interface cannot drive an int field: nothing is written.
    target->_whole = 42;
    qxDataPump* wrong = qxDataPump::instantiateFromPool(nullptr);
    ASSERT_TRUE(wrong->setDestinationByName(target, "_whole"));
    // Shares the interface of the first pump, so the refusal comes from the type of the field and
    // not from a different source.
    wrong->setInterface(pump->_dpi);
    EXPECT_FALSE(wrong->update(5));
    EXPECT_EQ(target->_whole, 42);

    // The destination field is found again by its names, as after reading.
    qxMetaField* field = pump->_destMeta;
    pump->_destMeta = nullptr;
    pump->postProcessRead();
    EXPECT_EQ(pump->_destMeta, field);
    field->unref();

    EXPECT_TRUE(manager->removeDataPump(pump));
    EXPECT_FALSE(manager->removeDataPump(pump));
    // A manager without pumps still succeeds. Had the pump stayed, time 5 would have written 0.5,
    // so the 1.5 below shows that it was left out.
    EXPECT_TRUE(manager->update(5));
    EXPECT_FLOAT_EQ(target->_level, 1.5f);
    manager->unref();
    wrong->unref();
    pump->unref();
    target->unref();
}

TEST_F(DataPumps, InfoCarriesItsPumpsThroughAFile)
{
    // Reading creates objects from the class names in the file, so the classes must be registered
    // before readFile().
    qxRegisterUtilityClasses();
    PumpTarget::registerClass();
    std::string path = ::testing::TempDir() + "pump_info.qxb";
    {
        PumpTarget* target = PumpTarget::instantiateFromPool(nullptr);
        qxDataPump* pump = qxDataPump::instantiateFromPool(nullptr);
        ASSERT_TRUE(pump->setDestinationByName(target, "_level"));
        qxDataPumpFloatLinearInterface* dpi = makeInterface(TIME_MODE_CLAMP);
        pump->setInterface(dpi);
        dpi->unref();
        qxDataPumpInfo* info = qxDataPumpInfo::instantiateFromPool(nullptr);
        ASSERT_NE(info->getDataPumpList(), nullptr);
        info->setName("pumps");
        info->addDataPump(pump);
        // Removes the pump and adds it again, so that the file is written from a list that has
        // been changed, with the pump in it once.
        EXPECT_TRUE(info->removeDataPump(pump));
        EXPECT_FALSE(info->removeDataPump(pump));
        info->addDataPump(pump);
        qxQXBFile* out = qxQXBFile::instantiateFromPool(nullptr);
        ASSERT_GE(out->addObject(info, "pumps"), 0);
        ASSERT_GT(out->writeFile(path.c_str()), 0);
        out->unref();
        info->unref();
        pump->unref();
        // The originals are let go before the file is read, so what is checked below was built
        // from the file.
        target->unref();
    }
    qxQXBFile* in = qxQXBFile::instantiateFromPool(nullptr);
    ASSERT_GT(in->readFile(path.c_str()), 0);
    // Belongs to the file object, as do the pump and the target reached through it. They are used
    // without being released and stay valid until in->unref().
    auto* info = static_cast<qxDataPumpInfo*>(in->getObjectByName("pumps"));
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(info->isOfType(qxDataPumpInfo::getMetaObject()));
    ASSERT_EQ(info->getDataPumpList()->getCount(), 1);
    auto* pump = static_cast<qxDataPump*>(info->getDataPumpList()->get(0));
    // The destination field is found again by its class and field names.
    EXPECT_EQ(pump->_destMeta, PumpTarget::getMetaObject()->getMetaFieldByName("_level"));

    qxDataPumpManager* manager = qxDataPumpManager::instantiateFromPool(nullptr);
    // Adds the pumps of the info to the manager's own list, which is why the count is read there.
    manager->addDataPumpInfo(info);
    EXPECT_EQ(manager->_dataPumpList->getCount(), 1);
    EXPECT_TRUE(manager->update(50));
    // The target was never added to the file by name. It was written because the pump refers to
    // it.
    auto* target = static_cast<PumpTarget*>(pump->_destObj);
    ASSERT_NE(target, nullptr);
    // Clamp holds time 50 at the last key, 20, so the value is 2.
    EXPECT_FLOAT_EQ(target->_level, 2.0f);
    EXPECT_EQ(target->_repairs, 1);
    manager->removeDataPumpInfo(info);
    EXPECT_EQ(manager->_dataPumpList->getCount(), 0);
    // An info emptied through its own list.
    info->removeDataPumpList(info->getDataPumpList());
    // The list handed in was the one being emptied, so the removal had to cope with its source
    // shrinking under it.
    EXPECT_EQ(info->getDataPumpList()->getCount(), 0);
    manager->unref();
    in->unref();
}

}  // namespace
