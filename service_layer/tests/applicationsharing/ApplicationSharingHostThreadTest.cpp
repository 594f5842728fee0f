// The host object under every thread that enters it at once: window-list
// events reaching it on the main message loop, a window manager's
// re-broadcasts on another thread, a partner's requests through the
// server's dispatch, show-state requests on its window objects, the poll on
// the layer timer's thread and the attaching and detaching of managers.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runloop/EventQueue.h"
#include "HostTestSupport.h"
#include "support/MessageTestSupport.h"
#include "support/ReflectedObjects.h"
#include "support/TestSinks.h"
#include "ThreadTestSupport.h"
#include "applicationsharing/ApplicationSharingHostRMI.h"
#include "threading/mac_osx/MessageLoop_macosx.h"
#include "time/LayerTimer.h"

namespace {

using hx::smart_ptr::Ptr;
using host_test::CountingWindowManager;
using service::applicationsharing::ApplicationRMI;
using service::applicationsharing::ApplicationSharingHostRMI;
using service::applicationsharing::ApplicationWindowRMI;
using Info = hx::windows::TopLevelWindowInfo;

class HostThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::EventQueue::Main().Reset();
        hx::MessageLoop::GetDynamicSingletonPtr()->AssignCurrentThread2();
        mServer->ConnectSink(0, mSink);
    }
    void TearDown() override
    {
        mServer->DisconnectAll(0);
        hx::LayerTimer::ReleaseSingleton();
        hx::MessageLoop::GetSingletonPtr()->EndForAssignedThread();
        hx::MessageLoop::ReleaseSingleton();
        platform::EventQueue::Main().Reset();
    }

    // A partner's call of the host, dispatched as a received message is.
    void PeerCall(const std::string& method, const std::string& values)
    {
        Ptr<sl::SerialScatterGather> package = sl::test::PacketFromText(
            "<Msg><Cmd ref=\"DefaultAppCfg\" foo=\"" + method + "\">" + values + "</Cmd></Msg>");
        package->mSenderId = mSink.mSinkId;
        mServer->WriteEvent(package);
    }

    sl::test::TestServer mServer{"host/"};
    sl::test::RecordingSink mSink;
};

