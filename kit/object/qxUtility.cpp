/*
 * Implements reflected utility objects (stacks, histograms, running statistics, a random
 * generator) along with 16-bit quantisation and the conversion of vectors to and from text. Field
 * setup functions give the meta fields their object types and lengths, while hooks around reading,
 * writing and copying keep members that are not fields, such as _countsHeld and the histogram
 * ranges, in step with the stored data. In the adaptive builder, samples feed running sums whose
 * mean and deviation fix the bin layout, and the kept samples are then counted into it. The
 * quantisation and text entry points are thin wrappers that pass a fixed component count to shared
 * helpers. Parsing without a format consults one process-wide parser pointer, so that parser has
 * to be installed before the first such call.
 */
#include "qxUtility.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "qxCoreServices.h"
#include "qxListFields.h"
#include "qxMetaEnum.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxReport.h"
#include "qxStringObj.h"
#include "qxStringRef.h"
#include "qxTypedMetaFields.h"

namespace {

// Setup callback for a field whose list is created along with its owner, which _construct asks
// for. The unchecked downcast holds because the field is declared with qxObjectRefMetaField;
// attaching this to another field type would write into the wrong object.
void createsIntList(qxMetaField* f)
{
    auto* ref = static_cast<qxObjectRefMetaField*>(f);
    ref->_construct = true;
    ref->_metaObject = qxIntList::getMetaObject();
}
// Sets the referenced type without asking for construction: the boundary list is supplied later
// through setRange.
void referencesIntList(qxMetaField* f)
{
    static_cast<qxObjectRefMetaField*>(f)->_metaObject = qxIntList::getMetaObject();
}
void createsFloatList(qxMetaField* f)
{
    auto* ref = static_cast<qxObjectRefMetaField*>(f);
    ref->_construct = true;
    ref->_metaObject = qxFloatList::getMetaObject();
}
void createsMeanAndSd(qxMetaField* f)
{
    auto* ref = static_cast<qxObjectRefMetaField*>(f);
    ref->_construct = true;
    ref->_metaObject = qxMeanAndStandardDeviation::getMetaObject();
}
void referencesFloatHistogram(qxMetaField* f)
{
    static_cast<qxObjectRefMetaField*>(f)->_metaObject = qxFloatHistogram::getMetaObject();
}
// The length has to equal that of _mt, so that the whole generator state is covered by the field.
void generatorState(qxMetaField* f)
{
    static_cast<qxUnsignedIntArrayMetaField*>(f)->setNum(qxMersenneTwisterRandomNumber::N);
}

// The generator's constants, registered once per meta system.
}  // namespace

void qxRegisterUtilityEnums()
{
    // Makes repeated calls harmless: once an enumeration of this name exists, nothing more is
    // registered.
    if (qxFindMetaEnum("constants"))
        return;
    // Names and values pair up by index, and the count of 2 passed below has to match both arrays.
    static const char* const names[] = {"N", "M"};
    static const int values[] = {qxMersenneTwisterRandomNumber::N, qxMersenneTwisterRandomNumber::M};
    qxMetaEnum::registerEnum("constants", names, values, 2);
}

namespace {

// Supplies the concrete class that stands in when the abstract qxRandomNumber is asked for, since
// that class has pure virtual methods and cannot be instantiated itself.
qxMetaObject* randomNumberProxy() { return qxMersenneTwisterRandomNumber::getMetaObject(); }

const qxClassOptions kRandomNumberOptions = {nullptr, nullptr, nullptr, &randomNumberProxy, nullptr, nullptr};

}  // namespace

// ---- value objects ----------------------------------------------------------

QX_BEGIN_FIELDS(qxBoolObject)
    QX_FIELD(_value, qxBoolMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxBoolObject)

QX_BEGIN_FIELDS(qxIntObject)
    QX_FIELD(_value, qxIntMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxIntObject)

QX_BEGIN_FIELDS(qxFloatObject)
    QX_FIELD(_value, qxFloatMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxFloatObject)

#define QX_DEFINE_VALUE_OBJECT_LISTS(List, NonCountingList, Value)                  \
    QX_NO_FIELDS(List)                                                              \
    QX_DEFINE_CLASS(List)                                                           \
    qxMetaObject* List::getElementMetaObject() { return Value::getMetaObject(); }    \
    QX_NO_FIELDS(NonCountingList)                                                   \
    QX_DEFINE_CLASS(NonCountingList)                                                \
    qxMetaObject* NonCountingList::getElementMetaObject() { return Value::getMetaObject(); }

