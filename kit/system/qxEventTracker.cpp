/*
 * Records memory, object, marker and notification events in one growing byte stream, and reads,
 * counts, prints, saves and reloads them. recordEvent filters an event, turns its texts and call
 * stack into offsets in shared tables, packs those offsets with the numbers into a short
 * variable-length record, appends it and points the address index at it. getEvent reverses the
 * packing, and nextEvent steps from record to record for the statistics and printing. The index
 * keeps the latest event of an address, which is how live allocations are found. Set the capacity
 * before initialize, since the stream and the index are sized from it. While kBusy is set,
 * recording refuses new events, so work done inside the tracker cannot change the tables under it.
 */
#include "qxEventTracker.h"

#include <link.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "qxCallStackTable.h"
#include "qxCallStackTracer.h"
#include "qxCore.h"
#include "qxDataList.h"
#include "qxDirectory.h"
#include "qxHashIndex.h"
#include "qxLocationTable.h"
#include "qxMemory.h"
#include "qxMetaObject.h"
#include "qxOwnedFields.h"
#include "qxQXBFile.h"
#include "qxReport.h"
#include "qxResource.h"
#include "qxStringTable.h"
#include "qxTypedMetaFields.h"

namespace {

// One depth for the whole process, shared by every tracker; setCallStackDepth keeps it between 0
// and 128.
int gCallStackDepth = 18;

// For fields that mean something only in the running process. afterFieldsReset gives the fields
// marked this way their start values again.
void notStored(qxMetaField* field) { field->_persistent = false; }

template <int N>
void arrayOf(qxMetaField* field)
{
    // The count must match the loops that fill the array: resetNames writes 32 format, event type
    // and marker type offsets, 16 notification types and 64 notification codes.
    static_cast<qxIntArrayMetaField*>(field)->setNum(N);
}

// ---- LEB128 ----

__attribute__((noinline)) int putLongUnsigned(uint8_t* out, uint64_t value)
{
    // Writes seven bits per byte, lowest group first, with 0x80 set on each byte that has a
    // successor. 300 (0x12C) gives 0x2C with the mark, 0xAC, then 0x02. The loop tests at its end,
    // so 0 still takes one byte; a full 64-bit value takes ten, which the caller's buffer must
    // hold.
    int n = 0;
    do {
        uint8_t byte = uint8_t(value & 0x7F);
        value >>= 7;
        if (value)
            byte |= 0x80;
        out[n++] = byte;
    } while (value);
    return n;
}

__attribute__((noinline)) int putLongSigned(uint8_t* out, int64_t value)
{
    // The last byte's bit 0x40 is the sign the reader extends, so the loop may stop only when that
    // bit agrees with what is left of the value. 64 leaves 0 after its first group, but 0x40 would
    // read as negative, so it becomes 0xC0 0x00. -64 leaves -1 with the bit set and is done in the
    // single byte 0x40.
    int n = 0;
    for (;;) {
        uint8_t byte = uint8_t(value & 0x7F);
        value >>= 7;   // arithmetic: the sign stays
        bool done = (value == 0 && !(byte & 0x40)) || (value == -1 && (byte & 0x40));
        if (!done)
            byte |= 0x80;
        out[n++] = byte;
        if (done)
            return n;
    }
}

// Most numbers of a record take one or two bytes: those are written in line.
inline __attribute__((always_inline)) int putUnsigned(uint8_t* out, uint64_t value)
{
    // Gives the same byte as the loop would for 0 to 127, without the call.
    if (value < 0x80) {
        out[0] = uint8_t(value);
        return 1;
    }
    return putLongUnsigned(out, value);
}

inline __attribute__((always_inline)) int putSigned(uint8_t* out, int64_t value)
{
    // Adding 0x40 in unsigned arithmetic moves -64..63 onto 0..127, so one comparison tests both
    // ends of the range; these are the values whose sign fits bit 0x40 of a single byte.
    if (uint64_t(value) + 0x40 < 0x80) {
        out[0] = uint8_t(value) & 0x7F;
        return 1;
    }
    // The same test for two bytes: -8192..8191 moves onto 0..16383. The bytes equal those of
    // putLongSigned; 100 becomes 0xE4 0x00, as 0x64 alone has the sign bit set.
    if (uint64_t(value) + 0x2000 < 0x4000) {
        out[0] = uint8_t(value) | 0x80;
        out[1] = uint8_t(value >> 7) & 0x7F;
        return 2;
    }
    return putLongSigned(out, value);
}

// A reader over one record that refuses to pass its end.
struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    // Once false it is never set back to true, so a caller can read a whole record and test it
    // once at the end. Numbers read after a failure come out as 0.
    bool ok = true;

    // The 7-bit groups of one number, *shift past the last one and *last its
    // byte; false past the record's end or beyond 64 bits.
    bool getGroups(uint64_t* value, int* shift, uint8_t* last)
    {
        *value = 0;
        // A tenth byte starts at bit 63 and is still taken; an eleventh would start at bit 70 and
        // is refused, as the shift would exceed the width of the value. This also ends a run of
        // bytes that all carry the continuation mark.
        for (*shift = 0; ok; *shift += 7) {
            if (p >= end || *shift > 63) {
                ok = false;
                break;
            }
            uint8_t byte = *p++;
            *value |= uint64_t(byte & 0x7F) << *shift;
            if (!(byte & 0x80)) {
                *shift += 7;
                *last = byte;
                return true;
            }
        }
        return false;
    }
    uint64_t getUnsigned()
    {
        uint64_t value;
        int shift;
        uint8_t last;
        return getGroups(&value, &shift, &last) ? value : 0;
    }
    int64_t getSigned()
    {
        uint64_t value;
        int shift;
        uint8_t last;
        if (!getGroups(&value, &shift, &last))
            return 0;
        // Fills the bits above the last group with the sign. The single byte 0x7F leaves shift at
        // 7 with bit 0x40 set, so every bit from 7 up is added and the result is -1. A ten-byte
        // number has shift 70: there is nothing left to fill, and shifting by 64 or more is
        // undefined.
        if (shift < 64 && (last & 0x40))
            value |= ~uint64_t(0) << shift;
        return int64_t(value);
    }
    uint64_t getFixed(int bytes)
    {
        // Compares the bytes left instead of moving p first, so p never goes past end. The bytes
        // are joined lowest first, whatever the byte order of the machine.
        if (end - p < bytes) {
            ok = false;
            return 0;
        }
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= uint64_t(p[i]) << (8 * i);
        p += bytes;
        return value;
    }
    int getOffset()
    {
        int64_t v = getSigned();
        // A number outside the range of an offset becomes -1, the value for an absent text or
        // stack. ok stays as it was, so the rest of the record can still be read.
        return v < -1 || v > 0x7FFFFFFF ? -1 : int(v);
    }
};

// Types 0 to 12 carry an address, a size and an extra value in their records and go into the
// address index. recordEvent, the readers and the live walk all depend on this same limit.
bool isMemoryType(uint32_t type) { return type <= 12; }

// An address whose latest event has one of these types no longer counts as a live allocation in
// nextLiveAllocation.
bool isDeadType(uint32_t type)
{
    return type == qxEventTracker::kMemoryDetach || type == qxEventTracker::kMemoryDeallocation ||
           type == qxEventTracker::kObjectDetach || type == qxEventTracker::kObjectDeallocation;
}

// Indexed by the event type number, so the order must follow the type values. resetNames uses all
// 16 entries and names types 16 to 31 "kCustom".
const char* kEventTypeNames[16] = {"kEventTypeAny", "kMemoryAllocation", "kMemoryDetach", "kMemoryDeallocation",
                                   "kMemoryRead", "kMemoryWrite", "kObjectAllocation", "kObjectDetach",
                                   "kObjectDeallocation", "kObjectRead", "kObjectWrite", "kMemberRead",
                                   "kMemberWrite", "kMarker", "kNotification", "kCustom"};
const char* kMarkerTypeNames[15] = {"kMarkerTypeAny", "kSceneStart", "kSceneEnd", "kInputStart", "kInputEnd",
                                    "kUpdateStart", "kUpdateEnd", "kTraverseStart", "kTraverseEnd", "kDrawStart",
                                    "kDrawEnd", "kFunctionStart", "kFunctionEnd", "kSectionStart", "kSectionEnd"};

// One letter per event type for the format letter 'k', in the order of kEventTypeNames: entry 1,
// kMemoryAllocation, prints '+' and entry 3, kMemoryDeallocation, prints '-'. formatEvent prints
// 'c' for types 16 and up, which lie outside these 16 letters.
const char kTypeLetters[] = "c+*-<>otdrwrwmnc";

// Works on the text of a symbol, so it depends on the names of the kit's own functions: renaming
// qxObject::release or qxSmartPointer without changing this makes released objects show the kit's
// frames first.
bool frameIsRelease(const char* symbol)
{
    return std::strstr(symbol, "qxObject::internalRelease") || std::strstr(symbol, "qxObject::release") ||
           std::strstr(symbol, "::~qxSmartPointer<");
}

// Takes a bare symbol as well as a whole formatted frame, where other text may stand before a
// blank and the name. Walks over a stack stop here, since the frames below main belong to the
// start-up code.
bool frameIsMain(const char* text) { return std::strncmp(text, "main", 4) == 0 || std::strstr(text, " main"); }

// Used for its address alone: initialize keeps it in _codeReferenceAddress as a known point in the
// code of the recording process.
void codeReference() { __asm__ volatile(""); }

// The read-only parts of the program file's image. The program is never
// unloaded, so what they hold stays there for the life of the process; a
// library may be unloaded and another loaded in its place.
struct ConstantRanges {
    // Segments beyond the eighth are not noted. Texts in them are then taken as changeable, which
    // costs a comparison in intern but gives the same offset.
    static constexpr int kMost = 8;
    int count = 0;
    uintptr_t low[kMost], high[kMost];
};

