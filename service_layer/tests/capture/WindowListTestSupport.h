#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "TopLevelWindowInfoList.h"
#include "graphic/Region.h"
#include "mac_osx/OnlyOneWindowTLWIL.h"
#include "mac_osx/SingleWindow.h"

namespace capture_test {

// A window whose z value a test sets.
class TestWindow : public hx::windows::SingleWindow {
public:
    TestWindow(unsigned int id, int32_t z, const hx::Point& pos, const hx::Rect& region)
        : SingleWindow(id, TopLevelWindowInfoType{0}), mZ(z)
    {
        SetWindowPosition(pos);
        SetWindowRegion(hx::Region(region));
    }
    int32_t GetZValue() const override { return mZ; }
    void SetZ(int32_t z) { mZ = z; }

private:
    int32_t mZ;
};

// A process-wide window list that the test fills and whose event it raises:
// made after the fixture's reset, it becomes the list that
// TopLevelWindowInfoList::GetDynamicSingleton returns until it dies.
// The test's thread changes it.
class TestWindowList : public hx::windows::OnlyOneWindowTLWIL {
public:
    TestWindowList() { RegisterSingleton(); }

    hx::smart_ptr::Ptr<TestWindow> Put(unsigned int id, int32_t z, const hx::Point& pos, const hx::Rect& region)
    {
        hx::smart_ptr::Ptr<TestWindow> window(new TestWindow(id, z, pos, region));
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