QX_DEFINE_VALUE_OBJECT_LISTS(qxBoolObjectList, qxNonRefCountedBoolObjectList, qxBoolObject)
QX_DEFINE_VALUE_OBJECT_LISTS(qxIntObjectList, qxNonRefCountedIntObjectList, qxIntObject)
QX_DEFINE_VALUE_OBJECT_LISTS(qxFloatObjectList, qxNonRefCountedFloatObjectList, qxFloatObject)

// ---- stacks -----------------------------------------------------------------------

#define QX_DEFINE_STACK(X, ElementField, refCounted)                                          \
    QX_NO_FIELDS(X)                                                                           \
    namespace {                                                                               \
    void X##Setup(qxMetaObject* meta)                                                         \
    {                                                                                         \
        qxRedeclareListData(meta, qxListElementPrototype<ElementField>(), refCounted);        \
    }                                                                                         \
    const qxClassOptions X##Options = {nullptr, nullptr, nullptr, nullptr, &X##Setup, nullptr}; \
    }                                                                                         \
    QX_DEFINE_CLASS_WITH(X, &X##Options)

QX_DEFINE_STACK(qxIntStack, qxIntMetaField, true)
QX_DEFINE_STACK(qxUnsignedCharStack, qxUnsignedCharMetaField, true)
QX_DEFINE_STACK(qxLongStack, qxLongMetaField, true)
QX_DEFINE_STACK(qxUnsignedLongStack, qxUnsignedLongMetaField, true)
QX_DEFINE_STACK(qxDoubleStack, qxDoubleMetaField, true)
QX_DEFINE_STACK(qxObjectStack, qxObjectRefMetaField, false)
QX_DEFINE_STACK(qxNonRefCountedObjectStack, qxObjectRefMetaField, false)
QX_NO_FIELDS(qxNonRefCountedMatrixObjectListStack)
QX_DEFINE_CLASS(qxNonRefCountedMatrixObjectListStack)
#undef QX_DEFINE_STACK

qxObject* qxNonRefCountedObjectStack::pop()
{
    // Popping changes no reference count, so the caller gets the bare pointer and must not release
    // it on the stack's behalf.
    if (_count <= 0)
        return nullptr;
    qxObject* object = get(_count - 1);
    removeAt(_count - 1);
    return object;
}

// _countsHeld is not a field, so it needs its starting value here. An empty stack holds no counts,
// and the first push switches it over.
void qxObjectStack::construct()
{
    qxDataListOf<qxObject*>::construct();
    _countsHeld = false;
}

// Takes one count on each non-null element and records that in _countsHeld. The flag makes the
// call idempotent; without it, a second call would add counts that releaseAll gives back only
// once.
void qxObjectStack::holdCounts()
{
    if (_countsHeld)
        return;
    _countsHeld = true;
    for (int i = 0; i < _count; ++i)
        if (qxObject* object = get(i))
            object->ref();
}

void qxObjectStack::push(qxObject* object)
{
    // Elements already present must be counted before a counted one joins them, because a single
    // flag describes the whole stack.
    holdCounts();
    if (object)
        object->ref();
    // A negative result means the element was not stored, so the count taken just above is given
    // back.
    if (append(object) < 0 && object)
        object->unref();
}

// The caller ends up owning one count either way. If the stack held counts, its own count passes
// to the caller, as removeAt leaves counts alone; if not, a fresh one is taken here.
qxObject* qxObjectStack::pop()
{
    if (_count <= 0)
        return nullptr;
    qxObject* object = get(_count - 1);
    removeAt(_count - 1);
    if (!_countsHeld && object)
        object->ref();
    return object;
}

void qxObjectStack::releaseAll()
{
    // Taken out first: a release may reach back into the stack.
    while (_count > 0) {
        // The element is read and removed before its count is dropped, so code run by the release
        // sees a stack that no longer contains it. Without held counts the entries are simply
        // discarded.
        qxObject* object = get(_count - 1);
        removeAt(_count - 1);
        if (_countsHeld)
            qxRelease(object);
    }
}

// Elements that come from storage carry no counts. Clearing the flag here lets postProcessRead
// take them; if it stayed set, holdCounts would return at once and destruction would release
// counts that were not taken.
void qxObjectStack::afterFieldsRead()
{
    qxDataListOf<qxObject*>::afterFieldsRead();
    _countsHeld = false;
}

void qxObjectStack::postProcessRead()
{
    qxDataListOf<qxObject*>::postProcessRead();
    holdCounts();
}

// After a shallow copy both stacks point at the same objects. The flag is cleared first so that
// holdCounts really runs and this stack gets counts of its own, independent of the source's.
void qxObjectStack::afterShallowCopy(qxObject* source)
{
    qxDataListOf<qxObject*>::afterShallowCopy(source);
    _countsHeld = false;
    holdCounts();
}

void qxObjectStack::afterDeepCopy(qxObject* source)
{
    qxDataListOf<qxObject*>::afterDeepCopy(source);
    // Elements cloned by the copy come with their creation count, which the
    // stack keeps; elements shared with the source get one.
    auto* from = source && source->isOfType(qxObjectStack::getMetaObject()) ? static_cast<qxObjectStack*>(source) : nullptr;
    // Comparing slot by slot tells clones from shared elements. With a source of [A, B] and a copy
    // of [A2, B], A2 differs and keeps its creation count, while B is the same pointer and gets
    // one more. Without a comparable source slot, the element is treated as shared.
    for (int i = 0; i < _count; ++i) {
        qxObject* object = get(i);
        if (object && (!from || i >= from->_count || from->get(i) == object))
            object->ref();
    }
    // Set directly instead of through holdCounts, which would add a second count to each element.
    _countsHeld = true;
}

void qxObjectStack::destruct()
{
    // Has to come before the base destruct, since the elements are still read from the list here.
    releaseAll();
    qxDataListOf<qxObject*>::destruct();
}

// ---- histograms -----------------------------------------------------------------

QX_BEGIN_FIELDS(qxHistogramBase)
    QX_FIELD_WITH(_bins, qxObjectRefMetaField, createsIntList)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxHistogramBase)

