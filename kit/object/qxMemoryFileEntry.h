// The object forms of the file layer's process-wide tables: one named memory
// block that a qxMemoryFile reads, and the lists of such blocks and of media.
#pragma once

#include <cstdint>

#include "qxNamedObject.h"
#include "qxObjectList.h"

class qxMedia;

// A block registered under a file name (the entry's name); the block is not owned.
class qxMemoryFileEntry : public qxNamedObject {
    QX_DECLARE_CLASS(qxMemoryFileEntry, qxNamedObject)

public:
    // Fields, in order.
    const void* _buffer;
    uint32_t _size;
};

QX_DECLARE_OBJECT_LIST(qxMemoryFileEntryList, qxMemoryFileEntry)
QX_DECLARE_OBJECT_LIST(qxMediaList, qxMedia)
