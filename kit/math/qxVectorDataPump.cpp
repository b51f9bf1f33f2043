/*
 * Evaluates keyed 3- and 4-float vectors at a given time by blending the values stored around it.
 * An evaluate call asks its source's findKeys for the surrounding keys, reads their vectors by
 * index through getValue, and leaves the result in _tmp, the member whose metafield getValueField
 * returns. The two linear interfaces share one template, while the Bezier interface reads a run of
 * four control points itself. With a null source, or when a key or value is unavailable, evaluate
 * returns false and _tmp keeps its previous contents.
 */
#include "qxVectorDataPump.h"

#include "qxMathInit.h"
#include "qxMetaField.h"
#include "qxMetaObject.h"
#include "qxTypedMetaFields.h"

#include <climits>

namespace {

// These setup callbacks each give a reference field the metaobject of the class it points to. The
// cast is unchecked, so they may be attached only to qxObjectRefMetaField fields.
void vec3fListRef(qxMetaField* f) { static_cast<qxObjectRefMetaField*>(f)->_metaObject = qxVec3fList::getMetaObject(); }
void vec4fListRef(qxMetaField* f) { static_cast<qxObjectRefMetaField*>(f)->_metaObject = qxVec4fList::getMetaObject(); }
void vec3fSourceRef(qxMetaField* f)
{
    static_cast<qxObjectRefMetaField*>(f)->_metaObject = qxDataPumpVec3fSource::getMetaObject();
}
void vec4fSourceRef(qxMetaField* f)
{
    static_cast<qxObjectRefMetaField*>(f)->_metaObject = qxDataPumpVec4fSource::getMetaObject();
}

// The keys around the time and the blend factor between their values: A at
// i0, B at i1, B weighted f (0 when both keys have one time).
template <class Source>
bool linearKeys(const Source* source, int64_t time, int* i0, int* i1, float* f)
{
    // The factor is computed from m, the time findKeys hands back, not from the time argument.
    // Subtracting as integers before converting to double keeps precision for large times. With t0
    // = 100, t1 = 300 and m = 150 the factor is 0.25.
    int64_t m, t0, t1;
    if (!source || !source->findKeys(time, &m, i0, &t0, i1, &t1))
        return false;
    *f = t0 == t1 ? 0.0f : float(double(m - t0) / double(t1 - t0));
    return true;
}

template <class Interface, class V>
bool evaluateLinear(Interface* dpi, int64_t time)
{
    int i0, i1;
    float f;
    V a, b;
    // Keys without values (a list shorter than the time list) leave the value alone.
    if (!linearKeys(dpi->_source, time, &i0, &i1, &f) || !dpi->_source->getValue(i0, &a) ||
        !dpi->_source->getValue(i1, &b))
        return false;
    // Copying a directly gives the exact key value and keeps b out of the arithmetic, where an
    // infinite component times 0 would give NaN. Both values must still have been readable to get
    // here.
    if (f == 0.0f) {
        dpi->_tmp = a;
        return true;
    }
    // The loop walks the vector as consecutive floats starting at x, so V must consist of nothing
    // but floats with x first.
    const float* pa = &a.x;
    const float* pb = &b.x;
    float* out = &dpi->_tmp.x;
    for (unsigned k = 0; k < sizeof(V) / sizeof(float); ++k)
        out[k] = pa[k] + f * (pb[k] - pa[k]);
    return true;
}

}  // namespace

QX_BEGIN_FIELDS(qxDataPumpVec3fSource)
    QX_FIELD_WITH(_v3fList, qxObjectRefMetaField, vec3fListRef)
QX_END_FIELDS()
QX_DEFINE_CLASS_WITH(qxDataPumpVec3fSource, &kQxMathClassOptions)

void qxDataPumpVec3fSource::setVec3fList(qxVec3fList* list) { qxDataPumpReplaceCounted(_v3fList, list); }

bool qxDataPumpVec3fSource::getValue(int index, qxVec3f* out) const
{
    return qxDataPumpListValue(_v3fList, index, out);
}

QX_BEGIN_FIELDS(qxDataPumpVec4fSource)
    QX_FIELD_WITH(_v4fList, qxObjectRefMetaField, vec4fListRef)
QX_END_FIELDS()
QX_DEFINE_CLASS_WITH(qxDataPumpVec4fSource, &kQxMathClassOptions)

void qxDataPumpVec4fSource::setVec4fList(qxVec4fList* list) { qxDataPumpReplaceCounted(_v4fList, list); }

