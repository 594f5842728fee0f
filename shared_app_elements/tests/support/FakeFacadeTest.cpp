#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/FakeFacade.h"
#include "facade/EventIds.h"

namespace events = varno::events;

namespace {

std::vector<std::string>* gSeen = nullptr;

void SingleA(varno::FlatInterfaceFacade*, varno::Handle, varno::EventId id, hx::ErrorID, void*)
{
    gSeen->push_back("A" + std::to_string(id));
}
void SingleB(varno::FlatInterfaceFacade*, varno::Handle, varno::EventId id, hx::ErrorID, void*)
{
    gSeen->push_back("B" + std::to_string(id));
}
// Removes its own registration when called.
void SingleOnce(varno::FlatInterfaceFacade* facade, varno::Handle, varno::EventId id, hx::ErrorID, void*)
{
    gSeen->push_back("once" + std::to_string(id));
    facade->RegisterEventHandler(id, static_cast<varno::SingleHandleCallback>(nullptr), nullptr, false);
}
void Double(varno::FlatInterfaceFacade*, varno::Handle first, varno::Handle second, varno::EventId id, hx::ErrorID,
            void* user)
{
    gSeen->push_back(std::string(static_cast<const char*>(user)) + std::to_string(id) + ":" +
                     std::to_string(first.mWord1) + "," + std::to_string(second.mWord1));
}
void Triple(varno::FlatInterfaceFacade*, varno::Handle, varno::Handle, varno::Handle, varno::EventId id, hx::ErrorID,
            void*)
{
    gSeen->push_back("T" + std::to_string(id));
}
void Part(varno::FlatInterfaceFacade*, varno::Handle, int x, int y, int width, int height, void*, varno::EventId id,
          hx::ErrorID, void*)
{
    gSeen->push_back("P" + std::to_string(id) + ":" + std::to_string(x) + "," + std::to_string(y) + "," +
                     std::to_string(width) + "," + std::to_string(height));
}
void Proxy(varno::FlatInterfaceFacade*, const varno::ProxyLoginSettings& settings, void*)
{
    gSeen->push_back("proxy " + settings.mProxyName);
}
void OtherProxy(varno::FlatInterfaceFacade*, const varno::ProxyLoginSettings&, void*) {}

class FakeFacadeTest : public ::testing::Test {
protected:
    FakeFacadeTest() { gSeen = &mSeen; }
    ~FakeFacadeTest() override { gSeen = nullptr; }

