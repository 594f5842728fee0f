#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "capture/DisplayDescription.h"
#include "ErrorID.h"
#include "FullLog.h"
#include "Lockable.h"
#include "capture/ScreenChangeEvents.h"
#include "SmartPtr.h"
#include "SystemCapturing.h"
#include "capture/TopLevelWindowInfo.h"
#include "capture/TopLevelWindowInfoList.h"
#include "applicationsharing/CapturePacing.h"
#include "applicationsharing/EmfTile.h"
#include "applicationsharing/ExportInterface.h"
#include "applicationsharing/IDesktopSwitching.h"
#include "applicationsharing/ManageIDesktopSwitching.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "bitmap_compression/ClassifyTile.h"
#include "configuration/PropertyStoreInterface.h"
#include "graphic/ColorFilter.h"
#include "graphic/Emf.h"
#include "graphic/RGBQUAD.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "reflection/AdressLabel.h"
#include "remote_capturing/RemoteSystemCapturingClient.h"
#include "remote_capturing/RemoteSystemCapturingServer.h"
#include "remote_control/mac_osx/InputEvents_macosx.h"
#include "rpc/IExternizable.h"
#include "rpc/RPC_Server.h"
#include "threading/ThreadObj.h"
#include "threading/ThreadPool.h"
#include "threading/mac_osx/MessageLoop_macosx.h"
#include "time/LayerTimer.h"
#include "time/Time.h"
#include "unix/BasicService.h"
#include "unix/UserDesktop.h"

namespace service_layer {

// The sending side of a window manager: it keeps the local desktops and
// their window nodes, tells the capturer what is visible of each window
// and sends every change of the tree to the viewing peers.
//
// While grabbing (active or paused) the desktops are the replicated ones
// and the peers see them; otherwise they are parked locally. A manager that
// sends its own screen takes no package from a peer: a viewer cannot change
// the tree it is being sent.
//
// Threads: the meta-information pass and every change of the window list
// run on the layer-timer thread (the domain's work thread), the meta pass
// every third tick; the capture loop runs on the manager's own work thread;
// the desktop senders run under the domain lock of their callers; the
// queries read without a lock. The domain lock guards the desktops, the
// regions and the profile schedule; the grabbing state, the window-event
// count and the pass counters are atomic; the collector locks itself. The
// manager is never destroyed on its work thread: a last count dropped there
// is given back on the main message loop.
template <class Parent>
class WindowManagerCapturing : public Parent, public hx::threading::ThreadObj {
    using Self = WindowManagerCapturing;

public:
    using typename Parent::NodePtr;
    using ManagerType = typename Parent::ManagerType;
    using NodeType = typename Parent::NodeType;
    using Desktop = typename Parent::Desktop;
    using DesktopMap = typename Parent::DesktopMap;
    using CapturingWindowEvent = WindowManagerInterface::CapturingWindowEvent;
    using Package = sl::SerialDomain::Package;
    using WindowInfo = hx::windows::TopLevelWindowInfo;
    using WindowInfoPtr = hx::smart_ptr::Ptr<WindowInfo>;
    using WindowChange = WindowInfo::WindowChange;

    enum GRABBING_STATE : int32_t {
        GRABBING_INITIAL = 0,
        GRABBING_STOPPED = 1,
        GRABBING_ACTIVE = 2,
        GRABBING_PAUSED = 3,
    };

    // The monitor region until someone restricts it: all displays.
    static constexpr int32_t kMonitorLimit = 16000;
    static constexpr uint64_t kMetaIntervalUs = 50000;
    static constexpr unsigned kMetaTimerOrder = 100;
    // What the pass asks the window list to look for, and how often.
    static constexpr int kRefreshChanges = 0x370;
    static constexpr unsigned kRefreshLimit = 50;
    static constexpr uint64_t kProfileIntervalMs = 1500;
    static constexpr uint64_t kProfileMinGapMs = 750;
    static inline const std::string kSessionPrefix = "WindowManagerCapturing_session_";
    static inline const std::string kRemoteServerPath = "RemoteSystemCapturingServer";
    static inline const std::string kRemoteCreate = "Create";

    // The settings, read once by the constructor.
    static constexpr int32_t kSettingDefault = 100;
    static inline const std::string kQuietPeriodKey =
        "public_wr:service_layer:WindowManagerCapturing:QUITE_PERIOD_BEFORE_GRAB_CONTENT_MS";
    static inline const std::string kTransparencyOwnWindowsKey =
        "public_wr:service_layer:WindowManagerCapturing:TRANSPARENCY_OWN_WINDOWS";
    static inline const std::string kTransparencyWindowsKey =
        "public_wr:service_layer:WindowManagerCapturing:TRANSPARENCY_WINDOWS";
    // How long the destructor waits for the work thread.
    static constexpr int32_t kFinishThreadMs = 1000;
    // Log readers know the work thread's failed stop by this line.
    static constexpr int kFinishThreadLine = 717;

    // Window events that change the structure of the tree.
    static constexpr uint32_t kStructuralChanges = 0x63;
    // The synthetic window that stands for the whole desktop.
    static constexpr unsigned int kDesktopWindowId = 0xFFFFFFFEu;
    // The two special nodes of a desktop lie above every window.
    static constexpr int32_t kAccessDeniedZ = 0x70000001;
    static constexpr int32_t kDesktopWindowZ = 0x70000002;
    static constexpr uint32_t kDesktopWindowFill = 0x808080;
    // The fourth filter element carries a window's transparency.
    static constexpr int32_t kAccessDeniedTransparency = 35;
    static inline const std::string kAccessDeniedFile = "AccessDenied.emf";
    static inline const std::string kSwitchedDesktopPrefix = "session_";
    // The change sets of a resume's replay: a window with a node, one
    // without, one without that is an application window.
    static constexpr uint32_t kReplayKnown = 0x13F0;
    static constexpr uint32_t kReplayNew = 0x13F1;
    static constexpr uint32_t kReplayNewApplication = 0x13F5;
    // The synthetic description of the desktop roots made once desktop
    // switching is set up: a desktop, with the bit of a synthetic window.
    static constexpr uint32_t kDesktopWindowType = 0x10004;

    // Reads the settings, follows the displays and the window list (the
    // windows there now are fed at once) and starts the meta timer. The work
    // thread starts with StartWorkThread once the whole manager is made.
    WindowManagerCapturing(hx::configuration::PropertyStoreInterface& store, uint32_t rate)
        : Parent(store, rate),
          mCaptureExport(&mChangeCollector, &mChangeCounter, 0),
          mDisplayDescription(DisplayDescription::GetDynamicSingletonPtr()),
          mWindowList(hx::windows::TopLevelWindowInfoList::GetDynamicSingleton()),
          mSystemCapturing(SystemCapturing::Create())
    {
        mDisplayDescription->GetMonitorSettingsChangedEvent().connect(this, &Self::OnMonitorEvent);
        hx::ScreenChangeEvents::GetScreenChangeEvent().connect(this, &Self::OnScreenNotice);
        hx::ScreenChangeEvents::GetScreenMoveEvent().connect(this, &Self::OnScreenMove);
        Self::SetVisibleMonitorRegion(
            hx::Region(hx::Rect(-kMonitorLimit, -kMonitorLimit, kMonitorLimit, kMonitorLimit)));
        ReadSetting(store, kQuietPeriodKey, mQuietPeriodBeforeGrabMs);
        ReadSetting(store, kTransparencyOwnWindowsKey, mTransparencyOwnWindows);
        ReadSetting(store, kTransparencyWindowsKey, mTransparencyWindows);
        hx::LayerTimer& timer = *hx::LayerTimer::GetDynamicSingletonPtr();
        // A timer ticked by hand has no thread: its ticks and the window
        // events then come on the threads that raise them.
        const hx::smart_ptr::Ptr<hx::threading::ThreadInfo> timerThread = timer.GetThreadInfo();
        if (timerThread) {
            this->SetWorkThread(timerThread);
        }
        std::list<unsigned int> ids;
        {
            // No window change is handled before the feed has seen the list:
            // the changes queued meanwhile wait for the domain lock. The list
            // lock comes second, as everywhere else.
            hx::threading::BasicLock guard(this->GetDomainLock());
            hx::threading::BasicLock listGuard(*mWindowList);
            if (timerThread) {
                mWindowList->GetWindowEvent().connect(this, &Self::OnWindowEvent, timerThread);
            } else {
                mWindowList->GetWindowEvent().connect(this, &Self::OnWindowEvent);
            }
            mWindowList->GetWindowList(ids);
            for (unsigned int id : ids) {
                OnWindowEvent(WindowInfo::WindowCreated, mWindowList->GetWindow(id));
            }
            mCaptureExport.mVisible = true;
            const int interval = hx::LayerTimer::IntervalTicks(kMetaIntervalUs, timer.GetResolution());
            mMetaTimer = timer.SetTimer(hx::LayerTimer::QUEUE_MIDDLE, kMetaTimerOrder, &Self::OnTimerEvent, this,
                                        interval, nullptr,
                                        hx::MakeMSVCLikeFuncAndLine(
                                            "service_layer::WindowManagerCapturing<t_Parent>::WindowManagerCapturing("
                                            "hx::configuration::PropertyStoreInterface&, unsigned long)",
                                            695));
            mParkedExport.mVisible = true;
            mProfileLogName = StartProfileLog();
            mClassifyTile.StartProfileLog();
        }
    }