int collectConstantRanges(dl_phdr_info* info, size_t, void* data)
{
    auto* ranges = static_cast<ConstantRanges*>(data);
    for (int i = 0; i < int(info->dlpi_phnum) && ranges->count < ConstantRanges::kMost; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        // A writable segment is left out because a text there can change while its pointer stays
        // the same, which is just what intern must not overlook.
        if (header.p_type != PT_LOAD || (header.p_flags & PF_W) || header.p_memsz == 0)
            continue;
        ranges->low[ranges->count] = uintptr_t(info->dlpi_addr + header.p_vaddr);
        // The high end is exclusive: it is the first address after the segment.
        ranges->high[ranges->count] = ranges->low[ranges->count] + uintptr_t(header.p_memsz);
        ++ranges->count;
    }
    return 1;   // the program is the first object listed
}

const ConstantRanges& constantRanges()
{
    // Built once, on the first call, and shared from then on; initialize makes that call so that
    // recording finds the ranges ready.
    static const ConstantRanges ranges = [] {
        ConstantRanges found;
        dl_iterate_phdr(collectConstantRanges, &found);
        return found;
    }();
    return ranges;
}

// True when the text, its 0 included, lies in the program's read-only data.
bool isProgramConstant(const char* text)
{
    // The search for the final 0 is limited to the rest of the segment, so a text that runs up to
    // its end without a 0 counts as not constant and nothing beyond the segment is read.
    const ConstantRanges& ranges = constantRanges();
    const uintptr_t at = reinterpret_cast<uintptr_t>(text);
    for (int i = 0; i < ranges.count; ++i)
        if (at >= ranges.low[i] && at < ranges.high[i])
            return std::memchr(text, 0, ranges.high[i] - at) != nullptr;
    return false;
}

}  // namespace

// ------------------------------------------------------------------ qxEvent

qxEvent::qxEvent() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

// The texts are kept as pointers, not copied, so they must stay valid until recordEvent has
// entered them in the tables. The same holds for the marker and notification forms.
qxEvent qxEvent::memory(uint32_t type, uint64_t address, int64_t size, int64_t extra, const char* group,
                        const char* className, const char* memberName, const char* annotation,
                        const char* sourceFile, uint32_t line)
{
    qxEvent e = plain(type, group, className, memberName, annotation, sourceFile, line);
    e.address = address;
    e.size = size;
    e.extra = extra;
    return e;
}

qxEvent qxEvent::marker(uint32_t markerType, int32_t markerIndex, const char* label, const char* group,
                        const char* className, const char* memberName, const char* annotation,
                        const char* sourceFile, uint32_t line)
{
    qxEvent e = plain(qxEventTracker::kMarker, group, className, memberName, annotation, sourceFile, line);
    e.markerType = markerType;
    e.markerIndex = markerIndex;
    e.markerLabel = label;
    return e;
}

qxEvent qxEvent::notification(uint32_t notificationType, uint32_t code, const char* message, const char* group,
                              const char* className, const char* memberName, const char* annotation,
                              const char* sourceFile, uint32_t line)
{
    qxEvent e = plain(qxEventTracker::kNotification, group, className, memberName, annotation, sourceFile, line);
    e.notificationType = notificationType;
    e.notificationCode = code;
    e.notificationMessage = message;
    return e;
}

// Base of the other builders. The constructor has zeroed the whole event, so anything a builder
// does not set reads as 0 or null, which recordEvent takes as absent and does not store.
qxEvent qxEvent::plain(uint32_t type, const char* group, const char* className, const char* memberName,
                       const char* annotation, const char* sourceFile, uint32_t line)
{
    qxEvent e;
    e.type = type;
    e.group = group;
    e.className = className;
    e.memberName = memberName;
    e.annotation = annotation;
    e.sourceFile = sourceFile;
    e.line = line;
    return e;
}

qxEvent qxEvent::bare(uint32_t type)
{
    qxEvent e;
    e.type = type;
    return e;
}

// Each argument has two bits in argumentKinds: argument 2 uses bits 4 and 5. The old bits are
// cleared first, so an argument can be set again with another kind. An index out of range changes
// nothing.
void qxEvent::setArgument(int i, ArgumentKind kind, uintptr_t value)
{
    if (i < 0 || i >= kMostArguments)
        return;
    argumentKinds = (argumentKinds & ~(3u << (2 * i))) | (uint32_t(kind) & 3u) << (2 * i);
    arguments[i] = value;
}

qxEvent::ArgumentKind qxEvent::getArgumentKind(int i) const
{
    return i < 0 || i >= kMostArguments ? kNoArgument : ArgumentKind(argumentKinds >> (2 * i) & 3u);
}

// The first argument without a kind ends the list, so arguments must be set from 0 upward without
// a gap; those after a gap are neither counted nor recorded.
int qxEvent::getArgumentCount() const
{
    int n = 0;
    while (n < kMostArguments && getArgumentKind(n) != kNoArgument)
        ++n;
    return n;
}

// ------------------------------------------------------------------ fields

QX_BEGIN_FIELDS(qxEventTracker)
    QX_FIELD(_flags, qxIntMetaField)
    QX_FIELD(_eventTypeFilterFlags, qxUnsignedIntMetaField)
    QX_FIELD(_markerTypeFilterFlags, qxUnsignedIntMetaField)
    QX_FIELD(_notificationTypeFilterFlags, qxUnsignedIntMetaField)
    QX_FIELD(_notificationCodeFilterFlags, qxUnsignedIntMetaField)
    QX_FIELD(_capacity, qxIntMetaField)
    QX_FIELD(_count, qxIntMetaField)
    QX_FIELD_WITH(_detachAllocationsCounter, qxIntMetaField, notStored)
    QX_FIELD_WITH(_names, qxObjectRefMetaField, qxOwnedField<qxStringTable>)
    QX_FIELD_WITH(_groups, qxObjectRefMetaField, qxOwnedField<qxStringTable>)
    QX_FIELD_WITH(_classNames, qxObjectRefMetaField, qxOwnedField<qxStringTable>)
    QX_FIELD_WITH(_memberNames, qxObjectRefMetaField, qxOwnedField<qxStringTable>)
    QX_FIELD_WITH(_annotations, qxObjectRefMetaField, qxOwnedField<qxStringTable>)
    QX_FIELD_WITH(_sourceFileNames, qxObjectRefMetaField, qxOwnedField<qxStringTable>)
    QX_FIELD_WITH(_callStacks, qxObjectRefMetaField, qxOwnedField<qxCallStackTable>)
    QX_FIELD_WITH(_locations, qxObjectRefMetaField, qxOwnedField<qxLocationTable>)
    QX_FIELD_WITH(_eventRecords, qxObjectRefMetaField, qxOwnedField<qxCharList>)
    QX_FIELD_WITH(_hashIndex, qxObjectRefMetaField, qxOptionalHashIndexField)
    QX_FIELD(_codeReferenceAddress, qxUnsignedLongMetaField)
    QX_FIELD(_addressBytes, qxIntMetaField)
    QX_FIELD_WITH(_callStackTracer, qxObjectRefMetaField, qxOwnedTracerField)
    QX_FIELD_WITH(_eventFormatOffsets, qxIntArrayMetaField, arrayOf<32>)
    QX_FIELD(_defaultMemoryEventFormat, qxStringMetaField)
    QX_FIELD_WITH(_eventTypeNameOffsets, qxIntArrayMetaField, arrayOf<32>)
    QX_FIELD_WITH(_markerTypeNameOffsets, qxIntArrayMetaField, arrayOf<32>)
    QX_FIELD_WITH(_notificationTypeNameOffsets, qxIntArrayMetaField, arrayOf<16>)
    QX_FIELD_WITH(_notificationCodeNameOffsets, qxIntArrayMetaField, arrayOf<64>)
    QX_FIELD_WITH(_eventTag, qxStringMetaField, notStored)
    QX_FIELD_WITH(_eventTagOffset, qxIntMetaField, notStored)
QX_END_FIELDS()
QX_DEFINE_CLASS(qxEventTracker)

// ------------------------------------------------------------------ set-up

void qxEventTracker::ensureTables()
{
    // Runs after every field reset and again from initialize, since both may meet missing objects.
    // Later code still tests the text tables for null; intern then returns -1 and the event is
    // recorded without that text.
    qxMemoryPool* pool = getMemoryPool();
    for (qxStringTable** t : {&_names, &_groups, &_classNames, &_memberNames, &_annotations, &_sourceFileNames})
        qxKeepOwnedOfType(*t, pool);
    qxKeepOwnedOfType(_callStacks, pool);
    qxKeepOwnedOfType(_locations, pool);
    qxKeepOwnedOfType(_eventRecords, pool);
    qxDropIfNotOfType(_hashIndex);
    qxDropIfNotOfType(_callStackTracer);
    // The field names the base class; this platform's tracer is made.
    if (!_callStackTracer)
        _callStackTracer = qxWin32CallStackTracer::instantiateFromPool(pool);
}

