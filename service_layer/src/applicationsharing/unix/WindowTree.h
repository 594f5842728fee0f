#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Delegate.h"
#include "Lockable.h"
#include "Signal.h"
#include "SmartPtr.h"
#include "capture/TopLevelWindowInfo.h"
#include "capture/TopLevelWindowInfoList.h"
#include "graphic/Region.h"
#include "VisibilityStack.h"

namespace service_layer {

// The visible regions of the shared windows: one visibility stack per
// desktop name, filled from the process-wide window list and kept up to
// date by its window events; questions go to the current desktop's stack.
// The screen region is the virtual display region taken by Init.
// Threads: the capture thread and the interesting window observer ask;
// window events arrive on the thread that raises them. The recursive lock
// (the Lockable base) guards the stacks, the names and the screen; it is
// taken before the window list's lock and before a stack's. The exposed
// region event is raised after the lock is released, so its receivers may
// take locks that are held while they call into the tree.
class WindowTree : public hx::threading::Lockable, public hx::delegate::comfort::CallBack {
public:
    using ExposedRegionEvent = hx::delegate::signal1<const hx::Region&, void, true>;

    WindowTree();
    virtual ~WindowTree();
    WindowTree(const WindowTree&) = delete;
    WindowTree& operator=(const WindowTree&) = delete;

    // Takes the screen region, fills the stacks from list (the process-wide
    // list when none is given, which the tree keeps; a given one must
    // outlive the tree) and follows its events from then on.
    void Init(hx::windows::TopLevelWindowInfoList* list = nullptr);
    // Fills the stacks anew from the window list.
    void Rebuild();
    // Makes an empty stack for desktop unless there is one.
    void CheckStack(const std::string& desktop);
    void SetCurrentDesktop(const std::string& desktop);
    std::string GetCurrentDesktop() const;
    // Slot of the window list's event.
    void WindowEvent(hx::windows::TopLevelWindowInfo::WindowChange change,
                     hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> window);

    // The current stack's answers (see VisibilityStack); before Init, as for
    // an unknown identifier.
    void PutVisibility(hx::Region& out, unsigned int id, bool local);
    bool IsVisible(unsigned int id);
    void Screen2Window(hx::Region& out, const hx::Region& global, unsigned int id, bool visibleOnly);
    void Window2Screen(hx::Region& out, const hx::Region& local, unsigned int id, bool visibleOnly);
    // Window2Screen of the whole screen.
    void WindowOnScreen(hx::Region& out, unsigned int id, bool visibleOnly);

    // Raised with the visible region (screen coordinates) of a window that
    // went away, empty when it was covered or not on the current desktop.
    ExposedRegionEvent mExposedRegionEvent;

private:
    // The lock is held. The stack of desktop, made if missing.
    VisibilityStack& StackOf(const std::string& desktop);
    // The lock is held. With exposed given, the window is destroyed: it goes
    // from the stack that holds it, stack first, whose visible region of it
    // exposed takes when that stack is the current one, and nothing else is
    // applied.
    void ApplyEvent(uint32_t change, const hx::windows::TopLevelWindowInfo& window, VisibilityStack& stack,
                    hx::Region* exposed);
    // The lock is held. The first stack, by desktop name, that holds id;
    // null when none does.
    VisibilityStack* HolderOf(uint32_t id) const;
    void LogNotInStack(const hx::windows::TopLevelWindowInfo& window) const;

    std::map<std::string, std::unique_ptr<VisibilityStack>> mStacks;
    std::string mCurrentDesktop = "(Invalid Init Desktop)";
    VisibilityStack* mCurrentStack = nullptr;
    hx::Region mScreen;
    bool mFollowingEvents = false;
    hx::windows::TopLevelWindowInfoList* mList = nullptr;
    hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfoList> mKeptList;  // the process's list, when mList is it
};

}  // namespace service_layer
