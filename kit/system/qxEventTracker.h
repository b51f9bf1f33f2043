// qxEventTracker: records memory and object events, markers, notifications
// and custom events as compact records with interned texts and call stacks;
// an address index tells which blocks are alive (the leak report). Saved as
// the object "MemoryData" of a qxb file (extension "qxm").
//
// Record addresses are 4 bytes wide in files whose tracker has _addressBytes
// 0 or 4 (the older form) and 8 bytes wide when it is 8, as every tracker of
// this build writes.
#pragma once

#include <cstdint>

#include "qxClass.h"
#include "qxObject.h"
#include "qxResult.h"
#include "qxStringRef.h"

class qxStringTable;
class qxCallStackTable;
class qxLocationTable;
class qxCharList;
class qxIntList;
class qxCallStackTracer;
struct qxMemoryEvent;

// One event as the tracker takes and gives it. Texts of a decoded event point
// into the tracker's tables: valid until the tracker changes.
struct qxEvent {
    enum ArgumentKind { kNoArgument = 0, kIntArgument = 1, kUnsignedArgument = 2, kTextArgument = 3 };
    static constexpr int kMostArguments = 16;

    uint32_t type;
    int32_t index;
    uint64_t address;
    int64_t size;
    int64_t extra;
    uint32_t markerType;
    int32_t markerIndex;
    const char* markerLabel;
    uint32_t notificationType;
    uint32_t notificationCode;
    const char* notificationMessage;
    const char* group;
    const char* className;
    const char* memberName;
    const char* annotation;
    const char* tag;
    const char* sourceFile;
    uint32_t line;
    const uint64_t* callStack;
    uint32_t argumentKinds;   // two bits per argument
    uintptr_t arguments[kMostArguments];   // texts as pointers, numbers as their bits

    qxEvent();   // all zero
    static qxEvent memory(uint32_t type, uint64_t address, int64_t size, int64_t extra, const char* group,
                          const char* className, const char* memberName, const char* annotation,
                          const char* sourceFile, uint32_t line);
    static qxEvent marker(uint32_t markerType, int32_t markerIndex, const char* label, const char* group,
                          const char* className, const char* memberName, const char* annotation,
                          const char* sourceFile, uint32_t line);
    static qxEvent notification(uint32_t notificationType, uint32_t code, const char* message, const char* group,
                                const char* className, const char* memberName, const char* annotation,
                                const char* sourceFile, uint32_t line);
    static qxEvent plain(uint32_t type, const char* group, const char* className, const char* memberName,
                         const char* annotation, const char* sourceFile, uint32_t line);
    static qxEvent bare(uint32_t type);
    // Arguments in order; a kind of 0 ends them.
    void setArgument(int i, ArgumentKind kind, uintptr_t value);
    ArgumentKind getArgumentKind(int i) const;
    int getArgumentCount() const;
};

class qxEventTracker : public qxObject {
    QX_DECLARE_CLASS(qxEventTracker, qxObject)

public:
    enum EventType {
        kEventTypeAny = 0, kMemoryAllocation, kMemoryDetach, kMemoryDeallocation, kMemoryRead, kMemoryWrite,
        kObjectAllocation, kObjectDetach, kObjectDeallocation, kObjectRead, kObjectWrite, kMemberRead,
        kMemberWrite, kMarker, kNotification, kCustom, kEventTypeLast = 32
    };
    enum MarkerType {
        kMarkerTypeAny = 0, kSceneStart, kSceneEnd, kInputStart, kInputEnd, kUpdateStart, kUpdateEnd,
        kTraverseStart, kTraverseEnd, kDrawStart, kDrawEnd, kFunctionStart, kFunctionEnd, kSectionStart,
        kSectionEnd, kMarkerTypeUser, kMarkerTypeLast = 32
    };
    enum NotificationType {
        kNotificationTypeAny = 0, kInformational, kWarning, kError, kNotificationTypeUser,
        kNotificationTypeLast = 16
    };
    enum NotificationCode { kNotificationCodeAny = 0, kNotificationCodeUser = 32, kNotificationCodeLast = 64 };
    enum EventTrackerFlags { kActive = 1, kBusy = 2, kLocationsPrimed = 4 };
    enum FieldPresentFlag {
        kHasMemoryFields = 1, kHasGroupOffset = 2, kHasAnnotationOffset = 4, kHasSourceFileOffset = 8,
        kHasLineNumber = 16, kHasCallStackOffset = 32, kHasClassNameOffset = 64, kHasMemberNameOffset = 128,
        kHasTagOffset = 256, kHasMarkerType = 512, kHasMarkerIndex = 1024, kHasMarkerLabel = 2048,
        kHasNotificationType = 4096, kHasNotificationCode = 8192, kHasNotificationMessage = 16384,
        kHasArguments = 32768
    };
    static constexpr int kMostRecordLength = 64;
    static constexpr int kFormatBufferSize = 3000;

