#pragma once

#include <string>

#include "system/Sessions.h"
#include "SmartPtr.h"

namespace hx {

// A desktop of the user. This platform has one, "Workspace1" (the platform
// stand-in's name), and nothing to select: the selections do nothing and
// report false. Any thread.
class UserDesktop : public smart_ptr::Obj {
public:
    UserDesktop() = default;
    UserDesktop(const UserDesktop&) : smart_ptr::Obj() {}
    UserDesktop& operator=(const UserDesktop&) { return *this; }

    static bool SelectInputDesktop() { return false; }
    static bool SelectCurrentDesktop() { return false; }
    bool Equals(const UserDesktop&) const { return false; }
    static std::string& GetCurrentDesktopName(std::string& name)
    {
        name = platform::CurrentDesktopName();
        return name;
    }
    // Whether the layer timer's thread works on the current desktop; makes
    // the layer timer when there is none yet.
    static bool IsInputDesktopSelected();
};

}  // namespace hx
