// Objects that a file gives for a counted field are of whatever class the
// file says: a field whose object is not of the class its owner uses is
// released and left empty.
#pragma once

#include "qxObject.h"

template <class T>
void qxDropIfNotOfType(T*& member)
{
    qxObject* object = reinterpret_cast<qxObject*>(member);
    if (object && !object->isOfType(T::getMetaObject())) {
        member = nullptr;
        object->unref();
    }
}
