// The kit's utility library: value objects, histograms, running statistics,
// random numbers and 16-bit quantisation of float vectors.
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxDataList.h"
#include "qxObject.h"
#include "qxObjectList.h"

// ---- value objects ----------------------------------------------------------

class qxBoolObject : public qxObject {
    QX_DECLARE_CLASS(qxBoolObject, qxObject)
public:
    bool _value;
};

class qxIntObject : public qxObject {
    QX_DECLARE_CLASS(qxIntObject, qxObject)
public:
    int32_t _value;
};

class qxFloatObject : public qxObject {
    QX_DECLARE_CLASS(qxFloatObject, qxObject)
public:
    float _value;
};

// Counting and non-counting lists of value objects; each names its value
// class as the element class. The math value objects declare theirs with it too.
#define QX_DECLARE_VALUE_OBJECT_LISTS(List, NonCountingList)                    \
    class List : public qxObjectList {                                          \
        QX_DECLARE_CLASS(List, qxObjectList)                                    \
    public:                                                                     \
        qxMetaObject* getElementMetaObject() override;                          \
    };                                                                          \
    class NonCountingList : public qxNonRefCountedObjectList {                  \
        QX_DECLARE_CLASS(NonCountingList, qxNonRefCountedObjectList)            \
    public:                                                                     \
        qxMetaObject* getElementMetaObject() override;                          \
    };

QX_DECLARE_VALUE_OBJECT_LISTS(qxBoolObjectList, qxNonRefCountedBoolObjectList)
QX_DECLARE_VALUE_OBJECT_LISTS(qxIntObjectList, qxNonRefCountedIntObjectList)
QX_DECLARE_VALUE_OBJECT_LISTS(qxFloatObjectList, qxNonRefCountedFloatObjectList)

// ---- stacks -------------------------------------------------------------------
// Data lists whose top is the last element; capacity is trimmed to the count
// before field access, as for every data list.

#define QX_DECLARE_VALUE_STACK(X, T)            \
    class X : public qxDataListOf<T> {          \
        QX_DECLARE_CLASS(X, qxDataListOf<T>)    \
    };

QX_DECLARE_VALUE_STACK(qxIntStack, int32_t)
QX_DECLARE_VALUE_STACK(qxUnsignedCharStack, uint8_t)
QX_DECLARE_VALUE_STACK(qxLongStack, int64_t)
QX_DECLARE_VALUE_STACK(qxUnsignedLongStack, uint64_t)
QX_DECLARE_VALUE_STACK(qxDoubleStack, double)
#undef QX_DECLARE_VALUE_STACK

// Objects without counts kept by the list's element field (a stored stack
// reads without taking any).
class qxNonRefCountedObjectStack : public qxDataListOf<qxObject*> {
    QX_DECLARE_CLASS(qxNonRefCountedObjectStack, qxDataListOf<qxObject*>)
public:
    void push(qxObject* object) { append(object); }
    // The top, or null on an empty stack.
    qxObject* top() const { return _count > 0 ? get(_count - 1) : nullptr; }
    qxObject* pop();
};

class qxNonRefCountedMatrixObjectListStack : public qxNonRefCountedObjectStack {
    QX_DECLARE_CLASS(qxNonRefCountedMatrixObjectListStack, qxNonRefCountedObjectStack)
};

// Holds a count on each element and releases them all when destroyed.
class qxObjectStack : public qxDataListOf<qxObject*> {
    QX_DECLARE_CLASS(qxObjectStack, qxDataListOf<qxObject*>)
public:
    void construct() override;
    void destruct() override;
    // Stored and copied stacks carry their elements without counts (the
    // element field counts nothing); they take their own once the references
    // are in place, so that the release at destruction stays balanced.
    void afterFieldsRead() override;
    void postProcessRead() override;
    void afterShallowCopy(qxObject* source) override;
    void afterDeepCopy(qxObject* source) override;
    // Takes a count.
    void push(qxObject* object);
    qxObject* top() const { return _count > 0 ? get(_count - 1) : nullptr; }
    // Removes the top and hands a count on it to the caller; null on an empty stack.
    qxObject* pop();
    // Releases every element it holds a count on and empties the stack.
    void releaseAll();

