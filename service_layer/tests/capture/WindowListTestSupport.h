#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "capture/TopLevelWindowInfoList.h"
#include "graphic/Region.h"
#include "capture/mac_osx/OnlyOneWindowTLWIL.h"
#include "capture/mac_osx/SingleWindow.h"

namespace capture_test {

// A window whose z value, type bits, desktop and process a test sets.
class TestWindow : public hx::windows::SingleWindow {
public:
    TestWindow(unsigned int id, int32_t z, const hx::Point& pos, const hx::Rect& region, uint32_t type = 0)
        : SingleWindow(id, TopLevelWindowInfoType{type}), mZ(z)
    {
        SetWindowPosition(pos);
        SetWindowRegion(hx::Region(region));
    }
    int32_t GetZValue() const override { return mZ; }
    int64_t GetOwningProcess() const override { return mProcess; }
    void SetZ(int32_t z) { mZ = z; }
    void SetType(uint32_t type) { mType = type; }
    void SetProcess(int64_t process) { mProcess = process; }

private:
    int32_t mZ;
    int64_t mProcess = 1;
};

// A process-wide window list that the test fills and whose event it raises:
// made after the fixture's reset, it becomes the list that
// TopLevelWindowInfoList::GetDynamicSingleton returns until it dies.
// The test's thread changes it.
class TestWindowList : public hx::windows::OnlyOneWindowTLWIL {
public:
    TestWindowList() { RegisterSingleton(); }

    // A window on desktop ("Workspace1", where the platform's window is,
    // unless named).
    hx::smart_ptr::Ptr<TestWindow> Put(unsigned int id, int32_t z, const hx::Point& pos, const hx::Rect& region,
                                       uint32_t type = 0, const std::string& desktop = "Workspace1")
    {
        hx::smart_ptr::Ptr<TestWindow> window(new TestWindow(id, z, pos, region, type));
        window->SetDesktopName(desktop);
        mWindows[id] = window;
        return window;
    }
    void Remove(unsigned int id) { mWindows.erase(id); }
    // Raises the window event for window id.
    void Raise(uint32_t change, unsigned int id)
    {
        mEvent(static_cast<hx::windows::TopLevelWindowInfo::WindowChange>(change),
               hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo>(mWindows.at(id)));
    }
    // Raises the window event with an empty window (the replay brackets).
    void RaiseEmpty(uint32_t change)
    {
        mEvent(static_cast<hx::windows::TopLevelWindowInfo::WindowChange>(change),
               hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo>());
    }

    void GetWindowList(std::list<unsigned int>& ids) const override
    {
        ids.clear();
        for (const auto& entry : mWindows) {
            ids.push_back(entry.first);
        }
    }
    hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> GetWindow(unsigned int id) const override
    {
        const auto it = mWindows.find(id);
        return it == mWindows.end() ? hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo>()
                                    : hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo>(it->second);
    }
    WindowEvent& GetWindowEvent() override { return mEvent; }

private:
    std::map<unsigned int, hx::smart_ptr::Ptr<TestWindow>> mWindows;
    WindowEvent mEvent;
};

}  // namespace capture_test
