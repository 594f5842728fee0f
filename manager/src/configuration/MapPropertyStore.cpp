#include "configuration/MapPropertyStore.h"

namespace hx::configuration {

std::string MapPropertyStore::AccessPrefix(const std::string& name)
{
    return name.substr(0, name.find(':'));
}

bool MapPropertyStore::MayRead(const std::string& name)
{
    const std::string access = AccessPrefix(name);
    return access == "public" || access == "public_wr" || access == "special";
}

bool MapPropertyStore::MayWrite(const std::string& name)
{
    const std::string access = AccessPrefix(name);
    return access == "public_wr" || access == "local_wr" || access == "special";
}

template <class T>
bool MapPropertyStore::Set(std::map<std::string, T>& map, ChangeSignal& signal, const std::string& name,
                           const T& value, bool internal)
{
    if (!internal && !MayWrite(name)) {
        return false;
    }
    map[name] = value;
    // Also when the value did not change.
    signal(this, name);
    return true;
}

template <class T>
bool MapPropertyStore::Get(const std::map<std::string, T>& map, const std::string& name, T& value, bool internal)
{
    if (!internal && !MayRead(name)) {
        return false;
    }
    const auto found = map.find(name);
    if (found == map.end()) {
        return false;
    }
    value = found->second;
    return true;
}

bool MapPropertyStore::SetPropertyAsString(const std::string& name, const std::string& value, bool internal)
{
    return Set(mStringProperties, mStringPropertyChanged, name, value, internal);
}

bool MapPropertyStore::GetPropertyAsString(const std::string& name, std::string& value, bool internal) const
{
    return Get(mStringProperties, name, value, internal);
}

bool MapPropertyStore::SetPropertyAsInt(const std::string& name, int32_t value, bool internal)
{
    return Set(mIntProperties, mIntPropertyChanged, name, value, internal);
}

bool MapPropertyStore::GetPropertyAsInt(const std::string& name, int32_t& value, bool internal) const
{
    return Get(mIntProperties, name, value, internal);
}

bool MapPropertyStore::SetPropertyAsPointer(const std::string& name, void* value, bool internal)
{
    return Set(mPointerProperties, mPointerPropertyChanged, name, value, internal);
}

bool MapPropertyStore::GetPropertyAsPointer(const std::string& name, void*& value, bool internal) const
{
    return Get(mPointerProperties, name, value, internal);
}

}  // namespace hx::configuration
