#pragma once

#include <cstdint>

#include "reflection/Message.h"

namespace sl {

// The settings records' signed 32-bit numbers and enumerations travel as
// unsigned ints: the bits of the signed value, so any value comes back.
template <class T>
void WriteInt32Field(Message& message, T value)
{
    message.WriteUnsignedInt(static_cast<uint32_t>(static_cast<int32_t>(value)));
}

template <class T>
void ReadInt32Field(Message& message, T& value)
{
    uint32_t bits = 0;
    message.ReadUnsignedInt(bits);
    value = static_cast<T>(static_cast<int32_t>(bits));
}

}  // namespace sl
