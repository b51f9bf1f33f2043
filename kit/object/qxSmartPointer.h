// qxSmartPointer: holds one kit object and owns one reference on it.
#pragma once

#include "qxObject.h"

class qxSmartPointer {
public:
    qxSmartPointer() : _object(nullptr) {}
    // Takes a reference on the object.
    explicit qxSmartPointer(qxObject* object) : _object(object)
    {
        if (_object)
            _object->ref();
    }
    qxSmartPointer(const qxSmartPointer& other) : qxSmartPointer(other._object) {}
    ~qxSmartPointer()
    {
        if (_object)
            _object->unref();
    }
    // The new object gains its reference before the old one loses its own,
    // so assigning the held object to itself is safe.
    qxSmartPointer& operator=(qxObject* object)
    {
        if (object)
            object->ref();
        qxObject* old = _object;
        _object = object;
        if (old)
            old->unref();
        return *this;
    }
    qxSmartPointer& operator=(const qxSmartPointer& other) { return *this = other._object; }

    qxObject* get() const { return _object; }
    template <class T>
    T* getAs() const
    {
        return static_cast<T*>(_object);
    }
    qxObject* operator->() const { return _object; }
    explicit operator bool() const { return _object != nullptr; }

private:
    qxObject* _object;
};
