#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

namespace hx::smart_ptr {

// Intrusive counted base. A fresh object has count 0 and is deleted only by
// the counting pointer that lets go of its last count; an object never
// given to a counting pointer is never deleted by this mechanism.
// A holder that finds the count at 1 holds the only count, and nobody can
// raise it without a count of their own: the last release then deletes
// without a locked decrement. Objects that registries find without a count
// (Ptr::IfAlive) can be raised from 1 at any moment; their classes call
// AllowIfAlive in their constructors, which marks the count word so that
// it never reads 1 and their counts always go down by a locked decrement.
class Obj {
public:
    Obj() noexcept = default;
    // A copy is a new object: it has no owners yet, but registries find it
    // as they find the original.
    Obj(const Obj& other) noexcept : mCount(other.mCount.load(std::memory_order_relaxed) & kFoundUncounted) {}
    Obj& operator=(const Obj&) noexcept { return *this; }
    virtual ~Obj() = default;

    int32_t GetRefCount() const noexcept { return mCount.load(std::memory_order_relaxed) & kCountBits; }
    // For classes that allow IfAlive: the last count went and the object is
    // being destroyed. Tells such an object from one nobody ever counted,
    // which IfAlive refuses too; a registry asks while its lock keeps the
    // object's memory.
    bool DestructionBegun() const noexcept
    {
        return (mCount.load(std::memory_order_acquire) & kDestroying) != 0;
    }
    // More than one count holds the object. A false result also orders the
    // last accesses of the holders that let go before the caller's next
    // ones, so a sole holder may change the object in place.
    bool IsShared() const noexcept { return (mCount.load(std::memory_order_acquire) & kCountBits) > 1; }

protected:
    // For classes whose objects registries hold without a count and hand
    // out through Ptr::IfAlive; called before the object is registered.
    void AllowIfAlive() noexcept
    {
        mCount.store(mCount.load(std::memory_order_relaxed) | kFoundUncounted, std::memory_order_relaxed);
    }

    // Runs on the thread whose release took the count to zero, before the
    // object is deleted and while every part of it is whole: the one step in
    // which a class takes the object out of each table that could hand it
    // to another thread, so that nothing reaches it once its destructors run.
    // True keeps the object, its count 1 again: the class holds that count
    // for a use still running on this thread and gives it back with
    // ReleaseKeptCount; the step runs again at that release. Lets a class
    // guarantee an object outlives a call on its own stack without counting
    // every such call.
    virtual bool OnLastRelease() const noexcept { return false; }
    // Gives back the count OnLastRelease kept; may delete the object.
    void ReleaseKeptCount() const noexcept
    {
        if (Release()) {
            Destroy(this);
        }
    }

private:
    friend class SmartPtrBase;
    // The mark of AllowIfAlive, above every count an object reaches.
    static constexpr int32_t kFoundUncounted = 0x40000000;
    // Set with the last release of such an object, in the same step.
    static constexpr int32_t kDestroying = 0x20000000;
    static constexpr int32_t kCountBits = kDestroying - 1;

