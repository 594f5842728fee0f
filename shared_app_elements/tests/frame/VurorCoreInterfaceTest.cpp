#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "accessors/AccessorTestSupport.h"
#include "appkit/Application.h"
#include "runloop/EventQueue.h"
#include "accessors/VurorAccessInterface.h"
#include "support/FakeFacade.h"
#include "support/RecordingVurorCore.h"
#include "threading/mac_osx/MessageLoop_macosx.h"

namespace {

using platform::EventQueue;

// The table's fifteen distinct colours as 0x00RRGGBB.
const std::set<uint32_t> kColors = {0xFF0000, 0xFFFF00, 0x00FF00, 0x0000FF, 0x8000FF, 0xFF8000, 0x00FFFF, 0x800000,
                                    0xC0C000, 0x0080FF, 0xFFFFFF, 0xC0C0C0, 0x00C000, 0x808080, 0xFFFF80};

// Counts the updates it gets in a counter that outlives it.
class CountingCore : public shared_test::RecordingVurorCore {
public:
    CountingCore(varno::FlatInterfaceFacade& facade, std::atomic<int>& ran)
        : shared_test::RecordingVurorCore(facade), mRan(ran)
    {
    }
    void DoUpdateGui() override { ++mRan; }
    void DoDisplayShowScreenQuestion() override { ++mRan; }

private:
    std::atomic<int>& mRan;
};

// The test's thread is the main thread: it adopts the message loop and runs
// the main event queue, which the loop's queued operations post to.
class VurorCoreInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hx::MessageLoop::ReleaseSingleton();
        EventQueue::Main().Reset();
        platform::ResetApplication();
        mLoop.emplace();
        mLoop->AssignCurrentThread2();
    }
    void TearDown() override
    {
        EventQueue::Main().RunUntilIdle();
        mLoop->EndForAssignedThread();
        mLoop.reset();
        EventQueue::Main().Reset();
        platform::ResetApplication();
    }

    static uint32_t Here() { return hx::threading::GetCurrentThreadNumber(); }

    shared_test::FakeFacade mFacade;
    std::optional<hx::MessageLoop> mLoop;
};

TEST_F(VurorCoreInterfaceTest, UpdateOnTheMainThreadRunsBeforeItReturns)
{
    shared_test::RecordingVurorCore core(mFacade);
    core.UpdateGui();
    ASSERT_EQ(core.Operations(), std::vector<std::string>{"DoUpdateGui"});
    EXPECT_EQ(core.Entries()[0].thread, Here());
    EXPECT_EQ(EventQueue::Main().RunUntilIdle(), 0u);
}

TEST_F(VurorCoreInterfaceTest, EveryRepostedCallRunsLaterOnTheMainThread)
{
    struct Case {
        std::function<void(shared_test::RecordingVurorCore&)> call;
        const char* expected;
    };
    const Case cases[] = {
        {[](shared_test::RecordingVurorCore& c) {
             c.UpdateGui();
         },
         "DoUpdateGui"},
        {[](shared_test::RecordingVurorCore& c) {
             c.DisplayUserAnnouncement(varno::Handle(1, 2));
         },
         "DoDisplayUserAnnouncement(1:2)"},
        {[](shared_test::RecordingVurorCore& c) {
             c.DisplayUpdateQuestion();
         },
         "DoDisplayUpdateQuestion"},
        {[](shared_test::RecordingVurorCore& c) {
             c.DisplayFirstStartDialog();
         },
         "DoFirstStartDialog"},
        {[](shared_test::RecordingVurorCore& c) {
             c.AskSessionPassword(true);
         },
         "DoAskSessionPassword(true)"},
        {[](shared_test::RecordingVurorCore& c) {
             c.AskProxyLoginData(varno::ProxyLoginSettings());
         },
         "DoAskProxyLoginData"},
        {[](shared_test::RecordingVurorCore& c) {
             c.DisplayShowScreenQuestion();
         },
         "DoDisplayShowScreenQuestion"},
    };
    for (const Case& c : cases) {
        shared_test::RecordingVurorCore core(mFacade);
        size_t countInCaller = 99;
        std::thread client([&] {
            c.call(core);
            countInCaller = core.Count();
        });
        client.join();
        EXPECT_EQ(countInCaller, 0u) << c.expected;
        EXPECT_EQ(core.Count(), 0u) << c.expected;
        EventQueue::Main().RunUntilIdle();
        ASSERT_EQ(core.Operations(), std::vector<std::string>{c.expected});
        EXPECT_EQ(core.Entries()[0].thread, Here()) << c.expected;
    }
}

TEST_F(VurorCoreInterfaceTest, OptionalQuestionsRunTheBaseBodies)
{
    shared_test::RecordingVurorCore core(mFacade);
    std::thread client([&] {
        core.DisplayAllowRemoteControlQuestion();
        core.RemoteConnectionSelection(std::vector<varno::UserInformation>(2));
    });
    client.join();
    EventQueue::Main().RunUntilIdle();
    EXPECT_EQ(core.Count(), 0u);
}

