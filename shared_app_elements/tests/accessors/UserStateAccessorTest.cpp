// The user accessor's bookkeeping on one thread, without a server: which
// sets hold whom, the counts, the local handle and the lookups.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "accessors/UserStateAccessor.h"
#include "reflection/Handle.h"

namespace {

using hx::smart_ptr::Ptr;
using varno::Handle;
using Handles = std::vector<Handle>;

const Handle kA{1, 1};
const Handle kB{1, 2};
const Handle kC{2, 0};
const Handle kLocal{0xFFFFFFFF, 0};

struct Counts {
    int32_t newUsers;
    int32_t removed;
};

struct UserCase {
    const char* name;
    std::function<void(UserStateAccessor&)> steps;
    Handles all;
    Handles inSession;
    Counts counts;
};

const UserCase kUserCases[] = {
    {"AddTwiceKeepsOneRecord", [](UserStateAccessor& u) { u.AddNewUser(kA); u.AddNewUser(kA); }, {kA}, {}, {0, 0}},
    {"MoveOfAnUnknownHandleChangesNothing", [](UserStateAccessor& u) { u.MoveUserToSession(kA); }, {}, {}, {0, 0}},
    {"MoveToAuthenticationOfAnUnknownHandleChangesNothing",
     [](UserStateAccessor& u) { u.MoveUserToAuthentication(kA); }, {}, {}, {0, 0}},
    {"MoveTwiceCountsTwiceAndListsOnce",
     [](UserStateAccessor& u) {
         u.AddNewUser(kA);
         u.MoveUserToSession(kA);
         u.MoveUserToSession(kA);
     },
     {kA}, {kA}, {2, 0}},
    {"RemovalOfAnUnknownHandleIsCounted", [](UserStateAccessor& u) { u.RemoveUser(kB); }, {}, {}, {0, 1}},
    {"RemoveTakesTheUserOutOfEverySet",
     [](UserStateAccessor& u) {
         u.AddNewUser(kA);
         u.AddNewUser(kB);
         u.MoveUserToSession(kA);
         u.RemoveUser(kA);
     },
     {kB}, {}, {1, 1}},
    {"RemoveAllCountsEveryKnownUser",
     [](UserStateAccessor& u) {
         for (const Handle& h : {kA, kB, kC}) {
             u.AddNewUser(h);
         }
         u.MoveUserToSession(kC);
         u.MoveUserToSession(kA);
         u.RemoveUser(kB);
         u.AddNewUser(kB);
         u.RemoveAllUsers();
     },
     {}, {}, {2, 3}},
    {"UnsignedWordsOrderTheHandles",
     [](UserStateAccessor& u) {
         for (const Handle& h : {kLocal, kB, kA, kC}) {
             u.AddNewUser(h);
             u.MoveUserToSession(h);
         }
     },
     {kA, kB, kC, kLocal}, {kA, kB, kC, kLocal}, {4, 0}},
};

class UserStateAccessorCaseTest : public ::testing::TestWithParam<UserCase> {};

TEST_P(UserStateAccessorCaseTest, SetsAndCountsFollowTheOperations)
{
    const UserCase& c = GetParam();
    Ptr<UserStateAccessor> users(new UserStateAccessor());
    c.steps(*users);
    EXPECT_EQ(users->GetAllUsers(), c.all);
    EXPECT_EQ(users->GetUsersInSession(), c.inSession);
    EXPECT_EQ(users->GetAndResetNumberOfNewUsersInSession(), c.counts.newUsers);
    EXPECT_EQ(users->GetAndResetNumberOfRemovedUsers(), c.counts.removed);
    EXPECT_EQ(users->GetAndResetNumberOfNewUsersInSession(), 0);
    EXPECT_EQ(users->GetAndResetNumberOfRemovedUsers(), 0);
    for (const Handle& h : c.inSession) {
        EXPECT_TRUE(users->IsUserInSession(h));
        EXPECT_EQ(users->GetUserInfo(h), *UserStateAccessorInterface::FindInfoByHandleConst(users->mUsersInSession, h))
            << "every set holds the one record";
    }
}

INSTANTIATE_TEST_SUITE_P(Users, UserStateAccessorCaseTest, ::testing::ValuesIn(kUserCases),
                         [](const ::testing::TestParamInfo<UserCase>& info) { return info.param.name; });

varno::UserInformation Record(Handle handle, const std::string& name)
{
    varno::UserInformation record;
    record.mUserHandle = handle;
    record.mUserName = name;
    record.mUserNumber = 5;
    return record;
}

TEST(UserStateAccessorTest, SetUserInfoOfAnUnknownHandleFilesTheValues)
{
    Ptr<UserStateAccessor> users(new UserStateAccessor());
    users->SetUserInfo(kB, Record(kB, "bea"));
    const Ptr<varno::UserInformation> record = users->GetUserInfo(kB);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->mUserName, "bea");
    EXPECT_EQ(record->mUserNumber, 5u);
    EXPECT_EQ(users->GetUsersInSession(), Handles{});
    EXPECT_EQ(users->GetAndResetNumberOfNewUsersInSession(), 0);
    EXPECT_EQ(users->GetAndResetNumberOfRemovedUsers(), 0);
}

