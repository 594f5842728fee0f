#pragma once

#include <cstdint>
#include <string>

#include "Signal.h"

namespace hx::configuration {

// Named text, integer and pointer properties. Names read
// "access:group:name"; the access part decides what a caller from outside
// the owning component may read and write (internal access skips the rule).
// Every successful set emits its kind's signal with the store and the name;
// receivers read the new value back.
class PropertyStoreInterface {
public:
    using ChangeSignal = hx::delegate::signal2<PropertyStoreInterface*, const std::string&, void, true>;

    PropertyStoreInterface() = default;
    PropertyStoreInterface(const PropertyStoreInterface&) = delete;
    PropertyStoreInterface& operator=(const PropertyStoreInterface&) = delete;
    virtual ~PropertyStoreInterface() = default;

    virtual bool SetPropertyAsString(const std::string& name, const std::string& value, bool internal) = 0;
    virtual bool GetPropertyAsString(const std::string& name, std::string& value, bool internal) const = 0;
    virtual bool SetPropertyAsInt(const std::string& name, int32_t value, bool internal) = 0;
    virtual bool GetPropertyAsInt(const std::string& name, int32_t& value, bool internal) const = 0;
    virtual bool SetPropertyAsPointer(const std::string& name, void* value, bool internal) = 0;
    virtual bool GetPropertyAsPointer(const std::string& name, void*& value, bool internal) const = 0;

    // Declared in this order so that destruction disconnects pointer, then
    // integer, then text receivers.
    ChangeSignal mStringPropertyChanged;
    ChangeSignal mIntPropertyChanged;
    ChangeSignal mPointerPropertyChanged;
};

}  // namespace hx::configuration
