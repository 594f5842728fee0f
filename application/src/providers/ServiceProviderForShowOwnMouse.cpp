#include "ServiceProviderForShowOwnMouse.h"

namespace al {

ServiceProviderForShowOwnMouse::ServiceProviderForShowOwnMouse(
    sl::RPC_Server*, hx::smart_ptr::Ptr<service::remote_control::InputControlServer>& input, varno::Handle own)
    : OneDomainProvider(own), mChannel(input)
{
    mChannel.mRecordsLocalPointer = true;
}

hx::ErrorID ServiceProviderForShowOwnMouse::StartSending()
{
    return hx::NoError;
}

hx::ErrorID ServiceProviderForShowOwnMouse::StopSending()
{
    return hx::NoError;
}

hx::ErrorID ServiceProviderForShowOwnMouse::StartReceiving()
{
    return hx::NoError;
}

hx::ErrorID ServiceProviderForShowOwnMouse::StopReceiving()
{
    return hx::NoError;
}

hx::ErrorID ServiceProviderForShowOwnMouse::PauseService(bool pause)
{
    const hx::ErrorID refused = StreamServiceProviderWithoutProperties::PauseService(pause);
    if (refused != hx::NoError) {
        return refused;
    }
    if (pause) {
        mChannel.DisableShowOwnMouse();
    } else {
        mChannel.EnableShowOwnMouse();
    }
    return hx::NoError;
}

}  // namespace al
