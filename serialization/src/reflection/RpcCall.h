#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ErrorID.h"
#include "reflection/Message.h"
#include "reflection/MethodInfo.h"
#include "reflection/MethodTraits.h"
#include "reflection/RpcProperty.h"
#include "reflection/SignatureInfo.h"
#include "reflection/TypeInfo.h"

namespace sl {

// The record of one reflected method, generated for its pointer-to-member
// type F (a function pointer type for a static function): the signature,
// shared by all methods of that type, and the invocation that reads the
// arguments from a message and calls the method. The pointer itself is kept
// in the record's address bytes.
template <class List>
struct ValueList;
template <class... A>
struct ValueList<ArgumentList<A...>> {
    using type = ArgumentList<std::remove_cvref_t<A>...>;
};

template <class F>
class RpcCall : public MethodInfo {
public:
    using Traits = MethodTraits<F>;
    // The parameter types as values, as a call's arguments are held.
    using ValueArguments = typename ValueList<typename Traits::Arguments>::type;

    RpcCall(const std::string& name, int32_t attributes, F function)
        : MethodInfo(name, attributes, GetSignature(), &function, sizeof(F))
    {
    }

    // Built once under the type-creation lock: the result's description,
    // then the arguments' from left to right.
    static const SignatureInfo* GetSignature()
    {
        static constinit BuildOnce<SignatureInfo> once;
        static SignatureInfo thisCall(Traits::kIsStatic);
        return once.Get(thisCall, [](SignatureInfo& signature) { Describe(signature, Arguments()); });
    }

    // Default-constructs one value per parameter, reads them in order and,
    // when the message gave them without fault, calls the method with them
    // (its result is dropped). A static function is called without object.
    hx::ErrorID Invoke(IExternizable* object, Message& message) const override
    {
        return InvokeWith(object, message, Arguments());
    }

private:
    using Arguments = typename Traits::Arguments;
    template <class A>
    using Value = std::remove_cvref_t<A>;

    template <class... A>
    static void Describe(SignatureInfo& signature, ArgumentList<A...>)
    {
        signature.mResultType = RpcProperty<Value<typename Traits::Result>>::GetStaticTypeInfo();
        (signature.mArgumentTypes.push_back(RpcProperty<Value<A>>::GetStaticTypeInfo()), ...);
    }

    // A pointer to a value that is no reflected class points at a copy that
    // the read made and its holder owns: here the invocation, which frees it
    // after the call, on every way out.
    struct NotOwned {};
    template <class V>
    static auto OwnRead(const V& value)
    {
        if constexpr (RpcProperty<V>::kKind == rpc_property::Kind::ValuePointer) {
            return std::unique_ptr<const std::remove_pointer_t<V>>(value);
        } else {
            return NotOwned{};
        }
    }

    // Inlined into Invoke: the hop costs a call on every invocation.
    template <class... A>
    [[gnu::always_inline]] hx::ErrorID InvokeWith(IExternizable* object, Message& message, ArgumentList<A...>) const
    {
        F function;
        static_assert(sizeof(function) <= sizeof(mAddress));
        std::memcpy(&function, mAddress.data(), sizeof(function));
        if constexpr (!Traits::kIsStatic) {
            if (!object) {
                return this->InvokedWithoutObject();
            }
        }
        std::tuple<Value<A>...> values;
        return [&]<size_t... I>(std::index_sequence<I...>) {
            if constexpr (sizeof...(A) > 0) {
                mSignature->DeserializeArgs(message, &std::get<I>(values)...);
            }
            [[maybe_unused]] const std::tuple owned{OwnRead(std::get<I>(values))...};
            if (const hx::ErrorID error = message.GetReadError(); error != hx::NoError) {
                return error;
            }
            if constexpr (Traits::kIsStatic) {
                function(std::forward<A>(std::get<I>(values))...);
            } else {
                using Class = typename Traits::Class;
                (static_cast<Class*>(object)->*function)(std::forward<A>(std::get<I>(values))...);
            }
            return hx::NoError;
        }(std::index_sequence_for<A...>());
    }
};

template <class PMF>
const MethodInfo* TypeInfo::AddMethod(int32_t attributes, PMF method, const std::string& name, const char*)
{
    auto record = std::make_unique<const RpcCall<PMF>>(name, attributes, method);
    const MethodInfo* registered = record.get();
    AddMethod(std::unique_ptr<const MethodInfo>(std::move(record)));
    return registered;
}

template <class PMF>
const MethodInfo* TypeInfo::AddPropertyWriteMethod(PMF method, const std::string& name)
{
    auto record = std::make_unique<RpcCall<PMF>>(name, MethodInfo::IS_OTHER, method);
    record->mEffect = MethodInfo::Effect::kWritesProperty;
    const MethodInfo* registered = record.get();
    AddMethod(std::unique_ptr<const MethodInfo>(std::move(record)));
    return registered;
}

}  // namespace sl
