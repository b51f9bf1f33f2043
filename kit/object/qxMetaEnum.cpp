/*
 * Keeps named enumerations as objects of the meta system, in two lists side by side: position i
 * holds a value's name in one and the value in the other. registerEnum fills both lists in step
 * and hands the finished enum to the core, and the lookups walk them by position. The accessors at
 * the end register the enumerations of qxMetaField on first use, and again once the meta system no
 * longer holds the enum they remember.
 */
#include "qxMetaEnum.h"

#include <cstring>

#include "qxMemoryPool.h"
#include "qxMetaField.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxReport.h"
#include "qxStringRefList.h"
#include "qxTypedMetaFields.h"

namespace {

// The direct instance function is what qxMetaObject falls back on to create an enum while the core
// is not yet registered.
const qxClassOptions kMetaEnumOptions = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                         &qxDirectInstanceFunction<qxMetaEnum>};

// The lists are counted references; their classes register on the first enum.
void nameList(qxMetaField* field)
{
    static_cast<qxObjectRefMetaField*>(field)->_metaObject = qxStringRefList::placeholderMetaObject();
}

void valueList(qxMetaField* field)
{
    static_cast<qxObjectRefMetaField*>(field)->_metaObject = qxIntList::placeholderMetaObject();
}

}  // namespace

QX_BEGIN_FIELDS(qxMetaEnum)
    QX_FIELD(_name, qxStringMetaField)
    QX_FIELD_WITH(_names, qxObjectRefMetaField, nameList)
    QX_FIELD_WITH(_values, qxObjectRefMetaField, valueList)
QX_END_FIELDS()
QX_DEFINE_CLASS_WITH(qxMetaEnum, &kMetaEnumOptions)

qxMetaEnum* qxMetaEnum::registerEnum(const char* name, const char* const* valueNames, const int* values, int count)
{
    if (count < 0)
        count = 0;
    qxMemoryPool* pool = qxGetMetaPool();
    qxMetaEnum* e = static_cast<qxMetaEnum*>(qxMetaObject::createInstanceOf(getMetaObject(), pool));
    if (!e)
        return nullptr;
    e->_name.assign(name);
    // The enum's own counts on its lists (the field passes release them).
    e->_names = qxStringRefList::instantiateFromPool(pool);
    e->_values = qxIntList::instantiateFromPool(pool);
    bool made = e->_names && e->_values;
    // Each pass appends to both lists, and a negative result from either ends the loop, so lists
    // of unequal length do not reach the core.
    for (int i = 0; made && i < count; ++i)
        made = e->_names->appendText(valueNames ? valueNames[i] : nullptr) >= 0 &&
               e->_values->append(values ? values[i] : 0) >= 0;
    if (!made) {
        qxReportError("The enumeration %s could not be created", name ? name : "");
        e->unref();
        return nullptr;
    }
    qxAddMetaEnumToCore(e);
    return e;
}

// Gives 0 while either list is missing, which keeps the loops and range checks below from touching
// a null list.
int qxMetaEnum::getCount() const { return _names && _values ? _values->getCount() : 0; }

// A null value pointer asks just whether the name exists; on failure *value is left as it was.
qxResult qxMetaEnum::findValue(const char* name, int* value) const
{
    if (!name)
        return kFailure;
    for (int i = 0, n = getCount(); i < n; ++i) {
        const char* text = _names->getText(i);
        if (text && std::strcmp(text, name) == 0) {
            if (value)
                *value = _values->get(i);
            return kSuccess;
        }
    }
    return kFailure;
}

// When two names share a value, the one registered first is returned.
qxStringRef qxMetaEnum::getNameOfValue(int value) const
{
    for (int i = 0, n = getCount(); i < n; ++i)
        if (_values->get(i) == value)
            return _names->get(i).copyConstruct();
    return qxStringRef::null();
}

qxStringRef qxMetaEnum::getName(int index) const
{
    if (index < 0 || index >= getCount())
        return qxStringRef::null();
    return _names->get(index).copyConstruct();
}

// An index out of range gives 0, which cannot be told from an entry whose value is 0; compare with
// getCount first.
int qxMetaEnum::getValue(int index) const { return index >= 0 && index < getCount() ? _values->get(index) : 0; }

// The enumerations of qxMetaField. Each is registered once and kept; the
// kit's teardown releases the registered enums.
#define QX_FIELD_ENUM(function, enumName, ...)                                                   \
    qxMetaEnum* function()                                                                       \
    {                                                                                            \
        static qxMetaEnum* registered = nullptr;                                                 \
        static const char* const names[] = {__VA_ARGS__};                                        \
        if (!registered || !qxMetaSystemExists() || qxFindMetaEnum(enumName) != registered) {    \
            int values[sizeof names / sizeof names[0]];                                          \
            for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)                          \
                values[i] = int(i);                                                              \
            registered = qxMetaEnum::registerEnum(enumName, names, values, int(sizeof names / sizeof names[0])); \
        }                                                                                        \
        return registered;                                                                       \
    }

// Names stand in the order of the enumerators, since the macro gives each name its position as its
// value: kCopyByReset is fourth in its list and gets 3, as in qxMetaField::CopyType. A new
// enumerator must be added at the same place in both.
QX_FIELD_ENUM(qxGetResetTypeEnum, "ResetType", "kResetByValue", "kResetByValueShallow", "kResetByReference",
              "kResetByNoReset")
QX_FIELD_ENUM(qxGetCopyTypeEnum, "CopyType", "kCopyByValue", "kCopyByReference", "kCopyByValueShallow",
              "kCopyByReset", "kCopyByNoCopy")
QX_FIELD_ENUM(qxGetIsAlikeCompareTypeEnum, "IsAlikeCompareType", "kIsAlikeCompareExactly", "kIsAlikeCompareDeep",
              "kIsAlikeCompareShallow", "kIsAlikeCompareNoCompare")
QX_FIELD_ENUM(qxGetFieldTraverseReturnValueEnum, "FieldTraverseReturnValue", "kContinue", "kTerminate")
