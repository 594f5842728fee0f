#include "MyApplication.h"

#include "FullLog.h"
#include "capture/mac_osx/CocoaWindowHelpers.h"

bool MyApplication::IsButtonOrDragEvent(platform::NSInteger type)
{
    switch (type) {
    case 1:   // left mouse down
    case 2:   // left mouse up
    case 3:   // right mouse down
    case 4:   // right mouse up
    case 6:   // left mouse dragged
    case 7:   // right mouse dragged
    case 25:  // other mouse down
    case 26:  // other mouse up
        return true;
    default:
        return false;
    }
}

void MyApplication::sendEvent(const platform::NSEvent& event)
{
    if (IsButtonOrDragEvent(event.type) && service_layer::GetIgnoreMouseEvents()) {
        hx::FullLog(hx::LogVerbose) << "Ignoring mouse event as we think it is self-made\n";
    }
    platform::NSApplication::sendEvent(event);
}
