/*
 * Brings the math types into the kit's class system and picks the routines they calculate with. A
 * global initialised at load time puts qxRegisterMathClasses on the core's start-up list; when
 * that runs, the first class registration enters qxMathInit as its prerequisite. qxMathInit
 * registers the morphing and blending holders, whose registrations read GFX settings and fill
 * slots of the shared routine table, and then picks the matrix multiply. The enumerations are
 * separate: they are created on demand and cached in gEnums, and a cached pointer is checked
 * against the core's list before it is used again.
 */
#include "qxMathInit.h"

#include <cstring>

#include "qxCore.h"
#include "qxMathMetaFields.h"
#include "qxMathRoutines.h"
#include "qxMathUtility.h"
#include "qxMetaEnum.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxRegistry.h"
#include "qxVolume.h"

// For classes that need no selection step, dependency list or setup function of their own; the
// prerequisite is the one entry set.
const qxClassOptions kQxMathClassOptions = {&qxMathInit, nullptr, nullptr, nullptr, nullptr, nullptr};

namespace {

// Goes up at the start of qxMathInit and is not lowered again, so the body of qxMathInit runs once
// per process.
bool gMathInitialized = false;

// A GFX setting; its default is not stored.
bool gfxSetting(const char* name, bool defaultValue)
{
    // With no registry the default is the answer. After a failed read the default is put back, so
    // the result does not depend on what getBool left in value.
    qxRegistry* registry = qxGetCoreRegistry();
    bool value = defaultValue;
    if (registry && !registry->getBool(qxRegistry::kGfx, name, &value, defaultValue, false))
        value = defaultValue;
    return value;
}

// Runs when qxVectorMorphing registers, so the setting has to be in the registry by then; changing
// it later does not by itself change the slot.
void selectMorphing()
{
    qxSelectMorphRoutines(&qxGetMathRoutines(), gfxSetting("useSimdMorphing", true), qxGetMathProcessor());
}

void selectBlending()
{
    // Both settings are passed on even when the first is off; how they combine is decided in
    // qxSelectBlendRoutines.
    bool useSimd = gfxSetting("useSimdBlending", true);
    bool forceOneWeight = gfxSetting("forceOneWeightSimd", false);
    qxSelectBlendRoutines(&qxGetMathRoutines(), useSimd, forceOneWeight, qxGetMathProcessor());
}

// The second entry is the selection that the registration runs. The first makes qxMathInit come
// ahead of it even when one of these classes is registered directly.
const qxClassOptions kMorphingOptions = {&qxMathInit, &selectMorphing, nullptr, nullptr, nullptr, nullptr};
const qxClassOptions kBlendingOptions = {&qxMathInit, &selectBlending, nullptr, nullptr, nullptr, nullptr};

// ----------------------------------------------------------- enumerations

struct EnumTable {
    // names and values run in parallel: names[i] belongs to values[i] for i from 0 to count - 1.
    const char* name;
    const char* const* names;
    const int* values;
    int count;
};

// Each name array needs the length and order of the value array after it, as nothing compares the
// two. A name without a value would be left out; a value without a name would make count reach
// past the names.
const char* const kDecompositionNames[] = {
    "QX_MATH_MATRIX_DECOMPOSITION_TRANSLATE_X", "QX_MATH_MATRIX_DECOMPOSITION_TRANSLATE_Y",
    "QX_MATH_MATRIX_DECOMPOSITION_TRANSLATE_Z", "QX_MATH_MATRIX_DECOMPOSITION_ROTATE_X",
    "QX_MATH_MATRIX_DECOMPOSITION_ROTATE_Y",    "QX_MATH_MATRIX_DECOMPOSITION_ROTATE_Z",
    "QX_MATH_MATRIX_DECOMPOSITION_SCALE_X",     "QX_MATH_MATRIX_DECOMPOSITION_SCALE_Y",
    "QX_MATH_MATRIX_DECOMPOSITION_SCALE_Z",     "QX_MATH_MATRIX_DECOMPOSITION_SHEAR_XY",
    "QX_MATH_MATRIX_DECOMPOSITION_SHEAR_XZ",    "QX_MATH_MATRIX_DECOMPOSITION_SHEAR_YZ"};
const int kDecompositionValues[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const char* const kColorspaceNames[] = {"QX_MATH_COLORSPACE_FORMAT_ABGR", "QX_MATH_COLORSPACE_FORMAT_RGBA",
                                        "QX_MATH_COLORSPACE_FORMAT_ARGB", "QX_MATH_COLORSPACE_FORMAT_BGR",
                                        "QX_MATH_COLORSPACE_FORMAT_RGB",  "QX_MATH_COLORSPACE_FORMAT_HSV",
                                        "QX_MATH_COLORSPACE_FORMAT_BGRA"};
const int kColorspaceValues[] = {0, 1, 2, 3, 4, 5, 6};
const char* const kPlanarNames[] = {"QX_MATH_PLANAR_REGION_XP_YP", "QX_MATH_PLANAR_REGION_XP_YN",
                                    "QX_MATH_PLANAR_REGION_XN_YP", "QX_MATH_PLANAR_REGION_XN_YN"};
const int kPlanarValues[] = {0, 1, 2, 3};
const char* const kSpatialNames[] = {"QX_MATH_SPATIAL_REGION_XP_YP_ZP", "QX_MATH_SPATIAL_REGION_XP_YP_ZN",
                                     "QX_MATH_SPATIAL_REGION_XP_YN_ZP", "QX_MATH_SPATIAL_REGION_XP_YN_ZN",
                                     "QX_MATH_SPATIAL_REGION_XN_YP_ZP", "QX_MATH_SPATIAL_REGION_XN_YP_ZN",
                                     "QX_MATH_SPATIAL_REGION_XN_YN_ZP", "QX_MATH_SPATIAL_REGION_XN_YN_ZN"};
const int kSpatialValues[] = {0, 1, 2, 3, 4, 5, 6, 7};
const char* const kContainmentNames[] = {"QX_MATH_CONTAINMENT_RESULTS_NONE", "QX_MATH_CONTAINMENT_RESULTS_PARTIAL",
                                         "QX_MATH_CONTAINMENT_RESULTS_ALL"};
const int kContainmentValues[] = {0, 1, 2};
const char* const kSidesNames[] = {"FRONT_SIDE", "BACK_SIDE", "BOTH_SIDES"};
const int kSidesValues[] = {0, 1, 2};

// The prefix picks both arrays, so kPlanar stands for kPlanarNames and kPlanarValues. The count
// comes from the values: 16 bytes of 4-byte ints give 4.
#define QX_MATH_ENUM(name, prefix) {name, prefix##Names, prefix##Values, int(sizeof prefix##Values / sizeof(int))}
// The getters pass a row's position here to mathEnum, so a new row belongs at the end; one put in
// between would shift the enums behind it.
const EnumTable kEnums[] = {
    QX_MATH_ENUM("QX_MATH_MATRIX_DECOMPOSITION", kDecomposition),
    QX_MATH_ENUM("QX_MATH_COLORSPACE_FORMAT", kColorspace),
    QX_MATH_ENUM("QX_MATH_PLANAR_REGION", kPlanar),
    QX_MATH_ENUM("QX_MATH_SPATIAL_REGION", kSpatial),
    QX_MATH_ENUM("QX_MATH_CONTAINMENT_RESULTS", kContainment),
    QX_MATH_ENUM("ISET_SIDES", kSides),
};
#undef QX_MATH_ENUM
constexpr int kEnumCount = int(sizeof kEnums / sizeof kEnums[0]);
// One cached pointer per row of kEnums, null until that enum is first asked for.
qxMetaEnum* gEnums[kEnumCount];

// An enum stays valid while the core's enum list holds it; after a shut-down
// it is registered again.
bool stillRegistered(const qxMetaEnum* metaEnum)
{
    // Compares addresses without reading through metaEnum, since after a shut-down the object it
    // pointed to may be gone.
    for (int i = 0; i < qxGetMetaEnumCount(); ++i)
        if (qxGetMetaEnumByIndex(i) == metaEnum)
            return true;
    return false;
}

qxMetaEnum* mathEnum(int which)
{
    // With no meta system there is no list to search or register in, so the answer is null and
    // callers have to allow for it.
    if (!qxMetaSystemExists())
        return nullptr;
    // A reference, so that the assignment below renews the cache entry itself and not a local
    // copy.
    qxMetaEnum*& slot = gEnums[which];
    if (!slot || !stillRegistered(slot)) {
        const EnumTable& t = kEnums[which];
        slot = qxMetaEnum::registerEnum(t.name, t.names, t.values, t.count);
    }
    return slot;
}

// The kit start-up registers the math classes in every program that uses them.
const bool gStartUpInstalled = (qxMathInstallStartUp(), true);

}  // namespace

qxMetaEnum* qxGetMatrixDecompositionEnum() { return mathEnum(0); }
qxMetaEnum* qxGetColorspaceFormatEnum() { return mathEnum(1); }
qxMetaEnum* qxGetPlanarRegionEnum() { return mathEnum(2); }
qxMetaEnum* qxGetSpatialRegionEnum() { return mathEnum(3); }
qxMetaEnum* qxGetContainmentResultsEnum() { return mathEnum(4); }
qxMetaEnum* qxGetIsetSidesEnum() { return mathEnum(5); }

QX_NO_FIELDS(qxVectorMorphing)
QX_DEFINE_CLASS_WITH(qxVectorMorphing, &kMorphingOptions)
QX_NO_FIELDS(qxVectorBlending)
QX_DEFINE_CLASS_WITH(qxVectorBlending, &kBlendingOptions)

void qxMathInit()
{
    if (gMathInitialized)
        return;
    // The flag goes up before the work because both registrations below have qxMathInit as
    // prerequisite and come straight back here. With the flag still down they would recurse
    // without end.
    gMathInitialized = true;
    qxVectorMorphing::registerClass();
    qxVectorBlending::registerClass();
    // The multiply has no holder class whose registration could choose it, so its slot is filled
    // here directly.
    qxSelectMultiplyRoutine(&qxGetMathRoutines(), gfxSetting("useSimdAlignedMatrixMultiply", true),
                            qxGetMathProcessor());
}

// Already true while qxMathInit is still registering its two classes, so inside those
// registrations it does not mean that the multiply has been chosen.
bool qxMathIsInitialized() { return gMathInitialized; }

void qxRegisterMathClasses()
{
    // Each value field comes before its array variant, and each list of lists after the list class
    // it holds.
    qxVolumeList::registerClass();
    qxVolume::registerClass();
    // qxMathInit has already registered these two as the prerequisite of an earlier class, so here
    // they normally find nothing to do.
    qxVectorMorphing::registerClass();
    qxVectorBlending::registerClass();
    qxVec4ucMetaField::registerClass();
    qxVec4ucArrayMetaField::registerClass();
    qxVec4fMetaField::registerClass();
    qxVec4fArrayMetaField::registerClass();
    qxVec4dMetaField::registerClass();
    qxVec4dArrayMetaField::registerClass();
    qxVec3ucMetaField::registerClass();
    qxVec3ucArrayMetaField::registerClass();
    qxVec3fMetaField::registerClass();
    qxVec3fArrayMetaField::registerClass();
    qxVec3dMetaField::registerClass();
    qxVec3dArrayMetaField::registerClass();
    qxVec2fMetaField::registerClass();
    qxVec2fArrayMetaField::registerClass();
    qxVec2dMetaField::registerClass();
    qxVec2dArrayMetaField::registerClass();
    qxSphere::registerClass();
    qxRay::registerClass();
    qxRayList::registerClass();
    qxPlane::registerClass();
    qxMatrix44fMetaField::registerClass();
    qxMatrix44fArrayMetaField::registerClass();
    qxMatrix44dMetaField::registerClass();
    qxMatrix44dArrayMetaField::registerClass();
    qxVec2fList::registerClass();
    qxVec2fListList::registerClass();
    qxVec3fList::registerClass();
    qxVec3ucList::registerClass();
    qxVec3fListList::registerClass();
    qxVec4fList::registerClass();
    qxVec4fListList::registerClass();
    qxVec4ucList::registerClass();
    qxQuaternionfList::registerClass();
    qxQuaternionfListList::registerClass();
    qxMatrix44fList::registerClass();
    qxMatrix44fListList::registerClass();
    qxIntersectionFunctionList::registerClass();
    qxExtendByFunctionList::registerClass();
    qxContainsFunctionList::registerClass();
    qxRayIntersectionFunctionList::registerClass();
    qxExtendByRayFunctionList::registerClass();
    qxContainsRayFunctionList::registerClass();
    qxExtendByVecFunctionList::registerClass();
    qxContainsVecFunctionList::registerClass();
    qxTransformFunctionList::registerClass();
    qxEmptyFunctionList::registerClass();
    qxIsEmptyFunctionList::registerClass();
    qxGetCenterFunctionList::registerClass();
    qxIntersect::registerClass();
    qxAABox::registerClass();
    qxAABoxList::registerClass();
    qxNonRefCountedAABoxList::registerClass();
}

void qxRegisterMathVolumeClasses()
{
    // A subset of qxRegisterMathClasses; a class that one of the two functions has registered is
    // passed over by the other.
    qxVolume::registerClass();
    qxPlane::registerClass();
    qxAABox::registerClass();
    qxSphere::registerClass();
    qxRay::registerClass();
}

void qxMathInstallStartUp()
{
    // The utility classes that stand on the math types register with the rest of the utility library.
    qxMathUtilityInstall();
    // No math class is registered at this point. The call comes from a global's initialiser, and
    // the core runs the stored function later, at its start-up.
    qxCoreAddStartUpRegistration(&qxRegisterMathClasses);
}