    void afterFieldsReset(bool newObject) override;

    virtual void initialize();
    virtual void clear();
    virtual void reset();
    virtual int recordEvent(const qxEvent* event, int skip);
    virtual qxResult getEvent(int offset, qxEvent* event);
    virtual qxResult getEventType(int offset, uint32_t* type);
    virtual qxResult getEventAddress(int offset, uint64_t* address);
    virtual qxResult getEventSize(int offset, int64_t* size);
    virtual int findEventByAddress(uint64_t address);
    virtual void computeStatistics(int first, int last, int* count, int* typeCounts, int* liveCount,
                                   int64_t* allocated, int64_t* freed, int64_t* current, int64_t* peak,
                                   int64_t* largest, int64_t* currentAtA, uint32_t markerA, int occurrenceA,
                                   int64_t* currentAtB, uint32_t markerB, int occurrenceB);
    virtual void computeClassStatistics(int first, int last, const char* className, int* allocations,
                                        int* deallocations, int64_t* allocated, int64_t* freed);
    virtual int nextEvent(int offset);
    virtual int countLiveAllocations();
    virtual int nextLiveAllocation(int* cursor);
    virtual void detachAllocationsMatching(const char* text);
    virtual void formatEvent(const qxEvent* event, char* buffer, int length);
    virtual qxResult formatFrame(uint64_t address, const char* frameTemplate, char* buffer, int length);
    virtual qxResult lookupLocation(uint64_t address, char* symbol, int symbolLength, int64_t* displacement,
                                    char* file, int fileLength, int* line);
    virtual void printEvent(int offset);
    virtual void printAllEvents();
    virtual void printLiveAllocations();
    virtual qxResult saveToFile(const char* fileName);
    virtual void primeLocations();
    virtual void exitPreHook();
    virtual void exitInHook();
    virtual unsigned hashAddress(uint64_t address);
    virtual void indexEvent(uint64_t address, int offset);
    virtual void rebuildIndex(int size);

    void setCapacity(int capacity);
    int getCount() const { return _count; }
    void setEventTag(const char* text);
    const char* getEventTag() const { return _eventTag.get(); }
    const char* getEventFormat(int type) const;
    void setEventFormat(int type, const char* text);
    void setEventFormats(int first, int last, const char* text);
    void setDefaultMemoryEventFormat(const char* text);
    const char* getEventTypeName(int type) const;
    void setEventTypeName(int type, const char* text);
    const char* getMarkerTypeName(int type) const;
    void setMarkerTypeName(int type, const char* text);
    const char* getNotificationTypeName(int type) const;
    void setNotificationTypeName(int type, const char* text);
    const char* getNotificationCodeName(int code) const;
    void setNotificationCodeName(int code, const char* text);
    // Raising the counter makes every allocation event be followed by its detach.
    void raiseDetachAllocations() { ++_detachAllocationsCounter; }
    void lowerDetachAllocations()
    {
        if (_detachAllocationsCounter > 0)
            --_detachAllocationsCounter;
    }
    // The memory interface's event, with its types mapped to the tracker's.
    int recordMemoryEvent(const qxMemoryEvent* event, int skip);
    int getRecordBytes() const;
    // 4 or 8: the width of record addresses.
    int getAddressBytes() const { return _addressBytes == 8 ? 8 : 4; }

