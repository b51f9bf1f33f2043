// qxMetaEnum: a registered enumeration, its value names and values.
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxObject.h"
#include "qxStringRef.h"

class qxMetaEnum : public qxObject {
    QX_DECLARE_CLASS(qxMetaEnum, qxObject)

public:
    void destruct() override;

    // Creates the enum in the meta pool and lists it in the core; names may hold nulls.
    static qxMetaEnum* registerEnum(const char* name, const char* const* valueNames, const int* values, int count);

    // kSuccess with the value of the first entry named exactly so, else kFailure.
    qxResult findValue(const char* name, int* value) const;
    // Counted pooled names (the caller releases them); null when absent.
    qxStringRef getNameOfValue(int value) const;
    qxStringRef getName(int index) const;
    int getValue(int index) const;
    int getCount() const { return _count; }
    const char* getEnumName() const { return _name.c_str(); }

    // Fields. The name and value lists are plain blocks in the meta pool here:
    // the typed lists (qxStringRefList, qxIntList) take them over once they exist.
    qxStringRef _name;
    qxStringRef* _names;
    int* _values;
    int _count;
};

// The enumerations of qxMetaField, registered on first use.
qxMetaEnum* qxGetResetTypeEnum();
qxMetaEnum* qxGetCopyTypeEnum();
qxMetaEnum* qxGetIsAlikeCompareTypeEnum();
qxMetaEnum* qxGetFieldTraverseReturnValueEnum();