    // Starts the work thread and binds the capturer to it and to the window
    // list; once, by the maker of the complete manager: a thread started by
    // this layer's constructor would run while the layers above it are still
    // being made. The factories call it.
    void StartWorkThread()
    {
        if (hx::threading::ThreadObj::GetState() != hx::threading::ThreadObj::THREAD_NOT_STARTED) {
            return;
        }
        hx::threading::ThreadObj::Start();
        hx::smart_ptr::Ptr<hx::threading::ThreadInfo> workThread = hx::threading::ThreadObj::GetThreadInfo();
        mSystemCapturing->Init(mWindowList, workThread);
    }

    // The work thread ends and the timer stops before anything goes, and
    // every tree lets go of the capturer before it is deleted.
    ~WindowManagerCapturing() override
    {
        mCaptureFinishing = true;
        FinishWorkThread();
        mDisplayDescription->GetMonitorSettingsChangedEvent().disconnect(this);
        hx::ScreenChangeEvents::GetScreenChangeEvent().disconnect(this);
        hx::ScreenChangeEvents::GetScreenMoveEvent().disconnect(this);
        mWindowList->GetWindowEvent().disconnect(this);
        mTearingDown = true;
        Self::ActivateVisualGrabbing(false, nullptr);
        KillMetaTimer();
        {
            hx::threading::BasicLock guard(this->GetDomainLock());
            ExportInterface none;
            for (DesktopMap* desktops : {&this->mDesktops, &mParkedDesktops}) {
                for (auto& [name, desktop] : *desktops) {
                    if (desktop.root) {
                        desktop.root->ConnectCapturingEvents(none, nullptr);
                    }
                }
            }
        }
        mSystemCapturing.reset();
        mDesktopSwitchingManager.reset();
    }

    bool HasCapturingAbilities() const override { return true; }
    bool IsGrabbing() const override
    {
        const int32_t state = mGrabbingState.load();
        return state == GRABBING_ACTIVE || state == GRABBING_PAUSED;
    }
    bool IsGrabbingPausing() const override { return mGrabbingState.load() == GRABBING_PAUSED; }
    const hx::Region& GetVisibleMonitorRegion() const override { return mVisibleMonitorRegion; }
    CapturingWindowEvent* GetCapturingWindowEvent() override { return &mCapturingWindowEvent; }
    void GetWindowList(std::list<unsigned int>& windows) const override { mWindowList->GetWindowList(windows); }

    // The clocks of the loop and the profile; set before grabbing starts.
    // The profile schedule and the next refill start afresh on them.
    void SetCaptureClock(CaptureClock clock)
    {
        hx::threading::BasicLock guard(this->GetDomainLock());
        mCaptureClock = std::move(clock);
        const uint64_t now = mCaptureClock.Ms();
        mProfileIntervalStart = now;
        mNextProfileLogTime = now + kProfileIntervalMs;
        mNextBudgetRefill = mCaptureClock.Qs();
    }

    // The displays clipped to region.
    void SetVisibleMonitorRegion(const hx::Region& region) override
    {
        hx::threading::BasicLock guard(this->GetDomainLock());
        mDisplayDescription->GetVirtualDisplayRgn(mVisibleMonitorRegion);
        mRequestedMonitorRegion = region;
        mVisibleMonitorRegion.AssignIntersect(mRequestedMonitorRegion);
    }

    // Starting and stopping, pausing and resuming: sl_WrongState when the
    // call does not apply to the state. These are the local side's calls (the
    // session providers, ResetReceive, the destructor): a start gives the
    // consent that a peer's start needs, a stop takes it back, and a pause
    // made here is lifted only here.
    hx::ErrorID ActivateVisualGrabbing(bool activate,
                                       service::applicationsharing::IDesktopSwitching* switching) override
    {
        hx::threading::BasicLock guard(this->GetDomainLock());
        const hx::ErrorID result = ChangeGrabbing(activate, switching);
        // A local stop takes the consent back even when a peer had stopped
        // already; a refused start leaves a local pause standing.
        mLocalConsent = activate;
        if (!activate || result == hx::NoError) {
            mLocalPause = false;
        }
        return result;
    }
    hx::ErrorID PauseVisualGrabbing(bool pause) override
    {
        hx::threading::BasicLock guard(this->GetDomainLock());
        const hx::ErrorID result = ChangePause(pause);
        if (result == hx::NoError) {
            mLocalPause = pause;
        }
        return result;
    }

    // A peer's requests: a start only while the local side's consent holds
    // and it has not paused; a stop and a pause always; a resume only of a
    // pause that a peer made.
    hx::ErrorID ActivateVisualGrabbingByPeer(bool activate,
                                             service::applicationsharing::IDesktopSwitching* switching) override
    {
        hx::threading::BasicLock guard(this->GetDomainLock());
        if (activate && (!mLocalConsent || mLocalPause)) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "a partner's start of grabbing refused: the local side "
                                      << (mLocalConsent ? "paused" : "has not started") << " sharing ("
                                      << hx::sl_WrongState << ")";
            return hx::sl_WrongState;
        }
        return ChangeGrabbing(activate, switching);
    }
    hx::ErrorID PauseVisualGrabbingByPeer(bool pause) override
    {
        hx::threading::BasicLock guard(this->GetDomainLock());
        if (!pause && mLocalPause && mGrabbingState.load() == GRABBING_PAUSED) {
            hx::FullLog(hx::LogError) << HX_LOG_POS
                                      << "a partner's resume of grabbing refused: the local side paused it ("
                                      << hx::sl_WrongState << ")";
            return hx::sl_WrongState;
        }
        return ChangePause(pause);
    }

    // The body of the capture work on the work thread: passes until grabbing
    // stops or the thread is told to finish, serving the thread's queue
    // between them.
    void OnCapturingContent()
    {
        CaptureRun run;
        hx::UserDesktop::SelectInputDesktop();
        hx::UserDesktop::GetCurrentDesktopName(run.desktop);
        for (;;) {
            const int32_t state = mGrabbingState.load();
            if ((state != GRABBING_ACTIVE && state != GRABBING_PAUSED) || mCaptureFinishing.load()) {
                return;
            }
            if (state == GRABBING_PAUSED) {
                // Nothing to do until the resume announces itself.
                if (WaitForAnnouncement(mCaptureClock.Qs())) {
                    return;
                }
                continue;
            }
            const bool announced = TakeAnnouncement();
            const uint32_t wait = CapturingPass(run);
            const uint64_t endUs = mCaptureClock.Qs();
            const bool announces = run.service && run.service->AnnouncesChanges();
            bool finish = false;
            if (CapturePassSchedule::IdleAfter(announces, run.grabbed, announced, run.workLeft)) {
                // Tiles on their way to being still are sent again by the
                // pass after their age step.
                const uint64_t untilAge = mNextLossyAge > endUs ? (mNextLossyAge - endUs + 999) / 1000 : 0;
                finish = WaitForAnnouncement(endUs, run.aging ? static_cast<uint32_t>(untilAge) : UINT32_MAX);
            } else if (announces && run.grabbed) {
                finish = WaitForNextPass(mPassSchedule.WaitMs(endUs, endUs));
            } else {
                finish = WaitForNextPass(wait);
            }
            if (finish) {
                return;
            }
        }
    }

    // What one run of the capture loop keeps from pass to pass, and what
    // the last pass left: whether it grabbed (was not held back by the
    // budget or the lack of a capturer) and whether a window still has
    // changes pending or the window structure changed meanwhile.
    struct CaptureRun {
        std::string desktop;
        SystemCapturing* service = nullptr;
        uint64_t startUs = 0;
        bool fast = false;
        uint32_t cycleMs = CapturePacing::kSlowCycleMs;
        bool grabbed = false;
        bool workLeft = false;
        // Whether a tile shown with a JPEG part is on its way to being still:
        // the loop then passes again by the next age step.
        bool aging = false;
    };

    // One pass while grabbing is active: pace, budget, change detection,
    // then window after window until the budget is spent or the window
    // structure changes. Returns the milliseconds to wait before the next.
    uint32_t CapturingPass(CaptureRun& run)
    {
        run.startUs = mCaptureClock.Qs();
        run.grabbed = false;
        run.workLeft = false;
        mPassSchedule.Begin(run.startUs);
        const uint64_t nowMs = mCaptureClock.Ms();
        run.cycleMs = TrackRemotePointer(nowMs);
        run.fast = run.cycleMs == CapturePacing::kFastCycleMs;
        run.service = PassService(run.desktop);
        bool budgetLeft = false;
        {
            // StartGrabbing resets the pacing from another thread.
            hx::threading::BasicLock guard(this->GetDomainLock());
            if (run.startUs >= mNextBudgetRefill) {
                RefillSendBudget(run);
            }
            budgetLeft = mSendBudget > 0;
            if (run.startUs >= mNextLossyAge) {
                AgeLossyTiles(run);
            }
        }
        if (!run.service || !budgetLeft) {
            return CapturePacing::WaitAfterPass(0);
        }
        run.grabbed = true;
        ++mGrabPassCount;
        {
            SharedStopWatch watch(mCpuSearchForDifferences, mCaptureClock);
            hx::threading::BasicLock guard(this->GetDomainLock());
            run.service->TriggerCapturing();
        }
        mWindowEventCount = 0;
        RefreshChangedRegions(run);
        while (GrabNextWindow(run)) {
        }
        run.workLeft = mWindowEventCount.load() != 0 || ChangesPending(run, run.aging);
        return CapturePacing::WaitAfterPass((mCaptureClock.Qs() - run.startUs) / 1000);
    }