    // The kit core's tracker (the core keeps it, without a count of its own).
    static qxEventTracker* getGlobalEventTracker();
    static void setGlobalEventTracker(qxEventTracker* tracker);
    // Reads a saved tracker; the caller owns the reference. Null when the file
    // holds none.
    static qxEventTracker* loadEventTracker(const char* fileName);
    // The call-stack depth of recorded events (18 unless set).
    static void setCallStackDepth(int depth);
    static int getCallStackDepth();

    // Fields, in order.
    int32_t _flags;
    uint32_t _eventTypeFilterFlags;
    uint32_t _markerTypeFilterFlags;
    uint32_t _notificationTypeFilterFlags;
    uint32_t _notificationCodeFilterFlags;
    int32_t _capacity;
    int32_t _count;
    int32_t _detachAllocationsCounter;
    qxStringTable* _names;
    qxStringTable* _groups;
    qxStringTable* _classNames;
    qxStringTable* _memberNames;
    qxStringTable* _annotations;
    qxStringTable* _sourceFileNames;
    qxCallStackTable* _callStacks;
    qxLocationTable* _locations;
    qxCharList* _eventRecords;
    qxIntList* _hashIndex;
    uint64_t _codeReferenceAddress;
    int32_t _addressBytes;
    qxCallStackTracer* _callStackTracer;
    int32_t _eventFormatOffsets[32];
    qxStringRef _defaultMemoryEventFormat;
    int32_t _eventTypeNameOffsets[32];
    int32_t _markerTypeNameOffsets[32];
    int32_t _notificationTypeNameOffsets[16];
    int32_t _notificationCodeNameOffsets[64];
    qxStringRef _eventTag;
    int32_t _eventTagOffset;

    // Not described: the print buffer.
    char _formatBuffer[kFormatBufferSize];

private:
    // Texts the string tables were given lately, by pointer, with their
    // offsets: events come from a few call sites that pass the same pointers
    // again. A text in the program's read-only data cannot change under its
    // pointer and is taken at its word while its table keeps its strings
    // (the table's stamp); any other is compared with the table's copy.
    struct InternedText {
        const char* text = nullptr;
        int offset = -1;
        bool constant = false;
        uint64_t stamp = 0;
    };
    static constexpr int kInternedWayBits = 3;
    InternedText _interned[6][1 << kInternedWayBits];
    // The event recordMemoryEvent fills in: zero but for the fields of a
    // memory event, so that no event is cleared whole each time.
    qxEvent _memoryEvent;
    // The call stacks stored last (an allocation's and its free's), copied
    // with their start words in the table under its stamp: most events
    // repeat one of them.
    static constexpr int kRecentStackWords = 64;
    struct RecentStack {
        int index = -1;
        int words = 0;   // with the 0
        uint64_t stamp = 0;
        uint64_t frames[kRecentStackWords];
    };
    RecentStack _recentStacks[2];
    int _olderRecentStack = 0;
    // The address indexed last, its slot, the offset stored there and the
    // size its event stored: a block's free follows its allocation.
    struct IndexedAddress {
        uint64_t address = 0;
        int slot = -1, offset = -1, indexSize = 0;
        int64_t size = 0;
    } _lastIndexed;
    int storeCallStack(const uint64_t* frames, int words);
    int intern(int which, qxStringTable* table, const char* text);
    void forgetInterned();
    // The size of the memory event at offset, read from its record's head.
    bool sizeAt(int offset, int64_t* size);
    // The latest event of address (-1: none) and, where a new one can go
    // without the index growing, its slot (else -1).
    int probeAddress(uint64_t address, int* slot);

    void ensureTables();
    void resetNames();
    const char* nameAt(int offset) const;
    int indexSize() const;
    void formatCallStack(const qxEvent* event, bool oneLine, const char* format, const char* frameTemplate,
                         char* buffer, int length, int* used);
};
