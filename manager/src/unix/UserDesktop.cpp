#include "unix/UserDesktop.h"

#include "time/LayerTimer.h"

namespace hx {

bool UserDesktop::IsInputDesktopSelected()
{
    std::string current;
    return LayerTimer::GetDynamicSingletonPtr()->GetDesktopName() == GetCurrentDesktopName(current);
}

}  // namespace hx
