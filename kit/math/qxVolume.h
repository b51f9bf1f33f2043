// Bounding volumes (boxes, spheres, half-spaces) and rays. The twelve volume
// operations are not virtual: each is a table of routines held in a function
// list, indexed by the volume type id (the _id of the class's meta object) or
// by the ordered pair of two ids, so a new volume class adds its routines
// without touching the others. Combinations without a routine answer neutral
// defaults (false, NONE, true for isEmpty, no change).
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxDataList.h"
#include "qxMathTypes.h"
#include "qxObject.h"
#include "qxObjectList.h"

class qxRay;
class qxVolume;
class qxVolumeList;

class qxVolume : public qxObject {
    QX_DECLARE_CLASS(qxVolume, qxObject)

public:
    void getCenter(qxVec3f* out);
    bool isEmpty();
    void empty();
    void transform(const qxMatrix44f& matrix);
    int containsVec(const qxVec3f& v);
    void extendByVec(const qxVec3f& v);
    void extendByVecs(const qxVec3f* vectors, int count);
    int containsRay(const qxRay& ray);
    void extendByRay(const qxRay& ray);
    bool rayIntersection(const qxRay& ray);
    // How much of the other volume lies inside this one.
    int contains(qxVolume* other);
    // This volume grows to enclose the other.
    void extendBy(qxVolume* other);
    bool intersection(qxVolume* other);

    // A new list (one count, the caller's) with one new instance of every
    // direct subclass, in the order of the meta object's children.
    static void createInstanceOfEachType(qxVolumeList** out, qxMemoryPool* pool);

    // The type id of this volume's class: that of its direct qxVolume
    // subclass (a further subclass shares its ancestor's routines); -1 when none.
    int getTypeId() const;
    static int typeIdOf(const qxMetaObject* meta);
};

class qxAABox : public qxVolume {
    QX_DECLARE_CLASS(qxAABox, qxVolume)

public:
    // Corner i: x from _max when bit 2 is set, y by bit 1, z by bit 0.
    void getCorners(qxVec3f* corners) const;
    // _max on the axes the region marks positive; out unchanged for a region outside 0 to 7.
    void getCorner(int region, qxVec3f* out) const;
    void empty();
    void transform(const qxMatrix44f& matrix);

    qxVec3f _min;
    qxVec3f _max;
};

class qxSphere : public qxVolume {
    QX_DECLARE_CLASS(qxSphere, qxVolume)

public:
    void transform(const qxMatrix44f& matrix);

    qxVec3f _center;
    float _radius;
};

// The closed half-space _norm . v <= _offset.
class qxPlane : public qxVolume {
    QX_DECLARE_CLASS(qxPlane, qxVolume)

public:
    void setNormal(float x, float y, float z);
    void setNormal(const qxVec3f& normal);
    void set(const qxVec3f& point, const qxVec3f& normal);
    void set(const qxVec3f& normal, float offset);
    void setFromPoints(const qxVec3f& p1, const qxVec3f& p2, const qxVec3f& p3);
    float signedDistance(const qxVec3f& v) const { return _norm.dot(v) - _offset; }
    void projectPoint(const qxVec3f& source, qxVec3f* destination) const;
    bool intersectRay(const qxRay& ray, qxVec3f* point) const;
    void transform(const qxMatrix44f& matrix);

    qxVec3f _norm;
    float _offset;
    int32_t _octant;
};

// The segment from _pos to _pos + _dir x _len (a negative _len is unbounded
// for the plane's intersectRay).
class qxRay : public qxObject {
    QX_DECLARE_CLASS(qxRay, qxObject)

public:
    void setFromPoints(const qxVec3f& start, const qxVec3f& end);
    void transform(const qxMatrix44f& matrix);
    qxVec3f getEnd() const { return _pos + _dir * _len; }

    qxVec3f _pos;
    qxVec3f _dir;
    float _len;
};

class qxIntersect : public qxObject {
    QX_DECLARE_CLASS(qxIntersect, qxObject)
};

// The distance along the ray's direction to the triangle, or -2 (rejected by
// the sides rule, or parallel), -3 (behind the start or beyond _len), -4
// (outside the triangle). The normal is always written, the hit point on a hit
// within the segment.
float qxRayTriangleIntersection(const qxRay& ray, const qxVec3f& p0, const qxVec3f& p1, const qxVec3f& p2,
                                qxVec3f* hit, qxVec3f* normal, int sides);

QX_DECLARE_OBJECT_LIST(qxVolumeList, qxVolume)
QX_DECLARE_OBJECT_LIST(qxRayList, qxRay)
QX_DECLARE_OBJECT_LIST(qxAABoxList, qxAABox)
QX_DECLARE_NON_COUNTED_OBJECT_LIST(qxNonRefCountedAABoxList, qxAABox)

