/*
 * Implements boxes, spheres, half-space planes and rays, with containment, extension, intersection
 * and transform operations picked by run-time type. A call on a volume turns its metaobject, and
 * that of the other volume for pair operations, into type ids, looks up a routine in the shared
 * lists of gLists and calls it. Registering qxVolume creates those lists, a callback then numbers
 * each direct subclass and adds default entries, and the subclass's extra registration stores its
 * own routines over them. That order matters, because storing a routine for a type without an id
 * has no effect. Without a usable entry, lookups fall back to defaults that do nothing or report
 * an empty volume.
 */
#include "qxVolume.h"

#include <cmath>
#include <cstring>

#include "qxCore.h"
#include "qxListFields.h"
#include "qxMathInit.h"
#include "qxMathMetaFields.h"
#include "qxMemory.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"

namespace {

// Bounds of an empty box start at plus and minus this value, so the first point added replaces
// them.
constexpr float kFloatMax = 3.4028235e38f;
// Compared with plain values such as direction components and also with squared lengths. As a
// squared length it stands for a distance of about 0.0007, so a change affects the two uses
// differently.
constexpr float kTolerance = 5e-7f;

const int N = QX_MATH_CONTAINMENT_RESULTS_NONE;
const int P = QX_MATH_CONTAINMENT_RESULTS_PARTIAL;
const int A = QX_MATH_CONTAINMENT_RESULTS_ALL;

// Holds one owned list reference per function slot. The entries are null before qxVolume's extra
// registration has run and again after releaseLists, and the lookups accept both.
qxDataList* gLists[kVolumeFunctionSlotCount];

// The cast is unchecked: F must be the function type of the list class that was created for this
// slot.
template <class F>
qxDataListOf<F>* listAt(int slot)
{
    return static_cast<qxDataListOf<F>*>(gLists[slot]);
}

// ------------------------------------------------------- default routines

void noCenter(qxVolume*, qxVec3f*) {}
// A type without routines of its own reads as empty, contains nothing and intersects nothing, and
// a center request leaves the caller's vector as it was.
bool alwaysEmpty(qxVolume*) { return true; }
void noEmpty(qxVolume*) {}
void noTransform(qxVolume*, const qxMatrix44f*) {}
int noContainsVec(qxVolume*, const qxVec3f*) { return N; }
void noExtendByVec(qxVolume*, const qxVec3f*) {}
int noContainsRay(qxVolume*, const qxRay*) { return N; }
void noExtendByRay(qxVolume*, const qxRay*) {}
bool noRayIntersection(qxVolume*, const qxRay*) { return false; }
int noContains(qxVolume*, qxVolume*) { return N; }
void noExtendBy(qxVolume*, qxVolume*) {}
bool noIntersection(qxVolume*, qxVolume*) { return false; }

}  // namespace

qxDataList* qxGetVolumeFunctionList(int slot)
{
    // The pointer is borrowed; the reference stays with gLists. It can also be null for a valid
    // slot while the lists do not exist.
    return slot >= 0 && slot < kVolumeFunctionSlotCount ? gLists[slot] : nullptr;
}

// -------------------------------------------------- function list classes

