#pragma once

// Remotely visible objects and an RPC server for tests: reflected classes
// described the way every reflected class is, which write and read their
// reflected properties as one complex value, and a server that knows its
// objects by path.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "reflection/AdressLabel.h"
#include "rpc/IExternizable.h"
#include "reflection/MethodInfo.h"
#include "reflection/PropertyInfo.h"
#include "rpc/RPC_Server.h"
#include "reflection/RpcCall.h"
#include "reflection/RpcProperty.h"
#include "reflection/SerializationContext.h"
#include "reflection/TypeInfo.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"

namespace sl::test {

// A one-row channel set of width 64 with these channels set.
inline hx::StatBitArray Channels(std::initializer_list<int> channels)
{
    hx::StatBitArray bits;
    bits.Resize(hx::Point(64, 1));
    for (int c : channels) {
        bits.Set(c, 0);
    }
    return bits;
}

// A server for the node of address ("node/"), made with Create and ended
// with Destroy when the holder goes. A root node by default: it sends no
// registration of its own when channels connect.
class TestServer {
public:
    explicit TestServer(const std::string& address, bool rootNode = true, bool sendPing = false)
        : mServer(RPC_Server::Create(address.substr(0, address.size() - 1), rootNode, sendPing))
    {
    }
    ~TestServer() { RPC_Server::Destroy(mServer); }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    void Publish(IExternizable* object) { mServer->AssignObject(object); }
    RPC_Server* operator->() const { return mServer; }
    hx::smart_ptr::Ptr<RPC_Server> Get() const { return hx::smart_ptr::Ptr<RPC_Server>(mServer); }

    RPC_Server* mServer;
};

// Makes the peer on channel a subscriber of object, as a finished
// subscription does; the mask grows in steps of 64 channels.
inline void AddSubscriber(IExternizable& object, int32_t channel)
{
    // Under the object's lock: its timers read the subscribers on their thread.
    hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(&object);
    const int width = std::max(object.mSubscribers.width(), (channel / 64 + 1) * 64);
    object.mSubscribers.Resize(hx::Point(width, 1));
    object.mSubscribers.Set(channel, 0);
}

inline void RemoveSubscriber(IExternizable& object, int32_t channel)
{
    hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(&object);
    object.mSubscribers.Reset(channel, 0);
}

// An object of the base class alone under path, on no server.
inline hx::smart_ptr::Ptr<IExternizable> MakePlainObject(const std::string& path)
{
    hx::smart_ptr::Ptr<IExternizable> object(new IExternizable(hx::Empty{}));
    object->SetPath(path);
    return object;
}

// The properties of the object's class, and its bases' first, in order.
template <class Object>
void WritePropertiesOf(Message& message, const TypeInfo* type, const Object* object)
{
    if (type->mBaseClass) {
        WritePropertiesOf(message, type->mBaseClass, object);
    }
    for (const PropertyInfo* property : type->mPropertyList) {
        property->mType->mSerialize(message, property->GetValueAddress(const_cast<Object*>(object)));
    }
}

template <class Object>
void ReadPropertiesOf(Message& message, const TypeInfo* type, Object* object)
{
    if (type->mBaseClass) {
        ReadPropertiesOf(message, type->mBaseClass, object);
    }
    for (const PropertyInfo* property : type->mPropertyList) {
        property->mType->mDeserialize(property->GetValueAddress(object), message);
    }
}

// A reflected class with properties of several kinds, a child, and methods
// of every kind.
class GadgetServer : public IExternizable {
public:
    GadgetServer() = default;
    explicit GadgetServer(const std::string& path) { SetPathForTest(path); }

