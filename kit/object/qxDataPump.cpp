/*
 * Drives object fields from keyed values over time. A manager passes a time to its pumps; a pump
 * asks its interface to evaluate, and the float interface has its source map the time, find the
 * two surrounding keys and blend their values into _tmp. The pump then copies that value into the
 * destination field through the field descriptions of both objects. Pumps store the destination's
 * class and field names, from which the field is found again after reading. Registration of the
 * utility classes, including these, closes the code.
 */
#include "qxDataPump.h"

#include <cstring>

#include "qxCoreServices.h"
#include "qxMetaEnum.h"
#include "qxMetaField.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxReport.h"
#include "qxTypedMetaFields.h"
#include "qxUtility.h"

namespace {

// Looks the enum up before registering it, so repeated calls share one registration. The two
// arrays are parallel: a new mode needs an entry in both and a higher count in the call.
qxMetaEnum* timeModeEnum()
{
    if (qxMetaEnum* e = qxFindMetaEnum("TIME_MODE"))
        return e;
    static const char* const names[] = {"TIME_MODE_REPEAT", "TIME_MODE_CLAMP", "TIME_MODE_BOUNCE", "TIME_MODE_LOOP"};
    static const int values[] = {TIME_MODE_REPEAT, TIME_MODE_CLAMP, TIME_MODE_BOUNCE, TIME_MODE_LOOP};
    return qxMetaEnum::registerEnum("TIME_MODE", names, values, 4);
}

void timeModeField(qxMetaField* f)
{
    auto* e = static_cast<qxEnumMetaField*>(f);
    e->setEnumFunction(&timeModeEnum);
    e->setDefault(int32_t(TIME_MODE_REPEAT));
}
void sourceCountDefault(qxMetaField* f) { static_cast<qxIntMetaField*>(f)->setDefault(int32_t(1)); }
void longListRef(qxMetaField* f) { static_cast<qxObjectRefMetaField*>(f)->_metaObject = qxLongList::getMetaObject(); }
void floatListRef(qxMetaField* f) { static_cast<qxObjectRefMetaField*>(f)->_metaObject = qxFloatList::getMetaObject(); }
void floatSourceRef(qxMetaField* f)
{
    static_cast<qxObjectRefMetaField*>(f)->_metaObject = qxDataPumpFloatSource::getMetaObject();
}
void interfaceRef(qxMetaField* f)
{
    static_cast<qxObjectRefMetaField*>(f)->_metaObject = qxDataPumpInterface::getMetaObject();
}
// Used for _destMeta, which is rebuilt from the stored class and field names in postProcessRead
// instead of being saved.
void notPersistent(qxMetaField* f) { f->_persistent = false; }
void createsPumpList(qxMetaField* f)
{
    // The manager's list is created with the manager but not stored, so the pumps in it have to be
    // added again after a read.
    auto* ref = static_cast<qxObjectRefMetaField*>(f);
    ref->_construct = true;
    ref->_persistent = false;
    ref->_metaObject = qxDataPumpList::getMetaObject();
}
void createsStoredPumpList(qxMetaField* f)
{
    // Unlike the manager's list, a pump info's list keeps the default persistence.
    auto* ref = static_cast<qxObjectRefMetaField*>(f);
    ref->_construct = true;
    ref->_metaObject = qxDataPumpList::getMetaObject();
}

qxMetaField* gFloatValueField = nullptr;

}  // namespace

// ---- sources ------------------------------------------------------------------

QX_BEGIN_FIELDS(qxDataPumpSource)
    QX_FIELD_WITH(_timeList, qxObjectRefMetaField, longListRef)
    QX_FIELD(_timeDuration, qxLongMetaField)
    QX_FIELD_WITH(_timeMode, qxEnumMetaField, timeModeField)
    QX_FIELD(_timeStart, qxLongMetaField)
    QX_FIELD_WITH(_sourceCount, qxIntMetaField, sourceCountDefault)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxDataPumpSource)

void qxDataPumpSource::setTimeList(qxLongList* list)
{
    // Adopts the range of the keys: for 100, 200 and 400, _timeStart becomes 100 and _timeDuration
    // 400, which is an end time and not a length. A null or empty list leaves the earlier range in
    // place. Any end set by hand is overwritten, so setTimeDuration has to follow this call.
    qxDataPumpReplaceCounted(_timeList, list);
    if (_timeList && _timeList->getCount() > 0) {
        _timeStart = _timeList->get(0);
        _timeDuration = _timeList->get(_timeList->getCount() - 1);
    }
}