    static void Destroy(const Obj* object) noexcept
    {
        if (object->OnLastRelease()) {
            // Nobody else holds a count now: a plain store suffices.
            const int32_t mark = object->mCount.load(std::memory_order_relaxed) & kFoundUncounted;
            object->mCount.store(mark | 1, std::memory_order_relaxed);
            return;
        }
        delete object;
    }
    void AddRef() const noexcept { mCount.fetch_add(1, std::memory_order_relaxed); }
    // The first count of an object nobody else can reach yet.
    void AddFirstRef() const noexcept
    {
        mCount.store(mCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    // True when the caller's count was the last. The acquiring load orders
    // the other holders' accesses, which they ended with a releasing
    // decrement, before the deletion; the count stays 1 then.
    bool Release() const noexcept
    {
        int32_t count = mCount.load(std::memory_order_acquire);
        if (count == 1) {
            return true;
        }
        if (!(count & kFoundUncounted)) {
            return (mCount.fetch_sub(1, std::memory_order_acq_rel) & kCountBits) == 1;
        }
        for (;;) {
            const bool last = (count & kCountBits) == 1;
            const int32_t next = last ? ((count - 1) | kDestroying) : count - 1;
            if (mCount.compare_exchange_weak(count, next, std::memory_order_acq_rel, std::memory_order_relaxed)) {
                return last;
            }
        }
    }
    // One more count, unless the count already reached zero.
    bool AddRefIfAlive() const noexcept
    {
        int32_t count = mCount.load(std::memory_order_relaxed);
        if (!(count & kFoundUncounted)) {
            return false;
        }
        while ((count & kCountBits) > 0) {
            if (mCount.compare_exchange_weak(count, count + 1, std::memory_order_relaxed)) {
                return true;
            }
        }
        return false;
    }

    // The count, and kFoundUncounted for classes that allow IfAlive.
    mutable std::atomic<int32_t> mCount{0};
};

// The untyped part of every pointer: its ownership state, the object whose
// count it may hold and the typed pointer as the caller gave it (which
// differs from the object when Obj is a later or virtual base).
// One variable must not be assigned from two threads at once; distinct
// pointers to one object may be used on any threads.
class SmartPtrBase {
public:
    enum fixed_flags : uint8_t {
        counting = 0,  // holds one count of the object
        null = 1,      // holds no count
        fixed = 2,     // refers to the object without holding a count
        released = 3,  // after destruction
    };

    SmartPtrBase() noexcept = default;
    SmartPtrBase(Obj* object, void* typed, fixed_flags state) noexcept
        : mState(typed ? state : null), mObject(object), mTyped(typed)
    {
        if (mState == counting) {
            mObject->AddRef();
        }
    }
    SmartPtrBase(const SmartPtrBase& other) noexcept : SmartPtrBase(other, other.mTyped) {}
    SmartPtrBase(SmartPtrBase&& other) noexcept
        : mState(other.mState), mObject(other.mObject), mTyped(other.mTyped)
    {
        other.mState = null;
        other.mObject = nullptr;
        other.mTyped = nullptr;
    }
    ~SmartPtrBase()
    {
        // A pointer without a count has nothing to let go.
        if (mState != counting) {
            mState = released;
            mObject = nullptr;
            return;
        }
        dec(released, nullptr);
    }

    SmartPtrBase& operator=(const SmartPtrBase& other) noexcept
    {
        assign(other);
        return *this;
    }
    SmartPtrBase& operator=(SmartPtrBase&& other) noexcept
    {
        moveAssign(other, other.mTyped);
        return *this;
    }

    // Lets go of the held count, then holds state and object.
    void dec(fixed_flags state, Obj* object) noexcept
    {
        Obj* old = mState == counting ? mObject : nullptr;
        mState = state;
        mObject = object;
        // The pointer is re-pointed first so the dying object's destructor sees it cleared.
        if (old && old->Release()) {
            Obj::Destroy(old);
        }
    }

    void assign(Obj* object, void* typed) noexcept
    {
        mTyped = typed;
        if (object) {
            // Counted before the old object is let go, so self-assignment is safe.
            object->AddRef();
        }
        dec(object ? counting : null, object);
    }

    void assign(const SmartPtrBase& other, void* typed) noexcept
    {
        Obj* object = (other.mObject && other.mState != null) ? other.mObject : nullptr;
        assign(object, object ? typed : nullptr);
    }

    void assign(const SmartPtrBase& other) noexcept { assign(other, other.mTyped); }

    fixed_flags state() const noexcept { return mState; }
    Obj* object() const noexcept { return mObject; }
    void* typed() const noexcept { return mTyped; }

protected:
    struct adopt_t {};
    // Holds a count the caller has already taken.
    SmartPtrBase(Obj* object, void* typed, adopt_t) noexcept : mState(counting), mObject(object), mTyped(typed) {}
    struct fresh_t {};
    // Holds the first count of an object just made, which nobody else can
    // reach: a plain store counts it.
    SmartPtrBase(Obj* object, void* typed, fresh_t) noexcept : mState(counting), mObject(object), mTyped(typed)
    {
        mObject->AddFirstRef();
    }
    static bool AddRefIfAlive(const Obj* object) noexcept { return object->AddRefIfAlive(); }

    // Copy of other that refers to the object through a converted typed pointer.
    SmartPtrBase(const SmartPtrBase& other, void* typed) noexcept
        : mState(other.mState), mObject(other.mObject), mTyped(typed)
    {
        if (mState == counting) {
            mObject->AddRef();
        }
    }

    void moveAssign(SmartPtrBase& other, void* typed) noexcept
    {
        if (this == &other) {
            return;
        }
        fixed_flags state = other.mState == released ? null : other.mState;
        Obj* object = other.mObject;
        other.mState = null;
        other.mObject = nullptr;
        other.mTyped = nullptr;
        mTyped = typed;
        dec(state, object);
    }

private:
    fixed_flags mState = null;
    Obj* mObject = nullptr;
    void* mTyped = nullptr;
};

// The owning pointer of the system. Its value is the typed pointer.
template <class T>
class Ptr : public SmartPtrBase {
public:
    using element_type = T;

    Ptr() noexcept = default;
    Ptr(std::nullptr_t) noexcept {}
    Ptr(T* p) noexcept : SmartPtrBase(ToObj(p), ToVoid(p), counting) {}
    Ptr(T* p, fixed_flags state) noexcept : SmartPtrBase(ToObj(p), ToVoid(p), state) {}
    Ptr(const Ptr&) noexcept = default;
    Ptr(Ptr&&) noexcept = default;
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ptr(const Ptr<U>& other) noexcept : SmartPtrBase(other, ToVoid(static_cast<T*>(other.get())))
    {
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ptr(Ptr<U>&& other) noexcept
    {
        moveAssign(other, ToVoid(static_cast<T*>(other.get())));
    }

    Ptr& operator=(const Ptr& other) noexcept
    {
        assign(other);
        return *this;
    }
    Ptr& operator=(Ptr&& other) noexcept
    {
        moveAssign(other, other.typed());
        return *this;
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ptr& operator=(const Ptr<U>& other) noexcept
    {
        assign(other, ToVoid(static_cast<T*>(other.get())));
        return *this;
    }
    Ptr& operator=(T* p) noexcept
    {
        assign(ToObj(p), ToVoid(p));
        return *this;
    }
    Ptr& operator=(std::nullptr_t) noexcept
    {
        assign(nullptr, nullptr);
        return *this;
    }

    // A counting pointer to p, or null when p's count already reached zero
    // and its destruction has begun: for registries that hold objects
    // without a count and drop them in the objects' destructors.
    static Ptr IfAlive(T* p) noexcept
    {
        if (!p || !AddRefIfAlive(ToObj(p))) {
            return Ptr();
        }
        return Ptr(ToObj(p), ToVoid(p), adopt_t{});
    }
    // The same for a class that keeps its counted base at hand: reaching a
    // virtual base reads p's vptr, which the destructors of an object dying
    // on another thread rewrite while its registry still finds it.
    static Ptr IfAlive(T* p, Obj* counted) noexcept
    {
        if (!p || !AddRefIfAlive(counted)) {
            return Ptr();
        }
        return Ptr(counted, ToVoid(p), adopt_t{});
    }

    // A new T, counted once; its constructor must not hand the object to a
    // counting pointer.
    template <class... Args>
    static Ptr Make(Args&&... args)
    {
        T* p = new T(std::forward<Args>(args)...);
        return Ptr(ToObj(p), ToVoid(p), fresh_t{});
    }

    T* get() const noexcept { return static_cast<T*>(typed()); }
    T* operator->() const noexcept { return get(); }
    T& operator*() const noexcept { return *get(); }
    explicit operator bool() const noexcept { return get() != nullptr; }

private:
    Ptr(Obj* object, void* typed, adopt_t tag) noexcept : SmartPtrBase(object, typed, tag) {}
    Ptr(Obj* object, void* typed, fresh_t tag) noexcept : SmartPtrBase(object, typed, tag) {}

    using Mutable = std::remove_const_t<T>;
    static Obj* ToObj(T* p) noexcept { return p ? static_cast<Obj*>(const_cast<Mutable*>(p)) : nullptr; }
    static void* ToVoid(T* p) noexcept { return const_cast<Mutable*>(p); }
};

// A new T made with args, held by the returned pointer alone.
template <class T, class... Args>
Ptr<T> MakePtr(Args&&... args)
{
    return Ptr<T>::Make(std::forward<Args>(args)...);
}

template <class T, class U>
bool operator==(const Ptr<T>& a, const Ptr<U>& b) noexcept
{
    return a.get() == b.get();
}
template <class T>
bool operator==(const Ptr<T>& a, std::nullptr_t) noexcept
{
    return !a;
}
template <class T>
bool operator==(const Ptr<T>& a, const T* b) noexcept
{
    return a.get() == b;
}
// Ordered containers of pointers order by the typed address.
template <class T, class U>
bool operator<(const Ptr<T>& a, const Ptr<U>& b) noexcept
{
    return std::less<const void*>()(a.get(), b.get());
}

// Makes a class that does not derive from Obj reference counted. Destroying
// it runs the Obj part's destructor first, then T's.
template <class T>
class CreatePtrType : public T, public Obj {
public:
    template <class... Args>
    explicit CreatePtrType(Args&&... args) : T(std::forward<Args>(args)...)
    {
    }
};

}  // namespace hx::smart_ptr

template <class T>
struct std::hash<hx::smart_ptr::Ptr<T>> {
    size_t operator()(const hx::smart_ptr::Ptr<T>& p) const noexcept { return std::hash<const void*>()(p.get()); }
};
