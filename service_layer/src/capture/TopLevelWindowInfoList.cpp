#include "TopLevelWindowInfoList.h"

#include <mutex>

#include "x11/SharedDisplay.h"
#include "Singleton.h"
#include "capture/mac_osx/OnlyOneWindowTLWIL.h"
#include "capture/mac_osx/WindowServerWindowList.h"

namespace hx::windows {

namespace {

// The list the process made; changed under the static object lock.
hx::smart_ptr::Ptr<TopLevelWindowInfoList> gProcessList;

}  // namespace

TopLevelWindowInfoList* TopLevelWindowInfoList::GetDynamicSingleton()
{
    hx::smart_ptr::Ptr<TopLevelWindowInfoList> keep;
    return GetDynamicSingleton(keep);
}

TopLevelWindowInfoList* TopLevelWindowInfoList::GetDynamicSingleton(hx::smart_ptr::Ptr<TopLevelWindowInfoList>& keep)
{
    std::lock_guard<std::recursive_mutex> guard(hx::StaticObjectLock());
    if (OnlyOneWindowTLWIL* made = OnlyOneWindowTLWIL::GetSingletonPtr()) {
        keep = nullptr;
        return made;
    }
    if (!gProcessList) {
        // A shared screen lists its windows behind the desktop's own; the
        // virtual one has the desktop alone.
        if (platform::SharedDisplay() != platform::SharedDisplayStatus::NotShared) {
            gProcessList = hx::smart_ptr::Ptr<TopLevelWindowInfoList>(new WindowServerWindowList());
        } else {
            gProcessList = hx::smart_ptr::Ptr<TopLevelWindowInfoList>(new OnlyOneWindowTLWIL());
        }
    }
    keep = gProcessList;
    return gProcessList.get();
}

void TopLevelWindowInfoList::Delete()
{
    hx::smart_ptr::Ptr<TopLevelWindowInfoList> released;
    {
        std::lock_guard<std::recursive_mutex> guard(hx::StaticObjectLock());
        released = std::move(gProcessList);
        gProcessList = nullptr;
    }
    // A list made by hand is only forgotten.
    OnlyOneWindowTLWIL::ReleaseSingleton();
}

}  // namespace hx::windows
