#include "graphic/Rectlist.h"

#include "FullLog.h"

namespace hx {

int32_t Rectlist::Area() const
{
    uint32_t sum = 0;
    for (const Rect& r : *this) {
        sum += static_cast<uint32_t>(r.Area());
    }
    return static_cast<int32_t>(sum);
}

std::ostream& operator<<(std::ostream& os, const Rectlist& l)
{
    for (const Rect& r : l) {
        tab(os) << r << std::endl;
    }
    return os;
}

}  // namespace hx