    // A change that the capture loop must see: a notice of the window
    // server, a window event, a resume, a new set of capture regions. An
    // idle loop begins its next pass at once. Any thread.
    void Announce()
    {
        mAnnounced = true;
        mAnnounceEvent->Signal();
    }
    // How long an idle loop waits for an announcement at most.
    void SetIdleDutyMs(uint32_t ms) { mIdleDutyMs = ms; }
    // Whether the work thread waits for an announcement now: a pass can
    // only follow an announcement or the idle duty time.
    bool IsWaitingForAnnouncement() const { return mWaitingForAnnouncement.load(); }

    // The node bound to handle in the desktops in force, searched in name
    // order; the caller holds the domain lock.
    WindowNodeInterface* GetWindowNode(unsigned int handle) override
    {
        if (handle == 0xFFFFFFFFu) {
            return nullptr;
        }
        for (const auto& [name, desktop] : DesktopsInForce()) {
            if (desktop.root) {
                if (NodeType* node = desktop.root->FindApplicationWindow(handle)) {
                    return node;
                }
            }
        }
        return nullptr;
    }

    // The replica's reset, then grabbing stops.
    void ResetReceive() override
    {
        Parent::ResetReceive();
        this->ActivateVisualGrabbing(false, mDesktopSwitching);
    }

    // A peer's package is refused whole while the manager sends its screen.
    void WriteEvent(Package& package) override
    {
        if (!package) {
            return;
        }
        {
            hx::threading::BasicLock guard(this->GetDomainLock());
            if (IsGrabbing()) {
                hx::FullLog(hx::LogError) << HX_LOG_POS << "package on port " << package->mClassId
                                          << " dropped: the window manager is sending its screen ("
                                          << hx::sl_WrongState << ")";
                package->SetError(hx::sl_WrongState);
                return;
            }
        }
        Parent::WriteEvent(package);
    }

    // Slot of the display settings: the desktop update refits.
    void OnMonitorEvent()
    {
        mMonitorSettingsChanged = true;
        Announce();
    }

    // Keeps the window's node under its desktop's root in step with the
    // window (the root made first when the desktop has none), then tells
    // the manager's listeners, after the lock; a paused manager neither
    // adds nor updates nodes, and tells nothing of it. Any thread.
    void OnWindowEvent(WindowChange change, WindowInfoPtr window)
    {
        bool rebroadcast = true;
        {
            hx::threading::BasicLock guard(this->GetDomainLock());
            if (window) {
                rebroadcast = TrackWindow(change, window);
            }
        }
        if (!rebroadcast) {
            return;
        }
        mCapturingWindowEvent(change, window);
        if ((change & kStructuralChanges) != 0) {
            ++mWindowEventCount;
        }
        Announce();
    }

    static void OnTimerEvent(void* manager, const uint64_t&) { static_cast<Self*>(manager)->OnCapturingMetaInformation(); }

    // The meta-information pass: the window events queued to the timer
    // thread first, then, while grabbing, the geometry of the current
    // desktop when its layout changed, and the profile row when due.
    void OnCapturingMetaInformation()
    {
        hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
        timer->WaitEx(hx::threading::EventList(), 0);
        if (mGrabbingState.load() == GRABBING_ACTIVE) {
            if (timer->WithinConsoleSessionAndDesktop()) {
                mWindowList->RefreshWindows(kRefreshChanges, kRefreshLimit);
            }
            hx::threading::BasicLock guard(this->GetDomainLock());
            ++mMetaPassCount;
            const NodePtr root = GetUpdatedDesktop();
            if (!root) {
                return;
            }
            if (mChangeCollector.mLayoutChanges.value() != 0) {
                CapturePass(root, true);
                mChangeCollector.Clear();
                Announce();
            }
        }
        ProfileLog();
    }

    // The root of the current desktop, made, selected and fitted to the
    // displays as needed; empty when nothing is to be captured (no valid
    // desktop, or a desktop that may not be captured, which then shows the
    // access-denied picture). Called under the domain lock.
    NodePtr GetUpdatedDesktop()
    {
        ScreenGeometry& screen = mScreen;
        FillScreen(screen);
        const DesktopCase where = CurrentDesktopCase();
        const std::string name = DesktopName(where);
        if (name != this->mActiveDesktop || mReselectDesktop) {
            if (DesktopsInForce().count(name) == 0) {
                NodePtr root = NewDesktopRoot(screen.desktop);
                AddDesktop(name, root, 0, hx::RGBQUAD());
                VoteShow(*root);
            }
            SelectDesktop(name);
            if (mCaptureExport.mVisible && mCaptureExport.mChangeCollector) {
                ++mCaptureExport.mChangeCollector->mLayoutChanges;
            }
            mReselectDesktop = false;
        }
        if (!Parent::IsValidDesktop(this->mActiveDesktop)) {
            return NodePtr();
        }
        const auto entry = DesktopsInForce().find(this->mActiveDesktop);
        if (entry == DesktopsInForce().end() || !entry->second.root) {
            return NodePtr();
        }
        Desktop& desktop = entry->second;
        const NodePtr root = desktop.root;
        FitDesktop(desktop, screen);
        switch (where) {
        case DesktopCase::kStartSession:
            if (desktop.accessDeniedNode && desktop.accessDeniedNode->mHideRequests == 0) {
                VoteHide(*desktop.accessDeniedNode);
            }
            return root;
        case DesktopCase::kSwitched:
            if (!desktop.desktopWindowNode && mDesktopWindowInfo) {
                AddDesktopWindowNode(desktop, screen.desktop);
            }
            return root;
        case DesktopCase::kDenied:
            if (!desktop.accessDeniedNode) {
                AddAccessDeniedNode(desktop, screen);
            }
            if (desktop.accessDeniedNode->mHideRequests != 0) {
                VoteShow(*desktop.accessDeniedNode);
            }
            return NodePtr();
        }
        return NodePtr();
    }

    // The desktop senders; callers hold the domain lock. While grabbing a
    // desktop is filed, sent and connected to the capturer; otherwise it is
    // parked.
    void AddDesktop(const std::string& name, NodePtr& root, unsigned char flag, hx::RGBQUAD colour)
    {
        if (!root) {
            return;
        }
        if (IsGrabbing()) {
            std::string filed = name;
            Top().HandleRpcAddDesktop(filed, root, flag, colour);
            this->mRpcAddDesktop.Update(-1, filed, root, flag, colour);
            root->ConnectCapturingEvents(mCaptureExport, mSystemCapturing.get());
            if (filed == this->mActiveDesktop) {
                CapturePass(root, true);
                Announce();
            }
            return;
        }
        Desktop parked;
        parked.root = root;
        parked.flag = flag != 0;
        parked.colour = colour;
        root->ConnectCapturingEvents(mParkedExport, nullptr);
        mParkedDesktops[name] = parked;
    }

    // Sent whatever the state; the removed tree leaves the capturer.
    void RemoveDesktop(const std::string& name)
    {
        const auto entry = this->mDesktops.find(name);
        const Desktop removed = entry == this->mDesktops.end() ? Desktop() : entry->second;
        std::string filed = name;
        Top().HandleRpcRemoveDesktop(filed);
        this->mRpcRemoveDesktop.Update(-1, filed);
        if (removed.root) {
            removed.root->ConnectCapturingEvents(mParkedExport, nullptr);
        }
    }

    // Sent even when the name is unknown; a change of the active desktop
    // withdraws the old one's windows from the capturer and registers the
    // new one's.
    void SelectDesktop(const std::string& name)
    {
        const std::string old = this->mActiveDesktop;
        std::string selected = name;
        Top().HandleRpcSelectDesktop(selected);
        this->mRpcSelectDesktop.Update(-1, selected);
        if (this->mActiveDesktop == old) {
            return;
        }
        if (const NodePtr root = ReplicatedRoot(old)) {
            CapturePass(root, false);
        }
        if (const NodePtr root = ReplicatedRoot(this->mActiveDesktop)) {
            CapturePass(root, true);
            Announce();
        }
    }

    // Declares the row type once per process and store, then this
    // session's element; starts the profile schedule.
    std::string StartProfileLog()
    {
        if (sProfileSessions.load() == 0) {
            hx::FullLog(hx::LogProfile) << HX_LOG_POS << ProfileSchema();
        }
        const std::string name = kSessionPrefix + std::to_string(++sProfileSessions);
        hx::FullLog(hx::LogProfile) << HX_LOG_POS << "<xs:element name=\"" << name
                                    << "\" type=\"service_layer_WindowManagerCapturing\"/>";
        const uint64_t now = mCaptureClock.Ms();
        mProfileIntervalStart = now;
        mNextProfileLogTime = now + kProfileIntervalMs;
        return name;
    }

