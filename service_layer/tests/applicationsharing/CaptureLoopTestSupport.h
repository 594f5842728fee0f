#pragma once

// What the capture loop's tests drive it with: a capturer whose changed
// regions and window pictures the test sets, a sink whose pending bytes the
// test sets, a store whose bitmap contents note how they were sent, and a
// clock the test steps.

#include <atomic>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "StoreInstances.h"
#include "applicationsharing/SystemCapturing.h"
#include "time/SteppedLayerTimer.h"
#include "support/TestSinks.h"
#include "capture/CaptureTestSupport.h"
#include "capture/WindowListTestSupport.h"
#include "configuration/MapPropertyStore.h"
#include "applicationsharing/CapturePacing.h"
#include "applicationsharing/WindowBmpContentClient.h"
#include "applicationsharing/WindowEmfContentClient.h"
#include "applicationsharing/WindowManagerCapturing.h"
#include "applicationsharing/WindowManagerClient.h"
#include "applicationsharing/WindowNodeCapturing.h"
#include "applicationsharing/WindowNodeClient.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"
#include "threading/ThreadObj.h"

namespace service_layer::test {

// A capturer in the test's hands: GetChangedWindowRegion answers what
// mChanged holds for a handle, GetWindowRegionContent gives mPictures' bitmap
// clipped to the asked region (and, asked to, takes the region off the
// changes). Every grab is noted.
class ScriptedCapturer : public SystemCapturing {
public:
    void Init(hx::windows::TopLevelWindowInfoList*, hx::smart_ptr::Ptr<hx::threading::ThreadInfo>&) override {}
    void TriggerCapturing() override
    {
        ++mTriggers;
        if (mOnTrigger) {
            mOnTrigger();
        }
    }
    bool GetChangedWindowRegion(hx::Region& region, unsigned int id) const override
    {
        const auto entry = mChanged.find(id);
        if (entry == mChanged.end()) {
            return false;
        }
        region.CopyFrom(entry->second);
        return true;
    }
    hx::smart_ptr::Ptr<hx::Bitmap> GetWindowRegionContent(const hx::Region& region, unsigned int id, unsigned int,
                                                          bool resetChanged) override
    {
        mGrabs.emplace_back(id, region);
        if (mOnGrab) {
            mOnGrab();
        }
        const auto picture = mPictures.find(id);
        if (picture == mPictures.end()) {
            return nullptr;
        }
        if (resetChanged) {
            mChanged[id].AssignSubtract(region);
        }
        hx::Region clip(picture->second->Bounds());
        clip.AssignIntersect(region);
        picture->second->SetClipping(clip);
        return picture->second;
    }
    void ResetChangedWindowRegion(const hx::Region& region, unsigned int id) override
    {
        mChanged[id].AssignSubtract(region);
    }
    void RegisterCapturingRegion(unsigned int, const hx::Region&) override {}
    void ResetCapturingRegion(unsigned int) override {}
    void ResetCapturingRegions() override { ++mRegionResets; }
    bool HasCapturingRegion(unsigned int id) const override { return mChanged.count(id) != 0; }
    bool AnnouncesChanges() const override { return mAnnounces.load(); }

    std::map<unsigned int, hx::Region> mChanged;
    std::map<unsigned int, hx::smart_ptr::Ptr<hx::Bitmap>> mPictures;
    std::vector<std::pair<unsigned int, hx::Region>> mGrabs;
    // Read by the test while the loop's thread counts.
    std::atomic<int> mTriggers{0};
    // Whether it says that notices announce its changes.
    std::atomic<bool> mAnnounces{false};
    int mRegionResets = 0;
    // Run inside TriggerCapturing and GetWindowRegionContent.
    std::function<void()> mOnTrigger;
    std::function<void()> mOnGrab;
};

// A sink with a backlog the test sets.
class BackloggedSink : public sl::test::RecordingSink {
public:
    uint32_t GetPendingBytes(sl::PriorityLevel level) const override
    {
        mAskedLevel = level;
        return mPending.load();
    }

    std::atomic<uint32_t> mPending{0};
    mutable sl::PriorityLevel mAskedLevel{0};
};

// A bitmap content that notes each send: whether the partner's output was
// locked around it and how many bytes it took.
template <class Parent>
class SendLogContent : public Parent {
public:
    using DeltaRect = typename Parent::DeltaRect;

    explicit SendLogContent(sl::SerialDomain* domain) : Parent(domain) {}

    int SendDeltaBitmap(DeltaRect* deltaRects, bool lockOutput)
    {
        const int sent = Parent::SendDeltaBitmap(deltaRects, lockOutput);
        Sends().emplace_back(lockOutput, sent);
        SendCounter().fetch_add(1);
        return sent;
    }

    // The sends so far, for a thread other than the one that sends.
    static uint32_t SendCount() { return SendCounter().load(); }

