#pragma once

#include <list>

#include "Lockable.h"
#include "Signal.h"
#include "SmartPtr.h"
#include "TopLevelWindowInfo.h"

namespace hx::windows {

// The shared top-level windows of the machine, with the event that reports
// their changes. The list operations take no lock of their own: users that
// enumerate the list and then fetch its windows hold the list's lock.
// Counted so that the process-wide list lives on while users hold it.
class TopLevelWindowInfoList : public hx::threading::Lockable, public hx::smart_ptr::Obj {
public:
    using WindowEvent = hx::delegate::signal2<TopLevelWindowInfo::WindowChange,
                                              hx::smart_ptr::Ptr<TopLevelWindowInfo>, void, true>;

    // The process-wide list, created on first use under the global
    // static-object lock; a list made by hand and registered as the
    // singleton comes first.
    static TopLevelWindowInfoList* GetDynamicSingleton();
    // The same, and in keep a count that keeps a list the process made alive
    // after Delete; empty for one made by hand, which belongs to its maker.
    static TopLevelWindowInfoList* GetDynamicSingleton(hx::smart_ptr::Ptr<TopLevelWindowInfoList>& keep);
    // Lets go of the process-wide list, which goes once nobody keeps it; the
    // next GetDynamicSingleton creates a new one. The service layer's
    // release calls it.
    static void Delete();

    virtual ~TopLevelWindowInfoList() = default;

    // ids becomes the identifiers of all windows.
    virtual void GetWindowList(std::list<unsigned int>& ids) const = 0;
    // Empty for an unknown identifier.
    virtual hx::smart_ptr::Ptr<TopLevelWindowInfo> GetWindow(unsigned int id) const = 0;
    virtual WindowEvent& GetWindowEvent() = 0;
    // Looks for the changes named by the WindowChange bits of changes;
    // non-zero when the windows changed.
    virtual int RefreshWindows(int changes, unsigned int) = 0;
};

}  // namespace hx::windows
