#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ErrorID.h"
#include "FullLog.h"
#include "Lockable.h"
#include "replication/SerialArgument.h"
#include "replication/SerialDomain.h"
#include "replication/SerialRemoteCallBase.h"
#include "replication/SerialScatterGather.h"

namespace sl {

// One binary remote call of an owner: bound to a handler method of the
// owner, it writes its arguments into the package of its own send and, on
// the receiving side, reads them into fresh values (numbers 0, strings
// empty, handles unset, pointers empty) and calls the handler with
// references to them. Arguments travel one after the other in the forms of
// SerialArgument, nothing else around them; a call without arguments writes
// nothing. A call's package that cannot give all arguments calls nothing.
// The owner is a replicated object; the call lives in its domain. Sends,
// reads and the handler run under the domain lock.
template <class Owner, SerialRemoteCallBase::AttributeDef Attribute, class... Args>
class SerialRemoteCall : public SerialRemoteCallTemplate<Attribute> {
    static_assert((std::is_same_v<Args, std::decay_t<Args>> && ...), "arguments are named by their value types");

    using Base = SerialRemoteCallTemplate<Attribute>;

public:
    using Handler = void (Owner::*)(Args&...);

    SerialRemoteCall(Owner* owner, Handler handler)
        : Base(owner ? static_cast<Serial*>(owner)->mDomain : nullptr), mHandler(handler), mOwner(owner)
    {
    }

    // Sends the call with these arguments, which are read only while it runs.
    hx::ErrorID Update(int channel, const Args&... args)
    {
        hx::threading::BasicLock guard(this->mDomain ? this->mDomain->GetDomainLock() : nullptr);
        mArgs = std::tuple<const Args*...>(&args...);
        const hx::ErrorID result = Base::Update(channel);
        mArgs = {};
        return result;
    }
    // Sends the call with the arguments mArgs points at.
    using Base::Update;

    // Writes the arguments only in the package of this call's own send.
    void Serialize(SerialScatterGather& package) const override
    {
        SerialDomain* domain = package.mDomain;
        if (!domain || !domain->mSendCallArguments) {
            return;
        }
        domain->mSendCallArguments = false;
        Write(package, mArgs, std::index_sequence_for<Args...>());
    }

    // Reads the arguments only from a package addressed to this call.
    void Deserialize(SerialScatterGather& package) override
    {
        SerialDomain* domain = package.mDomain;
        if (!domain || !domain->mReceiveCallArguments) {
            return;
        }
        domain->mReceiveCallArguments = false;
        std::tuple<Args...> values;
        if (!ReadAll(package, values, std::index_sequence_for<Args...>()) || !mOwner || !mHandler) {
            return;
        }
        Call(values, std::index_sequence_for<Args...>());
    }

    Handler mHandler;
    // Not owned.
    Owner* mOwner;
    // The values of the send in progress; not owned.
    std::tuple<const Args*...> mArgs;

private:
    template <size_t... I>
    static void Write(SerialScatterGather& package, const std::tuple<const Args*...>& values,
                      std::index_sequence<I...>)
    {
        if ((!std::get<I>(values) || ...)) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "remote call on port " << package.mClassId
                                      << " is sent without its argument values";
            package.SetError(hx::hx_WrongParameter);
            return;
        }
        (SerialArgument<Args>::Write(package, *std::get<I>(values)), ...);
    }

    template <size_t... I>
    void Call(std::tuple<Args...>& values, std::index_sequence<I...>)
    {
        (mOwner->*mHandler)(std::get<I>(values)...);
    }

    template <size_t... I>
    static bool ReadAll(SerialScatterGather& package, std::tuple<Args...>& values, std::index_sequence<I...>)
    {
        return (SerialArgument<Args>::Read(package, std::get<I>(values)) && ...) && package.mError == hx::NoError;
    }
};

}  // namespace sl

// The call types by their number of arguments: owner, argument types, attribute.
template <class O, sl::SerialRemoteCallBase::AttributeDef A = sl::SerialRemoteCallBase::PLAIN>
using SerialRemoteCall_0 = sl::SerialRemoteCall<O, A>;
template <class O, class A1, sl::SerialRemoteCallBase::AttributeDef A = sl::SerialRemoteCallBase::PLAIN>
using SerialRemoteCall_1 = sl::SerialRemoteCall<O, A, A1>;
template <class O, class A1, class A2, sl::SerialRemoteCallBase::AttributeDef A = sl::SerialRemoteCallBase::PLAIN>
using SerialRemoteCall_2 = sl::SerialRemoteCall<O, A, A1, A2>;
template <class O, class A1, class A2, class A3,
          sl::SerialRemoteCallBase::AttributeDef A = sl::SerialRemoteCallBase::PLAIN>
using SerialRemoteCall_3 = sl::SerialRemoteCall<O, A, A1, A2, A3>;
template <class O, class A1, class A2, class A3, class A4,
          sl::SerialRemoteCallBase::AttributeDef A = sl::SerialRemoteCallBase::PLAIN>
using SerialRemoteCall_4 = sl::SerialRemoteCall<O, A, A1, A2, A3, A4>;
template <class O, class A1, class A2, class A3, class A4, class A5,
          sl::SerialRemoteCallBase::AttributeDef A = sl::SerialRemoteCallBase::PLAIN>
using SerialRemoteCall_5 = sl::SerialRemoteCall<O, A, A1, A2, A3, A4, A5>;
template <class O, class A1, class A2, class A3, class A4, class A5, class A6,
          sl::SerialRemoteCallBase::AttributeDef A = sl::SerialRemoteCallBase::PLAIN>
using SerialRemoteCall_6 = sl::SerialRemoteCall<O, A, A1, A2, A3, A4, A5, A6>;
template <class O, class A1, class A2, class A3, class A4, class A5, class A6, class A7,
          sl::SerialRemoteCallBase::AttributeDef A = sl::SerialRemoteCallBase::PLAIN>
using SerialRemoteCall_7 = sl::SerialRemoteCall<O, A, A1, A2, A3, A4, A5, A6, A7>;
template <class O, class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8,
          sl::SerialRemoteCallBase::AttributeDef A = sl::SerialRemoteCallBase::PLAIN>
using SerialRemoteCall_8 = sl::SerialRemoteCall<O, A, A1, A2, A3, A4, A5, A6, A7, A8>;
template <class O, class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8, class A9,
          sl::SerialRemoteCallBase::AttributeDef A = sl::SerialRemoteCallBase::PLAIN>
using SerialRemoteCall_9 = sl::SerialRemoteCall<O, A, A1, A2, A3, A4, A5, A6, A7, A8, A9>;