// ------------------------------------------------------------ function lists

typedef void (*qxGetCenterFunction)(qxVolume* volume, qxVec3f* out);
typedef bool (*qxIsEmptyFunction)(qxVolume* volume);
typedef void (*qxEmptyFunction)(qxVolume* volume);
typedef void (*qxTransformFunction)(qxVolume* volume, const qxMatrix44f* matrix);
typedef int (*qxContainsVecFunction)(qxVolume* volume, const qxVec3f* v);
typedef void (*qxExtendByVecFunction)(qxVolume* volume, const qxVec3f* v);
typedef int (*qxContainsRayFunction)(qxVolume* volume, const qxRay* ray);
typedef void (*qxExtendByRayFunction)(qxVolume* volume, const qxRay* ray);
typedef bool (*qxRayIntersectionFunction)(qxVolume* volume, const qxRay* ray);
typedef int (*qxContainsFunction)(qxVolume* volume, qxVolume* other);
typedef void (*qxExtendByFunction)(qxVolume* volume, qxVolume* other);
typedef bool (*qxIntersectionFunction)(qxVolume* volume, qxVolume* other);

// Entry of the ordered pair (a, b) in a pair list: a² + b when a >= b, else
// b² + 2b - a; the pairs whose larger id is k fill entries k² to (k + 1)² - 1.
inline int qxVolumePairIndex(int a, int b) { return a >= b ? a * a + b : b * b + 2 * b - a; }

// The slot of each list in the library's table, in the order the lists are created.
enum qxVolumeFunctionSlot {
    kRayIntersectionSlot, kExtendByRaySlot, kContainsRaySlot, kExtendByVecSlot, kContainsVecSlot, kEmptySlot,
    kIsEmptySlot, kTransformSlot, kGetCenterSlot, kIntersectionSlot, kExtendBySlot, kContainsSlot,
    kVolumeFunctionSlotCount
};

// The one list of each class (null before qxVolume registered and after shut-down).
qxDataList* qxGetVolumeFunctionList(int slot);

#define QX_DECLARE_VOLUME_FUNCTION_LIST(X, F)                                       \
    class X : public qxDataListOf<F> {                                               \
        QX_DECLARE_CLASS(X, qxDataListOf<F>)                                         \
    public:                                                                          \
        static F get(const qxMetaObject* meta);                                      \
        static void set(const qxMetaObject* meta, F routine);                        \
        static F defaultRoutine();                                                   \
    };
#define QX_DECLARE_VOLUME_PAIR_FUNCTION_LIST(X, F)                                  \
    class X : public qxDataListOf<F> {                                               \
        QX_DECLARE_CLASS(X, qxDataListOf<F>)                                         \
    public:                                                                          \
        static F get(const qxMetaObject* a, const qxMetaObject* b);                  \
        static void set(const qxMetaObject* a, const qxMetaObject* b, F routine);    \
        static F defaultRoutine();                                                   \
    };

QX_DECLARE_VOLUME_FUNCTION_LIST(qxGetCenterFunctionList, qxGetCenterFunction)
QX_DECLARE_VOLUME_FUNCTION_LIST(qxIsEmptyFunctionList, qxIsEmptyFunction)
QX_DECLARE_VOLUME_FUNCTION_LIST(qxEmptyFunctionList, qxEmptyFunction)
QX_DECLARE_VOLUME_FUNCTION_LIST(qxTransformFunctionList, qxTransformFunction)
QX_DECLARE_VOLUME_FUNCTION_LIST(qxContainsVecFunctionList, qxContainsVecFunction)
QX_DECLARE_VOLUME_FUNCTION_LIST(qxExtendByVecFunctionList, qxExtendByVecFunction)
QX_DECLARE_VOLUME_FUNCTION_LIST(qxContainsRayFunctionList, qxContainsRayFunction)
QX_DECLARE_VOLUME_FUNCTION_LIST(qxExtendByRayFunctionList, qxExtendByRayFunction)
QX_DECLARE_VOLUME_FUNCTION_LIST(qxRayIntersectionFunctionList, qxRayIntersectionFunction)
QX_DECLARE_VOLUME_PAIR_FUNCTION_LIST(qxContainsFunctionList, qxContainsFunction)
QX_DECLARE_VOLUME_PAIR_FUNCTION_LIST(qxExtendByFunctionList, qxExtendByFunction)
QX_DECLARE_VOLUME_PAIR_FUNCTION_LIST(qxIntersectionFunctionList, qxIntersectionFunction)

#undef QX_DECLARE_VOLUME_FUNCTION_LIST
#undef QX_DECLARE_VOLUME_PAIR_FUNCTION_LIST
