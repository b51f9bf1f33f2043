// Data pumps of 3- and 4-float vectors: sources of keyed vectors, linear
// interfaces for both and a cubic Bezier interface for 4-vectors.
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxDataPump.h"
#include "qxMathMetaFields.h"
#include "qxMathTypes.h"

class qxDataPumpVec3fSource : public qxDataPumpSource {
    QX_DECLARE_CLASS(qxDataPumpVec3fSource, qxDataPumpSource)
public:
    void setVec3fList(qxVec3fList* list);
    // False when the index is outside the list.
    bool getValue(int index, qxVec3f* out) const;

    qxVec3fList* _v3fList;
};

class qxDataPumpVec4fSource : public qxDataPumpSource {
    QX_DECLARE_CLASS(qxDataPumpVec4fSource, qxDataPumpSource)
public:
    void setVec4fList(qxVec4fList* list);
    bool getValue(int index, qxVec4f* out) const;

    qxVec4fList* _v4fList;
};

class qxDataPumpVec3fLinearInterface : public qxDataPumpInterface {
    QX_DECLARE_CLASS(qxDataPumpVec3fLinearInterface, qxDataPumpInterface)
public:
    void setSource(qxDataPumpVec3fSource* source);
    qxMetaField* getValueField() override;
    bool evaluate(int64_t time) override;

    qxVec3f _tmp;
    qxDataPumpVec3fSource* _source;
};

class qxDataPumpVec4fLinearInterface : public qxDataPumpInterface {
    QX_DECLARE_CLASS(qxDataPumpVec4fLinearInterface, qxDataPumpInterface)
public:
    void setSource(qxDataPumpVec4fSource* source);
    qxMetaField* getValueField() override;
    bool evaluate(int64_t time) override;

    qxVec4f _tmp;
    qxDataPumpVec4fSource* _source;
};

// Cubic Bezier over the four control points stored from value index
// key x _sourceCount; key intervals must stay below 2^31 time units.
class qxDataPumpVec4fBezierInterface : public qxDataPumpInterface {
    QX_DECLARE_CLASS(qxDataPumpVec4fBezierInterface, qxDataPumpInterface)
public:
    void setSource(qxDataPumpVec4fSource* source);
    qxMetaField* getValueField() override;
    bool evaluate(int64_t time) override;

    qxVec4f _tmp;
    qxDataPumpVec4fSource* _source;
};

