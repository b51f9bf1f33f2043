#include "qxMetaEnum.h"

#include <cstring>

#include "qxMemoryPool.h"
#include "qxMetaField.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxReport.h"

namespace {
const qxClassOptions kMetaEnumOptions = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                         &qxDirectInstanceFunction<qxMetaEnum>};
}

QX_BEGIN_FIELDS(qxMetaEnum)
    QX_FIELD_BY_NAME(_name, "qxStringMetaField", nullptr)
    QX_FIELD_BY_NAME(_count, "qxIntMetaField", nullptr)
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
    e->_count = 0;
    e->_names = static_cast<qxStringRef*>(qxCallocInPool(uint64_t(count ? count : 1), sizeof(qxStringRef), pool));
    e->_values = static_cast<int*>(qxCallocInPool(uint64_t(count ? count : 1), sizeof(int), pool));
    if (!e->_names || !e->_values) {
        e->unref();
        return nullptr;
    }
    for (int i = 0; i < count; ++i) {
        e->_names[i] = valueNames && valueNames[i] ? qxStringRef::intern(valueNames[i]) : qxStringRef::null();
        e->_values[i] = values ? values[i] : 0;
    }
    e->_count = count;
    qxAddMetaEnumToCore(e);
    return e;
}

void qxMetaEnum::destruct()
{
    for (int i = 0; i < _count && _names; ++i)
        _names[i].release();
    qxFree(_names);
    qxFree(_values);
    _names = nullptr;
    _values = nullptr;
    _count = 0;
    _name.clear();
    qxObject::destruct();
}

qxResult qxMetaEnum::findValue(const char* name, int* value) const
{
    if (!name)
        return kFailure;
    for (int i = 0; i < _count; ++i)
        if (_names[i]._text && std::strcmp(_names[i]._text, name) == 0) {
            if (value)
                *value = _values[i];
            return kSuccess;
        }
    return kFailure;
}

qxStringRef qxMetaEnum::getNameOfValue(int value) const
{
    for (int i = 0; i < _count; ++i)
        if (_values[i] == value)
            return _names[i].copyConstruct();
    return qxStringRef::null();
}

qxStringRef qxMetaEnum::getName(int index) const
{
    if (index < 0 || index >= _count)
        return qxStringRef::null();
    return _names[index].copyConstruct();
}

int qxMetaEnum::getValue(int index) const { return index >= 0 && index < _count ? _values[index] : 0; }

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

QX_FIELD_ENUM(qxGetResetTypeEnum, "ResetType", "kResetByValue", "kResetByValueShallow", "kResetByReference",
              "kResetByNoReset")
QX_FIELD_ENUM(qxGetCopyTypeEnum, "CopyType", "kCopyByValue", "kCopyByReference", "kCopyByValueShallow",
              "kCopyByReset", "kCopyByNoCopy")
QX_FIELD_ENUM(qxGetIsAlikeCompareTypeEnum, "IsAlikeCompareType", "kIsAlikeCompareExactly", "kIsAlikeCompareDeep",
              "kIsAlikeCompareShallow", "kIsAlikeCompareNoCompare")
QX_FIELD_ENUM(qxGetFieldTraverseReturnValueEnum, "FieldTraverseReturnValue", "kContinue", "kTerminate")
