// The accessors used from several threads at once: descriptions asked for
// together, setters and getters on two threads while commands run on the
// worker.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

#include "AccessorTestSupport.h"
#include "ReflectedObjects.h"
#include "ApplicationStateAccessor.h"
#include "ThreadTestSupport.h"
#include "UserStateAccessor.h"

namespace {

using accessor_test::Journal;
using accessor_test::RecordingApplicationAccessor;
using hx::smart_ptr::Ptr;

TEST(StateAccessorThreadTest, EightThreadsGetTheSameDescriptions)
{
    using Getter = const sl::TypeInfo* (*)();
    const Getter getters[] = {&ApplicationStateAccessorInterface::GetStaticTypeInfo,
                              &ApplicationStateAccessor::GetStaticTypeInfo,
                              &UserStateAccessorInterface::GetStaticTypeInfo, &UserStateAccessor::GetStaticTypeInfo};
    std::latch start(8);
    std::vector<std::vector<const sl::TypeInfo*>> seen(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (const Getter getter : getters) {
                seen[t].push_back(getter());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < 8; ++t) {
        ASSERT_EQ(seen[t].size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(seen[t][i], getters[i]());
        }
    }
    EXPECT_EQ(getters[0]()->mMethodList.size(), 8u) << "no entry was added twice";
    EXPECT_EQ(getters[2]()->mPropertyList.size(), 1u);
}

class StateAccessorWorkerTest : public accessor_test::WithWorker {
protected:
    // work(1) on this thread beside work(2) on a client thread, then waits
    // until the worker has sent the reports the commands queued.
    static void OnTwoThreads(const std::function<void(uint32_t)>& work, const Journal& journal, size_t reports)
    {
        std::thread client(work, 2u);
        work(1u);
        client.join();
        ASSERT_TRUE(hx::test::WaitUntil([&] { return journal.Count() == reports; }));
        Drain();
    }
};

TEST_F(StateAccessorWorkerTest, SettersAndGettersOnTwoThreadsWhileCommandsRun)
{
    Journal journal;
    Ptr<RecordingApplicationAccessor> application(new RecordingApplicationAccessor(journal));
    Ptr<UserStateAccessor> users(new UserStateAccessor());
    constexpr int kRounds = 200;
    auto work = [&](uint32_t base) {
        for (int i = 0; i < kRounds; ++i) {
            const varno::Handle handle{base, static_cast<uint32_t>(i % 7)};
            application->SetApplicationState(i % 2 ? ApplicationStateAccessorInterface::Running
                                                   : ApplicationStateAccessorInterface::Exit);
            EXPECT_GE(application->GetApplicationState(), 100);
            application->UpdateNot();
            users->AddNewUser(handle);
            varno::UserInformation info;
            info.mUserName = "user" + std::to_string(i);
            users->SetUserInfo(handle, info);
            users->MoveUserToSession(handle);
            if (const Ptr<varno::UserInformation> record = users->GetUserInfo(handle)) {
                hx::threading::ReaderLock guard(record.get());
                EXPECT_EQ(record->mUserName.compare(0, 4, "user"), 0);
            }
            users->GetOtherUsersInSession();
            if (i % 5 == 0) {
                users->RemoveUser(handle);
            }
        }
    };
    OnTwoThreads(work, journal, 2 * kRounds);
    EXPECT_EQ(users->GetAndResetNumberOfNewUsersInSession(), 2 * kRounds);
    accessor_test::DropAndAwaitEnd(application, journal);
}

TEST_F(StateAccessorWorkerTest, AMirrorFollowsWhileTwoThreadsSetAndCommandsRun)
{
    sl::test::TestServer alpha("alpha/");
    sl::test::TestServer beta("beta/");
    alpha->Connect(*beta.mServer, *beta.mServer);
    Journal journal;
    Ptr<RecordingApplicationAccessor> application(new RecordingApplicationAccessor(journal));
    application->SetPath("app");
    beta.Publish(application.get());
    Ptr<UserStateAccessor> users(new UserStateAccessor());
    users->SetPath("users");
    beta.Publish(users.get());
    Ptr<ApplicationStateAccessorInterface> applicationMirror(new ApplicationStateAccessorInterface());
    applicationMirror->SetPath("beta/app");
    alpha.Publish(applicationMirror.get());
    Ptr<UserStateAccessorInterface> userMirror(new UserStateAccessorInterface());
    userMirror->SetPath("beta/users");
    alpha.Publish(userMirror.get());
    const int channel = beta->mSinkId;
    ASSERT_EQ(applicationMirror->Subscribe(channel, false), hx::NoError);
    ASSERT_EQ(userMirror->Subscribe(channel, false), hx::NoError);
    // The originals take the requests on their working thread.
    ASSERT_TRUE(hx::test::WaitUntil([&] {
        return application->GetNumberSubscribers() == 1 && users->GetNumberSubscribers() == 1;
    }));

    constexpr int kRounds = 100;
    auto work = [&](uint32_t base) {
        for (int i = 0; i < kRounds; ++i) {
            const varno::Handle handle{base, static_cast<uint32_t>(i % 5)};
            application->SetApplicationState(ApplicationStateAccessorInterface::Running);
            application->UpdateNow();
            users->SetUserInfo(handle, varno::UserInformation());
            users->MoveUserToSession(handle);
            userMirror->GetUsersInSession();
            if (i % 3 == 0) {
                users->RemoveUser(handle);
            }
        }
    };
    OnTwoThreads(work, journal, 2 * kRounds);
    users->RemoveAllUsers();
    EXPECT_TRUE(userMirror->GetUsersInSession().empty());
    userMirror = nullptr;
    applicationMirror = nullptr;
    users = nullptr;
    accessor_test::DropAndAwaitEnd(application, journal);
}

}  // namespace
