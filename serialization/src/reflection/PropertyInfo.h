#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace sl {

class TypeInfo;

// The description of one reflected property: its value type, its name and
// where its value lives. Built while its class is described, read-only after.
class PropertyInfo {
public:
    PropertyInfo(std::string name, const TypeInfo* type, uintptr_t locator, const char* comment = nullptr);
    PropertyInfo(const PropertyInfo&) = delete;
    PropertyInfo& operator=(const PropertyInfo&) = delete;

    const std::string& GetComment() const;

    // The value inside object: for a static property (its type IS_STATIC)
    // the locator is the value's own address, otherwise the member's offset.
    void* GetValueAddress(void* object) const;

    const TypeInfo* mType;
    std::string mName;
    uintptr_t mLocator;
};

// The value type's source-code name, a blank, the name and ";".
std::ostream& operator<<(std::ostream& os, const PropertyInfo& property);

}  // namespace sl
