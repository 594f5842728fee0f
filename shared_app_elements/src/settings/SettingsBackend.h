#pragma once

#include <string>

// A store of named text values. No lock: one thread at a time.
class SettingsBackend {
public:
    virtual ~SettingsBackend() = default;

    // The value of key; value untouched and false when it is not stored.
    virtual bool Fetch(const std::string& key, std::string& value) const = 0;
    virtual bool Store(const std::string& key, const std::string& value) = 0;
    virtual bool IsSet(const std::string& key) const = 0;
};
