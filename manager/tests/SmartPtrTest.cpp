#include "SmartPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "Lockable.h"

namespace {

using hx::smart_ptr::CreatePtrType;
using hx::smart_ptr::Obj;
using hx::smart_ptr::Ptr;
using hx::smart_ptr::SmartPtrBase;

// Counts its deaths and, when asked, records whether a pointer that owned it
// was already cleared while it died.
struct Tracked : Obj {
    explicit Tracked(int* deaths) : deaths(deaths) {}
    ~Tracked() override
    {
        ++*deaths;
        if (watched) {
            *watchedNull = !*watched;
        }
    }
    int* deaths;
    const Ptr<Tracked>* watched = nullptr;
    bool* watchedNull = nullptr;
};

TEST(SmartPtrTest, SelfAssignmentKeepsTheObjectAlive)
{
    int deaths = 0;
    Ptr<Tracked> p(new Tracked(&deaths));
    Ptr<Tracked> same = p;
    const Ptr<Tracked>& itself = p;
    p = itself;
    p = same;
    p = p.get();
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(p->GetRefCount(), 2);
}

TEST(SmartPtrTest, LastPointerDeletesAndIsClearedFirst)
{
    int deaths = 0;
    bool nullAtDeath = false;
    Ptr<Tracked> p;
    auto* object = new Tracked(&deaths);
    object->watched = &p;
    object->watchedNull = &nullAtDeath;
    p = object;
    p = nullptr;
    EXPECT_EQ(deaths, 1);
    EXPECT_TRUE(nullAtDeath);
    EXPECT_EQ(p.state(), SmartPtrBase::null);
}

// Held by a registry without a count, as the icon cache holds icons.
struct Findable : Tracked {
    explicit Findable(int* deaths) : Tracked(deaths) { AllowIfAlive(); }
};

// A registry that holds objects without a count may hand out only those
// whose count has not yet reached zero, and only of classes that say
// registries find them.
TEST(SmartPtrTest, IfAliveCountsOnlyLivingObjects)
{
    int deaths = 0;
    Findable uncounted(&deaths);
    EXPECT_FALSE(Ptr<Findable>::IfAlive(&uncounted));
    EXPECT_EQ(uncounted.GetRefCount(), 0);
    EXPECT_FALSE(Ptr<Findable>::IfAlive(nullptr));

    Ptr<Findable> owner(new Findable(&deaths));
    {
        Ptr<Findable> again = Ptr<Findable>::IfAlive(owner.get());
        ASSERT_EQ(again, owner);
        EXPECT_EQ(again.state(), SmartPtrBase::counting);
        EXPECT_EQ(owner->GetRefCount(), 2);
    }
    EXPECT_EQ(owner->GetRefCount(), 1);
    owner = nullptr;
    EXPECT_EQ(deaths, 1);

    // Its last release skips the locked decrement, which a registry's
    // lookup could race with: it is never found that way.
    Ptr<Tracked> plain(new Tracked(&deaths));
    EXPECT_FALSE(Ptr<Tracked>::IfAlive(plain.get()));
    EXPECT_EQ(plain->GetRefCount(), 1);
}

// Every way of making and sharing an object ends in exactly one deletion,
// at the last release, whether registries find the class or not.
TEST(SmartPtrTest, LastReleaseDeletesOnce)
{
    struct Case {
        const char* name;
        bool findable;
        bool made;  // MakePtr rather than a counting pointer over new
        int holders;
    };
    const Case cases[] = {
        {"plain new, one holder", false, false, 1},
        {"plain new, three holders", false, false, 3},
        {"plain made, one holder", false, true, 1},
        {"plain made, two holders", false, true, 2},
        {"findable new, one holder", true, false, 1},
        {"findable made, three holders", true, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int deaths = 0;
        Ptr<Tracked> first;
        if (c.findable) {
            first = c.made ? Ptr<Tracked>(hx::smart_ptr::MakePtr<Findable>(&deaths))
                           : Ptr<Tracked>(new Findable(&deaths));
        } else {
            first = c.made ? hx::smart_ptr::MakePtr<Tracked>(&deaths) : Ptr<Tracked>(new Tracked(&deaths));
        }
        EXPECT_EQ(first->GetRefCount(), 1);
        std::vector<Ptr<Tracked>> others(static_cast<size_t>(c.holders - 1), first);
        EXPECT_EQ(first->GetRefCount(), c.holders);
        const Tracked* object = first.get();
        first = nullptr;
        for (Ptr<Tracked>& other : others) {
            EXPECT_EQ(deaths, 0);
            other = nullptr;
            if (deaths == 0) {
                EXPECT_GE(object->GetRefCount(), 1);
            }
        }
        EXPECT_EQ(deaths, 1);
    }
}

// Lookups race with the last release of the objects they find: each finds
// a living object or none, and each object dies once.
TEST(SmartPtrTest, IfAliveRacingTheLastReleaseNeverRevives)
{
    struct Registered : Obj {
        Registered(std::atomic<int>* deaths, hx::threading::Lockable* lock, Registered** slot)
            : deaths(deaths), lock(lock), slot(slot)
        {
            AllowIfAlive();
        }
        ~Registered() override
        {
            hx::threading::BasicLock<> guard(*lock);
            if (*slot == this) {
                *slot = nullptr;
            }
            ++*deaths;
        }
        std::atomic<int>* deaths;
        hx::threading::Lockable* lock;
        Registered** slot;
    };
    constexpr int kRounds = 2000;
    std::atomic<int> deaths{0};
    hx::threading::Lockable lock;
    Registered* slot = nullptr;
    std::atomic<bool> done{false};
    std::thread finder([&] {
        while (!done.load()) {
            Ptr<Registered> found;
            {
                hx::threading::BasicLock<> guard(lock);
                found = Ptr<Registered>::IfAlive(slot);
            }
            if (found) {
                EXPECT_GE(found->GetRefCount(), 1);
            }
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        Ptr<Registered> owner(new Registered(&deaths, &lock, &slot));
        {
            hx::threading::BasicLock<> guard(lock);
            slot = owner.get();
        }
    }
    done = true;
    finder.join();
    EXPECT_EQ(deaths.load(), kRounds);
}

// IfAlive refuses both an object nobody counted and one whose last count
// went; a registry tells them apart, and an object a class keeps at its last
// release is alive again.
TEST(SmartPtrTest, DestructionBegunOnlyAfterTheLastRelease)
{
    struct Ending : Obj {
        Ending(bool* begunInDestructor, bool keepOnce) : begun(begunInDestructor), keep(keepOnce) { AllowIfAlive(); }
        ~Ending() override { *begun = DestructionBegun(); }
        bool OnLastRelease() const noexcept override { return std::exchange(keep, false); }
        void GiveBack() const { ReleaseKeptCount(); }
        bool* begun;
        mutable bool keep;
    };
    bool begun = false;
    Ending uncounted(&begun, false);
    EXPECT_FALSE(uncounted.DestructionBegun());

    auto* object = new Ending(&begun, true);
    Ptr<Ending> first(object);
    Ptr<Ending> second = first;
    first = nullptr;
    EXPECT_FALSE(object->DestructionBegun());
    second = nullptr;  // kept once
    EXPECT_FALSE(object->DestructionBegun());
    EXPECT_EQ(object->GetRefCount(), 1);
    EXPECT_TRUE(Ptr<Ending>::IfAlive(object));
    EXPECT_FALSE(begun);
    object->GiveBack();
    EXPECT_TRUE(begun);
}

// The last release's step sees the whole object, the most derived part
// included, once per deletion; a kept object runs it again when its kept
// count goes.
TEST(SmartPtrTest, LastReleaseStepRunsOnTheWholeObjectBeforeItsDestructors)
{
    struct Base : Obj {
        ~Base() override { events->push_back(-1); }
        bool OnLastRelease() const noexcept override
        {
            events->push_back(Part());
            return std::exchange(keep, false);
        }
        virtual int Part() const { return 0; }
        void GiveBack() const { ReleaseKeptCount(); }
        std::vector<int>* events = nullptr;
        mutable bool keep = false;
    };
    struct Derived : Base {
        ~Derived() override { events->push_back(-2); }
        int Part() const override { return 2; }
    };
    std::vector<int> events;
    auto* object = new Derived;
    object->events = &events;
    {
        Ptr<Base> owner(object);
    }
    EXPECT_EQ(events, (std::vector<int>{2, -2, -1}));

    events.clear();
    object = new Derived;
    object->events = &events;
    object->keep = true;
    {
        Ptr<Base> owner(object);
    }
    EXPECT_EQ(events, (std::vector<int>{2}));
    object->GiveBack();
    EXPECT_EQ(events, (std::vector<int>{2, 2, -2, -1}));
}

TEST(SmartPtrTest, ObjectNeverCountedIsNeverDeleted)
{
    int deaths = 0;
    {
        Tracked local(&deaths);
        EXPECT_EQ(local.GetRefCount(), 0);
    }
    EXPECT_EQ(deaths, 1);  // only by its own scope
}

TEST(SmartPtrTest, StatesFollowConstructionAndAssignment)
{
    int deaths = 0;
    Ptr<Tracked> empty(static_cast<Tracked*>(nullptr));
    EXPECT_EQ(empty.state(), SmartPtrBase::null);
    Ptr<Tracked> emptyCopy(empty);
    EXPECT_EQ(emptyCopy.state(), SmartPtrBase::null);

    auto* object = new Tracked(&deaths);
    Ptr<Tracked> owner(object);
    Ptr<Tracked> fixed(object, SmartPtrBase::fixed);
    EXPECT_EQ(fixed.state(), SmartPtrBase::fixed);
    EXPECT_EQ(object->GetRefCount(), 1);

    Ptr<Tracked> fixedCopy(fixed);
    EXPECT_EQ(fixedCopy.state(), SmartPtrBase::fixed);
    EXPECT_EQ(object->GetRefCount(), 1);

    Ptr<Tracked> counted;
    counted = fixed;
    EXPECT_EQ(counted.state(), SmartPtrBase::counting);
    EXPECT_EQ(object->GetRefCount(), 2);

    counted = nullptr;
    owner = nullptr;
    EXPECT_EQ(deaths, 1);
}

TEST(SmartPtrTest, MoveTransfersTheCountWithoutTouchingIt)
{
    int deaths = 0;
    Ptr<Tracked> a(new Tracked(&deaths));
    Ptr<Tracked> b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b->GetRefCount(), 1);
    Ptr<Tracked> c;
    c = std::move(b);
    EXPECT_EQ(c->GetRefCount(), 1);
    Ptr<Tracked>& itself = c;
    c = std::move(itself);
    EXPECT_EQ(deaths, 0);
    c = Ptr<Tracked>();
    EXPECT_EQ(deaths, 1);
}

struct Left {
    virtual ~Left() = default;
    int left = 1;
};
struct Shared : virtual Obj {};
struct Derived : Left, Shared {
    explicit Derived(int* deaths) : deaths(deaths) {}
    ~Derived() override { ++*deaths; }
    int* deaths;
};

TEST(SmartPtrTest, VirtualBaseObjectIsCountedThroughEveryTypedView)
{
    int deaths = 0;
    Ptr<Derived> derived(new Derived(&deaths));
    Ptr<Shared> shared(derived);
    EXPECT_EQ(shared.get(), static_cast<Shared*>(derived.get()));
    EXPECT_EQ(derived->GetRefCount(), 2);
    EXPECT_TRUE(derived == shared);
    derived = nullptr;
    EXPECT_EQ(deaths, 0);
    shared = nullptr;
    EXPECT_EQ(deaths, 1);
}

struct OrderedLock : hx::threading::Lockable {
    explicit OrderedLock(std::vector<std::string>* log) : log(log) {}
    ~OrderedLock() { log->push_back("lock"); }
    std::vector<std::string>* log;
};
TEST(SmartPtrTest, CreatePtrTypeDestroysCountedPartBeforeTheValue)
{
    std::vector<std::string> log;
    {
        Ptr<CreatePtrType<OrderedLock>> lock(new CreatePtrType<OrderedLock>(&log));
        Ptr<CreatePtrType<OrderedLock>> other = lock;
        lock->acquire_write();
        lock->release();
    }
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "lock");
}

TEST(SmartPtrTest, ConcurrentCopiesOfOneObjectDeleteItOnce)
{
    int deaths = 0;
    Ptr<Tracked> shared(new Tracked(&deaths));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([copy = shared] {
            for (int i = 0; i < 10000; ++i) {
                Ptr<Tracked> local = copy;
                Ptr<Tracked> other;
                other = local;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(shared->GetRefCount(), 1);
    shared = nullptr;
    EXPECT_EQ(deaths, 1);
}

}  // namespace
