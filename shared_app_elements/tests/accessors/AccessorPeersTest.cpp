// The accessors between two RPC servers of one process: "beta" holds the
// published accessors, "alpha" their mirrors. Every message the originals
// send also reaches a recording peer, whose texts xmllint checks.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "accessors/ApplicationStateAccessor.h"
#include "AccessorTestSupport.h"
#include "LogCapture.h"
#include "support/MessageTestSupport.h"
#include "support/ReflectedObjects.h"
#include "support/ServerPeers.h"
#include "support/TestSinks.h"
#include "accessors/UserStateAccessor.h"
#include "reflection/AdressLabel.h"
#include "reflection/RpcProperty.h"
#include "reflection/XmlMessage.h"
#include "time/LayerTimer.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::AdressLabel;
using sl::test::TestServer;
using varno::Handle;
using Names = std::vector<std::string>;
using UserInfoPtr = UserStateAccessorInterface::UserInfoPtr;

// A bare mirror of the application accessor that notes the events it runs.
class ApplicationMirror : public ApplicationStateAccessorInterface {
public:
    void OnApplicationState(ApplicationState state) override { mStates.push_back(state); }
    void ErrorEvent(hx::ErrorID error, bool, bool, const std::string& where) override
    {
        mErrors.push_back(std::to_string(error) + " " + where);
    }
    std::vector<int32_t> mStates;
    Names mErrors;
};

// A bare mirror of the user accessor that notes the users of its events.
class UserMirror : public UserStateAccessorInterface {
public:
    void OnNewUserInSession(UserInfoPtr user) override
    {
        mArrived.push_back(user ? user->mUserName : "null");
        UserStateAccessorInterface::OnNewUserInSession(user);
    }
    void OnUserLeftSession(UserInfoPtr user) override
    {
        mLeft.push_back(user ? user->mUserName : "null");
        UserStateAccessorInterface::OnUserLeftSession(user);
    }
    Names mArrived;
    Names mLeft;
};

varno::UserInformation Named(const std::string& name)
{
    varno::UserInformation record;
    record.mUserName = name;
    return record;
}

class AccessorPeersTest : public accessor_test::TwoServers {
protected:
    AccessorPeersTest()
    {
        mApplication = new ApplicationStateAccessor();
        PublishOriginal(*mApplication, "app");
        mUsers = new UserStateAccessor();
        PublishOriginal(*mUsers, "users");
        mApplicationMirror = new ApplicationMirror();
        PublishMirror(*mApplicationMirror, "app");
        mUserMirror = new UserMirror();
        PublishMirror(*mUserMirror, "users");
    }
    void FileUsers()
    {
        const Handle handles[] = {{2, 0}, {1, 5}, {1, 1}};
        const char* names[] = {"carl", "bea", "ann"};
        for (int i = 0; i < 3; ++i) {
            mUsers->AddNewUser(handles[i]);
            mUsers->SetUserInfo(handles[i], Named(names[i]));
        }
    }

    Ptr<ApplicationStateAccessor> mApplication;
    Ptr<UserStateAccessor> mUsers;
    Ptr<ApplicationMirror> mApplicationMirror;
    Ptr<UserMirror> mUserMirror;
};

TEST_F(AccessorPeersTest, AMirrorReceivesEveryApplicationStateAsSet)
{
    mApplication->SetApplicationState(ApplicationStateAccessorInterface::WaitingForFirstStartGui);
    ASSERT_EQ(mApplicationMirror->Subscribe(BetaChannel(), false), hx::NoError);
    EXPECT_EQ(mApplicationMirror->GetApplicationState(), 102) << "the state came with the copy";

    mApplication->SetApplicationState(ApplicationStateAccessorInterface::Running);
    mApplication->SetApplicationState(ApplicationStateAccessorInterface::Running);
    mApplication->SetApplicationState(static_cast<ApplicationStateAccessorInterface::ApplicationState>(7));
    EXPECT_EQ(mApplicationMirror->mStates, (std::vector<int32_t>{103, 103, 7}));
    EXPECT_EQ(mApplication->GetApplicationState(), 7);
    EXPECT_EQ(PeerMethods(), (Names{"OnApplicationState", "OnApplicationState", "OnApplicationState",
                                    "OnApplicationState"}));
}

TEST_F(AccessorPeersTest, ErrorReportsReachTheMirror)
{
    ASSERT_EQ(mApplicationMirror->Subscribe(BetaChannel(), false), hx::NoError);
    mApplication->UpdateNow();
    EXPECT_EQ(mApplicationMirror->mErrors,
              Names{"2 Not implemented in this version shared_app_elements/src/ApplicationStateAccessor: 131"});
}

TEST_F(AccessorPeersTest, WithoutAServerASetterStoresAndSendsNothing)
{
    Ptr<ApplicationStateAccessor> alone(new ApplicationStateAccessor());
    alone->SetApplicationState(ApplicationStateAccessorInterface::Exit);
    EXPECT_EQ(alone->GetApplicationState(), 104);
    EXPECT_TRUE(PeerMethods().empty());
}

