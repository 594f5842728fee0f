#include "TopLevelWindowInfo.h"

namespace hx::windows {

std::ostream& TopLevelWindowInfo::Print(std::ostream& s) const
{
    s << "Window " << GetWindowName() << std::endl;
    s << "\tId:           " << GetSystemWindowHandle() << std::endl;
    s << "\tFilename:     " << GetFileName() << std::endl;
    s << "\tClassname:    " << GetClassName() << std::endl;
    s << "\tAllow Single Capturing: " << (AllowsSingleWindowCapturing() ? 1 : 0) << std::endl;
    s << "\tZValue:       " << GetZValue() << std::endl;
    s << "\tDisplay Area: " << GetDisplayArea() << std::endl;
    s << "\tPosition:     " << GetWindowPos() << std::endl;
    // As a number: the byte itself would put a control character into the line.
    s << "\tTransparency: " << static_cast<unsigned int>(GetTransparency()) << std::endl;
    s << "\tType:         0x" << std::hex << mType << std::dec << std::endl;
    return s;
}

bool TopLevelWindowInfo::IsVisible() const
{
    return GetWindowRegion().NumRects() >= 1;
}

}  // namespace hx::windows
