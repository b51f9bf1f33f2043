/*
 * Exposes the name as a string field and drops its text before the base teardown.
 */
#include "qxNamedObject.h"

#include "qxMetaObject.h"

QX_BEGIN_FIELDS(qxNamedObject)
    QX_FIELD_BY_NAME(_name, "qxStringMetaField", nullptr)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxNamedObject)

void qxNamedObject::destruct()
{
    _name.clear();
    qxObject::destruct();
}

void qxNamedObject::setName(const char* name) { _name.assign(name); }