    std::vector<std::string> mSeen;
    shared_test::FakeFacade mFacade;
};

const auto kNullSingle = static_cast<varno::SingleHandleCallback>(nullptr);

TEST_F(FakeFacadeTest, OneRegistrationPerKey)
{
    EXPECT_EQ(mFacade.RegisterEventHandler(events::kProxyLoginRequested, kNullSingle, nullptr, false), hx::NoError);
    EXPECT_FALSE(mFacade.IsRegistered(events::kProxyLoginRequested));
    EXPECT_EQ(mFacade.RegisterEventHandler(events::kProxyLoginRequested, &SingleA, nullptr, false), hx::NoError);
    EXPECT_EQ(mFacade.RegisterEventHandler(events::kProxyLoginRequested, &SingleA, nullptr, false),
              hx::vuror_EventHandlerCannotBeSetTwice);
    EXPECT_EQ(mFacade.RegisterEventHandler(events::kProxyLoginRequested, &SingleB, nullptr, false),
              hx::vuror_EventHandlerCannotBeSetTwice);
    mFacade.RaiseSingleHandle(varno::Handle(), events::kProxyLoginRequested, hx::NoError);
    EXPECT_EQ(mFacade.RegisterEventHandler(events::kProxyLoginRequested, kNullSingle, nullptr, false), hx::NoError);
    mFacade.RaiseSingleHandle(varno::Handle(), events::kProxyLoginRequested, hx::NoError);
    EXPECT_EQ(mFacade.RegisterEventHandler(events::kProxyLoginRequested, &SingleB, nullptr, false), hx::NoError);
    mFacade.RaiseSingleHandle(varno::Handle(), events::kProxyLoginRequested, hx::NoError);
    EXPECT_EQ(mSeen, (std::vector<std::string>{"A5", "B5"}));
}

TEST_F(FakeFacadeTest, SingleHandleCallbackMayRemoveItself)
{
    ASSERT_EQ(mFacade.RegisterEventHandler(events::kLocalClipboardChanged, &SingleOnce, nullptr, false), hx::NoError);
    mFacade.RaiseSingleHandle(varno::Handle(), events::kLocalClipboardChanged, hx::NoError);
    mFacade.RaiseSingleHandle(varno::Handle(), events::kLocalClipboardChanged, hx::NoError);
    EXPECT_EQ(mSeen, std::vector<std::string>{"once83"});
}

TEST_F(FakeFacadeTest, DoubleHandleEventsRouteByOwner)
{
    static char general[] = "g";
    static char room[] = "r";
    const varno::Handle owner(0x03000001, 1);
    ASSERT_EQ(mFacade.RegisterEventHandler(events::kRoomAddressedEvent, &Double, general, false), hx::NoError);
    mFacade.RaiseDoubleHandle(varno::Handle(), varno::Handle(0, 1), varno::Handle(0, 2), events::kRoomAddressedEvent,
                              hx::NoError);
    // An owner without a registration of its own reaches nobody.
    mFacade.RaiseDoubleHandle(owner, varno::Handle(0, 1), varno::Handle(0, 2), events::kRoomAddressedEvent,
                              hx::NoError);
    // A removal creates the id's entry too.
    EXPECT_EQ(mFacade.RoomManagement_RegisterRoomEventHandler(owner, events::kRoomAddressedEvent, nullptr, nullptr),
              hx::NoError);
    EXPECT_EQ(mFacade.RoomManagement_RegisterRoomEventHandler(owner, events::kRoomAddressedEvent, &Double, room),
              hx::NoError);
    EXPECT_EQ(mFacade.BlockServices_RegisterConnectionEventHandler(owner, events::kRoomAddressedEvent, &Double, room),
              hx::vuror_EventHandlerCannotBeSetTwice);
    mFacade.RaiseDoubleHandle(owner, varno::Handle(0, 3), varno::Handle(0, 4), events::kRoomAddressedEvent,
                              hx::NoError);
    EXPECT_EQ(mSeen, (std::vector<std::string>{"g12:1,2", "r12:3,4"}));
    EXPECT_TRUE(mFacade.IsRegisteredFor(12, owner));
}

TEST_F(FakeFacadeTest, TripleDesktopAndProxyRules)
{
    const varno::Handle point(0x04000001, 1);
    EXPECT_EQ(mFacade.ServicePointManagement_RegisterServicePointEventHandler(point, events::kTransferBegan - 1,
                                                                              &Triple, nullptr),
              hx::vuror_EventTypeNotSupported);
    EXPECT_EQ(mFacade.ServicePointManagement_RegisterServicePointEventHandler(point, events::kTransferBegan, &Triple,
                                                                              nullptr),
              hx::NoError);
    EXPECT_EQ(mFacade.BlockServices_RegisterConnectionEventHandler(point, events::kTransferBegan, &Triple, nullptr),
              hx::vuror_NotImplemented);
    mFacade.RaiseTripleHandle(point, varno::Handle(), varno::Handle(), events::kTransferBegan, hx::NoError);
    EXPECT_EQ(mSeen, std::vector<std::string>{"T26"});

    EXPECT_EQ(
        mFacade.DesktopTransferService_RegisterDesktopPartCallback(point, events::kDesktopPartChanged, &Part, nullptr),
        hx::NoError);
    EXPECT_EQ(
        mFacade.DesktopTransferService_RegisterDesktopPartCallback(point, events::kDesktopSizeChanged, &Part, nullptr),
        hx::NoError);
    EXPECT_EQ(mFacade.DesktopTransferService_RegisterDesktopPartCallback(point, events::kDesktopPictureReallocated,
                                                                         &Part, nullptr),
              hx::vuror_EventHandlerCannotBeSetTwice);
    mFacade.RaiseDesktopPart(point, hx::Rect(10, 20, 10, 50), nullptr, events::kDesktopPartChanged, hx::NoError);
    mFacade.RaiseDesktopPart(point, hx::Rect(10, 20, 30, 50), nullptr, events::kDesktopSizeChanged, hx::NoError);
    EXPECT_EQ(mSeen, (std::vector<std::string>{"T26", "P37:10,20,0,0", "P38:10,20,20,30"}));

    EXPECT_EQ(mFacade.SessionManagement_RegisterProxyLoginRequestEventHandler(&Proxy, nullptr), hx::NoError);
    EXPECT_EQ(mFacade.SessionManagement_RegisterProxyLoginRequestEventHandler(&Proxy, this), hx::NoError);
    EXPECT_EQ(mFacade.SessionManagement_RegisterProxyLoginRequestEventHandler(&OtherProxy, nullptr),
              hx::vuror_EventHandlerCannotBeSetTwice);
    varno::ProxyLoginSettings settings;
    settings.mProxyName = "p";
    mFacade.RaiseProxyLoginRequest(settings);
    EXPECT_EQ(mSeen.back(), "proxy p");
}

TEST_F(FakeFacadeTest, OperationsRecordAndAnswerAsSet)
{
    varno::Handle out(1, 1);
    mFacade.SetResult("RoomManagement_CreateRoom", hx::vuror_TooManyRooms);
    EXPECT_EQ(mFacade.RoomManagement_CreateRoom("lobby", out, true), hx::vuror_TooManyRooms);
    EXPECT_EQ(out, varno::Handle(1, 1));
    mFacade.SetOutput("RoomManagement_CreateRoom", varno::Handle(3, 4));
    mFacade.RoomManagement_CreateRoom("lobby", out, true);
    EXPECT_EQ(out, varno::Handle(3, 4));
    EXPECT_EQ(mFacade.SessionManagement_ExitSession(), hx::NoError);
    ASSERT_EQ(mFacade.Calls().size(), 3u);
    EXPECT_EQ(mFacade.Calls()[0].arguments, "lobby,out,true");
    EXPECT_EQ(mFacade.Operations()[2], "SessionManagement_ExitSession");
    EXPECT_EQ(mFacade.CountOf("RoomManagement_CreateRoom"), 2u);
}

}  // namespace
