#pragma once

// What the tests of the application-sharing host put around it: a window
// manager that counts the calls it gets and answers as the test sets it, its
// nodes that note the show states they are given, a file system that hands
// out file objects counting their refreshes, and windows of a given process.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "filesystem/FileRMI.h"
#include "filesystem/FileSystemRMI.h"
#include "filesystem/IconRMI.h"
#include "SmartPtr.h"
#include "capture/TopLevelWindowInfo.h"
#include "applicationsharing/IDesktopSwitching.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "applicationsharing/WindowNodeInterface.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "io/Path.h"
#include "capture/mac_osx/OnlyOneWindowTLWIL.h"
#include "capture/mac_osx/SingleWindow.h"
#include "replication/SerialScatterGather.h"

namespace host_test {

// A window of a given process, type and title, on "Workspace1".
class HostWindow : public hx::windows::SingleWindow {
public:
    HostWindow(uint32_t handle, int64_t process, uint32_t type, const std::string& title)
        : SingleWindow(handle, static_cast<TopLevelWindowInfoType>(type)), mProcess(process), mTitle(title)
    {
        SetDesktopName("Workspace1");
    }
    int64_t GetOwningProcess() const override { return mProcess; }
    const std::string& GetWindowName() const override { return mTitle; }
    uint8_t GetTransparency() const override { return mAlpha.load(); }

    int64_t mProcess;
    std::string mTitle;  // set before the window is shared
    std::atomic<uint8_t> mAlpha{0};
};

inline hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> MakeWindow(uint32_t handle, int64_t process = 5,
                                                                      uint32_t type = 0,
                                                                      const std::string& title = "Editor")
{
    return hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo>(new HostWindow(handle, process, type, title));
}

// The process-wide window list while it lives, filled by the test, which
// raises its event. Any thread: the list's own lock guards the windows.
class HostWindowList : public hx::windows::OnlyOneWindowTLWIL {
public:
    using WindowPtr = hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo>;

    HostWindowList() { RegisterSingleton(); }

    WindowPtr Put(uint32_t handle, int64_t process = 5, uint32_t type = 0, const std::string& title = "Editor")
    {
        WindowPtr window = MakeWindow(handle, process, type, title);
        hx::threading::BasicLock guard(*this);
        mWindows[handle] = window;
        return window;
    }
    void Remove(uint32_t handle)
    {
        hx::threading::BasicLock guard(*this);
        mWindows.erase(handle);
    }
    // Raises the event for the listed window of handle.
    void Raise(uint32_t change, uint32_t handle) { mEvent(Change(change), GetWindow(handle)); }
    void Raise(uint32_t change, const WindowPtr& window) { mEvent(Change(change), window); }

    void GetWindowList(std::list<unsigned int>& ids) const override
    {
        hx::threading::BasicLock guard(*this);
        ids.clear();
        for (const auto& entry : mWindows) {
            ids.push_back(entry.first);
        }
    }
    WindowPtr GetWindow(unsigned int id) const override
    {
        hx::threading::BasicLock guard(*this);
        const auto it = mWindows.find(id);
        return it == mWindows.end() ? WindowPtr() : it->second;
    }
    WindowEvent& GetWindowEvent() override { return mEvent; }

private:
    static hx::windows::TopLevelWindowInfo::WindowChange Change(uint32_t change)
    {
        return static_cast<hx::windows::TopLevelWindowInfo::WindowChange>(change);
    }

    std::map<unsigned int, WindowPtr> mWindows;
    WindowEvent mEvent;
};

// A node that notes each show state it is given ("hide", "shape",
// "content 1"). Under the manager's domain lock, as the callers hold it.
class NotingNode : public service_layer::WindowNodeInterface {
public:
    explicit NotingNode(sl::SerialDomain* domain) : WindowNodeInterface(domain) {}

