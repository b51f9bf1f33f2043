// The math library's start-up: the once-only qxMathInit that every math
// class registration runs first (it chooses the routine slots, see
// qxMathRoutines.h), the registration of every math class in its fixed order,
// and the library's enumerations.
#pragma once

#include "qxClass.h"
#include "qxObject.h"

class qxMetaEnum;

// Once per process: registers qxVectorMorphing and qxVectorBlending (whose
// registrations choose the morph and blend slots) and chooses the aligned
// multiply from "useSimdAlignedMatrixMultiply" (GFX section, default true).
void qxMathInit();
bool qxMathIsInitialized();

// Every math class, in the library's order; a second call registers nothing.
void qxRegisterMathClasses();
// qxVolume, qxPlane, qxAABox, qxSphere and qxRay.
void qxRegisterMathVolumeClasses();
// Makes the kit start-up register the math classes (with the other start-up
// classes, before any second thread exists).
void qxMathInstallStartUp();

// The enumerations (created on first call; the same object afterwards while
// the kit runs).
qxMetaEnum* qxGetMatrixDecompositionEnum();
qxMetaEnum* qxGetColorspaceFormatEnum();
qxMetaEnum* qxGetPlanarRegionEnum();
qxMetaEnum* qxGetSpatialRegionEnum();
qxMetaEnum* qxGetContainmentResultsEnum();
qxMetaEnum* qxGetIsetSidesEnum();

// The routine holders: registering each runs its selection.
class qxVectorMorphing : public qxObject {
    QX_DECLARE_CLASS(qxVectorMorphing, qxObject)
};
class qxVectorBlending : public qxObject {
    QX_DECLARE_CLASS(qxVectorBlending, qxObject)
};

// The options every math class registers with (qxMathInit as prerequisite).
struct qxClassOptions;
extern const qxClassOptions kQxMathClassOptions;

// A math list class of Element objects: registered after Element, answering
// Element's class as its element class.
#define QX_DEFINE_MATH_ELEMENT_LIST(X, Element)                                                 \
    QX_NO_FIELDS(X)                                                                              \
    namespace {                                                                                  \
    void (*const X##Dependencies[])() = {&Element::registerClass, nullptr};                      \
    const qxClassOptions X##Options = {&qxMathInit, nullptr, X##Dependencies, nullptr, nullptr, nullptr}; \
    }                                                                                            \
    QX_DEFINE_CLASS_WITH(X, &X##Options)                                                         \
    qxMetaObject* X::getElementMetaObject() { return Element::getMetaObject(); }