TEST_F(AccessorPeersTest, UsersArriveAndLeaveAtTheMirrorInHandleOrder)
{
    FileUsers();
    ASSERT_EQ(mUserMirror->Subscribe(BetaChannel(), false), hx::NoError);
    mUsers->MoveUserToSession({1, 5});
    mUsers->MoveUserToSession({1, 5});
    mUsers->MoveUserToSession({1, 1});
    EXPECT_EQ(mUserMirror->mArrived, (Names{"bea", "bea", "ann"}));
    EXPECT_EQ(mUsers->GetAndResetNumberOfNewUsersInSession(), 3);
    mUsers->RemoveAllUsers();
    EXPECT_EQ(mUserMirror->mLeft, (Names{"ann", "bea"}));
    EXPECT_EQ(mUsers->GetAndResetNumberOfRemovedUsers(), 3);
    EXPECT_EQ(PeerMethods(), (Names{"OnNewUserInSession", "OnNewUserInSession", "OnNewUserInSession",
                                    "OnUserLeftSession", "OnUserLeftSession"}));
}

TEST_F(AccessorPeersTest, RemoveUserRunsTheEventHereAndNamesItInTheInvokeSignal)
{
    FileUsers();
    mUsers->MoveUserToSession({1, 1});
    ASSERT_EQ(mUserMirror->Subscribe(BetaChannel(), false), hx::NoError);
    Names invoked;
    struct Receiver : hx::delegate::comfort::CallBack {
        Names* names;
        void Invoked(sl::IExternizable*, std::string method) { names->push_back(method); }
    } receiver;
    receiver.names = &invoked;
    mUsers->mLocalInvokeEvent.connect(&receiver, &Receiver::Invoked);
    mUsers->RemoveUser({1, 1});
    EXPECT_EQ(mUserMirror->mLeft, Names{"ann"});
    EXPECT_FALSE(mUsers->IsUserInSession({1, 1}));
    EXPECT_EQ(invoked, Names{"OnUserLeftSession"});
    mUsers->mLocalInvokeEvent.disconnect(&receiver);

    // Without a server the signal names the method too.
    Ptr<UserStateAccessor> alone(new UserStateAccessor());
    alone->AddNewUser({4, 4});
    alone->MoveUserToSession({4, 4});
    invoked.clear();
    alone->mLocalInvokeEvent.connect(&receiver, &Receiver::Invoked);
    alone->RemoveUser({4, 4});
    EXPECT_EQ(invoked, Names{"OnUserLeftSession"});
    alone->mLocalInvokeEvent.disconnect(&receiver);
}

TEST_F(AccessorPeersTest, APublishedAccessorTakesNoEventsFromPeers)
{
    FileUsers();
    mUsers->MoveUserToSession({1, 1});
    const UserInfoPtr stranger(new varno::UserInformation(Named("eve")));
    AdressLabel toUsers(BetaChannel());
    toUsers.mObjectPath = "users";
    AdressLabel toApplication(BetaChannel());
    toApplication.mObjectPath = "app";
    const Ptr<ApplicationMirror> sender(new ApplicationMirror());
    for (int call = 0; call < 3; ++call) {
        hx::test::LogCapture log;
        AdressLabel label = call == 2 ? toApplication : toUsers;
        if (call == 0) {
            mUserMirror->RemoteInvoke(label, &UserStateAccessorInterface::OnNewUserInSession, stranger);
        } else if (call == 1) {
            mUserMirror->RemoteInvoke(label, &UserStateAccessorInterface::OnUserLeftSession,
                                      mUsers->GetUserInfo({1, 1}));
        } else {
            mApplicationMirror->RemoteInvoke(label, &ApplicationStateAccessorInterface::OnApplicationState,
                                             ApplicationStateAccessorInterface::Exit);
        }
        int refusals = 0;
        for (const std::string& line : log.lines()) {
            refusals += line.find("may not call") != std::string::npos;
        }
        EXPECT_EQ(refusals, 1) << "call " << call;
    }
    EXPECT_EQ(mUsers->GetUsersInSession(), std::vector<Handle>{Handle(1, 1)});
    EXPECT_EQ(mUsers->GetAllUsers().size(), 3u);
    EXPECT_EQ(mApplication->GetApplicationState(), 100);
}

TEST_F(AccessorPeersTest, AMirrorTakesNoEventsFromAnotherChannel)
{
    ASSERT_EQ(mUserMirror->Subscribe(BetaChannel(), false), hx::NoError);
    // A third server that claims beta's name and joins alpha.
    TestServer gamma("beta/");
    gamma->Connect(*mAlpha->mServer, *mAlpha->mServer);
    Ptr<UserStateAccessorInterface> intruder(new UserStateAccessorInterface());
    intruder->SetPath("users");
    gamma.Publish(intruder.get());
    AdressLabel toMirror((*mAlpha)->mSinkId);
    toMirror.mObjectPath = "users";
    hx::test::LogCapture log;
    intruder->RemoteInvoke(toMirror, &UserStateAccessorInterface::OnNewUserInSession,
                           UserInfoPtr(new varno::UserInformation(Named("eve"))));
    EXPECT_TRUE(mUserMirror->mArrived.empty());
    EXPECT_TRUE(mUserMirror->mUsersInSession.empty());
    int refusals = 0;
    for (const std::string& line : log.lines()) {
        refusals += line.find("may not call") != std::string::npos;
    }
    EXPECT_EQ(refusals, 1);
    intruder = nullptr;
    gamma->Disconnect(*mAlpha->mServer, *mAlpha->mServer);
}