    // (lockOutput, bytes) of every send in the process, for the sending
    // thread; the test clears it.
    static std::vector<std::pair<bool, int>>& Sends()
    {
        static std::vector<std::pair<bool, int>> sends;
        return sends;
    }

private:
    static std::atomic<uint32_t>& SendCounter()
    {
        static std::atomic<uint32_t> count{0};
        return count;
    }
};

// The capturing layers without painting; the loop's own type ids.
class LoopStore {
    using Self = LoopStore;

public:
    static constexpr uint64_t kManagerTypeId = 0x901;
    static constexpr uint64_t kBmpContentTypeId = 0x911;
    using ManagerType = WindowManagerCapturing<WindowManagerClient<Self>>;
    using NodeType = WindowNodeCapturing<WindowNodeClient<Self>>;
    using BmpContentType = SendLogContent<WindowBmpContentClient<Self>>;
    using EmfContentType = WindowEmfContentClient<Self>;
};

using LoopManager = LoopStore::ManagerType;
using LoopNode = LoopStore::NodeType;
using LoopNodePtr = hx::smart_ptr::Ptr<LoopNode>;
using LoopContent = LoopStore::BmpContentType;

// Ends the manager's work thread, so that a start queues no run there and
// the test drives the passes itself.
template <class Manager>
void StopWorkThread(Manager& manager)
{
    if constexpr (std::is_base_of_v<hx::threading::ThreadObj, Manager>) {
        manager.FinishThread(1000);
    }
}

// Microseconds and milliseconds that move only when the test says so.
class SteppedCaptureClock {
public:
    explicit SteppedCaptureClock(uint64_t startUs = 10000000) { sNowUs.store(startUs); }
    SteppedCaptureClock(const SteppedCaptureClock&) = delete;
    SteppedCaptureClock& operator=(const SteppedCaptureClock&) = delete;

    CaptureClock Clock() const
    {
        return CaptureClock([] { return sNowUs.load(); }, [] { return sNowUs.load() / 1000; });
    }
    void AdvanceMs(uint64_t ms) { sNowUs.fetch_add(ms * 1000); }
    void AdvanceUs(uint64_t us) { sNowUs.fetch_add(us); }
    uint64_t NowUs() const { return sNowUs.load(); }
    uint64_t NowMs() const { return sNowUs.load() / 1000; }

private:
    static inline std::atomic<uint64_t> sNowUs{0};
};

// A manager of the loop's store on one 1440 x 900 display, its work thread
// ended, a scripted capturer and a stepped clock; the test's thread is the
// layer timer's.
class LoopManagerTest : public capture_test::CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        platform::SetDisplays({{1, CGRect{CGPoint{0, 0}, CGSize{1440, 900}}}});
        mTimer = std::make_unique<hx::test::SteppedLayerTimer>();
        mTimer->Step(1);
        mList = std::make_unique<capture_test::TestWindowList>();
        mManager = new LoopManager(mSettings, sl::SerialDomain::kNoRateLimit);
        StopWorkThread(*mManager);
        auto capturer = std::make_unique<ScriptedCapturer>();
        mCapturer = capturer.get();
        mManager->mSystemCapturing = std::move(capturer);
        mManager->SetCaptureClock(mClock.Clock());
    }
    void TearDown() override
    {
        mManager = nullptr;
        mList.reset();
        mTimer.reset();
        CaptureTest::TearDown();
    }

    hx::configuration::MapPropertyStore mSettings;
    SteppedCaptureClock mClock;
    std::unique_ptr<hx::test::SteppedLayerTimer> mTimer;
    std::unique_ptr<capture_test::TestWindowList> mList;
    hx::smart_ptr::Ptr<LoopManager> mManager;
    ScriptedCapturer* mCapturer = nullptr;
};

}  // namespace service_layer::test

// The stores' layered classes, compiled once (StoreInstances.h).
#define SL_CAPTURE_LOOP_STORE_CLASSES(X) \
    X(WindowManagerRMI<test::LoopStore>) \
    X(WindowManagerClient<test::LoopStore>) \
    X(WindowManagerCapturing<WindowManagerClient<test::LoopStore>>) \
    X(WindowNodeRMI<test::LoopStore>) \
    X(WindowNodeClient<test::LoopStore>) \
    X(WindowNodeCapturing<WindowNodeClient<test::LoopStore>>) \
    X(WindowBmpContentRMI<test::LoopStore>) \
    X(WindowBmpContentClient<test::LoopStore>) \
    X(test::SendLogContent<WindowBmpContentClient<test::LoopStore>>) \
    X(WindowEmfContentRMI<test::LoopStore>) \
    X(WindowEmfContentClient<test::LoopStore>)

namespace service_layer {
SL_CAPTURE_LOOP_STORE_CLASSES(SL_TEST_STORE_EXTERN)
}  // namespace service_layer
