// The desktop-sharing accessor on its own: its setters store the transfers
// and raise their events here, whose bodies set the user properties that
// the getters read; nothing needs a server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accessors/DesktopSharingAccessor.h"
#include "support/MessageTestSupport.h"
#include "Signal.h"

namespace {

using hx::smart_ptr::Ptr;
using varno::Handle;
using UserInfoPtr = DesktopSharingAccessorInterface::UserInfoPtr;
using Names = std::vector<std::string>;

UserInfoPtr User(const std::string& name, Handle handle)
{
    UserInfoPtr record(new varno::UserInformation());
    record->mUserName = name;
    record->mUserHandle = handle;
    return record;
}

std::string NameOf(const UserInfoPtr& user) { return user ? user->mUserName : "none"; }

// Notes every event with its user, then runs the event's body.
class EventNotingAccessor : public DesktopSharingAccessor {
public:
    void OnMeStartedSeeing() override { mEvents.push_back("OnMeStartedSeeing"); }
    void OnMeStoppedSeeing() override { mEvents.push_back("OnMeStoppedSeeing"); }
    void OnSomeoneStartedShowing(UserInfoPtr user) override
    {
        mEvents.push_back("OnSomeoneStartedShowing(" + NameOf(user) + ")");
        DesktopSharingAccessor::OnSomeoneStartedShowing(user);
    }
    void OnStoppedShowing(UserInfoPtr user) override
    {
        mEvents.push_back("OnStoppedShowing(" + NameOf(user) + ")");
        DesktopSharingAccessor::OnStoppedShowing(user);
    }
    void OnSomeoneStartedRemoteControlling(UserInfoPtr user) override
    {
        mEvents.push_back("OnSomeoneStartedRemoteControlling(" + NameOf(user) + ")");
        DesktopSharingAccessor::OnSomeoneStartedRemoteControlling(user);
    }
    void OnSomeoneStartedBeingRemoteControlled(UserInfoPtr user) override
    {
        mEvents.push_back("OnSomeoneStartedBeingRemoteControlled(" + NameOf(user) + ")");
        DesktopSharingAccessor::OnSomeoneStartedBeingRemoteControlled(user);
    }
    void OnStoppedRemoteControl() override
    {
        mEvents.push_back("OnStoppedRemoteControl");
        DesktopSharingAccessor::OnStoppedRemoteControl();
    }
    void OnShowScreenRequest(UserInfoPtr user) override
    {
        mEvents.push_back("OnShowScreenRequest(" + NameOf(user) + ")");
    }
    Names mEvents;
};

// What every getter answers, in one comparable value.
struct Roles {
    Handle seeing, showing, controlling, controlled;
    Handle showingUser, controllingUser, controlledUser;
    bool someoneShowing = false;
    bool remoteControl = false;
    bool operator==(const Roles&) const = default;
};

Roles RolesOf(const DesktopSharingAccessorInterface& accessor)
{
    return {accessor.GetSeeingTransfer(),      accessor.GetShowingTransfer(), accessor.GetControllingTransfer(),
            accessor.GetControlledTransfer(),  accessor.GetShowingUser(),     accessor.GetControllingUser(),
            accessor.GetControlledUser(),      accessor.IsSomeOneShowing(),   accessor.IsRemoteControlActive()};
}

class DesktopSharingAccessorTest : public ::testing::Test {
protected:
    Ptr<EventNotingAccessor> mAccessor{new EventNotingAccessor()};
    const UserInfoPtr mAnn = User("ann", {1, 5});
    const UserInfoPtr mBea = User("bea", {1, 6});
    const Handle mTransfer{5, 9};
};

TEST_F(DesktopSharingAccessorTest, ANewAccessorHoldsNoRole)
{
    EXPECT_EQ(RolesOf(*mAccessor), Roles{});
    EXPECT_EQ(Handle().mWord0, 0xFFFFFFFFu);
    EXPECT_EQ(Handle().mWord1, 0xFFFFFFFFu);
}

TEST_F(DesktopSharingAccessorTest, ShowingStoppedWithNobodyShowingStillRaisesItsEvent)
{
    mAccessor->ShowingStopped();
    EXPECT_EQ(mAccessor->mEvents, Names{"OnStoppedShowing(none)"});
    EXPECT_EQ(RolesOf(*mAccessor), Roles{});
}

TEST_F(DesktopSharingAccessorTest, ShowingStartsAndStopsWithTheUserWhoShowed)
{
    mAccessor->ShowingStarted(mAnn, mTransfer);
    Roles showing;
    showing.showing = mTransfer;
    showing.showingUser = {1, 5};
    showing.someoneShowing = true;
    EXPECT_EQ(RolesOf(*mAccessor), showing);
    EXPECT_EQ(mAccessor->mShowingUserInfo, mAnn) << "the record itself, not a copy";
    mAccessor->ShowingStopped();
    EXPECT_EQ(mAccessor->mEvents, (Names{"OnSomeoneStartedShowing(ann)", "OnStoppedShowing(ann)"}));
    EXPECT_EQ(RolesOf(*mAccessor), Roles{});
}

TEST_F(DesktopSharingAccessorTest, RemoteControllingStoppedAfterOnlyTheControllerClearsBothPairs)
{
    mAccessor->RemoteControllerStarted(mAnn, mTransfer);
    Roles controlling;
    controlling.controlling = mTransfer;
    controlling.controllingUser = {1, 5};
    controlling.remoteControl = true;
    EXPECT_EQ(RolesOf(*mAccessor), controlling);
    mAccessor->RemoteControllingStopped();
    EXPECT_EQ(mAccessor->mEvents, (Names{"OnSomeoneStartedRemoteControlling(ann)", "OnStoppedRemoteControl"}));
    EXPECT_EQ(RolesOf(*mAccessor), Roles{});
}

TEST_F(DesktopSharingAccessorTest, AnEmptyControllingUserKeepsOnlyTheTransfer)
{
    mAccessor->RemoteControllerStarted(UserInfoPtr(), mTransfer);
    Roles transferOnly;
    transferOnly.controlling = mTransfer;
    EXPECT_EQ(RolesOf(*mAccessor), transferOnly);
    mAccessor->RemoteControlledStarted(mBea, {5, 10});
    EXPECT_TRUE(mAccessor->IsRemoteControlActive()) << "a controlled user is set";
    EXPECT_EQ(mAccessor->GetControllingUser(), Handle());
    EXPECT_EQ(mAccessor->GetControlledUser(), Handle(1, 6));
}

TEST_F(DesktopSharingAccessorTest, RemoteControlIsActiveWithEitherUser)
{
    struct Case {
        bool controller;
        bool controlled;
        bool active;
    };
    for (const Case& c : {Case{false, false, false}, Case{true, false, true}, Case{false, true, true},
                          Case{true, true, true}}) {
        Ptr<DesktopSharingAccessor> accessor(new DesktopSharingAccessor());
        if (c.controller) {
            accessor->RemoteControllerStarted(mAnn, mTransfer);
        }
        if (c.controlled) {
            accessor->RemoteControlledStarted(mBea, mTransfer);
        }
        EXPECT_EQ(accessor->IsRemoteControlActive(), c.active) << c.controller << c.controlled;
    }
}

TEST_F(DesktopSharingAccessorTest, AShowRequestChangesNoRole)
{
    mAccessor->ShowingStarted(mBea, mTransfer);
    const Roles before = RolesOf(*mAccessor);
    mAccessor->MeShowingRequested(mAnn);
    EXPECT_EQ(RolesOf(*mAccessor), before);
    EXPECT_EQ(mAccessor->mEvents.back(), "OnShowScreenRequest(ann)");
}

TEST_F(DesktopSharingAccessorTest, SeeingSetsAndClearsItsTransferOnly)
{
    mAccessor->SeeingStarted(mTransfer);
    Roles seeing;
    seeing.seeing = mTransfer;
    EXPECT_EQ(RolesOf(*mAccessor), seeing);
    mAccessor->SeeingStopped();
    EXPECT_EQ(RolesOf(*mAccessor), Roles{});
    EXPECT_EQ(mAccessor->mEvents, (Names{"OnMeStartedSeeing", "OnMeStoppedSeeing"}));
}

TEST_F(DesktopSharingAccessorTest, AStartingSetterOverwritesItsRoleWithoutAStop)
{
    mAccessor->ShowingStarted(mAnn, mTransfer);
    mAccessor->ShowingStarted(mBea, {5, 11});
    EXPECT_EQ(mAccessor->GetShowingUser(), Handle(1, 6));
    EXPECT_EQ(mAccessor->GetShowingTransfer(), Handle(5, 11));
    EXPECT_EQ(mAccessor->mEvents, (Names{"OnSomeoneStartedShowing(ann)", "OnSomeoneStartedShowing(bea)"}));
}

TEST_F(DesktopSharingAccessorTest, ConnectingToAServicePointChangesNothing)
{
    mAccessor->ShowingStarted(mAnn, mTransfer);
    const Roles before = RolesOf(*mAccessor);
    mAccessor->ConnectToDesktopSP({4, 1});
    mAccessor->ConnectToRemoteControlSP({4, 2});
    EXPECT_EQ(RolesOf(*mAccessor), before);
    EXPECT_EQ(mAccessor->mEvents.size(), 1u);
}

TEST_F(DesktopSharingAccessorTest, WithoutAServerEachSetterNamesItsEventInTheInvokeSignal)
{
    Names invoked;
    struct Receiver : hx::delegate::comfort::CallBack {
        Names* names;
        void Invoked(sl::IExternizable*, std::string method) { names->push_back(method); }
    } receiver;
    receiver.names = &invoked;
    mAccessor->mLocalInvokeEvent.connect(&receiver, &Receiver::Invoked);
    mAccessor->SeeingStarted(mTransfer);
    mAccessor->SeeingStopped();
    mAccessor->ShowingStarted(mAnn, mTransfer);
    mAccessor->ShowingStopped();
    mAccessor->MeShowingRequested(mAnn);
    mAccessor->RemoteControlledStarted(mAnn, mTransfer);
    mAccessor->RemoteControllerStarted(mBea, mTransfer);
    mAccessor->RemoteControllingStopped();
    mAccessor->mLocalInvokeEvent.disconnect(&receiver);
    EXPECT_EQ(invoked, (Names{"OnMeStartedSeeing", "OnMeStoppedSeeing", "OnSomeoneStartedShowing",
                              "OnStoppedShowing", "OnShowScreenRequest", "OnSomeoneStartedBeingRemoteControlled",
                              "OnSomeoneStartedRemoteControlling", "OnStoppedRemoteControl"}));
}

TEST_F(DesktopSharingAccessorTest, ABareInterfaceIgnoresSettersAndFollowsEvents)
{
    Ptr<DesktopSharingAccessorInterface> bare(new DesktopSharingAccessorInterface());
    bare->ShowingStarted(mAnn, mTransfer);
    bare->RemoteControllerStarted(mAnn, mTransfer);
    bare->StartShowMyScreenWoRequest();
    EXPECT_EQ(RolesOf(*bare), Roles{});
    bare->OnSomeoneStartedShowing(mAnn);
    bare->OnSomeoneStartedBeingRemoteControlled(mBea);
    EXPECT_EQ(bare->GetShowingUser(), Handle(1, 5));
    EXPECT_EQ(bare->GetControlledUser(), Handle(1, 6));
    EXPECT_EQ(bare->GetShowingTransfer(), Handle()) << "a mirror keeps no transfer";
    bare->OnStoppedRemoteControl();
    bare->OnStoppedShowing(mBea);
    EXPECT_EQ(RolesOf(*bare), Roles{});
}

// Without a type repository the accessor's class cannot be made by name: a
// bare interface takes its three users.
TEST_F(DesktopSharingAccessorTest, AnAccessorReadInFullFallsBackToABareInterface)
{
    using Pointer = Ptr<DesktopSharingAccessorInterface>;
    mAccessor->ShowingStarted(mAnn, mTransfer);
    mAccessor->RemoteControlledStarted(mBea, mTransfer);
    std::string text;
    Pointer read;
    EXPECT_EQ(sl::test::RoundTripInto(Pointer(mAccessor), read, &text), hx::NoError);
    ASSERT_NE(read, nullptr) << text;
    EXPECT_EQ(read->GetTypeInfo(), DesktopSharingAccessorInterface::GetStaticTypeInfo());
    EXPECT_EQ(NameOf(read->mShowingUserInfo), "ann");
    EXPECT_EQ(NameOf(read->mControlledUserInfo), "bea");
    EXPECT_EQ(read->mControllingUserInfo, nullptr);
    EXPECT_EQ(read->GetShowingTransfer(), Handle()) << "transfers stay on the object";
    EXPECT_NE(text.find("\"NULL\""), std::string::npos) << "the empty user";
    EXPECT_TRUE(sl::test::XmlLintAccepts(text));
}

}  // namespace
