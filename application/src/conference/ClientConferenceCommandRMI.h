#pragma once

#include <string>
#include <vector>

#include "ConferenceCommandRMI.h"
#include "ErrorID.h"
#include "reflection/Handle.h"

namespace al {

// The client's command domain: the thirteen calls the server sends go to
// the adapter's receivers, synchronously and in the order of their
// arguments (a handle list as the vector it is); the twenty-seven requests,
// should one arrive, are read and dropped. Built with the adapter, which it
// gives its calls to and does not own; the adapter loses the domain with it.
template <class Adapter>
class ClientConferenceCommandRMI : public ConferenceCommandRMI {
public:
    explicit ClientConferenceCommandRMI(Adapter* adapter) : mAdapter(adapter)
    {
        if (mAdapter) {
            mAdapter->SetConferenceCommandRMI(this);
        }
    }
    ~ClientConferenceCommandRMI() override
    {
        disconnect_all();
        if (mAdapter && mAdapter->GetConferenceCommandRMI() == this) {
            mAdapter->SetConferenceCommandRMI(nullptr);
        }
    }

    void HandleRpcEnterSessionRequest(varno::SessionSettings&, varno::UserInformation&) override {}
    void HandleRpcEnterSessionAnswer(varno::Handle& handle, hx::ErrorID& error) override
    {
        if (mAdapter) {
            mAdapter->OnEnterSessionAnswer(handle, error);
        }
    }
    void HandleRpcRegisterEventHandler(varno::EventId&, bool&) override {}
    void HandleRpcSendSingleHandleEvent(varno::Handle& handle, varno::EventId& event, hx::ErrorID& error) override
    {
        if (mAdapter) {
            mAdapter->OnSingleHandleEvent(handle, event, error);
        }
    }
    void HandleRpcSendDoubleHandleEvent(varno::Handle& handle1, varno::Handle& handle2, varno::Handle& handle3,
                                        varno::EventId& event, hx::ErrorID& error) override
    {
        if (mAdapter) {
            mAdapter->OnDoubleHandleEvent(handle1, handle2, handle3, event, error);
        }
    }
    void HandleRpcQuerySessionInformation() override {}
    void HandleRpcSendSessionInformation(varno::SessionInformation& record, varno::EventId& event,
                                         hx::ErrorID& error) override
    {
        if (mAdapter) {
            mAdapter->OnSessionInformation(record, event, error);
        }
    }
    void HandleRpcCloseSession() override {}
    void HandleRpcCreateRoom(std::string&, varno::Handle&, bool&) override {}
    void HandleRpcCloseRoom(varno::Handle&) override {}
    void HandleRpcQueryRoomInformation(varno::Handle&) override {}
    void HandleRpcSendRoomInformation(varno::Handle& handle, varno::RoomInformation& record, varno::EventId& event,
                                      hx::ErrorID& error) override
    {
        if (mAdapter) {
            mAdapter->OnRoomInformation(handle, record, event, error);
        }
    }
    void HandleRpcRegisterRoomEventHandler(varno::Handle&, varno::EventId&) override {}
    void HandleRpcCreateServicePoint(varno::Handle&, std::string&, varno::ServiceTypeId&, varno::Handle&) override {}
    void HandleRpcSendServicePointType(varno::Handle& handle, varno::ServiceTypeId& serviceType, varno::EventId& event,
                                       hx::ErrorID& error) override
    {
        if (mAdapter) {
            mAdapter->OnServicePointType(handle, serviceType, event, error);
        }
    }
    void HandleRpcCloseServicePoint(varno::Handle&) override {}
    void HandleRpcQueryServicePointInformation(varno::Handle&) override {}
    void HandleRpcSendServicePointInformation(varno::Handle& handle, varno::ServicePointInformation& record,
                                              varno::EventId& event, hx::ErrorID& error) override
    {
        if (mAdapter) {
            mAdapter->OnServicePointInformation(handle, record, event, error);
        }
    }
    void HandleRpcRegisterServicePointEventHandler(varno::Handle&, varno::EventId&) override {}
    void HandleRpcRequestTransferToServicePoint(varno::Handle&, varno::Handle&, varno::Handle&) override {}
    void HandleRpcRequestTransferFromServicePoint(varno::Handle&, varno::Handle&, varno::Handle&) override {}
    void HandleRpcStartTransferConnection(varno::Handle&, varno::Handle&, bool&) override {}
    void HandleRpcNotStartTransfer(varno::Handle&) override {}
    void HandleRpcRequestCancelTransfer(varno::Handle&, varno::Handle&) override {}
    void HandleRpcCancelTransferConnection(varno::Handle&) override {}
    void HandleRpcNotCancelTransfer(varno::Handle&) override {}
    void HandleRpcDownloadBlock(varno::Handle&) override {}
    void HandleRpcRemoveBlock(varno::Handle&) override {}
    void HandleRpcQueryBlockInfo(varno::Handle&) override {}
    void HandleRpcSendBlockInfo(varno::Handle& handle, varno::BlockInformation& record, varno::EventId& event,
                                hx::ErrorID& error) override
    {
        if (mAdapter) {
            mAdapter->OnBlockInfo(handle, record, event, error);
        }
    }
    void HandleRpcQueryAvailableBlocks(varno::Handle&) override {}
    void HandleRpcSendAvailableBlocks(varno::Handle& handle, varno::HandleListWrapper& record, varno::EventId& event,
                                      hx::ErrorID& error) override
    {
        if (mAdapter) {
            mAdapter->OnAvailableBlocks(handle, record, event, error);
        }
    }
    void HandleRpcQueryAllUsers() override {}
    void HandleRpcSendAllUsers(varno::HandleListWrapper& record, varno::EventId& event, hx::ErrorID& error) override
    {
        if (mAdapter) {
            mAdapter->OnAllUsers(record, event, error);
        }
    }
    void HandleRpcQueryUserInformation(varno::Handle&) override {}
    void HandleRpcSendUserInformation(varno::Handle& handle, varno::UserInformation& record, varno::EventId& event,
                                      hx::ErrorID& error) override
    {
        if (mAdapter) {
            mAdapter->OnUserInformation(handle, record, event, error);
        }
    }
    void HandleRpcSendCustomMessage(varno::Handle&, varno::MemoryBlock&) override {}
    void HandleRpcSendMemoryBlock(varno::Handle& handle, varno::MemoryBlock& record, varno::EventId& event,
                                  hx::ErrorID& error) override
    {
        if (mAdapter) {
            mAdapter->OnMemoryBlock(handle, record, event, error);
        }
    }
    void HandleRpcDisconnectUser(varno::Handle&) override {}
    void HandleRpcDoDisconnect(bool& flag) override
    {
        if (mAdapter) {
            mAdapter->OnDoDisconnect(flag);
        }
    }

private:
    Adapter* mAdapter;
};

}  // namespace al