    uint16_t GetClassId() const override { return 0xE01; }
    const std::string& GetName() const override
    {
        static const std::string name = "class NotingNode";
        return name;
    }
    void Serialize(sl::SerialScatterGather&) const override {}
    void Deserialize(sl::SerialScatterGather&) override {}
    std::ostream& Print(std::ostream& os) const override { return os << "NotingNode\n"; }
    void CapShowShape() override { mShown.push_back("shape"); }
    void CapShowContent(bool show) override { mShown.push_back(show ? "content 1" : "content 0"); }
    void CapHide() override { mShown.push_back("hide"); }

    std::vector<std::string> mShown;
};

// A window manager whose grabbing state, monitor region and nodes the test
// sets, counting every call the host makes. A start or stop sets the state
// as asked unless the test refuses it; the monitor region is clipped to
// mScreen. Any thread: the domain lock guards the counters and the state.
class CountingWindowManager : public service_layer::WindowManagerInterface {
public:
    CountingWindowManager() : WindowManagerInterface(kNoRateLimit) {}
    ~CountingWindowManager() override
    {
        hx::threading::BasicLock guard(GetDomainLock());
        mNodes.clear();
    }

    uint16_t GetClassId() const override { return 0xE02; }
    const std::string& GetName() const override
    {
        static const std::string name = "class CountingWindowManager";
        return name;
    }
    void Serialize(sl::SerialScatterGather&) const override {}
    void Deserialize(sl::SerialScatterGather&) override {}
    uint64_t GetTypeId() const override { return 0xE02; }
    bool Compare(const WindowManagerInterface& other) const override { return &other == this; }

    hx::ErrorID ActivateVisualGrabbing(bool activate, service::applicationsharing::IDesktopSwitching*) override
    {
        hx::threading::BasicLock guard(GetDomainLock());
        Note(activate ? "local start" : "local stop");
        mGrabbing = activate;
        mPaused = false;
        return hx::NoError;
    }
    hx::ErrorID PauseVisualGrabbing(bool pause) override
    {
        hx::threading::BasicLock guard(GetDomainLock());
        Note(pause ? "local pause" : "local resume");
        mPaused = mGrabbing && pause;
        return hx::NoError;
    }
    hx::ErrorID ActivateVisualGrabbingByPeer(bool activate,
                                             service::applicationsharing::IDesktopSwitching* switching) override
    {
        hx::threading::BasicLock guard(GetDomainLock());
        Note(activate ? "peer start" : "peer stop");
        mSwitchingSeen = switching;
        if (mRefusePeer) {
            return hx::sl_WrongState;
        }
        mGrabbing = activate;
        mPaused = false;
        return hx::NoError;
    }
    hx::ErrorID PauseVisualGrabbingByPeer(bool pause) override
    {
        hx::threading::BasicLock guard(GetDomainLock());
        Note(pause ? "peer pause" : "peer resume");
        if (mRefusePeer) {
            return hx::sl_WrongState;
        }
        mPaused = mGrabbing && pause;
        return hx::NoError;
    }
    void SetVisibleMonitorRegion(const hx::Region& region) override
    {
        hx::threading::BasicLock guard(GetDomainLock());
        Note("set region");
        mRegion = region;
        mRegion.AssignIntersect(hx::Region(mScreen));
    }
    bool IsGrabbing() const override { return mGrabbing.load(); }
    bool IsGrabbingPausing() const override { return mPaused.load(); }
    const hx::Region& GetVisibleMonitorRegion() const override { return mRegion; }
    CapturingWindowEvent* GetCapturingWindowEvent() override { return mOffersEvent ? &mEvent : nullptr; }
    service_layer::WindowNodeInterface* GetWindowNode(unsigned int window) override
    {
        hx::threading::BasicLock guard(GetDomainLock());
        ++mNodeLookups;
        const auto found = mNodes.find(window);
        return found == mNodes.end() ? nullptr : found->second.get();
    }

    // A node for the window's handle; under the domain lock.
    NotingNode& AddNode(unsigned int window)
    {
        hx::threading::BasicLock guard(GetDomainLock());
        hx::smart_ptr::Ptr<NotingNode>& node = mNodes[window];
        node = new NotingNode(this);
        return *node;
    }
    std::vector<std::string> Calls() const
    {
        hx::threading::BasicLock guard(GetDomainLock());
        return mCalls;
    }
    // The number of connections to the re-broadcast.
    size_t Listeners() const { return mEvent.observer().GetConnectionCount(); }

