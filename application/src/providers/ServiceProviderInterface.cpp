#include "ServiceProviderInterface.h"

namespace al {

hx::ErrorID ServiceProviderInterface::PauseService(bool pause)
{
    if (IsInactive()) {
        return hx::vuror_ServiceIsInactive;
    }
    if (IsPaused()) {
        if (pause) {
            return hx::vuror_ServiceAlreadyPaused;
        }
        SetPaused(false);
        return hx::NoError;
    }
    if (!pause) {
        return hx::vuror_ServiceAlreadyRunning;
    }
    SetPaused(true);
    return hx::NoError;
}

void ServiceProviderInterface::Activate()
{
    mServiceState.store(SERVICE_ACTIVE);
}

void ServiceProviderInterface::Deactivate()
{
    mServiceState.store(SERVICE_INACTIVE);
}

bool ServiceProviderInterface::IsPaused() const
{
    return GetServiceState() == SERVICE_PAUSED;
}

bool ServiceProviderInterface::IsInactive() const
{
    return GetServiceState() == SERVICE_INACTIVE;
}

hx::ErrorID StreamServiceProviderWithoutProperties::SetPropertyAsString(const std::string&, const std::string&)
{
    return hx::vuror_NotImplemented;
}

hx::ErrorID StreamServiceProviderWithoutProperties::GetPropertyAsString(const std::string&, std::string&) const
{
    return hx::vuror_NotImplemented;
}

hx::ErrorID StreamServiceProviderWithoutProperties::SetPropertyAsInt(const std::string&, int)
{
    return hx::vuror_NotImplemented;
}

hx::ErrorID StreamServiceProviderWithoutProperties::GetPropertyAsInt(const std::string&, int&) const
{
    return hx::vuror_NotImplemented;
}

}  // namespace al
