#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

namespace sl {

// The printed name of an enumeration value from its table of names indexed
// by value; a value outside the table as "unknown <enumName> id (<value>)".
template <size_t N>
std::ostream& WriteEnumName(std::ostream& os, const std::array<const char*, N>& names, const char* enumName,
                            int32_t value)
{
    if (value >= 0 && static_cast<size_t>(value) < N) {
        return os << names[static_cast<size_t>(value)];
    }
    return os << "unknown " << enumName << " id (" << std::to_string(value) << ")";
}

}  // namespace sl