    // One profile row when it is due; the figures start afresh.
    void ProfileLog()
    {
        hx::threading::BasicLock guard(this->GetDomainLock());
        const uint64_t now = mCaptureClock.Ms();
        if (now < mNextProfileLogTime) {
            return;
        }
        const uint32_t elapsed = std::max<uint32_t>(1, static_cast<uint32_t>(now - mProfileIntervalStart));
        hx::FullLog(hx::LogProfile) << HX_LOG_POS << ProfileRow(elapsed);
        ResetProfileStatistics();
        mClassifyTile.ProfileLog();
        mNextProfileLogTime = std::max(mNextProfileLogTime + kProfileIntervalMs, now + kProfileMinGapMs);
        mProfileIntervalStart = now;
    }

    // The schema of the rows: the type and its eleven attributes, one line.
    static std::string ProfileSchema()
    {
        static const char* const columns[] = {"NumberWindows",
                                              "CapturingScreenFrequency",
                                              "CapturingMetaInfoFrequency",
                                              "CpuUsageByCapturingWindows",
                                              "CpuUsageByCapturingScreen",
                                              "CpuUsageByAnalyzeAndSegmentation",
                                              "CpuUsageByCompressionAndSerializing",
                                              "CpuUsageBySearchForDifferences",
                                              "CpuUsageBySearchForManagment",
                                              "BandwidthOut",
                                              "SendBufferlevel"};
        std::string text = "<xs:complexType name=\"service_layer_WindowManagerCapturing\">";
        for (const char* column : columns) {
            text += std::string("<xs:attribute name=\"") + column + "\" type=\"xs:int\" use=\"required\"/>";
        }
        return text + "</xs:complexType>";
    }

    // Tells the proxy of a capture server in another session to forget its
    // regions: the next geometry pass registers every tracked window again.
    static void OnPresentationChannelConnected(int, sl::RPC_Server*, sl::IExternizable* capturer, void*)
    {
        if (auto* client = dynamic_cast<RemoteSystemCapturingClient*>(capturer)) {
            client->ResetCapturingRegions();
        }
    }

    // Asks the peer on channel to create the capture server named like the
    // proxy (the last segment of its path). Nothing comes back.
    static void OnTransportChannelConnected(int channel, sl::RPC_Server* server, sl::IExternizable* capturer, void*)
    {
        if (!server || !capturer) {
            return;
        }
        sl::AdressLabel label(channel);
        label.mObjectPath = kRemoteServerPath;
        label.mMethodName = kRemoteCreate;
        label.mExcludedChannel = sl::AdressLabel::kNoChannel;
        label.mMethodKind = sl::MethodInfo::IS_OTHER;
        label.mIsStatic = true;
        server->RemoteInvoke(label, &RemoteSystemCapturingServer::Create, capturer->GetInstanceName());
    }

    // Which case of the desktop-name rule holds: in the start session,
    // switched to it, or denied.
    enum class DesktopCase { kStartSession, kSwitched, kDenied };

    // The layer timer's desktop, or for the switched case the start
    // session's.
    static std::string DesktopName(DesktopCase where)
    {
        if (where != DesktopCase::kSwitched) {
            return hx::LayerTimer::GetDynamicSingletonPtr()->GetDesktopName();
        }
        const int start = hx::basic_service::GetStartSession();
        return start == -1 ? Parent::kInvalidDesktop : kSwitchedDesktopPrefix + std::to_string(start);
    }

    // The members. The domain lock guards all but the atomics and the
    // collector.
    CapturingWindowEvent mCapturingWindowEvent;
    hx::Region mVisibleMonitorRegion;
    hx::Region mRequestedMonitorRegion;
    std::atomic<int32_t> mGrabbingState{GRABBING_INITIAL};
    std::atomic<bool> mMonitorSettingsChanged{false};
    std::string mProfileLogName;
    uint64_t mNextProfileLogTime = 0;
    uint64_t mProfileIntervalStart = 0;
    // Profile figures since the last row; the capture thread feeds them.
    std::atomic<int32_t> mGrabPassCount{0};
    std::atomic<int32_t> mMetaPassCount{0};
    std::atomic<int32_t> mBytesSent{0};
    int32_t mPendingBytesSum = 0;
    int32_t mBudgetRefillCount = 0;
    SharedStopWatchCounter mCpuCapturingWindows;
    SharedStopWatchCounter mCpuCapturingScreen;
    SharedStopWatchCounter mCpuAnalyzeAndSegmentation;
    SharedStopWatchCounter mCpuCompressionAndSerializing;
    SharedStopWatchCounter mCpuSearchForDifferences;
    ExportInterface mCaptureExport;
    ExportInterface mParkedExport;
    ExportInterface::ChangeCollector mChangeCollector;
    ExportInterface::SaveCounter mChangeCounter{0};
    unsigned mMetaTimer = hx::LayerTimer::INVALID_HANDLE;
    // Process-wide, not owned.
    DisplayDescription* mDisplayDescription;
    hx::windows::TopLevelWindowInfoList* mWindowList;
    std::unique_ptr<SystemCapturing> mSystemCapturing;
    DesktopMap mParkedDesktops;
    // Not owned.
    service::applicationsharing::IDesktopSwitching* mDesktopSwitching = nullptr;

    // The capture loop's state, the settings, window tracking and desktop
    // switching. The domain lock guards all but the atomics.
    uint64_t mLastPointerMoveTime = 0;
    hx::Point mLastPointerPos;
    bool mReselectDesktop = false;
    int32_t mSendBudget = 0;
    uint64_t mNextBudgetRefill = hx::time::time_qs();
    // When the tiles shown with a JPEG part next move on a stage; the
    // capture thread's.
    uint64_t mNextLossyAge = 0;
    // Read once by the constructor and kept as stored, without a range check.
    int32_t mQuietPeriodBeforeGrabMs = kSettingDefault;
    int32_t mTransparencyOwnWindows = kSettingDefault;
    int32_t mTransparencyWindows = kSettingDefault;
    // The structural window changes since the capture loop last took them.
    std::atomic<int32_t> mWindowEventCount{0};
    // Given to new desktop-window nodes; set by the first activation that
    // brings a desktop-switching service.
    WindowInfoPtr mDesktopWindowInfo;
    CaptureClock mCaptureClock;
    // The capture thread's, and the profile row's under the domain lock.
    bmp_processing::ClassifyTile mClassifyTile{[this] { return mCaptureClock.Ms(); }};
    std::string mDesktopToSelect = Parent::kInvalidDesktop;
    hx::smart_ptr::Ptr<RemoteSystemCapturingClient> mRemoteCapturingClient;
    // Made by the first activation with a desktop-switching service; owned.
    std::unique_ptr<service::applicationsharing::ManageIDesktopSwitching> mDesktopSwitchingManager;

    // Whether the local side started sharing and has not stopped it, and
    // whether the pause in force is its own; under the domain lock.
    bool mLocalConsent = false;
    bool mLocalPause = false;
    // Set when the destructor begins.
    bool mTearingDown = false;
    // Set when the work thread is to end: by the last release, or by a wait
    // of the loop that saw the request.
    std::atomic<bool> mCaptureFinishing{false};
    // When the loop's passes begin; the capture thread's.
    CapturePassSchedule mPassSchedule;
    // Set by every announcement, taken by the pass that follows; the event
    // wakes an idle loop.
    std::atomic<bool> mAnnounced{false};
    hx::smart_ptr::Ptr<hx::threading::CountableEvent> mAnnounceEvent{new hx::threading::CountableEvent()};
    std::atomic<uint32_t> mIdleDutyMs{CapturePassSchedule::kIdleDutyMs};
    std::atomic<bool> mWaitingForAnnouncement{false};

    // The store's capture profile sessions in the process; only grows.
    static inline std::atomic<int32_t> sProfileSessions{0};

protected:
    // A last count dropped on the work thread would make the thread end
    // itself: the count is kept and given back on the main message loop
    // (the thread pool when no loop runs). Elsewhere the meta timer goes
    // while every layer is whole.
    bool OnLastRelease() const noexcept override
    {
        if (Parent::OnLastRelease()) {
            return true;
        }
        if (hx::threading::ThreadObj::IsCurrentThread()) {
            HandOverLastCount();
            return true;
        }
        Self& self = *const_cast<Self*>(this);
        self.KillMetaTimer();
        // The capture loop ends while every layer is whole.
        self.mCaptureFinishing = true;
        self.FinishWorkThread();
        return false;
    }

private:
    // The displays in view in global coordinates, their bounding box, and
    // the same region moved to start at (0, 0).
    struct ScreenGeometry {
        hx::Region region;
        hx::Rect box;
        hx::Region desktop;
    };

    ManagerType& Top() { return static_cast<ManagerType&>(*this); }

    // The desktop update's regions, kept from pass to pass.
    ScreenGeometry mScreen;

    using BmpContentType = typename NodeType::TypeStore::BmpContentType;
    using BmpContentPtr = hx::smart_ptr::Ptr<BmpContentType>;

