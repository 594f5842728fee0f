#include "reflection/SerializationContext.h"

#include "rpc/RPC_Server.h"
#include "reflection/ThreadSpecificSerializationContext.h"
#include "reflection/XmlMessage.h"
#include "graphic/Rect.h"

namespace sl {

SerializationContext::SerializationContext() = default;
SerializationContext::~SerializationContext() = default;

void SerializationContext::Init()
{
    ThreadSpecificSerializationContext::Init();
}

void SerializationContext::Exit()
{
    ThreadSpecificSerializationContext::Exit();
}

hx::smart_ptr::Ptr<RPC_Server> SerializationContext::GetCurrentRPC_Server()
{
    const SerializationContext* context = GetSerializationContext();
    return context->mRpcServers.empty() ? hx::smart_ptr::Ptr<RPC_Server>() : context->mRpcServers.back().mServer;
}

const IExternizable* SerializationContext::GetCurrentParent(const IExternizable* object)
{
    // An object may be in process more than once (invoked, then read): none
    // of its own entries is its container.
    const std::vector<const IExternizable*>& objects = GetSerializationContext()->mCurrentObjects;
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
        if (*it != object) {
            return *it;
        }
    }
    return nullptr;
}

int32_t SerializationContext::GetSender()
{
    const std::vector<int32_t>& senders = GetSerializationContext()->mSenders;
    return senders.empty() ? kNoSender : senders.back();
}

void SerializationContext::PushCurrentRPC_Server(const hx::smart_ptr::Ptr<RPC_Server>& server, bool flag)
{
    mRpcServers.push_back({server, flag});
}

void SerializationContext::PopCurrentRPC_Server()
{
    if (!mRpcServers.empty()) {
        mRpcServers.pop_back();
    }
}

int SerializationContext::HasObjectInParentContextStack(const IExternizable* object) const
{
    for (size_t depth = 0; depth < mCurrentObjects.size(); ++depth) {
        if (mCurrentObjects[mCurrentObjects.size() - 1 - depth] == object) {
            return static_cast<int>(depth);
        }
    }
    return -1;
}

XmlMessage* SerializationContext::PushOutgoingMessage()
{
    if (static_cast<size_t>(mOutgoingMessageDepth) == mOutgoingMessages.size()) {
        mOutgoingMessages.emplace_back(new XmlMessage());
    }
    XmlMessage* message = mOutgoingMessages[static_cast<size_t>(mOutgoingMessageDepth++)].get();
    message->Clear();
    return message;
}

XmlMessage* SerializationContext::PushOutgoingMessage(const AdressLabel* label)
{
    XmlMessage* message = PushOutgoingMessage();
    message->mOutgoingLabel = label;
    return message;
}

void SerializationContext::PopOutgoingMessage()
{
    if (mOutgoingMessageDepth > 0) {
        --mOutgoingMessageDepth;
    }
}

hx::StatBitArray* SerializationContext::PushStatBitArray(int width)
{
    if (mStatBitArrayWidth < width) {
        mStatBitArrayWidth = (width + 63) / 64 * 64;
        mStatBitArrayRows = 1;
    }
    if (static_cast<size_t>(mStatBitArrayDepth) == mStatBitArrays.size()) {
        mStatBitArrays.push_back(std::make_unique<hx::StatBitArray>());
    }
    hx::StatBitArray* bits = mStatBitArrays[static_cast<size_t>(mStatBitArrayDepth++)].get();
    bits->Reset();
    bits->Resize(hx::Point(mStatBitArrayWidth, mStatBitArrayRows));
    return bits;
}

void SerializationContext::PopStatBitArray()
{
    if (mStatBitArrayDepth > 0) {
        --mStatBitArrayDepth;
    }
}

}  // namespace sl
