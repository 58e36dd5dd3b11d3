#pragma once
// Intrusive reference counting. A new object is unowned (count 0) until a
// reference retains it; the last release deletes it through the virtual
// destructor. A null reference is a valid value, but using one is reported
// through LogNullRef() and raised as CNullPointerException.

#include <atomic>
#include <concepts>
#include <cstddef>
#include <typeinfo>
#include <utility>

#include "drelm/nimcore/Export.h"

namespace nimcore {

class DRELM_EXPORT CSharedObject {
public:
    CSharedObject() noexcept = default;
    // A copy is a new object with its own (zero) count.
    CSharedObject(const CSharedObject&) noexcept {}
    CSharedObject& operator=(const CSharedObject&) noexcept { return *this; }
    virtual ~CSharedObject();

    void Retain() const noexcept { _count.fetch_add(1, std::memory_order_relaxed); }
    // The last reference frees without a read-modify-write: no other is left to change the count.
    void Release() const noexcept
    {
        if (_count.load(std::memory_order_acquire) == 1 || _count.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    long getRetainCount() const noexcept { return _count.load(std::memory_order_relaxed); }
    // True when the caller's reference is the only one. Acquire, so that whatever
    // another thread did with the object before it let go is seen by the caller.
    bool isSolelyReferenced() const noexcept { return _count.load(std::memory_order_acquire) == 1; }

    // Reports the use of a null reference (to the installed reporter).
    static void LogNullRef() noexcept;
    using NullRefReporter = void (*)();
    // Installs a reporter (null restores the default, which writes to syslog); returns the previous one.
    static NullRefReporter setNullRefReporter(NullRefReporter reporter) noexcept;

private:
    template <class>
    friend class CSharedObjectRef;

    mutable std::atomic<long> _count{0};
};

[[noreturn]] DRELM_EXPORT void throwNullReference(const char* typeName);

template <class T>
class CSharedObjectRef {
public:
    using element_type = T;

    CSharedObjectRef() noexcept = default;
    CSharedObjectRef(std::nullptr_t) noexcept {}
    CSharedObjectRef(T* object) noexcept : _object(object) { retain(); }
    CSharedObjectRef(const CSharedObjectRef& other) noexcept : _object(other._object) { retain(); }
    CSharedObjectRef(CSharedObjectRef&& other) noexcept : _object(std::exchange(other._object, nullptr)) {}
    template <class U>
        requires std::convertible_to<U*, T*>
    CSharedObjectRef(const CSharedObjectRef<U>& other) noexcept : _object(other.get())
    {
        retain();
    }
    ~CSharedObjectRef() { release(); }

    // The first reference to an object that no reference has held yet, taken
    // without a read-modify-write: nothing else can see the object's count.
    static CSharedObjectRef adoptNew(T* object) noexcept
    {
        CSharedObjectRef ref;
        if (object) {
            static_cast<const CSharedObject*>(object)->_count.store(1, std::memory_order_relaxed);
            ref._object = object;
        }
        return ref;
    }

    CSharedObjectRef& operator=(const CSharedObjectRef& other) noexcept
    {
        reset(other._object);
        return *this;
    }
    CSharedObjectRef& operator=(CSharedObjectRef&& other) noexcept
    {
        if (this != &other) {
            release();
            _object = std::exchange(other._object, nullptr);
        }
        return *this;
    }
    CSharedObjectRef& operator=(T* object) noexcept
    {
        reset(object);
        return *this;
    }
    CSharedObjectRef& operator=(std::nullptr_t) noexcept
    {
        reset(nullptr);
        return *this;
    }

    T* operator->() const { return &checked(); }
    T& operator*() const { return checked(); }
    T* get() const noexcept { return _object; }
    bool isNull() const noexcept { return _object == nullptr; }
    explicit operator bool() const noexcept { return _object != nullptr; }

    // A reference of another type to the same object, or null when it is not a U.
    template <class U>
    CSharedObjectRef<U> dynamicCast() const noexcept
    {
        return CSharedObjectRef<U>(dynamic_cast<U*>(_object));
    }

    friend bool operator==(const CSharedObjectRef& a, const CSharedObjectRef& b) noexcept
    {
        return a._object == b._object;
    }
    friend bool operator==(const CSharedObjectRef& a, std::nullptr_t) noexcept { return a._object == nullptr; }

private:
    T& checked() const
    {
        if (!_object) {
            CSharedObject::LogNullRef();
            throwNullReference(typeid(T).name());
        }
        return *_object;
    }
    void retain() const noexcept
    {
        if (_object)
            static_cast<const CSharedObject*>(_object)->Retain();
    }
    void release() noexcept
    {
        if (auto* old = std::exchange(_object, nullptr))
            static_cast<const CSharedObject*>(old)->Release();
    }
    // Retain before release, so that assigning an object to its own last reference keeps it alive.
    void reset(T* object) noexcept
    {
        if (object)
            static_cast<const CSharedObject*>(object)->Retain();
        release();
        _object = object;
    }

    T* _object = nullptr;
};

// Holds a platform object and hands it to Free at scope end.
template <class T, void (*Free)(T*)>
class CSharedCFRef {
public:
    explicit CSharedCFRef(T* object = nullptr) noexcept : _object(object) {}
    CSharedCFRef(const CSharedCFRef&) = delete;
    CSharedCFRef& operator=(const CSharedCFRef&) = delete;
    ~CSharedCFRef()
    {
        if (_object)
            Free(_object);
    }
    T* get() const noexcept { return _object; }
    explicit operator bool() const noexcept { return _object != nullptr; }

private:
    T* _object;
};

}  // namespace nimcore
