/*
 * Maps names to objects with two lists kept in step: position i of one holds the key, position i
 * of the other its object. Name lookups scan the keys from the front, and removal by name finds
 * the index first. The count comes from the key list alone, so a change to one list must be
 * matched in the other.
 */
#include "qxObjectStringMap.h"

#include <cstring>

#include "qxMetaObject.h"
#include "qxNamedObject.h"
#include "qxObjectList.h"
#include "qxTypedMetaFields.h"

namespace {

void ownedNames(qxMetaField* field)
{
    qxObjectRefMetaField* ref = static_cast<qxObjectRefMetaField*>(field);
    ref->_construct = true;
    ref->_metaObject = qxNamedObjectList::getMetaObject();
}

void ownedObjects(qxMetaField* field)
{
    qxObjectRefMetaField* ref = static_cast<qxObjectRefMetaField*>(field);
    ref->_construct = true;
    ref->_metaObject = qxObjectList::getMetaObject();
}

}  // namespace

QX_BEGIN_FIELDS(qxObjectStringMap)
    QX_FIELD_WITH(_names, qxObjectRefMetaField, ownedNames)
    QX_FIELD_WITH(_data, qxObjectRefMetaField, ownedObjects)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxObjectStringMap)

qxResult qxObjectStringMap::add(const char* name, qxObject* object)
{
    if (!_names || !_data)
        return kFailure;
    qxNamedObject* key = qxNamedObject::instantiateFromPool(getMemoryPool());
    if (!key)
        return kFailure;
    key->setName(name);
    int index = _names->append(key);
    // Gives up the creation reference; the key then lives by the list's reference, or goes away
    // when the append failed.
    key->unref();
    if (index < 0)
        return kFailure;
    if (_data->append(object) < 0) {
        // Takes the key out again, so that both lists keep the same length.
        _names->removeAt(index);
        return kFailure;
    }
    return kSuccess;
}

int qxObjectStringMap::getIndex(const char* name) const
{
    if (!_names)
        return -1;
    for (int i = 0; i < _names->_count; ++i) {
        qxNamedObject* key = static_cast<qxNamedObject*>(_names->get(i));
        const char* keyName = key ? key->_name.get() : nullptr;
        // Comparing the pointers first lets a null name match a key without a name. With duplicate
        // names the first one wins.
        if (keyName == name || (keyName && name && std::strcmp(keyName, name) == 0))
            return i;
    }
    return -1;
}

qxObject* qxObjectStringMap::get(const char* name) const
{
    int index = getIndex(name);
    return index < 0 ? nullptr : _data->get(index);
}

int qxObjectStringMap::getCount() const { return _names ? _names->_count : 0; }

qxObject* qxObjectStringMap::getObjectAt(int index) const { return _data->get(index); }

const char* qxObjectStringMap::getNameAt(int index) const
{
    qxNamedObject* key = static_cast<qxNamedObject*>(_names->get(index));
    return key ? key->_name.get() : nullptr;
}

qxResult qxObjectStringMap::remove(const char* name)
{
    int index = getIndex(name);
    if (index < 0)
        return kFailure;
    removeAt(index);
    return kSuccess;
}

void qxObjectStringMap::removeAt(int index)
{
    int last = _names->_count - 1;
    if (index < 0 || index > last)
        return;
    // With four pairs, removing index 1 copies pair 3 over it and cuts both counts to 3, so order
    // is not kept.
    if (index != last) {
        _names->set(index, _names->get(last));
        _data->set(index, _data->get(last));
    }
    _names->setCount(last);
    _data->setCount(last);
}

void qxObjectStringMap::clear()
{
    if (_names)
        _names->clear();
    if (_data)
        _data->clear();
}
