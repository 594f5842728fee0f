#include "rpc/PeerRights.h"

#include "FullLog.h"
#include "reflection/MethodInfo.h"
#include "reflection/TypeInfo.h"
#include "replication/QoSBindings.h"
#include "rpc/IExternizable.h"

namespace sl {

namespace {

const char* DescribeRefusal(PeerRights::Call call)
{
    switch (call) {
    case PeerRights::kResponse:
        return "a response is taken only by an object that sent a request on that channel";
    case PeerRights::kEvent:
        return "an event is taken only by an image of that channel's original";
    case PeerRights::kStateCopy:
        return "a state is copied only into an image of that channel's original";
    case PeerRights::kPropertyWrite:
        return "an image takes no writes: its values are its original's";
    default:
        return "not a call a peer may make";
    }
}

}  // namespace

PeerRights::Call PeerRights::CallOf(const MethodInfo& method)
{
    switch (method.mEffect) {
    case MethodInfo::Effect::kCopiesState:
        return kStateCopy;
    case MethodInfo::Effect::kWritesProperty:
        return kPropertyWrite;
    case MethodInfo::Effect::kByKind:
        break;
    }
    if (method.mAttributes & MethodInfo::IS_EVENT) {
        return kEvent;
    }
    if (method.mAttributes & MethodInfo::IS_RESPONSE) {
        return kResponse;
    }
    return kRequest;
}

bool PeerRights::IsMadeByOther(const IExternizable& object, int32_t sender)
{
    return object.mMadeByChannel >= 0 && object.mMadeByChannel != sender;
}

PeerRights::Target PeerRights::TargetOf(const IExternizable& object, int32_t sender)
{
    if (IsMadeByOther(object, sender)) {
        return kMadeByOther;
    }
    bool image = false;
    {
        hx::threading::ReaderLock guard(object);
        image = (object.mSubscribtionState & IExternizable::STATE_NOT_SUBSCRIBED) == 0;
        if (image && object.mBoundChannel == sender) {
            return kImageOfChannel;
        }
    }
    // Asked without the lock: a class's answer may take its own.
    const bool asked = object.HasAskedChannel(sender);
    if (image) {
        return asked ? kImageThatAsked : kImageOfOther;
    }
    return asked ? kOriginalThatAsked : kOriginal;
}

PeerRights::Target PeerRights::TargetOf(const TypeInfo& type)
{
    const auto role = type.mCustomTraits.find(IExternizable::C_BEHAVIOUR_TRAIT);
    const bool callable = role != type.mCustomTraits.end() &&
                          (static_cast<int32_t>(role->second) & (IS_INTERFACE | IS_SERVER | IS_PROXY | IS_CLIENT)) != 0;
    return callable ? kCallableClass : kSystemClass;
}

hx::ErrorID PeerRights::CheckTarget(const IExternizable& object, const MethodInfo& method, int32_t sender)
{
    return CheckCall(object, CallOf(method), method.mName, sender);
}

hx::ErrorID PeerRights::CheckRequest(const IExternizable& object, const char* method, int32_t sender)
{
    return sender < 0 ? hx::NoError : CheckCall(object, kRequest, method, sender);
}

hx::ErrorID PeerRights::CheckCall(const IExternizable& object, Call call, const std::string& method, int32_t sender)
{
    const Target target = TargetOf(object, sender);
    if (Allows(call, target)) {
        return hx::NoError;
    }
    hx::FullLog(hx::LogError) << HX_LOG_POS << "channel " << sender << " may not call " << object.GetPath() << "::"
                              << method << ": "
                              << (target == kMadeByOther ? "the object is a value another channel sent"
                                                         : DescribeRefusal(call));
    return hx::sl_InsufficientRights;
}

bool PeerRights::MayName(const IExternizable& object, int32_t sender)
{
    if (sender < 0 || IsMadeByOther(object, sender)) {
        return false;
    }
    hx::threading::ReaderLock guard(object);
    return object.mBoundChannel == sender || object.mSubscribers.HasChannel(sender) ||
           object.mWeakSubscribers.HasChannel(sender);
}

}  // namespace sl
