#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "corefoundation/Preferences.h"
#include "configuration/PrivateSettingsCipher.h"
#include "configuration/RegistryManager.h"

namespace hx {

// The stored-preferences backend over the application's preferences domain.
// Three option sets: all users, the current user and the command line. A
// stored preference is one key (the option name) with the text of the
// option's arguments, each followed by one blank.
//
// The pass-phrase prefix of encrypted private settings is a deployment
// setting: the any-user preference kPassPhrasePrefixKey, read by Init and
// Reinit; without it the built-in default applies. It never becomes an
// option and is never logged.
//
// Any thread: each option set has its own lock; mLock guards the domain, the
// lookup flags and the cipher.
class Preferences_MacOSX : public RegistryManager {
public:
    static constexpr const char* kMainBundleIdentifier = "hx.client";
    static constexpr const char* kPassPhrasePrefixKey = "PrivateSettingsPassPhrasePrefix";
    static constexpr size_t kMaxPassPhrasePrefixLength = 1024;
    // Lookup flags: preferences before the command line; any user before the
    // current user.
    static constexpr int LOOKUP_PREFERENCES_FIRST = 1;
    static constexpr int LOOKUP_ANY_USER_FIRST = 2;

    explicit Preferences_MacOSX(std::shared_ptr<platform::PreferencesStore> store);
    ~Preferences_MacOSX() override = default;

    // sl_DataContentError when a stored value was unusable: it is skipped
    // with one log line, everything else is taken in.
    ErrorID Init(int argc, char** argv, const char* applicationId, int lookupFlags, const char* anyUserDefaults,
                 const char* currentUserDefaults, const char* extraArguments) override;
    // Reads both preference sets again; the command-line set stays.
    ErrorID Reinit() override;
    // The store writes every value through at once.
    void Flush() override {}
    // hx_WrongParameter when a set refused the declaration.
    ErrorID AddArgument(const char* name, const char* help, int targets, CL_OPTIONS options,
                        const commandLineArgument& a1 = commandLineInterface::gDefaultArg,
                        const commandLineArgument& a2 = commandLineInterface::gDefaultArg,
                        const commandLineArgument& a3 = commandLineInterface::gDefaultArg,
                        const commandLineArgument& a4 = commandLineInterface::gDefaultArg,
                        const commandLineArgument& a5 = commandLineInterface::gDefaultArg,
                        const commandLineArgument& a6 = commandLineInterface::gDefaultArg,
                        const commandLineArgument& a7 = commandLineInterface::gDefaultArg,
                        const commandLineArgument& a8 = commandLineInterface::gDefaultArg,
                        const commandLineArgument& a9 = commandLineInterface::gDefaultArg,
                        const commandLineArgument& a10 = commandLineInterface::gDefaultArg,
                        const commandLineArgument& a11 = commandLineInterface::gDefaultArg) override;
    commandLineInterface* GetCommandLineInterface() override { return &mCommandLineArguments; }
    std::unique_ptr<CL_CLUSTER> GetArgumentList(const char* name, bool createDefault, int index) override;
    // Targets 4 (the command line) store nothing. False for a name that
    // cannot be a key, for unknown target bits, or when the store refused.
    bool SetArgumentList(const char* name, const CL_CLUSTER* cluster, int targets, bool reload) override;
    // Only the entries of the filter are written or read; see
    // FilteredPersistence.cpp.
    bool WriteOutFilteredProperties(configuration::PropertyFilter& filter, int target) override;
    bool ReadInFilteredProperties(configuration::PropertyFilter& filter, int sources) override;

    // The option text of one level: "--key value " per usable preference.
    ErrorID ReadPreferences(platform::PreferenceLevel level, std::string& text);

    std::string EncryptInt(const std::string& name, int32_t value) const;
    std::string EncryptString(const std::string& name, const std::string& text) const;
    bool DecryptInt(const std::string& name, const std::string& text, int32_t& value) const;
    bool DecryptString(const std::string& name, const std::string& text, std::string& plain) const;
    bool EvpDoStringCrypto(bool encrypt, const std::string& name, const std::string& input,
                           std::string& output) const;

    // True for a name that reads back as exactly one long option.
    static bool IsUsableKey(const std::string& name);

private:
    commandLineInterface* SetOf(int level);
    std::string Domain() const;
    configuration::PrivateSettingsCipher Cipher() const;
    ErrorID FillFromLevel(platform::PreferenceLevel level, const char* defaults, bool fallBackToDefaults);
    ErrorID ReadPassPhrasePrefix();

    std::shared_ptr<platform::PreferencesStore> mStore;
    mutable std::mutex mLock;
    std::string mApplicationId;                      // guarded by mLock
    int mLookupFlags = 0;                            // guarded by mLock
    configuration::PrivateSettingsCipher mCipher;   // guarded by mLock
    commandLineInterface mAnyUserArguments;
    commandLineInterface mCurrentUserArguments;
    commandLineInterface mCommandLineArguments;
};

}  // namespace hx
