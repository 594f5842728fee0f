// The accessors used from several threads at once: descriptions asked for
// together, setters and getters on two threads while commands run on the
// worker, for the whole state tree.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

#include "AccessorTestSupport.h"
#include "support/ReflectedObjects.h"
#include "accessors/ApplicationStateAccessor.h"
#include "ThreadTestSupport.h"
#include "accessors/UserStateAccessor.h"
#include "accessors/VurorAccessInterface.h"
#include "accessors/DesktopSharingAccessor.h"
#include "accessors/SessionStateAccessor.h"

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

TEST_F(StateAccessorWorkerTest, TheStateTreeTakesSettersOnTwoThreadsWhileCommandsRun)
{
    Journal journal;
    accessor_test::RecordingFacade facade(journal);
    accessor_test::RecordingCore core(journal, &facade);
    Ptr<accessor_test::Recording<VurorAccessInterface>> root(
        new accessor_test::Recording<VurorAccessInterface>(journal, core));
    auto* session = static_cast<SessionStateAccessor*>(root->mSessionStateAccessor.get());
    auto* desktop = static_cast<DesktopSharingAccessor*>(session->GetDesktopSharingAccessor());
    core.Answer("SaveOptions", static_cast<hx::ErrorID>(5));
    constexpr int kRounds = 100;
    auto work = [&](uint32_t base) {
        const Ptr<varno::UserInformation> user(new varno::UserInformation());
        user->mUserHandle = {base, 1};
        for (int i = 0; i < kRounds; ++i) {
            const varno::Handle transfer{base, static_cast<uint32_t>(i)};
            session->SetConnectionState(i % 2 ? SessionStateAccessorInterface::CreatingSession
                                              : SessionStateAccessorInterface::ConnectedInteractiveSession);
            session->SetAccessId("id" + std::to_string(i));
            session->SetSessionPassword("pw");
            varno::ProxyLoginSettings record;
            record.mProxyName = "proxy" + std::to_string(base);
            session->SetProxyLoginSettings(record);
            session->SetAppServerConnection(i % 2 == 0);
            EXPECT_GE(session->GetConnectionState(), 200);
            EXPECT_EQ(session->GetAccessId().compare(0, 2, "id"), 0);
            desktop->ShowingStarted(user, transfer);
            desktop->RemoteControllerStarted(user, transfer);
            // The other thread starts and stops its own showing meanwhile:
            // only a transfer one of the two threads set can be read.
            const varno::Handle showing = desktop->GetShowingTransfer();
            EXPECT_TRUE(showing == varno::Handle() || showing.mWord0 == 1 || showing.mWord0 == 2);
            desktop->GetControllingUser();
            desktop->RemoteControllingStopped();
            desktop->ShowingStopped();
            session->ConnectSession("s" + std::to_string(i));
            session->LogXmlString("<x/>");
            session->UseProxyLoginSettings(new varno::ProxyLoginSettings(), i % 2 == 1);
            desktop->RequestShowSomeonesScreen(user);
            root->SaveOptions();
            root->DefineDefaultOptionsInt({{"n", i}});
        }
    };
    // Per round and thread: nine core and facade calls and one report.
    OnTwoThreads(work, journal, 2 * kRounds * 10);
    EXPECT_FALSE(desktop->IsSomeOneShowing());
    EXPECT_NE(session->mProxyLoginSettings, nullptr);
    accessor_test::DropAndAwaitEnd(root, journal);
}

}  // namespace