bool qxHistogramBase::clearBins(int count)
{
    // Fails without touching the counts when there is no bin list or the count is negative. The
    // loop below also zeroes entries that survive the resize, so a histogram that is laid out
    // again starts from empty bins.
    if (!_bins || count < 0 || _bins->resize(count, int(sizeof(int32_t))) != kSuccess)
        return false;
    for (int i = 0; i < count; ++i)
        _bins->set(i, 0);
    return true;
}

// The persistent fields are the Qxb mirrors, not the members the code computes with. A change to
// _minValue, _maxValue or _binWidth therefore reaches storage through beforeFieldsWritten.
QX_BEGIN_FIELDS(qxIntHistogram)
    QX_FIELD(_minValueQxb, qxIntMetaField)
    QX_FIELD(_maxValueQxb, qxIntMetaField)
    QX_FIELD(_binWidthQxb, qxIntMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxIntHistogram)

void qxIntHistogram::construct()
{
    // The base runs first because clearBins needs _bins to exist. Two bins are the smallest
    // layout: no regular bins, just the one above the range and the one below it.
    qxHistogramBase::construct();
    _minValue = _maxValue = _binWidth = 0;
    clearBins(2);
}

// Without this copy, the stored range would be whatever the mirrors last held, for example from an
// earlier read.
void qxIntHistogram::beforeFieldsWritten()
{
    qxHistogramBase::beforeFieldsWritten();
    _minValueQxb = _minValue;
    _maxValueQxb = _maxValue;
    _binWidthQxb = _binWidth;
}

// The reverse of beforeFieldsWritten: until it has run, the run-time range does not reflect the
// data just read.
void qxIntHistogram::afterFieldsRead()
{
    qxHistogramBase::afterFieldsRead();
    _minValue = _minValueQxb;
    _maxValue = _maxValueQxb;
    _binWidth = _binWidthQxb;
}

QX_BEGIN_FIELDS(qxFloatHistogram)
    QX_FIELD(_minValueQxb, qxFloatMetaField)
    QX_FIELD(_maxValueQxb, qxFloatMetaField)
    QX_FIELD(_binWidthQxb, qxFloatMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxFloatHistogram)

void qxFloatHistogram::construct()
{
    qxHistogramBase::construct();
    _minValue = _maxValue = _binWidth = 0;
    clearBins(2);
}

void qxFloatHistogram::beforeFieldsWritten()
{
    qxHistogramBase::beforeFieldsWritten();
    _minValueQxb = _minValue;
    _maxValueQxb = _maxValue;
    _binWidthQxb = _binWidth;
}

void qxFloatHistogram::afterFieldsRead()
{
    qxHistogramBase::afterFieldsRead();
    _minValue = _minValueQxb;
    _maxValue = _maxValueQxb;
    _binWidth = _binWidthQxb;
}

