#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "configuration/PropertyStoreInterface.h"

namespace hx::configuration {

// The in-memory property store. It has no lock: an owner that uses it from
// several threads serialises the calls itself; only the signals may be
// emitted and connected from any thread. Pointer values are not owned.
class MapPropertyStore : public PropertyStoreInterface {
public:
    MapPropertyStore() = default;

    bool SetPropertyAsString(const std::string& name, const std::string& value, bool internal) override;
    bool GetPropertyAsString(const std::string& name, std::string& value, bool internal) const override;
    bool SetPropertyAsInt(const std::string& name, int32_t value, bool internal) override;
    bool GetPropertyAsInt(const std::string& name, int32_t& value, bool internal) const override;
    bool SetPropertyAsPointer(const std::string& name, void* value, bool internal) override;
    bool GetPropertyAsPointer(const std::string& name, void*& value, bool internal) const override;

    // The access part of a name: its text up to the first ':'.
    static std::string AccessPrefix(const std::string& name);
    static bool MayRead(const std::string& name);
    static bool MayWrite(const std::string& name);

private:
    template <class T>
    bool Set(std::map<std::string, T>& map, ChangeSignal& signal, const std::string& name, const T& value,
             bool internal);
    template <class T>
    static bool Get(const std::map<std::string, T>& map, const std::string& name, T& value, bool internal);

protected:
    // Reflected by stores that are also remotely visible objects.
    std::map<std::string, std::string> mStringProperties;
    std::map<std::string, int32_t> mIntProperties;
    std::map<std::string, void*> mPointerProperties;
};

}  // namespace hx::configuration