    // Not a field: whether the stack holds a count on each element.
    bool _countsHeld;

private:
    void holdCounts();
};

// ---- histograms ---------------------------------------------------------------

class qxHistogramBase : public qxObject {
    QX_DECLARE_CLASS(qxHistogramBase, qxObject)
public:
    // The bin counts, created with the histogram.
    qxIntList* _bins;

protected:
    // Sizes the bin list to count entries, all zero.
    bool clearBins(int count);
};

// Regular bins, then one bin for values at or above the maximum and one for
// values below the minimum. The range lives in run-time members that are
// mirrored into the persistent fields only around writing and reading.
class qxIntHistogram : public qxHistogramBase {
    QX_DECLARE_CLASS(qxIntHistogram, qxHistogramBase)
public:
    void construct() override;
    void beforeFieldsWritten() override;
    void afterFieldsRead() override;

    int32_t _minValueQxb;
    int32_t _maxValueQxb;
    int32_t _binWidthQxb;
    // Not fields.
    int32_t _minValue;
    int32_t _maxValue;
    int32_t _binWidth;
};

class qxFloatHistogram : public qxHistogramBase {
    QX_DECLARE_CLASS(qxFloatHistogram, qxHistogramBase)
public:
    void construct() override;
    void beforeFieldsWritten() override;
    void afterFieldsRead() override;
    // Sizes the bins to count entries, all zero, and sets the range.
    bool setLayout(int count, float minValue, float maxValue, float binWidth);

    float _minValueQxb;
    float _maxValueQxb;
    float _binWidthQxb;
    // Not fields.
    float _minValue;
    float _maxValue;
    float _binWidth;
};

// Bins between ascending boundaries: boundary count - 1 regular bins, then
// the bin at or above the maximum and the bin below the minimum.
class qxNonUniformIntHistogram : public qxIntHistogram {
    QX_DECLARE_CLASS(qxNonUniformIntHistogram, qxIntHistogram)
public:
    // Takes a count on the list; false (histogram unchanged) for a list with
    // fewer than two boundaries.
    bool setRange(qxIntList* boundaries);
    // False when no range is set.
    bool addValue(int32_t value);
    // The bin a value counts in (the bisection of the boundaries), -1 without a range.
    int binOf(int32_t value) const;

    qxIntList* _range;
};

class qxMeanAndStandardDeviation : public qxObject {
    QX_DECLARE_CLASS(qxMeanAndStandardDeviation, qxObject)
public:
    void addSample(float x);
    void reset();
    // The population variance; callers must have at least one sample.
    float getVariance() const;
    float getMean() const { return _sigma / float(_sampleCount); }

    float _sigma;
    float _sigmaSq;
    uint32_t _sampleCount;
};

// Collects samples and builds a float histogram over mean +/- two deviations.
class qxAdaptiveFloatHistogramBuilder : public qxObject {
    QX_DECLARE_CLASS(qxAdaptiveFloatHistogramBuilder, qxObject)
public:
    void addSample(float x);
    // b regular bins, then the bin at or above the range and the bin below
    // it; the samples are cleared after. Null (samples kept) for no samples or b < 1.
    qxFloatHistogram* build(int binCount);

    qxMeanAndStandardDeviation* _meanAndSd;
    qxFloatList* _samples;
    qxFloatHistogram* _histogram;
};

// ---- random numbers -------------------------------------------------------------

// Creating one yields a Mersenne Twister generator.
class qxRandomNumber : public qxObject {
    QX_DECLARE_CLASS(qxRandomNumber, qxObject)
public:
    virtual void seed(uint32_t seed) = 0;
    virtual uint32_t next() = 0;
};

// MT19937 with the seeding of its 1998 publication; seeded with 5150 whenever
// its fields are reset.
class qxMersenneTwisterRandomNumber : public qxRandomNumber {
    QX_DECLARE_CLASS(qxMersenneTwisterRandomNumber, qxRandomNumber)
public:
    enum { N = 624, M = 397 };
    static const uint32_t kDefaultSeed = 5150;