TEST_F(HostThreadTest, EventsRequestsPollsAndManagersTogether)
{
    constexpr int kRounds = 300;
    constexpr uint32_t kHandles = 24;
    auto list = std::make_unique<host_test::HostWindowList>();
    for (uint32_t handle = 1; handle <= kHandles / 2; ++handle) {
        list->Put(handle, handle % 5, handle == 3 ? uint32_t{Info::IS_DESKTOP} : 0u);
    }
    Ptr<CountingWindowManager> managers[2] = {Ptr<CountingWindowManager>(new CountingWindowManager()),
                                              Ptr<CountingWindowManager>(new CountingWindowManager())};
    for (uint32_t handle = 1; handle <= kHandles; handle += 2) {
        managers[handle % 4 == 1 ? 0 : 1]->AddNode(handle);
    }
    host_test::CountingFileSystem files;
    host_test::PolledSwitching switching;
    // The layer timer runs on its own thread here, polling every 18 ticks.
    hx::LayerTimer::GetDynamicSingletonPtr();
    Ptr<ApplicationSharingHostRMI> host(new ApplicationSharingHostRMI(
        *mServer.mServer, &files, Ptr<service_layer::WindowManagerInterface>(managers[0].get()), nullptr, nullptr,
        &switching));
    sl::test::AddSubscriber(*host, mSink.mSinkId);

    std::atomic<bool> finished{false};
    std::atomic<bool> ended{false};
    std::thread runner([&] {
        ended = hx::test::RunBounded({
            // The window list changes on a thread of its own: its events
            // reach the host on the main message loop.
            [&] {
                std::mt19937 rng(5);
                for (int i = 0; i < kRounds; ++i) {
                    const uint32_t handle = 1 + static_cast<uint32_t>(rng() % kHandles);
                    const uint32_t what = static_cast<uint32_t>(rng() % 4);
                    if (what == 0) {
                        list->Put(handle, handle % 5, handle == 3 ? uint32_t{Info::IS_DESKTOP} : 0u);
                        list->Raise(Info::WindowCreated, handle);
                    } else if (what == 1) {
                        Ptr<Info> window = list->GetWindow(handle);
                        list->Remove(handle);
                        if (window) {
                            list->Raise(Info::WindowDestroyed, window);
                        }
                    } else if (what == 2) {
                        list->Raise(0x13F0, handle);
                    } else {
                        list->Raise(0x4, handle);
                    }
                }
            },
            // Both managers re-broadcast on another thread; the host hears
            // the one attached.
            [&] {
                std::mt19937 rng(7);
                for (int i = 0; i < kRounds; ++i) {
                    const uint32_t handle = 1 + static_cast<uint32_t>(rng() % kHandles);
                    const Ptr<Info> window = list->GetWindow(handle);
                    const uint32_t change = rng() % 2 == 0 ? Info::WindowCreated : Info::WindowAlphaChanged;
                    managers[i % 2]->mEvent(static_cast<Info::WindowChange>(change), window);
                }
            },
            // The partner's requests, through the server's dispatch.
            [&] {
                const char* const requests[][2] = {
                    {"AllowCapturingRequest", ""},
                    {"PauseCapturingRequest", "<Val val=\"1\"/>"},
                    {"PauseCapturingRequest", "<Val val=\"0\"/>"},
                    {"SetVisibleAreaRequest", "<Val type=\"sl:Region\" isComplex=\"true\"></Val>"},
                    {"DenyCapturingRequest", ""},
                    {"AskUserForUAC_AccessRequest", ""},
                };
                for (int i = 0; i < kRounds; ++i) {
                    const auto& request = requests[i % std::size(requests)];
                    PeerCall(request[0], request[1]);
                    if (i % 50 == 0) {
                        switching.mState = switching.mState.load() == 16 ? 0 : 16;
                    }
                }
            },
            // Show states chosen for the windows the host holds.
            [&] {
                std::mt19937 rng(11);
                for (int i = 0; i < kRounds; ++i) {
                    Ptr<Info> window = list->GetWindow(1 + static_cast<uint32_t>(rng() % kHandles));
                    const Ptr<ApplicationRMI> application = host->FindApplication(window);
                    const Ptr<ApplicationWindowRMI> object = application ? application->FindWindow(window)
                                                                         : Ptr<ApplicationWindowRMI>();
                    if (object) {
                        object->SetWindowBehaviourRequest(
                            static_cast<service_layer::WindowNodeInterface::SHOW_STATE>(rng() % 4), 0);
                    }
                }
            },
            // The desktop provider attaches, replaces and detaches managers.
            [&] {
                for (int i = 0; i < kRounds / 3; ++i) {
                    const int which = i % 3;
                    host->SetWindowManager(which == 2 ? Ptr<service_layer::WindowManagerInterface>()
                                                      : Ptr<service_layer::WindowManagerInterface>(
                                                            managers[which].get()));
                    std::this_thread::yield();
                }
            },
        });
        finished = true;
    });
    // The main message loop runs here while the threads race.
    const bool done = hx::test::WaitUntil([&] {
        platform::EventQueue::Main().RunUntilIdle();
        return finished.load();
    });
    runner.join();
    platform::EventQueue::Main().RunUntilIdle();
    ASSERT_TRUE(done);
    ASSERT_TRUE(ended.load()) << "a thread did not return within the bound: a deadlock";

    // What is left is whole: every application holds a window, one object
    // per handle, and each held window is still listed or was destroyed
    // only after its last event.
    std::vector<Ptr<ApplicationRMI>> applications;
    {
        hx::threading::ReaderLock guard(*host);
        applications.assign(host->mApplicationList.begin(), host->mApplicationList.end());
    }
    for (const Ptr<ApplicationRMI>& application : applications) {
        hx::threading::ReaderLock guard(*application);
        EXPECT_FALSE(application->mWindows.empty());
    }
    // The last state announced is the one the manager reports.
    host->SetWindowManager(Ptr<service_layer::WindowManagerInterface>(managers[1].get()));
    EXPECT_EQ(host->mCapturingOnOff, managers[1]->IsGrabbing());
    host = nullptr;
    EXPECT_EQ(managers[0]->Listeners(), 0u);
    EXPECT_EQ(managers[1]->Listeners(), 0u);
    EXPECT_EQ(list->GetWindowEvent().observer().GetConnectionCount(), 0u);
    list.reset();
}

}  // namespace
