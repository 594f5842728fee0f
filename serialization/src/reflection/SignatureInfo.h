#pragma once

#include <cstddef>
#include <vector>

namespace sl {

class Message;
class TypeInfo;

// The result and argument types of one reflected method, in parameter
// order; a parameter's reference and const qualifiers are not part of its
// type. All methods of one pointer-to-member type share one signature, built
// once under the type-creation lock and read-only after.
class SignatureInfo {
public:
    // The most arguments a reflected method takes.
    static constexpr size_t kMaxArguments = 10;

    explicit SignatureInfo(bool isStatic) : mIsStatic(isStatic) {}
    SignatureInfo(const SignatureInfo&) = delete;
    SignatureInfo& operator=(const SignatureInfo&) = delete;

    // Writes the arguments in order with their types' writers, and nothing
    // else: no count, no names, no result. One pointer per argument type.
    template <class... Values>
    void SerializeArgs(Message& message, Values*... values) const
    {
        static_assert(sizeof...(Values) >= 1 && sizeof...(Values) <= kMaxArguments);
        void* const pointers[] = {const_cast<void*>(static_cast<const void*>(values))...};
        SerializeArgs(message, pointers, sizeof...(Values));
    }
    // Reads the arguments in order with their types' readers.
    template <class... Values>
    void DeserializeArgs(Message& message, Values*... values) const
    {
        static_assert(sizeof...(Values) >= 1 && sizeof...(Values) <= kMaxArguments);
        void* const pointers[] = {static_cast<void*>(values)...};
        DeserializeArgs(message, pointers, sizeof...(Values));
    }
    // The same over an array; a count other than the signature's is logged
    // and nothing is written or read.
    void SerializeArgs(Message& message, void* const* values, size_t count) const;
    void DeserializeArgs(Message& message, void* const* values, size_t count) const;

    // The void description for methods without result.
    const TypeInfo* mResultType = nullptr;
    std::vector<const TypeInfo*> mArgumentTypes;
    bool mIsStatic;
};

}  // namespace sl