bool qxDataPumpVec4fSource::getValue(int index, qxVec4f* out) const
{
    return qxDataPumpListValue(_v4fList, index, out);
}

QX_BEGIN_FIELDS(qxDataPumpVec3fLinearInterface)
    QX_FIELD(_tmp, qxVec3fMetaField)
    QX_FIELD_WITH(_source, qxObjectRefMetaField, vec3fSourceRef)
QX_END_FIELDS()
QX_DEFINE_CLASS_WITH(qxDataPumpVec3fLinearInterface, &kQxMathClassOptions)

void qxDataPumpVec3fLinearInterface::setSource(qxDataPumpVec3fSource* source) { qxDataPumpReplaceCounted(_source, source); }
// The field is found by name, so the string must match the _tmp entry in the field table above.
qxMetaField* qxDataPumpVec3fLinearInterface::getValueField() { return getMetaObject()->getMetaFieldByName("_tmp"); }
bool qxDataPumpVec3fLinearInterface::evaluate(int64_t time)
{
    return evaluateLinear<qxDataPumpVec3fLinearInterface, qxVec3f>(this, time);
}

QX_BEGIN_FIELDS(qxDataPumpVec4fLinearInterface)
    QX_FIELD(_tmp, qxVec4fMetaField)
    QX_FIELD_WITH(_source, qxObjectRefMetaField, vec4fSourceRef)
QX_END_FIELDS()
QX_DEFINE_CLASS_WITH(qxDataPumpVec4fLinearInterface, &kQxMathClassOptions)

void qxDataPumpVec4fLinearInterface::setSource(qxDataPumpVec4fSource* source) { qxDataPumpReplaceCounted(_source, source); }
qxMetaField* qxDataPumpVec4fLinearInterface::getValueField() { return getMetaObject()->getMetaFieldByName("_tmp"); }
bool qxDataPumpVec4fLinearInterface::evaluate(int64_t time)
{
    return evaluateLinear<qxDataPumpVec4fLinearInterface, qxVec4f>(this, time);
}

QX_BEGIN_FIELDS(qxDataPumpVec4fBezierInterface)
    QX_FIELD(_tmp, qxVec4fMetaField)
    QX_FIELD_WITH(_source, qxObjectRefMetaField, vec4fSourceRef)
QX_END_FIELDS()
QX_DEFINE_CLASS_WITH(qxDataPumpVec4fBezierInterface, &kQxMathClassOptions)

void qxDataPumpVec4fBezierInterface::setSource(qxDataPumpVec4fSource* source) { qxDataPumpReplaceCounted(_source, source); }
qxMetaField* qxDataPumpVec4fBezierInterface::getValueField() { return getMetaObject()->getMetaFieldByName("_tmp"); }

bool qxDataPumpVec4fBezierInterface::evaluate(int64_t time)
{
    int64_t m, t0, t1;
    int i0, i1;
    if (!_source || !_source->findKeys(time, &m, &i0, &t0, &i1, &t1))
        return false;
    // The divisor is the low 32 bits of the key interval; one that comes out
    // 0 stands at the end of the curve like equal key times.
    const int32_t interval = int32_t(uint32_t(uint64_t(t1) - uint64_t(t0)));
    // Equal key times give 1 here, unlike the linear case: the weights become 0, 0, 0, 1 and the
    // last control point is the result. Otherwise 100 units into an interval of 400 gives 0.25.
    const float f = t0 == t1 || interval == 0 ? 1.0f : float(m - t0) / float(interval);
    // A control point outside the value list leaves the value alone.
    const int64_t first = int64_t(i0) * int64_t(_source->_sourceCount);
    // The four points are loaded before _tmp is touched, so a failure on the last one cannot leave
    // a half-built result.
    qxVec4f p[4];
    for (int k = 0; k < 4; ++k)
        if (first < 0 || first + k > INT32_MAX || !_source->getValue(int(first + k), &p[k]))
            return false;
    const float g = 1.0f - f;
    // The cubic Bernstein weights, which add up to 1; at f = 0.5 they are 0.125, 0.375, 0.375 and
    // 0.125.
    const float w[4] = {g * g * g, 3.0f * f * g * g, 3.0f * f * f * g, f * f * f};
    _tmp.set(0, 0, 0, 0);
    for (int k = 0; k < 4; ++k) {
        _tmp.x += w[k] * p[k].x;
        _tmp.y += w[k] * p[k].y;
        _tmp.z += w[k] * p[k].z;
        _tmp.w += w[k] * p[k].w;
    }
    return true;
}