    static TypeInfo* GetTypeInfoLocation()
    {
        static TypeInfo* const location = TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
        return location;
    }
    static const TypeInfo* GetStaticTypeInfo()
    {
        static constinit BuildOnce<TypeInfo> once;
        return once.Get(*GetTypeInfoLocation(), [](TypeInfo& type) {
            NameReflectedClass(type);
            type.mCreateClass = &CreateClass_;
            type.AddProperty(&GadgetServer::mInstanceName, "mInstanceName");
            type.AddProperty(&GadgetServer::mLevel, "mLevel");
            type.AddProperty(&GadgetServer::mLabel, "mLabel");
            type.AddProperty(&GadgetServer::mChild, "mChild");
            type.AddMethod(MethodInfo::IS_OTHER, &GadgetServer::Ping, "Ping");
            type.AddMethod(MethodInfo::IS_EVENT, &GadgetServer::OnChangedEvent, "OnChangedEvent");
            type.AddMethod(MethodInfo::IS_REQUEST, &GadgetServer::ResetRequest, "ResetRequest");
            type.AddMethod(MethodInfo::IS_RESPONSE, &GadgetServer::OnResetResponse, "OnResetResponse");
            type.AddMethod(MethodInfo::IS_OTHER, &GadgetServer::Configure, "Configure");
            type.AddMethod(MethodInfo::IS_OTHER, &GadgetServer::Make, "Make");
        });
    }
    const TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }

    Message& Serialize(Message& message) const override
    {
        Message::WriteComplexType scope(message, GetTypeInfo()->mXmlName);
        SerializationContext::GetSerializationContext()->PushCurrentObject(this);
        WritePropertiesOf(message, GetTypeInfo(), this);
        SerializationContext::GetSerializationContext()->mCurrentObjects.pop_back();
        return message;
    }
    Message& Deserialize(Message& message) override
    {
        Message::ReadComplexType scope(message);
        SerializationContext::GetSerializationContext()->PushCurrentObject(this);
        ReadPropertiesOf(message, GetTypeInfo(), this);
        SerializationContext::GetSerializationContext()->mCurrentObjects.pop_back();
        return message;
    }

    static IExternizable* CreateClass_(const std::string& name, bool, uint32_t, uint32_t)
    {
        auto* object = new GadgetServer();
        object->SetPathForTest(name);
        return object;
    }

    void SetPathForTest(const std::string& path)
    {
        mPath = path;
        AdressLabel::SplitPath(mLocation, mInstanceName, path);
    }

    void Ping() { ++mPings; }
    void OnChangedEvent(int level) { mLevel = level; }
    void ResetRequest() { mLevel = 0; }
    void OnResetResponse(hx::ErrorID result) { mResult = result; }
    void Configure(int level, const std::string& label, const std::vector<std::string>& tags)
    {
        mLevel = level;
        mLabel = label;
        mTags = tags;
    }
    static GadgetServer* Make(const std::string&) { return nullptr; }

    int32_t mLevel = 0;
    std::string mLabel;
    hx::smart_ptr::Ptr<GadgetServer> mChild;
    int mPings = 0;
    hx::ErrorID mResult = hx::NoError;
    std::vector<std::string> mTags;
};

// The proxy role of the same remote type.
class GadgetProxy : public GadgetServer {
public:
    static TypeInfo* GetTypeInfoLocation()
    {
        static TypeInfo* const location = TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
        return location;
    }
    static const TypeInfo* GetStaticTypeInfo()
    {
        static constinit BuildOnce<TypeInfo> once;
        return once.Get(*GetTypeInfoLocation(), [](TypeInfo& type) {
            NameReflectedClass(type);
            type.SetBaseClass(GadgetServer::GetStaticTypeInfo());
            type.mCreateClass = &CreateClass_;
        });
    }
    const TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }

    // Takes the life-cycle values as a class's factory does: a relay made
    // with the automatic life cycle ends with its subscription.
    static IExternizable* CreateClass_(const std::string& name, bool autoLifeCycle, uint32_t lifeCycleValue,
                                       uint32_t subscribeRetry)
    {
        auto* object = new GadgetProxy();
        object->SetPathForTest(name);
        object->SetAutotLifeCycle(autoLifeCycle, lifeCycleValue);
        object->SetSubscribeRetry(subscribeRetry);
        return object;
    }
};

}  // namespace sl::test
