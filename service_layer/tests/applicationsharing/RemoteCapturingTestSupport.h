#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "support/ReflectedObjects.h"
#include "rpc/RPC_Server.h"
#include "capture/CapturerTestSupport.h"
#include "capture/mac_osx/SingleTopLevelWindowList.h"
#include "applicationsharing/RemoteSystemCapturingClient.h"
#include "applicationsharing/RemoteSystemCapturingServer.h"

namespace remote_capturing_test {

constexpr unsigned int kScreenWindow = service_layer::SingleTopLevelWindowList::kWindowId;
constexpr uint32_t kScreenSeed = 3733;

// The serving process's side of a connection: its RPC server knows the
// capture server's class under the name its peers call it by.
inline void RegisterServerType(sl::RPC_Server& server)
{
    server.GetTypeRepository()->OverwriteType("RemoteSystemCapturingServer",
                                              service_layer::RemoteSystemCapturingServer::GetStaticTypeInfo());
}

// The peer's request that the serving process make the capture server of
// name, sent from the client's RPC server on channel.
inline void RequestCreate(sl::RPC_Server& server, int32_t channel, const std::string& name)
{
    sl::AdressLabel label(channel);
    label.mObjectPath = "RemoteSystemCapturingServer";
    label.mMethodName = "Create";
    server.RemoteInvoke(label, &service_layer::RemoteSystemCapturingServer::Create, name);
}

// A client that tells when its subscription is answered.
class SubscribingClient : public service_layer::RemoteSystemCapturingClient {
public:
    using RemoteSystemCapturingClient::RemoteSystemCapturingClient;
    // Channel signals come on other threads, as to the client.
    ~SubscribingClient() override { disconnect_all(); }
    void OnSubscribe(hx::ErrorID error) override
    {
        IExternizable::OnSubscribe(error);
        if (!mTold) {
            mTold = true;
            mSubscribed.set_value(error);
        }
    }
    std::promise<hx::ErrorID> mSubscribed;
    bool mTold = false;
};

// The capture server of that name at server, or null.
inline service_layer::RemoteSystemCapturingServer* ServerAt(sl::RPC_Server& server, const std::string& name)
{
    return dynamic_cast<service_layer::RemoteSystemCapturingServer*>(server.GetIExternizableInstance(name));
}

}  // namespace remote_capturing_test
