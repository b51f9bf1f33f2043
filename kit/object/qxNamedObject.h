// qxNamedObject: a kit object with a pooled name, the base of named kit objects.
#pragma once

#include "qxClass.h"
#include "qxObject.h"
#include "qxStringRef.h"

class qxNamedObject : public qxObject {
    QX_DECLARE_CLASS(qxNamedObject, qxObject)

public:
    // Plain construction: no name.
    qxNamedObject() : _name(qxStringRef::null()) {}

    void destruct() override;

    // Interns the text in the default pool and releases the previous name.
    void setName(const char* name);
    const char* getName() const { return _name.c_str(); }

    qxStringRef _name;
};
