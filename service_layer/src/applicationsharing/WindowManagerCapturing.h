#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "DisplayDescription.h"
#include "ErrorID.h"
#include "FullLog.h"
#include "Lockable.h"
#include "SmartPtr.h"
#include "SystemCapturing.h"
#include "TopLevelWindowInfo.h"
#include "TopLevelWindowInfoList.h"
#include "applicationsharing/ExportInterface.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "configuration/PropertyStoreInterface.h"
#include "graphic/ColorFilter.h"
#include "graphic/RGBQUAD.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "reflection/AdressLabel.h"
#include "remote_capturing/RemoteSystemCapturingClient.h"
#include "remote_capturing/RemoteSystemCapturingServer.h"
#include "rpc/IExternizable.h"
#include "rpc/RPC_Server.h"
#include "threading/ThreadObj.h"
#include "time/LayerTimer.h"
#include "time/Time.h"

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
// Threads: the meta-information pass runs on the layer-timer thread every
// third tick and takes the domain lock for its geometry pass; the desktop
// senders run under the domain lock of their callers; the queries read
// without a lock. The domain lock guards the desktops, the regions and the
// profile schedule; the grabbing state and the pass counters are atomic; the
// collector locks itself.
template <class Parent>
class WindowManagerCapturing : public Parent {
    using Self = WindowManagerCapturing;

public:
    using typename Parent::NodePtr;
    using ManagerType = typename Parent::ManagerType;
    using NodeType = typename Parent::NodeType;
    using Desktop = typename Parent::Desktop;
    using DesktopMap = typename Parent::DesktopMap;
    using CapturingWindowEvent = WindowManagerInterface::CapturingWindowEvent;
    using Package = sl::SerialDomain::Package;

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

    WindowManagerCapturing(hx::configuration::PropertyStoreInterface& store, uint32_t rate)
        : Parent(store, rate),
          mCaptureExport(&mChangeCollector, &mChangeCounter, 0),
          mDisplayDescription(DisplayDescription::GetDynamicSingletonPtr()),
          mWindowList(hx::windows::TopLevelWindowInfoList::GetDynamicSingleton()),
          mSystemCapturing(SystemCapturing::Create())
    {
        mDisplayDescription->GetMonitorSettingsChangedEvent().connect(this, &Self::OnMonitorEvent);
        Self::SetVisibleMonitorRegion(
            hx::Region(hx::Rect(-kMonitorLimit, -kMonitorLimit, kMonitorLimit, kMonitorLimit)));
        hx::threading::BasicLock guard(this->GetDomainLock());
        mCaptureExport.mVisible = true;
        hx::LayerTimer& timer = *hx::LayerTimer::GetDynamicSingletonPtr();
        const int interval = static_cast<int>(std::max<uint64_t>(1, kMetaIntervalUs / timer.GetResolution()));
        mMetaTimer = timer.SetTimer(hx::LayerTimer::QUEUE_MIDDLE, kMetaTimerOrder, &Self::OnTimerEvent, this, interval,
                                    nullptr, "service_layer::WindowManagerCapturing<t_Parent>::WindowManagerCapturing");
        mParkedExport.mVisible = true;
        mProfileLogName = StartProfileLog();
    }