    void afterFieldsReset(bool newObject) override;
    void seed(uint32_t seed) override;
    uint32_t next() override;

    int32_t _mti;
    uint32_t _mt[N];
};

// ---- quantisation -------------------------------------------------------------------

// Vectors are consecutive floats, 3 or 4 a vector; count is in vectors.
class qxCompression : public qxObject {
    QX_DECLARE_CLASS(qxCompression, qxObject)
public:
    static void decompressVec3f(const uint16_t* values, float minimum, float range, float* out, int count);
    static void decompressVec4f(const uint16_t* values, float minimum, float range, float* out, int count);
    static void compressVec3f(const float* vectors, int count, float minimum, float range, uint16_t* out);
    static void compressVec4f(const float* vectors, int count, float minimum, float range, uint16_t* out);
    static void compressVec3fAuto(const float* vectors, int count, uint16_t* out, float* minimum, float* range);
    static void compressVec4fAuto(const float* vectors, int count, uint16_t* out, float* minimum, float* range);
};

// ---- vector text -------------------------------------------------------------------

class qxStringRef;

// With a format: true when exactly the component count was converted (the
// format must write the component type). Without one: the numbers are read
// as a list and the result is true when any characters were consumed; the
// math library installs its number-list parser for that (a plain reader
// stands in for programs without it).
bool qxParseVec2f(const char* text, float* out, const char* format = nullptr);
bool qxParseVec2d(const char* text, double* out, const char* format = nullptr);
bool qxParseVec3f(const char* text, float* out, const char* format = nullptr);
bool qxParseVec3d(const char* text, double* out, const char* format = nullptr);
bool qxParseVec3uc(const char* text, uint8_t* out, const char* format = nullptr);
bool qxParseVec4f(const char* text, float* out, const char* format = nullptr);
bool qxParseVec4d(const char* text, double* out, const char* format = nullptr);
bool qxParseVec4uc(const char* text, uint8_t* out, const char* format = nullptr);
bool qxParseMatrix44f(const char* text, float* out, const char* format = nullptr);
bool qxParseMatrix44d(const char* text, double* out, const char* format = nullptr);

// The components printed with the format (floats as doubles), interned in the
// default string pool with one count for the caller; null for empty text.
void qxFormatVec2f(qxStringRef* out, const float* v, const char* format);
void qxFormatVec2d(qxStringRef* out, const double* v, const char* format);
void qxFormatVec3f(qxStringRef* out, const float* v, const char* format);
void qxFormatVec3d(qxStringRef* out, const double* v, const char* format);
void qxFormatVec3uc(qxStringRef* out, const uint8_t* v, const char* format);
void qxFormatVec4f(qxStringRef* out, const float* v, const char* format);
void qxFormatVec4d(qxStringRef* out, const double* v, const char* format);
void qxFormatVec4uc(qxStringRef* out, const uint8_t* v, const char* format);
void qxFormatMatrix44f(qxStringRef* out, const float* m, const char* format);
void qxFormatMatrix44d(qxStringRef* out, const double* m, const char* format);

// Registers the utility library's classes and the "constants" enumeration;
// the kit start-up runs it before the registrations of the layers above.
void qxRegisterUtilityClasses();
// The classes of the library that stand on the math types live with the math
// library, which installs their registration here: group 0 the vector value
// objects, 1 the matrix stack and matrix value objects, 2 the vector pumps,
// each registered at its place in the order.
void qxUtilitySetMathClasses(void (*registerGroup)(int group));
// The number-list parser of the vector text functions: count elements of
// elementSize bytes, answering the characters consumed (0 on failure).
typedef int (*qxNumberListParser)(const char* text, void* destination, int count, unsigned int elementSize,
                                  bool floating);
void qxUtilitySetNumberListParser(qxNumberListParser parser);
void qxRegisterUtilityEnums();
