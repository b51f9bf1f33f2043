#pragma once

// Reference counting, shared strings, ids and vectors of the feature model.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace ku::landbook {

// What the engine and the program hold of any feature-model object.
class IObject {
public:
    virtual void ref() const = 0;
    virtual void unref() const = 0;
    virtual ~IObject() = default;
};

// Intrusive counting for objects that are not schema objects (strings, icons).
class RefCounted : public IObject {
public:
    void ref() const override { mRefs.fetch_add(1, std::memory_order_relaxed); }
    void unref() const override
    {
        if (mRefs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    int refCount() const { return mRefs.load(std::memory_order_relaxed); }

protected:
    RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

private:
    mutable std::atomic<int> mRefs{0};
};

struct AdoptRef {};

template <class T>
class RefPtr {
public:
    RefPtr() = default;
    RefPtr(std::nullptr_t) {}
    RefPtr(T* p) : mP(p) { if (mP) mP->ref(); }
    RefPtr(T* p, AdoptRef) : mP(p) {}
    RefPtr(const RefPtr& o) : mP(o.mP) { if (mP) mP->ref(); }
    RefPtr(RefPtr&& o) noexcept : mP(std::exchange(o.mP, nullptr)) {}
    template <class U>
    RefPtr(const RefPtr<U>& o) : mP(o.get()) { if (mP) mP->ref(); }
    ~RefPtr() { if (mP) mP->unref(); }
    RefPtr& operator=(RefPtr o) noexcept { std::swap(mP, o.mP); return *this; }
    T* get() const { return mP; }
    T* operator->() const { return mP; }
    T& operator*() const { return *mP; }
    explicit operator bool() const { return mP != nullptr; }
    T* release() { return std::exchange(mP, nullptr); }
    friend bool operator==(const RefPtr& a, const RefPtr& b) { return a.mP == b.mP; }
    friend bool operator==(const RefPtr& a, std::nullptr_t) { return a.mP == nullptr; }

private:
    T* mP = nullptr;
};

// An immutable counted string; Kind 1 is the shared kind (one string object
// handed to many holders, such as a document's base address).
template <class Ch, int Kind>
class StrT final : public RefCounted {
public:
    static RefPtr<StrT> create(const Ch* text) { return RefPtr<StrT>(new StrT(text ? text : empty())); }
    static RefPtr<StrT> create(std::basic_string_view<Ch> text) { return RefPtr<StrT>(new StrT(text)); }
    const Ch* c_str() const { return mText.c_str(); }
    const std::basic_string<Ch>& str() const { return mText; }
    size_t size() const { return mText.size(); }

private:
    explicit StrT(std::basic_string_view<Ch> t) : mText(t) {}
    static const Ch* empty() { static const Ch z[1] = {}; return z; }
    std::basic_string<Ch> mText;
};

using String = StrT<char, 0>;
using WString = StrT<char16_t, 0>;
using SharedString = StrT<char, 1>;
using SharedWString = StrT<char16_t, 1>;

// Plain value vectors, laid out as the engine's: two floats, three doubles.
struct Vec2f {
    float x = 0, y = 0;
    friend bool operator==(const Vec2f&, const Vec2f&) = default;
};
struct Vec3d {
    double x = 0, y = 0, z = 0;
    friend bool operator==(const Vec3d&, const Vec3d&) = default;
};

// The id of an object inside KML; an absent id differs from an empty one.
class KmlId {
public:
    KmlId() = default;
    explicit KmlId(const char16_t* text) : mPresent(text != nullptr), mText(text ? text : u"") {}
    explicit KmlId(std::u16string_view text) : mPresent(true), mText(text) {}
    bool isPresent() const { return mPresent; }
    const std::u16string& text() const { return mText; }
    friend bool operator==(const KmlId&, const KmlId&) = default;

private:
    bool mPresent = false;
    std::u16string mText;
};

// Failures of the model and of its engine callbacks carry one of these values.
class Exception : public std::exception {
public:
    enum : int { CreateFailed = 0, NullArgument = 2, NoSchema = 3, WriteFailed = 6 };
    explicit Exception(int value, std::string what = {}) : mValue(value), mWhat(std::move(what)) {}
    int value() const { return mValue; }
    const char* what() const noexcept override { return mWhat.empty() ? "landbook exception" : mWhat.c_str(); }

private:
    int mValue;
    std::string mWhat;
};

} // namespace ku::landbook
