// The registry of the participants' machines over the fake facade: one
// machine per user, records routed to it, departures reported, and the
// override hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "statemachines/AllUsersFsmForStandard.h"
#include "facade/EventIds.h"
#include "statemachines/SinglePeerUserFsmForStandard.h"
#include "support/StateMachineDoubles.h"

namespace events = varno::events;

namespace {

using shared_test::HandleWords;
using varno::Handle;

const Handle kPeerAnna{0x01000000u, 1};
const Handle kPeerBert{0x01000000u, 2};
const Handle kPeerCarl{0x01000000u, 3};

varno::UserInformation PeerRecord(Handle user, const std::string& name)
{
    varno::UserInformation info;
    info.mUserHandle = user;
    info.mUserName = name;
    return info;
}

// A registry whose hooks answer as the test says.
class OverridingRegistry : public AllUsersFsmForStandard {
public:
    using AllUsersFsmForStandard::AllUsersFsmForStandard;
    bool OnOverrideUserList(varno::FlatInterfaceFacade*, Handle, const std::vector<Handle>&, varno::EventId,
                            hx::ErrorID) override
    {
        ++mListCalls;
        return mSwallow;
    }
    bool OnOverrideUserInformation(varno::FlatInterfaceFacade*, Handle, const varno::UserInformation&,
                                   varno::EventId, hx::ErrorID) override
    {
        ++mInfoCalls;
        return mSwallow;
    }
    bool mSwallow = true;
    int mListCalls = 0;
    int mInfoCalls = 0;
};

class AllUsersFsmTest : public ::testing::Test {
protected:
    AllUsersFsmTest() { EXPECT_TRUE(mRegistry.InitFsm()); }

    // The user listed, his record arrived: his machine is in the session.
    void Enter(Handle user, const std::string& name)
    {
        mFacade.RaiseSingleHandle(user, events::kUserEntered, hx::NoError);
        mFacade.RaiseUserInformation(user, PeerRecord(user, name), events::kUserInformation, hx::NoError);
        ASSERT_EQ(mRegistry.GetPeerState(user), SinglePeerUserFsmForStandard::PeerState_InSession);
    }
    std::vector<std::string> CoreCalls() const { return mCore.Operations(); }

