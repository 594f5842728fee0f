#include "reflection/RpcProperty.h"

#include "FullLog.h"
#include "rpc/IExternizable.h"
#include "rpc/PeerRights.h"
#include "rpc/RPC_Server.h"
#include "reflection/SerializationContext.h"
#include "reflection/TypeRepository.h"

namespace sl::rpc_property {

void WriteNullReference(Message& message, const std::string& typeName)
{
    static const std::string none;
    static const std::string null("NULL");
    Message::WriteReference reference(message, typeName, none, null);
}

IExternizable* ResolveReference(Message& message, const std::string& path)
{
    IExternizable* object = GetObjectPtr(path);
    if (!object) {
        return nullptr;
    }
    // A peer names only objects that were published to it.
    const int32_t sender = SerializationContext::GetSender();
    if (sender != SerializationContext::kNoSender && !PeerRights::MayName(*object, sender)) {
        if (message.GetReadError() == hx::NoError) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "channel " << sender << " refers to " << path
                                      << ", which it does not hold";
        }
        message.SetReadError(hx::sl_InsufficientRights);
        return nullptr;
    }
    return object;
}

hx::smart_ptr::Ptr<IExternizable> ResolveHeldReference(Message& message, const std::string& path)
{
    return hx::smart_ptr::Ptr<IExternizable>::IfAlive(ResolveReference(message, path));
}

IExternizable* CreateNamed(Message& message, const std::string& typeName)
{
    const hx::smart_ptr::Ptr<TypeRepository> repository = message.mTypeRepository;
    return repository ? repository->ContextAwareCreate(typeName) : nullptr;
}

void NoteMaker(IExternizable& object)
{
    // Before its state is read: reading a name publishes the object.
    const int32_t sender = SerializationContext::GetSender();
    if (sender >= 0) {
        object.mMadeByChannel = sender;
    }
}

void Discard(IExternizable* object)
{
    // Counted once, so that the count's end deletes it.
    hx::smart_ptr::Ptr<IExternizable> last(object);
}

void SkipValue(Message& message)
{
    Message::ReadComplexType skipped(message);
}

void LogUnknownType(bool writing)
{
    // The texts are the system's own: the writer's names deserialisation.
    hx::FullLog(hx::LogError) << HX_LOG_POS << (writing ? "deserialize unknown data type!" : "serialize unknown data type!");
}

const TypeInfo* AttachValueSerializers(const TypeInfo* type, TypeInfo::SerializeFunction serialize,
                                       TypeInfo::DeserializeFunction deserialize)
{
    if (!type) {
        return type;
    }
    // Readers reach the functions only through records built after this.
    hx::threading::UpgradeReaderLock exclusive(gCreateTypeLock);
    TypeInfo* described = const_cast<TypeInfo*>(type);
    if (!described->mSerialize) {
        described->mSerialize = serialize;
    }
    if (!described->mDeserialize) {
        described->mDeserialize = deserialize;
    }
    return type;
}

}  // namespace sl::rpc_property