    // The timer is stopped before anything goes, and every tree lets go of
    // the capturer before it is deleted.
    ~WindowManagerCapturing() override
    {
        this->disconnect_all();
        Self::ActivateVisualGrabbing(false, nullptr);
        if (mMetaTimer != hx::LayerTimer::INVALID_HANDLE) {
            if (hx::LayerTimer* timer = hx::LayerTimer::GetSingletonPtr()) {
                timer->KillTimer(mMetaTimer, nullptr);
            }
            mMetaTimer = hx::LayerTimer::INVALID_HANDLE;
        }
        hx::threading::BasicLock guard(this->GetDomainLock());
        ExportInterface none;
        for (DesktopMap* desktops : {&this->mDesktops, &mParkedDesktops}) {
            for (auto& [name, desktop] : *desktops) {
                if (desktop.root) {
                    desktop.root->ConnectCapturingEvents(none, nullptr);
                }
            }
        }
        mSystemCapturing.reset();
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

    // The displays clipped to region.
    void SetVisibleMonitorRegion(const hx::Region& region) override
    {
        hx::threading::BasicLock guard(this->GetDomainLock());
        mDisplayDescription->GetVirtualDisplayRgn(mVisibleMonitorRegion);
        mRequestedMonitorRegion = region;
        mVisibleMonitorRegion.AssignIntersect(mRequestedMonitorRegion);
    }

    // Starting and stopping, pausing and resuming: sl_WrongState when the
    // call does not apply to the state.
    hx::ErrorID ActivateVisualGrabbing(bool activate,
                                       service::applicationsharing::IDesktopSwitching* switching) override
    {
        hx::threading::BasicLock guard(this->GetDomainLock());
        if (IsGrabbing() == activate) {
            return hx::sl_WrongState;
        }
        if (!mDesktopSwitching && switching) {
            mDesktopSwitching = switching;
        }
        mGrabbingState = activate ? GRABBING_ACTIVE : GRABBING_STOPPED;
        return hx::NoError;
    }
    hx::ErrorID PauseVisualGrabbing(bool pause) override
    {
        hx::threading::BasicLock guard(this->GetDomainLock());
        if (!IsGrabbing()) {
            return hx::sl_WrongState;
        }
        mGrabbingState = pause ? GRABBING_PAUSED : GRABBING_ACTIVE;
        return hx::NoError;
    }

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
    void OnMonitorEvent() { mMonitorSettingsChanged = true; }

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
            }
        }
        ProfileLog();
    }

    // The root of the active desktop in force; empty without one. Called
    // under the domain lock.
    NodePtr GetUpdatedDesktop()
    {
        if (!Parent::IsValidDesktop(this->mActiveDesktop)) {
            return NodePtr();
        }
        const DesktopMap& desktops = DesktopsInForce();
        const auto entry = desktops.find(this->mActiveDesktop);
        return entry == desktops.end() ? NodePtr() : entry->second.root;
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
        const uint64_t now = hx::time::time_ms();
        mProfileIntervalStart = now;
        mNextProfileLogTime = now + kProfileIntervalMs;
        return name;
    }

    // One profile row when it is due; the figures start afresh.
    void ProfileLog()
    {
        hx::threading::BasicLock guard(this->GetDomainLock());
        const uint64_t now = hx::time::time_ms();
        if (now < mNextProfileLogTime) {
            return;
        }
        const uint32_t elapsed = std::max<uint32_t>(1, static_cast<uint32_t>(now - mProfileIntervalStart));
        hx::FullLog(hx::LogProfile) << HX_LOG_POS << ProfileRow(elapsed);
        ResetProfileStatistics();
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
    hx::time::StopWatchCounter mCpuCapturingWindows{};
    hx::time::StopWatchCounter mCpuCapturingScreen{};
    hx::time::StopWatchCounter mCpuAnalyzeAndSegmentation{};
    hx::time::StopWatchCounter mCpuCompressionAndSerializing{};
    hx::time::StopWatchCounter mCpuSearchForDifferences{};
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

    // The store's capture profile sessions in the process; only grows.
    static inline std::atomic<int32_t> sProfileSessions{0};

private:
    ManagerType& Top() { return static_cast<ManagerType&>(*this); }

    const DesktopMap& DesktopsInForce() const { return IsGrabbing() ? this->mDesktops : mParkedDesktops; }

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
        const hx::time::StopWatchCounter* stages[] = {&mCpuCapturingWindows, &mCpuCapturingScreen,
                                                      &mCpuAnalyzeAndSegmentation, &mCpuCompressionAndSerializing,
                                                      &mCpuSearchForDifferences};
        std::ostringstream row;
        row << '"' << mProfileLogName << '"' << ' ' << windows << ' '
            << static_cast<float>(mGrabPassCount.load()) * 1000.0f / static_cast<float>(elapsed) << ' '
            << static_cast<float>(mMetaPassCount.load()) * 1000.0f / static_cast<float>(elapsed);
        uint64_t sum = 0;
        for (const hx::time::StopWatchCounter* stage : stages) {
            row << ' ' << stage->total / 10 / elapsed;
            sum += stage->total;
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
        for (hx::time::StopWatchCounter* stage : {&mCpuCapturingWindows, &mCpuCapturingScreen,
                                                  &mCpuAnalyzeAndSegmentation, &mCpuCompressionAndSerializing,
                                                  &mCpuSearchForDifferences}) {
            *stage = hx::time::StopWatchCounter{};
        }
    }
};

}  // namespace service_layer
