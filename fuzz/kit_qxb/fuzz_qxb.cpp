// The qxb reader on arbitrary bytes: every read either fills the directory or
// fails and frees what it made; what it read is then released.
#include "../kit_services/fuzzKit.h"
#include "qxCoreClasses.h"
#include "qxDirectory.h"
#include "qxFile.h"
#include "qxMetaObject.h"
#include "qxQXBFile.h"
#include "qxTypedMetaFields.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzStartKit();
    qxRegisterCoreClasses();
    return 0;
}

namespace {

// Objects that refer to each other through counted fields (references, or
// the blocks of lists) are freed by destroying their fields first.
void releaseRead(qxQXBFile* file)
{
    for (int i = 0; i < file->getEntryCount(); ++i) {
        qxDirEntry* entry = file->getEntry(i);
        if (!entry || !entry->isOfType(qxObjectDirEntry::getMetaObject()))
            continue;
        qxObject* object = static_cast<qxObjectDirEntry*>(entry)->getObject();
        qxMetaObject* meta = object ? object->getMeta() : nullptr;
        for (int f = qxObject::getBuiltInFieldCount(); meta && f < meta->getMetaFieldCount(); ++f)
            if (qxMetaField* field = meta->getMetaField(f))
                if (field->isOfType(qxRefMetaField::getMetaObject()))
                    field->destructField(object);
    }
    file->unref();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> copy(data, data + size);
    qxRegisterMemoryFile("fuzz.qxb", copy.data(), unsigned(size));
    qxQXBFile* file = qxQXBFile::instantiateFromPool(nullptr);
    file->_file = qxMemoryFile::instantiateFromPool(nullptr);
    file->readFile("fuzz.qxb");
    releaseRead(file);
    qxUnregisterMemoryFile("fuzz.qxb");
    return 0;
}