// The count includes the two outer bins, so a caller wanting 4 regular bins passes 6. The range is
// assigned after the resize succeeds, which leaves the old range in place on failure.
bool qxFloatHistogram::setLayout(int count, float minValue, float maxValue, float binWidth)
{
    if (!clearBins(count))
        return false;
    _minValue = minValue;
    _maxValue = maxValue;
    _binWidth = binWidth;
    return true;
}

QX_BEGIN_FIELDS(qxNonUniformIntHistogram)
    QX_FIELD_WITH(_range, qxObjectRefMetaField, referencesIntList)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxNonUniformIntHistogram)

bool qxNonUniformIntHistogram::setRange(qxIntList* boundaries)
{
    // A single boundary leaves no interval for the bisection.
    if (!boundaries || boundaries->getCount() < 2)
        return false;
    int count = boundaries->getCount();
    // One bin for each interval plus two outer ones: 4 boundaries give 3 intervals and therefore 5
    // bins. This is done before _range changes, so a failure keeps the previous boundaries.
    if (!clearBins(count + 1))
        return false;
    // The new list is counted before the old one is released; if both are the same list, the
    // opposite order could destroy it in between. The list is shared, not copied, and its first
    // and last values are cached below, so it must not be altered while it is in use here.
    boundaries->ref();
    if (_range)
        _range->unref();
    _range = boundaries;
    _minValue = boundaries->get(0);
    _maxValue = boundaries->get(count - 1);
    // The intervals may differ in width, so the inherited member holds -1 instead of a usable
    // width.
    _binWidth = -1;
    return true;
}

// The outer bins are settled first, which leaves the bisection a value inside the range. For
// boundaries 0, 10, 20, 50, the value 50 gives bin 3 and -1 gives bin 4. The boundaries must
// ascend for the result to be meaningful.
int qxNonUniformIntHistogram::binOf(int32_t value) const
{
    if (!_range || _range->getCount() < 2)
        return -1;
    int count = _range->getCount();
    if (value >= _maxValue)
        return count - 1;
    if (value < _minValue)
        return count;
    // Keeps boundary[lo] <= value < boundary[hi] and stops when the two are neighbours. For 15 in
    // 0, 10, 20, 50: mid 1 (10) moves lo to 1, mid 2 (20) moves hi to 2, and mid is then 1, equal
    // to lo, so bin 1 is returned. A lower boundary belongs to its own bin.
    int n = count - 1, lo = 0, hi = n, mid = n / 2;
    while (mid != lo) {
        if (value >= _range->get(mid))
            lo = mid;
        else
            hi = mid;
        mid = (lo + hi) / 2;
    }
    return lo;
}

bool qxNonUniformIntHistogram::addValue(int32_t value)
{
    int bin = binOf(value);
    // The comparison with the bin count also covers a bin list that no longer fits the boundaries;
    // such a value is refused instead of written past the end.
    if (bin < 0 || !_bins || bin >= _bins->getCount())
        return false;
    _bins->at(bin) += 1;
    return true;
}

// ---- statistics -----------------------------------------------------------------

QX_BEGIN_FIELDS(qxMeanAndStandardDeviation)
    QX_FIELD(_sigma, qxFloatMetaField)
    QX_FIELD(_sigmaSq, qxFloatMetaField)
    QX_FIELD(_sampleCount, qxUnsignedIntMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxMeanAndStandardDeviation)

void qxMeanAndStandardDeviation::addSample(float x)
{
    _sampleCount += 1;
    _sigma += x;
    _sigmaSq += x * x;
}

void qxMeanAndStandardDeviation::reset()
{
    _sigma = 0;
    _sigmaSq = 0;
    _sampleCount = 0;
}

// Computes the mean of the squares minus the square of the mean from the sums alone. Samples 1 and
// 3 give _sigma 4 and _sigmaSq 10, so 0.5 * (10 - 0.5 * 16) = 1. A sample count of zero would
// divide by zero.
float qxMeanAndStandardDeviation::getVariance() const
{
    float inverse = 1.0f / float(_sampleCount);
    return inverse * (_sigmaSq - inverse * _sigma * _sigma);
}

