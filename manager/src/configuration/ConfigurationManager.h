#pragma once

#include <memory>

#include "Singleton.h"
#include "configuration/RegistryManager.h"

namespace platform {
class PreferencesStore;
}

namespace hx {

// The process-wide owner of the stored-preferences backend. The start-up
// obtains it through GetDynamicSingletonPtr and calls the backend's Init on
// the main thread before other threads use it.
class ConfigurationManager : public ISingleton<ConfigurationManager> {
public:
    // A backend over the preferences files of the user and the system.
    ConfigurationManager();
    // A backend over the given store (tests and other platforms).
    explicit ConfigurationManager(std::shared_ptr<platform::PreferencesStore> store);
    ~ConfigurationManager() override;

    RegistryManager* GetRegistryManager() const { return mRegistryManager.get(); }

private:
    std::unique_ptr<RegistryManager> mRegistryManager;
};

}  // namespace hx
