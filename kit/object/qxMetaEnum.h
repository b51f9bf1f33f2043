// qxMetaEnum: a registered enumeration, its value names and values.
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxObject.h"
#include "qxStringRef.h"

class qxStringRefList;
class qxIntList;

class qxMetaEnum : public qxObject {
    QX_DECLARE_CLASS(qxMetaEnum, qxObject)

public:
    // Creates the enum in the meta pool and lists it in the core; names may hold nulls.
    static qxMetaEnum* registerEnum(const char* name, const char* const* valueNames, const int* values, int count);

    // kSuccess with the value of the first entry named exactly so, else kFailure.
    qxResult findValue(const char* name, int* value) const;
    // Counted pooled names (the caller releases them); null when absent.
    qxStringRef getNameOfValue(int value) const;
    qxStringRef getName(int index) const;
    int getValue(int index) const;
    int getCount() const;
    const char* getEnumName() const { return _name.c_str(); }

    // Fields: the name, the value names (an entry may be the null string) and
    // the values, the two lists of the same count. The enum holds a count on each list.
    qxStringRef _name;
    qxStringRefList* _names;
    qxIntList* _values;
};

// The enumerations of qxMetaField, registered on first use.
qxMetaEnum* qxGetResetTypeEnum();
qxMetaEnum* qxGetCopyTypeEnum();
qxMetaEnum* qxGetIsAlikeCompareTypeEnum();
qxMetaEnum* qxGetFieldTraverseReturnValueEnum();