// The statistics and the sample list are constructed with the builder, whereas the histogram is
// merely a typed reference that build fills in.
QX_BEGIN_FIELDS(qxAdaptiveFloatHistogramBuilder)
    QX_FIELD_WITH(_meanAndSd, qxObjectRefMetaField, createsMeanAndSd)
    QX_FIELD_WITH(_samples, qxObjectRefMetaField, createsFloatList)
    QX_FIELD_WITH(_histogram, qxObjectRefMetaField, referencesFloatHistogram)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxAdaptiveFloatHistogramBuilder)

void qxAdaptiveFloatHistogramBuilder::addSample(float x)
{
    // The sample goes to both members or to neither, so the sums and the list describe the same
    // samples.
    if (!_meanAndSd || !_samples)
        return;
    _meanAndSd->addSample(x);
    _samples->append(x);
}

// With samples 1 and 3 and four bins, the mean is 2 and the deviation 1, so the range is 0 to 4
// with width 1. The samples land in bins 1 and 3, bin 4 takes values from 4 up, and bin 5 takes
// negative ones. The upper limit on binCount keeps binCount + 2 within an int.
qxFloatHistogram* qxAdaptiveFloatHistogramBuilder::build(int binCount)
{
    // No samples would divide by zero, and fewer than one bin has no layout.
    if (!_meanAndSd || !_samples || _meanAndSd->_sampleCount == 0 || binCount < 1 || binCount > 0x7FFFFFFD)
        return nullptr;
    float mean = _meanAndSd->getMean();
    float deviation = std::sqrt(_meanAndSd->getVariance());
    float low = mean - 2 * deviation, high = mean + 2 * deviation;
    qxFloatHistogram* histogram = qxFloatHistogram::instantiateFromPool(getMemoryPool());
    if (!histogram)
        return nullptr;
    if (_histogram)
        _histogram->unref();
    // The creation count stays with _histogram, and the returned pointer carries none of its own.
    // A caller that needs the result beyond the next build, which releases it, must take a count.
    _histogram = histogram;
    float width = (high - low) / float(binCount);
    if (!histogram->setLayout(binCount + 2, low, high, width))
        return nullptr;
    for (int i = 0; i < _samples->getCount(); ++i) {
        float h = _samples->get(i);
        int bin = 0;
        // Testing the upper end first also handles identical samples: the width is then 0, but a
        // sample equal to high goes to the upper bin and the division is not reached. If the
        // sample or the width is NaN, the conversion to int is skipped and the sample counts in
        // bin 0.
        if (h >= high)
            bin = binCount;
        else if (h < low)
            bin = binCount + 1;
        else if (h == h && width == width) {
            bin = int((h - low) / width);
        }
        if (bin >= 0 && bin < histogram->_bins->getCount())
            histogram->_bins->at(bin) += 1;
    }
    // The list and the sums are cleared together so that the next build starts from a matching
    // pair. Lowering the capacity after emptying the list keeps a long run of samples from holding
    // on to its storage.
    _samples->resize(0, int(sizeof(float)));
    _samples->setCapacity(4, int(sizeof(float)));
    _meanAndSd->reset();
    return histogram;
}

// ---- random numbers -------------------------------------------------------------

QX_NO_FIELDS(qxRandomNumber)
QX_DEFINE_ABSTRACT_CLASS_WITH(qxRandomNumber, &kRandomNumberOptions)

QX_BEGIN_FIELDS(qxMersenneTwisterRandomNumber)
    QX_FIELD(_mti, qxIntMetaField)
    QX_FIELD_WITH(_mt, qxUnsignedIntArrayMetaField, generatorState)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxMersenneTwisterRandomNumber)

void qxMersenneTwisterRandomNumber::afterFieldsReset(bool newObject)
{
    qxRandomNumber::afterFieldsReset(newObject);
    // Runs after the base reset so that the seeded state is what remains. Generators that are not
    // seeded again therefore all produce the same sequence.
    seed(kDefaultSeed);
}

// Builds each word from two steps of a linear congruential sequence, the first giving the high 16
// bits and the second the low 16 bits. Seed 1 has no high bits, and the next value, 69070, has 1
// in its high half, so the first word is 1.
void qxMersenneTwisterRandomNumber::seed(uint32_t s)
{
    for (int i = 0; i < N; ++i) {
        _mt[i] = s & 0xFFFF0000u;
        s = 69069u * s + 1u;
        _mt[i] |= (s & 0xFFFF0000u) >> 16;
        s = 69069u * s + 1u;
    }
    // Marks the whole block as used up, so the next call to next() regenerates it before handing
    // out a number.
    _mti = N;
}

