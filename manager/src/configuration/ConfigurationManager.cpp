#include "configuration/ConfigurationManager.h"

#include "corefoundation/Preferences.h"
#include "configuration/Preferences_MacOSX.h"

namespace hx {

ConfigurationManager::ConfigurationManager()
    : ConfigurationManager(std::make_shared<platform::FilePreferences>(
          platform::FilePreferences::DefaultUserDirectory(), platform::FilePreferences::kDefaultSystemDirectory))
{
}

ConfigurationManager::ConfigurationManager(std::shared_ptr<platform::PreferencesStore> store)
    : mRegistryManager(std::make_unique<Preferences_MacOSX>(std::move(store)))
{
    RegisterSingleton();
}

ConfigurationManager::~ConfigurationManager()
{
    mRegistryManager->Flush();
}

}  // namespace hx
