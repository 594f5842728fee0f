#pragma once

#include <sstream>
#include <string>

#include "SettingsBackend.h"

// Typed access to the settings: values are texts, booleans "0" and "1".
// The session password is kept in the keychain, never in the backend.
// Does not own the backend; no lock: one thread at a time.
class Settings {
public:
    // Where the session password is kept.
    static constexpr const char* kPasswordKey = "SessionPassword";
    static constexpr const char* kKeychainService = "hx client";

    explicit Settings(SettingsBackend* backend) : mBackend(backend) {}

    // The stored value; the type's empty value and an error line when the
    // key is not stored.
    template <class T>
    T Get(std::string key) const;
    // The stored value; fallback when the key is not stored or its text
    // does not read as T.
    template <class T>
    T Get(std::string key, T fallback) const;

    template <class T>
    bool Set(const std::string& key, const T& value)
    {
        std::ostringstream text;
        text << value;
        return SetText(key, text.str());
    }

    bool IsSet(const std::string& key) const;

    // How the session password was read: a password that is not set is no
    // password, one that the keychain cannot give is an error (logged).
    enum class PasswordRead { Read, NotSet, Unreadable };
    PasswordRead ReadSessionPassword(std::string& password) const;

private:
    // logged: a refusal of the keychain was logged.
    bool Fetch(const std::string& key, std::string& text, bool& logged) const;
    bool SetText(const std::string& key, const std::string& text);

    SettingsBackend* mBackend;
};

template <>
std::string Settings::Get<std::string>(std::string key) const;
template <>
bool Settings::Get<bool>(std::string key) const;
template <>
std::string Settings::Get<std::string>(std::string key, std::string fallback) const;
template <>
bool Settings::Get<bool>(std::string key, bool fallback) const;
