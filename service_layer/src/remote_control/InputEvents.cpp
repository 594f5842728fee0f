#include "remote_control/InputEvents.h"

namespace service_layer::InputEvents {

const std::map<int32_t, std::string> MODIFIERS2String = {
    {rfbNone, "rfbNone"},
    {rfbButton1MaskUp, "rfbButton1MaskUp"},
    {rfbButton2MaskUp, "rfbButton2MaskUp"},
    {rfbButton3MaskUp, "rfbButton3MaskUp"},
    {rfbButton4MaskUp, "rfbButton4MaskUp"},
    {rfbButton1MaskDown, "rfbButton1MaskDown"},
    {rfbButton2MaskDown, "rfbButton2MaskDown"},
    {rfbButton3MaskDown, "rfbButton3MaskDown"},
    {rfbButton4MaskDown, "rfbButton4MaskDown"},
    {rfbLShift, "rfbLShift"},
    {rfbLAlt, "rfbLAlt"},
    {rfbLControl, "rfbLControl"},
    {rfbLSuper, "rfbLSuper"},
    {rfbLHyper, "rfbLHyper"},
    {rfbLMeta, "rfbLMeta"},
    {rfbRShift, "rfbRShift"},
    {rfbRAlt, "rfbRAlt"},
    {rfbRControl, "rfbRControl"},
    {rfbRSuper, "rfbRSuper"},
    {rfbRHyper, "rfbRHyper"},
    {rfbRMeta, "rfbRMeta"},
    {rfbCapsLock, "rfbCapsLock"},
    {rfbShiftLock, "rfbShiftLock"},
    {rfbKeyPressed, "rfbKeyPressed"},
    {rfbKeyReleased, "rfbKeyReleased"},
    {rfbKeyExtended, "rfbKeyExtended"},
    {rfbKeyBlocked, "rfbKeyBlocked"},
    {rfbKeyFromVuror, "rfbKeyFromVuror"},
    {rfbKeyFlags, "rfbKeyFlags"},
    {rfbMouseUpFlags, "rfbMouseUpFlags"},
    {rfbMouseDownFlags, "rfbMouseDownFlags"},
    {rfbMouseFlags, "rfbMouseFlags"},
};

const std::map<int32_t, std::string> MOUSE_SHAPE_NAME2String = {
    {ARROW, "QL_ARROW"},
    {IBEAM, "QL_IBEAM"},
    {WAIT, "QL_WAIT"},
    {CROSS, "QL_CROSS"},
    {UPARROW, "QL_UPARROW"},
    {SIZEALL, "QL_SIZEALL"},
    {APPSTARTING, "QL_APPSTARTING"},
    {SIZENWSE, "QL_SIZENWSE"},
    {SIZENESW, "QL_SIZENESW"},
    {SIZEWE, "QL_SIZEWE"},
    {SIZENS, "QL_SIZENS"},
    {SIZE, "QL_SIZE"},
    {ICON, "QL_ICON"},
    {HAND, "QL_HAND"},
    {HELP, "QL_HELP"},
    {NONE, "QL_NONE"},
};

std::atomic<hx::Point> lastInjectedPosition{hx::Point()};

namespace {

std::ostream& PrintInputName(std::ostream& os, const std::map<int32_t, std::string>& names, const char* typeName,
                             int32_t value)
{
    if (const auto it = names.find(value); it != names.end()) {
        return os << it->second;
    }
    return os << "unknown " << typeName << " id (" << value << ")";
}

}  // namespace

std::ostream& operator<<(std::ostream& os, MODIFIERS value)
{
    return PrintInputName(os, MODIFIERS2String, "MODIFIERS", static_cast<int32_t>(value));
}

std::ostream& operator<<(std::ostream& os, MOUSE_SHAPE_NAME value)
{
    return PrintInputName(os, MOUSE_SHAPE_NAME2String, "MOUSE_SHAPE_NAME", static_cast<int32_t>(value));
}

RemoteKeyEvent& GetRemoteKeyEvent()
{
    static RemoteKeyEvent event;
    return event;
}

RemoteMouseEvent& GetRemoteMouseEvent()
{
    static RemoteMouseEvent event;
    return event;
}

ReceiveInputFocusEvent& GetReceiveInputFocusEvent()
{
    static ReceiveInputFocusEvent event;
    return event;
}

SystemKeyEvent& GetSystemKeyEvent()
{
    static SystemKeyEvent event;
    return event;
}

bool IsRemoteControlling()
{
    hx::delegate::comfort::SignalObserver& slots = GetRemoteKeyEvent().observer();
    if (slots.GetConnectionCount() == 0) {
        return false;
    }
    // The count keeps slots disconnected during a delivery until it ends;
    // only a live one forwards.
    bool live = false;
    slots.Walk([&live](const auto&) { live = true; });
    return live;
}

}  // namespace service_layer::InputEvents