void qxEventTracker::afterFieldsReset(bool newObject)
{
    // Before anything is replaced: the remembered offsets, stacks and index slot refer to the
    // tables the object had until now.
    forgetInterned();
    qxObject::afterFieldsReset(newObject);
    ensureTables();
    _formatBuffer[0] = 0;
    _detachAllocationsCounter = 0;
    _eventTag.clear();
    _eventTagOffset = -1;
    // A saved tracker was busy while it was written.
    _flags &= ~kBusy;
    // A new tracker lets every type and code through. A loaded one keeps the filters of its file
    // here, but the core's settings below take precedence over both when there is a core.
    if (newObject) {
        _eventTypeFilterFlags = _markerTypeFilterFlags = ~0u;
        _notificationTypeFilterFlags = _notificationCodeFilterFlags = ~0u;
        _addressBytes = 8;
    } else if (indexSize() > 0) {
        // The index of a file is entered again from its records: it then
        // follows this build's hash and holds only offsets of real records.
        rebuildIndex(indexSize());
    }
    if (qxCore* core = qxCore::get()) {
        _eventTypeFilterFlags = uint32_t(core->_eventTrackerEventTypeFilter);
        _markerTypeFilterFlags = uint32_t(core->_eventTrackerMarkerTypeFilter);
        _notificationTypeFilterFlags = uint32_t(core->_eventTrackerNotificationTypeFilter);
        _notificationCodeFilterFlags = uint32_t(core->_eventTrackerNotificationCodeFilter);
    }
    // Fills _names anew for loaded trackers too, so the name and format offsets that came with a
    // file are replaced by ones that fit the new table.
    resetNames();
}

void qxEventTracker::resetNames()
{
    if (!_names)
        return;
    // Both capacities are set before the storage is allocated, and the table is emptied first so
    // that the offsets entered below start from nothing.
    _names->setCapacity(4096);
    _names->setHashCapacity(256);
    _names->clear();
    _names->allocateStorage();
    for (int i = 0; i < 32; ++i) {
        _eventFormatOffsets[i] = -1;
        _eventTypeNameOffsets[i] = _names->findOrAdd(i < 16 ? kEventTypeNames[i] : "kCustom");
        _markerTypeNameOffsets[i] = _names->findOrAdd(i < 15 ? kMarkerTypeNames[i] : "kMarkerTypeUser");
    }
    static const char* const kNotificationNames[4] = {"", "Informational", "Warning", "Error"};
    for (int i = 0; i < 16; ++i)
        _notificationTypeNameOffsets[i] = _names->findOrAdd(i < 4 ? kNotificationNames[i] : "kNotificationTypeUser");
    // Code 0 stands for any, 1 to 31 are reserved and 32 to 63 belong to the user. The many equal
    // names go through findOrAdd, so they can share one stored text.
    for (int i = 0; i < 64; ++i)
        _notificationCodeNameOffsets[i] = _names->findOrAdd(
            i == 0 ? "kNotificationCodeAny" : i < 32 ? "kNotificationReserved" : "kNotificationCodeUser");
}

// At the upper limit eight bytes per unit make 0x7FFFFFF8, the last multiple of eight an int can
// hold; one unit more would give 0x80000000. Takes effect at the next initialize.
void qxEventTracker::setCapacity(int capacity)
{
    // The index holds two slots per unit and the stream eight bytes: both must fit an int.
    _capacity = capacity < 0 ? 0 : (capacity > 0x0FFFFFFF ? 0x0FFFFFFF : capacity);
}

int qxEventTracker::indexSize() const { return qxHashIndexSize(_hashIndex); }

// Sizes everything from _capacity and only then sets kActive. setCapacity must come first; after
// clear has freed the storage, this call allocates it again.
void qxEventTracker::initialize()
{
    ensureTables();
    constantRanges();
    struct Size {
        qxStringTable* table;
        int capacity, hash;
    };
    const Size sizes[] = {{_groups, 256, 32},
                          {_classNames, 4096, 256},
                          {_memberNames, 512, 32},
                          {_annotations, 65536, 4096},
                          {_sourceFileNames, 8192, 256}};
    for (const Size& s : sizes)
        if (s.table) {
            s.table->setCapacity(s.capacity);
            s.table->setHashCapacity(s.hash);
            s.table->allocateStorage();
        }
    if (_callStacks) {
        _callStacks->setCapacity(65536);
        _callStacks->setHashCapacity(4096);
        _callStacks->reserve();
    }
    // Without a source of symbols the location table is not sized here. lookupLocation and clear
    // ask isEnabled before they use it, and lookups then go straight to the tracer.
    if (_locations && _callStackTracer && _callStackTracer->isSymbolSourceAvailable()) {
        _locations->setCapacity(16384);
        _locations->setHashCapacity(16384);
        _locations->reset();
    }
    // A starting size, not a limit: recordEvent lets the stream grow when a record no longer fits.
    if (_eventRecords)
        _eventRecords->setCapacity(8 * _capacity, 1);
    int slots = 2 * _capacity;
    // rebuildIndex stores the slot count in _capacity, so the capacity is put back afterwards:
    // 1000 gives 2000 slots and 2000 / 2 is 1000 again. A capacity of 0 still gets one slot,
    // because indexEvent can double an index of size 1 but gives up on one of size 0.
    rebuildIndex(slots > 0 ? slots : 1);
    _capacity = slots > 0 ? slots / 2 : 0;
    _addressBytes = 8;
    _codeReferenceAddress = uint64_t(reinterpret_cast<uintptr_t>(&codeReference));
    _flags |= kActive;
}

// Gives the storage back, where reset only empties it. _names is left out here and in reset, since
// the name and format offset arrays still point into it.
void qxEventTracker::clear()
{
    forgetInterned();
    for (qxStringTable* t : {_groups, _classNames, _memberNames, _annotations, _sourceFileNames})
        if (t)
            t->freeStorage();
    if (_callStacks)
        _callStacks->freeStorage();
    if (_locations && _locations->isEnabled())
        _locations->clear();
    qxFreeListStorage(_eventRecords, 1);
}

// Starts a new recording with the storage kept. The stream must be empty before rebuildIndex runs:
// it enters every record it still finds, and with none each slot stays -1.
void qxEventTracker::reset()
{
    forgetInterned();
    _count = 0;
    for (qxStringTable* t : {_groups, _classNames, _memberNames, _annotations, _sourceFileNames})
        if (t)
            t->clear();
    if (_callStacks) {
        _callStacks->clear();
        _callStacks->rebuildIndex(_callStacks->getHashCapacity());
    }
    if (_eventRecords)
        _eventRecords->_count = 0;
    rebuildIndex(indexSize());
    // The tag's text lives in _groups, which was just emptied, so its old offset means nothing
    // now. The text kept in _eventTag is entered again.
    _eventTagOffset = _eventTag.get() && *_eventTag.get() && _groups ? _groups->findOrAdd(_eventTag.get()) : -1;
}

// ------------------------------------------------------------------ recording

int qxEventTracker::getRecordBytes() const { return _eventRecords ? _eventRecords->_count : 0; }

// Turns the memory system's plain event into a qxEvent and records it. Returns the record's
// offset, or -1 when the event is refused. The types 0 to 3 index kTypes, so others are turned
// away first.
int qxEventTracker::recordMemoryEvent(const qxMemoryEvent* event, int skip)
{
    if (!event)
        return -1;
    static const uint32_t kTypes[4] = {kMemoryAllocation, kMemoryDeallocation, kObjectAllocation,
                                       kObjectDeallocation};
    if (event->type < 0 || event->type > 3)
        return -1;
    // A nested event is refused by recordEvent anyway; the one being
    // recorded may still be reading _memoryEvent.
    if (_flags & kBusy)
        return -1;
    // Word by word: the caller has just stored the event so, and a load of
    // two words at once would wait until both stores are done.
    auto word = [](const char* text) {
        // The empty asm takes the pointer as both input and output in a register. The compiler
        // must then load each pointer by itself and cannot join two neighbouring loads into one
        // wide one.
        __asm__("" : "+r"(text));
        return text;
    };
    // Reused for each event. The fields not set here, such as the marker fields and arguments,
    // keep the zeros forgetInterned gave them, so nothing else may write to them.
    qxEvent& e = _memoryEvent;
    e.type = kTypes[event->type];
    e.address = uint64_t(reinterpret_cast<uintptr_t>(event->address));
    // The record stores signed sizes, so a size above the signed range is held at INT64_MAX and
    // does not turn negative.
    e.size = event->size > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(event->size);
    e.extra = event->extra > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(event->extra);
    e.group = word(event->group);
    e.className = word(event->className);
    e.memberName = word(event->memberName);
    e.annotation = word(event->annotation);
    e.sourceFile = event->sourceFile;
    e.line = event->line > 0 ? uint32_t(event->line) : 0;
    // One frame more is skipped for this function itself; -1 asks for no call stack and must stay
    // -1.
    return recordEvent(&e, skip < 0 ? -1 : skip + 1);
}

// Gives the offset of a text in its table, or -1 for a null or empty text or a missing table. Each
// use has its own small cache keyed by the pointer, so a text passed again from the same place
// seldom needs the table's hash search. Uses 3 and 4 have separate caches but share _annotations.
inline __attribute__((always_inline)) int qxEventTracker::intern(int which, qxStringTable* table, const char* text)
{
    if (!text || !*text || !table)
        return -1;
    // The product's top bits choose the entry, since the low bits of pointers are often alike.
    // Each choice holds one text, and a new one replaces it.
    InternedText& known =
        _interned[which][(uintptr_t(text) * 0x9E3779B97F4A7C15ull) >> (64 - kInternedWayBits)];
    // An offset counts only for the table state it was taken from. The stamp is read before
    // findOrAdd; if adding changes it, the entry just fails the next test and the table is
    // searched again.
    const uint64_t stamp = table->getStamp();
    if (known.text == text && known.stamp == stamp) {
        // A text in the program's read-only image cannot change behind its pointer, so the
        // comparison with the table's copy is not needed.
        if (known.constant)
            return known.offset;
        // The same pointer may hold another text by now: the table's copy says.
        const char* stored = table->getString(known.offset);
        if (stored && std::strcmp(stored, text) == 0)
            return known.offset;
    }
    const int offset = table->findOrAdd(text);
    // A failed add leaves the entry empty; keeping -1 under this pointer would make later calls
    // return it without trying again.
    if (offset >= 0)
        known = InternedText{text, offset, isProgramConstant(text), stamp};
    else
        known = InternedText();
    return offset;
}

