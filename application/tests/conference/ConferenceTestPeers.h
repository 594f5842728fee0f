#pragma once

// The two ends of the conference-command protocol for tests: a client
// adapter that records the answers its command domain hands it, and the
// server's end, the same forty calls, which records the requests it
// decodes and answers them as a test's script says. Joined directly, the
// two domains give each other their state, as a connection would.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "conference/ClientConferenceCommandAdapter.h"
#include "conference/ClientConferenceCommandRMI.h"
#include "conference/ConferenceCommandRMI.h"
#include "ConferenceRandom.h"
#include "ErrorID.h"
#include "facade/ServicePointInformation.h"
#include "facade/SessionRecords.h"
#include "facade/UserInformation.h"
#include "reflection/Handle.h"

namespace al::test {

// One call as an end decoded it: its number and its arguments by kind, in
// argument order within each kind.
struct Recorded {
    uint32_t number = 0;
    // The call as LineOf writes it.
    std::string line;
    std::vector<varno::Handle> handles;
    // Event ids, service types and errors.
    std::vector<uint32_t> numbers;
    std::vector<bool> flags;
    std::vector<std::string> texts;
    std::vector<std::vector<varno::Handle>> lists;
    std::vector<varno::MemoryBlock> blocks;
    std::shared_ptr<varno::SessionSettings> settings;
    std::shared_ptr<varno::UserInformation> user;
    std::shared_ptr<varno::SessionInformation> session;
    std::shared_ptr<varno::RoomInformation> room;
    std::shared_ptr<varno::ServicePointInformation> servicePoint;
    std::shared_ptr<varno::BlockInformation> block;
};

inline void Add(Recorded& r, const varno::Handle& v) { r.handles.push_back(v); }
inline void Add(Recorded& r, const uint32_t& v) { r.numbers.push_back(v); }
inline void Add(Recorded& r, const hx::ErrorID& v) { r.numbers.push_back(static_cast<uint32_t>(v)); }
inline void Add(Recorded& r, const bool& v) { r.flags.push_back(v); }
inline void Add(Recorded& r, const std::string& v) { r.texts.push_back(v); }
inline void Add(Recorded& r, const std::vector<varno::Handle>& v) { r.lists.push_back(v); }
inline void Add(Recorded& r, const varno::MemoryBlock& v) { r.blocks.push_back(v); }
inline void Add(Recorded& r,
                const varno::SessionSettings& v) { r.settings = std::make_shared<varno::SessionSettings>(v); }
inline void Add(Recorded& r, const varno::UserInformation& v) { r.user = std::make_shared<varno::UserInformation>(v); }
inline void Add(Recorded& r, const varno::SessionInformation& v)
{
    r.session = std::make_shared<varno::SessionInformation>(v);
}
inline void Add(Recorded& r, const varno::RoomInformation& v) { r.room = std::make_shared<varno::RoomInformation>(v); }
inline void Add(Recorded& r, const varno::ServicePointInformation& v)
{
    r.servicePoint = std::make_shared<varno::ServicePointInformation>(v);
}
inline void Add(Recorded& r,
                const varno::BlockInformation& v) { r.block = std::make_shared<varno::BlockInformation>(v); }

// What an end has decoded, in order; any thread.
class CallLog {
public:
    template <class... Args>
    static Recorded Make(uint32_t number, const Args&... args)
    {
        Recorded r;
        r.number = number;
        r.line = LineOf(number, args...);
        (Add(r, args), ...);
        return r;
    }
    template <class... Args>
    Recorded Keep(uint32_t number, const Args&... args)
    {
        Recorded r = Make(number, args...);
        std::lock_guard<std::mutex> guard(mMutex);
        mCalls.push_back(r);
        return r;
    }
    std::vector<Recorded> Calls() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mCalls;
    }
    size_t Count() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mCalls.size();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mCalls.clear();
    }

private:
    mutable std::mutex mMutex;
    std::vector<Recorded> mCalls;
};

// The session component's side as far as the protocol goes: it records the
// answers; its command domain is mDomain.
class RecordingClient : public ClientConferenceCommandAdapter {
public:
    RecordingClient() : mDomain(this) {}
    RecordingClient(const RecordingClient&) = delete;
    RecordingClient& operator=(const RecordingClient&) = delete;
    virtual ~RecordingClient() = default;

