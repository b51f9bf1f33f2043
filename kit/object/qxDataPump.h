// Data pumps: one field of one kit object driven from a keyed time series.
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxDirectory.h"
#include "qxDataList.h"
#include "qxObject.h"
#include "qxObjectList.h"
#include "qxStringRef.h"

class qxMetaField;

// Helpers of the pumps, kept here for the vector pumps too.
// Holds value in slot with a count taken; the old one is released.
template <class T>
void qxDataPumpReplaceCounted(T*& slot, T* value)
{
    if (value)
        value->ref();
    if (slot)
        slot->unref();
    slot = value;
}

// The element at a value index of a source's list; false when the index is outside it.
template <class List, class V>
bool qxDataPumpListValue(const List* list, int index, V* out)
{
    if (!list || index < 0 || index >= list->getCount())
        return false;
    *out = list->get(index);
    return true;
}

enum TIME_MODE { TIME_MODE_REPEAT = 0, TIME_MODE_CLAMP = 1, TIME_MODE_BOUNCE = 2, TIME_MODE_LOOP = 3 };

// Key times (ascending, signed 64-bit) and how a time folds into their range.
class qxDataPumpSource : public qxObject {
    QX_DECLARE_CLASS(qxDataPumpSource, qxObject)
public:
    // Takes a count on the list; the range becomes its first to last key.
    void setTimeList(qxLongList* list);
    void setTimeMode(int mode);
    void setTimeDuration(int64_t end);
    // The time mapped into the range and the keys around it. False without keys.
    bool findKeys(int64_t time, int64_t* mapped, int* i0, int64_t* t0, int* i1, int64_t* t1) const;
    int getKeyCount() const { return _timeList ? _timeList->getCount() : 0; }

    qxLongList* _timeList;
    int64_t _timeDuration;
    int32_t _timeMode;
    int64_t _timeStart;
    int32_t _sourceCount;

private:
    int64_t mapTime(int64_t time, bool* backward) const;
};

class qxDataPumpFloatSource : public qxDataPumpSource {
    QX_DECLARE_CLASS(qxDataPumpFloatSource, qxDataPumpSource)
public:
    void setFloatList(qxFloatList* list);
    // The value at a value index; false when the index is outside the list.
    bool getValue(int index, float* out) const;

    qxFloatList* _floatList;
};

class qxDataPumpInterface : public qxObject {
    QX_DECLARE_CLASS(qxDataPumpInterface, qxObject)
public:
    virtual qxMetaField* getValueField() = 0;
    virtual bool evaluate(int64_t time) = 0;
};

class qxDataPumpFloatLinearInterface : public qxDataPumpInterface {
    QX_DECLARE_CLASS(qxDataPumpFloatLinearInterface, qxDataPumpInterface)
public:
    void setSource(qxDataPumpFloatSource* source);
    qxMetaField* getValueField() override;
    bool evaluate(int64_t time) override;

    float _tmp;
    qxDataPumpFloatSource* _source;
};

class qxDataPump : public qxObject {
    QX_DECLARE_CLASS(qxDataPump, qxObject)
public:
    void setDestination(qxObject* object, qxMetaField* field);
    // False (pump unchanged) when the object's class has no such field.
    bool setDestinationByName(qxObject* object, const char* fieldName);
    void setInterface(qxDataPumpInterface* dpi);
    bool update(int64_t time);
    void postProcessRead() override;

    qxObject* _destObj;
    qxMetaField* _destMeta;
    qxStringRef _destMetaClassName;
    qxStringRef _destMetaFieldName;
    qxDataPumpInterface* _dpi;
};

class qxDataPumpList : public qxObjectList {
    QX_DECLARE_CLASS(qxDataPumpList, qxObjectList)
public:
    qxMetaObject* getElementMetaObject() override;
};

class qxDataPumpInfo;

class qxDataPumpManager : public qxObject {
    QX_DECLARE_CLASS(qxDataPumpManager, qxObject)
public:
    bool update(int64_t time);
    void addDataPump(qxDataPump* pump);
    bool removeDataPump(qxDataPump* pump);
    void addDataPumpList(qxDataPumpList* list);
    void removeDataPumpList(qxDataPumpList* list);
    void addDataPumpInfo(qxDataPumpInfo* info);
    void removeDataPumpInfo(qxDataPumpInfo* info);

    qxDataPumpList* _dataPumpList;
};

// Carries a list of pumps in a qxb directory.
class qxDataPumpInfo : public qxInfo {
    QX_DECLARE_CLASS(qxDataPumpInfo, qxInfo)
public:
    qxDataPumpList* getDataPumpList() const { return _dataPumpList; }
    void addDataPump(qxDataPump* pump);
    bool removeDataPump(qxDataPump* pump);
    void addDataPumpList(qxDataPumpList* list);
    void removeDataPumpList(qxDataPumpList* list);

    qxDataPumpList* _dataPumpList;
};