    // The state table of starting and stopping; the caller holds the domain
    // lock.
    hx::ErrorID ChangeGrabbing(bool activate, service::applicationsharing::IDesktopSwitching* switching)
    {
        if (IsGrabbing() == activate) {
            return hx::sl_WrongState;
        }
        SetUpDesktopSwitching(switching);
        if (activate) {
            StartGrabbing();
        } else {
            StopGrabbing();
        }
        return hx::NoError;
    }

    // Once, by the first call that brings a switching service: the proxy
    // of the start session's capturer, the switching manager over it, and
    // the description of the desktop roots made from now on.
    void SetUpDesktopSwitching(service::applicationsharing::IDesktopSwitching* switching)
    {
        if (mDesktopSwitching || !switching) {
            return;
        }
        mDesktopSwitching = switching;
        mRemoteCapturingClient = new RemoteSystemCapturingClient();
        mDesktopSwitchingManager = std::make_unique<service::applicationsharing::ManageIDesktopSwitching>(
            mRemoteCapturingClient.get(), switching, this, &Self::OnTransportChannelConnected,
            &Self::OnPresentationChannelConnected);
        mDesktopWindowInfo =
            WindowInfo::Create(kDesktopWindowId, static_cast<WindowInfo::TopLevelWindowInfoType>(kDesktopWindowType));
    }

    // Desktops a previous partner left go first; then the parked desktops
    // are published and the loop is queued on the work thread.
    void StartGrabbing()
    {
        if (!this->mDesktops.empty()) {
            hx::FullLog(hx::LogError) << HX_LOG_POS
                                      << "last connected remote-window-manager did not finish corretly, "
                                      << this->mDesktops.size() << " desktops survived!";
            while (!this->mDesktops.empty()) {
                std::string name = this->mDesktops.begin()->first;
                Top().HandleRpcRemoveDesktop(name);
            }
        }
        mLastPointerMoveTime = 0;
        mReselectDesktop = true;
        mNextBudgetRefill = mCaptureClock.Qs();
        mGrabPassCount = 0;
        mMetaPassCount = 0;
        mBytesSent = 0;
        mPendingBytesSum = 0;
        mBudgetRefillCount = 0;
        mGrabbingState = GRABBING_ACTIVE;
        this->StopSend();
        while (!mParkedDesktops.empty()) {
            const auto first = mParkedDesktops.begin();
            const std::string name = first->first;
            NodePtr root = first->second.root;
            const Desktop parked = first->second;
            AddDesktop(name, root, parked.flag ? 1 : 0, parked.colour);
            mParkedDesktops.erase(name);
        }
        SelectDesktop(mDesktopToSelect);
        QueueCaptureRun();
    }

    // The published desktops are taken back from the partners and parked;
    // the running loop ends at its next loop head.
    void StopGrabbing()
    {
        mDesktopToSelect = this->mActiveDesktop;
        // In the destructor the layers above are gone and the partners have
        // been let go: the desktops stay where they are.
        while (!mTearingDown && !this->mDesktops.empty()) {
            const std::string name = this->mDesktops.begin()->first;
            const Desktop record = this->mDesktops.begin()->second;
            RemoveDesktop(name);
            // A removal that did not take the entry would repeat for ever.
            this->mDesktops.erase(name);
            mParkedDesktops.emplace(name, record);
            if (record.root) {
                record.root->ResetContent();
                record.root->RequestShowState(NodeType::SOURCE_CONTENT, WindowNodeInterface::SHOW_CONTENT);
            }
        }
        mGrabbingState = GRABBING_STOPPED;
        mReselectDesktop = false;
        ResetAllCapturingRegions();
    }

    void ResetAllCapturingRegions()
    {
        if (mSystemCapturing) {
            mSystemCapturing->ResetCapturingRegions();
        }
        if (mRemoteCapturingClient) {
            mRemoteCapturingClient->ResetCapturingRegions();
        }
    }

    // The pause table; the caller holds the domain lock (a pause without
    // it could overwrite a concurrent stop and reset the regions while the
    // loop uses the capturer).
    hx::ErrorID ChangePause(bool pause)
    {
        const int32_t state = mGrabbingState.load();
        if (state != GRABBING_ACTIVE && state != GRABBING_PAUSED) {
            return hx::sl_WrongState;
        }
        if ((state == GRABBING_PAUSED) == pause) {
            return hx::NoError;
        }
        if (pause) {
            ResetAllCapturingRegions();
            mGrabbingState = GRABBING_PAUSED;
            return hx::NoError;
        }
        ReplayWindowList();
        Announce();
        return hx::NoError;
    }

    // Resuming: every window of the list again, as window tracking knows
    // it, between the brackets of a full replay; under the domain lock. The
    // list's own calls lock it: held across the replay, its lock would come
    // after the domain lock, the reverse of the constructor's order.
    void ReplayWindowList()
    {
        std::list<unsigned int> handles;
        mWindowList->GetWindowList(handles);
        mGrabbingState = GRABBING_ACTIVE;
        OnWindowEvent(WindowInfo::WindowEnumBegin, WindowInfoPtr());
        for (unsigned int handle : handles) {
            WindowInfoPtr window = mWindowList->GetWindow(handle);
            if (!window) {
                // Gone since the list was read.
                continue;
            }
            uint32_t change = kReplayKnown;
            if (!GetWindowNode(handle)) {
                change = (window->GetType() & WindowInfo::IS_APPLICATION_WINDOW) != 0
                             ? kReplayNewApplication
                             : kReplayNew;
            }
            OnWindowEvent(static_cast<WindowChange>(change), window);
        }
        OnWindowEvent(WindowInfo::WindowEnumEnd, WindowInfoPtr());
    }

    // Queues a run of the capture loop on the work thread; a manager held
    // by counted pointers stays alive until the run has been taken.
    void QueueCaptureRun()
    {
        hx::threading::ThreadObj::Execute(&Self::RunCapture, this);
        if (const hx::smart_ptr::Ptr<Self> hold = hx::smart_ptr::Ptr<Self>::IfAlive(this)) {
            hx::threading::ThreadObj::Execute(&hx::threading::ThreadObj::KeepAlivePtr,
                                              hx::smart_ptr::Ptr<hx::smart_ptr::Obj>(hold.get()));
        }
    }

    // The pointer placed by remote control moved: the fast cycle for the
    // quiet time from now. Local moves do not count. Returns this pass's
    // cycle.
    uint32_t TrackRemotePointer(uint64_t nowMs)
    {
        hx::Point position;
        bool injected = false;
        InputEvents::GetCurrentMousePos(position, injected);
        // StartGrabbing resets the pointer's time from another thread.
        hx::threading::BasicLock guard(this->GetDomainLock());
        if (injected && !(position == mLastPointerPos)) {
            mLastPointerMoveTime = nowMs;
            mLastPointerPos = position;
        }
        return CapturePacing::CycleMs(nowMs, mLastPointerMoveTime);
    }

    // Where this pass's pixels come from, and the desktop it means; null
    // for none. Outside the start session the switched session's capturer.
    SystemCapturing* PassService(std::string& desktop)
    {
        hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
        if (timer->WithinStartSessionAndDesktop()) {
            const bool selected = hx::UserDesktop::IsInputDesktopSelected();
            desktop = timer->GetDesktopName();
            if (selected) {
                return mSystemCapturing.get();
            }
            hx::UserDesktop::SelectInputDesktop();
            hx::UserDesktop::GetCurrentDesktopName(desktop);
            return hx::UserDesktop::IsInputDesktopSelected() ? mSystemCapturing.get() : nullptr;
        }
        if (!mDesktopSwitchingManager || mDesktopSwitchingManager->ConnectToStartSession() != hx::NoError) {
            return nullptr;
        }
        desktop = DesktopName(DesktopCase::kSwitched);
        return mRemoteCapturingClient.get();
    }

    // Once per cycle, under the domain lock: the new budget less what the
    // fullest sink still holds at the contents' level.
    void RefillSendBudget(const CaptureRun& run)
    {
        hx::threading::BasicLock guard(this->GetDomainLock());
        uint32_t maxPending = 0;
        for (const sl::SinkConnector* sink : this->mSinks) {
            const auto pending = static_cast<int32_t>(sink->GetPendingBytes(
                sl::PriorityLevel(CapturePacing::kPendingPriority)));
            maxPending = std::max(maxPending, static_cast<uint32_t>(std::max(pending, 0)));
        }
        mSendBudget = CapturePacing::Refill(mSendBudget, maxPending, run.cycleMs, run.startUs, mNextBudgetRefill);
        mNextBudgetRefill = run.startUs + static_cast<uint64_t>(run.cycleMs) * 1000;
        mPendingBytesSum += static_cast<int32_t>(maxPending);
        ++mBudgetRefillCount;
    }

    // The root of the pass's desktop when it is the active one; looked up
    // without inserting, so an absent desktop stays absent.
    NodePtr PassRoot(const CaptureRun& run) const
    {
        if (this->mActiveDesktop != run.desktop) {
            return NodePtr();
        }
        const DesktopMap& desktops = DesktopsInForce();
        const auto entry = desktops.find(run.desktop);
        return entry == desktops.end() ? NodePtr() : entry->second.root;
    }