    hx::Rect mScreen{0, 0, 1440, 900};
    std::atomic<bool> mGrabbing{false};
    std::atomic<bool> mPaused{false};
    std::atomic<bool> mRefusePeer{false};
    bool mOffersEvent = true;  // set before the host sees the manager
    service::applicationsharing::IDesktopSwitching* mSwitchingSeen = nullptr;
    int mNodeLookups = 0;
    CapturingWindowEvent mEvent;

private:
    // The last calls only: a fuzz target makes millions.
    void Note(const char* call)
    {
        if (mCalls.size() >= 256) {
            mCalls.erase(mCalls.begin(), mCalls.begin() + 128);
        }
        mCalls.push_back(call);
    }

    hx::Region mRegion{hx::Rect(0, 0, 1440, 900)};
    std::vector<std::string> mCalls;
    std::map<unsigned int, hx::smart_ptr::Ptr<NotingNode>> mNodes;
};

// A file object that counts its refreshes instead of reading the disk.
class CountingFile : public service::filesystem::FileRMI {
public:
    void RefreshFlags() override { ++mRefreshes; }
    std::atomic<int> mRefreshes{0};
};

// Hands out one counting file object per path, noting the paths it is
// asked for. Any thread.
class CountingFileSystem : public service::filesystem::FileSystemRMI {
public:
    using FilePtr = hx::smart_ptr::Ptr<service::filesystem::FileRMI>;

    FilePtr GetChildObject(const std::string& path) override { return GetFileObject(path); }
    FilePtr GetFileObject(const std::string& path) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mAsked.push_back(path);
        hx::smart_ptr::Ptr<CountingFile>& file = mFiles[path];
        if (!file) {
            file = new CountingFile();
            file->mNativePath = path;
            if (!mImageAt.empty()) {
                file->mPath = hx::io::Path(mImageAt, true);
            }
        }
        return FilePtr(file.get());
    }
    hx::smart_ptr::Ptr<service::filesystem::IconRMI> GetIconObject(const hx::smart_ptr::Ptr<hx::io::Icon>&) override
    {
        return hx::smart_ptr::Ptr<service::filesystem::IconRMI>();
    }
    void OnIconChanged(hx::smart_ptr::Ptr<service::filesystem::IconRMI>&) override {}
    void OnPathChanged(const std::string&, service::filesystem::FileRMI*) override {}

    std::vector<std::string> Asked()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mAsked;
    }
    hx::smart_ptr::Ptr<CountingFile> File(const std::string& path)
    {
        std::lock_guard<std::mutex> guard(mLock);
        const auto found = mFiles.find(path);
        return found == mFiles.end() ? hx::smart_ptr::Ptr<CountingFile>() : found->second;
    }

    // Where the file objects made from now on lie on disk; none when empty.
    std::string mImageAt;

private:
    std::mutex mLock;
    std::vector<std::string> mAsked;
    std::map<std::string, hx::smart_ptr::Ptr<CountingFile>> mFiles;
};

// A switching service whose state the test sets, counting the host's asks
// and state reads; mOnState runs at each state read, before the answer.
// Any thread.
class PolledSwitching : public service::applicationsharing::IDesktopSwitching {
public:
    int AskUserForAccess() override
    {
        ++mAsks;
        return 0;
    }
    int DisconnectSession(int) override { return 0; }
    int ConnectToSession(int, sl::RPC_Server*& server, int& channel) override
    {
        server = nullptr;
        channel = -2;
        return 0;
    }
    int GetConnectedSession() override { return -1; }
    int GetState() override
    {
        ++mStateReads;
        if (mOnState) {
            mOnState();
        }
        return mState.load();
    }

    std::atomic<int> mState{0};
    std::atomic<int> mAsks{0};
    std::atomic<int> mStateReads{0};
    std::function<void()> mOnState;  // set before the host is made
};

}  // namespace host_test
