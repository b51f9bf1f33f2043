// qxObject: the reference-counted base of every kit class.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "qxClass.h"
#include "qxResult.h"

class qxMetaObject;
class qxMetaField;
class qxMemoryPool;

// Field traversal: the callback gets the object and a field, or no field for the object itself.
typedef int (*qxFieldTraverseCallback)(class qxObject* object, qxMetaField* field, void* userData);

class qxObject {
public:
    // The count word: bits 0-22 the reference count, bits 24-31 the pool code.
    static constexpr uint32_t kRefCountMask = 0x007FFFFF;
    static constexpr uint32_t kPoolCodeMask = 0xFF000000;
    static constexpr int kPoolCodeShift = 24;

    // Copy kinds of copyFrom.
    enum CopyKind { kShallowCopy = 0, kDeepCopy = 1, kConstructCopy = 2 };

    // Plain construction: no meta object, count 1, pool code 0.
    qxObject() : _meta(nullptr), _countWord(1) {}
    // Used by the construct function of the class: sets nothing; the field passes do.
    explicit qxObject(qxNoInit) {}

    // The hooks, in the order of their slots.
    virtual void afterFieldsConstructed(bool newObject);
    virtual void beforeFieldsDestroyed();
    virtual void afterDeepCopy(qxObject* source);
    virtual void afterShallowCopy(qxObject* source);
    virtual bool isAlikeDeepExtra(qxObject* other);
    virtual bool isAlikeShallowExtra(qxObject* other);
    virtual void afterCreated(bool loaded);
    virtual void beforeRelease();
    virtual void construct();
    virtual void destruct();
    virtual void afterFieldsReset(bool newObject);
    virtual void beforeFieldsWritten();
    virtual void afterFieldsRead();
    virtual void postProcessRead();
    virtual void prepareFieldAccess();
    virtual void beforeDataUpdate(qxMetaObject* meta);
    virtual void afterDataUpdate(qxMetaObject* meta);

    // Reference protocol: one atomic add, one atomic subtract and a mask test
    // on the whole count word (a kit thread drops its own reference while its
    // owner may drop another). Only the subtract that brings the count to zero
    // runs the release routine.
    void ref()
    {
        if ((countWord().load(std::memory_order_relaxed) & kRefCountMask) == kRefCountMask) {
            refOverflow();
            return;
        }
        countWord().fetch_add(1u, std::memory_order_relaxed);
    }
    void unref()
    {
        // Release orders this thread's writes before the destruction; acquire
        // makes the other holders' writes visible to the releasing thread.
        if (((countWord().fetch_sub(1u, std::memory_order_acq_rel) - 1u) & kRefCountMask) == 0)
            internalRelease();
    }
    uint32_t getRefCount() const { return getCountWord() & kRefCountMask; }
    int getMemPoolIndex() const { return int(getCountWord() >> kPoolCodeShift); }
    uint32_t getCountWord() const
    {
        return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(_countWord)).load(std::memory_order_relaxed);
    }
    qxMetaObject* getMeta() const { return _meta; }

    // Creation and destruction.
    void initializeInstance(qxMetaObject* meta);
    void initializeForRead(qxMetaObject* meta);
    void finishRead(qxMetaObject* entryMeta);
    void internalRelease();
    static qxObject* instanceFunction(qxMemoryPool* pool);
    static void* allocateInstanceMemory(uint64_t size, uint64_t prefixSize);
    static void* allocateInstanceMemoryInPool(uint64_t size, uint64_t prefixSize, qxMemoryPool* pool);
    static void* allocateInstanceMemoryTracked(uint64_t size, uint64_t prefixSize, qxMemoryPool* pool,
                                               uint32_t scopeFlags, const char* group, const char* annotation,
                                               const char* sourceFile, int line, int depth);
    static void freeInstanceMemory(void* address, uint64_t prefixSize);
    void* getBlockAddress() const;

    // Copies and comparison over the fields after qxObject's own.
    void shallowCopy(qxObject* source);
    void deepCopy(qxObject* source);
    void constructCopy(qxObject* source);
    void copyFrom(qxObject* source, int copyKind);
    qxObject* createCopy(int copyKind);
    qxObject* createCopyInPool(qxMemoryPool* pool, int copyKind);
    void createCopyRef(qxObject** out, int copyKind);
    static qxObject* createCopyOf(qxObject* object, int copyKind);  // null for a null object
    bool isAlikeExactly(qxObject* other);
    bool isAlikeShallow(qxObject* other);
    bool isAlikeDeep(qxObject* other);

    // Fields and type.
    bool isOfType(const qxMetaObject* meta) const;
    void resetFields();
    void resetField(qxMetaField* field);
    void traverseFields(qxFieldTraverseCallback callback, void* userData);
    void print(int depth, const char* prefix);
    void readFieldText(const char* fieldName, const char* text);
    // The field's text form as a counted pooled string (null without text).
    const char* getFieldText(qxMetaField* field);

    // Memory in the object's own pool.
    qxMemoryPool* getMemoryPool() const;
    void* malloc(uint64_t size);
    void* mallocAligned(uint64_t size, uint16_t alignment);
    void* calloc(uint64_t count, uint64_t size);
    void* realloc(void* block, uint64_t size);
    void free(void* block);
    void freeMemory(void* block);
    char* strdup(const char* text);
    void* mallocTracked(uint64_t size, uint32_t scopeFlags, const char* group, const char* annotation,
                        const char* sourceFile, int line, int depth);
    void* callocTracked(uint64_t count, uint64_t size, uint32_t scopeFlags, const char* group,
                        const char* annotation, const char* sourceFile, int line, int depth);
    void* reallocTracked(void* block, uint64_t size, uint32_t scopeFlags, const char* group,
                         const char* annotation, const char* sourceFile, int line, int depth);
    void freeTracked(void* block, uint32_t scopeFlags, const char* group, const char* annotation,
                     const char* sourceFile, int line, int depth);

    // Per-class stubs of the root class (other classes get theirs from QX_DECLARE_CLASS).
    static qxMetaObject* sMetaObject;
    static qxInternalObjectList* registerMetaObject();
    static void registerClass();
    static qxMetaObject* getMetaObject();
    static qxMetaObject* peekMetaObject();
    static qxMetaObject* placeholderMetaObject();
    static qxObject* instantiateFromPool(qxMemoryPool* pool);
    static void constructInPlace(void* memory);
    static const qxFieldDecl* getFieldDecls(int* count);
    // The start-up gives qxObject its three built-in fields (_meta, _refCount,
    // _memPoolIndex) once their field classes exist; the field passes start after them.
    static void installBuiltInFields(qxMetaField* meta, qxMetaField* refCount, qxMetaField* memPoolIndex);
    static int getBuiltInFieldCount();

    qxMetaObject* _meta;
    uint32_t _countWord;

