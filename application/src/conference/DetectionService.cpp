#include "DetectionService.h"

namespace varno {

namespace {

class ManagerDetection : public DetectionService {
public:
    void SetCallbacks(ConnectionSettingsCallback settings, void* settingsUser, ProxyLogonCallback logon,
                      void* logonUser) override
    {
        sl::ConnectionSettingsManager* manager = sl::ConnectionSettingsManager::GetDynamicSingletonPtr();
        // User data first: a detection that runs may read the pair.
        manager->mConnectionSettingsUserData = settingsUser;
        manager->mConnectionSettingsCallback = settings;
        manager->mProxyLogonUserData = logonUser;
        manager->mProxyLogonCallback = logon;
    }
    ResultSignal& DetectionFinishedSignal() override
    {
        return sl::ConnectionSettingsManager::GetDynamicSingletonPtr()->mDetectionResultSignal;
    }
    std::string requestConnectionSettings(hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS> settings, bool force) override
    {
        return sl::ConnectionSettingsManager::GetDynamicSingletonPtr()->requestConnectionSettings(settings, force);
    }
};

}  // namespace

std::string DetectionService::TargetKey(hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS> settings)
{
    return sl::ConnectionSettingsManager::buildTargetString(settings);
}

DetectionService& DetectionService::Product()
{
    static ManagerDetection product;
    return product;
}

}  // namespace varno