// Drops everything remembered from outside the tables: text offsets, the two recent stacks and the
// last index slot. Must run before the tables are emptied, freed or replaced, or recordEvent could
// write offsets that point to nothing.
void qxEventTracker::forgetInterned()
{
    for (auto& ways : _interned)
        for (InternedText& t : ways)
            t = InternedText();
    _memoryEvent = qxEvent();
    for (RecentStack& recent : _recentStacks)
        recent.index = -1;
    _lastIndexed = IndexedAddress();
}

// words counts the closing 0 as well. The two stacks stored last are compared first, because the
// same code often allocates and frees in turn; only a miss goes to the table's search.
int qxEventTracker::storeCallStack(const uint64_t* frames, int words)
{
    const uint64_t stamp = _callStacks->getStamp();
    for (const RecentStack& recent : _recentStacks)
        if (recent.index >= 0 && recent.stamp == stamp && recent.words == words &&
            std::memcmp(recent.frames, frames, sizeof(uint64_t) * size_t(words)) == 0)
            return recent.index;
    const int index = _callStacks->findOrAdd(frames);
    // Longer stacks are stored in the table but not remembered, as a recent entry has room for
    // kRecentStackWords only.
    if (index >= 0 && words <= kRecentStackWords) {
        RecentStack& kept = _recentStacks[_olderRecentStack];
        kept.index = index;
        kept.words = words;
        kept.stamp = stamp;
        std::memcpy(kept.frames, frames, sizeof(uint64_t) * size_t(words));
        // Flips between 0 and 1, so the next miss replaces the entry stored earlier. A hit does
        // not change the order.
        _olderRecentStack ^= 1;
    }
    return index;
}

// Packs one event into the stream and returns the offset of its record, or -1 when it is filtered
// out, raised inside the tracker, too long or without memory to hold it. skip counts the frames to
// leave out of the stack; -1 records none. A record is a type byte, a length byte, the flag word
// and then the fields the flags name.
int qxEventTracker::recordEvent(const qxEvent* event, int skip)
{
    if (!event || !_eventRecords)
        return -1;
    const uint32_t type = event->type;
    // Types from 32 up must be refused before the shift, which is defined for 0 to 31 only. The
    // readers reject them as well.
    if (type >= 32 || !(_eventTypeFilterFlags >> type & 1u))
        return -1;
    // Marker types share 32 filter bits, so type 35 is tested with bit 3; notification types and
    // codes are treated the same way.
    if (type == kMarker && !(_markerTypeFilterFlags >> (event->markerType % 32) & 1u))
        return -1;
    if (type == kNotification && (!(_notificationTypeFilterFlags >> (event->notificationType % 32) & 1u) ||
                                  !(_notificationCodeFilterFlags >> (event->notificationCode % 32) & 1u)))
        return -1;
    if (_flags & kBusy)
        return -1;
    // From here on the tables may allocate, and an event raised by that would come back here.
    // Every way out below must clear the flag, or the tracker records nothing more.
    _flags |= kBusy;

    // The record will start at the present end of the stream. This stays true while the fields are
    // prepared, because nested events are refused.
    const int offset = _eventRecords->_count;
    const int group = intern(0, _groups, event->group);
    const int className = intern(1, _classNames, event->className);
    const int memberName = intern(2, _memberNames, event->memberName);
    const int annotation = intern(3, _annotations, event->annotation);
    const int label = type == kMarker ? intern(4, _annotations, event->markerLabel) : -1;
    const int message = type == kNotification ? intern(4, _annotations, event->notificationMessage) : -1;
    const int source = intern(5, _sourceFileNames, event->sourceFile);
    int callStack = -1;
    if (skip != -1 && _callStackTracer && _callStacks) {
        if (const uint64_t* frames = _callStackTracer->capture(gCallStackDepth, skip + 1)) {
            // The tracer's list holds the stack it gave, with its 0.
            int words = _callStackTracer->getCount();
            // The tracer's count is used only when it describes this very array and ends on the 0;
            // otherwise the words are counted up to the 0. storeCallStack needs the exact number
            // for its comparison and copy.
            if (frames != _callStackTracer->data() || words <= 0 || frames[words - 1] != 0) {
                words = 1;
                while (frames[words - 1])
                    ++words;
            }
            callStack = storeCallStack(frames, words);
        }
    }
    const int argumentCount = event->argumentKinds ? event->getArgumentCount() : 0;
    // Text arguments are entered before the body is written, where only their offsets are needed.
    // Other kinds keep -1, which is not used.
    int argumentOffsets[qxEvent::kMostArguments];
    for (int i = 0; i < argumentCount; ++i)
        argumentOffsets[i] = event->getArgumentKind(i) == qxEvent::kTextArgument
                                 ? intern(4, _annotations, reinterpret_cast<const char*>(event->arguments[i]))
                                 : -1;

    // The address's slot in the index, found once: where its latest event
    // is and where this one goes.
    int slot = -1, latest = -1;
    if (isMemoryType(type))
        latest = probeAddress(event->address, &slot);
    int64_t size = event->size;
    // A release often does not know its size, so it takes the size of the latest event at the
    // address: after an allocation of 64 bytes, a release given with 0 is stored with 64 and the
    // totals in computeStatistics balance. When the last indexed event is that one, its size is at
    // hand and no record is decoded.
    if ((type == kMemoryDeallocation || type == kObjectDeallocation) && size == 0) {
        int64_t latestSize = 0;
        if (latest >= 0 && latest == _lastIndexed.offset && _lastIndexed.slot >= 0)
            size = _lastIndexed.size;
        else if (latest >= 0 && sizeAt(latest, &latestSize))
            size = latestSize;
    }

    uint32_t flags = 0;
    // The body is written in place, after the head and room for the flag
    // word (at most 3 bytes: the flags fit 16 bits); the head goes right in
    // front of it once the flags are known.
    constexpr int kMostFlagBytes = 3;
    uint8_t record[2 + kMostFlagBytes + 160];
    // Five bytes in, so that the head can later be placed in front without moving the body.
    uint8_t* const body = record + 2 + kMostFlagBytes;
    int n = 0;
    if (isMemoryType(type)) {
        flags |= kHasMemoryFields;
        const int addressBytes = getAddressBytes();
        // On a little-endian machine the copy gives the same bytes as the loop, lowest first,
        // which is the order getFixed reads.
        if (addressBytes == 8 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
            std::memcpy(body + n, &event->address, 8);
            n += 8;
        } else {
            for (int i = 0; i < addressBytes; ++i)
                body[n++] = uint8_t(event->address >> (8 * i));
        }
        n += putSigned(body + n, size);
        n += putSigned(body + n, event->extra);
    } else if (type == kMarker) {
        // Fields that are 0 take no bytes and no flag. getEvent starts from a zeroed event, so
        // they come back as 0 all the same.
        if (event->markerType) {
            flags |= kHasMarkerType;
            n += putUnsigned(body + n, event->markerType);
        }
        if (event->markerIndex) {
            flags |= kHasMarkerIndex;
            n += putSigned(body + n, event->markerIndex);
        }
        if (label >= 0) {
            flags |= kHasMarkerLabel;
            n += putSigned(body + n, label);
        }
    } else if (type == kNotification) {
        if (event->notificationType) {
            flags |= kHasNotificationType;
            n += putUnsigned(body + n, event->notificationType);
        }
        if (event->notificationCode) {
            flags |= kHasNotificationCode;
            n += putUnsigned(body + n, event->notificationCode);
        }
        if (message >= 0) {
            flags |= kHasNotificationMessage;
            n += putSigned(body + n, message);
        }
    }
    // The event's running number, which getEvent returns as index. It has no flag because it is in
    // every record.
    n += putSigned(body + n, _count);
    // getEvent reads these in the same order: group, class, member, annotation, tag, source file.
    // Changing the order here without changing it there would give texts from the wrong tables.
    const struct {
        int offset;
        uint32_t flag;
    } offsets[] = {{group, kHasGroupOffset},           {className, kHasClassNameOffset},
                   {memberName, kHasMemberNameOffset}, {annotation, kHasAnnotationOffset},
                   {_eventTagOffset, kHasTagOffset},   {source, kHasSourceFileOffset}};
    for (const auto& o : offsets)
        if (o.offset >= 0) {
            flags |= o.flag;
            n += putSigned(body + n, o.offset);
        }
    if (event->line) {
        flags |= kHasLineNumber;
        n += putUnsigned(body + n, event->line);
    }
    if (callStack >= 0) {
        flags |= kHasCallStackOffset;
        n += putSigned(body + n, callStack);
    }
    if (argumentCount > 0) {
        flags |= kHasArguments;
        // Keeps the two bits of each counted argument and clears the rest: three arguments give
        // the mask 0x3F. For 16 the shift would be 32 and undefined, so 0 - 1 gives all ones
        // instead.
        uint32_t kinds = event->argumentKinds & ((argumentCount >= 16 ? 0 : 1u << (2 * argumentCount)) - 1u);
        n += putUnsigned(body + n, kinds);
        for (int i = 0; i < argumentCount && n < 96; ++i) {
            switch (event->getArgumentKind(i)) {
            case qxEvent::kIntArgument:
                n += putSigned(body + n, int32_t(event->arguments[i]));
                break;
            case qxEvent::kUnsignedArgument:
                n += putUnsigned(body + n, uint32_t(event->arguments[i]));
                break;
            default:
                // An absent or empty text is stored as -1: the reader expects an offset.
                n += putSigned(body + n, argumentOffsets[i]);
                break;
            }
        }
    }
    uint8_t flagWord[10];
    const int flagBytes = putUnsigned(flagWord, flags);
    // Counts the flag word and the body, not the type and length bytes themselves; readers
    // therefore add 2 to reach the next record.
    const int length = flagBytes + n;
    if (length > kMostRecordLength) {
        // Warns once per process. Later events of this size are dropped without a message.
        static bool reported = false;
        if (!reported) {
            reported = true;
            qxReportWarning("qxEventTracker: an event of type %u needs %d bytes, more than a record holds; "
                            "such events are not recorded", type, length);
        }
        _flags &= ~kBusy;
        return -1;
    }
    // The head closes up to the body whatever the flag word takes: with two flag bytes it starts
    // at record + 1, so type, length, flags and body follow each other without a gap.
    uint8_t* const head = body - flagBytes - 2;
    head[0] = uint8_t(type);
    head[1] = uint8_t(length);
    for (int i = 0; i < flagBytes; ++i)
        head[2 + i] = flagWord[i];
    // Where the stream has room for the longest record, one copy of that
    // fixed size (what follows the record is beyond the stream's count).
    constexpr int kLongestRecord = 2 + kMostRecordLength;
    // A flag word of one byte puts the head furthest in, at record + 2; the fixed-size copy below
    // must still end inside the buffer from there.
    static_assert(sizeof record >= kMostFlagBytes + kLongestRecord, "the copy stays in the buffer");
    qxCharList* const stream = _eventRecords;
    if (stream->_capacity - stream->_count >= kLongestRecord) {
        std::memcpy(static_cast<uint8_t*>(stream->_data) + stream->_count, head, kLongestRecord);
        // Only the true length is counted, so the next record overwrites whatever the longer copy
        // left behind.
        stream->_count += length + 2;
    } else if (qxReserveFor(stream, length + 2, 1) != kSuccess ||
               stream->appendElements(length + 2, head, 1) != kSuccess) {
        _flags &= ~kBusy;
        return -1;
    }
    // The index is changed only after the record is in the stream, because probes read addresses
    // back from there. The slot found earlier is still right, as nothing has touched the index
    // since. Without one, indexEvent searches again and may grow the index.
    if (isMemoryType(type)) {
        const int slots = qxHashIndexSize(_hashIndex);
        if (slot >= 0 && slot < slots) {
            _hashIndex->set(slot, offset);
            _lastIndexed = IndexedAddress{event->address, slot, offset, slots, size};
        } else {
            _lastIndexed = IndexedAddress();
            indexEvent(event->address, offset);
        }
    }
    ++_count;
    _flags &= ~kBusy;

    // While the counter is not 0, each allocation is followed at once by a detach event for the
    // same address, so it does not count as live. kBusy is already cleared, or the second event
    // would be refused. A detach is no allocation, so this goes one level deep; the caller still
    // gets the allocation's offset.
    if (_detachAllocationsCounter != 0 && (type == kMemoryAllocation || type == kObjectAllocation)) {
        qxEvent detach = *event;
        detach.type = type == kMemoryAllocation ? kMemoryDetach : kObjectDetach;
        recordEvent(&detach, skip == -1 ? -1 : skip + 1);
    }
    return offset;
}