private:
    std::atomic_ref<uint32_t> countWord() { return std::atomic_ref<uint32_t>(_countWord); }
    void refOverflow();
};
static_assert(alignof(uint32_t) >= std::atomic_ref<uint32_t>::required_alignment);

// Asks for the lines of an object that a walk reads first and counts: its
// start, and its count word, which lies in the next line when the object
// crosses one.
inline void qxPrefetchObject(const qxObject* object)
{
    __builtin_prefetch(object);
    __builtin_prefetch(&object->_countWord);
}

// Drops a held reference when not null.
inline void qxRelease(qxObject* object)
{
    if (object)
        object->unref();
}

// The counted holder for C++ code: holds one reference while it holds an object.
template <class T>
class qxRef {
public:
    qxRef() : _object(nullptr) {}
    // Adopts a reference the caller owns (a new object comes with one).
    static qxRef adopt(T* object)
    {
        qxRef r;
        r._object = object;
        return r;
    }
    explicit qxRef(T* object) : _object(object)
    {
        if (_object)
            _object->ref();
    }
    qxRef(const qxRef& other) : _object(other._object)
    {
        if (_object)
            _object->ref();
    }
    qxRef(qxRef&& other) noexcept : _object(other._object) { other._object = nullptr; }
    ~qxRef()
    {
        if (_object)
            _object->unref();
    }
    qxRef& operator=(const qxRef& other)
    {
        qxRef copy(other);
        swap(copy);
        return *this;
    }
    qxRef& operator=(qxRef&& other) noexcept
    {
        qxRef moved(static_cast<qxRef&&>(other));
        swap(moved);
        return *this;
    }
    void reset(T* object = nullptr)
    {
        qxRef other(object);
        swap(other);
    }
    // Gives up the reference without releasing it.
    T* release()
    {
        T* object = _object;
        _object = nullptr;
        return object;
    }
    void swap(qxRef& other) noexcept
    {
        T* t = _object;
        _object = other._object;
        other._object = t;
    }
    T* get() const { return _object; }
    T* operator->() const { return _object; }
    T& operator*() const { return *_object; }
    explicit operator bool() const { return _object != nullptr; }

private:
    T* _object;
};
