#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "facade/ConferenceWireForms.h"
#include "ErrorID.h"
#include "FullLog.h"
#include "facade/ServicePointInformation.h"
#include "facade/SessionRecords.h"
#include "facade/UserInformation.h"
#include "reflection/ClassVersion.h"
#include "reflection/Handle.h"
#include "replication/Serial.h"
#include "replication/SerialArgument.h"
#include "replication/SerialDomain.h"
#include "replication/SerialRemoteCall.h"
#include "replication/SerialScatterGather.h"

namespace al {

class ConferenceCommandRMI;

// One call of the conference-command protocol: a plain remote call of the
// command domain, delivered to its handler operation there. A received call
// that cannot give all its arguments calls nothing (the package reader logs
// it); bytes after the last argument are logged and ignored.
template <class... Args>
class ConferenceCall : public sl::SerialRemoteCall<ConferenceCommandRMI, sl::SerialRemoteCallBase::PLAIN, Args...> {
    using Base = sl::SerialRemoteCall<ConferenceCommandRMI, sl::SerialRemoteCallBase::PLAIN, Args...>;

public:
    using Base::Base;

    void Deserialize(sl::SerialScatterGather& package) override
    {
        const bool addressed = package.mDomain && package.mDomain->mReceiveCallArguments;
        Base::Deserialize(package);
        if (addressed && package.mError == hx::NoError && package.size() != 0) {
            hx::FullLog(hx::LogWarning) << HX_LOG_POS << package.size() << " bytes after the arguments of call "
                                        << this->mReceiveId << " on port " << package.mClassId << " ignored";
        }
    }
};

// The control channel between the session component and the session
// server: one serial domain ("class ConferenceCommandRMI", port 0x2077)
// holding forty remote calls, which are its state, written and read in call
// order so that call n is member n + 1 on both ends. Each end implements
// the forty handlers; a call's handler runs on the thread that hands the
// domain its packages, under the domain lock, which also guards every send.
// Peers cannot create the domain by its class id.
class ConferenceCommandRMI : public sl::SerialDomain {
public:
    static constexpr const char* kClassName = "class ConferenceCommandRMI";
    static constexpr const char* kRevision = "$Revision: 1.3 $";
    static constexpr size_t kCallCount = 40;

    // The call numbers.
    enum CallNumber : uint32_t {
        kEnterSessionRequest = 0,
        kEnterSessionAnswer = 1,
        kRegisterEventHandler = 2,
        kSendSingleHandleEvent = 3,
        kSendDoubleHandleEvent = 4,
        kQuerySessionInformation = 5,
        kSendSessionInformation = 6,
        kCloseSession = 7,
        kCreateRoom = 8,
        kCloseRoom = 9,
        kQueryRoomInformation = 10,
        kSendRoomInformation = 11,
        kRegisterRoomEventHandler = 12,
        kCreateServicePoint = 13,
        kSendServicePointType = 14,
        kCloseServicePoint = 15,
        kQueryServicePointInformation = 16,
        kSendServicePointInformation = 17,
        kRegisterServicePointEventHandler = 18,
        kRequestTransferToServicePoint = 19,
        kRequestTransferFromServicePoint = 20,
        kStartTransferConnection = 21,
        kNotStartTransfer = 22,
        kRequestCancelTransfer = 23,
        kCancelTransferConnection = 24,
        kNotCancelTransfer = 25,
        kDownloadBlock = 26,
        kRemoveBlock = 27,
        kQueryBlockInfo = 28,
        kSendBlockInfo = 29,
        kQueryAvailableBlocks = 30,
        kSendAvailableBlocks = 31,
        kQueryAllUsers = 32,
        kSendAllUsers = 33,
        kQueryUserInformation = 34,
        kSendUserInformation = 35,
        kSendCustomMessage = 36,
        kSendMemoryBlock = 37,
        kDisconnectUser = 38,
        kDoDisconnect = 39,
    };

    ConferenceCommandRMI();
    ~ConferenceCommandRMI() override;

    static sl::Serial* CreateObject(sl::SerialDomain*) { return nullptr; }

    uint16_t GetClassId() const override { return ConferenceCommandRMI_fullId.mClassId; }
    const std::string& GetName() const override { return ConferenceCommandRMI_fullId.mName; }
    const sl::ClassVersion& GetClassVersion() const override { return objVersion; }
    void Serialize(sl::SerialScatterGather& package) const override;
    void Deserialize(sl::SerialScatterGather& package) override;

