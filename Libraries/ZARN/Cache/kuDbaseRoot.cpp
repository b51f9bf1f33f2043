/*
 * Decodes the database root, whose layout is an 8-byte header, a 1016-byte key and, from byte
 * 1024, an optional scrambled text. decode copies the header and key into the node's heap,
 * installs the key for the process, and then descrambles the header and the text with it. The
 * packet's own text bytes are changed in place.
 */
#include "Cache/kuDbaseRoot.h"

#include "Cache/kuCache.h"
#include "Cache/kuCrypt.h"
#include "Cache/kuDataPacket.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace ku::ZARN {

std::atomic<int> kuDbaseRootType::sRootVersion{0};

kuCacheId kuDbaseRootType::rootId()
{
    return kuCacheId::make(0x401, 0, 0, 0, nullptr);
}

char* kuDbaseRootType::getRequestName(const kuCacheId&, char* text, size_t capacity) const
{
    if (!text || capacity == 0)
        return nullptr;
    // Version 7 gives "dbRoot.v7"; a name that doesn't fit the buffer gives null.
    const int n = std::snprintf(text, capacity, "dbRoot.v%d", sRootVersion.load());
    return n >= 0 && static_cast<size_t>(n) < capacity ? text : nullptr;
}

void* kuDbaseRootType::decode(kuCache* cache, kuCacheNode* node, kuPacketBuffer* packet)
{
    const uint8_t* p = packet->data;
    const size_t n = packet->length;
    // The key block must be there before anything is read.
    if (!p || n < 8 + kuDBROOT_KEY_LENGTH)
        return nullptr;
    const uint32_t magic = kuReadU32(p);
    if (magic != kuDBROOT_MAGIC && magic != kuDBROOT_MAGIC_SWAPPED)
        return nullptr;
    kuNodeHeap* heap = cache->getNodeHeap(node);
    if (!heap)
        return nullptr;
    void* mem = heap->alloc(sizeof(kuDbaseRootData), alignof(kuDbaseRootData));
    if (!mem)
        return nullptr;
    auto* d = new (mem) kuDbaseRootData;
    d->heap = heap;
    d->header = static_cast<uint8_t*>(kuCopyToHeap(heap, p, 8));
    d->key = static_cast<uint8_t*>(kuCopyToHeap(heap, p + 8, kuDBROOT_KEY_LENGTH));
    if (!d->header || !d->key)
        return nullptr;
    kuPacketKey::install(d->key, kuDBROOT_KEY_LENGTH);
    kuDescramble(d->header, 8, d->key, kuDBROOT_KEY_LENGTH);
    // The magic arrives in the clear, so descrambling has garbled it; these bytes put it back in
    // its unswapped form, which reads as 0x4E876494.
    d->header[0] = 0x94;
    d->header[1] = 0x64;
    d->header[2] = 0x87;
    d->header[3] = 0x4E;
    if (magic == kuDBROOT_MAGIC_SWAPPED)
        std::swap(d->header[6], d->header[7]);
    // With no bytes after the key, the root is still valid: text stays null and its length 0.
    if (n <= 1024)
        return d;
    uint8_t* body = packet->data + 1024;
    const size_t bodyLength = n - 1024;
    // The key streams start afresh here; they don't carry on from the header.
    kuDescramble(body, bodyLength, d->key, kuDBROOT_KEY_LENGTH);
    uint8_t* text = nullptr;
    size_t textLength = 0;
    if (kuUnwrapPacket(body, bodyLength, heap, &text, &textLength) == 0) {
        // Room for a terminator after the inflated bytes.
        auto* t = static_cast<char*>(heap->alloc(textLength + 1, 1));
        if (!t)
            return nullptr;
        std::memcpy(t, text, textLength);
        t[textLength] = 0;
        d->text = t;
        d->textLength = textLength;
        return d;
    }
    // A body that can't be unwrapped is taken as plain text. Its length then ends at the first
    // zero byte, whereas inflated text keeps its full length.
    auto* t = static_cast<char*>(heap->alloc(bodyLength + 1, 1));
    if (!t)
        return nullptr;
    std::memcpy(t, body, bodyLength);
    t[bodyLength] = 0;
    d->text = t;
    d->textLength = std::strlen(t);
    return d;
}

void kuDbaseRootType::freeData(kuCache*, kuCacheNode*, void* data)
{
    // The header, key and text are blocks of the node's heap and go with it.
    if (data)
        static_cast<kuDbaseRootData*>(data)->~kuDbaseRootData();
}

} // namespace ku::ZARN
