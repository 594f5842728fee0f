#include "capture/mac_osx/WindowServerWindowList.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "capture/DisplayDescription.h"
#include "corefoundation/CFString.h"
#include "coregraphics/WindowServer.h"
#include "unix/UserDesktop.h"

namespace hx::windows {

namespace {

int32_t Whole(CGFloat v)
{
    return std::isfinite(v) ? static_cast<int32_t>(std::clamp<double>(v, -1e9, 1e9)) : 0;
}

hx::Rect RectOf(const CGRect& bounds)
{
    const int32_t left = Whole(bounds.origin.x);
    const int32_t top = Whole(bounds.origin.y);
    return hx::Rect(left, top, left + std::max(Whole(bounds.size.width), 0),
                    top + std::max(Whole(bounds.size.height), 0));
}

}  // namespace

bool WindowServerWindow::State::operator==(const State& other) const
{
    return bounds.origin.x == other.bounds.origin.x && bounds.origin.y == other.bounds.origin.y &&
           bounds.size.width == other.bounds.size.width && bounds.size.height == other.bounds.size.height &&
           name == other.name && process == other.process && z == other.z;
}

WindowServerWindow::WindowServerWindow(uint32_t id, const State& state, const std::string& desktop)
    : mId(id), mDesktopName(desktop), mState(state)
{
}

uint32_t WindowServerWindow::Change(const State& state)
{
    std::lock_guard<std::mutex> guard(mLock);
    uint32_t change = 0;
    if (state.bounds.origin.x != mState.bounds.origin.x || state.bounds.origin.y != mState.bounds.origin.y) {
        change |= WindowMoved;
    }
    if (state.bounds.size.width != mState.bounds.size.width || state.bounds.size.height != mState.bounds.size.height) {
        change |= WindowRegionChanged;
    }
    if (state.z != mState.z) {
        change |= WindowZOrderChanged;
    }
    if (state.name != mState.name || state.process != mState.process) {
        change |= WindowServerWindowList::kWindowTitleChanged;
    }
    mState = state;
    return change;
}

WindowServerWindow::State WindowServerWindow::Current() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mState;
}

const std::string& WindowServerWindow::GetWindowName() const
{
    thread_local std::string name;
    std::lock_guard<std::mutex> guard(mLock);
    name = mState.name;
    return name;
}

bool WindowServerWindow::IsOwnApplicationWindow() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mState.process == ::getpid();
}

int64_t WindowServerWindow::GetOwningProcess() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mState.process;
}

const hx::Region& WindowServerWindow::GetWindowRegion() const
{
    thread_local hx::Region region;
    std::lock_guard<std::mutex> guard(mLock);
    const hx::Rect area = RectOf(mState.bounds);
    region = hx::Region(hx::Rect(0, 0, area.Width(), area.Height()));
    return region;
}

const hx::Point& WindowServerWindow::GetWindowRegionOffset() const
{
    static const hx::Point kNoOffset;
    return kNoOffset;
}

const hx::Point& WindowServerWindow::GetWindowPos() const
{
    thread_local hx::Point position;
    std::lock_guard<std::mutex> guard(mLock);
    position = RectOf(mState.bounds).TopLeft();
    return position;
}

int32_t WindowServerWindow::GetZValue() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mState.z;
}

const hx::Rect& WindowServerWindow::GetDisplayArea() const
{
    thread_local hx::Rect area;
    std::lock_guard<std::mutex> guard(mLock);
    area = RectOf(mState.bounds);
    return area;
}

DesktopWindow::DesktopWindow() : mRegion(SingleWindow::GetWindowRegion()) {}

const hx::Region& DesktopWindow::GetWindowRegion() const
{
    thread_local hx::Region region;
    std::lock_guard<std::mutex> guard(mLock);
    region = mRegion;
    return region;
}

const hx::Rect& DesktopWindow::GetDisplayArea() const
{
    thread_local hx::Rect area;
    std::lock_guard<std::mutex> guard(mLock);
    area = mRegion.GetRgnBox();
    return area;
}

bool DesktopWindow::FollowDisplays()
{
    hx::Region now;
    service_layer::DisplayDescription::GetDynamicSingletonPtr()->GetVirtualDisplayRgn(now);
    std::lock_guard<std::mutex> guard(mLock);
    if (now.Equals(mRegion)) {
        return false;
    }
    mRegion = now;
    return true;
}

WindowServerWindowList::WindowServerWindowList() : mDesktop(new DesktopWindow())
{
    hx::UserDesktop::GetCurrentDesktopName(mDesktopName);
    Apply(ReadWindowServer());
    platform::CGSRegisterWindowListCallback(&OnWindowsChanged, this);
}

WindowServerWindowList::~WindowServerWindowList()
{
    platform::CGSUnregisterWindowListCallback(&OnWindowsChanged, this);
}

