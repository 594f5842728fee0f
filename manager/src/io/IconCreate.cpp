// Building an icon from the standard file-icon bitmaps needs the bitmap
// loader of the graphics types; this unit is replaced when that arrives.
#include "io/Icon.h"

namespace hx::io {

smart_ptr::Ptr<Icon> Icon::Create(const Path&)
{
    return nullptr;
}

}  // namespace hx::io
