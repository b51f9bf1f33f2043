/*
 * Keeps declared pairs, a value order computed from them and the object list in step. Adding a
 * pair runs computeOrder, which sorts the paired values topologically, and then reorderObjects,
 * which rebuilds the object list by what the first wrote. Taking pairs away cannot make a valid
 * order invalid, so the order is worked out again after a removal only while the cycle flag is
 * set. Values are compared as addresses and need not stand in the object list.
 */
#include "qxDependencyOrderedList.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "qxDataList.h"
#include "qxMetaObject.h"
#include "qxObjectList.h"
#include "qxStringRefList.h"
#include "qxTypedMetaFields.h"

namespace {

template <class List>
void owned(qxMetaField* field)
{
    qxObjectRefMetaField* ref = static_cast<qxObjectRefMetaField*>(field);
    ref->_construct = true;
    ref->_metaObject = List::getMetaObject();
}

bool before(void* a, void* b) { return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b); }

}  // namespace

QX_BEGIN_FIELDS(qxDependencyOrderedList)
    QX_FIELD_WITH(_objectList, qxObjectRefMetaField, owned<qxObjectList>)
    QX_FIELD_WITH(_dependencies, qxObjectRefMetaField, owned<qxDependencyList>)
    QX_FIELD_WITH(_order, qxObjectRefMetaField, owned<qxPointerList>)
    QX_FIELD_WITH(_checkPoints, qxObjectRefMetaField, owned<qxStringRefList>)
    QX_FIELD(_hasCircularDependencies, qxBoolMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxDependencyOrderedList)

void qxDependencyOrderedList::addDependency(void* first, void* second)
{
    if (!_dependencies)
        return;
    _dependencies->append(qxDependency{first, second});
    computeOrder();
    reorderObjects();
}

qxResult qxDependencyOrderedList::removeDependency(void* first, void* second)
{
    if (!_dependencies)
        return kFailure;
    int index = _dependencies->indexOf(qxDependency{first, second}, 0);
    if (index < 0)
        return kFailure;
    _dependencies->removeAt(index);
    if (_hasCircularDependencies) {
        computeOrder();
        reorderObjects();
    }
    return kSuccess;
}

void qxDependencyOrderedList::removeDependenciesOf(void* value)
{
    if (!_dependencies)
        return;
    for (int i = _dependencies->_count - 1; i >= 0; --i) {
        qxDependency pair = _dependencies->get(i);
        if (pair.first == value || pair.second == value)
            _dependencies->removeAt(i);
    }
    if (_hasCircularDependencies) {
        computeOrder();
        reorderObjects();
    }
}

void qxDependencyOrderedList::clearDependencies()
{
    if (_dependencies)
        _dependencies->_count = 0;
}

bool qxDependencyOrderedList::isOrderValid() const
{
    if (!_dependencies || !_objectList)
        return true;
    // A pair is judged when both of its values are in the object list. With the objects A and C,
    // the pair (A, B) has nothing to check and the order counts as valid.
    for (int i = 0; i < _dependencies->_count; ++i) {
        qxDependency pair = _dependencies->get(i);
        int a = _objectList->indexOf(static_cast<qxObject*>(pair.first), 0);
        int b = _objectList->indexOf(static_cast<qxObject*>(pair.second), 0);
        if (a >= 0 && b >= 0 && a > b)
            return false;
    }
    return true;
}

qxResult qxDependencyOrderedList::removeObject(qxObject* object)
{
    return _objectList ? _objectList->remove(object, 0) : kFailure;
}

void qxDependencyOrderedList::removeObjectAt(int index)
{
    if (_objectList)
        _objectList->removeAt(index);
}

void qxDependencyOrderedList::removeAllObjects()
{
    if (_objectList)
        _objectList->clear();
}

void qxDependencyOrderedList::addCheckPoint(const char* name)
{
    if (_checkPoints)
        _checkPoints->appendText(name);
}

int qxDependencyOrderedList::getCheckPointIndex(const char* name) const
{
    if (!_checkPoints)
        return -1;
    // Interned so that the list can compare pooled strings. The temporary reference is given back
    // once the search is done.
    qxStringRef pooled = qxStringRef::intern(name);
    int index = _checkPoints->indexOf(pooled, 0);
    pooled.release();
    return index;
}

const char* qxDependencyOrderedList::findCheckPoint(const char* name) const
{
    int index = getCheckPointIndex(name);
    return index < 0 ? nullptr : _checkPoints->getText(index);
}

// Works in rounds: a round appends the values that are not second to a value still missing from
// _order. For the pairs (A, B) and (A, C) the first round appends A, the second B and C by
// address. A value paired with itself is held back by its own pair and counts as a cycle.
void qxDependencyOrderedList::computeOrder()
{
    _hasCircularDependencies = false;
    if (!_order || !_dependencies)
        return;
    _order->setCount(0);
    int pairs = _dependencies->_count;
    // Every value named in a pair, ascending by address, once.
    std::vector<void*> working;
    for (int i = 0; i < pairs; ++i) {
        qxDependency pair = _dependencies->get(i);
        working.push_back(pair.first);
        working.push_back(pair.second);
    }
    std::sort(working.begin(), working.end(), before);
    working.erase(std::unique(working.begin(), working.end()), working.end());

    while (!working.empty()) {
        std::vector<void*> candidates = working;
        for (int i = 0; i < pairs; ++i) {
            qxDependency pair = _dependencies->get(i);
            if (_order->indexOf(pair.first, 0) >= 0)
                continue;
            auto at = std::find(candidates.begin(), candidates.end(), pair.second);
            if (at != candidates.end())
                candidates.erase(at);
        }
        // Everything left waits for something else, which is a cycle. Taking the lowest address
        // breaks it, so a round removes at least one value and the loop ends.
        if (candidates.empty()) {
            _hasCircularDependencies = true;
            candidates.push_back(working.front());
        }
        for (void* value : candidates) {
            working.erase(std::find(working.begin(), working.end(), value));
            _order->append(value);
        }
    }
}

void qxDependencyOrderedList::reorderObjects()
{
    if (!_objectList || !_order)
        return;
    int count = _objectList->_count;
    std::vector<qxObject*> old(_objectList->data(), _objectList->data() + count);
    // Held across clear(), which drops the list's counts: an object counted nowhere else would be
    // destroyed before it is put back.
    for (qxObject* object : old)
        if (object)
            object->ref();
    _objectList->clear();
    for (qxObject* object : old) {
        int position = _order->indexOf(object, 0);
        if (position < 0) {
            _objectList->append(object);
            continue;
        }
        int scan = 0;
        bool inserted = false;
        // Skips the elements that stand earlier in _order and inserts before the first one that
        // does not. Ordered objects so end up in front and the others follow in their former
        // sequence: with _order A, B, C the list C, X, A becomes A, C, X.
        for (int k = 0; k < _objectList->_count; ++k) {
            void* element = _objectList->get(k);
            int found = -1;
            for (int j = scan; j < position; ++j)
                if (_order->get(j) == element) {
                    found = j;
                    break;
                }
            if (found >= 0) {
                scan = found;
                continue;
            }
            _objectList->insert(k, object);
            inserted = true;
            break;
        }
        if (!inserted)
            _objectList->append(object);
    }
    for (qxObject* object : old)
        if (object)
            object->unref();
}