    // Each tracked window's changed region from the capturer, replacing
    // what it had pending.
    void RefreshChangedRegions(const CaptureRun& run)
    {
        hx::threading::BasicLock guard(this->GetDomainLock());
        const NodePtr root = PassRoot(run);
        if (!root) {
            return;
        }
        hx::Region changed;
        for (auto child = root->mChildren.rbegin(); child != root->mChildren.rend(); ++child) {
            if ((*child)->IsTracking()) {
                changed.Clear();
                run.service->GetChangedWindowRegion(changed, (*child)->mCaptureWindowInfo.GetSystemWindowHandle());
                (*child)->mChangedRegion.CopyFrom(changed);
            }
        }
    }

    enum class PickStage { kChanged, kDrifted, kStill };

    // What a turn took of the window it picked.
    struct GrabTurn {
        BmpContentPtr content;
        bool single = false;
        uint32_t fill = 0;
        uint32_t handle = 0;
        float bytesPerPixel = CapturePacing::kFirstBytesPerPixel;
        hx::Region region;
        // Picked for its changes, for its drifted tiles alone, or for its
        // still tiles that were sent lossy.
        PickStage stage = PickStage::kChanged;
    };

    // One window: picked, cut to the budget, grabbed, classified and sent,
    // its pending region consumed; or its drifted tiles sent again. False
    // when the pass is over.
    bool GrabNextWindow(const CaptureRun& run)
    {
        GrabTurn turn;
        if (!PickWindow(run, turn)) {
            return false;
        }
        if (turn.stage != PickStage::kChanged) {
            // Nothing is grabbed: the capturer's changes belong to the
            // passes that report them.
            const int sent = turn.stage == PickStage::kDrifted
                                 ? ResendDriftedTiles(*turn.content, turn.fill, !run.fast)
                                 : ResendStillTiles(*turn.content, turn.fill, !run.fast);
            mSendBudget -= sent;
            mBytesSent += sent;
            return sent > 0 && mSendBudget > 0 && mWindowEventCount.load() == 0;
        }
        hx::Rectlist bands;
        turn.region.GetAreaAsRegionData(CapturePacing::Allowance(mSendBudget, turn.bytesPerPixel),
                                        CapturePacing::kBandRows, bands);
        turn.region.SetRectsRgn(bands);
        hx::smart_ptr::Ptr<hx::Bitmap> bitmap;
        {
            SharedStopWatch watch(turn.single ? mCpuCapturingWindows : mCpuCapturingScreen, mCaptureClock);
            hx::threading::BasicLock guard(this->GetDomainLock());
            bitmap = run.service->GetWindowRegionContent(turn.region, turn.handle, 0, true);
        }
        int sent = 0;
        uint32_t area = 0;
        if (bitmap && !bitmap->GetClipping().IsEmpty()) {
            turn.region.CopyFrom(bitmap->GetClipping());
            sent = SendWindowDelta(*turn.content, *bitmap, turn.region, turn.fill, !run.fast);
            mSendBudget -= sent;
            mBytesSent += sent;
            area = turn.region.Area();
        }
        return AccountTurn(run, turn, sent, area) && mSendBudget > 0 && mWindowEventCount.load() == 0;
    }

    // The last tracked window of the root's list with changes pending, or
    // else the last whose tiles a palette merge took too far, or else the
    // last with still tiles sent lossy, under the domain lock; a window
    // without content gets a bitmap content.
    bool PickWindow(const CaptureRun& run, GrabTurn& turn)
    {
        hx::threading::BasicLock guard(this->GetDomainLock());
        const NodePtr root = PassRoot(run);
        if (!root) {
            return false;
        }
        return PickWindow(*root, PickStage::kChanged, turn) || PickWindow(*root, PickStage::kDrifted, turn) ||
               PickWindow(*root, PickStage::kStill, turn);
    }
    bool PickWindow(const NodeType& root, PickStage stage, GrabTurn& turn)
    {
        for (auto child = root.mChildren.rbegin(); child != root.mChildren.rend(); ++child) {
            NodeType& node = **child;
            if (!node.IsTracking()) {
                continue;
            }
            if (stage != PickStage::kChanged) {
                auto* content = dynamic_cast<BmpContentType*>(node.mWindowProperties.mContent.get());
                if (!content ||
                    !(stage == PickStage::kDrifted ? content->HasDriftedTiles() : content->HasStillLossyTiles())) {
                    continue;
                }
            } else if (node.mChangedRegion.IsEmpty()) {
                continue;
            }
            if (!node.mWindowProperties.mContent) {
                node.SetContent(typename NodeType::ContentPtr(new BmpContentType(this)));
            }
            turn.content = BmpContentPtr(dynamic_cast<BmpContentType*>(node.mWindowProperties.mContent.get()));
            if (!turn.content) {
                // A metafile shows here; its pixels are not the capturer's.
                node.mChangedRegion.Clear();
                continue;
            }
            turn.single = node.mAllowsSingleWindowCapturing;
            turn.fill = node.mContentFillColor;
            turn.handle = node.mCaptureWindowInfo.GetSystemWindowHandle();
            turn.bytesPerPixel = CapturePacing::BytesPerPixel(node.mSentContentBytes, node.mSentContentArea);
            turn.region.CopyFrom(node.mChangedRegion);
            turn.stage = stage;
            return true;
        }
        return false;
    }

    // Classifies the grabbed pixels of region into the content's delta and
    // sends it, outside the domain lock; the bytes sent.
    int SendWindowDelta(BmpContentType& content, const hx::Bitmap& grabbed, const hx::Region& region,
                        uint32_t fill, bool lockOutput)
    {
        const hx::Point corner = region.GetRgnBox().TopLeft();
        const int sent = SendClassified(content, grabbed, region, corner, corner, fill, lockOutput, false);
        return sent + ResendDriftedTiles(content, fill, lockOutput);
    }

    // Classifies region of source (source pixel sourceOrigin shows at the
    // content's targetOrigin) into the content's delta, losslessly when
    // asked, and sends it; the bytes sent.
    int SendClassified(BmpContentType& content, const hx::Bitmap& source, const hx::Region& region,
                       const hx::Point& targetOrigin, const hx::Point& sourceOrigin, uint32_t fill, bool lockOutput,
                       bool lossless)
    {
        {
            SharedStopWatch watch(mCpuAnalyzeAndSegmentation, mCaptureClock);
            bmp_processing::ClassifyTile::Result result;
            mClassifyTile.SetLossless(lossless);
            mClassifyTile.AnalyzeRects(content.mDeltaBitmap, result, nullptr, targetOrigin, sourceOrigin, region,
                                       source, content.mContentBitmap, fill);
            mClassifyTile.SetLossless(false);
            content.mDeltaRects[0] = result[0];
            content.mDeltaRects[1] = result[1];
        }
        SharedStopWatch watch(mCpuCompressionAndSerializing, mCaptureClock);
        return content.SendDeltaBitmap(content.mDeltaRects.data(), lockOutput);
    }

    // Tiles that a merge of the full palette took too far from what they
    // show are classified again from what they were classified from, a few
    // rounds at most; what still drifts waits for the window's next send.
    int ResendDriftedTiles(BmpContentType& content, uint32_t fill, bool lockOutput)
    {
        static constexpr int kRounds = 3;
        int sent = 0;
        for (int round = 0; round < kRounds && content.HasDriftedTiles(); ++round) {
            hx::Region region;
            hx::Point origin;
            const std::unique_ptr<hx::Bitmap> colours = content.TakeDriftedTiles(region, origin);
            if (!colours || region.IsEmpty()) {
                break;
            }
            sent += SendClassified(content, *colours, region, origin, hx::Point(0, 0), fill, lockOutput, false);
        }
        return sent;
    }

    // Still tiles that went out with a JPEG part and that a palette shows
    // exactly are classified again, losslessly, from what they were
    // classified from, as many as the budget is likely to carry.
    int ResendStillTiles(BmpContentType& content, uint32_t fill, bool lockOutput)
    {
        hx::Region region;
        hx::Point origin;
        const uint32_t most =
            static_cast<uint32_t>(std::max<int32_t>(mSendBudget / CapturePacing::kLosslessBytesPerTile, 1));
        const std::unique_ptr<hx::Bitmap> colours = content.TakeStillTiles(most, region, origin);
        if (!colours || region.IsEmpty()) {
            return 0;
        }
        const int sent = SendClassified(content, *colours, region, origin, hx::Point(0, 0), fill, lockOutput, true);
        return sent + ResendDriftedTiles(content, fill, lockOutput);
    }

    // Once an age step is due, under the domain lock: every tracked
    // window's tiles shown with a JPEG part move on a stage.
    void AgeLossyTiles(const CaptureRun& run)
    {
        mNextLossyAge = run.startUs + uint64_t{CapturePacing::kStillStepMs} * 1000;
        const NodePtr root = PassRoot(run);
        if (!root) {
            return;
        }
        for (const auto& child : root->mChildren) {
            if (auto* content = dynamic_cast<BmpContentType*>(child->mWindowProperties.mContent.get())) {
                content->AgeLossyTiles();
            }
        }
    }