    virtual void HandleRpcEnterSessionRequest(varno::SessionSettings&, varno::UserInformation&) = 0;
    virtual void HandleRpcEnterSessionAnswer(varno::Handle&, hx::ErrorID&) = 0;
    virtual void HandleRpcRegisterEventHandler(varno::EventId&, bool&) = 0;
    virtual void HandleRpcSendSingleHandleEvent(varno::Handle&, varno::EventId&, hx::ErrorID&) = 0;
    virtual void HandleRpcSendDoubleHandleEvent(varno::Handle&, varno::Handle&, varno::Handle&, varno::EventId&,
                                                hx::ErrorID&) = 0;
    virtual void HandleRpcQuerySessionInformation() = 0;
    virtual void HandleRpcSendSessionInformation(varno::SessionInformation&, varno::EventId&, hx::ErrorID&) = 0;
    virtual void HandleRpcCloseSession() = 0;
    virtual void HandleRpcCreateRoom(std::string&, varno::Handle&, bool&) = 0;
    virtual void HandleRpcCloseRoom(varno::Handle&) = 0;
    virtual void HandleRpcQueryRoomInformation(varno::Handle&) = 0;
    virtual void HandleRpcSendRoomInformation(varno::Handle&, varno::RoomInformation&, varno::EventId&,
                                              hx::ErrorID&) = 0;
    virtual void HandleRpcRegisterRoomEventHandler(varno::Handle&, varno::EventId&) = 0;
    virtual void HandleRpcCreateServicePoint(varno::Handle&, std::string&, varno::ServiceTypeId&, varno::Handle&) = 0;
    virtual void HandleRpcSendServicePointType(varno::Handle&, varno::ServiceTypeId&, varno::EventId&,
                                               hx::ErrorID&) = 0;
    virtual void HandleRpcCloseServicePoint(varno::Handle&) = 0;
    virtual void HandleRpcQueryServicePointInformation(varno::Handle&) = 0;
    virtual void HandleRpcSendServicePointInformation(varno::Handle&, varno::ServicePointInformation&, varno::EventId&,
                                                      hx::ErrorID&) = 0;
    virtual void HandleRpcRegisterServicePointEventHandler(varno::Handle&, varno::EventId&) = 0;
    virtual void HandleRpcRequestTransferToServicePoint(varno::Handle&, varno::Handle&, varno::Handle&) = 0;
    virtual void HandleRpcRequestTransferFromServicePoint(varno::Handle&, varno::Handle&, varno::Handle&) = 0;
    virtual void HandleRpcStartTransferConnection(varno::Handle&, varno::Handle&, bool&) = 0;
    virtual void HandleRpcNotStartTransfer(varno::Handle&) = 0;
    virtual void HandleRpcRequestCancelTransfer(varno::Handle&, varno::Handle&) = 0;
    virtual void HandleRpcCancelTransferConnection(varno::Handle&) = 0;
    virtual void HandleRpcNotCancelTransfer(varno::Handle&) = 0;
    virtual void HandleRpcDownloadBlock(varno::Handle&) = 0;
    virtual void HandleRpcRemoveBlock(varno::Handle&) = 0;
    virtual void HandleRpcQueryBlockInfo(varno::Handle&) = 0;
    virtual void HandleRpcSendBlockInfo(varno::Handle&, varno::BlockInformation&, varno::EventId&, hx::ErrorID&) = 0;
    virtual void HandleRpcQueryAvailableBlocks(varno::Handle&) = 0;
    virtual void HandleRpcSendAvailableBlocks(varno::Handle&, varno::HandleListWrapper&, varno::EventId&,
                                              hx::ErrorID&) = 0;
    virtual void HandleRpcQueryAllUsers() = 0;
    virtual void HandleRpcSendAllUsers(varno::HandleListWrapper&, varno::EventId&, hx::ErrorID&) = 0;
    virtual void HandleRpcQueryUserInformation(varno::Handle&) = 0;
    virtual void HandleRpcSendUserInformation(varno::Handle&, varno::UserInformation&, varno::EventId&,
                                              hx::ErrorID&) = 0;
    virtual void HandleRpcSendCustomMessage(varno::Handle&, varno::MemoryBlock&) = 0;
    virtual void HandleRpcSendMemoryBlock(varno::Handle&, varno::MemoryBlock&, varno::EventId&, hx::ErrorID&) = 0;
    virtual void HandleRpcDisconnectUser(varno::Handle&) = 0;
    virtual void HandleRpcDoDisconnect(bool&) = 0;

    static const sl::Serial::FullId ConferenceCommandRMI_fullId;
    static const sl::ClassVersion objVersion;

