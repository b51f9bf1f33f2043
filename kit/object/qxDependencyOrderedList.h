// qxDependencyOrderedList: objects kept in an order that respects declared
// dependencies (first must stand before second).
#pragma once

#include "qxClass.h"
#include "qxObject.h"

class qxObjectList;
class qxDependencyList;
class qxPointerList;
class qxStringRefList;

class qxDependencyOrderedList : public qxObject {
    QX_DECLARE_CLASS(qxDependencyOrderedList, qxObject)

public:
    // Appends the pair, recomputes the order and reorders the objects.
    void addDependency(void* first, void* second);
    // kFailure when the pair is absent; recomputes only after a cycle.
    qxResult removeDependency(void* first, void* second);
    void removeDependenciesOf(void* value);
    void clearDependencies();
    bool isOrderValid() const;
    qxResult removeObject(qxObject* object);
    void removeObjectAt(int index);
    void removeAllObjects();
    void addCheckPoint(const char* name);
    int getCheckPointIndex(const char* name) const;
    // The pooled characters of the check point, null when absent.
    const char* findCheckPoint(const char* name) const;

    void computeOrder();
    void reorderObjects();
    qxObjectList* getObjectList() const { return _objectList; }
    qxPointerList* getOrder() const { return _order; }
    bool hasCircularDependencies() const { return _hasCircularDependencies; }

    // Fields, in order.
    qxObjectList* _objectList;
    qxDependencyList* _dependencies;
    qxPointerList* _order;
    qxStringRefList* _checkPoints;
    bool _hasCircularDependencies;
};
