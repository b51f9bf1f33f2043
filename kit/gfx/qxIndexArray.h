// Index arrays (16- or 32-bit vertex indices of indexed drawing) and
// primitive-length arrays (the vertex counts of the strips and fans of one
// multiple draw).
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxObject.h"

class qxMemoryPool;
class qxVisualContext;

class qxIndexArray : public qxObject {
    QX_DECLARE_CLASS(qxIndexArray, qxObject)

public:
    // Counts above this are refused: 32-bit indices stay below 2^31 bytes.
    static constexpr uint32_t kMaxIndices = 0x1FFFFFFF;

    // Allocates the software copy (the back end adds its device buffer);
    // answers the bytes, 0 when already allocated or refused.
    virtual uint32_t configure(uint32_t count, uint32_t usage, int indexSize, qxVisualContext* context);
    // Re-configures, keeping the first indices (widened or narrowed).
    virtual uint32_t setIndices(uint32_t count, uint32_t usage, int indexSize, qxVisualContext* context);
    // Null, reported, for a first index outside the array or the wrong size.
    virtual uint16_t* lockIndices16(uint32_t editFlags, uint32_t first, uint32_t reserved);
    virtual uint32_t* lockIndices32(uint32_t editFlags, uint32_t first, uint32_t reserved);
    virtual void unlockIndices16(uint32_t reserved, uint32_t commitFlags, uint32_t, uint32_t);
    virtual void unlockIndices32(uint32_t reserved, uint32_t commitFlags, uint32_t, uint32_t);
    virtual void setIndex16(uint32_t i, uint16_t value);
    virtual void setIndex32(uint32_t i, uint32_t value);
    virtual void setIndex(uint32_t i, uint32_t value);
    virtual uint16_t getIndex16(uint32_t i);
    virtual uint32_t getIndex32(uint32_t i);
    virtual uint32_t getIndex(uint32_t i);
    virtual void commit();
    virtual void releaseDeviceBuffer();

    // The software-copy allocation the back end's configure runs.
    uint32_t allocateIndices(uint32_t count, uint32_t usage, int indexSize);
    unsigned indexBytes() const { return _dataSize == 1 ? 4u : 2u; }
    uint32_t getIndexCount() const { return _numIndices; }
    bool checkIndex(uint32_t i, const char* operation) const;

    void* _indexData;
    uint32_t _numIndices;
    int _dataSize;
    uint32_t _usageFlags;
    qxMemoryPool* _memPool;
};

class qxPrimLengthArray : public qxObject {
    QX_DECLARE_CLASS(qxPrimLengthArray, qxObject)

public:
    virtual uint32_t configure(uint32_t count, uint32_t dataSize, uint32_t reserved) = 0;
    virtual uint32_t* lockLengths(uint32_t reserved, uint32_t first, uint32_t reserved2) = 0;
    virtual void unlockLengths(uint32_t, uint32_t, uint32_t, uint32_t) = 0;
    virtual void setLength(uint32_t i, uint32_t value) = 0;
    virtual uint32_t getLength(uint32_t i) = 0;

    uint32_t getCount() const { return _numStrips; }

    void* _lengthData;
    uint32_t _numStrips;
    uint32_t _dataSize;
};

class qxPrimLengthArray1_1 : public qxPrimLengthArray {
    QX_DECLARE_CLASS(qxPrimLengthArray1_1, qxPrimLengthArray)

public:
    static constexpr uint32_t kMaxLengths = 0x1FFFFFFF;

    uint32_t configure(uint32_t count, uint32_t dataSize, uint32_t reserved) override;
    uint32_t* lockLengths(uint32_t reserved, uint32_t first, uint32_t reserved2) override;
    void unlockLengths(uint32_t, uint32_t, uint32_t, uint32_t) override;
    void setLength(uint32_t i, uint32_t value) override;
    uint32_t getLength(uint32_t i) override;
};
