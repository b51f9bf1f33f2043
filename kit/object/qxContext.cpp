#include "qxContext.h"

#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxTypedMetaFields.h"

namespace {

void extensionList(qxMetaField* field)
{
    qxObjectRefMetaField* ref = static_cast<qxObjectRefMetaField*>(field);
    ref->_metaObject = qxObjectList::getMetaObject();
    ref->_persistent = false;
}

void runTime(qxMetaField* field) { field->_persistent = false; }

}  // namespace

QX_BEGIN_FIELDS(qxContext)
    QX_FIELD_WITH(_pExtList, qxObjectRefMetaField, extensionList)
    QX_FIELD_WITH(_iNumExts, qxIntMetaField, runTime)
    QX_FIELD_WITH(_pExtInstances, qxRawRefMetaField, runTime)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxContext)

void qxContext::destruct()
{
    qxObject::destruct();
}

void qxContext::contextHook() {}
bool qxContext::returnTrue() { return true; }
qxObjectList* qxContext::getExtensionList() { return _pExtList; }

qxContextExt* qxContext::getExtension(const char* className)
{
    qxMetaObject* meta = className ? qxFindMetaObject(className) : nullptr;
    if (!meta)
        return nullptr;
    if (_pExtList)
        for (int i = 0; i < _pExtList->getCount(); ++i) {
            qxObject* ext = _pExtList->get(i);
            if (ext && ext->isOfType(meta))
                return static_cast<qxContextExt*>(ext);
        }
    qxObject* created = meta->createInstance(getMemoryPool());
    if (!created)
        return nullptr;
    if (!created->isOfType(qxContextExt::getMetaObject())) {
        created->unref();
        return nullptr;
    }
    qxContextExt* ext = static_cast<qxContextExt*>(created);
    if (!ext->isContextSupported(this)) {
        ext->unref();
        return nullptr;
    }
    if (!_pExtList) {
        _pExtList = qxObjectList::instantiateFromPool(getMemoryPool());
        if (!_pExtList) {
            ext->unref();
            return nullptr;
        }
    }
    _pExtList->append(ext);
    ext->unref();
    _iNumExts = _pExtList->getCount();
    ext->attach(this);
    return ext;
}

QX_NO_FIELDS(qxContextExt)
QX_DEFINE_CLASS(qxContextExt)

void qxContextExt::extensionHook(qxContext*) {}
bool qxContextExt::isContextSupported(qxContext*) { return true; }
void qxContextExt::attach(qxContext*) {}

QX_NO_FIELDS(qxContextList)
QX_DEFINE_CLASS(qxContextList)