void qxDataPumpSource::setTimeMode(int mode)
{
    _timeMode = mode;
    // Loop mode keeps the present end, which may lie beyond the last key; the other modes go back
    // to the last key.
    if (mode != TIME_MODE_LOOP && _timeList && _timeList->getCount() > 0)
        _timeDuration = _timeList->get(_timeList->getCount() - 1);
}

// An end past the last key gives loop mode a closing stretch, in which the value runs from the
// last key back to the first.
void qxDataPumpSource::setTimeDuration(int64_t end) { _timeDuration = end; }

int64_t qxDataPumpSource::mapTime(int64_t t, bool* backward) const
{
    *backward = false;
    // Folds a time into the range from s to e according to the mode. backward becomes true just in
    // bounce mode on a returning leg, where findKeys picks the second key differently.
    const int64_t s = _timeStart, e = _timeDuration;
    // An empty (or inverted) range maps every time to its start. Differences
    // are taken in unsigned arithmetic so far-apart times cannot overflow.
    if (e <= s)
        return s;
    const uint64_t span = uint64_t(e) - uint64_t(s);
    const bool before = t < s;
    // The distance from the start is kept without a sign, and before remembers the side, so the
    // modulo steps below work on non-negative numbers.
    const uint64_t distance = before ? uint64_t(s) - uint64_t(t) : uint64_t(t) - uint64_t(s);
    switch (_timeMode) {
    case TIME_MODE_CLAMP:
        return t < s ? s : (t > e ? e : t);
    case TIME_MODE_BOUNCE: {
        // k counts the completed legs, and odd legs run backwards. In the range 0 to 10, time 13
        // gives k = 1 and r = 3, hence 7 going backward; time -3 mirrors at the start and gives 3.
        uint64_t k = distance / span, r = distance % span;
        if (k % 2 == 0)
            return int64_t(uint64_t(s) + r);
        *backward = true;
        return int64_t(uint64_t(s) + (span - r));
    }
    case TIME_MODE_LOOP: {
        // The end coincides with the start here: in the range 0 to 10, time 10 maps to 0. Time -3
        // leaves r = 3, which is turned into 10 - 3 = 7.
        uint64_t r = distance % span;
        if (before && r != 0)
            r = span - r;
        return int64_t(uint64_t(s) + r);
    }
    case TIME_MODE_REPEAT:
    default: {
        // The range covers S to E inclusive; a span of every 64-bit value cannot fold.
        uint64_t d = span + 1;
        if (d == 0)
            return t;
        // With both ends included, the range 0 to 10 has a period of 11: time 10 stays 10, 11 maps
        // to 0 and -1 maps to 10.
        uint64_t r = distance % d;
        if (before && r != 0)
            r = d - r;
        return int64_t(uint64_t(s) + r);
    }
    }
}