// ------------------------------------------------------------------ decoding

qxResult qxEventTracker::getEvent(int offset, qxEvent* out)
{
    // A record needs at least its type and length byte, hence the limit of bytes - 2. With an
    // empty stream this refuses every offset before the data is touched.
    const int bytes = getRecordBytes();
    if (offset < 0 || offset > bytes - 2)
        return kFailure;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(_eventRecords->data()) + offset;
    const uint32_t type = base[0];
    const int length = base[1];
    // The length byte is checked against the bytes left in the stream, so a damaged record cannot
    // send the reader past the end. The reader then keeps each field within the record.
    if (type >= 32 || length > kMostRecordLength || length > bytes - offset - 2)
        return kFailure;
    Reader r{base + 2, base + 2 + length};
    qxEvent e;
    e.type = type;
    const uint64_t flags = r.getUnsigned();
    // The texts of the result are what the tables return, not copies made here; they should be
    // used before the tables are cleared or freed.
    auto text = [](qxStringTable* table, int at) { return table && at >= 0 ? table->getString(at) : nullptr; };
    if (flags & kHasMemoryFields) {
        e.address = r.getFixed(getAddressBytes());
        e.size = r.getSigned();
        e.extra = r.getSigned();
    } else if (type == kMarker) {
        if (flags & kHasMarkerType)
            e.markerType = uint32_t(r.getUnsigned());
        if (flags & kHasMarkerIndex)
            e.markerIndex = int32_t(r.getSigned());
        if (flags & kHasMarkerLabel)
            e.markerLabel = text(_annotations, r.getOffset());
    } else if (type == kNotification) {
        if (flags & kHasNotificationType)
            e.notificationType = uint32_t(r.getUnsigned());
        if (flags & kHasNotificationCode)
            e.notificationCode = uint32_t(r.getUnsigned());
        if (flags & kHasNotificationMessage)
            e.notificationMessage = text(_annotations, r.getOffset());
    }
    e.index = int32_t(r.getSigned());
    if (flags & kHasGroupOffset)
        e.group = text(_groups, r.getOffset());
    if (flags & kHasClassNameOffset)
        e.className = text(_classNames, r.getOffset());
    if (flags & kHasMemberNameOffset)
        e.memberName = text(_memberNames, r.getOffset());
    if (flags & kHasAnnotationOffset)
        e.annotation = text(_annotations, r.getOffset());
    if (flags & kHasTagOffset)
        e.tag = text(_groups, r.getOffset());
    if (flags & kHasSourceFileOffset)
        e.sourceFile = text(_sourceFileNames, r.getOffset());
    if (flags & kHasLineNumber)
        e.line = uint32_t(r.getUnsigned());
    if (flags & kHasCallStackOffset) {
        int at = r.getOffset();
        e.callStack = _callStacks && at >= 0 ? _callStacks->getCallStack(at) : nullptr;
    }
    if (flags & kHasArguments) {
        uint32_t kinds = uint32_t(r.getUnsigned());
        for (int i = 0; i < qxEvent::kMostArguments && r.ok; ++i) {
            auto kind = qxEvent::ArgumentKind(kinds >> (2 * i) & 3u);
            if (kind == qxEvent::kNoArgument)
                break;
            uintptr_t value = 0;
            // The value passes through 32 unsigned bits, so -1 is kept as 0xFFFFFFFF with the
            // upper half 0; formatEvent casts back to int32_t and prints -1 again.
            if (kind == qxEvent::kIntArgument)
                value = uintptr_t(uint32_t(int32_t(r.getSigned())));
            else if (kind == qxEvent::kUnsignedArgument)
                value = uintptr_t(uint32_t(r.getUnsigned()));
            else
                value = reinterpret_cast<uintptr_t>(text(_annotations, r.getOffset()));
            e.setArgument(i, kind, value);
        }
    }
    // The event was built aside, so on failure the caller's copy is untouched. A null out only
    // checks that the record can be read.
    if (!r.ok)
        return kFailure;
    if (out)
        *out = e;
    return kSuccess;
}

qxResult qxEventTracker::getEventType(int offset, uint32_t* type)
{
    // Looks at the type byte alone, so the offset must be the start of a record; the length and
    // the fields are not checked.
    if (offset < 0 || offset >= getRecordBytes())
        return kFailure;
    uint32_t t = uint8_t(_eventRecords->get(offset));
    if (t >= 32)
        return kFailure;
    if (type)
        *type = t;
    return kSuccess;
}

qxResult qxEventTracker::getEventAddress(int offset, uint64_t* address)
{
    // Only the head of the record: the index reads it at every probe.
    const int bytes = getRecordBytes();
    if (offset < 0 || offset > bytes - 2)
        return kFailure;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(_eventRecords->data()) + offset;
    if (base[0] >= 32 || base[1] > kMostRecordLength || base[1] > bytes - offset - 2 || !isMemoryType(base[0]))
        return kFailure;
    // Enough for the address, which stands directly after the flag word in a memory record. Moving
    // it in recordEvent would break this and sizeAt.
    Reader r{base + 2, base + 2 + base[1]};
    uint64_t flags = r.getUnsigned();
    uint64_t value = r.getFixed(getAddressBytes());
    if (!r.ok || !(flags & kHasMemoryFields))
        return kFailure;
    if (address)
        *address = value;
    return kSuccess;
}

bool qxEventTracker::sizeAt(int offset, int64_t* size)
{
    // The head of the record only, as getEventAddress reads it; the index
    // holds offsets of whole records this tracker wrote or read.
    const int bytes = getRecordBytes();
    if (offset < 0 || offset > bytes - 2)
        return false;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(_eventRecords->data()) + offset;
    if (base[0] >= 32 || base[1] > kMostRecordLength || base[1] > bytes - offset - 2 || !isMemoryType(base[0]))
        return false;
    Reader r{base + 2, base + 2 + base[1]};
    uint64_t flags = r.getUnsigned();
    // Read only to step over the address; the size follows it.
    r.getFixed(getAddressBytes());
    int64_t value = r.getSigned();
    if (!r.ok || !(flags & kHasMemoryFields))
        return false;
    *size = value;
    return true;
}

qxResult qxEventTracker::getEventSize(int offset, int64_t* size)
{
    qxEvent e;
    if (getEvent(offset, &e) != kSuccess || !isMemoryType(e.type))
        return kFailure;
    if (size)
        *size = e.size;
    return kSuccess;
}