    // The window's totals and its pending region, consumed down to the
    // bottom of what was grabbed in whole bands; false when the turn took
    // nothing, so that the pass does not pick the same window for ever.
    bool AccountTurn(const CaptureRun& run, const GrabTurn& turn, int sent, uint32_t area)
    {
        hx::threading::BasicLock guard(this->GetDomainLock());
        const NodePtr root = PassRoot(run);
        NodeType* node = root ? root->FindApplicationWindow(turn.handle) : nullptr;
        if (!node) {
            return true;
        }
        node->mSentContentBytes += static_cast<uint64_t>(std::max(sent, 0));
        node->mSentContentArea += area;
        const hx::Rect pending = node->mChangedRegion.GetRgnBox();
        hx::Rect band(pending.left, pending.top, pending.right, turn.region.GetRgnBox().bottom);
        band.AssignSnap(hx::Point(CapturePacing::kSentGrid, CapturePacing::kSentGrid));
        const uint32_t before = node->mChangedRegion.Area();
        if (!band.IsEmpty()) {
            node->mChangedRegion.AssignSubtract(hx::Region(band));
        }
        return node->mChangedRegion.Area() != before;
    }

    // The run as a plain call: a call bound to the manager as receiver
    // would hold the manager's connections for the whole run, and its last
    // release would wait for the run to end.
    static void RunCapture(Self* manager) { manager->OnCapturingContent(); }

    // Waits out the pass and serves the work thread's queue; true when the
    // thread is told to finish.
    bool WaitForNextPass(uint32_t ms)
    {
        using hx::threading::ThreadObj;
        if (mCaptureFinishing.load() || this->mFinishEvent.IsPending() ||
            ThreadObj::Wait(ThreadObj::gEmptyEventList, ms) == hx::threading::EVENT_FINISH) {
            mCaptureFinishing = true;
            return true;
        }
        ThreadObj::WaitEx(ThreadObj::gEmptyEventList, 0);
        return false;
    }

    // The idle loop's wait: for an announcement, at most the idle duty
    // time (or mostMs when shorter), serving the queue meanwhile; then until
    // the schedule lets the next pass begin after the one that ended at
    // endUs. True when the thread is told to finish.
    bool WaitForAnnouncement(uint64_t endUs, uint32_t mostMs = UINT32_MAX)
    {
        using hx::threading::ThreadObj;
        const hx::threading::EventList events{mAnnounceEvent};
        const uint64_t deadline = hx::time::time_ms() + std::min(mIdleDutyMs.load(), mostMs);
        while (!mAnnounced.load()) {
            const uint64_t now = hx::time::time_ms();
            if (mCaptureFinishing.load() || this->mFinishEvent.IsPending()) {
                mCaptureFinishing = true;
                return true;
            }
            if (now >= deadline) {
                break;
            }
            mWaitingForAnnouncement = true;
            const hx::threading::EVENT woken = ThreadObj::WaitEx(events, static_cast<uint32_t>(deadline - now));
            mWaitingForAnnouncement = false;
            if (woken == hx::threading::EVENT_FINISH) {
                mCaptureFinishing = true;
                return true;
            }
            if (woken == hx::threading::EVENT_TIMEOUT) {
                break;
            }
        }
        const uint64_t now = mCaptureClock.Qs();
        return WaitForNextPass(mPassSchedule.WaitMs(now, endUs));
    }

    // Takes the announcements made so far: the pass that follows sees what
    // they announced.
    bool TakeAnnouncement()
    {
        mAnnounceEvent->ClearPending();
        return mAnnounced.exchange(false);
    }

    // Whether a tracked window of the pass's desktop still has changes,
    // drifted tiles or still lossy tiles pending: what a pass would pick;
    // aging tells whether tiles shown with a JPEG part are yet to be still.
    bool ChangesPending(const CaptureRun& run, bool& aging)
    {
        aging = false;
        hx::threading::BasicLock guard(this->GetDomainLock());
        const NodePtr root = PassRoot(run);
        if (!root) {
            return false;
        }
        bool pending = false;
        for (const auto& child : root->mChildren) {
            if (!child->IsTracking()) {
                continue;
            }
            const auto* content = dynamic_cast<const BmpContentType*>(child->mWindowProperties.mContent.get());
            aging = aging || (content && content->HasAgingLossyTiles());
            pending = pending || !child->mChangedRegion.IsEmpty() ||
                      (content && (content->HasDriftedTiles() || content->HasStillLossyTiles()));
        }
        return pending;
    }

    // The window server's notices announce changes to the loop.
    void OnScreenNotice(const hx::Region&) { Announce(); }
    void OnScreenMove(hx::ScreenChangeEvents::Movement) { Announce(); }

    static void ReadSetting(const hx::configuration::PropertyStoreInterface& store, const std::string& key,
                            int32_t& value)
    {
        int32_t stored = 0;
        if (store.GetPropertyAsInt(key, stored, true)) {
            value = stored;
        }
    }

    void FinishWorkThread()
    {
        if (hx::threading::ThreadObj::FinishThread(kFinishThreadMs) != 0) {
            hx::FullLog(hx::LogError) << hx::LogPosition{__FILE__, kFinishThreadLine}
                                      << "encountered problems stopping work thread!";
        }
    }

    void KillMetaTimer()
    {
        if (mMetaTimer == hx::LayerTimer::INVALID_HANDLE) {
            return;
        }
        if (hx::LayerTimer* timer = hx::LayerTimer::GetSingletonPtr()) {
            timer->KillTimer(mMetaTimer, nullptr);
        }
        mMetaTimer = hx::LayerTimer::INVALID_HANDLE;
    }

    static void ReleaseKept(const Self* self) { self->ReleaseKeptCount(); }
    void HandOverLastCount() const noexcept
    {
        hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase> job(
            new hx::threading::EndJob<const Self>(&Self::ReleaseKept, this));
        hx::MessageLoop* loop = hx::MessageLoop::GetSingletonPtr();
        if (loop && loop->ScheduleOperation(job)) {
            return;
        }
        hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(std::move(job), true);
    }

    // Window tracking under the domain lock; true when the event is to be
    // told on.
    bool TrackWindow(WindowChange change, const WindowInfoPtr& window)
    {
        NodeType* const root = DesktopRootFor(window->GetDesktopName());
        if (!root) {
            return true;
        }
        const unsigned int handle = window->GetSystemWindowHandle();
        NodeType* node = FindWindowNode(*root, handle);
        if (change & WindowInfo::WindowDestroyed) {
            if (node) {
                RemoveWindowNode(*root, *node);
            }
            return true;
        }
        if (mGrabbingState.load() == GRABBING_PAUSED) {
            return false;
        }
        if ((change & WindowInfo::WindowCreated) && !node) {
            AddWindowNode(*root, window, handle);
            return true;
        }
        if (!node) {
            return true;
        }
        if (change & WindowInfo::WindowZOrderChanged) {
            root->ChangeChildOrder(node, window->GetZValue());
        }
        node->OnWindowEvent(change, window);
        return true;
    }

    // The root of the desktop name in force, made when there is none; the
    // map keeps it.
    NodeType* DesktopRootFor(const std::string& name)
    {
        const auto found = DesktopsInForce().find(name);
        if (found != DesktopsInForce().end()) {
            return found->second.root.get();
        }
        {
            hx::Region region;
            mDisplayDescription->GetVirtualDisplayRgn(region);
            const hx::Point origin = mDisplayDescription->GetVirtualOrigin();
            region.OffsetRgn(hx::Point(-origin.x, -origin.y));
            NodePtr root = NewDesktopRoot(region);
            AddDesktop(name, root, 0, hx::RGBQUAD());
            VoteShow(*root);
        }
        const auto entry = DesktopsInForce().find(name);
        return entry == DesktopsInForce().end() ? nullptr : entry->second.root.get();
    }

    // Searched below the root only: the root's own handle is no window's.
    // The windows are the root's children: they are looked at first, the
    // subtrees of those with children after.
    static NodeType* FindWindowNode(NodeType& root, unsigned int handle)
    {
        for (auto child = root.mChildren.rbegin(); child != root.mChildren.rend(); ++child) {
            if ((*child)->mCaptureWindowInfo.mSystemWindowHandle == handle) {
                return child->get();
            }
        }
        for (auto child = root.mChildren.rbegin(); child != root.mChildren.rend(); ++child) {
            if ((*child)->mChildren.empty()) {
                continue;
            }
            if (NodeType* found = (*child)->FindApplicationWindow(handle)) {
                return found;
            }
        }
        return nullptr;
    }

    void RemoveWindowNode(NodeType& root, NodeType& node)
    {
        unsigned int id = node.mWindowProperties.mNodeId;
        root.HandleRpcRemoveChild(id);
        root.mRpcRemoveChild.Update(-1, id);
        if (root.mCaptureExport.mVisible && root.mCaptureExport.mChangeCollector) {
            ++root.mCaptureExport.mChangeCollector->mChanges;
        }
    }

    // Only a window the list still has gets a node.
    void AddWindowNode(NodeType& root, const WindowInfoPtr& window, unsigned int handle)
    {
        bool listed = false;
        {
            hx::threading::BasicLock listGuard(*mWindowList);
            listed = static_cast<bool>(mWindowList->GetWindow(handle));
        }
        if (!listed) {
            return;
        }
        NodePtr node = NodeType::CreateWindowNode(*window, this);
        root.AddChild(node);
    }