bool qxDataPumpSource::findKeys(int64_t time, int64_t* mapped, int* i0, int64_t* t0, int* i1, int64_t* t1) const
{
    // Finds the keys on either side of the mapped time, as indices and times. The key times must
    // ascend for the search to work. Without keys the outputs are left unset, so callers must test
    // the result before using them.
    const int n = getKeyCount();
    if (n <= 0)
        return false;
    bool backward = false;
    const int64_t m = mapTime(time, &backward);
    const int64_t* key = _timeList->data();
    int lo = 0, hi = n - 1, index = -1;
    bool exact = false;
    // The loop stops when one candidate is left, without comparing it, so a match may still turn
    // up below. For keys 0, 10, 20, 30 and time 25, it ends with lo = hi = 3.
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (key[mid] == m) {
            index = mid;
            exact = true;
            break;
        }
        if (m < key[mid])
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    if (!exact) {
        // The search can step below the first key; it then stands on the first.
        if (hi < 0)
            hi = 0;
        // Settles on the last key not after the time where there is one. In the example, 25 lies
        // before key 3 at 30, so index steps back to 2.
        if (key[hi] == m) {
            index = hi;
            exact = true;
        } else if (m < key[hi] && hi > 0)
            index = hi - 1;
        else
            index = hi;
    }
    // On an exact hit outside clamp mode both keys stay the same, and evaluate takes that key's
    // value without blending.
    int second = index;
    int64_t secondTime = key[index];
    // Clamp mode looks up the next key even on an exact hit. This leaves the value unchanged,
    // because the blend factor is then 0, or at the last key both times are equal.
    if (!exact || _timeMode == TIME_MODE_CLAMP) {
        const bool last = index + 1 >= n;
        switch (_timeMode) {
        case TIME_MODE_CLAMP:
            second = last ? index : index + 1;
            secondTime = key[second];
            break;
        case TIME_MODE_BOUNCE:
            // On the returning leg, a time past the last key is paired with that same key at the
            // end time, so both values are equal and the result holds steady.
            if (backward) {
                second = last ? index : index + 1;
                secondTime = last ? _timeDuration : key[second];
            } else {
                // A single key has no key before it: it stays its own second key.
                second = last ? (index > 0 ? index - 1 : index) : index + 1;
                secondTime = key[second];
            }
            break;
        case TIME_MODE_LOOP:
            // After the last key the first one follows, placed at the end time. With keys 0, 10,
            // 20 and an end of 30, time 25 lies halfway between the last value and the first.
            second = last ? 0 : index + 1;
            secondTime = last ? _timeDuration : key[second];
            break;
        case TIME_MODE_REPEAT:
        default:
            // Wraps from the last key to the first but, unlike loop mode, uses the first key's own
            // time.
            second = (index + 1) % n;
            secondTime = key[second];
            break;
        }
    }
    *mapped = m;
    *i0 = index;
    *t0 = key[index];
    *i1 = second;
    *t1 = secondTime;
    return true;
}

QX_BEGIN_FIELDS(qxDataPumpFloatSource)
    QX_FIELD_WITH(_floatList, qxObjectRefMetaField, floatListRef)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxDataPumpFloatSource)

void qxDataPumpFloatSource::setFloatList(qxFloatList* list) { qxDataPumpReplaceCounted(_floatList, list); }

bool qxDataPumpFloatSource::getValue(int index, float* out) const
{
    // A false result makes evaluate give up before it touches _tmp.
    return qxDataPumpListValue(_floatList, index, out);
}

// ---- interfaces ------------------------------------------------------------------

QX_NO_FIELDS(qxDataPumpInterface)
QX_DEFINE_ABSTRACT_CLASS(qxDataPumpInterface)

QX_BEGIN_FIELDS(qxDataPumpFloatLinearInterface)
    QX_FIELD_PUBLISHED(_tmp, qxFloatMetaField, nullptr, &gFloatValueField)
    QX_FIELD_WITH(_source, qxObjectRefMetaField, floatSourceRef)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxDataPumpFloatLinearInterface)

void qxDataPumpFloatLinearInterface::setSource(qxDataPumpFloatSource* source) { qxDataPumpReplaceCounted(_source, source); }

qxMetaField* qxDataPumpFloatLinearInterface::getValueField()
{
    // Hands the pump the description of _tmp, through which update checks the type and reads the
    // result after evaluate.
    return getMetaObject()->getMetaFieldByName("_tmp");
}

bool qxDataPumpFloatLinearInterface::evaluate(int64_t time)
{
    int64_t m, t0, t1;
    int i0, i1;
    if (!_source || !_source->findKeys(time, &m, &i0, &t0, &i1, &t1))
        return false;
    float a, b;
    // Keys without values (a list shorter than the time list) leave the value alone.
    if (!_source->getValue(i0, &a) || !_source->getValue(i1, &b))
        return false;
    // Equal times would divide by zero below; they arise from an exact hit, or when a key serves
    // as its own second key.
    if (t0 == t1) {
        _tmp = a;
        return true;
    }
    // With keys at 10 and 20 holding 2 and 4, a mapped time of 15 gives f = 0.5 and a value of 3.
    double f = double(m - t0) / double(t1 - t0);
    _tmp = float(a + f * (b - a));
    return true;
}

// ---- pumps ---------------------------------------------------------------------

QX_BEGIN_FIELDS(qxDataPump)
    QX_FIELD(_destObj, qxObjectRefMetaField)
    QX_FIELD_WITH(_destMeta, qxObjectRefMetaField, notPersistent)
    QX_FIELD(_destMetaClassName, qxStringMetaField)
    QX_FIELD(_destMetaFieldName, qxStringMetaField)
    QX_FIELD_WITH(_dpi, qxObjectRefMetaField, interfaceRef)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxDataPump)