int qxEventTracker::nextEvent(int offset)
{
    const int bytes = getRecordBytes();
    if (offset < 0 || offset > bytes - 2)
        return -1;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(_eventRecords->data()) + offset;
    if (base[0] >= 32 || base[1] > kMostRecordLength || base[1] > bytes - offset - 2)
        return -1;
    // A record at 0 with length 10 is followed by one at 12. Even a length of 0 moves on by 2, so
    // loops over the stream end. A bad head or the end of the stream gives -1.
    int next = offset + 2 + base[1];
    return next <= bytes - 2 ? next : -1;
}

// ------------------------------------------------------------------ address index

unsigned qxEventTracker::hashAddress(uint64_t address)
{
    // Block addresses share their low bits (alignment) and index sizes are
    // powers of two: the address is mixed before it is taken modulo the size,
    // or the probes would run through long clusters.
    int size = indexSize();
    return size == 0 ? 0 : unsigned((address * 0x9E3779B97F4A7C15ull >> 32) % uint64_t(size));
}

// Enters the event at the first slot, from the hash on, that is empty or already holds an event of
// the same address. Replacing the latter is what makes the index show the latest event of each
// address. With no index the call does nothing.
void qxEventTracker::indexEvent(uint64_t address, int offset)
{
    for (;;) {
        int size = indexSize();
        if (size == 0)
            return;
        unsigned slot = hashAddress(address);
        bool rebuilt = false;
        for (int probes = 0; probes < size; ++probes) {
            // A probe that has passed half the slots doubles the index and starts over with the
            // new size: with 8 slots this happens after 4 occupied ones. The size limit keeps the
            // doubled value within an int; from there on, all slots are tried and an event that
            // finds none stays out of the index.
            if (probes >= size / 2 && size < 0x40000000) {
                rebuildIndex(size * 2);
                rebuilt = true;
                break;
            }
            int stored = _hashIndex->get(int(slot));
            uint64_t storedAddress = 0;
            if (stored == -1 || (getEventAddress(stored, &storedAddress) == kSuccess && storedAddress == address)) {
                _hashIndex->set(int(slot), offset);
                return;
            }
            slot = (slot + 1) % unsigned(size);
        }
        if (!rebuilt)
            return;
    }
}

void qxEventTracker::rebuildIndex(int size)
{
    // Slots move when the size changes, so the remembered one must not be used again.
    _lastIndexed = IndexedAddress();
    if (size < 0)
        size = 0;
    _capacity = size;
    if (!_hashIndex) {
        if (size == 0)
            return;
        _hashIndex = qxIntList::instantiateFromPool(getMemoryPool());
        if (!_hashIndex)
            return;
    }
    // Without memory the index is left with no slots. Events can still be recorded, but lookups by
    // address find nothing.
    if (_hashIndex->setCount(size) != kSuccess) {
        _hashIndex->setCount(0);
        return;
    }
    for (int i = 0; i < size; ++i)
        _hashIndex->set(i, -1);
    // Goes through the stream from its start, so a later event of an address replaces an earlier
    // one, just as during recording.
    for (int offset = getRecordBytes() ? 0 : -1; offset >= 0; offset = nextEvent(offset)) {
        uint64_t address = 0;
        if (getEventAddress(offset, &address) == kSuccess)
            indexEvent(address, offset);
        if (indexSize() != size)
            return;   // a nested rebuild entered everything
    }
}

int qxEventTracker::probeAddress(uint64_t address, int* slot)
{
    // The probe of indexEvent and findEventByAddress at once: both stop at
    // the first slot that is empty or holds an event of the address. A slot
    // is handed out only where indexEvent would store without growing.
    *slot = -1;
    const int size = qxHashIndexSize(_hashIndex);
    if (size == 0)
        return -1;
    const IndexedAddress& last = _lastIndexed;
    // A release soon after its allocation often asks for the address entered last. The slot is
    // taken only if the size is the same and it still holds that event.
    if (last.slot >= 0 && last.address == address && last.indexSize == size &&
        _hashIndex->get(last.slot) == last.offset) {
        *slot = last.slot;
        return last.offset;
    }
    unsigned at = hashAddress(address);
    // Half the slots is the point where indexEvent would grow the index. Beyond it the event is
    // still searched for, but *slot stays -1 and recordEvent leaves the storing to indexEvent.
    for (int probes = 0; probes < size / 2; ++probes) {
        int stored = _hashIndex->get(int(at));
        uint64_t storedAddress = 0;
        if (stored == -1) {
            *slot = int(at);
            return -1;
        }
        if (getEventAddress(stored, &storedAddress) == kSuccess && storedAddress == address) {
            *slot = int(at);
            return stored;
        }
        at = (at + 1) % unsigned(size);
    }
    return findEventByAddress(address);
}

int qxEventTracker::findEventByAddress(uint64_t address)
{
    if (indexSize() == 0)
        return -1;
    // Different addresses can share a hash, so each stored event is compared by the address in its
    // record.
    return qxProbeHashIndex(_hashIndex, hashAddress(address), [&](int stored) {
        uint64_t storedAddress = 0;
        return getEventAddress(stored, &storedAddress) == kSuccess && storedAddress == address;
    });
}

// Steps through the index slots, not the stream. Each slot holds the latest event of one address,
// so a memory event there that is no detach or release means the address is live. Start with a
// cursor of 0; -1 marks the end. The order is that of the slots, not of time.
int qxEventTracker::nextLiveAllocation(int* cursor)
{
    int size = indexSize();
    if (!cursor)
        return -1;
    for (int i = *cursor < 0 ? 0 : *cursor; i < size; ++i) {
        int stored = _hashIndex->get(i);
        uint32_t type = 0;
        if (stored == -1 || getEventType(stored, &type) != kSuccess || isDeadType(type) || !isMemoryType(type))
            continue;
        *cursor = i + 1;
        return stored;
    }
    *cursor = size;
    return -1;
}

int qxEventTracker::countLiveAllocations()
{
    int n = 0;
    for (int cursor = 0; nextLiveAllocation(&cursor) >= 0;)
        ++n;
    return n;
}

// Marks as released each live allocation with the text in the name of one of its frames, looking
// no further than main. Allocations recorded without a stack are passed over, and a null or empty
// text does nothing.
void qxEventTracker::detachAllocationsMatching(const char* text)
{
    if (!text || !*text)
        return;
    char symbol[256], file[256];
    for (int cursor = 0, offset; (offset = nextLiveAllocation(&cursor)) >= 0;) {
        qxEvent e;
        if (getEvent(offset, &e) != kSuccess || !e.callStack)
            continue;
        bool matches = false;
        for (const uint64_t* p = e.callStack; *p && !matches; ++p) {
            int64_t displacement = 0;
            int line = 0;
            lookupLocation(*p, symbol, 255, &displacement, file, 255, &line);
            matches = std::strstr(symbol, text) != nullptr;
            if (frameIsMain(symbol))
                break;
        }
        if (matches) {
            // The event falls in the slot that already holds this address, so the cursor of the
            // walk keeps its meaning. Its size is passed on, so the totals go down by what was
            // allocated.
            qxEvent free = qxEvent::memory(kMemoryDeallocation, e.address, e.size, 0, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, 0);
            recordEvent(&free, -1);
        }
    }
}

// ------------------------------------------------------------------ statistics

void qxEventTracker::computeStatistics(int first, int last, int* count, int* typeCounts, int* liveCount,
                                       int64_t* allocated, int64_t* freed, int64_t* current, int64_t* peak,
                                       int64_t* largest, int64_t* currentAtA, uint32_t markerA, int occurrenceA,
                                       int64_t* currentAtB, uint32_t markerB, int occurrenceB)
{
    // first and last are event numbers, not offsets, both included; a negative last means up to
    // the newest event.
    if (last < 0)
        last = _count - 1;
    int n = 0, seenA = 0, seenB = 0;
    int64_t in = 0, out = 0, now = 0, high = 0, big = 0, atA = 0, atB = 0;
    int types[32] = {};
    for (int offset = getRecordBytes() ? 0 : -1; offset >= 0; offset = nextEvent(offset)) {
        qxEvent e;
        if (getEvent(offset, &e) != kSuccess)
            break;
        if (e.index < first || e.index > last)
            continue;
        ++n;
        ++types[e.type];
        // Only memory events count here; object events are left to computeClassStatistics.
        // Allocating 100 and 50 and then freeing 100 gives 150 allocated, 100 freed, 50 current, a
        // peak of 150 and 100 as the largest.
        if (e.type == kMemoryAllocation) {
            in += e.size;
            big = std::max(big, e.size);
        } else if (e.type == kMemoryDeallocation) {
            out += e.size;
        }
        now = in - out;
        high = std::max(high, now);
        if (e.type == kMarker) {
            // Occurrence 0 is the first marker of the type in the range. With a negative number
            // each match overwrites the value, so the last one stays. A marker that never comes
            // leaves 0.
            if (e.markerType == markerA && (occurrenceA < 0 || seenA++ == occurrenceA))
                atA = now;
            if (e.markerType == markerB && (occurrenceB < 0 || seenB++ == occurrenceB))
                atB = now;
        }
    }
    // Counts the addresses that are live now and whose latest event lies in the range, which can
    // differ from what was live at the event last.
    int live = 0;
    for (int cursor = 0, offset; (offset = nextLiveAllocation(&cursor)) >= 0;) {
        qxEvent e;
        if (getEvent(offset, &e) == kSuccess && e.index >= first && e.index <= last)
            ++live;
    }
    if (count)
        *count = n;
    // The caller's array must hold 32 numbers, one per event type.
    if (typeCounts)
        std::memcpy(typeCounts, types, sizeof types);
    if (liveCount)
        *liveCount = live;
    if (allocated)
        *allocated = in;
    if (freed)
        *freed = out;
    if (current)
        *current = now;
    if (peak)
        *peak = high;
    if (largest)
        *largest = big;
    if (currentAtA)
        *currentAtA = atA;
    if (currentAtB)
        *currentAtB = atB;
}

