#pragma once

#include <ostream>

namespace sl {

class Message;

// A value that writes itself into a call message and reads itself back.
// Not deleted through this interface.
class ISerializable {
public:
    virtual Message& Serialize(Message& message) const = 0;
    virtual Message& Deserialize(Message& message) = 0;

    // True when both values write the same message: the texts of their
    // packets are equal byte for byte, and then their binary appendices.
    bool Equals(const ISerializable& other) const;

protected:
    ISerializable() = default;
    ISerializable(const ISerializable&) = default;
    ISerializable& operator=(const ISerializable&) = default;
    ~ISerializable() = default;
};

// The value's message as text, then a dump of its binary appendix.
std::ostream& operator<<(std::ostream& os, const ISerializable& value);

}  // namespace sl
