#pragma once

#include <string>

#include "SmartPtr.h"
#include "transport/ConnectionSettings.h"
#include "transport/ConnectionSettingsManager.h"

namespace varno {

// What the session component asks of the connection detection: the
// process-wide settings manager in the product, a scripted stand-in of the
// same calls in tests. Results come through the signal on whatever thread
// the service answers on, possibly inside requestConnectionSettings.
class DetectionService {
public:
    using ResultSignal = sl::ConnectionSettingsManager::ResultSignal;
    using ProxyLogonCallback = sl::ConnectionSettingsManager::ProxyLogonCallback;
    using ConnectionSettingsCallback = sl::ConnectionSettingsManager::ConnectionSettingsCallback;

    virtual ~DetectionService() = default;

    // The questions a detection may ask, each with its user data.
    virtual void SetCallbacks(ConnectionSettingsCallback settings, void* settingsUser, ProxyLogonCallback logon,
                              void* logonUser) = 0;
    virtual ResultSignal& DetectionFinishedSignal() = 0;
    // Starts one detection for a copy of settings; the key its result comes
    // under.
    virtual std::string requestConnectionSettings(hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS> settings,
                                                  bool force) = 0;
    // The key a request for these settings is answered under, known before
    // the request is made.
    virtual std::string TargetKey(hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS> settings);

    // The product's: the process-wide manager, made on first use.
    static DetectionService& Product();
};

}  // namespace varno