// Adds up the object events of one class, matched by the text of its name. Events without a class
// name are passed over, and a null className gives zeros.
void qxEventTracker::computeClassStatistics(int first, int last, const char* className, int* allocations,
                                            int* deallocations, int64_t* allocated, int64_t* freed)
{
    if (last < 0)
        last = _count - 1;
    int a = 0, d = 0;
    int64_t in = 0, out = 0;
    for (int offset = getRecordBytes() ? 0 : -1; offset >= 0; offset = nextEvent(offset)) {
        qxEvent e;
        if (getEvent(offset, &e) != kSuccess)
            break;
        if (e.index < first || e.index > last || !e.className || !className || std::strcmp(e.className, className))
            continue;
        if (e.type == kObjectAllocation) {
            ++a;
            in += e.size;
        } else if (e.type == kObjectDeallocation) {
            ++d;
            out += e.size;
        }
    }
    if (allocations)
        *allocations = a;
    if (deallocations)
        *deallocations = d;
    if (allocated)
        *allocated = in;
    if (freed)
        *freed = out;
}

// ------------------------------------------------------------------ names and formats

const char* qxEventTracker::nameAt(int offset) const { return _names && offset >= 0 ? _names->getString(offset) : nullptr; }

const char* qxEventTracker::getEventFormat(int type) const
{
    return type >= 0 && type < 32 ? nameAt(_eventFormatOffsets[type]) : nullptr;
}

// A null or empty text removes the type's own format, and formatEvent then falls back to the
// default for that kind of event.
void qxEventTracker::setEventFormat(int type, const char* text)
{
    if (type >= 0 && type < 32 && _names)
        _eventFormatOffsets[type] = text && *text ? _names->findOrAdd(text) : -1;
}

void qxEventTracker::setEventFormats(int first, int last, const char* text)
{
    for (int type = std::max(first, 0); type <= std::min(last, 31); ++type)
        setEventFormat(type, text);
}

void qxEventTracker::setDefaultMemoryEventFormat(const char* text) { _defaultMemoryEventFormat.assign(text); }

// The setter takes null as no name, after which formatEvent prints "(Unknown)" for types and the
// number itself for notification codes. An empty text is kept as a name, unlike in setEventFormat.
// An index out of range is ignored, and its getter gives null.
#define QX_NAME_ACCESSORS(Getter, Setter, array, count)                       \
    const char* qxEventTracker::Getter(int i) const                          \
    {                                                                        \
        return i >= 0 && i < count ? nameAt(array[i]) : nullptr;             \
    }                                                                        \
    void qxEventTracker::Setter(int i, const char* text)                     \
    {                                                                        \
        if (i >= 0 && i < count && _names)                                   \
            array[i] = text ? _names->findOrAdd(text) : -1;                  \
    }
QX_NAME_ACCESSORS(getEventTypeName, setEventTypeName, _eventTypeNameOffsets, 32)
QX_NAME_ACCESSORS(getMarkerTypeName, setMarkerTypeName, _markerTypeNameOffsets, 32)
QX_NAME_ACCESSORS(getNotificationTypeName, setNotificationTypeName, _notificationTypeNameOffsets, 16)
QX_NAME_ACCESSORS(getNotificationCodeName, setNotificationCodeName, _notificationCodeNameOffsets, 64)
#undef QX_NAME_ACCESSORS

void qxEventTracker::setEventTag(const char* text)
{
    // The text is kept besides its offset so that reset can enter it again. The offset goes into
    // every record made from now on, until the tag is changed or removed with a null or empty
    // text.
    _eventTag.assign(text && *text ? text : nullptr);
    _eventTagOffset = text && *text && _groups ? _groups->findOrAdd(text) : -1;
}

// ------------------------------------------------------------------ frames

qxResult qxEventTracker::lookupLocation(uint64_t address, char* symbol, int symbolLength, int64_t* displacement,
                                        char* file, int fileLength, int* line)
{
    // The location table is asked first and the tracer only when it has no entry. The tracer's
    // answer is added whatever its result, so that the table can serve the next query for this
    // address. Saved trackers rely on this, as primeLocations fills the table through here.
    if (_locations && _locations->isEnabled()) {
        if (_locations->findLocation(address, symbol, symbolLength, displacement, file, fileLength, line) ==
            kSuccess)
            return kSuccess;
        if (!_callStackTracer)
            return kFailure;
        qxResult found =
            _callStackTracer->lookupSymbol(address, symbol, symbolLength, displacement, file, fileLength, line);
        _locations->add(address, symbol, displacement ? *displacement : 0, file, line ? *line : 0);
        return found;
    }
    if (!_callStackTracer)
        return kFailure;
    return _callStackTracer->lookupSymbol(address, symbol, symbolLength, displacement, file, fileLength, line);
}

qxResult qxEventTracker::formatFrame(uint64_t address, const char* frameTemplate, char* buffer, int length)
{
    char symbol[256], file[256];
    int64_t displacement = 0;
    int line = 0;
    lookupLocation(address, symbol, 255, &displacement, file, 255, &line);
    if (!_callStackTracer)
        return kFailure;
    return _callStackTracer->formatSymbol(address, symbol, displacement, file, line, frameTemplate, buffer, length);
}

void qxEventTracker::primeLocations()
{
    // Looks up each address in the stored stacks for the sake of the entries lookupLocation makes;
    // the texts returned here are dropped. Words of 0 only separate the stacks. The flag at the
    // end keeps saveToFile from repeating the walk.
    if (!_callStacks || !_callStacks->_callStacks)
        return;
    char symbol[256], file[256];
    for (int i = 0, n = _callStacks->getWordCount(); i < n; ++i) {
        uint64_t address = _callStacks->_callStacks->get(i);
        if (!address)
            continue;
        int64_t displacement = 0;
        int line = 0;
        lookupLocation(address, symbol, 255, &displacement, file, 255, &line);
    }
    _flags |= kLocationsPrimed;
}

void qxEventTracker::exitPreHook()
{
    if (_callStackTracer)
        _callStackTracer->exitPreHook();
}

void qxEventTracker::exitInHook()
{
    if (_callStackTracer)
        _callStackTracer->exitInHook();
}

// ------------------------------------------------------------------ formatting

void qxEventTracker::formatCallStack(const qxEvent* event, bool oneLine, const char* format,
                                     const char* frameTemplate, char* buffer, int length, int* used)
{
    if (!event->callStack)
        return;
    const uint64_t* frame = event->callStack;
    char text[512];
    // An object released through the kit's release functions is shown from the releasing caller.
    if (event->type == kObjectDeallocation && !(event->sourceFile && *event->sourceFile)) {
        // Finds the first frame that is not one of the release functions. If all of them are,
        // frame stays at the top and the whole stack is shown.
        char symbol[256], file[256];
        for (const uint64_t* p = event->callStack; *p; ++p) {
            int64_t displacement = 0;
            int line = 0;
            lookupLocation(*p, symbol, 255, &displacement, file, 255, &line);
            if (!frameIsRelease(symbol)) {
                frame = p;
                break;
            }
        }
    }
    // With a format of its own, the caller decides what stands between the frames, so no blank is
    // added.
    bool given = format && *format;
    // A stack read from a file may be of any length: frames stop with the buffer.
    for (bool firstFrame = true; *frame && *used < length - 1; ++frame, firstFrame = false) {
        formatFrame(*frame, frameTemplate, text, int(sizeof text));
        if (oneLine) {
            if (!firstFrame && !given)
                qxAppendText(buffer, length, used, " ");
            qxAppendFormatted(buffer, length, used, format, "%s", qxFormatKind::kText, 0, text);
        } else {
            qxAppendFormatted(buffer, length, used, format, "\n%s", qxFormatKind::kText, 0, text);
        }
        // Tested after the frame was written, so main itself is still shown.
        if (frameIsMain(text))
            break;
    }
}