uint32_t qxMersenneTwisterRandomNumber::next()
{
    static const uint32_t mag01[2] = {0u, 0x9908B0DFu};
    const uint32_t upper = 0x80000000u, lower = 0x7FFFFFFFu;
    // A state read from a file may hold any index; anything out of range regenerates.
    if (_mti >= N || _mti < 0) {
        // Regenerates all 624 words in place, in ascending order. Each word combines the top bit
        // of the old word with the low 31 bits of its successor, then mixes in the word M places
        // ahead. For k from 0 to 226 that word lies inside the array and is still an old one.
        int k = 0;
        for (; k < N - M; ++k) {
            uint32_t y = (_mt[k] & upper) | (_mt[k + 1] & lower);
            _mt[k] = _mt[k + M] ^ (y >> 1) ^ mag01[y & 1u];
        }
        // From k = 227 the index k + M would run past the end, so it wraps by N and starts again
        // at word 0. Those words have already been regenerated, which the algorithm relies on, so
        // the loops cannot be reordered.
        for (; k < N - 1; ++k) {
            uint32_t y = (_mt[k] & upper) | (_mt[k + 1] & lower);
            _mt[k] = _mt[k + (M - N)] ^ (y >> 1) ^ mag01[y & 1u];
        }
        // The last word has no successor in the array and wraps round to word 0, which is already
        // new by now.
        uint32_t y = (_mt[N - 1] & upper) | (_mt[0] & lower);
        _mt[N - 1] = _mt[M - 1] ^ (y >> 1) ^ mag01[y & 1u];
        _mti = 0;
    }
    uint32_t y = _mt[_mti++];
    // The tempering works on a copy and affects the returned number alone; the stored state stays
    // untempered for the next regeneration.
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

// ---- quantisation -------------------------------------------------------------------

QX_NO_FIELDS(qxCompression)
QX_DEFINE_CLASS(qxCompression)

namespace {

void decompress(const uint16_t* values, float minimum, float range, float* out, int count, int width)
{
    if (!values || !out || count <= 0)
        return;
    // The factor is 1/65535 to float precision, which undoes the scale used by compress: code 0
    // gives the minimum and 65535 gives about minimum + range.
    const float step = range * 1.5259022e-05f;
    // The product is formed in 64 bits because count times width can exceed an int.
    for (int64_t i = 0; i < int64_t(count) * width; ++i)
        out[i] = minimum + step * float(values[i]);
}

void compress(const float* vectors, int count, float minimum, float range, uint16_t* out, int width)
{
    if (!vectors || !out || count <= 0)
        return;
    // With minimum -1 and range 2 the scale is 32767.5. The value 0 becomes 32767.5 and is
    // truncated, not rounded, to 32767, which decompresses to about -0.000015. The value 1.5
    // becomes 81918 and wraps to 16382.
    const float scale = 65535.0f / range;
    for (int64_t i = 0; i < int64_t(count) * width; ++i) {
        float q = (vectors[i] - minimum) * scale;
        // Out-of-range components wrap modulo 65536; beyond 64 bits they are undefined in C++, so clamp there.
        int64_t whole = std::isfinite(q) && std::fabs(q) < 9.2e18f ? int64_t(q) : 0;
        out[i] = uint16_t(uint64_t(whole) & 0xFFFFu);
    }
}

// Finds one minimum and one range over all components together, not per axis. Both pointers are
// optional, but a caller needs the two values to decompress later. Empty input leaves them
// unwritten.
void compressAuto(const float* vectors, int count, uint16_t* out, float* minimum, float* range, int width)
{
    if (!vectors || count <= 0)
        return;
    float smallest = vectors[0], largest = vectors[0];
    for (int64_t i = 1; i < int64_t(count) * width; ++i) {
        if (vectors[i] < smallest)
            smallest = vectors[i];
        if (vectors[i] > largest)
            largest = vectors[i];
    }
    if (minimum)
        *minimum = smallest;
    if (range)
        *range = largest - smallest;
    compress(vectors, count, smallest, largest - smallest, out, width);
}

}  // namespace

void qxCompression::decompressVec3f(const uint16_t* v, float minimum, float range, float* out, int count)
{
    decompress(v, minimum, range, out, count, 3);
}
void qxCompression::decompressVec4f(const uint16_t* v, float minimum, float range, float* out, int count)
{
    decompress(v, minimum, range, out, count, 4);
}
void qxCompression::compressVec3f(const float* vectors, int count, float minimum, float range, uint16_t* out)
{
    compress(vectors, count, minimum, range, out, 3);
}
void qxCompression::compressVec4f(const float* vectors, int count, float minimum, float range, uint16_t* out)
{
    compress(vectors, count, minimum, range, out, 4);
}
void qxCompression::compressVec3fAuto(const float* vectors, int count, uint16_t* out, float* minimum, float* range)
{
    compressAuto(vectors, count, out, minimum, range, 3);
}
void qxCompression::compressVec4fAuto(const float* vectors, int count, uint16_t* out, float* minimum, float* range)
{
    compressAuto(vectors, count, out, minimum, range, 4);
}

// ---- vector text -------------------------------------------------------------------

namespace {

// Created on first use and kept for the life of the program, so that a decimal point is read and
// written the same way whatever locale the program has set.
locale_t cLocale()
{
    static locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

qxNumberListParser gNumberListParser = nullptr;

// Numbers as a list: separated by blanks, commas and brackets, read in the C locale.
template <class T>
bool parseList(const char* text, T* out, int n, bool integer)
{
    if (!text || !out)
        return false;
    // An installed parser replaces the reader below completely, including its choice of
    // separators.
    if (gNumberListParser)
        return gNumberListParser(text, out, n, unsigned(sizeof(T)), !integer) > 0;
    const char* p = text;
    bool consumed = false;
    for (int i = 0; i < n; ++i) {
        // The test for the terminator is needed because strchr also finds the terminating zero,
        // which would carry the loop past the end of the text.
        while (*p && std::strchr(" \t\r\n,;<>()[]{}", *p))
            ++p;
        char* end = nullptr;
        double value = integer ? double(strtol_l(p, &end, 10, cLocale())) : strtod_l(p, &end, cLocale());
        // No number starts here, so reading stops. For "(1.5, 2, x)" and three components, the
        // first two are stored, the third keeps its previous value and the result is still true.
        if (end == p)
            break;
        out[i] = T(value);
        p = end;
        consumed = true;
    }
    return consumed;
}

// The caller's format scans the consecutive components; the format is the
// program's own, never outside text.
template <class T>
bool parseFormatted(const char* text, T* o, int n, const char* format)
{
    if (!text || !o)
        return false;
    // sscanf takes no locale argument, so the calling thread is switched for the scan and put back
    // afterwards; other threads are unaffected. No return may be added before the restore.
    locale_t previous = uselocale(cLocale());
    int converted = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    switch (n) {
    case 2: converted = std::sscanf(text, format, &o[0], &o[1]); break;
    case 3: converted = std::sscanf(text, format, &o[0], &o[1], &o[2]); break;
    case 4: converted = std::sscanf(text, format, &o[0], &o[1], &o[2], &o[3]); break;
    case 16:
        converted = std::sscanf(text, format, &o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7], &o[8],
                                &o[9], &o[10], &o[11], &o[12], &o[13], &o[14], &o[15]);
        break;
    default: break;
    }
#pragma GCC diagnostic pop
    uselocale(previous);
    // A partial match returns false, yet the components converted before the mismatch have already
    // been written.
    return converted == n;
}

// Picks the reader: a format demands all n components, while the list form accepts fewer.
template <class T>
bool parseVector(const char* text, T* out, int n, const char* format, bool integer)
{
    return format ? parseFormatted(text, out, n, format) : parseList(text, out, n, integer);
}

// Unsigned chars: the format writes one byte a conversion (%hhu).
bool parseBytes(const char* text, uint8_t* out, int n, const char* format)
{
    if (format)
        return parseFormatted(text, out, n, format);
    if (gNumberListParser)
        return text && out && gNumberListParser(text, out, n, 1, false) > 0;
    // Read as ints first and then narrowed, so components missing from the text become 0 and
    // larger values keep their low 8 bits: "255, 300" read as three bytes gives 255, 44, 0. The
    // array limits n to 4.
    int values[4] = {0, 0, 0, 0};
    bool ok = parseList(text, values, n, true);
    for (int i = 0; ok && i < n; ++i)
        out[i] = uint8_t(values[i]);
    return ok;
}

// Prints into a temporary string object and interns the result. The output is set to null up
// front, so the early exits and empty text leave it null.
template <class T>
void formatVector(qxStringRef* out, const T* v, int n, const char* format)
{
    if (!out)
        return;
    *out = qxStringRef::null();
    if (!v || !format)
        return;
    qxStringObj* text = qxStringObj::instantiateFromPool(nullptr);
    if (!text)
        return;
    // Components are widened because variadic arguments are passed as doubles, so the float and
    // double versions accept the same formats. The array fits the largest case, a matrix of 16.
    double d[16];
    for (int i = 0; i < n; ++i)
        d[i] = double(v[i]);
    locale_t previous = uselocale(cLocale());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    switch (n) {
    case 2: text->printf(format, d[0], d[1]); break;
    case 3: text->printf(format, d[0], d[1], d[2]); break;
    case 4: text->printf(format, d[0], d[1], d[2], d[3]); break;
    case 16:
        text->printf(format, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11], d[12],
                     d[13], d[14], d[15]);
        break;
    default: break;
    }
#pragma GCC diagnostic pop
    uselocale(previous);
    if (text->getLength() > 0)
        *out = qxStringRef::intern(text->getText());
    // Released after the text has been interned, since the interning reads from this object's
    // buffer.
    text->unref();
}

// Bytes are passed as ints, so the format needs integer conversions. These print no decimal point,
// which is why the locale is not switched here. Any n other than 3 is handled as 4.
void formatBytes(qxStringRef* out, const uint8_t* v, int n, const char* format)
{
    if (!out)
        return;
    *out = qxStringRef::null();
    if (!v || !format)
        return;
    qxStringObj* text = qxStringObj::instantiateFromPool(nullptr);
    if (!text)
        return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    if (n == 3)
        text->printf(format, int(v[0]), int(v[1]), int(v[2]));
    else
        text->printf(format, int(v[0]), int(v[1]), int(v[2]), int(v[3]));
#pragma GCC diagnostic pop
    if (text->getLength() > 0)
        *out = qxStringRef::intern(text->getText());
    text->unref();
}

}  // namespace

