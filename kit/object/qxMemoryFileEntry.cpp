#include "qxMemoryFileEntry.h"

#include "qxFile.h"
#include "qxMetaObject.h"
#include "qxTypedMetaFields.h"

namespace {

// The block belongs to whoever registered it: a copy shares it, a file never stores it.
void notStored(qxMetaField* field) { field->_persistent = false; }

}  // namespace

QX_BEGIN_FIELDS(qxMemoryFileEntry)
    QX_FIELD_WITH(_buffer, qxRawRefMetaField, notStored)
    QX_FIELD(_size, qxUnsignedIntMetaField)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxMemoryFileEntry)

QX_DEFINE_OBJECT_LIST(qxMemoryFileEntryList, "qxMemoryFileEntry")
QX_DEFINE_OBJECT_LIST(qxMediaList, "qxMedia")