#define QX_DEFINE_VOLUME_FUNCTION_LIST(X, F, Slot, Default)                                      \
    QX_NO_FIELDS(X)                                                                               \
    namespace {                                                                                   \
    void X##Setup(qxMetaObject* meta)                                                             \
    {                                                                                             \
        qxRedeclareListData(meta, qxListElementPrototype<qxRawRefMetaField>(), true);             \
    }                                                                                             \
    const qxClassOptions X##Options = {&qxMathInit, nullptr, nullptr, nullptr, &X##Setup, nullptr}; \
    }                                                                                             \
    QX_DEFINE_CLASS_WITH(X, &X##Options)                                                          \
    F X::defaultRoutine() { return &Default; }                                                    \
    F X::get(const qxMetaObject* meta)                                                            \
    {                                                                                             \
        qxDataListOf<F>* list = listAt<F>(Slot);                                                  \
        int id = qxVolume::typeIdOf(meta);                                                        \
        return list && id >= 0 && id < list->_count ? list->get(id) : &Default;                   \
    }                                                                                             \
    void X::set(const qxMetaObject* meta, F routine)                                              \
    {                                                                                             \
        qxDataListOf<F>* list = listAt<F>(Slot);                                                  \
        int id = qxVolume::typeIdOf(meta);                                                        \
        if (list && id >= 0 && id < list->_count)                                                 \
            list->set(id, routine ? routine : &Default);                                          \
    }

// Pair routines sit in one flat list, with the receiver's type first and the argument's type
// second. The index depends only on the two ids and not on the number of types, so existing
// entries keep their place as the list grows. Setting a null routine stores the default, and a
// pair with an unnumbered type is ignored.
#define QX_DEFINE_VOLUME_PAIR_FUNCTION_LIST(X, F, Slot, Default)                                 \
    QX_NO_FIELDS(X)                                                                               \
    namespace {                                                                                   \
    void X##Setup(qxMetaObject* meta)                                                             \
    {                                                                                             \
        qxRedeclareListData(meta, qxListElementPrototype<qxRawRefMetaField>(), true);             \
    }                                                                                             \
    const qxClassOptions X##Options = {&qxMathInit, nullptr, nullptr, nullptr, &X##Setup, nullptr}; \
    }                                                                                             \
    QX_DEFINE_CLASS_WITH(X, &X##Options)                                                          \
    F X::defaultRoutine() { return &Default; }                                                    \
    F X::get(const qxMetaObject* a, const qxMetaObject* b)                                        \
    {                                                                                             \
        qxDataListOf<F>* list = listAt<F>(Slot);                                                  \
        int i = qxVolume::typeIdOf(a), j = qxVolume::typeIdOf(b);                                 \
        if (!list || i < 0 || j < 0)                                                              \
            return &Default;                                                                      \
        int k = qxVolumePairIndex(i, j);                                                          \
        return k < list->_count ? list->get(k) : &Default;                                        \
    }                                                                                             \
    void X::set(const qxMetaObject* a, const qxMetaObject* b, F routine)                          \
    {                                                                                             \
        qxDataListOf<F>* list = listAt<F>(Slot);                                                  \
        int i = qxVolume::typeIdOf(a), j = qxVolume::typeIdOf(b);                                 \
        if (!list || i < 0 || j < 0)                                                              \
            return;                                                                               \
        int k = qxVolumePairIndex(i, j);                                                          \
        if (k < list->_count)                                                                     \
            list->set(k, routine ? routine : &Default);                                           \
    }

// Each line binds a list class to its slot, function type and default. The same class and slot
// must be paired again in volumeTypeCallback and volumeExtraRegistration, since listAt cannot
// detect a mismatch.
QX_DEFINE_VOLUME_FUNCTION_LIST(qxGetCenterFunctionList, qxGetCenterFunction, kGetCenterSlot, noCenter)
QX_DEFINE_VOLUME_FUNCTION_LIST(qxIsEmptyFunctionList, qxIsEmptyFunction, kIsEmptySlot, alwaysEmpty)
QX_DEFINE_VOLUME_FUNCTION_LIST(qxEmptyFunctionList, qxEmptyFunction, kEmptySlot, noEmpty)
QX_DEFINE_VOLUME_FUNCTION_LIST(qxTransformFunctionList, qxTransformFunction, kTransformSlot, noTransform)
QX_DEFINE_VOLUME_FUNCTION_LIST(qxContainsVecFunctionList, qxContainsVecFunction, kContainsVecSlot, noContainsVec)
QX_DEFINE_VOLUME_FUNCTION_LIST(qxExtendByVecFunctionList, qxExtendByVecFunction, kExtendByVecSlot, noExtendByVec)
QX_DEFINE_VOLUME_FUNCTION_LIST(qxContainsRayFunctionList, qxContainsRayFunction, kContainsRaySlot, noContainsRay)
QX_DEFINE_VOLUME_FUNCTION_LIST(qxExtendByRayFunctionList, qxExtendByRayFunction, kExtendByRaySlot, noExtendByRay)
QX_DEFINE_VOLUME_FUNCTION_LIST(qxRayIntersectionFunctionList, qxRayIntersectionFunction, kRayIntersectionSlot,
                               noRayIntersection)
QX_DEFINE_VOLUME_PAIR_FUNCTION_LIST(qxContainsFunctionList, qxContainsFunction, kContainsSlot, noContains)
QX_DEFINE_VOLUME_PAIR_FUNCTION_LIST(qxExtendByFunctionList, qxExtendByFunction, kExtendBySlot, noExtendBy)
QX_DEFINE_VOLUME_PAIR_FUNCTION_LIST(qxIntersectionFunctionList, qxIntersectionFunction, kIntersectionSlot,
                                    noIntersection)

// ---------------------------------------------------------- type ids

namespace {

// Extends a list to n entries and never shrinks it. If the resize fails the list stays short, and
// get answers indexes past its end with the default routine.
template <class F>
void growOne(int slot, int n, F defaultRoutine)
{
    qxDataListOf<F>* list = listAt<F>(slot);
    if (!list)
        return;
    int k = list->_count;
    if (n <= k || list->resize(n, int(sizeof(F))) != kSuccess)
        return;
    // The new tail must be filled, because get returns whatever is stored and the dispatch calls
    // it unchecked. Going from two types to three takes a pair list from 4 entries to 9, so
    // entries 4 to 8 are set here.
    for (int i = k; i < n; ++i)
        list->set(i, defaultRoutine);
}

// Clearing the pointers after dropping the references lets later calls fall back to the defaults
// instead of reaching freed lists.
void releaseLists()
{
    for (qxDataList*& list : gLists) {
        if (list)
            list->unref();
        list = nullptr;
    }
}

// Hands the next type id to a direct subclass of qxVolume as it completes
// registration, and gives it default entries in every list.
void volumeTypeCallback(qxMetaObject* meta)
{
    qxMetaObject* volume = qxVolume::peekMetaObject();
    // Deeper subclasses get no number here because typeIdOf resolves them to their ancestor
    // directly below qxVolume. A type that already has an id keeps it.
    if (!meta || !volume || meta == volume || meta->_parent != volume || meta->_id >= 0)
        return;
    qxDataList* empties = gLists[kEmptySlot];
    if (!empties)
        return;
    // The length of the kEmptySlot list doubles as the count of ids handed out, so it has to be
    // read before the lists grow. The first type gets id 0 and single-type lists of length 1, the
    // third gets id 2 and pair lists of length 9.
    int k = empties->_count, n = k + 1;
    meta->_id = k;
    growOne(kRayIntersectionSlot, n, qxRayIntersectionFunctionList::defaultRoutine());
    growOne(kExtendByRaySlot, n, qxExtendByRayFunctionList::defaultRoutine());
    growOne(kContainsRaySlot, n, qxContainsRayFunctionList::defaultRoutine());
    growOne(kExtendByVecSlot, n, qxExtendByVecFunctionList::defaultRoutine());
    growOne(kContainsVecSlot, n, qxContainsVecFunctionList::defaultRoutine());
    growOne(kEmptySlot, n, qxEmptyFunctionList::defaultRoutine());
    growOne(kIsEmptySlot, n, qxIsEmptyFunctionList::defaultRoutine());
    growOne(kTransformSlot, n, qxTransformFunctionList::defaultRoutine());
    growOne(kGetCenterSlot, n, qxGetCenterFunctionList::defaultRoutine());
    growOne(kIntersectionSlot, n * n, qxIntersectionFunctionList::defaultRoutine());
    growOne(kExtendBySlot, n * n, qxExtendByFunctionList::defaultRoutine());
    growOne(kContainsSlot, n * n, qxContainsFunctionList::defaultRoutine());
}

void volumeExtraRegistration()
{
    // A repeated call keeps the existing lists, with the routines already stored in them, and does
    // not register the callbacks twice.
    if (gLists[kEmptySlot])
        return;
    qxMemoryPool* pool = qxGetDefaultMemoryPool();
    gLists[kRayIntersectionSlot] = qxRayIntersectionFunctionList::instantiateFromPool(pool);
    gLists[kExtendByRaySlot] = qxExtendByRayFunctionList::instantiateFromPool(pool);
    gLists[kContainsRaySlot] = qxContainsRayFunctionList::instantiateFromPool(pool);
    gLists[kExtendByVecSlot] = qxExtendByVecFunctionList::instantiateFromPool(pool);
    gLists[kContainsVecSlot] = qxContainsVecFunctionList::instantiateFromPool(pool);
    gLists[kEmptySlot] = qxEmptyFunctionList::instantiateFromPool(pool);
    gLists[kIsEmptySlot] = qxIsEmptyFunctionList::instantiateFromPool(pool);
    gLists[kTransformSlot] = qxTransformFunctionList::instantiateFromPool(pool);
    gLists[kGetCenterSlot] = qxGetCenterFunctionList::instantiateFromPool(pool);
    gLists[kIntersectionSlot] = qxIntersectionFunctionList::instantiateFromPool(pool);
    gLists[kExtendBySlot] = qxExtendByFunctionList::instantiateFromPool(pool);
    gLists[kContainsSlot] = qxContainsFunctionList::instantiateFromPool(pool);
    // It is all or nothing: if one list could not be created the others are released too, no type
    // is numbered, and the volumes run on the default routines.
    for (qxDataList* list : gLists)
        if (!list) {
            releaseLists();
            return;
        }
    // The lists live until the kit's exit functions run.
    qxRegisterExitCallback(&releaseLists);
    // Registered only once the whole set of lists exists, since the callback grows every one of
    // them.
    qxRegisterMetaObjectCallback(&volumeTypeCallback);
}

const qxClassOptions kVolumeOptions = {&qxMathInit, &volumeExtraRegistration, nullptr, nullptr, nullptr, nullptr};

}  // namespace

QX_NO_FIELDS(qxVolume)
QX_DEFINE_ABSTRACT_CLASS_WITH(qxVolume, &kVolumeOptions)

int qxVolume::typeIdOf(const qxMetaObject* meta)
{
    // Climbs to the class directly below qxVolume, so a class derived from qxAABox shares the
    // box's id and routines. For qxVolume itself or an unrelated class the climb runs off the root
    // and the result is -1.
    const qxMetaObject* volume = qxVolume::peekMetaObject();
    while (meta && meta->_parent != volume)
        meta = meta->_parent;
    // The volume check matters when qxVolume is not registered: the loop then stops at a root
    // class, whose parent is null as well, and that class must not pass for a volume type.
    return meta && volume ? meta->_id : -1;
}

int qxVolume::getTypeId() const { return typeIdOf(_meta); }

// ----------------------------------------------------------- dispatch

void qxVolume::getCenter(qxVec3f* out) { qxGetCenterFunctionList::get(_meta)(this, out); }
bool qxVolume::isEmpty() { return qxIsEmptyFunctionList::get(_meta)(this); }
void qxVolume::empty() { qxEmptyFunctionList::get(_meta)(this); }
void qxVolume::transform(const qxMatrix44f& matrix) { qxTransformFunctionList::get(_meta)(this, &matrix); }
int qxVolume::containsVec(const qxVec3f& v) { return qxContainsVecFunctionList::get(_meta)(this, &v); }
void qxVolume::extendByVec(const qxVec3f& v) { qxExtendByVecFunctionList::get(_meta)(this, &v); }
void qxVolume::extendByVecs(const qxVec3f* vectors, int count)
{
    // The routine is looked up once for the whole run, as the type cannot change between vectors.
    // A count of zero or less does nothing.
    qxExtendByVecFunction f = qxExtendByVecFunctionList::get(_meta);
    for (int i = 0; i < count; ++i)
        f(this, &vectors[i]);
}
int qxVolume::containsRay(const qxRay& ray) { return qxContainsRayFunctionList::get(_meta)(this, &ray); }
void qxVolume::extendByRay(const qxRay& ray) { qxExtendByRayFunctionList::get(_meta)(this, &ray); }
bool qxVolume::rayIntersection(const qxRay& ray) { return qxRayIntersectionFunctionList::get(_meta)(this, &ray); }
int qxVolume::contains(qxVolume* other)
{
    // The lookup needs both metaobjects, so a null volume is answered here as not contained. The
    // two other pair operations below treat null likewise, as nothing to add and no intersection.
    return other ? qxContainsFunctionList::get(_meta, other->_meta)(this, other) : N;
}
void qxVolume::extendBy(qxVolume* other)
{
    if (other)
        qxExtendByFunctionList::get(_meta, other->_meta)(this, other);
}
bool qxVolume::intersection(qxVolume* other)
{
    return other && qxIntersectionFunctionList::get(_meta, other->_meta)(this, other);
}

// On success the caller receives the new list and its reference. The output is cleared first, so
// it is null if the class or the list is unavailable.
void qxVolume::createInstanceOfEachType(qxVolumeList** out, qxMemoryPool* pool)
{
    *out = nullptr;
    qxMetaObject* volume = qxVolume::getMetaObject();
    qxVolumeList* list = qxVolumeList::instantiateFromPool(pool);
    if (!volume || !list)
        return;
    // Only direct children of qxVolume are visited, and a type that yields no instance is left out
    // of the list.
    for (int i = 0; i < volume->getChildCount(); ++i) {
        qxObject* object = volume->getChild(i)->createInstance(pool);
        if (object) {
            // The list holds the object by its own reference, so the one from createInstance is
            // given up.
            list->append(object);
            object->unref();
        }
    }
    *out = list;
}

// -------------------------------------------------------------- helpers

namespace {

// These casts are unchecked. They hold because a routine is entered through the list entry stored
// for its type or pair of types, so a routine stored under another type would read the wrong
// layout.
qxAABox* box(qxVolume* v) { return static_cast<qxAABox*>(v); }
qxSphere* sphere(qxVolume* v) { return static_cast<qxSphere*>(v); }
qxPlane* plane(qxVolume* v) { return static_cast<qxPlane*>(v); }

// Emptiness is read from the x axis alone, which works because empty() inverts all axes together.
// A box of zero width is not empty.
bool boxEmpty(const qxAABox* b) { return b->_max.x < b->_min.x; }

// Bounds are inclusive, so a point on a face is inside. An emptied box needs no special test,
// since no coordinate lies between its inverted bounds.
int containsVecBox(const qxAABox* b, const qxVec3f& v)
{
    const qxVec3f &m = b->_min, &M = b->_max;
    return m.x <= v.x && v.x <= M.x && m.y <= v.y && v.y <= M.y && m.z <= v.z && v.z <= M.z ? A : N;
}

// On an emptied box the first point becomes both corners. A NaN coordinate changes nothing, as
// fmin and fmax return the other operand.
void extendBoxByVec(qxAABox* b, const qxVec3f& v)
{
    qxVec3f &m = b->_min, &M = b->_max;
    m.set(std::fmin(m.x, v.x), std::fmin(m.y, v.y), std::fmin(m.z, v.z));
    M.set(std::fmax(M.x, v.x), std::fmax(M.y, v.y), std::fmax(M.z, v.z));
}

// Both ends inside: ALL; one: PARTIAL; neither: PARTIAL when the ray crosses.
template <class Inside, class Crosses>
int containsRayBy(const qxRay& ray, Inside inside, Crosses crosses)
{
    // Two inside ends prove the whole segment inside only because boxes and spheres are convex.
    // The crossing test runs just when neither end is inside.
    int ends = (inside(ray._pos) == A) + (inside(ray.getEnd()) == A);
    if (ends == 2)
        return A;
    if (ends == 1)
        return P;
    return crosses() ? P : N;
}

bool boxRayIntersection(const qxAABox* b, const qxRay& ray)
{
    // After this return the start is known to be outside, so the rest only has to find where the
    // ray enters.
    if (containsVecBox(b, ray._pos) == A)
        return true;
    float tNear = -kFloatMax, tFar = kFloatMax;
    const float p[3] = {ray._pos.x, ray._pos.y, ray._pos.z}, d[3] = {ray._dir.x, ray._dir.y, ray._dir.z},
                m[3] = {b->_min.x, b->_min.y, b->_min.z}, M[3] = {b->_max.x, b->_max.y, b->_max.z};
    for (int i = 0; i < 3; ++i) {
        // The ray runs parallel to this pair of faces and never crosses them, so it must already
        // start between them. Skipping the axis also avoids dividing by a value near zero.
        if (std::fabs(d[i]) < kTolerance) {
            if (p[i] > M[i] || p[i] < m[i])
                return false;
            continue;
        }
        // The entry and exit parameters for this pair of faces count in lengths of _dir, so _dir
        // must be a unit vector for the comparison with _len at the end.
        float inv = 1.0f / d[i];
        float t1 = (m[i] - p[i]) * inv, t2 = (M[i] - p[i]) * inv;
        if (t1 > t2) {
            float t = t1;
            t1 = t2;
            t2 = t;
        }
        tNear = std::fmax(tNear, t1);
        tFar = std::fmin(tFar, t2);
        // The spans of the axes have no common part, or the box lies entirely behind the start.
        if (tNear > tFar || tFar < 0)
            return false;
    }
    // For a box from 0 to 1 and a ray from x = -2 along +x, with y and z inside, the x axis gives
    // 2 and 3. The ray therefore hits once _len is at least 2.
    return std::fabs(tNear) <= ray._len;
}

// Two boxes are apart as soon as one axis separates them. The comparisons are strict, so boxes
// that share just a face intersect.
bool boxBoxIntersection(const qxAABox* a, const qxAABox* b)
{
    return !(a->_max.x < b->_min.x || b->_max.x < a->_min.x || a->_max.y < b->_min.y || b->_max.y < a->_min.y ||
             a->_max.z < b->_min.z || b->_max.z < a->_min.z);
}

bool boxSphereIntersection(const qxAABox* b, const qxSphere* s)
{
    // A negative radius has to be rejected first, since squaring it below would turn -1 into a
    // valid reach of 1.
    if (boxEmpty(b) || s->_radius < 0)
        return false;
    const float c[3] = {s->_center.x, s->_center.y, s->_center.z}, m[3] = {b->_min.x, b->_min.y, b->_min.z},
                M[3] = {b->_max.x, b->_max.y, b->_max.z};
    // Sums the squared distance from the center to the nearest point of the box; an axis on which
    // the center lies between the faces adds nothing. For a box from 0 to 1 and a center at (2, 2,
    // 0.5) the sum is 2, so a radius of 1.5, squared 2.25, reaches it.
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
        if (c[i] < m[i])
            sum += double(c[i] - m[i]) * double(c[i] - m[i]);
        else if (c[i] > M[i])
            sum += double(c[i] - M[i]) * double(c[i] - M[i]);
    }
    return sum <= double(s->_radius) * double(s->_radius);
}

bool planeBoxIntersection(const qxPlane* pl, const qxAABox* b)
{
    if (boxEmpty(b))
        return false;
    // Only the corner furthest against the normal needs testing: if it is outside the half-space,
    // so are the others. Subtracting the octant from 7 flips its three bits and so picks the
    // corner opposite the one the normal points to. The start value covers an octant outside 0 to
    // 7, for which getCorner writes nothing.
    qxVec3f corner = b->_min;
    b->getCorner(7 - pl->_octant, &corner);
    return pl->signedDistance(corner) <= 0;
}

// The center may lie outside the half-space by up to the radius. Spheres wholly behind the plane
// pass as well, because the plane stands for the solid side.
bool planeSphereIntersection(const qxPlane* pl, const qxSphere* s)
{
    return s->_radius >= 0 && pl->signedDistance(s->_center) <= s->_radius;
}

bool sphereContainsVec(const qxSphere* s, const qxVec3f& v)
{
    // Comparing squares avoids the root, but it loses the sign of the radius, so the empty sphere
    // is excluded first.
    return s->_radius >= 0 && s->_radius * s->_radius >= (s->_center - v).lengthSquared();
}

bool sphereRayIntersection(const qxSphere* s, const qxRay& ray)
{
    float r = s->_radius;
    if (r < 0)
        return false;
    qxVec3f d = s->_center - ray._pos;
    float b = d.dot(ray._dir);
    // With b the center's distance along the unit direction, this is the squared half chord the
    // line cuts out, negative on a miss. A center 5 ahead with radius 1 gives b = 5, a value of 1
    // and crossings at 4 and 6.
    float disc = r * r + b * b - d.lengthSquared();
    if (disc < 0)
        return false;
    float root = std::sqrt(disc);
    float t = b - root;
    if (0 <= t && t <= ray._len)
        return true;
    // The far crossing catches a ray that starts inside and leaves. A segment that starts and ends
    // inside meets no surface and gives false; containsRayBy never asks about one, as it counts
    // the ends first.
    t = b + root;
    return 0 <= t && t <= ray._len;
}

void extendSphereByVec(qxSphere* s, const qxVec3f& v)
{
    // An empty sphere becomes a sphere of radius 0 at the point, whatever its old center was.
    if (s->_radius < 0) {
        s->_center = v;
        s->_radius = 0;
        return;
    }
    qxVec3f& c = s->_center;
    float d2 = (c - v).lengthSquared();
    // Past this return the distance is greater than zero, which the division below relies on.
    if (d2 <= s->_radius * s->_radius)
        return;
    float d = std::sqrt(d2);
    // Take center 0, radius 1 and v at x = 3. The factor is 1/3, the far side lies at -1, the new
    // center at 1 and the new radius is 2, so the sphere spans -1 to 3. The distance is measured
    // before the center moves because the new radius needs the old one.
    float k = s->_radius / d;
    // The new sphere spans from v to the far side of the old one.
    c = (v + (c + (c - v) * k)) * 0.5f;
    s->_radius = (s->_radius + d) * 0.5f;
}

// A plane acts as a half-space: the surface and everything on the side opposite the normal are
// inside.
int planeContainsVec(const qxPlane* pl, const qxVec3f& v) { return pl->signedDistance(v) <= 0 ? A : N; }

// ----------------------------------------------------------- box routines

void boxGetCenter(qxVolume* v, qxVec3f* out) { *out = (box(v)->_max + box(v)->_min) * 0.5f; }
bool boxIsEmpty(qxVolume* v) { return boxEmpty(box(v)); }
void boxEmptyRoutine(qxVolume* v) { box(v)->empty(); }
void boxTransform(qxVolume* v, const qxMatrix44f* m) { box(v)->transform(*m); }
int boxContainsVec(qxVolume* v, const qxVec3f* p) { return containsVecBox(box(v), *p); }
void boxExtendByVec(qxVolume* v, const qxVec3f* p) { extendBoxByVec(box(v), *p); }
int boxContainsRay(qxVolume* v, const qxRay* ray)
{
    qxAABox* b = box(v);
    // Answered first so that the crossing test is never run on inverted bounds.
    if (boxEmpty(b))
        return N;
    return containsRayBy(
        *ray, [&](const qxVec3f& p) { return containsVecBox(b, p); }, [&] { return boxRayIntersection(b, *ray); });
}
// The two ends are enough, since a box that holds both also holds the segment between them.
void boxExtendByRay(qxVolume* v, const qxRay* ray)
{
    extendBoxByVec(box(v), ray->_pos);
    extendBoxByVec(box(v), ray->getEnd());
}
bool boxRayIntersectionRoutine(qxVolume* v, const qxRay* ray) { return boxRayIntersection(box(v), *ray); }

int boxContainsBox(qxVolume* v, qxVolume* o)
{
    qxAABox *a = box(v), *b = box(o);
    if (boxEmpty(a) || boxEmpty(b) || !boxBoxIntersection(a, b))
        return N;
    // The comparison is inclusive, so a box contains an equal box, itself among them.
    if (b->_min.x >= a->_min.x && b->_min.y >= a->_min.y && b->_min.z >= a->_min.z && b->_max.x <= a->_max.x &&
        b->_max.y <= a->_max.y && b->_max.z <= a->_max.z)
        return A;
    return P;
}
int boxContainsSphere(qxVolume* v, qxVolume* o)
{
    qxAABox* b = box(v);
    qxSphere* s = sphere(o);
    if (!boxSphereIntersection(b, s))
        return N;
    // Once the two are known to meet, the sphere is inside if no face is nearer to its center than
    // the radius. With faces at 0 and 4 on each axis and the center at 2, a radius of 1 compares 1
    // with 4 and is inside, while a radius of 3 compares 9 with 4 and is partial.
    float r2 = s->_radius * s->_radius;
    const float c[3] = {s->_center.x, s->_center.y, s->_center.z}, m[3] = {b->_min.x, b->_min.y, b->_min.z},
                M[3] = {b->_max.x, b->_max.y, b->_max.z};
    for (int i = 0; i < 3; ++i)
        if (r2 > (c[i] - m[i]) * (c[i] - m[i]) || r2 > (c[i] - M[i]) * (c[i] - M[i]))
            return P;
    return A;
}
int boxContainsPlane(qxVolume* v, qxVolume* o)
{
    if (boxEmpty(box(v)))
        return N;
    // A half-space has no end, so a box can hold part of it but never all of it. The sphere's
    // version follows the same reasoning.
    return planeBoxIntersection(plane(o), box(v)) ? P : N;
}
// An emptied box as the argument changes nothing, because its inverted bounds never win against
// the receiver's.
void boxExtendByBox(qxVolume* v, qxVolume* o)
{
    qxAABox *a = box(v), *b = box(o);
    a->_min.set(std::fmin(a->_min.x, b->_min.x), std::fmin(a->_min.y, b->_min.y), std::fmin(a->_min.z, b->_min.z));
    a->_max.set(std::fmax(a->_max.x, b->_max.x), std::fmax(a->_max.y, b->_max.y), std::fmax(a->_max.z, b->_max.z));
}
void boxExtendBySphere(qxVolume* v, qxVolume* o)
{
    qxSphere* s = sphere(o);
    float r = s->_radius;
    if (r < 0)
        return;
    // Two opposite corners of the cube around the sphere are enough: center 0 and radius 2 add -2
    // and 2 on each axis. An empty sphere must not get this far, as its negative radius would
    // still add two points.
    extendBoxByVec(box(v), s->_center - qxVec3f(r, r, r));
    extendBoxByVec(box(v), s->_center + qxVec3f(r, r, r));
}
bool boxIntersectsBox(qxVolume* v, qxVolume* o) { return boxBoxIntersection(box(v), box(o)); }
bool boxIntersectsSphere(qxVolume* v, qxVolume* o) { return boxSphereIntersection(box(v), sphere(o)); }
bool boxIntersectsPlane(qxVolume* v, qxVolume* o) { return planeBoxIntersection(plane(o), box(v)); }

// -------------------------------------------------------- sphere routines

void sphereGetCenter(qxVolume* v, qxVec3f* out) { *out = sphere(v)->_center; }
bool sphereIsEmpty(qxVolume* v) { return sphere(v)->_radius < 0; }
// A negative radius is the sign of emptiness. The center stays, but it means nothing until the
// next extension overwrites it.
void sphereEmpty(qxVolume* v) { sphere(v)->_radius = -1; }
void sphereTransform(qxVolume* v, const qxMatrix44f* m) { sphere(v)->transform(*m); }
int sphereContainsVecRoutine(qxVolume* v, const qxVec3f* p) { return sphereContainsVec(sphere(v), *p) ? A : N; }
void sphereExtendByVec(qxVolume* v, const qxVec3f* p) { extendSphereByVec(sphere(v), *p); }
int sphereContainsRay(qxVolume* v, const qxRay* ray)
{
    qxSphere* s = sphere(v);
    if (s->_radius < 0)
        return N;
    return containsRayBy(
        *ray, [&](const qxVec3f& p) { return sphereContainsVec(s, p) ? A : N; },
        [&] { return sphereRayIntersection(s, *ray); });
}
// The second point extends the sphere already grown by the first, so the resulting sphere may
// depend on the order of the two.
void sphereExtendByRay(qxVolume* v, const qxRay* ray)
{
    extendSphereByVec(sphere(v), ray->_pos);
    extendSphereByVec(sphere(v), ray->getEnd());
}
bool sphereRayIntersectionRoutine(qxVolume* v, const qxRay* ray) { return sphereRayIntersection(sphere(v), *ray); }

int sphereContainsBox(qxVolume* v, qxVolume* o)
{
    qxSphere* s = sphere(v);
    qxAABox* b = box(o);
    if (s->_radius < 0)
        return N;
    const float c[3] = {s->_center.x, s->_center.y, s->_center.z}, m[3] = {b->_min.x, b->_min.y, b->_min.z},
                M[3] = {b->_max.x, b->_max.y, b->_max.z};
    // On each axis the larger distance belongs to the farther face, so farSum is the squared
    // distance to the farthest corner. If the sphere reaches that one it holds the whole box: with
    // faces at -1 and 1 around the center farSum is 3, within a radius of 2, squared 4.
    float farSum = 0, nearSum = 0;
    for (int i = 0; i < 3; ++i) {
        float dmin = (c[i] - m[i]) * (c[i] - m[i]), dmax = (c[i] - M[i]) * (c[i] - M[i]);
        farSum += std::fmax(dmin, dmax);
        nearSum += std::fmin(dmin, dmax);
    }
    float r2 = s->_radius * s->_radius;
    if (farSum <= r2)
        return A;
    if (r2 < nearSum)
        return N;
    return P;
}
int sphereContainsSphere(qxVolume* v, qxVolume* o)
{
    qxSphere *a = sphere(v), *b = sphere(o);
    if (a->_radius < 0)
        return N;
    float d2 = (a->_center - b->_center).lengthSquared();
    float inner = a->_radius - b->_radius, outer = a->_radius + b->_radius;
    // The radii are compared first because squaring drops the sign: radii 1 and 3 give a
    // difference of -2, whose square of 4 would let the smaller sphere contain the larger.
    if (b->_radius <= a->_radius && d2 <= inner * inner)
        return A;
    return d2 <= outer * outer ? P : N;
}
int sphereContainsPlane(qxVolume* v, qxVolume* o)
{
    if (sphere(v)->_radius < 0)
        return N;
    return planeSphereIntersection(plane(o), sphere(v)) ? P : N;
}
void sphereExtendByBox(qxVolume* v, qxVolume* o)
{
    qxSphere* s = sphere(v);
    qxAABox* b = box(o);
    if (boxEmpty(b))
        return;
    // An empty sphere is fitted directly around the box, centered on its middle with a radius that
    // reaches a corner. Feeding the corners in one at a time would make the result depend on their
    // order.
    if (s->_radius < 0) {
        s->_center = (b->_min + b->_max) * 0.5f;
        s->_radius = (s->_center - b->_max).length();
        return;
    }
    // Covering the eight corners covers the box, as the sphere is convex. The old sphere stays
    // enclosed, because each step only grows it.
    qxVec3f corners[8];
    b->getCorners(corners);
    for (const qxVec3f& c : corners)
        extendSphereByVec(s, c);
}
void sphereExtendBySphere(qxVolume* v, qxVolume* o)
{
    qxSphere *a = sphere(v), *b = sphere(o);
    float r = a->_radius, r2 = b->_radius;
    if (r2 < 0)
        return;
    if (r < 0) {
        a->_center = b->_center;
        a->_radius = r2;
        return;
    }
    qxVec3f d = a->_center - b->_center;
    float l = d.lengthSquared();
    // With the centers practically together there is no direction to grow in, and the division by
    // the length further down would not be usable.
    if (l <= kTolerance) {
        a->_radius = std::fmax(r, r2);
        return;
    }
    // One sphere lies within the other, so the larger is the answer: the receiver either stays as
    // it is or takes over the argument.
    if (l < (r - r2) * (r - r2)) {
        if (r2 > r) {
            a->_center = b->_center;
            a->_radius = r2;
        }
        return;
    }
    // The new diameter runs between the outer ends of the two spheres. Radius 1 at x = 0 and
    // radius 1 at x = 4 have their ends at -1 and 5, which gives center 2 and radius 3.
    float length = std::sqrt(l);
    qxVec3f u = d * (1.0f / length);
    a->_center = ((b->_center - u * r2) + (a->_center + u * r)) * 0.5f;
    a->_radius = (length + r + r2) * 0.5f;
}
bool sphereIntersectsBox(qxVolume* v, qxVolume* o) { return boxSphereIntersection(box(o), sphere(v)); }
bool sphereIntersectsSphere(qxVolume* v, qxVolume* o)
{
    qxSphere *a = sphere(v), *b = sphere(o);
    if (a->_radius < 0 || b->_radius < 0)
        return false;
    float outer = a->_radius + b->_radius;
    return (a->_center - b->_center).lengthSquared() <= outer * outer;
}
bool sphereIntersectsPlane(qxVolume* v, qxVolume* o) { return planeSphereIntersection(plane(o), sphere(v)); }

// --------------------------------------------------------- plane routines

void planeGetCenter(qxVolume* v, qxVec3f* out) { *out = plane(v)->_norm * plane(v)->_offset; }
// A half-space always holds points, so it still reports not empty after a call to empty().
bool planeIsEmpty(qxVolume*) { return false; }
void planeEmpty(qxVolume*) {}
void planeTransform(qxVolume* v, const qxMatrix44f* m) { plane(v)->transform(*m); }
int planeContainsVecRoutine(qxVolume* v, const qxVec3f* p) { return planeContainsVec(plane(v), *p); }
// Only the offset moves, never the normal. A plane at offset 2 given a point 5 along its normal
// moves to offset 5, while points already inside leave it alone.
void planeExtendByVec(qxVolume* v, const qxVec3f* p)
{
    float d = plane(v)->_norm.dot(*p);
    if (d > plane(v)->_offset)
        plane(v)->_offset = d;
}
// The ends settle it without a crossing test: a straight segment with both ends outside a
// half-space cannot dip into it.
int planeContainsRay(qxVolume* v, const qxRay* ray)
{
    int ends = (planeContainsVec(plane(v), ray->_pos) == A) + (planeContainsVec(plane(v), ray->getEnd()) == A);
    return ends == 2 ? A : (ends == 1 ? P : N);
}
void planeExtendByRay(qxVolume* v, const qxRay* ray)
{
    planeExtendByVec(v, &ray->_pos);
    qxVec3f end = ray->getEnd();
    planeExtendByVec(v, &end);
}
bool planeRayIntersection(qxVolume* v, const qxRay* ray)
{
    float d = plane(v)->signedDistance(ray->_pos);
    if (d <= 0)
        return true;
    // Gives the signed distance of the ray's end. A start 3 in front, heading straight at the
    // plane for a length of 5, ends at -2 and has crossed it.
    return d + plane(v)->_norm.dot(ray->_dir) * ray->_len <= 0;
}
int planeContainsBox(qxVolume* v, qxVolume* o)
{
    qxPlane* pl = plane(v);
    qxAABox* b = box(o);
    // An octant outside 0 to 7 would leave the corner below unwritten, so it is refused before any
    // distance is taken.
    if (boxEmpty(b) || pl->_octant < 0 || pl->_octant > 7)
        return N;
    qxVec3f corner;
    // This is the corner furthest along the normal. If it is inside, the whole box is.
    b->getCorner(pl->_octant, &corner);
    if (pl->signedDistance(corner) <= 0)
        return A;
    // The opposite corner is the deepest one: with it inside the box straddles the plane,
    // otherwise the box is entirely in front.
    b->getCorner(7 - pl->_octant, &corner);
    return pl->signedDistance(corner) <= 0 ? P : N;
}
int planeContainsSphere(qxVolume* v, qxVolume* o)
{
    qxSphere* s = sphere(o);
    if (s->_radius < 0)
        return N;
    // For a radius of 2, a center at distance -3 is contained, one at 1 is partial and one at 3 is
    // outside.
    float d = plane(v)->signedDistance(s->_center);
    if (d <= -s->_radius)
        return A;
    return d <= s->_radius ? P : N;
}
// Half-spaces: with the same normal the other lies inside when its offset is
// not greater; opposite normals overlap in a slab unless they are disjoint.
int planeContainsPlane(qxVolume* v, qxVolume* o)
{
    qxPlane *a = plane(v), *b = plane(o);
    float d = b->_norm.dot(a->_norm);
    // The dot product tells equal from opposite directions only while both normals have unit
    // length.
    if (std::fabs(d - 1) < kTolerance)
        return b->_offset <= a->_offset ? A : P;
    // Planes that are not parallel cut each other, so each half-space holds part of the other but
    // not all of it.
    if (std::fabs(d + 1) >= kTolerance)
        return P;
    // An offset of 5 along +x means x up to 5, and an offset of -3 along -x means x from 3. The
    // sum of 2 is the thickness of the shared slab; a negative sum would mean a gap.
    return a->_offset + b->_offset >= 0 ? P : N;
}
void planeExtendByBox(qxVolume* v, qxVolume* o)
{
    qxAABox* b = box(o);
    // The corners of an empty box sit at the limits of float and would push the plane out to them.
    if (boxEmpty(b))
        return;
    qxVec3f corners[8];
    b->getCorners(corners);
    for (const qxVec3f& c : corners)
        planeExtendByVec(v, &c);
}
void planeExtendBySphere(qxVolume* v, qxVolume* o)
{
    qxSphere* s = sphere(o);
    if (s->_radius < 0)
        return;
    // The sphere's point furthest along the normal decides how far the plane has to move.
    qxVec3f p = s->_center + plane(v)->_norm * s->_radius;
    planeExtendByVec(v, &p);
}
// The argument is left out of account and the receiver keeps both its normal and its offset.
void planeExtendByPlane(qxVolume*, qxVolume*) {}
bool planeIntersectsBox(qxVolume* v, qxVolume* o) { return planeBoxIntersection(plane(v), box(o)); }
bool planeIntersectsSphere(qxVolume* v, qxVolume* o) { return planeSphereIntersection(plane(v), sphere(o)); }
bool planeIntersectsPlane(qxVolume* v, qxVolume* o)
{
    qxPlane *a = plane(v), *b = plane(o);
    // Unit normals that add up to nearly zero point in opposite directions, the only case in which
    // two half-spaces can be disjoint.
    if ((a->_norm + b->_norm).lengthSquared() < kTolerance)
        return a->_offset + b->_offset >= 0;
    return true;
}

// ------------------------------------------------ the classes' routines

// One class's routines; the pair routines are indexed box, sphere, plane
// (the other side of the pair). A null pair routine is left unset.
struct VolumeRoutines {
    qxGetCenterFunction getCenter;
    qxIsEmptyFunction isEmpty;
    qxEmptyFunction empty;
    qxTransformFunction transform;
    qxContainsVecFunction containsVec;
    qxExtendByVecFunction extendByVec;
    qxContainsRayFunction containsRay;
    qxExtendByRayFunction extendByRay;
    qxRayIntersectionFunction rayIntersection;
    // The index order of these three arrays must match that of other in setVolumeRoutines. The
    // entries of one array share a type, so the compiler accepts a swap.
    qxContainsFunction contains[3];
    qxExtendByFunction extendBy[3];
    qxIntersectionFunction intersection[3];
};

void setVolumeRoutines(qxMetaObject* self, const VolumeRoutines& r)
{
    // Pair entries need an id for the class on each side, since set silently drops a pair when one
    // of the two has none.
    qxMetaObject* other[3] = {qxAABox::getMetaObject(), qxSphere::getMetaObject(), qxPlane::getMetaObject()};
    qxGetCenterFunctionList::set(self, r.getCenter);
    qxIsEmptyFunctionList::set(self, r.isEmpty);
    qxEmptyFunctionList::set(self, r.empty);
    qxTransformFunctionList::set(self, r.transform);
    qxContainsVecFunctionList::set(self, r.containsVec);
    qxExtendByVecFunctionList::set(self, r.extendByVec);
    qxContainsRayFunctionList::set(self, r.containsRay);
    qxExtendByRayFunctionList::set(self, r.extendByRay);
    qxRayIntersectionFunctionList::set(self, r.rayIntersection);
    for (int i = 0; i < 3; ++i)
        if (r.contains[i])
            qxContainsFunctionList::set(self, other[i], r.contains[i]);
    // The box and the sphere leave their plane entry null, so the no-op default remains: no finite
    // volume can enclose a half-space.
    for (int i = 0; i < 3; ++i)
        if (r.extendBy[i])
            qxExtendByFunctionList::set(self, other[i], r.extendBy[i]);
    for (int i = 0; i < 3; ++i)
        if (r.intersection[i])
            qxIntersectionFunctionList::set(self, other[i], r.intersection[i]);
}

// The initializers are positional and must follow the member order of VolumeRoutines.
void boxExtra()
{
    static const VolumeRoutines routines = {
        &boxGetCenter, &boxIsEmpty, &boxEmptyRoutine, &boxTransform, &boxContainsVec, &boxExtendByVec,
        &boxContainsRay, &boxExtendByRay, &boxRayIntersectionRoutine,
        {&boxContainsBox, &boxContainsSphere, &boxContainsPlane},
        {&boxExtendByBox, &boxExtendBySphere, nullptr},
        {&boxIntersectsBox, &boxIntersectsSphere, &boxIntersectsPlane},
    };
    setVolumeRoutines(qxAABox::getMetaObject(), routines);
}

void sphereExtra()
{
    static const VolumeRoutines routines = {
        &sphereGetCenter, &sphereIsEmpty, &sphereEmpty, &sphereTransform, &sphereContainsVecRoutine,
        &sphereExtendByVec, &sphereContainsRay, &sphereExtendByRay, &sphereRayIntersectionRoutine,
        {&sphereContainsBox, &sphereContainsSphere, &sphereContainsPlane},
        {&sphereExtendByBox, &sphereExtendBySphere, nullptr},
        {&sphereIntersectsBox, &sphereIntersectsSphere, &sphereIntersectsPlane},
    };
    setVolumeRoutines(qxSphere::getMetaObject(), routines);
}

void planeExtra()
{
    static const VolumeRoutines routines = {
        &planeGetCenter, &planeIsEmpty, &planeEmpty, &planeTransform, &planeContainsVecRoutine,
        &planeExtendByVec, &planeContainsRay, &planeExtendByRay, &planeRayIntersection,
        {&planeContainsBox, &planeContainsSphere, &planeContainsPlane},
        {&planeExtendByBox, &planeExtendBySphere, &planeExtendByPlane},
        {&planeIntersectsBox, &planeIntersectsSphere, &planeIntersectsPlane},
    };
    setVolumeRoutines(qxPlane::getMetaObject(), routines);
}

// ------------------------------------------------------- field defaults

void defaultMinCorner(qxMetaField* field)
{
    // With the maximum corner's default this makes a new box start out empty, in the same state
    // that empty() sets.
    static_cast<qxVec3fMetaField*>(field)->setDefault(qxVec3f(kFloatMax, kFloatMax, kFloatMax));
}
void defaultMaxCorner(qxMetaField* field)
{
    static_cast<qxVec3fMetaField*>(field)->setDefault(qxVec3f(-kFloatMax, -kFloatMax, -kFloatMax));
}
void defaultMinusOne(qxMetaField* field)
{
    // A new sphere is empty until something extends it or its radius is set.
    float value = -1;
    field->setDefault(&value);
}
void defaultYAxis(qxMetaField* field) { static_cast<qxVec3fMetaField*>(field)->setDefault(qxVec3f::yAxis); }
void spatialRegionEnum(qxMetaField* field)
{
    static_cast<qxEnumMetaField*>(field)->setEnumFunction(&qxGetSpatialRegionEnum);
}

const qxClassOptions kBoxOptions = {&qxMathInit, &boxExtra, nullptr, nullptr, nullptr, nullptr};
const qxClassOptions kSphereOptions = {&qxMathInit, &sphereExtra, nullptr, nullptr, nullptr, nullptr};
const qxClassOptions kPlaneOptions = {&qxMathInit, &planeExtra, nullptr, nullptr, nullptr, nullptr};

}  // namespace

QX_BEGIN_FIELDS(qxAABox)
    QX_FIELD_WITH(_min, qxVec3fMetaField, defaultMinCorner)
    QX_FIELD_WITH(_max, qxVec3fMetaField, defaultMaxCorner)
QX_END_FIELDS()
QX_DEFINE_CLASS_WITH(qxAABox, &kBoxOptions)

QX_BEGIN_FIELDS(qxSphere)
    QX_FIELD(_center, qxVec3fMetaField)
    QX_FIELD_WITH(_radius, qxFloatMetaField, defaultMinusOne)
QX_END_FIELDS()
QX_DEFINE_CLASS_WITH(qxSphere, &kSphereOptions)

QX_BEGIN_FIELDS(qxPlane)
    QX_FIELD(_norm, qxVec3fMetaField)
    QX_FIELD(_offset, qxFloatMetaField)
    QX_FIELD_WITH(_octant, qxEnumMetaField, spatialRegionEnum)
QX_END_FIELDS()
QX_DEFINE_CLASS_WITH(qxPlane, &kPlaneOptions)

QX_BEGIN_FIELDS(qxRay)
    QX_FIELD(_pos, qxVec3fMetaField)
    QX_FIELD_WITH(_dir, qxVec3fMetaField, defaultYAxis)
    QX_FIELD(_len, qxFloatMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS_WITH(qxRay, &kQxMathClassOptions)

QX_NO_FIELDS(qxIntersect)
QX_DEFINE_CLASS_WITH(qxIntersect, &kQxMathClassOptions)

// ---------------------------------------------------------- object lists

QX_DEFINE_MATH_ELEMENT_LIST(qxVolumeList, qxVolume)
QX_DEFINE_MATH_ELEMENT_LIST(qxRayList, qxRay)
QX_DEFINE_MATH_ELEMENT_LIST(qxAABoxList, qxAABox)
QX_DEFINE_MATH_ELEMENT_LIST(qxNonRefCountedAABoxList, qxAABox)

// ------------------------------------------------------------- members

void qxAABox::getCorners(qxVec3f* corners) const
{
    // A set bit takes the maximum on its axis, with 4 for x, 2 for y and 1 for z, so corner 5 is
    // maximum x, minimum y, maximum z. getCorner reads its bits the opposite way: entry i here
    // equals its region 7 - i.
    for (int i = 0; i < 8; ++i)
        corners[i].set(i & 4 ? _max.x : _min.x, i & 2 ? _max.y : _min.y, i & 1 ? _max.z : _min.z);
}

void qxAABox::getCorner(int region, qxVec3f* out) const
{
    // An invalid region leaves the output untouched, so callers either preset the vector or check
    // the region themselves.
    if (region < 0 || region > 7)
        return;
    // A region bit marks the axis negative: the corner takes _min there.
    out->set(region & 4 ? _min.x : _max.x, region & 2 ? _min.y : _max.y, region & 1 ? _min.z : _max.z);
}

void qxAABox::empty()
{
    _min.set(kFloatMax, kFloatMax, kFloatMax);
    _max.set(-kFloatMax, -kFloatMax, -kFloatMax);
}

void qxAABox::transform(const qxMatrix44f& matrix)
{
    // An empty box stays empty; the extents taken from its inverted limits would overflow.
    if (boxEmpty(this))
        return;
    // The three edge vectors are carried through the upper 3x3 rows of the matrix without
    // translation, which the corner p alone receives.
    qxVec3f e = _max - _min;
    const float* m = matrix.m;
    qxVec3f r0(m[0] * e.x, m[1] * e.x, m[2] * e.x), r1(m[4] * e.y, m[5] * e.y, m[6] * e.y),
        r2(m[8] * e.z, m[9] * e.z, m[10] * e.z);
    qxVec3f p;
    p.transformPoint(_min, matrix);
    // The edges and p had to be taken from the old bounds before this resets them.
    empty();
    // Each corner is p plus the edges chosen by the bits of i, and the result is the axis-aligned
    // box around all eight. A unit box turned 45 degrees about z becomes about 1.414 wide, so
    // repeated rotations make the box grow.
    for (int i = 0; i < 8; ++i) {
        qxVec3f c = p;
        if (i & 4)
            c.add(r0);
        if (i & 2)
            c.add(r1);
        if (i & 1)
            c.add(r2);
        extendBoxByVec(this, c);
    }
}

void qxSphere::transform(const qxMatrix44f& matrix)
{
    if (_radius < 0)
        return;
    const float* m = matrix.m;
    float largest = 0;
    for (int r = 0; r < 3; ++r) {
        // The squared length of each row is how much the matrix stretches that axis. The largest
        // is used because a sphere cannot stretch unevenly: scales of 1, 2 and 3 triple the
        // radius.
        float l2 = m[r * 4] * m[r * 4] + m[r * 4 + 1] * m[r * 4 + 1] + m[r * 4 + 2] * m[r * 4 + 2];
        largest = std::fmax(largest, l2);
    }
    _radius *= std::sqrt(largest);
    // The copy keeps the source apart from the destination while the point is transformed.
    qxVec3f c = _center;
    _center.transformPoint(c, matrix);
}

void qxPlane::setNormal(float x, float y, float z)
{
    // Double keeps the squares of large components from overflowing. The vector must not be zero,
    // as the division would turn the normal into NaN.
    double length = std::sqrt(double(x) * x + double(y) * y + double(z) * z);
    _norm.set(float(x / length), float(y / length), float(z / length));
    // The box tests choose their corners by _octant, so it has to be refreshed whenever _norm
    // changes.
    _octant = _norm.getSpatialRegion();
}

void qxPlane::setNormal(const qxVec3f& normal) { setNormal(normal.x, normal.y, normal.z); }

void qxPlane::set(const qxVec3f& point, const qxVec3f& normal)
{
    setNormal(normal);
    // Uses the normalized normal, so the call above must come first. The point (0, 5, 0) with
    // normal (0, 2, 0) gives offset 5 rather than 10.
    _offset = _norm.dot(point);
}

void qxPlane::set(const qxVec3f& normal, float offset)
{
    // The offset counts along the unit normal and is not divided by the length of the given one:
    // normal (0, 2, 0) with offset 4 puts the plane at y = 4.
    setNormal(normal);
    _offset = offset;
}

void qxPlane::setFromPoints(const qxVec3f& p1, const qxVec3f& p2, const qxVec3f& p3)
{
    // The order of the points decides which way the normal faces, and with it which side counts as
    // inside.
    _norm.triangleNormal(p1, p2, p3);
    _octant = _norm.getSpatialRegion();
    _offset = _norm.dot(p1);
}

// Steps back along the unit normal by the signed distance, which works from either side of the
// plane.
void qxPlane::projectPoint(const qxVec3f& source, qxVec3f* destination) const
{
    *destination = source - _norm * signedDistance(source);
}

bool qxPlane::intersectRay(const qxRay& ray, qxVec3f* point) const
{
    float d = _norm.dot(ray._dir);
    // A ray this close to parallel has no usable crossing, and the output point is not written.
    if (std::fabs(d) < kTolerance)
        return false;
    // The crossing is stored before the range checks, so the caller gets the point on the infinite
    // line even when the result is false. With the plane at y = 2 and a start at y = 5 heading
    // down, d is -1, the distance is 3 and t is 3.
    float t = -signedDistance(ray._pos) / d;
    *point = ray._pos + ray._dir * t;
    if (t < 0)
        return false;
    // A negative length means a ray without end.
    return ray._len < 0 || t <= ray._len;
}

void qxPlane::transform(const qxMatrix44f& matrix)
{
    // Remembers a point on the plane before the normal changes, as the offset alone cannot be
    // carried through the matrix.
    qxVec3f p = _norm * _offset, n;
    n.transformVector(_norm, matrix);
    // Scale in the matrix changes the normal's length, while the distance tests need it to be 1.
    _norm = n * (1.0f / n.length());
    qxVec3f q;
    q.transformPoint(p, matrix);
    // Measured along the new normal. A plane at y = 2 moved up by 3 carries its point to y = 5,
    // which becomes the offset.
    _offset = _norm.dot(q);
    _octant = _norm.getSpatialRegion();
}

void qxRay::setFromPoints(const qxVec3f& start, const qxVec3f& end)
{
    _pos = start;
    _dir = end - start;
    _len = float(std::sqrt(double(_dir.x) * _dir.x + double(_dir.y) * _dir.y + double(_dir.z) * _dir.z));
    // For ends that practically coincide _dir keeps the raw, tiny difference, which avoids a
    // division by zero. From the origin to (0, 0, 4) the direction becomes (0, 0, 1) and the
    // length 4.
    if (_len > kTolerance)
        _dir.scale(1.0f / _len);
}

void qxRay::transform(const qxMatrix44f& matrix)
{
    // Transforming both ends as points lets scale and rotation show up in the new direction and
    // length. The ends must stay apart, because the length is divided by.
    qxVec3f start, end;
    start.transformPoint(_pos, matrix);
    end.transformPoint(getEnd(), matrix);
    _pos = start;
    _dir = end - start;
    _len = _dir.length();
    _dir.scale(1.0f / _len);
}

float qxRayTriangleIntersection(const qxRay& ray, const qxVec3f& p0, const qxVec3f& p1, const qxVec3f& p2,
                                qxVec3f* hit, qxVec3f* normal, int sides)
{
    // On a hit the result is the distance along the ray. Otherwise it is -2 for a rejected side or
    // no single crossing, -3 for a crossing behind the start or past the length, and -4 for one
    // outside the triangle. The normal is written in every case, the hit point only once the plane
    // is reached in range.
    qxVec3f n;
    n.setCross(p1 - p0, p2 - p0);
    n.normalize();
    *normal = n;
    float b = n.dot(ray._dir);
    if (sides != BOTH_SIDES) {
        // A negative b means the ray runs against the normal and so meets the front, the side from
        // which the corners run counterclockwise in a right-handed system.
        if (sides == FRONT_SIDE && !std::signbit(b))
            return -2;
        if (sides == BACK_SIDE && std::signbit(b))
            return -2;
        // One-sided tests also refuse rays within the tolerance of parallel, whereas the two-sided
        // test refuses only an exact zero or NaN.
        if ((b >= -kTolerance && b <= kTolerance) || std::isnan(b))
            return -2;
    } else if (!(std::fabs(b) > 0)) {
        // Parallel (or NaN) with both sides allowed: no single crossing point.
        return -2;
    }
    // For a triangle in the plane z = 0 facing +z and a ray from z = 3 straight down, b is -1 and
    // t is 3.
    float t = float((ray._pos - p0).dot(n) * (-1.0f / b));
    // Testing the sign bit also turns away negative zero, which a plain comparison with 0 would
    // let through.
    if (std::signbit(t) || t > ray._len)
        return -3;
    qxVec3f h = ray._pos + ray._dir * t;
    *hit = h;
    // The vectors run from the hit point to the corners, and the cross product of each neighboring
    // pair lies along the normal or against it.
    qxVec3f a = p0 - h, bb = p1 - h, c = p2 - h, t1, t2, t3;
    t1.setCross(a, bb);
    t2.setCross(bb, c);
    t3.setCross(c, a);
    // The point is inside when it lies on the same side of all three edges, that is when the signs
    // agree. The signs are compared with each other, so no particular sign is required.
    bool s1 = std::signbit(t1.dot(n)), s2 = std::signbit(t2.dot(n)), s3 = std::signbit(t3.dot(n));
    return (s1 == s2 && s2 == s3) ? t : -4;
}
