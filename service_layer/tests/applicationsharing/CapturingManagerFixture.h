#pragma once

// A capturing manager of the test store on one 1440 x 900 display, with a
// layer timer stepped on the test's thread, the test's window list and a
// capturer that records what it is told; the session stand-in starts in the
// start session. The manager is made by the test (Make), after the windows
// it is to find.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <string>
#include <vector>

#include "CapturingTestSupport.h"
#include "Delegate.h"
#include "system/Sessions.h"
#include "time/SteppedLayerTimer.h"
#include "capture/CaptureTestSupport.h"
#include "capture/WindowListTestSupport.h"
#include "configuration/MapPropertyStore.h"

namespace service_layer::test {

// A capturer that tells on which thread it went.
class WatchedCapturer : public RecordingCapturer {
public:
    explicit WatchedCapturer(std::shared_ptr<std::atomic<bool>> gone, std::shared_ptr<std::thread::id> where)
        : mGone(std::move(gone)), mWhere(std::move(where))
    {
    }
    ~WatchedCapturer() override
    {
        *mWhere = std::this_thread::get_id();
        mGone->store(true);
    }

private:
    std::shared_ptr<std::atomic<bool>> mGone;
    std::shared_ptr<std::thread::id> mWhere;
};

// The events the manager told its listeners, in order.
class WindowEventListener : public hx::delegate::comfort::CallBack {
public:
    struct Event {
        uint32_t change;
        hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> window;
    };
    ~WindowEventListener() { disconnect_all(); }

    void On(hx::windows::TopLevelWindowInfo::WindowChange change,
            hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> window)
    {
        mEvents.push_back({change, window});
    }
    std::vector<uint32_t> Changes() const
    {
        std::vector<uint32_t> changes;
        for (const Event& event : mEvents) {
            changes.push_back(event.change);
        }
        return changes;
    }

    std::vector<Event> mEvents;
};

class CapturingManagerFixture : public capture_test::CaptureTest {
protected:
    static constexpr hx::Rect kScreen{0, 0, 1440, 900};

    void SetUp() override
    {
        CaptureTest::SetUp();
        platform::ResetSessions();
        platform::SetDisplays({{1, CGRect{CGPoint{0, 0}, CGSize{1440, 900}}}});
        mTimer = std::make_unique<hx::test::SteppedLayerTimer>();
        // The test's thread becomes the timer's.
        mTimer->Step(1);
        mList = std::make_unique<capture_test::TestWindowList>();
    }
    void TearDown() override
    {
        mListener.disconnect_all();
        mManager = nullptr;
        mList.reset();
        mTimer.reset();
        platform::ResetSessions();
        CaptureTest::TearDown();
    }

    void Make()
    {
        mManager = new CaptureManager(mSettings, sl::SerialDomain::kNoRateLimit);
        mManager->StartWorkThread();
        auto capturer = std::make_unique<RecordingCapturer>();
        mCapturer = capturer.get();
        mManager->mSystemCapturing = std::move(capturer);
        mManager->GetCapturingWindowEvent()->connect(&mListener, &WindowEventListener::On);
    }

    // The root of name in the desktop map in force, or null.
    ManagedNodePtr Root(const std::string& name) const
    {
        const auto& desktops = mManager->IsGrabbing() ? mManager->mDesktops : mManager->mParkedDesktops;
        const auto entry = desktops.find(name);
        return entry == desktops.end() ? ManagedNodePtr() : entry->second.root;
    }

    hx::configuration::MapPropertyStore mSettings;
    std::unique_ptr<hx::test::SteppedLayerTimer> mTimer;
    std::unique_ptr<capture_test::TestWindowList> mList;
    hx::smart_ptr::Ptr<CaptureManager> mManager;
    RecordingCapturer* mCapturer = nullptr;
    WindowEventListener mListener;
};

}  // namespace service_layer::test