TEST_F(VurorCoreInterfaceTest, ProxyRecordArrivesWholeAfterTheCallersCopyIsGone)
{
    shared_test::RecordingVurorCore core(mFacade);
    std::thread client([&] {
        auto record = std::make_unique<varno::ProxyLoginSettings>();
        record->mProxyName = "proxy.local";
        record->mProxyLogin = "ann";
        record->mProxyPassword = "pw";
        record->mProxyDomain = "corp";
        core.AskProxyLoginData(*record);
        record.reset();
    });
    client.join();
    EventQueue::Main().RunUntilIdle();
    const std::vector<varno::ProxyLoginSettings> got = core.ProxyRecords();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].mProxyName, "proxy.local");
    EXPECT_EQ(got[0].mProxyLogin, "ann");
    EXPECT_EQ(got[0].mProxyPassword, "pw");
    EXPECT_EQ(got[0].mProxyDomain, "corp");
}

TEST_F(VurorCoreInterfaceTest, CallQueuedForADestroyedCoreDoesNotRun)
{
    std::atomic<int> ran{0};
    auto core = std::make_unique<CountingCore>(mFacade, ran);
    std::thread client([&] {
        core->UpdateGui();
        core->DisplayShowScreenQuestion();
    });
    client.join();
    core.reset();
    EventQueue::Main().RunUntilIdle();
    EXPECT_EQ(ran, 0);
}

TEST_F(VurorCoreInterfaceTest, CallsFromThreeThreadsWhileTheCoreIsDestroyed)
{
    std::atomic<int> ran{0};
    auto core = std::make_unique<CountingCore>(mFacade, ran);
    constexpr int kCalls = 100;
    // The main thread serves the queue while three threads post to it.
    std::atomic<int> done{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 3; ++t) {
        clients.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i) {
                core->UpdateGui();
            }
            ++done;
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (done < 3 && std::chrono::steady_clock::now() < deadline) {
        EventQueue::Main().RunEvents(1, std::chrono::milliseconds(10));
    }
    for (std::thread& client : clients) {
        client.join();
    }
    EventQueue::Main().RunUntilIdle();
    EXPECT_EQ(ran, 3 * kCalls);

    // Calls still queued when the core goes are dropped.
    clients.clear();
    for (int t = 0; t < 3; ++t) {
        clients.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i) {
                core->DisplayShowScreenQuestion();
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    core.reset();
    EventQueue::Main().RunUntilIdle();
    EXPECT_EQ(ran, 3 * kCalls);
}

TEST_F(VurorCoreInterfaceTest, ColourSuggestionsComeFromTheTableByClock)
{
    shared_test::RecordingVurorCore core(mFacade);
    uint64_t now = 0;
    core.SetClock([&now] {
        return now;
    });
    std::set<uint32_t> seen;
    for (now = 0; now < 4000; ++now) {
        const uint32_t color = core.GetUserColorSuggestion();
        ASSERT_EQ(color >> 24, 0u) << now;
        ASSERT_EQ(kColors.count(color), 1u) << std::hex << color;
        ASSERT_EQ(core.GetUserColorSuggestion(), color) << now;
        seen.insert(color);
    }
    EXPECT_EQ(seen, kColors);
}

TEST_F(VurorCoreInterfaceTest, BaseAnswers)
{
    shared_test::RecordingVurorCore core(mFacade);
    EXPECT_FALSE(core.Init());
    EXPECT_FALSE(core.Uninit());
    EXPECT_EQ(core.GetExitBehaviour(), 0);
    EXPECT_EQ(core.GetFileDropProxy(), nullptr);
    for (int length : {-1, 0, 1, 8, 1000}) {
        EXPECT_EQ(core.GenerateEncryptionKey(length), "") << length;
    }
    for (int c = -128; c < 128; ++c) {
        char key = static_cast<char>(c);
        EXPECT_TRUE(core.IsValidSessionIdChar(static_cast<char>(c))) << c;
        EXPECT_TRUE(core.IsValidEncryptionKeyChar(key)) << c;
        EXPECT_EQ(key, static_cast<char>(c));
    }
    varno::UserInformation user;
    core.OnUserEntered(user);
    core.OnEnteredSession();
    core.OnNewClipboardAvailable(varno::BlockInformation());
    core.DoConnect("target");
    EXPECT_EQ(core.Count(), 0u);
    EXPECT_TRUE(mFacade.Calls().empty());
}

class CoreConfigurationStoreTest : public accessor_test::WithWorker {};

TEST_F(CoreConfigurationStoreTest, IsTheStateRootsConfigurationData)
{
    shared_test::FakeFacade facade;
    shared_test::RecordingVurorCore core(facade);
    VurorAccessInterface root;
    core.mAccess = &root;
    EXPECT_EQ(core.GetConfigPropertyStore(), &root.mConfigurationData);
}

}  // namespace