    void OnEnterSessionAnswer(varno::Handle a0, hx::ErrorID& a1) override
    {
        Keep(al::ConferenceCommandRMI::kEnterSessionAnswer, a0, a1);
    }
    void OnSingleHandleEvent(varno::Handle& a0, varno::EventId& a1, hx::ErrorID& a2) override
    {
        Keep(al::ConferenceCommandRMI::kSendSingleHandleEvent, a0, a1, a2);
    }
    void OnDoubleHandleEvent(varno::Handle& a0, varno::Handle& a1, varno::Handle& a2, varno::EventId& a3,
                             hx::ErrorID& a4) override
    {
        Keep(al::ConferenceCommandRMI::kSendDoubleHandleEvent, a0, a1, a2, a3, a4);
    }
    void OnServicePointType(varno::Handle a0, varno::ServiceTypeId a1, varno::EventId a2, hx::ErrorID a3) override
    {
        Keep(al::ConferenceCommandRMI::kSendServicePointType, a0, a1, a2, a3);
    }
    void OnSessionInformation(varno::SessionInformation& a0, varno::EventId& a1, hx::ErrorID& a2) override
    {
        Keep(al::ConferenceCommandRMI::kSendSessionInformation, a0, a1, a2);
    }
    void OnRoomInformation(varno::Handle& a0, varno::RoomInformation& a1, varno::EventId& a2, hx::ErrorID& a3) override
    {
        Keep(al::ConferenceCommandRMI::kSendRoomInformation, a0, a1, a2, a3);
    }
    void OnServicePointInformation(varno::Handle& a0, varno::ServicePointInformation& a1, varno::EventId& a2,
                                   hx::ErrorID& a3) override
    {
        Keep(al::ConferenceCommandRMI::kSendServicePointInformation, a0, a1, a2, a3);
    }
    void OnBlockInfo(varno::Handle& a0, varno::BlockInformation& a1, varno::EventId& a2, hx::ErrorID& a3) override
    {
        Keep(al::ConferenceCommandRMI::kSendBlockInfo, a0, a1, a2, a3);
    }
    void OnAvailableBlocks(varno::Handle& a0, std::vector<varno::Handle>& a1, varno::EventId& a2,
                           hx::ErrorID& a3) override
    {
        Keep(al::ConferenceCommandRMI::kSendAvailableBlocks, a0, a1, a2, a3);
    }
    void OnAllUsers(std::vector<varno::Handle>& a0, varno::EventId& a1, hx::ErrorID& a2) override
    {
        Keep(al::ConferenceCommandRMI::kSendAllUsers, a0, a1, a2);
    }
    void OnUserInformation(varno::Handle& a0, varno::UserInformation& a1, varno::EventId& a2, hx::ErrorID& a3) override
    {
        Keep(al::ConferenceCommandRMI::kSendUserInformation, a0, a1, a2, a3);
    }
    void OnMemoryBlock(varno::Handle& a0, varno::MemoryBlock& a1, varno::EventId a2, hx::ErrorID a3) override
    {
        Keep(al::ConferenceCommandRMI::kSendMemoryBlock, a0, a1, a2, a3);
    }
    void OnDoDisconnect(bool a0) override
    {
        Keep(al::ConferenceCommandRMI::kDoDisconnect, a0);
    }

    template <class... Args>
    void Keep(uint32_t number, const Args&... args)
    {
        mAnswers.Keep(number, args...);
    }

    CallLog mAnswers;
    ClientConferenceCommandRMI<ClientConferenceCommandAdapter> mDomain;
};

// The server's end: every call it decodes is recorded (unless
// mKeepRequests is cleared, for a long-running server), then handed to
// mScript (under the domain lock, on the receiving thread), which may send
// answers through the calls of this domain.
class ConferenceServerEnd : public ConferenceCommandRMI {
public:
    using Script = std::function<void(ConferenceServerEnd&, const Recorded&)>;

    ConferenceServerEnd() = default;
    ~ConferenceServerEnd() override { disconnect_all(); }