    NodePtr NewDesktopRoot(const hx::Region& region)
    {
        NodePtr root(new NodeType(this));
        hx::Region placed = region;
        root->HandleRpcSetRegion(placed);
        root->mWindowProperties.mSystemWindowType = WindowInfo::IS_DESKTOP;
        unsigned char hidden = WindowNodeInterface::HIDDEN;
        root->HandleRpcSetShowState(hidden);
        return root;
    }

    // The desktop operations' votes on a node's show state, as the content.
    static void VoteShow(NodeType& node) { node.RequestShowState(NodeType::SOURCE_CONTENT, WindowNodeInterface::SHOW_CONTENT); }
    static void VoteHide(NodeType& node) { node.RequestShowState(NodeType::SOURCE_CONTENT, WindowNodeInterface::HIDDEN); }

    // Into storage kept from pass to pass.
    void FillScreen(ScreenGeometry& screen) const
    {
        mDisplayDescription->GetVirtualDisplayRgn(screen.region);
        screen.region.AssignIntersect(GetVisibleMonitorRegion());
        screen.box = screen.region.GetRgnBox();
        screen.desktop.CopyFrom(screen.region);
        screen.desktop.OffsetRgn(hx::Point(-screen.box.left, -screen.box.top));
    }

    // The switching manager is asked only outside the start session.
    DesktopCase CurrentDesktopCase()
    {
        if (hx::LayerTimer::GetDynamicSingletonPtr()->WithinStartSessionAndDesktop()) {
            return DesktopCase::kStartSession;
        }
        if (mDesktopSwitchingManager && mDesktopSwitchingManager->ConnectToStartSession() == hx::NoError) {
            return DesktopCase::kSwitched;
        }
        return DesktopCase::kDenied;
    }

    // A special node keeps its fill colour whatever it shows.
    static void SetFillColor(NodeType& node, uint32_t colour)
    {
        node.mContentFillColor = colour;
        node.mShapeFillColor = colour;
        unsigned int fill = colour;
        node.HandleRpcSetFillColor(fill);
    }

    // Keeps the desktop's nodes on the displays: a new layout re-applies
    // the requested monitor region and places every window anew; the remote
    // capturer gets the whole screen as the desktop window.
    void FitDesktop(Desktop& desktop, ScreenGeometry& screen)
    {
        NodeType& root = *desktop.root;
        const bool monitorsChanged = mMonitorSettingsChanged.load() && mMonitorSettingsChanged.exchange(false);
        if (monitorsChanged || !root.mWindowProperties.mRegion.Equals(screen.desktop)) {
            // The region in view follows the new displays at once, so that
            // the root fits them in this pass and the windows move once.
            this->SetVisibleMonitorRegion(mRequestedMonitorRegion);
            FillScreen(screen);
            if (!root.mWindowProperties.mRegion.Equals(screen.desktop)) {
                root.SetRegion(screen.desktop);
            }
            std::list<unsigned int> ids;
            mWindowList->GetWindowList(ids);
            for (unsigned int id : ids) {
                OnWindowEvent(WindowInfo::WindowMoved, mWindowList->GetWindow(id));
            }
        }
        if (desktop.accessDeniedNode && !desktop.accessDeniedNode->mWindowProperties.mRegion.Equals(screen.desktop)) {
            desktop.accessDeniedNode->SetRegion(screen.desktop);
        }
        bool desktopWindowChanged = false;
        if (desktop.desktopWindowNode &&
            !desktop.desktopWindowNode->mWindowProperties.mRegion.Equals(screen.desktop)) {
            desktop.desktopWindowNode->SetRegion(screen.desktop);
            desktopWindowChanged = true;
        }
        if (mRemoteCapturingClient &&
            (desktopWindowChanged || !mRemoteCapturingClient->HasCapturingRegion(kDesktopWindowId))) {
            mRemoteCapturingClient->ResetCapturingRegions();
            mRemoteCapturingClient->RegisterCapturingRegion(kDesktopWindowId, screen.region);
        }
    }

    // The node that stands for the whole desktop captured through desktop
    // switching, above every window.
    void AddDesktopWindowNode(Desktop& desktop, const hx::Region& region)
    {
        NodePtr node(new NodeType(this));
        desktop.desktopWindowNode = node;
        node->InitWindowNode(*mDesktopWindowInfo);
        hx::Region placed = region;
        node->HandleRpcSetRegion(placed);
        SetFillColor(*node, kDesktopWindowFill);
        node->mWindowProperties.mZLevel = kDesktopWindowZ;
        desktop.root->AddChild(node);
        node->CapShowContent(true);
    }

    // The picture shown over a desktop that may not be captured: one
    // metafile tile, never replaced by captured pixels.
    void AddAccessDeniedNode(Desktop& desktop, const ScreenGeometry& screen)
    {
        NodePtr node(new NodeType(this));
        desktop.accessDeniedNode = node;
        auto& p = node->mWindowProperties;
        hx::Region placed = screen.desktop;
        node->HandleRpcSetRegion(placed);
        p.mSystemWindowType = WindowInfo::DEFAULT;
        unsigned char shape = WindowNodeInterface::SHOW_SHAPE;
        node->HandleRpcSetShowState(shape);
        SetFillColor(*node, 0);
        hx::ColorFilter filter;
        filter.offset[3] = kAccessDeniedTransparency;
        filter.hasOffset = true;
        node->HandleRpcSetColorFilter(filter);
        p.mZLevel = kAccessDeniedZ;
        desktop.root->AddChild(node);
        hx::smart_ptr::Ptr<hx::Emf> metafile(new hx::Emf(kAccessDeniedFile));
        auto* content = new typename NodeType::TypeStore::EmfContentType(this);
        typename NodeType::ContentPtr held(content);
        EmfTile& tile = content->mEmfTiles[0];
        // Over the node's region, which starts at (0, 0) wherever the
        // displays lie.
        tile.PlaceAroundBox(screen.desktop.GetRgnBox());
        tile.mAttribute = 0;
        tile.mFlag = true;
        tile.mEmf = metafile;
        node->TrackContent(false, NodeType::SOURCE_INTERFACE);
        node->SetContent(held);
        VoteShow(*node);
    }

    const DesktopMap& DesktopsInForce() const { return IsGrabbing() ? this->mDesktops : mParkedDesktops; }
    DesktopMap& DesktopsInForce() { return IsGrabbing() ? this->mDesktops : mParkedDesktops; }

    NodePtr ReplicatedRoot(const std::string& name) const
    {
        if (!Parent::IsValidDesktop(name)) {
            return NodePtr();
        }
        const auto entry = this->mDesktops.find(name);
        return entry == this->mDesktops.end() ? NodePtr() : entry->second.root;
    }

    // The geometry pass over a desktop root.
    static void CapturePass(const NodePtr& root, bool visible)
    {
        const auto& p = root->mWindowProperties;
        hx::Region covered;
        root->UpdateCapturingRegion(p.mPosition, p.mRegion, covered, p.mRegion, 0, hx::ColorFilter(), visible);
    }

    // The session name in double quotes, then the eleven figures of the
    // period, each after one blank.
    std::string ProfileRow(uint32_t elapsed) const
    {
        size_t windows = 0;
        const auto active = this->mDesktops.find(this->mActiveDesktop);
        if (active != this->mDesktops.end() && active->second.root) {
            windows = active->second.root->mChildren.size();
        }
        const SharedStopWatchCounter* stages[] = {&mCpuCapturingWindows, &mCpuCapturingScreen,
                                                      &mCpuAnalyzeAndSegmentation, &mCpuCompressionAndSerializing,
                                                      &mCpuSearchForDifferences};
        std::ostringstream row;
        row << '"' << mProfileLogName << '"' << ' ' << windows << ' '
            << static_cast<float>(mGrabPassCount.load()) * 1000.0f / static_cast<float>(elapsed) << ' '
            << static_cast<float>(mMetaPassCount.load()) * 1000.0f / static_cast<float>(elapsed);
        uint64_t sum = 0;
        for (const SharedStopWatchCounter* stage : stages) {
            row << ' ' << stage->Total() / 10 / elapsed;
            sum += stage->Total();
        }
        row << ' ' << sum / 10 / elapsed << ' '
            << static_cast<uint32_t>(static_cast<uint64_t>(static_cast<uint32_t>(mBytesSent.load())) * 1000 / elapsed)
            << ' '
            << (mBudgetRefillCount == 0
                    ? 0.0f
                    : static_cast<float>(mPendingBytesSum) / static_cast<float>(mBudgetRefillCount));
        return row.str();
    }

    void ResetProfileStatistics()
    {
        mGrabPassCount = 0;
        mMetaPassCount = 0;
        mBytesSent = 0;
        mPendingBytesSum = 0;
        mBudgetRefillCount = 0;
        for (SharedStopWatchCounter* stage : {&mCpuCapturingWindows, &mCpuCapturingScreen,
                                              &mCpuAnalyzeAndSegmentation, &mCpuCompressionAndSerializing,
                                              &mCpuSearchForDifferences}) {
            stage->Reset();
        }
    }
};

}  // namespace service_layer
