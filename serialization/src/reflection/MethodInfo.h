#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <type_traits>

#include "ErrorID.h"

namespace sl {

class IExternizable;
class Message;
class SignatureInfo;

// The description of one reflected method: its name, its signature, its
// kind and the bytes of its pointer to member, by which callers that hold a
// pointer to member find the name. Generated records derive from it and
// implement Invoke. Built while its class is described, read-only after.
class MethodInfo {
public:
    // The method kind of mAttributes; also the kinds of address labels.
    enum Attributes : int32_t {
        IS_EVENT = 1,
        IS_REQUEST = 2,
        IS_RESPONSE = 4,
        IS_OTHER = 8,
    };

    // What a call of the method does to its object beyond what its kind
    // says, for the rights of peers: it copies in the original's whole
    // state, or it writes values that the object stores.
    enum class Effect : uint8_t { kByKind, kCopiesState, kWritesProperty };

    // The bytes of a pointer to member or of a function pointer, zero-padded:
    // a pointer to member function is 16 bytes here (address or virtual-table
    // offset, then this-adjustment), a plain function pointer 8.
    using Address = std::array<uint8_t, 16>;

    // Copies count address bytes (at most 16) into the zeroed address.
    MethodInfo(std::string name, int32_t attributes, const SignatureInfo* signature, const void* address,
               size_t count);
    virtual ~MethodInfo() = default;
    MethodInfo(const MethodInfo&) = delete;
    MethodInfo& operator=(const MethodInfo&) = delete;

    // Reads the arguments from the message and calls the method on object
    // (null for a static function); the method's own result is discarded. An
    // argument the message cannot give is the message's error.
    virtual hx::ErrorID Invoke(IExternizable* object, Message& message) const = 0;

    const std::string& GetComment() const;

    static Address ToAddress(const void* bytes, size_t count)
    {
        Address address{};
        if (bytes) {
            std::memcpy(address.data(), bytes, std::min(count, address.size()));
        }
        return address;
    }
    template <class F>
    static Address AddressOf(F function)
    {
        static_assert(std::is_member_function_pointer_v<F> || std::is_function_v<std::remove_pointer_t<F>>,
                      "a method is named by a pointer to member function or a function pointer");
        static_assert(sizeof(F) <= sizeof(Address));
        return ToAddress(&function, sizeof(F));
    }

    std::string mName;
    const SignatureInfo* mSignature;
    Address mAddress;
    int32_t mAttributes;
    Effect mEffect = Effect::kByKind;

protected:
    // Logs and gives the error; out of line, so that the invocations stay
    // small.
    [[gnu::cold, gnu::noinline]] hx::ErrorID InvokedWithoutObject() const;
};

// "static ", result type, blank, name, "( ", argument types separated by
// ", ", then ");".
std::ostream& operator<<(std::ostream& os, const MethodInfo& method);

}  // namespace sl
