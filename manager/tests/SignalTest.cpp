#include "Signal.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using hx::delegate::comfort::CallBack;
using hx::delegate::signal;
using hx::delegate::signal1;
using hx::delegate::signal2;

std::vector<std::string> gCalls;

void Plain(int v)
{
    gCalls.push_back("plain" + std::to_string(v));
}
void OtherPlain(int v)
{
    gCalls.push_back("other" + std::to_string(v));
}

struct Receiver : CallBack {
    std::string name;
    void A(int v) { gCalls.push_back(name + ".A" + std::to_string(v)); }
    void B(int v) { gCalls.push_back(name + ".B" + std::to_string(v)); }
};

struct SignalTest : ::testing::Test {
    void SetUp() override { gCalls.clear(); }
    signal1<int> sig;
};

TEST_F(SignalTest, EmitsPlainFunctionsFirstThenByReceiverAddress)
{
    Receiver r[2];
    r[0].name = "low";
    r[1].name = "high";
    sig.connect(&r[1], &Receiver::A);
    sig.connect(&r[1], &Receiver::B);
    sig.connect(&r[0], &Receiver::B);
    sig.connect(&Plain);
    sig(1);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"plain1", "low.B1", "high.A1", "high.B1"}));
}

TEST_F(SignalTest, SignalWithoutConnectionsReturns)
{
    sig(1);
    EXPECT_TRUE(gCalls.empty());
    EXPECT_EQ(sig.observer().GetConnectionCount(), 0u);
}

TEST_F(SignalTest, DuplicateConnectionsAreRemovedOneAtATime)
{
    Receiver r;
    r.name = "r";
    sig.connect(&r, &Receiver::A);
    sig.connect(&r, &Receiver::A);
    sig.connect(&Plain);
    sig.connect(&OtherPlain);
    sig(1);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"plain1", "other1", "r.A1", "r.A1"}));

    gCalls.clear();
    sig.disconnect(&r, &Receiver::A);
    // Only the named plain function goes.
    sig.disconnect(&OtherPlain);
    sig(2);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"plain2", "r.A2"}));

    gCalls.clear();
    sig.disconnect(&r);
    sig(3);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"plain3"}));
}

TEST_F(SignalTest, DestroyedReceiverIsDisconnected)
{
    {
        Receiver r;
        r.name = "r";
        sig.connect(&r, &Receiver::A);
        sig(1);
    }
    sig(2);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"r.A1"}));
    EXPECT_EQ(sig.observer().GetConnectionCount(), 0u);
}

// The receiving part lies far from the start of the object: a virtual
// CallBack base is placed behind the large members of the whole object.
struct SmallReceiver : virtual CallBack {
    void On(int v) { gCalls.push_back("small" + std::to_string(v)); }
};
struct LargeObject : SmallReceiver {
    char padding[4096] = {};
};

TEST_F(SignalTest, ReceiverConnectedThroughBaseIsFoundWhenItDies)
{
    auto* object = new LargeObject;
    SmallReceiver* base = object;
    ASSERT_GT(reinterpret_cast<char*>(static_cast<CallBack*>(object)) - reinterpret_cast<char*>(base),
              static_cast<std::ptrdiff_t>(sizeof(SmallReceiver)));
    sig.connect(base, &SmallReceiver::On);
    sig(1);
    delete object;
    sig(2);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"small1"}));
    EXPECT_EQ(sig.observer().GetConnectionCount(), 0u);
}

struct SelfCutter : CallBack {
    signal1<int>* sig = nullptr;
    bool destroy = false;
    void First(int v)
    {
        gCalls.push_back("first" + std::to_string(v));
        if (destroy) {
            delete this;
        } else {
            sig->disconnect(this);
        }
    }
    void Second(int v) { gCalls.push_back("second" + std::to_string(v)); }
};

TEST_F(SignalTest, SlotThatCutsItsReceiverSkipsTheRestOfIt)
{
    for (bool destroy : {false, true}) {
        gCalls.clear();
        signal1<int> s;
        Receiver after;
        after.name = "after";
        auto* cutter = new SelfCutter;
        cutter->sig = &s;
        cutter->destroy = destroy;
        // Make sure the other receiver comes after the cutter.
        Receiver* later = &after;
        if (reinterpret_cast<uintptr_t>(later) < reinterpret_cast<uintptr_t>(cutter)) {
            later = nullptr;
        }
        s.connect(cutter, &SelfCutter::First);
        s.connect(cutter, &SelfCutter::Second);
        if (later) {
            s.connect(later, &Receiver::A);
        }
        s(1);
        std::vector<std::string> expected{"first1"};
        if (later) {
            expected.push_back("after.A1");
        }
        EXPECT_EQ(gCalls, expected) << "destroy=" << destroy;
        // The dead entries are gone once the emission has ended.
        EXPECT_EQ(s.observer().GetConnectionCount(), later ? 1u : 0u);
        if (!destroy) {
            delete cutter;
        }
    }
}

