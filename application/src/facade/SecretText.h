#pragma once

#include "reflection/TypeInfo.h"

namespace varno {

// The description of a text property whose value never leaves the process
// (a password): written as the empty text, read as any text, so the
// vocabulary stays that of a plain text.
const sl::TypeInfo* SecretTextType();

}  // namespace varno