TEST(AccessorPointerTest, ANullChildIsWrittenAsNullAndReadBackAsNull)
{
    using Child = Ptr<UserStateAccessorInterface>;
    std::string text;
    Child read(new UserStateAccessorInterface());
    EXPECT_EQ(sl::test::RoundTripInto(Child(), read, &text), hx::NoError);
    EXPECT_NE(text.find("\"NULL\""), std::string::npos) << text;
    EXPECT_EQ(read, nullptr);
    EXPECT_TRUE(sl::test::XmlLintAccepts(text));
}

TEST(AccessorPointerTest, AChildInFullReadsIntoAnAccessorWithItsUsers)
{
    using Child = Ptr<UserStateAccessorInterface>;
    Ptr<UserStateAccessor> users(new UserStateAccessor());
    users->AddNewUser({1, 1});
    users->SetUserInfo({1, 1}, Named("ann"));
    users->MoveUserToSession({1, 1});
    std::string text;
    Child read;
    EXPECT_EQ(sl::test::RoundTripInto(Child(users), read, &text), hx::NoError);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->mUsersInSession.size(), 1u);
    EXPECT_EQ((*read->mUsersInSession.begin())->mUserName, "ann");
    EXPECT_TRUE(sl::test::XmlLintAccepts(text));
}

// The XML form of a user record carries no handle: records read from a
// message all have the handle none, and a set keeps one of them.
TEST(AccessorPointerTest, RecordsReadFromAMessageShareOneKey)
{
    using Set = UserStateAccessorInterface::UserSet;
    const sl::TypeInfo* type = UserStateAccessorInterface::GetStaticTypeInfo()->mPropertyList[0]->mType;
    Set written;
    for (const auto& [handle, name] : {std::pair<Handle, const char*>{{1, 1}, "ann"}, {{1, 2}, "bea"}}) {
        UserInfoPtr record(new varno::UserInformation(Named(name)));
        record->mUserHandle = handle;
        written.insert(record);
    }
    Ptr<sl::XmlMessage> writer(new sl::XmlMessage());
    type->mSerialize(*writer, &written);
    Set read;
    Ptr<sl::XmlMessage> reader(new sl::XmlMessage(*writer->GetBinaryPackage()));
    type->mDeserialize(&read, *reader);
    EXPECT_EQ(reader->GetReadError(), hx::NoError);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ((*read.begin())->mUserHandle, Handle());
    EXPECT_EQ((*read.begin())->mUserName, "ann");
}

TEST(AccessorPointerTest, AUserSetReadsNoNullAndNoMoreRecordsThanItCarries)
{
    using Set = UserStateAccessorInterface::UserSet;
    const sl::TypeInfo* type = UserStateAccessorInterface::GetStaticTypeInfo()->mPropertyList[0]->mType;
    Set written;
    written.insert(UserInfoPtr(new varno::UserInformation(Named("ann"))));
    Ptr<sl::XmlMessage> writer(new sl::XmlMessage());
    type->mSerialize(*writer, &written);
    const std::string text = sl::test::PacketText(*writer->GetBinaryPackage());

    // One element claimed as three.
    std::string forged = text;
    const size_t array = forged.find('>', forged.find("sl:array["));
    ASSERT_NE(array, std::string::npos) << text;
    forged.insert(array, " arraySize=\"3\"");
    Set read;
    Ptr<sl::XmlMessage> reader(new sl::XmlMessage(*sl::test::PacketFromText(forged)));
    hx::test::LogCapture log;
    type->mDeserialize(&read, *reader);
    EXPECT_EQ(read.size(), 1u) << forged;
    EXPECT_EQ(reader->GetReadError(), hx::sl_DataContentError);
    ASSERT_EQ(log.count(), 1);
    EXPECT_NE(log.last().find("array of 3 elements holds at most 1"), std::string::npos) << log.last();

    // A "NULL" element is no user.
    Set nullOnly;
    nullOnly.insert(UserInfoPtr());
    Ptr<sl::XmlMessage> nullWriter(new sl::XmlMessage());
    type->mSerialize(*nullWriter, &nullOnly);
    const std::string withNull = sl::test::PacketText(*nullWriter->GetBinaryPackage());
    ASSERT_NE(withNull.find("\"NULL\""), std::string::npos) << withNull;
    Set withoutNull;
    Ptr<sl::XmlMessage> nullReader(new sl::XmlMessage(*sl::test::PacketFromText(withNull)));
    type->mDeserialize(&withoutNull, *nullReader);
    EXPECT_TRUE(withoutNull.empty()) << withNull;
    EXPECT_EQ(nullReader->GetReadError(), hx::NoError);
}

}  // namespace