void WindowServerWindowList::GetWindowList(std::list<unsigned int>& ids) const
{
    ids.clear();
    ids.push_back(kDesktopWindowId);
    ids.insert(ids.end(), mOrder.begin(), mOrder.end());
}

hx::smart_ptr::Ptr<TopLevelWindowInfo> WindowServerWindowList::GetWindow(unsigned int id) const
{
    if (id == kDesktopWindowId) {
        return hx::smart_ptr::Ptr<TopLevelWindowInfo>(mDesktop);
    }
    const auto found = mWindows.find(id);
    return found == mWindows.end() ? hx::smart_ptr::Ptr<TopLevelWindowInfo>()
                                   : hx::smart_ptr::Ptr<TopLevelWindowInfo>(found->second);
}

int WindowServerWindowList::RefreshWindows(int changes, unsigned int)
{
    if ((changes & TopLevelWindowInfo::WindowRegionChanged) == 0 || !mDesktop->FollowDisplays()) {
        return 0;
    }
    mEvent(TopLevelWindowInfo::WindowRegionChanged, hx::smart_ptr::Ptr<TopLevelWindowInfo>(mDesktop));
    return 1;
}

void WindowServerWindowList::OnWindowsChanged(void* list)
{
    static_cast<WindowServerWindowList*>(list)->Reread();
}

void WindowServerWindowList::Reread()
{
    for (const Event& event : Apply(ReadWindowServer())) {
        mEvent(event.change, event.window);
    }
}

std::vector<std::pair<uint32_t, WindowServerWindow::State>> WindowServerWindowList::ReadWindowServer()
{
    const platform::CGSConnectionID self = platform::CGSDefaultConnection();
    int32_t count = 0;
    std::vector<platform::CGSWindowID> ids;
    if (platform::CGSGetOnScreenWindowCount(self, 0, &count) == kCGErrorSuccess && count > 0) {
        ids.resize(std::min<size_t>(static_cast<size_t>(count), kMaxWindows));
        int32_t written = 0;
        if (platform::CGSGetOnScreenWindowList(self, 0, static_cast<int32_t>(ids.size()), ids.data(), &written) !=
            kCGErrorSuccess) {
            written = 0;
        }
        ids.resize(static_cast<size_t>(std::max(written, 0)));
    }
    std::vector<std::pair<uint32_t, WindowServerWindow::State>> windows;
    for (const platform::CGSWindowID id : ids) {
        // a window that went since the list was read is left out
        WindowServerWindow::State state;
        if (id == kDesktopWindowId || platform::CGSGetWindowBounds(self, id, &state.bounds) != kCGErrorSuccess) {
            continue;
        }
        platform::CFStringRef title;
        if (platform::CGSGetWindowProperty(self, id, platform::kCGSWindowTitle, title) == kCGErrorSuccess) {
            state.name = platform::CFStringToUTF8(title);
        }
        platform::CGSConnectionID owner = 0;
        pid_t process = 0;
        if (platform::CGSGetWindowOwner(self, id, &owner) == kCGErrorSuccess &&
            platform::CGSConnectionGetPID(owner, &process, owner) == kCGErrorSuccess) {
            state.process = process;
        }
        state.z = -static_cast<int32_t>(windows.size() + 1);
        windows.emplace_back(id, state);
    }
    return windows;
}

std::vector<WindowServerWindowList::Event> WindowServerWindowList::Apply(
    const std::vector<std::pair<uint32_t, WindowServerWindow::State>>& windows)
{
    hx::threading::BasicLock guard(*this);
    std::vector<Event> gone;
    std::vector<Event> made;
    std::vector<Event> changed;
    std::map<uint32_t, hx::smart_ptr::Ptr<WindowServerWindow>> next;
    std::vector<uint32_t> order;
    for (const auto& [id, state] : windows) {
        order.push_back(id);
        auto known = mWindows.find(id);
        if (known == mWindows.end()) {
            hx::smart_ptr::Ptr<WindowServerWindow> window(new WindowServerWindow(id, state, mDesktopName));
            made.push_back(Event{TopLevelWindowInfo::WindowCreated, hx::smart_ptr::Ptr<TopLevelWindowInfo>(window)});
            next.emplace(id, window);
            continue;
        }
        if (const uint32_t change = known->second->Change(state); change != 0) {
            changed.push_back(
                Event{static_cast<TopLevelWindowInfo::WindowChange>(change), hx::smart_ptr::Ptr<TopLevelWindowInfo>(known->second)});
        }
        next.emplace(id, std::move(known->second));
        mWindows.erase(known);
    }
    for (auto& [id, window] : mWindows) {
        gone.push_back(Event{TopLevelWindowInfo::WindowDestroyed, hx::smart_ptr::Ptr<TopLevelWindowInfo>(window)});
    }
    mWindows = std::move(next);
    mOrder = std::move(order);
    gone.insert(gone.end(), made.begin(), made.end());
    gone.insert(gone.end(), changed.begin(), changed.end());
    return gone;
}

}  // namespace hx::windows
