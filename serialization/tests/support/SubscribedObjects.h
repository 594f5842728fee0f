#pragma once

// Remotely visible classes for the subscription tests: an original whose
// count travels with it and changes by events, and its proxy, both
// described on top of IExternizable's own description.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ErrorID.h"
#include "rpc/IExternizable.h"
#include "reflection/MethodInfo.h"
#include "reflection/RpcCall.h"
#include "reflection/RpcProperty.h"
#include "reflection/TypeInfo.h"

namespace sl::test {

// The original of a remote counter: its count travels with it, changes are
// announced as events, and it runs a private timer.
class CounterServer : public IExternizable {
public:
    CounterServer() = default;
    explicit CounterServer(const std::string& path) : IExternizable(hx::Empty{}) { SetPath(path); }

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
            type.SetBaseClass(IExternizable::GetStaticTypeInfo());
            type.AddProperty(&CounterServer::mCount, "mCount");
            type.AddMethod(MethodInfo::IS_EVENT, &CounterServer::OnCountEvent, "OnCountEvent");
            type.AddMethod(MethodInfo::IS_REQUEST, &CounterServer::ResetRequest, "ResetRequest");
            type.AddMethod(MethodInfo::IS_OTHER, &CounterServer::Ping, "Ping");
        });
    }
    const TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }

    void OnCountEvent(int count) { mCount = count; }
    void ResetRequest() { mCount = 0; }
    void Ping() { ++mPings; }
    void Copy(const IExternizable&) override { ++mCopies; }
    void OnTimerEvent(uint32_t left) override { mTimerCounts.push_back(left); }
    void OnShutDownChannels(int channel, hx::ErrorID error) override { mShutDowns.push_back({channel, error}); }
    using IExternizable::OnShutDownChannels;

    int32_t mCount = 0;
    int mPings = 0;
    int mCopies = 0;
    std::vector<uint32_t> mTimerCounts;
    std::vector<std::pair<int, hx::ErrorID>> mShutDowns;
};

// The image of a counter on another node.
class CounterProxy : public CounterServer {
public:
    using CounterServer::CounterServer;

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
            type.SetBaseClass(CounterServer::GetStaticTypeInfo());
        });
    }
    const TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
};

}  // namespace sl::test
