// qxStringRef: the handle of an interned text of the default string pool, a
// plain pointer to its characters; null is the empty reference. It is
// trivially copyable on purpose (kit objects keep it as a field): copying the
// handle does not count; copyConstruct and release do.
#pragma once

#include <cstdint>

class qxStringPoolStore;
class qxStringPool;

class qxStringRef {
public:
    qxStringRef() = default;
    // Interns the text in the default pool; the reference owns one count.
    explicit qxStringRef(const char* text);

    static qxStringRef fromPointer(const char* characters)
    {
        qxStringRef r;
        r._text = characters;
        return r;
    }
    static qxStringRef null() { return fromPointer(nullptr); }

    // Interns a text in the default pool (null gives null), one count for the caller.
    static qxStringRef intern(const char* text);

    // The count word sits 4 bytes before the characters.
    int32_t* countWord() const { return reinterpret_cast<int32_t*>(const_cast<char*>(_text) - 4); }
    int32_t getCount() const { return _text ? __atomic_load_n(countWord(), __ATOMIC_RELAXED) : 0; }

    // Drops one count; the last returns the record to its pool. Answers the new
    // count. Counts change atomically; the last one is dropped under the pools'
    // lock, so a thread interning the same text cannot take the record back
    // while it is being freed.
    int release()
    {
        if (!_text)
            return 0;
        int32_t* word = countWord();
        int32_t count = __atomic_load_n(word, __ATOMIC_RELAXED);
        while (count > 1)
            if (__atomic_compare_exchange_n(word, &count, count - 1, true, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
                return count - 1;
        return releaseLast(_text);
    }
    // Releases and clears the handle.
    void clear()
    {
        release();
        _text = nullptr;
    }
    // Adds one count (a further owner of the same text).
    qxStringRef copyConstruct() const
    {
        if (_text)
            __atomic_add_fetch(countWord(), 1, __ATOMIC_RELAXED);
        return *this;
    }
    // Interns the text and replaces the held reference, releasing the previous one.
    void assign(const char* text);
    void assign(const char* text, qxStringPool* pool);
    // Holds another reference (adds a count to it), releasing the previous one.
    void assignRef(qxStringRef other);

    const char* get() const { return _text; }
    // The text, or "" for the null reference.
    const char* c_str() const { return _text ? _text : ""; }
    bool isNull() const { return _text == nullptr; }
    explicit operator bool() const { return _text != nullptr; }
    bool operator==(const qxStringRef& other) const { return _text == other._text; }

    // Drops what may be the last count, under the pools' lock; at 0 the record
    // goes back to its chunk. Answers the new count.
    static int releaseLast(const char* characters);

    const char* _text;
};

// Holds one count of a pooled string for C++ code.
class qxStringHolder {
public:
    qxStringHolder() : _ref(qxStringRef::null()) {}
    explicit qxStringHolder(const char* text) : _ref(qxStringRef::intern(text)) {}
    // Adopts a reference the caller owns.
    static qxStringHolder adopt(qxStringRef ref)
    {
        qxStringHolder h;
        h._ref = ref;
        return h;
    }
    qxStringHolder(const qxStringHolder& other) : _ref(other._ref.copyConstruct()) {}
    qxStringHolder& operator=(const qxStringHolder& other)
    {
        qxStringRef copy = other._ref.copyConstruct();
        _ref.release();
        _ref = copy;
        return *this;
    }
    ~qxStringHolder() { _ref.release(); }
    qxStringRef get() const { return _ref; }
    const char* c_str() const { return _ref.c_str(); }

private:
    qxStringRef _ref;
};
