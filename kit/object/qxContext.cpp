/*
 * Lets a context find and create its extensions by class name. The first request builds a list
 * with one slot for each class below qxContextExt; getExtension() looks the name up there, then
 * returns an instance it already holds or creates, checks, stores and attaches a new one. The
 * pointers handed out carry no reference for the caller.
 */
#include "qxContext.h"

#include <cstring>

#include "qxListFields.h"
#include "qxMetaObject.h"
#include "qxMetaRegistry.h"
#include "qxTypedMetaFields.h"

namespace {

void ownedExtensionList(qxMetaField* field)
{
    qxObjectRefMetaField* ref = static_cast<qxObjectRefMetaField*>(field);
    ref->_construct = true;
    ref->_metaObject = qxContextExtList::getMetaObject();
}

// Unlike the instance list, _construct is not set here: buildExtensionList() takes a non-null
// _pExtList to mean that the list is already built.
void infoListReference(qxMetaField* field)
{
    static_cast<qxObjectRefMetaField*>(field)->_metaObject = qxContextExtInfoList::getMetaObject();
}

void metaObjectReference(qxMetaField* field)
{
    static_cast<qxObjectRefMetaField*>(field)->_metaObject = qxMetaObject::getMetaObject();
    field->_resetMethod = qxMetaField::kResetByReference;
}

void vendorName(qxMetaField* field)
{
    static_cast<qxMemoryRefMetaField*>(field)->_memType = qxListElementPrototype<qxCharMetaField>();
}

}  // namespace

QX_DEFINE_OBJECT_LIST(qxContextExtInfoList, "qxContextExtInfo")
QX_DEFINE_OBJECT_LIST(qxContextExtList, "qxContextExt")
QX_DEFINE_OBJECT_LIST(qxContextList, "qxContext")

QX_BEGIN_FIELDS(qxContext)
    QX_FIELD_WITH(_pExtList, qxObjectRefMetaField, infoListReference)
    QX_FIELD(_iNumExts, qxIntMetaField)
    QX_FIELD_WITH(_pExtInstances, qxObjectRefMetaField, ownedExtensionList)
QX_END_FIELDS()
QX_DEFINE_ABSTRACT_CLASS(qxContext)

QX_NO_FIELDS(qxContextExt)
QX_DEFINE_ABSTRACT_CLASS(qxContextExt)

QX_BEGIN_FIELDS(qxContextExtInfo)
    QX_FIELD_WITH(_pMeta, qxObjectRefMetaField, metaObjectReference)
    QX_FIELD(_pName, qxStringMetaField)
    QX_FIELD_WITH(_pVendorName, qxMemoryRefMetaField, vendorName)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxContextExtInfo)

void qxContext::contextChanged() {}

bool qxContext::returnTrue() { return true; }

// Builds once. Even with no extension classes the empty list stays, so classes registered later
// are not picked up.
void qxContext::buildExtensionList()
{
    if (_pExtList)
        return;
    _pExtList = qxContextExtInfoList::instantiateFromPool(nullptr);
    if (!_pExtList)
        return;
    qxMetaObject* base = qxFindMetaObject("qxContextExt");
    // The hierarchy size includes qxContextExt itself: a size of 3 gives 2 extensions, descendants
    // 1 and 2, stored in slots 0 and 1.
    int count = base ? base->getHierarchySize() - 1 : 0;
    _iNumExts = count;
    if (count < 1)
        return;
    _pExtList->setCount(count);
    for (int i = 1; i <= count; ++i) {
        qxMetaObject* meta = base->getDescendant(i);
        qxContextExtInfo* info = qxContextExtInfo::instantiateFromPool(getMemoryPool());
        if (!meta || !info) {
            qxRelease(info);
            // The slot is left unfilled, which is why getExtension() checks each entry for null.
            continue;
        }
        // The info entry holds its own reference to the class.
        meta->ref();
        qxRelease(info->_pMeta);
        info->_pMeta = meta;
        info->_pName.assign(meta->getName());
        _pExtList->set(i - 1, info);
        info->unref();
    }
}

qxContextExtInfoList* qxContext::getExtensionList()
{
    buildExtensionList();
    return _iNumExts >= 1 ? _pExtList : nullptr;
}

qxContextExt* qxContext::getExtension(const char* className)
{
    buildExtensionList();
    if (_iNumExts < 1 || !_pExtList || !className)
        return nullptr;
    qxMetaObject* meta = nullptr;
    for (int i = 0; i < _pExtList->getCount() && !meta; ++i) {
        qxContextExtInfo* info = _pExtList->getAt(i);
        if (info && info->_pName.get() && std::strcmp(info->_pName.get(), className) == 0)
            meta = info->_pMeta;
    }
    if (!meta)
        return nullptr;
    if (_pExtInstances)
        for (int i = 0; i < _pExtInstances->getCount(); ++i) {
            qxContextExt* ext = _pExtInstances->getAt(i);
            // An instance of a class derived from the requested one also matches.
            if (ext && ext->isOfType(meta))
                return ext;
        }
    qxObject* created = meta->createInstance(getMemoryPool());
    qxMetaObject* extMeta = qxContextExt::peekMetaObject();
    if (!created)
        return nullptr;
    // The cast below is valid only for a qxContextExt.
    if (!extMeta || !created->isOfType(extMeta)) {
        created->unref();
        return nullptr;
    }
    qxContextExt* ext = static_cast<qxContextExt*>(created);
    // Support is tested before storing, so a refused extension is never kept or attached, and a
    // later request tries again.
    if (!ext->isSupported(this)) {
        ext->unref();
        return nullptr;
    }
    if (!_pExtInstances) {
        ext->unref();
        return nullptr;
    }
    _pExtInstances->append(ext);
    // The list now keeps the extension alive, also during attach().
    ext->unref();
    ext->attach(this);
    return ext;
}

void qxContextExt::extensionChanged(qxObject*) {}

// Accepts every context unless a derived extension overrides it.
bool qxContextExt::isSupported(qxContext*) { return true; }