void qxDataPump::setDestination(qxObject* object, qxMetaField* field)
{
    qxDataPumpReplaceCounted(_destObj, object);
    qxDataPumpReplaceCounted(_destMeta, field);
    // The name recorded is that of the class declaring the field, which may be a base of the
    // object's class. A null field clears both names along with _destMeta.
    _destMetaClassName.assign(field && field->_parentMetaObject ? field->_parentMetaObject->getName() : nullptr);
    _destMetaFieldName.assign(field ? field->getFieldName() : nullptr);
}

bool qxDataPump::setDestinationByName(qxObject* object, const char* fieldName)
{
    // An unknown field name or a null object returns false and leaves the earlier destination in
    // place.
    qxMetaField* field = object && object->getMeta() ? object->getMeta()->getMetaFieldByName(fieldName) : nullptr;
    if (!field)
        return false;
    setDestination(object, field);
    return true;
}

void qxDataPump::setInterface(qxDataPumpInterface* dpi) { qxDataPumpReplaceCounted(_dpi, dpi); }

bool qxDataPump::update(int64_t time)
{
    if (!_dpi || !_destObj || !_destMeta)
        return false;
    // All type checks come before evaluate and the write, because setFieldFromMemory is given a
    // bare address. The value's field class must be the destination's field class or derive from
    // it, so a float value does not reach an int field.
    qxMetaField* value = _dpi->getValueField();
    if (!value || !value->getMeta() || !_destMeta->getMeta() || !value->getMeta()->isSubclassOf(_destMeta->getMeta()))
        return false;
    // The destination must be a field of the object's own class tree.
    if (!_destMeta->_parentMetaObject || !_destObj->getMeta()->isSubclassOf(_destMeta->_parentMetaObject))
        return false;
    if (!_dpi->evaluate(time))
        return false;
    // The value is read straight from the interface object, where evaluate has just left it.
    _destMeta->setFieldFromMemory(_destObj, value->fieldAddress(_dpi));
    // Runs after the write, so the destination object can react to its new value. The stored
    // pointer is cast, so the function behind it must take a qxObject pointer and return nothing.
    if (_destMeta->_invarianceFunction)
        reinterpret_cast<void (*)(qxObject*)>(_destMeta->_invarianceFunction)(_destObj);
    return true;
}

void qxDataPump::postProcessRead()
{
    qxObject::postProcessRead();
    // Finds the destination field again from the stored names. An unknown class leaves _destMeta
    // as it is; an unknown field sets it to null, and update then returns false.
    qxMetaObject* meta = _destMetaClassName.get() ? qxFindMetaObject(_destMetaClassName.get()) : nullptr;
    if (!meta)
        return;
    qxDataPumpReplaceCounted(_destMeta, meta->getMetaFieldByName(_destMetaFieldName.get()));
}

QX_NO_FIELDS(qxDataPumpList)
QX_DEFINE_CLASS(qxDataPumpList)
qxMetaObject* qxDataPumpList::getElementMetaObject() { return qxDataPump::getMetaObject(); }

QX_BEGIN_FIELDS(qxDataPumpManager)
    QX_FIELD_WITH(_dataPumpList, qxObjectRefMetaField, createsPumpList)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxDataPumpManager)

bool qxDataPumpManager::update(int64_t time)
{
    // Pumps run in list order and null entries are skipped. A pump that returns false does not
    // stop the later ones, and its result is not passed on: the manager returns true regardless.
    for (int i = 0; _dataPumpList && i < _dataPumpList->getCount(); ++i)
        if (qxDataPump* pump = static_cast<qxDataPump*>(_dataPumpList->get(i)))
            pump->update(time);
    return true;
}

namespace {

// The pump lists of the manager and of pump infos.
void addPump(qxDataPumpList* pumps, qxDataPump* pump)
{
    // Null pumps are dropped here, so the callers pass on list entries and arguments unchecked.
    if (pumps && pump)
        pumps->append(pump);
}

bool removePump(qxDataPumpList* pumps, qxDataPump* pump)
{
    // True means the pump was in the list and has been taken out; a null argument gives false.
    return pumps && pump && pumps->remove(pump) == kSuccess;
}

void addPumps(qxDataPumpList* pumps, qxDataPumpList* list)
{
    for (int i = 0; list && i < list->getCount(); ++i)
        addPump(pumps, static_cast<qxDataPump*>(list->get(i)));
}

void removePumps(qxDataPumpList* pumps, qxDataPumpList* list)
{
    // Backwards: the list may be the one the pumps are removed from.
    for (int i = list ? list->getCount() - 1 : -1; i >= 0; --i)
        removePump(pumps, static_cast<qxDataPump*>(list->get(i)));
}

}  // namespace

