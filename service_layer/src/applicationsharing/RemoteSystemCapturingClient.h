#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>

#include "ErrorID.h"
#include "applicationsharing/SystemCapturing.h"
#include "applicationsharing/RemoteSystemCapturingRMI.h"
#include "threading/AutoEvent.h"

namespace service_layer {

// A capturer whose every operation is a request to the capture server of
// the same object name on the peer it is subscribed to. The two reading
// operations wait for the answer: at most kAnswerTimeoutMs from the request
// on the monotonic clock, whatever work the waiting thread runs meanwhile,
// and no longer once that thread is being finished. One request waits at a
// time; an answer counts only from the bound channel, of the kind asked
// and, for changed regions, with exactly the id asked; others are dropped.
// Threads: the capturing operations on the capture thread, one at a time;
// answers on the delivering thread. The write lock guards the answer state
// (mChangedRegions, mRegionContent, mRequestResult, the outstanding kind
// and id) while the event has a tick outstanding; mCapturingRegions belongs
// to the capture thread.
class RemoteSystemCapturingClient : public RemoteSystemCapturingRMI, public SystemCapturing {
public:
    // Milliseconds on a monotonic clock.
    using Clock = uint64_t (*)();
    static constexpr uint32_t kAnswerTimeoutMs = 5000;
    // The code with which an answer ends the wait.
    static constexpr hx::threading::EVENT kAnswerEvent = hx::threading::EVENT_TIMER_KILLED;

    RemoteSystemCapturingClient();
    RemoteSystemCapturingClient(hx::smart_ptr::Ptr<sl::RPC_Server> server, const std::string& name);
    ~RemoteSystemCapturingClient() override;

    // The clock of the waits (hx::time::time_ms unless a test sets another);
    // returns the one replaced.
    static Clock SetClock(Clock clock);

    static sl::TypeInfo* GetTypeInfoLocation();
    static const sl::TypeInfo* GetStaticTypeInfo();
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static sl::IExternizable* CreateClass_(const std::string& path, bool autoLifeCycle, uint32_t lifeCycleValue,
                                           uint32_t subscribeRetry);

    // The answers.
    void OnChangedWindowRegions(RegionMap& regions) override;
    void OnWindowRegionContent(SharedBitmap content) override;

    // The server makes its own window list and uses its own threads.
    void Init(hx::windows::TopLevelWindowInfoList* list,
              hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread) override;
    void TriggerCapturing() override;
    // False without an answer, or when the answer holds not exactly the id.
    bool GetChangedWindowRegion(hx::Region& region, unsigned int id) const override;
    // The shared bitmap of the answer; null without an answer or content.
    hx::smart_ptr::Ptr<hx::Bitmap> GetWindowRegionContent(const hx::Region& region, unsigned int id,
                                                          unsigned int maxAgeMs, bool resetChanged) override;
    void ResetChangedWindowRegion(const hx::Region& region, unsigned int id) override;
    void RegisterCapturingRegion(unsigned int id, const hx::Region& region) override;
    void ResetCapturingRegion(unsigned int id) override;
    void ResetCapturingRegions() override;
    bool HasCapturingRegion(unsigned int id) const override;
    int GetNumberDebugScreens() const override { return 0; }
    bool HasAccessibleMonitors() const override { return true; }
    void SetDebugScreenProperties(int, BitmapViewProperties*) override {}
    std::ostream& operator<<(std::ostream& os) const override;

private:
    enum class Answer { None, ChangedRegions, Content };

    // Arms the event for one answer of that kind.
    void StartRemoteRequest(Answer kind, unsigned int id) const;
    // 0 when the answer came, sl_TimeOut when it did not in time.
    hx::ErrorID Wait4RemoteResult() const;
    // Under the write lock: an answer of that kind counts now.
    bool TakesAnswer(Answer kind) const;
    RemoteSystemCapturingClient* Mutable() const { return const_cast<RemoteSystemCapturingClient*>(this); }

    RegionMap mCapturingRegions;
    mutable RegionMap mChangedRegions;
    mutable SharedBitmap mRegionContent;
    hx::smart_ptr::Ptr<hx::threading::CountableEvent> mRequestDone;
    mutable hx::ErrorID mRequestResult = hx::NoError;
    mutable Answer mOutstanding = Answer::None;
    mutable unsigned int mRequestedId = 0;

    static std::atomic<Clock> gClock;
};

}  // namespace service_layer
