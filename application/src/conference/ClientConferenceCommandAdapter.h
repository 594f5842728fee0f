#pragma once

#include <string>
#include <vector>

#include "ErrorID.h"
#include "facade/ServicePointInformation.h"
#include "facade/SessionRecords.h"
#include "facade/UserInformation.h"
#include "reflection/Handle.h"

namespace al {

class ConferenceCommandRMI;

// The session component's end of the conference-command protocol: the
// requests it sends (Do plus the call name) and the receivers of the
// server's answers and events (On...), which the component implements.
// A request binds its arguments to its call and sends it to every receiver
// of the command domain in one step under the domain lock, so that two
// threads sending the same request do not mix their arguments; it returns
// the send's result, sl_ConnectionClosed (nothing sent) before the domain's
// state has gone to the server or without a domain. Nothing waits for an
// answer: answers arrive later as calls to the receivers, on the thread
// that hands the domain its packages, under the domain lock.
class ClientConferenceCommandAdapter {
public:
    virtual void OnEnterSessionAnswer(varno::Handle, hx::ErrorID&) = 0;
    virtual void OnSingleHandleEvent(varno::Handle&, varno::EventId&, hx::ErrorID&) = 0;
    virtual void OnDoubleHandleEvent(varno::Handle&, varno::Handle&, varno::Handle&, varno::EventId&, hx::ErrorID&) = 0;
    virtual void OnServicePointType(varno::Handle, varno::ServiceTypeId, varno::EventId, hx::ErrorID) = 0;
    virtual void OnSessionInformation(varno::SessionInformation&, varno::EventId&, hx::ErrorID&) = 0;
    virtual void OnRoomInformation(varno::Handle&, varno::RoomInformation&, varno::EventId&, hx::ErrorID&) = 0;
    virtual void OnServicePointInformation(varno::Handle&, varno::ServicePointInformation&, varno::EventId&,
                                           hx::ErrorID&) = 0;
    virtual void OnBlockInfo(varno::Handle&, varno::BlockInformation&, varno::EventId&, hx::ErrorID&) = 0;
    virtual void OnAvailableBlocks(varno::Handle&, std::vector<varno::Handle>&, varno::EventId&, hx::ErrorID&) = 0;
    virtual void OnAllUsers(std::vector<varno::Handle>&, varno::EventId&, hx::ErrorID&) = 0;
    virtual void OnUserInformation(varno::Handle&, varno::UserInformation&, varno::EventId&, hx::ErrorID&) = 0;
    virtual void OnMemoryBlock(varno::Handle&, varno::MemoryBlock&, varno::EventId, hx::ErrorID) = 0;
    virtual void OnDoDisconnect(bool) = 0;

    virtual hx::ErrorID DoEnterSessionRequest(const varno::SessionSettings& settings,
                                              const varno::UserInformation& user);
    virtual hx::ErrorID DoRegisterEventHandler(varno::EventId event, bool flag);
    virtual hx::ErrorID DoQuerySessionInformation();
    virtual hx::ErrorID DoCloseSession();
    virtual hx::ErrorID DoCreateRoom(std::string text, varno::Handle handle, bool flag);
    virtual hx::ErrorID DoCloseRoom(varno::Handle handle);
    virtual hx::ErrorID DoQueryRoomInformation(varno::Handle handle);
    virtual hx::ErrorID DoRegisterRoomEventHandler(varno::Handle handle, varno::EventId event);
    virtual hx::ErrorID DoCreateServicePoint(varno::Handle handle1, std::string text, varno::ServiceTypeId serviceType,
                                             varno::Handle handle2);
    virtual hx::ErrorID DoCloseServicePoint(varno::Handle handle);
    virtual hx::ErrorID DoQueryServicePointInformation(varno::Handle handle);
    virtual hx::ErrorID DoRegisterServicePointEventHandler(varno::Handle handle, varno::EventId event);
    virtual hx::ErrorID DoRequestTransferToServicePoint(varno::Handle handle1, varno::Handle handle2,
                                                        varno::Handle handle3);
    virtual hx::ErrorID DoRequestTransferFromServicePoint(varno::Handle handle1, varno::Handle handle2,
                                                          varno::Handle handle3);
    virtual hx::ErrorID DoStartTransferConnection(varno::Handle handle1, varno::Handle handle2, bool flag);
    virtual hx::ErrorID DoNotStartTransfer(varno::Handle handle);
    virtual hx::ErrorID DoRequestCancelTransfer(varno::Handle handle1, varno::Handle handle2);
    virtual hx::ErrorID DoCancelTransferConnection(varno::Handle handle);
    virtual hx::ErrorID DoNotCancelTransfer(varno::Handle handle);
    virtual hx::ErrorID DoDownloadBlock(varno::Handle handle);
    virtual hx::ErrorID DoRemoveBlock(varno::Handle handle);
    virtual hx::ErrorID DoQueryBlockInfo(varno::Handle handle);
    virtual hx::ErrorID DoQueryAvailableBlocks(varno::Handle handle);
    virtual hx::ErrorID DoQueryAllUsers();
    virtual hx::ErrorID DoQueryUserInformation(varno::Handle handle);
    virtual hx::ErrorID DoSendCustomMessage(varno::Handle handle, varno::MemoryBlock record);
    virtual hx::ErrorID DoDisconnectUser(varno::Handle handle);

    // The domain whose calls the requests send; not owned, null for none.
    void SetConferenceCommandRMI(ConferenceCommandRMI* domain) { mConferenceCommandRMI = domain; }
    ConferenceCommandRMI* GetConferenceCommandRMI() const { return mConferenceCommandRMI; }

protected:
    ClientConferenceCommandAdapter() = default;
    ~ClientConferenceCommandAdapter() = default;

private:
    ConferenceCommandRMI* mConferenceCommandRMI = nullptr;
};

}  // namespace al