void qxDataPumpManager::addDataPump(qxDataPump* pump) { addPump(_dataPumpList, pump); }
bool qxDataPumpManager::removeDataPump(qxDataPump* pump) { return removePump(_dataPumpList, pump); }
void qxDataPumpManager::addDataPumpList(qxDataPumpList* list) { addPumps(_dataPumpList, list); }
void qxDataPumpManager::removeDataPumpList(qxDataPumpList* list) { removePumps(_dataPumpList, list); }

void qxDataPumpManager::addDataPumpInfo(qxDataPumpInfo* info)
{
    // Copies the pumps the info holds at this moment. Pumps added to the info later do not reach
    // the manager until they are added there too.
    if (info)
        addDataPumpList(info->_dataPumpList);
}

void qxDataPumpManager::removeDataPumpInfo(qxDataPumpInfo* info)
{
    // Goes by the info's present contents: a pump taken out of the info beforehand stays with the
    // manager.
    if (info)
        removeDataPumpList(info->_dataPumpList);
}

QX_BEGIN_FIELDS(qxDataPumpInfo)
    QX_FIELD_WITH(_dataPumpList, qxObjectRefMetaField, createsStoredPumpList)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxDataPumpInfo)

void qxDataPumpInfo::addDataPump(qxDataPump* pump) { addPump(_dataPumpList, pump); }
bool qxDataPumpInfo::removeDataPump(qxDataPump* pump) { return removePump(_dataPumpList, pump); }
void qxDataPumpInfo::addDataPumpList(qxDataPumpList* list) { addPumps(_dataPumpList, list); }
void qxDataPumpInfo::removeDataPumpList(qxDataPumpList* list) { removePumps(_dataPumpList, list); }

// ---- registration ----------------------------------------------------------------

namespace {
// Null until qxUtilitySetMathClasses is called; while it is null, the three math groups are
// skipped without an error.
void (*gMathUtilityClasses)(int group) = nullptr;
}  // namespace

// Has to be called before qxRegisterUtilityClasses, which reads the function as it runs.
void qxUtilitySetMathClasses(void (*registerGroup)(int group)) { gMathUtilityClasses = registerGroup; }

void qxRegisterUtilityClasses()
{
    // Lets the math classes join at three fixed points, groups 0, 1 and 2, so they keep their
    // place in the registration order without this code naming them.
    auto math = [](int group) {
        if (gMathUtilityClasses)
            gMathUtilityClasses(group);
    };
    math(0);
    qxIntStack::registerClass();
    qxUnsignedCharStack::registerClass();
    qxDoubleStack::registerClass();
    qxUnsignedLongStack::registerClass();
    qxLongStack::registerClass();
    qxHistogramBase::registerClass();
    qxRandomNumber::registerClass();
    qxObjectStack::registerClass();
    qxNonUniformIntHistogram::registerClass();
    qxNonRefCountedObjectStack::registerClass();
    qxMersenneTwisterRandomNumber::registerClass();
    qxMeanAndStandardDeviation::registerClass();
    math(1);
    qxNonRefCountedMatrixObjectListStack::registerClass();
    qxIntObject::registerClass();
    qxIntObjectList::registerClass();
    qxNonRefCountedIntObjectList::registerClass();
    qxIntHistogram::registerClass();
    qxFloatObject::registerClass();
    qxFloatObjectList::registerClass();
    qxNonRefCountedFloatObjectList::registerClass();
    qxFloatHistogram::registerClass();
    math(2);
    qxDataPumpSource::registerClass();
    qxDataPumpManager::registerClass();
    qxDataPumpList::registerClass();
    qxDataPumpInterface::registerClass();
    qxDataPumpInfo::registerClass();
    qxDataPumpFloatSource::registerClass();
    qxDataPumpFloatLinearInterface::registerClass();
    qxDataPump::registerClass();
    qxCompression::registerClass();
    qxBoolObject::registerClass();
    qxBoolObjectList::registerClass();
    qxNonRefCountedBoolObjectList::registerClass();
    qxAdaptiveFloatHistogramBuilder::registerClass();
    // The enums follow once the classes above are registered.
    qxRegisterUtilityEnums();
}
