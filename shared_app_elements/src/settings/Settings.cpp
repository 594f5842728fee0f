#include "Settings.h"

#include "FullLog.h"
#include "system/Keychain.h"

namespace {

// Reads text as a bool the way a stream does: a decimal 0 or 1 after
// leading blanks.
bool ReadBool(const std::string& text, bool& value)
{
    std::istringstream in(text);
    in >> value;
    return !in.fail();
}

}  // namespace

bool Settings::Fetch(const std::string& key, std::string& text, bool& logged) const
{
    logged = false;
    if (key != kPasswordKey) {
        return mBackend->Fetch(key, text);
    }
    std::string password;
    const platform::OSStatus status =
        platform::CurrentKeychain()->FindGenericPassword(kKeychainService, kPasswordKey, password);
    if (status == platform::noErr) {
        text = password;
        return true;
    }
    if (status != platform::errSecItemNotFound) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "The keychain refused to give " << kPasswordKey << " (status "
                                  << status << ")";
        logged = true;
    }
    return false;
}

bool Settings::SetText(const std::string& key, const std::string& text)
{
    if (key != kPasswordKey) {
        return mBackend->Store(key, text);
    }
    const platform::OSStatus status =
        platform::CurrentKeychain()->SetGenericPassword(kKeychainService, kPasswordKey, text);
    if (status != platform::noErr) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "The keychain did not take " << kPasswordKey << " (status " << status
                                  << ")";
        return false;
    }
    return true;
}

bool Settings::IsSet(const std::string& key) const
{
    if (key != kPasswordKey) {
        return mBackend->IsSet(key);
    }
    std::string text;
    bool logged = false;
    return Fetch(key, text, logged);
}

template <>
std::string Settings::Get<std::string>(std::string key) const
{
    std::string text;
    bool logged = false;
    if (!Fetch(key, text, logged)) {
        if (!logged) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "Could not find " << key << " and don't have a default value";
        }
        return std::string();
    }
    // The whole text: names, passwords and commands may hold blanks.
    return text;
}

template <>
bool Settings::Get<bool>(std::string key) const
{
    std::string text;
    bool logged = false;
    if (!Fetch(key, text, logged)) {
        if (!logged) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "Could not find " << key << " and don't have a default value";
        }
        return false;
    }
    bool value = false;
    return ReadBool(text, value) && value;
}

template <>
std::string Settings::Get<std::string>(std::string key, std::string fallback) const
{
    std::string text;
    bool logged = false;
    return Fetch(key, text, logged) ? text : fallback;
}

template <>
bool Settings::Get<bool>(std::string key, bool fallback) const
{
    std::string text;
    bool logged = false;
    bool value = false;
    return Fetch(key, text, logged) && ReadBool(text, value) ? value : fallback;
}

Settings::PasswordRead Settings::ReadSessionPassword(std::string& password) const
{
    std::string text;
    bool logged = false;
    if (Fetch(kPasswordKey, text, logged)) {
        password = text;
        return PasswordRead::Read;
    }
    // Only a refusal is logged; an item that is not there is no password.
    return logged ? PasswordRead::Unreadable : PasswordRead::NotSet;
}
