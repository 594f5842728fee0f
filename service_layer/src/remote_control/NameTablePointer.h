#pragma once

#include <map>
#include <string>

#include "reflection/TypeInfo.h"

namespace service_layer {

// The description of a reflected class's static pointer to one of the
// constant name tables (enumerator value to name): published as the table
// it points at, never read back, since its target is constant.
const sl::TypeInfo* NameTablePointerType();

}  // namespace service_layer