    ConferenceCall<varno::SessionSettings, varno::UserInformation> mEnterSessionRequest;
    ConferenceCall<varno::Handle, hx::ErrorID> mEnterSessionAnswer;
    ConferenceCall<varno::EventId, bool> mRegisterEventHandler;
    ConferenceCall<varno::Handle, varno::EventId, hx::ErrorID> mSendSingleHandleEvent;
    ConferenceCall<varno::Handle, varno::Handle, varno::Handle, varno::EventId, hx::ErrorID> mSendDoubleHandleEvent;
    ConferenceCall<> mQuerySessionInformation;
    ConferenceCall<varno::SessionInformation, varno::EventId, hx::ErrorID> mSendSessionInformation;
    ConferenceCall<> mCloseSession;
    ConferenceCall<std::string, varno::Handle, bool> mCreateRoom;
    ConferenceCall<varno::Handle> mCloseRoom;
    ConferenceCall<varno::Handle> mQueryRoomInformation;
    ConferenceCall<varno::Handle, varno::RoomInformation, varno::EventId, hx::ErrorID> mSendRoomInformation;
    ConferenceCall<varno::Handle, varno::EventId> mRegisterRoomEventHandler;
    ConferenceCall<varno::Handle, std::string, varno::ServiceTypeId, varno::Handle> mCreateServicePoint;
    ConferenceCall<varno::Handle, varno::ServiceTypeId, varno::EventId, hx::ErrorID> mSendServicePointType;
    ConferenceCall<varno::Handle> mCloseServicePoint;
    ConferenceCall<varno::Handle> mQueryServicePointInformation;
    ConferenceCall<varno::Handle, varno::ServicePointInformation, varno::EventId, hx::ErrorID>
        mSendServicePointInformation;
    ConferenceCall<varno::Handle, varno::EventId> mRegisterServicePointEventHandler;
    ConferenceCall<varno::Handle, varno::Handle, varno::Handle> mRequestTransferToServicePoint;
    ConferenceCall<varno::Handle, varno::Handle, varno::Handle> mRequestTransferFromServicePoint;
    ConferenceCall<varno::Handle, varno::Handle, bool> mStartTransferConnection;
    ConferenceCall<varno::Handle> mNotStartTransfer;
    ConferenceCall<varno::Handle, varno::Handle> mRequestCancelTransfer;
    ConferenceCall<varno::Handle> mCancelTransferConnection;
    ConferenceCall<varno::Handle> mNotCancelTransfer;
    ConferenceCall<varno::Handle> mDownloadBlock;
    ConferenceCall<varno::Handle> mRemoveBlock;
    ConferenceCall<varno::Handle> mQueryBlockInfo;
    ConferenceCall<varno::Handle, varno::BlockInformation, varno::EventId, hx::ErrorID> mSendBlockInfo;
    ConferenceCall<varno::Handle> mQueryAvailableBlocks;
    ConferenceCall<varno::Handle, varno::HandleListWrapper, varno::EventId, hx::ErrorID> mSendAvailableBlocks;
    ConferenceCall<> mQueryAllUsers;
    ConferenceCall<varno::HandleListWrapper, varno::EventId, hx::ErrorID> mSendAllUsers;
    ConferenceCall<varno::Handle> mQueryUserInformation;
    ConferenceCall<varno::Handle, varno::UserInformation, varno::EventId, hx::ErrorID> mSendUserInformation;
    ConferenceCall<varno::Handle, varno::MemoryBlock> mSendCustomMessage;
    ConferenceCall<varno::Handle, varno::MemoryBlock, varno::EventId, hx::ErrorID> mSendMemoryBlock;
    ConferenceCall<varno::Handle> mDisconnectUser;
    ConferenceCall<bool> mDoDisconnect;

private:
    // The calls in call order.
    template <class Self, class F>
    static void ForEachCall(Self& self, F&& f)
    {
        f(self.mEnterSessionRequest);
        f(self.mEnterSessionAnswer);
        f(self.mRegisterEventHandler);
        f(self.mSendSingleHandleEvent);
        f(self.mSendDoubleHandleEvent);
        f(self.mQuerySessionInformation);
        f(self.mSendSessionInformation);
        f(self.mCloseSession);
        f(self.mCreateRoom);
        f(self.mCloseRoom);
        f(self.mQueryRoomInformation);
        f(self.mSendRoomInformation);
        f(self.mRegisterRoomEventHandler);
        f(self.mCreateServicePoint);
        f(self.mSendServicePointType);
        f(self.mCloseServicePoint);
        f(self.mQueryServicePointInformation);
        f(self.mSendServicePointInformation);
        f(self.mRegisterServicePointEventHandler);
        f(self.mRequestTransferToServicePoint);
        f(self.mRequestTransferFromServicePoint);
        f(self.mStartTransferConnection);
        f(self.mNotStartTransfer);
        f(self.mRequestCancelTransfer);
        f(self.mCancelTransferConnection);
        f(self.mNotCancelTransfer);
        f(self.mDownloadBlock);
        f(self.mRemoveBlock);
        f(self.mQueryBlockInfo);
        f(self.mSendBlockInfo);
        f(self.mQueryAvailableBlocks);
        f(self.mSendAvailableBlocks);
        f(self.mQueryAllUsers);
        f(self.mSendAllUsers);
        f(self.mQueryUserInformation);
        f(self.mSendUserInformation);
        f(self.mSendCustomMessage);
        f(self.mSendMemoryBlock);
        f(self.mDisconnectUser);
        f(self.mDoDisconnect);
    }
};

}  // namespace al
