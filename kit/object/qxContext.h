// qxContext: an object that carries extensions, created on demand by class
// name; qxContextExt: the base of those extensions.
#pragma once

#include "qxClass.h"
#include "qxObject.h"
#include "qxObjectList.h"

class qxContextExt;

class qxContext : public qxObject {
    QX_DECLARE_CLASS(qxContext, qxObject)

public:
    void destruct() override;

    virtual void contextHook();
    virtual bool returnTrue();
    virtual qxObjectList* getExtensionList();
    // The attached extension of that class (or of a class derived from it),
    // created on demand through its meta object, asked whether it supports
    // this context, appended and attached; null when the class is unknown,
    // cannot be created or refuses the context.
    virtual qxContextExt* getExtension(const char* className);

    qxObjectList* _pExtList;
    int _iNumExts;
    void* _pExtInstances;
};

class qxContextExt : public qxObject {
    QX_DECLARE_CLASS(qxContextExt, qxObject)

public:
    virtual void extensionHook(qxContext* context);
    virtual bool isContextSupported(qxContext* context);
    virtual void attach(qxContext* context);
};

// A list of contexts.
class qxContextList : public qxObjectList {
    QX_DECLARE_CLASS(qxContextList, qxObjectList)
};
