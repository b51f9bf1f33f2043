// How the typed lists describe their element block to the field machinery.
#pragma once

class qxMetaField;
class qxMetaObject;

// The prototype of a field class, registering the class first when needed.
template <class F>
qxMetaField* qxListElementPrototype()
{
    qxMetaField* prototype = F::prototype();
    if (!prototype) {
        F::registerClass();
        prototype = F::prototype();
    }
    return prototype;
}

// Replaces a list class's inherited _data field by its own, whose element
// type is the given prototype (the parent keeps its field).
void qxRedeclareListData(qxMetaObject* meta, qxMetaField* elementPrototype, bool refCounted);
