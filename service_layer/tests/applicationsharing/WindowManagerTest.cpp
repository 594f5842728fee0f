// The window manager's desktops, its four calls on the wire, the replay a
// late receiver gets and the resets of the replica.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "support/LoopbackDomain.h"
#include "support/TestSinks.h"
#include "WindowManagerTestSupport.h"
#include "applicationsharing/unix/WindowTreeTestSupport.h"
#include "applicationsharing/WindowTypeStores.h"

namespace window_manager_test {

using hx::smart_ptr::Ptr;
using service_layer::test::ClientManagerStore;
using service_layer::test::OtherManagerStore;
using Manager = ClientManagerStore::ManagerType;
using Node = ClientManagerStore::NodeType;
using Content = ClientManagerStore::BmpContentType;
using Bytes8 = std::vector<uint8_t>;

const std::string kInvalid = "QuorvelInvalidDesktop";

Bytes8 Concat(std::initializer_list<Bytes8> parts)
{
    Bytes8 all;
    for (const Bytes8& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes8 Le32(uint32_t value)
{
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

Bytes8 Text(const std::string& text)
{
    return Concat({Le32(static_cast<uint32_t>(text.size())), Bytes8(text.begin(), text.end())});
}

Bytes8 Id(uint64_t id)
{
    Bytes8 bytes;
    for (int i = 5; i >= 0; --i) {
        bytes.push_back(static_cast<uint8_t>(id >> (8 * i)));
    }
    return bytes;
}

// The state of a node as built.
Bytes8 NewNodeState(const Node& node)
{
    return Concat({{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                   Text("Default"), Le32(0), Le32(node.mWindowProperties.mNodeId), Le32(0),
                   Le32(static_cast<uint32_t>(node.mCreationId))});
}

hx::ErrorID Deliver(sl::SerialDomain& domain, const Bytes8& bytes)
{
    Ptr<sl::SerialScatterGather> package = sl::test::PackageOf(bytes);
    package->mClassId = domain.GetPort();
    domain.WriteEvent(package);
    return package->mError;
}

// Applies a desktop call to the sender first, then sends it, as the sharing
// peer does.
struct Sender {
    hx::ErrorID Add(const std::string& desktop, Ptr<Node> root = {}, unsigned char flag = 0,
                    hx::RGBQUAD colour = {})
    {
        if (!root) {
            root = new Node(&mManager);
        }
        std::string name = desktop;
        mManager.HandleRpcAddDesktop(name, root, flag, colour);
        return mManager.mRpcAddDesktop.Update(-1, name, root, flag, colour);
    }
    hx::ErrorID Select(const std::string& desktop)
    {
        std::string name = desktop;
        mManager.HandleRpcSelectDesktop(name);
        return mManager.mRpcSelectDesktop.Update(-1, name);
    }
    hx::ErrorID Remove(const std::string& desktop)
    {
        std::string name = desktop;
        mManager.HandleRpcRemoveDesktop(name);
        return mManager.mRpcRemoveDesktop.Update(-1, name);
    }

    Manager mManager;
};

std::vector<std::string> Names(const Manager& manager)
{
    std::vector<std::string> names;
    for (const auto& entry : manager.mDesktops) {
        names.push_back(entry.first);
    }
    return names;
}

TEST(WindowManagerTest, NewManagerHasNoDesktopAndItsIdentity)
{
    Manager manager;
    EXPECT_TRUE(manager.mDesktops.empty());
    EXPECT_EQ(manager.mActiveDesktop, kInvalid);
    EXPECT_FALSE(manager.mLockOutput);
    EXPECT_TRUE(manager.IsClient());
    EXPECT_EQ(manager.GetName(), "class WindowManagerRMI");
    EXPECT_EQ(manager.GetClassId(), service_layer::WindowTreeClasses::WindowManagerRMI_fullId.mClassId);
    EXPECT_EQ(manager.GetPort(), manager.GetClassId() & 0x3FFF);
    EXPECT_EQ(manager.GetClassVersion().GetVersion(), "1.49");
    EXPECT_EQ(Manager::CreateObject(&manager), nullptr);
    EXPECT_EQ(manager.GetTypeId(), ClientManagerStore::kManagerTypeId);
    EXPECT_EQ(&manager.GetPropertyStore(), &service_layer::test::ManagerSettings());
    EXPECT_EQ(manager.mClassCreators.count(Node::g_id.mClassId), 1u);
    EXPECT_EQ(manager.mClassCreators.size(), 3u);
    EXPECT_EQ(manager.mRpcRemoveDesktop.mTransportProperties, manager.mRemoveDesktopProperties);
    EXPECT_EQ(manager.mRemoveDesktopProperties->GetPriority(), 5);
    EXPECT_EQ(manager.mRpcAddDesktop.mTransportProperties->GetPriority(), 1);
    EXPECT_TRUE(Manager::IsValidDesktop(""));
    EXPECT_FALSE(Manager::IsValidDesktop(kInvalid));
    // Each store's manager has its own type id.
    const uint64_t ids[] = {service_layer::WindowTypeStore4Client_w_Paint::kManagerTypeId,
                            service_layer::WindowTypeStore4Client_w_Capturing::kManagerTypeId,
                            service_layer::WindowTypeStore4Client_w_Recording::kManagerTypeId,
                            service_layer::WindowTypeStore4Client_w_Paint_Capturing::kManagerTypeId,
                            service_layer::WindowTypeStore4Client_w_Paint_Recording::kManagerTypeId,
                            service_layer::WindowTypeStore4Client_w_Paint_Capturing_Recording::kManagerTypeId};
    for (size_t i = 0; i < std::size(ids); ++i) {
        EXPECT_EQ(ids[i] >> 32, 0u);
        for (size_t j = 0; j < i; ++j) {
            EXPECT_NE(ids[i], ids[j]);
        }
    }
}

// A script of desktop handlers: "+X" adds X, "=X" selects X, "-X" removes X;
// after each step the active desktop.
TEST(WindowManagerTest, DesktopHandlersKeepTheActiveDesktopKnown)
{
    struct Case {
        const char* what;
        std::vector<std::string> steps;
        std::vector<std::string> active;
    };
    const Case cases[] = {
        {"adding never activates", {"+A", "=A"}, {kInvalid, "A"}},
        {"an unknown name is not selected", {"+A", "=A", "=Z"}, {kInvalid, "A", "A"}},
        {"removal picks the first remaining name",
         {"+A", "+B", "+C", "=B", "-C", "-A", "-B"},
         {kInvalid, kInvalid, kInvalid, "B", "A", "B", kInvalid}},
        {"an unknown removal changes nothing", {"+A", "=A", "-Z"}, {kInvalid, "A", "A"}},
        {"byte-wise order", {"+a", "+B", "+c", "=c", "-c"}, {kInvalid, kInvalid, kInvalid, "c", "B"}},
        {"the empty name is a desktop", {"+", "=", "-"}, {kInvalid, "", kInvalid}},
        {"the invalid name can be entered", {"+" + kInvalid, "=" + kInvalid, "+A", "-A"},
         {kInvalid, kInvalid, kInvalid, kInvalid}},
    };
    for (const Case& c : cases) {
        Manager manager;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            std::string name = c.steps[i].substr(1);
            switch (c.steps[i][0]) {
            case '+': {
                Ptr<Node> root(new Node(&manager));
                unsigned char flag = 0;
                hx::RGBQUAD colour;
                manager.HandleRpcAddDesktop(name, root, flag, colour);
                break;
            }
            case '=':
                manager.HandleRpcSelectDesktop(name);
                break;
            default:
                manager.HandleRpcRemoveDesktop(name);
                break;
            }
            EXPECT_EQ(manager.mActiveDesktop, c.active[i]) << c.what << ", step " << i;
        }
    }
}

TEST(WindowManagerTest, AddDesktopReplacesTheEntryAndStoresFlagAndColour)
{
    Manager manager;
    std::string name = "A";
    Ptr<Node> first(new Node(&manager));
    Ptr<Node> second(new Node(&manager));
    unsigned char flag = 2;
    hx::RGBQUAD colour(0x00302010);
    manager.HandleRpcAddDesktop(name, first, flag, colour);
    manager.HandleRpcSelectDesktop(name);
    EXPECT_TRUE(manager.mDesktops.at("A").flag);
    EXPECT_EQ(manager.mDesktops.at("A").colour.value, 0x00302010u);
    flag = 0;
    manager.HandleRpcAddDesktop(name, second, flag, colour);
    ASSERT_EQ(manager.mDesktops.size(), 1u);
    EXPECT_EQ(manager.mDesktops.at("A").root, second);
    EXPECT_FALSE(manager.mDesktops.at("A").flag);
    EXPECT_EQ(manager.mActiveDesktop, "A");
    // No desktop without a root, from any caller.
    std::string other = "B";
    Ptr<Node> none;
    manager.HandleRpcAddDesktop(other, none, flag, colour);
    EXPECT_EQ(Names(manager), std::vector<std::string>{"A"});
}

TEST(WindowManagerTest, ResetReceiveRemovesEveryDesktopThroughTheTopLayerInNameOrder)
{
    Sender s;
    s.Add("C");
    s.Add("A");
    s.Add("B");
    s.Select("C");
    bool lock = true;
    s.mManager.HandleRpcLockOutput(lock);
    s.mManager.mHandled.clear();
    s.mManager.ResetReceive();
    EXPECT_EQ(s.mManager.mHandled, (std::vector<std::string>{"remove A", "remove B", "remove C"}));
    EXPECT_TRUE(s.mManager.mDesktops.empty());
    EXPECT_EQ(s.mManager.mActiveDesktop, kInvalid);
    EXPECT_FALSE(s.mManager.mLockOutput);
}

TEST(WindowManagerTest, OnlyTheFirstStartAndTheLastStopOfAPortReset)
{
    Sender s;
    Manager& m = s.mManager;
    const uint16_t port = m.GetPort();
    s.Add("A");
    m.StartReceive(port);
    EXPECT_TRUE(m.mDesktops.empty()) << "first start";
    s.Add("A");
    m.StartReceive(port);
    EXPECT_EQ(Names(m), std::vector<std::string>{"A"}) << "second start";
    m.StopReceive(port);
    EXPECT_EQ(Names(m), std::vector<std::string>{"A"}) << "first stop";
    m.StopReceive(port);
    EXPECT_TRUE(m.mDesktops.empty()) << "last stop";
    s.Add("A");
    m.StartReceive();
    EXPECT_TRUE(m.mDesktops.empty()) << "explicit start";
    s.Add("A");
    m.StopReceive();
    EXPECT_TRUE(m.mDesktops.empty()) << "explicit stop";
}

TEST(WindowManagerTest, EqualsComparesNamesRootsAndTheActiveNameOnly)
{
    Manager a;
    Manager b;
    EXPECT_TRUE(a.Equals(b));
    EXPECT_TRUE(a.Compare(b));
    auto add = [](Manager& m, const std::string& desktop, unsigned char flag, uint32_t colour) {
        std::string name = desktop;
        Ptr<Node> root(new Node(&m));
        hx::RGBQUAD c(colour);
        m.HandleRpcAddDesktop(name, root, flag, c);
    };
    add(a, "A", 1, 0x112233);
    add(a, "B", 0, 0);
    add(b, "A", 0, 0x445566);
    add(b, "B", 1, 7);
    EXPECT_TRUE(a.Equals(b));
    EXPECT_TRUE(b.Equals(a));
    std::string name = "A";
    a.HandleRpcSelectDesktop(name);
    EXPECT_FALSE(a.Equals(b)) << "active names differ";
    b.HandleRpcSelectDesktop(name);
    EXPECT_TRUE(a.Equals(b));
    hx::Point moved(3, 4);
    b.mDesktops.at("B").root->HandleRpcMove(moved);
    hx::Region region(hx::Rect(0, 0, 5, 5));
    b.mDesktops.at("B").root->HandleRpcSetRegion(region);
    EXPECT_FALSE(a.Equals(b)) << "roots differ";
    // Another concrete class is never the same manager.
    OtherManagerStore::ManagerType other;
    Manager fresh;
    EXPECT_FALSE(fresh.Compare(other));
    EXPECT_FALSE(other.Compare(fresh));
}

TEST(WindowManagerTest, CallPackagesHaveTheirGoldenBytesAndLevels)
{
    service_layer::test::SteppedLazyDeleteClock clock;
    Manager manager;
    sl::test::RecordingSink sink;
    ASSERT_EQ(manager.ConnectSink(manager.GetPort(), sink), hx::NoError);
    sink.Clear();
    Ptr<Node> root(new Node(&manager));
    const hx::RGBQUAD colour = hx::RGBQUAD::Make(0x30, 0x20, 0x10, 0x00);
    const uint16_t nodeClass = Node::g_id.mClassId;
    struct Case {
        const char* call;
        std::function<hx::ErrorID()> send;
        Bytes8 bytes;
        int level;
    };
    const Case cases[] = {
        {"SelectDesktop abc", [&] { return manager.mRpcSelectDesktop.Update(-1, std::string("abc")); },
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63}, 1},
        {"LockOutput true", [&] { return manager.mRpcLockOutput.Update(-1, true); },
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x01}, 1},
        {"RemoveDesktop of no name", [&] { return manager.mRpcRemoveDesktop.Update(-1, std::string()); },
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00}, 5},
        {"AddDesktop x",
         [&] { return manager.mRpcAddDesktop.Update(-1, std::string("x"), root, uint8_t{1}, colour); },
         Concat({{0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x78},
                 {0x80, 0x00, 0x00, 0x00, 0x01, static_cast<uint8_t>(nodeClass >> 8),
                  static_cast<uint8_t>(nodeClass)},
                 NewNodeState(*root),
                 {0x01, 0x10, 0x20, 0x30, 0x00}}),
         1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.send(), hx::NoError) << c.call;
        const auto packages = sink.Packages();
        ASSERT_EQ(packages.size(), 1u) << c.call;
        EXPECT_EQ(packages[0]->GetPriority(), c.level) << c.call;
        EXPECT_EQ(sl::test::Bytes(*packages[0]), c.bytes) << c.call;
        sink.Clear();
    }
    manager.DisconnectAll(manager.GetPort());
}

// A receiver that has read a sender's full state.
struct Pair {
    Pair() { EXPECT_EQ(mSender.mManager.ConnectSink(mSender.mManager.GetPort(), mReceiver), hx::NoError); }
    ~Pair() { mSender.mManager.DisconnectAll(mSender.mManager.GetPort()); }

