// qxObjectStringMap: names to objects, in two parallel counted lists.
#pragma once

#include "qxClass.h"
#include "qxObject.h"

class qxNamedObjectList;
class qxObjectList;

class qxObjectStringMap : public qxObject {
    QX_DECLARE_CLASS(qxObjectStringMap, qxObject)

public:
    // Appends a key named by the text and its object (both lists take references).
    qxResult add(const char* name, qxObject* object);
    int getIndex(const char* name) const;
    qxObject* get(const char* name) const;
    int getCount() const;
    qxObject* getObjectAt(int index) const;
    const char* getNameAt(int index) const;
    qxResult remove(const char* name);
    // Swap removal: the last pair moves into index.
    void removeAt(int index);
    void clear();

    // Fields, in order.
    qxNamedObjectList* _names;
    qxObjectList* _data;
};
