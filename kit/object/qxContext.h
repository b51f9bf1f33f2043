// Contexts: kit objects to which extension objects are attached on demand by
// class name. The graphics layer's visual context derives from qxContext and
// its optional rendering features from qxContextExt.
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxObject.h"
#include "qxObjectList.h"
#include "qxStringRef.h"

class qxContextExt;
class qxContextExtInfo;

QX_DECLARE_OBJECT_LIST(qxContextExtInfoList, qxContextExtInfo)
QX_DECLARE_OBJECT_LIST(qxContextExtList, qxContextExt)

class qxContext : public qxObject {
    QX_DECLARE_CLASS(qxContext, qxObject)

public:
    virtual void contextChanged();
    virtual bool returnTrue();
    // The descriptions of the extension classes, built on first use; null when there are none.
    virtual qxContextExtInfoList* getExtensionList();
    // The attached extension of that class, attached now when needed; null
    // when no extension class has that name or it declines this context. The
    // context's list holds the extension: no count for the caller.
    virtual qxContextExt* getExtension(const char* className);

    // Fields, in order.
    qxContextExtInfoList* _pExtList;
    int32_t _iNumExts;
    qxContextExtList* _pExtInstances;

private:
    void buildExtensionList();
};

class qxContextExt : public qxContext {
    QX_DECLARE_CLASS(qxContextExt, qxContext)

public:
    virtual void extensionChanged(qxObject* argument);
    virtual bool isSupported(qxContext* context);
    // Each extension class decides what attaching means (for example it keeps the context).
    virtual void attach(qxContext* context) = 0;
};

class qxContextExtInfo : public qxObject {
    QX_DECLARE_CLASS(qxContextExtInfo, qxObject)

public:
    // Fields, in order.
    qxMetaObject* _pMeta;
    qxStringRef _pName;
    char* _pVendorName;
};

QX_DECLARE_NON_COUNTED_OBJECT_LIST(qxContextList, qxContext)