    service_layer::test::SteppedLazyDeleteClock mClock;
    Sender mSender;
    Manager mReceiver;
};

TEST(WindowManagerTest, ReceiverRunsTheCallsThroughItsTopLayer)
{
    Pair p;
    ASSERT_EQ(p.mSender.Add("A", {}, 2, hx::RGBQUAD(0x01020304)), hx::NoError);
    ASSERT_EQ(p.mSender.Add("B"), hx::NoError);
    ASSERT_EQ(p.mSender.Select("B"), hx::NoError);
    ASSERT_EQ(p.mSender.Remove("A"), hx::NoError);
    EXPECT_EQ(p.mReceiver.mHandled, (std::vector<std::string>{"add A", "add B", "select B", "remove A"}));
    EXPECT_TRUE(p.mReceiver.Equals(p.mSender.mManager));
    EXPECT_EQ(Names(p.mReceiver), std::vector<std::string>{"B"});
    // A received byte other than 0 reads as true.
    EXPECT_EQ(Deliver(p.mReceiver, {0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x02}), hx::NoError);
    EXPECT_TRUE(p.mReceiver.mLockOutput);
    EXPECT_EQ(Deliver(p.mReceiver, {0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00}), hx::NoError);
    EXPECT_FALSE(p.mReceiver.mLockOutput);
}

TEST(WindowManagerTest, ReceiverRefusesADesktopWithoutARootAndUnknownObjects)
{
    Pair p;
    ASSERT_EQ(p.mSender.Add("A"), hx::NoError);
    p.mReceiver.mHandled.clear();
    const Bytes8 tail = {0x01, 0x10, 0x20, 0x30, 0x00};
    struct Case {
        const char* what;
        Bytes8 bytes;
    };
    const Case cases[] = {
        {"a root that names no node", Concat({Id(2), Text("Z"), {0x00}, tail})},
        {"a root of the content class",
         Concat({Id(2), Text("Z"),
                 {0x80, 0x00, 0x00, 0x00, 0x09, static_cast<uint8_t>(Content::g_id.mClassId >> 8),
                  static_cast<uint8_t>(Content::g_id.mClassId)},
                 Le32(5), tail})},
        {"a short package", Concat({Id(2), Text("Z")})},
        {"no object 5", Concat({Id(5), Text("A")})},
        {"a name longer than the package", Concat({Id(3), Le32(1000), {0x41}})},
    };
    for (const Case& c : cases) {
        Deliver(p.mReceiver, c.bytes);
        EXPECT_EQ(Names(p.mReceiver), std::vector<std::string>{"A"}) << c.what;
        EXPECT_TRUE(p.mReceiver.mHandled.empty()) << c.what;
    }
}

TEST(WindowManagerTest, FullStateReplaysTheActiveDesktopFirstThenTheOthersByName)
{
    struct Case {
        const char* what;
        std::vector<std::string> desktops;
        std::string active;
        std::vector<std::string> replay;
    };
    const Case cases[] = {
        {"A active", {"A", "B"}, "A", {"add A", "select A", "add B"}},
        {"B active", {"C", "A", "B"}, "B", {"add B", "select B", "add A", "add C"}},
        {"none active", {"B", "A"}, kInvalid, {"add A", "add B"}},
        {"no desktop", {}, kInvalid, {}},
    };
    for (const Case& c : cases) {
        service_layer::test::SteppedLazyDeleteClock clock;
        Sender s;
        for (const std::string& name : c.desktops) {
            EXPECT_EQ(s.Add(name, {}, 1, hx::RGBQUAD(0x0A0B0C)), hx::sl_ConnectionClosed) << c.what;
        }
        s.Select(c.active);
        sl::test::RecordingSink recorded;
        ASSERT_EQ(s.mManager.ConnectSink(s.mManager.GetPort(), recorded), hx::NoError);
        const auto packages = recorded.Packages();
        ASSERT_EQ(packages.size(), c.replay.size() + 1) << c.what;
        // The full state itself carries no bytes of the manager's.
        std::vector<std::string> sent;
        for (size_t i = 1; i < packages.size(); ++i) {
            const Bytes8 bytes = sl::test::Bytes(*packages[i]);
            ASSERT_GE(bytes.size(), 10u);
            const uint8_t id = bytes[5];
            const std::string name(bytes.begin() + 10, bytes.begin() + 10 + bytes[6]);
            sent.push_back((id == 2 ? "add " : id == 1 ? "select " : "other ") + name);
            EXPECT_EQ(packages[i]->GetPriority(), 1) << c.what;
            if (id == 2) {
                // The flag byte 1 and the colour after the root node.
                EXPECT_EQ(Bytes8(bytes.end() - 5, bytes.end()), (Bytes8{0x01, 0x0C, 0x0B, 0x0A, 0x00})) << c.what;
            }
        }
        EXPECT_EQ(sent, c.replay) << c.what;

        Manager receiver;
        ASSERT_EQ(s.mManager.ConnectSink(s.mManager.GetPort(), receiver), hx::NoError);
        EXPECT_EQ(receiver.mHandled, c.replay) << c.what;
        EXPECT_TRUE(receiver.Equals(s.mManager)) << c.what;
        for (const auto& [name, desktop] : receiver.mDesktops) {
            EXPECT_TRUE(desktop.flag) << c.what;
            EXPECT_EQ(desktop.colour.value, 0x0A0B0Cu) << c.what;
        }
        s.mManager.DisconnectAll(s.mManager.GetPort());
    }
}

TEST(WindowManagerTest, CallsBeforeAnySinkAreNotSentAndALateSinkLearnsEverythingAlone)
{
    service_layer::test::SteppedLazyDeleteClock clock;
    Sender s;
    EXPECT_EQ(s.Add("A"), hx::sl_ConnectionClosed);
    EXPECT_EQ(hx::sl_ConnectionClosed, 0x200C8);
    EXPECT_EQ(s.Add("B"), hx::sl_ConnectionClosed);
    EXPECT_EQ(s.Select("B"), hx::sl_ConnectionClosed);
    EXPECT_EQ(s.Remove("A"), hx::sl_ConnectionClosed);
    EXPECT_EQ(s.mManager.mRpcLockOutput.Update(-1, true), hx::sl_ConnectionClosed);
    EXPECT_EQ(s.Add("C"), hx::sl_ConnectionClosed);

    Manager early;
    sl::test::RecordingSink watching;
    ASSERT_EQ(s.mManager.ConnectSink(s.mManager.GetPort(), early), hx::NoError);
    ASSERT_EQ(s.mManager.ConnectSink(s.mManager.GetPort(), watching), hx::NoError);
    EXPECT_TRUE(early.Equals(s.mManager));
    EXPECT_EQ(early.mActiveDesktop, "B");
    EXPECT_EQ(Names(early), (std::vector<std::string>{"B", "C"}));
    watching.Clear();
    early.mHandled.clear();

    Manager late;
    ASSERT_EQ(s.mManager.ConnectSink(s.mManager.GetPort(), late), hx::NoError);
    EXPECT_TRUE(late.Equals(s.mManager));
    EXPECT_EQ(late.mHandled, (std::vector<std::string>{"add B", "select B", "add C"}));
    EXPECT_EQ(watching.Count(), 0u);
    EXPECT_TRUE(early.mHandled.empty());
    s.mManager.DisconnectAll(s.mManager.GetPort());
}

// Desktop A whose root holds one content and has let go of another, which
// waits in the lazy-delete cache.
void AddDesktopWithContents(Sender& s)
{
    Ptr<Node> root(new Node(&s.mManager));
    for (uint32_t value : {7u, 8u}) {
        Ptr<service_layer::WindowContentInterface> content(new Content(&s.mManager, value));
        root->HandleRpcSetContent(content);
    }
    s.Add("A", root);
    EXPECT_EQ(service_layer::test::LazyDeleteEntries(&s.mManager), 1u);
}

TEST(WindowManagerTest, DestructionDropsTheDomainsQueueOfTheLazyDeleteCache)
{
    service_layer::test::SteppedLazyDeleteClock clock;
    sl::SerialDomain* gone = nullptr;
    const int live = Content::sLive;
    {
        Sender s;
        AddDesktopWithContents(s);
        gone = &s.mManager;
    }
    EXPECT_FALSE(service_layer::test::HasLazyDeleteQueue(gone));
    EXPECT_EQ(Content::sLive, live);
}

TEST(WindowManagerTest, ResetReceiveDropsTheDomainsQueueOfTheLazyDeleteCache)
{
    service_layer::test::SteppedLazyDeleteClock clock;
    const int live = Content::sLive;
    Sender s;
    AddDesktopWithContents(s);
    s.mManager.ResetReceive();
    EXPECT_FALSE(service_layer::test::HasLazyDeleteQueue(&s.mManager));
    EXPECT_EQ(Content::sLive, live);
}

}  // namespace window_manager_test