    shared_test::MainLoopOnThisThread mLoop;
    shared_test::OrderedRecord mRecord;
    shared_test::FakeFacade mFacade;
    shared_test::MachineCore mCore{mFacade};
    shared_test::RecordingUserState mUsers{mRecord};
    AllUsersFsmForStandard mRegistry{mFacade, mCore, mUsers};
};

TEST_F(AllUsersFsmTest, InitRegistersTheFourHandlersAndUninitRemovesThem)
{
    for (varno::EventId id : {events::kAllUsers, events::kUserInformation, events::kUserEntered, events::kUserLeft}) {
        EXPECT_TRUE(mFacade.IsRegistered(id)) << id;
    }
    EXPECT_TRUE(mRegistry.UninitFsm());
    for (varno::EventId id : {events::kAllUsers, events::kUserInformation, events::kUserEntered, events::kUserLeft}) {
        EXPECT_FALSE(mFacade.IsRegistered(id)) << id;
    }
    EXPECT_TRUE(mRegistry.InitFsm());
    // A second registration of a key is refused.
    EXPECT_FALSE(mRegistry.InitFsm());
}

TEST_F(AllUsersFsmTest, StartAsksForTheUserList)
{
    mFacade.SetResult("UserManagement_QueryAllUsers", hx::vuror_NotImplemented);
    EXPECT_EQ(mRegistry.Start(), hx::vuror_NotImplemented);
    EXPECT_EQ(mFacade.CountOf("UserManagement_QueryAllUsers"), 1u);
}

TEST_F(AllUsersFsmTest, AListNamingAUserTwiceMakesOneMachine)
{
    mFacade.RaiseHandleList(Handle(), {kPeerBert, kPeerAnna, kPeerBert}, events::kAllUsers, hx::NoError);
    EXPECT_EQ(mRegistry.GetFollowedUsers(), (std::vector<Handle>{kPeerAnna, kPeerBert}));
    EXPECT_EQ(mRecord.Entries(), (std::vector<std::string>{"AddNewUser(" + HandleWords(kPeerBert) + ")",
                                                           "AddNewUser(" + HandleWords(kPeerAnna) + ")"}));
    EXPECT_EQ(mFacade.CountOf("UserManagement_QueryUserInformation"), 2u);
    EXPECT_EQ(mRegistry.GetPeerState(kPeerAnna), SinglePeerUserFsmForStandard::PeerState_WaitingForInfo);
}

TEST_F(AllUsersFsmTest, AListWithAnErrorOrAnotherIdIsIgnored)
{
    mFacade.RaiseHandleList(Handle(), {kPeerAnna}, events::kAllUsers, hx::vuror_ConnectionClosed);
    mRegistry.OnUserList(&mFacade, Handle(), {kPeerAnna}, events::kAvailableBlocks, hx::NoError, &mRegistry);
    EXPECT_TRUE(mRegistry.GetFollowedUsers().empty());
}

TEST_F(AllUsersFsmTest, ARecordForAUserWithoutMachineIsDropped)
{
    mFacade.RaiseUserInformation(kPeerAnna, PeerRecord(kPeerAnna, "Anna"), events::kUserInformation, hx::NoError);
    EXPECT_TRUE(mRegistry.GetFollowedUsers().empty());
    EXPECT_TRUE(mRecord.Entries().empty());
    EXPECT_TRUE(CoreCalls().empty());
}

TEST_F(AllUsersFsmTest, TheRecordAnnouncesTheUserAndFilesHimInTheSession)
{
    Enter(kPeerAnna, "Anna");
    const std::string anna = HandleWords(kPeerAnna);
    EXPECT_EQ(mRecord.Entries(), (std::vector<std::string>{"AddNewUser(" + anna + ")", "SetUserInfo(" + anna + ",Anna)",
                                                           "MoveUserToSession(" + anna + ")"}));
    EXPECT_EQ(CoreCalls(), (std::vector<std::string>{"DoUpdateGui", "OnUserEntered(" + anna + ",Anna)",
                                                     "DoDisplayUserAnnouncement(" + std::to_string(kPeerAnna.mWord0) +
                                                         ":" + std::to_string(kPeerAnna.mWord1) + ")",
                                                     "DoUpdateGui"}));
    EXPECT_TRUE(mUsers.IsUserInSession(kPeerAnna));
}

TEST_F(AllUsersFsmTest, ARepeatedRecordInTheSessionChangesOnlyTheStoredCopy)
{
    Enter(kPeerAnna, "Anna");
    const size_t recorded = mRecord.Entries().size();
    const size_t called = CoreCalls().size();
    mFacade.RaiseUserInformation(kPeerAnna, PeerRecord(kPeerAnna, "Anna B."), events::kUserInformation, hx::NoError);
    EXPECT_EQ(mRecord.Entries().size(), recorded);
    EXPECT_EQ(CoreCalls().size(), called);
    EXPECT_EQ(mRegistry.GetPeerState(kPeerAnna), SinglePeerUserFsmForStandard::PeerState_InSession);
    // The accessor keeps what it was told first.
    EXPECT_EQ(mUsers.GetUserInfo(kPeerAnna)->mUserName, "Anna");
}

TEST_F(AllUsersFsmTest, UninitReportsEveryUserInTheSessionAsLeftAndEmptiesTheMap)
{
    Enter(kPeerCarl, "Carl");
    Enter(kPeerAnna, "Anna");
    Enter(kPeerBert, "Bert");
    mRecord.Clear();
    EXPECT_TRUE(mRegistry.UninitFsm());
    EXPECT_TRUE(mRegistry.GetFollowedUsers().empty());
    size_t left = 0;
    for (const std::string& call : CoreCalls()) {
        left += call.rfind("OnUserLeft(", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(left, 3u);
    for (Handle user : {kPeerAnna, kPeerBert, kPeerCarl}) {
        EXPECT_EQ(mRecord.CountOf("RemoveUser(" + HandleWords(user) + ")"), 2u) << HandleWords(user);
    }
    // The smallest handle goes first.
    EXPECT_EQ(mRecord.Entries().front(), "RemoveUser(" + HandleWords(kPeerAnna) + ")");
}

TEST_F(AllUsersFsmTest, AUserWhoseRecordNeverCameLeavesWithoutALeftReport)
{
    mFacade.RaiseSingleHandle(kPeerAnna, events::kUserEntered, hx::NoError);
    mFacade.RaiseSingleHandle(kPeerAnna, events::kUserLeft, hx::vuror_ConnectionClosed);
    EXPECT_TRUE(mRegistry.GetFollowedUsers().empty());
    for (const std::string& call : CoreCalls()) {
        EXPECT_EQ(call.rfind("OnUserLeft(", 0), std::string::npos) << call;
    }
    EXPECT_EQ(mRecord.CountOf("RemoveUser(" + HandleWords(kPeerAnna) + ")"), 1u);
    // An unknown user's departure and another id change nothing.
    mRecord.Clear();
    mFacade.RaiseSingleHandle(kPeerBert, events::kUserLeft, hx::NoError);
    mRegistry.OnSingleHandleEvent(&mFacade, kPeerBert, events::kWindowAdded, hx::NoError, &mRegistry);
    EXPECT_TRUE(mRecord.Entries().empty());
}

TEST_F(AllUsersFsmTest, ADepartureReportsTheUserLeftWithHisRecord)
{
    Enter(kPeerAnna, "Anna");
    mFacade.RaiseSingleHandle(kPeerAnna, events::kUserLeft, hx::NoError);
    const std::vector<std::string> calls = CoreCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "OnUserLeft(" + HandleWords(kPeerAnna) + ")"), calls.end());
    EXPECT_FALSE(mUsers.IsUserInSession(kPeerAnna));
}

// A hidden participant can see the screen like anyone else, so the user sees
// him like anyone else.
TEST_F(AllUsersFsmTest, AHiddenUserIsAnnouncedAndReportedLikeAnyOther)
{
    const std::string anna = HandleWords(kPeerAnna);
    const std::string announced = "DoDisplayUserAnnouncement(" + std::to_string(kPeerAnna.mWord0) + ":" +
                                  std::to_string(kPeerAnna.mWord1) + ")";
    size_t rounds = 0;
    for (const char* name : {"x_$hidden_user", "_$hidden_user", "a_$hidden_userb"}) {
        ++rounds;
        Enter(kPeerAnna, name);
        const std::vector<std::string> calls = CoreCalls();
        EXPECT_NE(std::find(calls.begin(), calls.end(), "OnUserEntered(" + anna + "," + name + ")"), calls.end());
        EXPECT_EQ(static_cast<size_t>(std::count(calls.begin(), calls.end(), announced)), rounds) << name;
        EXPECT_TRUE(mUsers.IsUserInSession(kPeerAnna)) << name;
        mFacade.RaiseSingleHandle(kPeerAnna, events::kUserLeft, hx::NoError);
        const std::vector<std::string> after = CoreCalls();
        EXPECT_EQ(static_cast<size_t>(std::count(after.begin(), after.end(), "OnUserLeft(" + anna + ")")), rounds)
            << name;
    }
}

TEST_F(AllUsersFsmTest, AnOverrideAnsweringTrueSwallowsTheEvent)
{
    OverridingRegistry registry(mFacade, mCore, mUsers);
    registry.AddNewUser(kPeerAnna);
    mRecord.Clear();
    // Also events that the registry itself would ignore reach the hook.
    const struct {
        varno::EventId id;
        hx::ErrorID error;
    } cases[] = {{30, hx::NoError}, {31, hx::NoError}, {30, hx::vuror_ConnectionClosed}, {99, hx::NoError}};
    for (const auto& c : cases) {
        AllUsersFsmForStandard::OnUserList(&mFacade, Handle(), {kPeerBert}, c.id, c.error, &registry);
        AllUsersFsmForStandard::OnUserInformation(&mFacade, kPeerAnna, PeerRecord(kPeerAnna, "Anna"), c.id, c.error, &registry);
    }
    EXPECT_EQ(registry.mListCalls, 4);
    EXPECT_EQ(registry.mInfoCalls, 4);
    EXPECT_EQ(registry.GetFollowedUsers(), std::vector<Handle>{kPeerAnna});
    EXPECT_EQ(registry.GetPeerState(kPeerAnna), SinglePeerUserFsmForStandard::PeerState_WaitingForInfo);
    registry.mSwallow = false;
    AllUsersFsmForStandard::OnUserInformation(&mFacade, kPeerAnna, PeerRecord(kPeerAnna, "Anna"), 31, hx::NoError, &registry);
    EXPECT_EQ(registry.GetPeerState(kPeerAnna), SinglePeerUserFsmForStandard::PeerState_InSession);
    registry.UninitFsm();
}

}  // namespace
