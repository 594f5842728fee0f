#pragma once

#include <sys/types.h>

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "coregraphics/CGGeometry.h"
#include "capture/TopLevelWindowInfo.h"
#include "capture/TopLevelWindowInfoList.h"
#include "capture/mac_osx/SingleWindow.h"

namespace hx::windows {

// One window of the window server as its list last read it: its place and
// size, title, process and its order behind the other windows.
// Threads: the list changes it on the main thread, any thread reads it;
// mLock guards the fields. A getter that answers by reference answers with
// a copy kept for the calling thread, good until that thread calls the same
// getter again (of any window).
class WindowServerWindow : public TopLevelWindowInfo {
public:
    struct State {
        CGRect bounds{};
        std::string name;
        pid_t process = 0;
        int32_t z = 0;
        bool operator==(const State&) const;
    };

    WindowServerWindow(uint32_t id, const State& state, const std::string& desktop);

    // What changed of the window (WindowChange bits, 0 for nothing).
    uint32_t Change(const State& state);
    State Current() const;

    void Update(int) override {}
    void SetSyntheticColor(unsigned int) override {}
    std::string GetFileName() const override { return std::string(); }
    const std::string& GetDesktopName() const override { return mDesktopName; }
    const std::string& GetWindowName() const override;
    const std::string& GetClassName() const override { return mClassName; }
    bool AllowsSingleWindowCapturing() const override { return true; }
    bool IsOwnApplicationWindow() const override;
    bool HasInputFocus() const override { return false; }
    uint8_t GetTransparency() const override { return 0; }
    uint32_t GetSystemWindowHandle() const override { return mId; }
    uint32_t GetOwnerWindow() const override { return 0xFFFFFFFF; }
    int64_t GetOwningProcess() const override;
    int32_t GetOwningThread() const override { return 0; }
    const hx::Region& GetWindowRegion() const override;
    const hx::Point& GetWindowRegionOffset() const override;
    const hx::Point& GetWindowPos() const override;
    uint32_t GetBackgroundColor() const override { return 0; }
    uint32_t GetSyntheticColor() const override { return 0x7F7F7F7F; }
    int32_t GetZValue() const override;
    const hx::Rect& GetDisplayArea() const override;
    // The window server places its windows: the capture side's setters
    // change nothing.
    void SetTransparency(unsigned char) override {}
    void SetClassName(const std::string&) override {}
    void SetDesktopName(const std::string&) override {}
    void SetClientRegion(const hx::Region&) override {}
    void SetWindowRegion(const hx::Region&) override {}
    void SetWindowPosition(const hx::Point&) override {}
    void SetWindowRegionOffset(const hx::Point&) override {}

private:
    const uint32_t mId;
    const std::string mDesktopName;
    const std::string mClassName;
    mutable std::mutex mLock;
    State mState;
};

// The synthetic window of the whole desktop while a real screen is shared:
// its region is the union of the displays, as the list last followed them,
// so a screen that grows or shrinks is captured whole. Any thread reads it,
// the list's refresh changes it; mLock guards the region, and a getter that
// answers by reference answers with a copy kept for the calling thread,
// good until that thread calls the same getter again.
class DesktopWindow : public SingleWindow {
public:
    DesktopWindow();

    const hx::Region& GetWindowRegion() const override;
    const hx::Rect& GetDisplayArea() const override;
    // The displays' union now; false when the region is that already.
    bool FollowDisplays();

private:
    mutable std::mutex mLock;
    hx::Region mRegion;
};

// The process-wide window list while the process shares a real screen:
// the synthetic window of the whole desktop (identifier 1, z value 1) in
// front, through which the screen is captured whole, at its size now, and behind it the
// window server's shown windows, frontmost first with z values -1, -2...
// They are read again whenever the window server announces a change; the
// window event then tells what changed, window by window (0x80: the title).
// Threads: the announcements arrive on the main thread, which raises the
// events after it let go of the list's lock, the desktop's on the thread
// that refreshes the list; readers hold that lock to enumerate.
class WindowServerWindowList : public TopLevelWindowInfoList {
public:
    static constexpr unsigned int kDesktopWindowId = 1;
    static constexpr uint32_t kWindowTitleChanged = 0x80;
    // A window server with more windows shows only this many frontmost.
    static constexpr size_t kMaxWindows = 1024;

    WindowServerWindowList();
    ~WindowServerWindowList() override;
    WindowServerWindowList(const WindowServerWindowList&) = delete;
    WindowServerWindowList& operator=(const WindowServerWindowList&) = delete;

    void GetWindowList(std::list<unsigned int>& ids) const override;
    hx::smart_ptr::Ptr<TopLevelWindowInfo> GetWindow(unsigned int id) const override;
    WindowEvent& GetWindowEvent() override { return mEvent; }
    // Asked for region changes (WindowRegionChanged), the desktop window
    // follows the displays: a new layout is its region change, raised on
    // the calling thread (the capture's meta pass); 1 then, else 0.
    int RefreshWindows(int changes, unsigned int) override;

    // Reads the windows again and raises the events of what changed.
    void Reread();

private:
    struct Event {
        TopLevelWindowInfo::WindowChange change;
        hx::smart_ptr::Ptr<TopLevelWindowInfo> window;
    };
    static void OnWindowsChanged(void* list);
    static std::vector<std::pair<uint32_t, WindowServerWindow::State>> ReadWindowServer();
    std::vector<Event> Apply(const std::vector<std::pair<uint32_t, WindowServerWindow::State>>& windows);

    std::string mDesktopName;
    hx::smart_ptr::Ptr<DesktopWindow> mDesktop;
    // Guarded by the list's lock: frontmost first.
    std::vector<uint32_t> mOrder;
    std::map<uint32_t, hx::smart_ptr::Ptr<WindowServerWindow>> mWindows;
    WindowEvent mEvent;
};

}  // namespace hx::windows