// Applies to all parses without a format, for bytes as well as floats. Passing null brings back
// the built-in reader.
void qxUtilitySetNumberListParser(qxNumberListParser parser) { gNumberListParser = parser; }

// The format has to match the output type, as sscanf stores through the pointer directly: %f for
// the float versions, %lf for the double ones.
bool qxParseVec2f(const char* t, float* o, const char* f) { return parseVector(t, o, 2, f, false); }
bool qxParseVec2d(const char* t, double* o, const char* f) { return parseVector(t, o, 2, f, false); }
bool qxParseVec3f(const char* t, float* o, const char* f) { return parseVector(t, o, 3, f, false); }
bool qxParseVec3d(const char* t, double* o, const char* f) { return parseVector(t, o, 3, f, false); }
bool qxParseVec3uc(const char* t, uint8_t* o, const char* f) { return parseBytes(t, o, 3, f); }
bool qxParseVec4f(const char* t, float* o, const char* f) { return parseVector(t, o, 4, f, false); }
bool qxParseVec4d(const char* t, double* o, const char* f) { return parseVector(t, o, 4, f, false); }
bool qxParseVec4uc(const char* t, uint8_t* o, const char* f) { return parseBytes(t, o, 4, f); }
// Reads the 16 elements in memory order, with no transposition; qxFormatMatrix44f writes them in
// the same order.
bool qxParseMatrix44f(const char* t, float* o, const char* f) { return parseVector(t, o, 16, f, false); }
bool qxParseMatrix44d(const char* t, double* o, const char* f) { return parseVector(t, o, 16, f, false); }

void qxFormatVec2f(qxStringRef* o, const float* v, const char* f) { formatVector(o, v, 2, f); }
void qxFormatVec2d(qxStringRef* o, const double* v, const char* f) { formatVector(o, v, 2, f); }
void qxFormatVec3f(qxStringRef* o, const float* v, const char* f) { formatVector(o, v, 3, f); }
void qxFormatVec3d(qxStringRef* o, const double* v, const char* f) { formatVector(o, v, 3, f); }
void qxFormatVec3uc(qxStringRef* o, const uint8_t* v, const char* f) { formatBytes(o, v, 3, f); }
void qxFormatVec4f(qxStringRef* o, const float* v, const char* f) { formatVector(o, v, 4, f); }
void qxFormatVec4d(qxStringRef* o, const double* v, const char* f) { formatVector(o, v, 4, f); }
void qxFormatVec4uc(qxStringRef* o, const uint8_t* v, const char* f) { formatBytes(o, v, 4, f); }
void qxFormatMatrix44f(qxStringRef* o, const float* m, const char* f) { formatVector(o, m, 16, f); }
void qxFormatMatrix44d(qxStringRef* o, const double* m, const char* f) { formatVector(o, m, 16, f); }
