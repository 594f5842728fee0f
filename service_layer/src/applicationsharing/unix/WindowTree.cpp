#include "WindowTree.h"

#include <list>
#include <optional>

#include "capture/DisplayDescription.h"
#include "FullLog.h"
#include "capture/TopLevelWindowInfoList.h"

namespace service_layer {

namespace {

using TreeLock = hx::threading::BasicLock<>;
using hx::windows::TopLevelWindowInfo;

}  // namespace

WindowTree::WindowTree() = default;

WindowTree::~WindowTree()
{
    // No window event may run while the stacks go.
    disconnect_all();
}

void WindowTree::Init(hx::windows::TopLevelWindowInfoList* list)
{
    TreeLock lock(*this);
    if (!mList) {
        mList = list ? list : hx::windows::TopLevelWindowInfoList::GetDynamicSingleton(mKeptList);
    }
    DisplayDescription::GetDynamicSingletonPtr()->GetVirtualDisplayRgn(mScreen);
    // Events first: a window the list gains after Rebuild read it would
    // otherwise be reported to nobody. Events that arrive meanwhile wait for
    // the lock and find the stacks built.
    if (!mFollowingEvents) {
        mList->GetWindowEvent().connect(this, &WindowTree::WindowEvent);
        mFollowingEvents = true;
    }
    Rebuild();
}

void WindowTree::Rebuild()
{
    TreeLock lock(*this);
    mCurrentStack = nullptr;
    mStacks.clear();
    hx::windows::TopLevelWindowInfoList* list =
        mList ? mList : hx::windows::TopLevelWindowInfoList::GetDynamicSingleton();
    {
        TreeLock listLock(*list);
        std::list<unsigned int> ids;
        list->GetWindowList(ids);
        for (unsigned int id : ids) {
            const hx::smart_ptr::Ptr<TopLevelWindowInfo> window = list->GetWindow(id);
            if (!window) {
                continue;
            }
            StackOf(window->GetDesktopName())
                .Add(window->GetSystemWindowHandle(), window->GetZValue(), window->GetWindowPos(),
                     window->GetWindowRegion());
        }
    }
    SetCurrentDesktop(mCurrentDesktop);
}

VisibilityStack& WindowTree::StackOf(const std::string& desktop)
{
    std::unique_ptr<VisibilityStack>& stack = mStacks[desktop];
    if (!stack) {
        stack = std::make_unique<VisibilityStack>(mScreen);
    }
    return *stack;
}

void WindowTree::CheckStack(const std::string& desktop)
{
    TreeLock lock(*this);
    StackOf(desktop);
}

void WindowTree::SetCurrentDesktop(const std::string& desktop)
{
    TreeLock lock(*this);
    // A copy first: desktop may be the current name itself.
    std::string name(desktop);
    mCurrentStack = &StackOf(name);
    mCurrentDesktop = std::move(name);
}

std::string WindowTree::GetCurrentDesktop() const
{
    TreeLock lock(*this);
    return mCurrentDesktop;
}

void WindowTree::WindowEvent(TopLevelWindowInfo::WindowChange change, hx::smart_ptr::Ptr<TopLevelWindowInfo> window)
{
    if (!window) {
        return;
    }
    std::optional<hx::Region> exposed;
    {
        TreeLock lock(*this);
        VisibilityStack& stack = StackOf(window->GetDesktopName());
        if (change & TopLevelWindowInfo::WindowDestroyed) {
            exposed.emplace();
        }
        ApplyEvent(change, *window, stack, exposed ? &*exposed : nullptr);
    }
    if (exposed) {
        mExposedRegionEvent(*exposed);
    }
}

void WindowTree::ApplyEvent(uint32_t change, const TopLevelWindowInfo& window, VisibilityStack& stack,
                            hx::Region* exposed)
{
    const uint32_t id = window.GetSystemWindowHandle();
    if (change & TopLevelWindowInfo::WindowCreated) {
        stack.Add(id, window.GetZValue(), window.GetWindowPos(), window.GetWindowRegion());
    }
    if (exposed) {
        // Its desktop name may already name another desktop than the one
        // whose stack holds it; left there, it would hide the windows
        // behind it for good.
        if (VisibilityStack* holder = stack.Has(id) ? &stack : HolderOf(id)) {
            // Only a window of the desktop shown leaves a part of the screen.
            if (holder == mCurrentStack) {
                holder->PutVisibility(*exposed, id, false);
            }
            holder->Del(id);
        }
        // No other change applies to a window that is gone.
        return;
    }
    if (change & TopLevelWindowInfo::WindowDesktopChanged) {
        VisibilityStack* old = HolderOf(id);
        if (!old) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "Could not find old VisibilityStack fore Window " << id;
            return;
        }
        old->Del(id);
        stack.Add(id, window.GetZValue(), window.GetWindowPos(), window.GetWindowRegion());
    }
    if ((change & TopLevelWindowInfo::WindowZOrderChanged) && !stack.ChangeZ(id, window.GetZValue())) {
        LogNotInStack(window);
    }
    if ((change & TopLevelWindowInfo::WindowRegionChanged) && !stack.ChangeRegion(id, window.GetWindowRegion())) {
        LogNotInStack(window);
    }
    if ((change & TopLevelWindowInfo::WindowMoved) && !stack.ChangePos(id, window.GetWindowPos())) {
        LogNotInStack(window);
    }
}

VisibilityStack* WindowTree::HolderOf(uint32_t id) const
{
    for (const auto& [name, candidate] : mStacks) {
        if (candidate->Has(id)) {
            return candidate.get();
        }
    }
    return nullptr;
}

void WindowTree::LogNotInStack(const TopLevelWindowInfo& window) const
{
    hx::FullLog(hx::LogError) << HX_LOG_POS << "Window " << window.GetWindowName()
                              << " Desktop: " << window.GetDesktopName()
                              << " seems not in it's Stack. (Current Stack=" << mCurrentDesktop << ")";
}

void WindowTree::PutVisibility(hx::Region& out, unsigned int id, bool local)
{
    TreeLock lock(*this);
    if (!mCurrentStack) {
        out.Clear();
        return;
    }
    mCurrentStack->PutVisibility(out, id, local);
}

bool WindowTree::IsVisible(unsigned int id)
{
    TreeLock lock(*this);
    return mCurrentStack && mCurrentStack->IsVisible(id);
}

void WindowTree::Screen2Window(hx::Region& out, const hx::Region& global, unsigned int id, bool visibleOnly)
{
    TreeLock lock(*this);
    if (mCurrentStack) {
        mCurrentStack->ProjectGlobalToLocal(out, global, id, visibleOnly);
    }
}

void WindowTree::Window2Screen(hx::Region& out, const hx::Region& local, unsigned int id, bool visibleOnly)
{
    TreeLock lock(*this);
    if (mCurrentStack) {
        mCurrentStack->ProjectLocalToGlobal(out, local, id, visibleOnly);
    }
}

void WindowTree::WindowOnScreen(hx::Region& out, unsigned int id, bool visibleOnly)
{
    TreeLock lock(*this);
    if (mCurrentStack) {
        mCurrentStack->ProjectLocalToGlobal(out, mScreen, id, visibleOnly);
    }
}

}  // namespace service_layer