    void HandleRpcEnterSessionRequest(varno::SessionSettings& a0, varno::UserInformation& a1) override
    {
        Keep(kEnterSessionRequest, a0, a1);
    }
    void HandleRpcEnterSessionAnswer(varno::Handle& a0, hx::ErrorID& a1) override
    {
        Keep(kEnterSessionAnswer, a0, a1);
    }
    void HandleRpcRegisterEventHandler(varno::EventId& a0, bool& a1) override
    {
        Keep(kRegisterEventHandler, a0, a1);
    }
    void HandleRpcSendSingleHandleEvent(varno::Handle& a0, varno::EventId& a1, hx::ErrorID& a2) override
    {
        Keep(kSendSingleHandleEvent, a0, a1, a2);
    }
    void HandleRpcSendDoubleHandleEvent(varno::Handle& a0, varno::Handle& a1, varno::Handle& a2, varno::EventId& a3,
                                        hx::ErrorID& a4) override
    {
        Keep(kSendDoubleHandleEvent, a0, a1, a2, a3, a4);
    }
    void HandleRpcQuerySessionInformation() override
    {
        Keep(kQuerySessionInformation);
    }
    void HandleRpcSendSessionInformation(varno::SessionInformation& a0, varno::EventId& a1, hx::ErrorID& a2) override
    {
        Keep(kSendSessionInformation, a0, a1, a2);
    }
    void HandleRpcCloseSession() override
    {
        Keep(kCloseSession);
    }
    void HandleRpcCreateRoom(std::string& a0, varno::Handle& a1, bool& a2) override
    {
        Keep(kCreateRoom, a0, a1, a2);
    }
    void HandleRpcCloseRoom(varno::Handle& a0) override
    {
        Keep(kCloseRoom, a0);
    }
    void HandleRpcQueryRoomInformation(varno::Handle& a0) override
    {
        Keep(kQueryRoomInformation, a0);
    }
    void HandleRpcSendRoomInformation(varno::Handle& a0, varno::RoomInformation& a1, varno::EventId& a2,
                                      hx::ErrorID& a3) override
    {
        Keep(kSendRoomInformation, a0, a1, a2, a3);
    }
    void HandleRpcRegisterRoomEventHandler(varno::Handle& a0, varno::EventId& a1) override
    {
        Keep(kRegisterRoomEventHandler, a0, a1);
    }
    void HandleRpcCreateServicePoint(varno::Handle& a0, std::string& a1, varno::ServiceTypeId& a2,
                                     varno::Handle& a3) override
    {
        Keep(kCreateServicePoint, a0, a1, a2, a3);
    }
    void HandleRpcSendServicePointType(varno::Handle& a0, varno::ServiceTypeId& a1, varno::EventId& a2,
                                       hx::ErrorID& a3) override
    {
        Keep(kSendServicePointType, a0, a1, a2, a3);
    }
    void HandleRpcCloseServicePoint(varno::Handle& a0) override
    {
        Keep(kCloseServicePoint, a0);
    }
    void HandleRpcQueryServicePointInformation(varno::Handle& a0) override
    {
        Keep(kQueryServicePointInformation, a0);
    }
    void HandleRpcSendServicePointInformation(varno::Handle& a0, varno::ServicePointInformation& a1, varno::EventId& a2,
                                              hx::ErrorID& a3) override
    {
        Keep(kSendServicePointInformation, a0, a1, a2, a3);
    }
    void HandleRpcRegisterServicePointEventHandler(varno::Handle& a0, varno::EventId& a1) override
    {
        Keep(kRegisterServicePointEventHandler, a0, a1);
    }
    void HandleRpcRequestTransferToServicePoint(varno::Handle& a0, varno::Handle& a1, varno::Handle& a2) override
    {
        Keep(kRequestTransferToServicePoint, a0, a1, a2);
    }
    void HandleRpcRequestTransferFromServicePoint(varno::Handle& a0, varno::Handle& a1, varno::Handle& a2) override
    {
        Keep(kRequestTransferFromServicePoint, a0, a1, a2);
    }
    void HandleRpcStartTransferConnection(varno::Handle& a0, varno::Handle& a1, bool& a2) override
    {
        Keep(kStartTransferConnection, a0, a1, a2);
    }
    void HandleRpcNotStartTransfer(varno::Handle& a0) override
    {
        Keep(kNotStartTransfer, a0);
    }
    void HandleRpcRequestCancelTransfer(varno::Handle& a0, varno::Handle& a1) override
    {
        Keep(kRequestCancelTransfer, a0, a1);
    }
    void HandleRpcCancelTransferConnection(varno::Handle& a0) override
    {
        Keep(kCancelTransferConnection, a0);
    }
    void HandleRpcNotCancelTransfer(varno::Handle& a0) override
    {
        Keep(kNotCancelTransfer, a0);
    }
    void HandleRpcDownloadBlock(varno::Handle& a0) override
    {
        Keep(kDownloadBlock, a0);
    }
    void HandleRpcRemoveBlock(varno::Handle& a0) override
    {
        Keep(kRemoveBlock, a0);
    }
    void HandleRpcQueryBlockInfo(varno::Handle& a0) override
    {
        Keep(kQueryBlockInfo, a0);
    }
    void HandleRpcSendBlockInfo(varno::Handle& a0, varno::BlockInformation& a1, varno::EventId& a2,
                                hx::ErrorID& a3) override
    {
        Keep(kSendBlockInfo, a0, a1, a2, a3);
    }
    void HandleRpcQueryAvailableBlocks(varno::Handle& a0) override
    {
        Keep(kQueryAvailableBlocks, a0);
    }
    void HandleRpcSendAvailableBlocks(varno::Handle& a0, varno::HandleListWrapper& a1, varno::EventId& a2,
                                      hx::ErrorID& a3) override
    {
        Keep(kSendAvailableBlocks, a0, a1, a2, a3);
    }
    void HandleRpcQueryAllUsers() override
    {
        Keep(kQueryAllUsers);
    }
    void HandleRpcSendAllUsers(varno::HandleListWrapper& a0, varno::EventId& a1, hx::ErrorID& a2) override
    {
        Keep(kSendAllUsers, a0, a1, a2);
    }
    void HandleRpcQueryUserInformation(varno::Handle& a0) override
    {
        Keep(kQueryUserInformation, a0);
    }
    void HandleRpcSendUserInformation(varno::Handle& a0, varno::UserInformation& a1, varno::EventId& a2,
                                      hx::ErrorID& a3) override
    {
        Keep(kSendUserInformation, a0, a1, a2, a3);
    }
    void HandleRpcSendCustomMessage(varno::Handle& a0, varno::MemoryBlock& a1) override
    {
        Keep(kSendCustomMessage, a0, a1);
    }
    void HandleRpcSendMemoryBlock(varno::Handle& a0, varno::MemoryBlock& a1, varno::EventId& a2,
                                  hx::ErrorID& a3) override
    {
        Keep(kSendMemoryBlock, a0, a1, a2, a3);
    }
    void HandleRpcDisconnectUser(varno::Handle& a0) override
    {
        Keep(kDisconnectUser, a0);
    }
    void HandleRpcDoDisconnect(bool& a0) override
    {
        Keep(kDoDisconnect, a0);
    }

    template <class... Args>
    void Keep(uint32_t number, const Args&... args)
    {
        const Recorded r = mKeepRequests ? mRequests.Keep(number, args...) : CallLog::Make(number, args...);
        if (mScript) {
            mScript(*this, r);
        }
    }

    CallLog mRequests;
    Script mScript;
    bool mKeepRequests = true;
};

// A client and the server's end joined directly: each has the other's
// state, and the client's packages also reach mWire.
template <class Wire>
struct JoinedConference {
    JoinedConference()
    {
        const uint16_t port = client.mDomain.GetPort();
        connected = client.mDomain.ConnectSink(port, wire) == hx::NoError &&
                    client.mDomain.ConnectSink(port, server) == hx::NoError &&
                    server.ConnectSink(port, client.mDomain) == hx::NoError;
    }
    ~JoinedConference()
    {
        const uint16_t port = client.mDomain.GetPort();
        server.DisconnectSink(port, client.mDomain);
        client.mDomain.DisconnectSink(port, server);
        client.mDomain.DisconnectSink(port, wire);
    }

    Wire wire;
    RecordingClient client;
    ConferenceServerEnd server;
    bool connected = false;
};

}  // namespace al::test