struct Nester : CallBack {
    signal1<int>* sig = nullptr;
    Receiver* extra = nullptr;
    void Slot(int depth)
    {
        gCalls.push_back("nest" + std::to_string(depth));
        if (depth == 0) {
            sig->connect(extra, &Receiver::A);
            (*sig)(1);
            sig->disconnect(this, &Nester::Slot);
        }
    }
};

TEST_F(SignalTest, SlotsMayConnectEmitAndDisconnectDuringEmission)
{
    Receiver extra;
    extra.name = "extra";
    Nester nester;
    nester.sig = &sig;
    nester.extra = &extra;
    sig.connect(&nester, &Nester::Slot);
    sig(0);
    ASSERT_GE(gCalls.size(), 3u);
    EXPECT_EQ(gCalls[0], "nest0");
    EXPECT_EQ(sig.observer().GetConnectionCount(), 1u);
    gCalls.clear();
    sig(5);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"extra.A5"}));
}

struct Owner : CallBack {
    signal1<int>* sig = nullptr;
    void DestroySignal(int) { delete sig; }
};

TEST_F(SignalTest, SlotMayDestroyTheSignal)
{
    Owner owner;
    owner.sig = new signal1<int>;
    owner.sig->connect(&owner, &Owner::DestroySignal);
    owner.sig->connect(&Plain);
    (*owner.sig)(1);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"plain1"}));
}

signal1<int>* gNested = nullptr;
// The first call emits again; the nested one destroys the signal.
void EmitThenDestroy(int depth)
{
    if (depth == 0) {
        (*gNested)(1);
    } else {
        delete gNested;
    }
}

TEST_F(SignalTest, SlotMayDestroyTheSignalInsideANestedEmission)
{
    // Plain functions hold no reference of the list: the outer emission's
    // walk is all that keeps it.
    gNested = new signal1<int>;
    gNested->connect(&Plain);
    gNested->connect(&EmitThenDestroy);
    (*gNested)(0);
    gNested = nullptr;
    EXPECT_EQ(gCalls, (std::vector<std::string>{"plain0", "plain1"}));
}

struct ValueReceiver : CallBack {
    std::vector<std::string> seen;
    void Change(std::string s)
    {
        seen.push_back(s);
        s = "changed";
    }
    void Look(const std::string& s) { seen.push_back(s); }
};

TEST_F(SignalTest, EachByValueSlotGetsItsOwnCopy)
{
    ValueReceiver r[2];
    signal1<std::string> byValue;
    byValue.connect(&r[0], &ValueReceiver::Change);
    byValue.connect(&r[1], &ValueReceiver::Change);
    byValue("text");
    EXPECT_EQ(r[1].seen, (std::vector<std::string>{"text"}));
}

struct Wide : CallBack {
    int sum = 0;
    void All(int a, int b, int c, int d, int e, int f, int g, const std::string& h)
    {
        sum = a + b + c + d + e + f + g + static_cast<int>(h.size());
    }
};

TEST_F(SignalTest, FunctionTypeSignalHasTheNumberedForm)
{
    signal<void(int, int, int, int, int, int, int, const std::string&)> s;
    static_assert(std::is_base_of_v<
                  hx::delegate::signal8<int, int, int, int, int, int, int, const std::string&>, decltype(s)>);
    Wide w;
    s.connect(&w, &Wide::All);
    s(1, 2, 3, 4, 5, 6, 7, "12345678");
    EXPECT_EQ(w.sum, 36);
}

struct Thrower : CallBack {
    void Throw(int) { throw std::runtime_error("slot failed"); }
};

TEST_F(SignalTest, ExceptionFromSlotReleasesTheEmission)
{
    Thrower t;
    sig.connect(&t, &Thrower::Throw);
    EXPECT_THROW(sig(1), std::runtime_error);
    EXPECT_EQ(sig.observer().GetReaderCount(), 0);
    EXPECT_FALSE(sig.observer().IsReadByCurrentThread());
}

TEST_F(SignalTest, ReceiverDropsListsOfDeadSignals)
{
    Receiver r;
    r.name = "r";
    for (int i = 0; i < 100; ++i) {
        signal1<int> temporary;
        temporary.connect(&r, &Receiver::A);
    }
    EXPECT_LE(r.GetObserverCount(), 17u);
    signal1<int> kept;
    kept.connect(&r, &Receiver::A);
    for (int i = 0; i < 100; ++i) {
        signal1<int> temporary;
        temporary.connect(&r, &Receiver::A);
    }
    kept(4);
    EXPECT_EQ(gCalls.back(), "r.A4");
}

}  // namespace