// Writes the event as text by a small format language: a letter stands for a field, and it may be
// followed by a number, a printf format in '...' and a frame template in ^...^. Quoted text,
// escapes and other characters are copied. The result ends in a line feed when length is at least
// 2 and is always closed with a 0.
void qxEventTracker::formatEvent(const qxEvent* event, char* buffer, int length)
{
    if (!buffer || length <= 0)
        return;
    buffer[0] = 0;
    if (!event)
        return;
    int used = 0;
    const uint32_t type = event->type;
    const char* format = getEventFormat(int(type));
    if (!format || !*format) {
        // Memory types fall back to the tracker's default format and then to the built-in one;
        // type 0 and the custom types use the short format at the end.
        if (type >= 1 && type <= 12)
            format = _defaultMemoryEventFormat.get() && *_defaultMemoryEventFormat.get()
                         ? _defaultMemoryEventFormat.get()
                         : "ka(s)[i]: p(l)r', %s'";
        else if (type == kMarker)
            format = "k[i] u v w";
        else if (type == kNotification)
            format = "p(l)[i]: x: y - zc^s+o'0x%x' : f(l)^'\\n    %s'";
        else
            format = "k[i] t d";
    }
    const char* file = event->sourceFile;
    const char* fileName = file;
    if (file) {
        for (const char* p = file; *p; ++p)
            if (*p == '/' || *p == '\\')
                fileName = p + 1;
    }
    auto present = [](const char* text) { return text && *text; };
    // Leave room for the final line feed.
    const int room = length - 1;
    // Stops when the buffer is nearly full, so a long format is cut off and never overruns.
    for (const char* p = format; *p && used < room - 1;) {
        char c = *p++;
        if (c == '"') {
            char literal[128];
            // Steps back onto the quote, as qxReadQuoted expects to start at the opening mark.
            --p;
            qxReadQuoted(&p, '"', literal, 128);
            qxAppendText(buffer, room, &used, literal);
            continue;
        }
        if (c == '\\' && *p) {
            char e = *p++;
            char one[2] = {e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e, 0};
            qxAppendText(buffer, room, &used, one);
            continue;
        }
        // A character that is no field letter stands for itself, and so does a backslash at the
        // very end of the format.
        if (!std::strchr("aseilktgomnjpfuvwxyzdcr", c)) {
            char one[2] = {c, 0};
            qxAppendText(buffer, room, &used, one);
            continue;
        }
        int argument = -1;
        char own[128] = "", frameTemplate[128] = "";
        // The additions may come in any order. In c^s+o'0x%x' : f(l)^'\n    %s' the stack gets the
        // frame template s+o'0x%x' : f(l), and each formatted frame is then printed through the
        // second part, on a line of its own.
        for (bool more = true; more;) {
            if (*p >= '0' && *p <= '9') {
                argument = 0;
                while (*p >= '0' && *p <= '9') {
                    // Stops growing once it has reached 1000, so a long row of digits cannot
                    // overflow; so large a number simply matches no argument.
                    if (argument < 1000)
                        argument = argument * 10 + (*p - '0');
                    ++p;
                }
            } else if (*p == '\'') {
                qxReadQuoted(&p, '\'', own, 128);
            } else if (*p == '^') {
                qxReadQuoted(&p, '^', frameTemplate, 128);
            } else {
                more = false;
            }
        }
        auto number = [&](const char* fallback, int64_t value) {
            qxAppendFormatted(buffer, room, &used, own, fallback, qxFormatKind::kInteger, value, nullptr);
        };
        // Absent texts print nothing, whereas named below always prints something, so a missing
        // type name remains visible.
        auto string = [&](const char* value) {
            if (present(value))
                qxAppendFormatted(buffer, room, &used, own, "%s", qxFormatKind::kText, 0, value);
        };
        auto named = [&](const char* value) {
            qxAppendFormatted(buffer, room, &used, own, "%s", qxFormatKind::kText, 0, value ? value : "(Unknown)");
        };
        switch (c) {
        case 'a':
            qxAppendFormatted(buffer, room, &used, own, "0x%08x", qxFormatKind::kUnsigned, int64_t(event->address),
                              nullptr);
            break;
        case 's':
            number("0x%06x", event->size);
            break;
        case 'e':
            number("%d", event->extra);
            break;
        case 'i':
            number("%d", event->index);
            break;
        case 'l':
            if (event->line)
                number("%d", event->line);
            break;
        case 'k':
            qxAppendFormatted(buffer, room, &used, own, "%c", qxFormatKind::kCharacter,
                              type < 16 ? kTypeLetters[type] : 'c', nullptr);
            break;
        case 't':
            named(getEventTypeName(int(type)));
            break;
        case 'g':
            string(event->group);
            break;
        case 'o':
            string(event->className);
            break;
        case 'm':
            string(event->memberName);
            break;
        case 'n':
            string(event->annotation);
            break;
        case 'j':
            string(event->tag);
            break;
        case 'p':
            string(file);
            break;
        case 'f':
            string(fileName);
            break;
        case 'u':
            if (event->markerType)
                named(getMarkerTypeName(int(event->markerType)));
            break;
        case 'v':
            if (event->markerIndex)
                number("%d", event->markerIndex);
            break;
        case 'w':
            string(event->markerLabel);
            break;
        case 'x':
            if (event->notificationType)
                named(getNotificationTypeName(int(event->notificationType)));
            break;
        case 'y':
            if (event->notificationCode) {
                // Names exist for codes below 64 only; a larger code, or one whose name was
                // removed, is printed as a number.
                const char* name = getNotificationCodeName(int(event->notificationCode));
                if (name)
                    qxAppendFormatted(buffer, room, &used, own, "%s", qxFormatKind::kText, 0, name);
                else
                    qxAppendFormatted(buffer, room, &used, own, "%d", qxFormatKind::kInteger,
                                      event->notificationCode, nullptr);
            }
            break;
        case 'z':
            string(event->notificationMessage);
            break;
        case 'd': {
            int count = event->getArgumentCount();
            // A bare d prints all arguments with blanks between them; d1 starts at the second
            // argument and stops after it, without a leading blank.
            for (int i = argument >= 0 ? argument : 0; i < count && (argument < 0 || i == argument); ++i) {
                if (i > (argument >= 0 ? argument : 0))
                    qxAppendText(buffer, room, &used, " ");
                switch (event->getArgumentKind(i)) {
                case qxEvent::kIntArgument:
                    qxAppendFormatted(buffer, room, &used, own, "%d", qxFormatKind::kInteger,
                                      int32_t(event->arguments[i]), nullptr);
                    break;
                case qxEvent::kUnsignedArgument:
                    qxAppendFormatted(buffer, room, &used, own, "%u", qxFormatKind::kUnsigned,
                                      uint32_t(event->arguments[i]), nullptr);
                    break;
                default:
                    qxAppendFormatted(buffer, room, &used, own, "%s", qxFormatKind::kText, 0,
                                      reinterpret_cast<const char*>(event->arguments[i]));
                    break;
                }
            }
            break;
        }
        case 'c':
        case 'r':
            formatCallStack(event, c == 'r', own, frameTemplate, buffer, room, &used);
            break;
        default:
            break;
        }
    }
    // Leaves two places, for the line feed and the 0. With length 1 the first limit gives -1, the
    // second brings it back to 0, and only the 0 is written.
    if (used > length - 2)
        used = length - 2;
    if (used < 0)
        used = 0;
    if (length >= 2)
        buffer[used++] = '\n';
    buffer[used] = 0;
}

void qxEventTracker::printEvent(int offset)
{
    qxEvent e;
    if (getEvent(offset, &e) != kSuccess)
        return;
    formatEvent(&e, _formatBuffer, kFormatBufferSize - 1);
    char piece[129];
    for (const char* p = _formatBuffer; *p;) {
        // Sends the text in pieces of at most 128 characters, which with the closing 0 fill piece
        // exactly: 300 characters go out as 128, 128 and 44.
        size_t n = strnlen(p, 128);
        std::memcpy(piece, p, n);
        piece[n] = 0;
        qxOutputPrintf("%s", piece);
        p += n;
    }
    qxOutputFlush();
}

void qxEventTracker::printAllEvents()
{
    for (int offset = getRecordBytes() ? 0 : -1; offset >= 0; offset = nextEvent(offset))
        printEvent(offset);
}

void qxEventTracker::printLiveAllocations()
{
    for (int cursor = 0, offset; (offset = nextLiveAllocation(&cursor)) >= 0;)
        printEvent(offset);
}

// ------------------------------------------------------------------ files

qxResult qxEventTracker::saveToFile(const char* fileName)
{
    if (!fileName || !*fileName)
        return kFailure;
    // Events raised while the file is written would change the stream and tables being saved, so
    // they are refused. The earlier state of the flag is put back at the end, as the tracker may
    // have been busy already.
    const int busy = _flags & kBusy;
    _flags |= kBusy;
    if (!(_flags & kLocationsPrimed))
        primeLocations();
    qxResult result = kFailure;
    if (qxQXBFile* file = qxQXBFile::instantiateFromPool(getMemoryPool())) {
        // loadEventTracker looks the object up under this same name.
        if (file->addObject(this, "MemoryData") >= 0 && file->writeFile(fileName) > 0)
            result = kSuccess;
        file->unref();
    }
    if (result != kSuccess)
        qxReportError("qxEventTracker: the events could not be saved to \"%s\"", fileName);
    _flags = (_flags & ~kBusy) | busy;
    return result;
}

qxEventTracker* qxEventTracker::loadEventTracker(const char* fileName)
{
    if (!fileName || !*fileName)
        return nullptr;
    qxResource* resource = qxResource::instantiateFromPool(nullptr);
    if (!resource)
        return nullptr;
    qxEventTracker* tracker = nullptr;
    if (qxDirectory* directory = resource->loadDirectory(fileName)) {
        qxObject* object = directory->getObjectByName("MemoryData");
        // The class must be exactly this one; an object of a derived class is not accepted.
        if (object && object->getMeta() == qxEventTracker::getMetaObject()) {
            tracker = static_cast<qxEventTracker*>(object);
            // Taken before the directory is unloaded, so the tracker outlives it. The reference
            // passes to the caller, who must give it back with unref.
            tracker->ref();
        }
        resource->unloadDirectory(fileName);
    }
    resource->unref();
    return tracker;
}

qxEventTracker* qxEventTracker::getGlobalEventTracker()
{
    qxCore* core = qxCore::get();
    return core ? static_cast<qxEventTracker*>(core->_eventTracker) : nullptr;
}

void qxEventTracker::setGlobalEventTracker(qxEventTracker* tracker)
{
    // Without a core the call does nothing, and getGlobalEventTracker then returns null.
    if (qxCore* core = qxCore::get())
        core->_eventTracker = tracker;
}
// Applies to all trackers from the next recorded stack on; 200 is held at 128 and a negative depth
// at 0.
void qxEventTracker::setCallStackDepth(int depth) { gCallStackDepth = depth < 0 ? 0 : (depth > 128 ? 128 : depth); }
int qxEventTracker::getCallStackDepth() { return gCallStackDepth; }