TEST(UserStateAccessorTest, AHandedOutRecordShowsLaterValues)
{
    Ptr<UserStateAccessor> users(new UserStateAccessor());
    users->AddNewUser(kA);
    const Ptr<varno::UserInformation> before = users->GetUserInfo(kA);
    users->SetUserInfo(kA, Record(kA, "ann"));
    EXPECT_EQ(before->mUserName, "ann");
    EXPECT_EQ(users->GetUserInfo(kA), before);
}

TEST(UserStateAccessorTest, ARecordOfAnotherHandleKeepsTheFiledHandle)
{
    Ptr<UserStateAccessor> users(new UserStateAccessor());
    users->AddNewUser(kA);
    users->SetUserInfo(kA, Record(kC, "carl"));
    ASSERT_NE(users->GetUserInfo(kA), nullptr);
    EXPECT_EQ(users->GetUserInfo(kA)->mUserHandle, kA);
    EXPECT_EQ(users->GetUserInfo(kA)->mUserName, "carl");
    EXPECT_EQ(users->GetUserInfo(kC), nullptr);
    EXPECT_EQ(users->GetAllUsers(), Handles{kA});
}

TEST(UserStateAccessorTest, LocalUserStaysKnownByHandleAfterRemoveAll)
{
    Ptr<UserStateAccessor> users(new UserStateAccessor());
    EXPECT_EQ(users->GetLocalUserHandle(), Handle());
    users->SetLocalUserHandle(kB);
    for (const Handle& h : {kA, kB, kC}) {
        users->AddNewUser(h);
    }
    users->MoveUserToSession(kA);
    users->MoveUserToSession(kB);
    EXPECT_EQ(users->GetLocalUserInfo(), users->GetUserInfo(kB));
    EXPECT_EQ(users->GetOtherUsersInSession(), Handles{kA});
    users->RemoveAllUsers();
    EXPECT_EQ(users->GetLocalUserHandle(), kB);
    EXPECT_EQ(users->GetLocalUserInfo(), nullptr);
    EXPECT_EQ(users->GetAllUsers(), Handles{});
    EXPECT_EQ(users->GetOtherUsersInSession(), Handles{});
}

TEST(UserStateAccessorTest, OtherUsersWithoutTheLocalUserInTheSessionAreAllOfThem)
{
    Ptr<UserStateAccessor> users(new UserStateAccessor());
    users->SetLocalUserHandle(kC);
    users->AddNewUser(kC);
    users->AddNewUser(kA);
    users->AddNewUser(kB);
    users->MoveUserToSession(kA);
    users->MoveUserToSession(kB);
    EXPECT_EQ(users->GetOtherUsersInSession(), users->GetUsersInSession());
    EXPECT_EQ(users->GetNoUsersInSession(), 3) << "every known user counts";
}

TEST(UserStateAccessorTest, NoUsersInSessionCountsKnownUsers)
{
    Ptr<UserStateAccessor> users(new UserStateAccessor());
    users->AddNewUser(kA);
    users->AddNewUser(kB);
    users->MoveUserToSession(kA);
    EXPECT_EQ(users->GetNoUsersInSession(), 2);
}

TEST(UserStateAccessorTest, AuthenticationAndSessionTogether)
{
    Ptr<UserStateAccessor> users(new UserStateAccessor());
    users->AddNewUser(kA);
    users->MoveUserToSession(kA);
    users->MoveUserToAuthentication(kA);
    EXPECT_EQ(UserStateAccessorInterface::BuildListFromInfos(users->mUsersInAuthentication), Handles{kA});
    EXPECT_TRUE(users->IsUserInSession(kA));
    users->MoveUserToSession(kA);
    EXPECT_TRUE(users->mUsersInAuthentication.empty());
    EXPECT_EQ(users->GetUsersInSession(), Handles{kA});
    EXPECT_EQ(users->GetAndResetNumberOfNewUsersInSession(), 2);
}

TEST(UserStateAccessorTest, ABareInterfaceChangesNothing)
{
    Ptr<UserStateAccessorInterface> bare(new UserStateAccessorInterface());
    bare->AddNewUser(kA);
    bare->SetUserInfo(kA, Record(kA, "ann"));
    bare->MoveUserToSession(kA);
    bare->RemoveUser(kA);
    EXPECT_EQ(bare->GetAllUsers(), Handles{});
    EXPECT_EQ(bare->GetAndResetNumberOfRemovedUsers(), 0);
}

TEST(UserStateAccessorTest, TheOrderComparesUnsignedWordsAndPutsNullFirst)
{
    const UserStateAccessorInterface::LesserUserInfo lesser;
    const Ptr<varno::UserInformation> one(new varno::UserInformation(Record({1, 0xFFFFFFFF}, "")));
    const Ptr<varno::UserInformation> high(new varno::UserInformation(Record({0xFFFFFFFF, 0}, "")));
    EXPECT_TRUE(lesser(one, high));
    EXPECT_FALSE(lesser(high, one));
    EXPECT_TRUE(lesser(nullptr, one));
    EXPECT_FALSE(lesser(one, nullptr));
    EXPECT_FALSE(lesser(nullptr, nullptr));
    EXPECT_TRUE(lesser(one, Handle{2, 0}));
    EXPECT_TRUE(lesser(Handle{1, 0}, one));
}

}  // namespace
