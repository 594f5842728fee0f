#include "ConferenceServer.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>

#include "clipboard/ClipboardRMI.h"
#include "conference/ConferenceCommandRMI.h"
#include "engine/EventIds.h"
#include "filetransfer/FileTransferRMI.h"
#include "pointer/RemoteOverlayPeerRMI.h"
#include "pointer/ShowOwnMouseRMI.h"
#include "engine/StandardInterfaceServiceFactory.h"
#include "ThreadTestSupport.h"
#include "xmlservice/XmlServiceRMI.h"
#include "applicationsharing/WindowTreeClasses.h"
#include "remote_control/RemoteControlPeerRMI.h"
#include "replication/SerialScatterGather.h"
#include "rpc/ConnectionKeepAlive.h"
#include "transport/DetectInternetSettings.h"

namespace events = varno::events;

namespace al::test {

namespace {

using Call = ConferenceCommandRMI;

constexpr uint32_t kRoomKind = 3;
constexpr uint32_t kServicePointKind = 4;
constexpr uint32_t kTransferKind = 5;
constexpr uint32_t kBlockConnectionKind = 6;
// A wait of the server on its own threads or on its clients' ends.
constexpr auto kServerWaitBound = std::chrono::milliseconds(3000);
// Starts on free ports before one is given up.
constexpr int kListenAttempts = 5;

constexpr const char* kCallNames[ConferenceCommandRMI::kCallCount] = {
    "EnterSessionRequest", "EnterSessionAnswer", "RegisterEventHandler", "SendSingleHandleEvent",
    "SendDoubleHandleEvent", "QuerySessionInformation", "SendSessionInformation", "CloseSession", "CreateRoom",
    "CloseRoom", "QueryRoomInformation", "SendRoomInformation", "RegisterRoomEventHandler", "CreateServicePoint",
    "SendServicePointType", "CloseServicePoint", "QueryServicePointInformation", "SendServicePointInformation",
    "RegisterServicePointEventHandler", "RequestTransferToServicePoint", "RequestTransferFromServicePoint",
    "StartTransferConnection", "NotStartTransfer", "RequestCancelTransfer", "CancelTransferConnection",
    "NotCancelTransfer", "DownloadBlock", "RemoveBlock", "QueryBlockInfo", "SendBlockInfo", "QueryAvailableBlocks",
    "SendAvailableBlocks", "QueryAllUsers", "SendAllUsers", "QueryUserInformation", "SendUserInformation",
    "SendCustomMessage", "SendMemoryBlock", "DisconnectUser", "DoDisconnect"};

uint32_t KindOf(const varno::Handle& handle) { return handle.mWord0 >> 24; }

bool IsRequest(uint32_t number)
{
    switch (number) {
    case Call::kEnterSessionAnswer:
    case Call::kSendSingleHandleEvent:
    case Call::kSendDoubleHandleEvent:
    case Call::kSendSessionInformation:
    case Call::kSendRoomInformation:
    case Call::kSendServicePointType:
    case Call::kSendServicePointInformation:
    case Call::kSendBlockInfo:
    case Call::kSendAvailableBlocks:
    case Call::kSendAllUsers:
    case Call::kSendUserInformation:
    case Call::kSendMemoryBlock:
    case Call::kDoDisconnect:
        return false;
    default:
        return number < ConferenceCommandRMI::kCallCount;
    }
}

std::string HandleText(const varno::Handle& handle)
{
    char text[24];
    std::snprintf(text, sizeof(text), "%08x.%08x", handle.mWord0, handle.mWord1);
    return text;
}

// Texts from peers in a log line: printable ASCII stays, the rest and the
// quote and backslash become \xNN; long texts are cut.
std::string LogText(const std::string& text)
{
    static constexpr size_t kShown = 120;
    std::string out = "\"";
    for (size_t i = 0; i < text.size() && i < kShown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
            out += escaped;
        }
    }
    out += text.size() > kShown ? "\"..." : "\"";
    return out;
}

// Runs on a library thread's queue.
hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase> AsOperation(std::function<void()> fn)
{
    return hx::test::Op(std::move(fn));
}

}  // namespace

void ConferenceServerDomain::Deserialize(sl::SerialScatterGather& package)
{
    const bool full = package.mFirstFlag;
    ConferenceServerEnd::Deserialize(package);
    if (full && package.mError == hx::NoError && mOnPeerState) {
        mOnPeerState();
    }
}

// ---- the session

ConferenceSession::ConferenceSession(std::string sessionId, std::string initText, Log log, PasswordHook password,
                                     Wake wake)
    : mSessionId(std::move(sessionId)),
      mInitText(std::move(initText)),
      mLog(std::move(log)),
      mPasswordHook(std::move(password)),
      mWake(std::move(wake))
{
}

void ConferenceSession::Add(ConferenceParticipant& participant)
{
    mParticipants.push_back(&participant);
    participant.mDomain.mScript = [this, &participant](ConferenceServerEnd&, const Recorded& call) {
        {
            std::lock_guard<std::mutex> guard(mPendingLock);
            mPending.emplace_back(&participant, call);
        }
        if (mWake) {
            mWake();
        }
    };
}

void ConferenceSession::Drain()
{
    for (;;) {
        std::pair<ConferenceParticipant*, Recorded> next;
        {
            std::lock_guard<std::mutex> guard(mPendingLock);
            if (mPending.empty()) {
                return;
            }
            next = std::move(mPending.front());
            mPending.pop_front();
        }
        if (next.first->mLeft) {
            continue;
        }
        if (mUnanswered.count(CallName(next.second.number)) != 0) {
            mLog("conference-server leaves " + CallName(next.second.number) + " of connection " +
                 std::to_string(next.first->mConnection) + " unanswered");
            continue;
        }
        HandleCall(*next.first, next.second);
    }
}

std::vector<varno::Handle> ConferenceSession::Users() const
{
    std::vector<varno::Handle> users;
    for (const ConferenceParticipant* user : mUsers) {
        users.push_back(user->mHandle);
    }
    return users;
}

std::string ConferenceSession::CallName(uint32_t number)
{
    return number < ConferenceCommandRMI::kCallCount ? kCallNames[number] : "call " + std::to_string(number);
}

std::string ConferenceSession::Describe(const char* direction, const ConferenceParticipant& participant,
                                        const Recorded& call)
{
    std::ostringstream line;
    line << "conference-server " << direction << " connection " << participant.mConnection << " user "
         << (participant.mEntered ? HandleText(participant.mHandle) : "-") << ' ' << CallName(call.number);
    for (const varno::Handle& handle : call.handles) {
        line << " h=" << HandleText(handle);
    }
    for (uint32_t number : call.numbers) {
        line << " n=" << number;
    }
    for (bool flag : call.flags) {
        line << " f=" << (flag ? 1 : 0);
    }
    for (const std::string& text : call.texts) {
        line << " t=" << LogText(text);
    }
    for (const std::vector<varno::Handle>& list : call.lists) {
        line << " list=" << list.size();
    }
    for (const varno::MemoryBlock& block : call.blocks) {
        line << " block=" << block.mSize << '/' << block.mText.size();
    }
    if (call.settings) {
        // Its texts may hold the session password: their lengths only.
        const varno::SessionSettings& s = *call.settings;
        line << " settings=" << s.mSessionId.size() << ',' << s.mReservedText.size() << ','
             << s.mSessionPassword.size() << ',' << s.mLocalPassword.size() << ',' << s.mSpareText1.size() << ','
             << s.mSpareText2.size() << " create=" << s.mCreateParameter;
    }
    if (call.user) {
        line << " name=" << LogText(call.user->mUserName);
    }
    if (call.session) {
        line << " rooms=" << call.session->mRooms.size();
    }
    if (call.room) {
        line << " points=" << call.room->mServicePoints.size() << " name=" << LogText(call.room->mName);
    }
    if (call.servicePoint) {
        line << " receiving=" << call.servicePoint->mReceivingUsers.size()
             << " sending=" << call.servicePoint->mSendingUsers.size() << " type=" << call.servicePoint->mServiceType;
    }
    return line.str();
}

template <class CallObject, class... Args>
void ConferenceSession::Send(ConferenceParticipant& to, uint32_t number, CallObject& call, const Args&... args)
{
    if (to.mLeft) {
        return;
    }
    const hx::ErrorID error = call.Update(-1, args...);
    std::string line = Describe("send", to, CallLog::Make(number, args...));
    if (error != hx::NoError) {
        line += " failed " + std::to_string(static_cast<int32_t>(error));
    }
    mLog(line);
}

void ConferenceSession::SingleEvent(ConferenceParticipant& to, const varno::Handle& handle, varno::EventId id,
                                    hx::ErrorID error)
{
    Send(to, Call::kSendSingleHandleEvent, to.mDomain.mSendSingleHandleEvent, handle, id, error);
}

void ConferenceSession::DoubleEvent(ConferenceParticipant& to, const varno::Handle& first,
                                    const varno::Handle& second, const varno::Handle& third, varno::EventId id)
{
    Send(to, Call::kSendDoubleHandleEvent, to.mDomain.mSendDoubleHandleEvent, first, second, third, id,
         hx::NoError);
}

void ConferenceSession::Drop(ConferenceParticipant& from, const Recorded& call, const char* reason)
{
    mLog(Describe("drop", from, call) + " (" + reason + ")");
}

ConferenceParticipant* ConferenceSession::FindUser(const varno::Handle& user) const
{
    for (ConferenceParticipant* participant : mUsers) {
        if (participant->mHandle == user) {
            return participant;
        }
    }
    return nullptr;
}

ConferenceSession::Room* ConferenceSession::FindRoom(const varno::Handle& room)
{
    for (Room& r : mRooms) {
        if (r.handle == room) {
            return &r;
        }
    }
    return nullptr;
}

ConferenceSession::ServicePoint* ConferenceSession::FindServicePoint(const varno::Handle& servicePoint)
{
    const auto found = mServicePoints.find(servicePoint);
    return found == mServicePoints.end() ? nullptr : &found->second;
}

void ConferenceSession::HandleCall(ConferenceParticipant& from, const Recorded& call)
{
    mLog(Describe("recv", from, call));
    if (!IsRequest(call.number)) {
        Drop(from, call, "no request");
        return;
    }
    if (call.number != Call::kEnterSessionRequest && !from.mEntered) {
        Drop(from, call, "not entered");
        return;
    }
    switch (call.number) {
    case Call::kEnterSessionRequest:
        return EnterSession(from, call);
    case Call::kRegisterEventHandler:
    case Call::kRegisterRoomEventHandler:
    case Call::kRegisterServicePointEventHandler:
        return Register(from, call);
    case Call::kQuerySessionInformation: {
        varno::SessionInformation info;
        info.mSessionId = mSessionId;
        for (const Room& room : mRooms) {
            info.mRooms.push_back(room.handle);
        }
        return Send(from, Call::kSendSessionInformation, from.mDomain.mSendSessionInformation, info,
                    events::kSessionInformation, hx::NoError);
    }
    case Call::kCloseSession:
        return CloseSession(from);
    case Call::kCreateRoom:
        return CreateRoom(from, call);
    case Call::kQueryRoomInformation:
        return QueryRoom(from, call);
    case Call::kCreateServicePoint:
        return CreateServicePoint(from, call);
    case Call::kQueryServicePointInformation:
        return QueryServicePoint(from, call);
    case Call::kRequestTransferToServicePoint:
    case Call::kRequestTransferFromServicePoint:
        return RequestTransfer(from, call);
    case Call::kStartTransferConnection:
        return StartTransfer(from, call);
    case Call::kNotStartTransfer:
    case Call::kNotCancelTransfer:
        return AnswerRequest(from, call);
    case Call::kRequestCancelTransfer:
        return RequestCancel(from, call);
    case Call::kCancelTransferConnection:
        return CancelTransfer(from, call);
    case Call::kQueryAllUsers:
        return Send(from, Call::kSendAllUsers, from.mDomain.mSendAllUsers, varno::HandleListWrapper(Users()),
                    events::kAllUsers, hx::NoError);
    case Call::kQueryUserInformation:
        return QueryUser(from, call);
    case Call::kSendCustomMessage:
        return CustomMessage(from, call);
    case Call::kDisconnectUser:
        return DisconnectUser(from, call);
    default:
        // Rooms and service points stay for the session's length; blocks
        // are kept by no one here.
        return Drop(from, call, "not served");
    }
}

void ConferenceSession::EnterSession(ConferenceParticipant& from, const Recorded& call)
{
    if (from.mEntered || mUsers.size() >= kMaxParticipants || !call.user || !call.settings ||
        call.user->mUserName.size() > kMaxNameBytes) {
        return Send(from, Call::kEnterSessionAnswer, from.mDomain.mEnterSessionAnswer, varno::Handle(),
                    hx::vuror_InvalidHandle);
    }
    const bool creator = mUsers.empty();
    const uint32_t number = ++mLastNumber;
    from.mHandle = varno::Handle(0x01000000 | number, number);
    from.mRecord = *call.user;
    from.mRecord.mUserHandle = from.mHandle;
    from.mEntered = true;
    mUsers.push_back(&from);
    if (creator) {
        const std::string& password = call.settings->mSessionPassword;
        if (!password.empty() || mHasPassword) {
            mHasPassword = !password.empty();
            if (mPasswordHook) {
                mPasswordHook(password);
            }
            mLog("conference-server session password " + std::string(mHasPassword ? "set" : "cleared") +
                 " by connection " + std::to_string(from.mConnection));
        }
    }
    Send(from, Call::kEnterSessionAnswer, from.mDomain.mEnterSessionAnswer, from.mHandle, hx::NoError);
    for (ConferenceParticipant* other : mUsers) {
        if (other != &from) {
            SingleEvent(*other, from.mHandle, events::kUserEntered, hx::NoError);
        }
    }
    if (!mInitText.empty()) {
        const varno::MemoryBlock text(mInitText.data(), static_cast<uint32_t>(mInitText.size()), "");
        Send(from, Call::kSendMemoryBlock, from.mDomain.mSendMemoryBlock, varno::Handle(), text, events::kInitialText,
             hx::NoError);
    }
}

void ConferenceSession::Register(ConferenceParticipant& from, const Recorded& call)
{
    if (call.number == Call::kRegisterEventHandler) {
        if (from.mEvents.size() >= kMaxElements && !from.mEvents.contains(call.numbers.at(0))) {
            return Drop(from, call, "too many registrations");
        }
        from.mEvents.insert(call.numbers.at(0));
        return;
    }
    const varno::Handle& target = call.handles.at(0);
    const varno::EventId id = call.numbers.at(0);
    const bool room = call.number == Call::kRegisterRoomEventHandler;
    if (room ? !FindRoom(target) : !FindServicePoint(target)) {
        return Drop(from, call, room ? "unknown room" : "unknown service point");
    }
    auto& registry = room ? from.mRoomEvents : from.mServicePointEvents;
    if (registry.size() >= kMaxElements && !registry.contains({target, id})) {
        return Drop(from, call, "too many registrations");
    }
    registry.insert({target, id});
}

void ConferenceSession::CreateRoom(ConferenceParticipant& from, const Recorded& call)
{
    const std::string& name = call.texts.at(0);
    const varno::Handle& room = call.handles.at(0);
    const bool valid = KindOf(room) == kRoomKind && !FindRoom(room) && mRooms.size() < kMaxElements &&
                       name.size() <= kMaxNameBytes;
    if (valid) {
        mRooms.push_back(Room{room, name, call.flags.at(0), {}});
    }
    SingleEvent(from, room, events::kRoomCreated, valid ? hx::NoError : hx::vuror_InvalidHandle);
}

void ConferenceSession::QueryRoom(ConferenceParticipant& from, const Recorded& call)
{
    const varno::Handle& handle = call.handles.at(0);
    varno::RoomInformation info;
    const Room* room = FindRoom(handle);
    if (room) {
        info.mServicePoints = room->servicePoints;
        info.mRoom = room->handle;
        info.mName = room->name;
        info.mFlag = room->flag;
    }
    Send(from, Call::kSendRoomInformation, from.mDomain.mSendRoomInformation, handle, info, events::kRoomInformation,
         room ? hx::NoError : hx::vuror_InvalidHandle);
}

void ConferenceSession::CreateServicePoint(ConferenceParticipant& from, const Recorded& call)
{
    const varno::Handle& roomHandle = call.handles.at(0);
    const varno::Handle& handle = call.handles.at(1);
    const std::string& name = call.texts.at(0);
    Room* room = FindRoom(roomHandle);
    const bool valid = room && KindOf(handle) == kServicePointKind && !FindServicePoint(handle) &&
                       mServicePoints.size() < kMaxElements && name.size() <= kMaxNameBytes;
    if (valid) {
        ServicePoint point;
        point.room = roomHandle;
        point.name = name;
        point.type = call.numbers.at(0);
        mServicePoints.emplace(handle, std::move(point));
        room->servicePoints.push_back(handle);
    }
    SingleEvent(from, handle, events::kServicePointCreated, valid ? hx::NoError : hx::vuror_InvalidHandle);
}

void ConferenceSession::QueryServicePoint(ConferenceParticipant& from, const Recorded& call)
{
    const varno::Handle& handle = call.handles.at(0);
    varno::ServicePointInformation info;
    const ServicePoint* point = FindServicePoint(handle);
    if (point) {
        for (const auto& [user, transfer] : point->receiving) {
            info.mReceivingUsers.push_back(user);
            info.mReceivingTransfers.push_back(transfer);
        }
        for (const auto& [user, transfer] : point->sending) {
            info.mSendingUsers.push_back(user);
            info.mSendingTransfers.push_back(transfer);
        }
        info.mFirstHandle = point->room;
        info.mServicePoint = handle;
        info.mServiceType = point->type;
        info.mName = point->name;
    }
    Send(from, Call::kSendServicePointInformation, from.mDomain.mSendServicePointInformation, handle, info,
         events::kServicePointInformation, point ? hx::NoError : hx::vuror_InvalidHandle);
}

void ConferenceSession::RequestTransfer(ConferenceParticipant& from, const Recorded& call)
{
    const varno::Handle& user = call.handles.at(0);
    const varno::Handle& point = call.handles.at(1);
    const varno::Handle& transfer = call.handles.at(2);
    ConferenceParticipant* target = FindUser(user);
    if (!target || !FindServicePoint(point) || KindOf(transfer) != kTransferKind ||
        mTransfers.contains(transfer) || mTransferRequests.contains(transfer) ||
        mTransferRequests.size() >= kMaxElements) {
        return Drop(from, call, "bad transfer request");
    }
    mTransferRequests[transfer] = Request{&from, target};
    DoubleEvent(*target, from.mHandle, point, transfer,
                call.number == Call::kRequestTransferToServicePoint ? 19 : 20);
}

void ConferenceSession::StartTransfer(ConferenceParticipant& from, const Recorded& call)
{
    const varno::Handle& handle = call.handles.at(0);
    const varno::Handle& transfer = call.handles.at(1);
    const bool block = KindOf(transfer) == kBlockConnectionKind;
    ServicePoint* point = FindServicePoint(handle);
    if (!point || (KindOf(transfer) != kTransferKind && !block) || mTransfers.contains(transfer) ||
        mTransfers.size() >= kMaxElements) {
        return SingleEvent(from, transfer, events::kTransferEstablished, hx::vuror_InvalidHandle);
    }
    const bool sending = call.flags.at(0) || block;
    const bool receiving = !call.flags.at(0) || block;
    mTransfers[transfer] = Transfer{handle, &from, sending, receiving};
    if (sending) {
        point->sending.emplace_back(from.mHandle, transfer);
    }
    if (receiving) {
        point->receiving.emplace_back(from.mHandle, transfer);
    }
    SingleEvent(from, transfer, events::kTransferEstablished, hx::NoError);
    const auto request = mTransferRequests.find(transfer);
    if (request != mTransferRequests.end()) {
        ConferenceParticipant* requester = request->second.requester;
        mTransferRequests.erase(request);
        SingleEvent(*requester, transfer, events::kRequestAccepted, hx::NoError);
    }
    if (sending) {
        NotifyServicePoint(handle, transfer, from.mHandle, 26);
    }
    if (receiving) {
        NotifyServicePoint(handle, transfer, from.mHandle, 27);
        if (mReceiverHook) {
            std::vector<ConferenceParticipant*> senders;
            for (const auto& [user, sent] : point->sending) {
                if (ConferenceParticipant* sender = FindUser(user); sender && sender != &from) {
                    senders.push_back(sender);
                }
            }
            mReceiverHook(from, point->type, senders);
        }
    }
}

void ConferenceSession::NotifyServicePoint(const varno::Handle& servicePoint, const varno::Handle& transfer,
                                           const varno::Handle& user, varno::EventId id)
{
    for (ConferenceParticipant* participant : mUsers) {
        if (participant->mServicePointEvents.contains({servicePoint, id})) {
            DoubleEvent(*participant, servicePoint, transfer, user, id);
        }
    }
}

void ConferenceSession::AnswerRequest(ConferenceParticipant& from, const Recorded& call)
{
    auto& requests = call.number == Call::kNotStartTransfer ? mTransferRequests : mCancelRequests;
    const varno::Handle& transfer = call.handles.at(0);
    const auto request = requests.find(transfer);
    if (request == requests.end() || request->second.target != &from) {
        return Drop(from, call, "no request of this transfer to the sender");
    }
    ConferenceParticipant* requester = request->second.requester;
    requests.erase(request);
    SingleEvent(*requester, transfer, events::kRequestRefused, hx::NoError);
}

void ConferenceSession::RequestCancel(ConferenceParticipant& from, const Recorded& call)
{
    const varno::Handle& transfer = call.handles.at(1);
    const auto found = mTransfers.find(transfer);
    if (found == mTransfers.end() || mCancelRequests.contains(transfer)) {
        return Drop(from, call, "no such transfer");
    }
    ConferenceParticipant* holder = found->second.holder;
    mCancelRequests[transfer] = Request{&from, holder};
    SingleEvent(*holder, transfer, events::kTransferStopAsked, hx::NoError);
}

void ConferenceSession::CancelTransfer(ConferenceParticipant& from, const Recorded& call)
{
    const varno::Handle& transfer = call.handles.at(0);
    const auto found = mTransfers.find(transfer);
    if (found == mTransfers.end() || found->second.holder != &from) {
        return Drop(from, call, "a transfer the sender does not hold");
    }
    EndTransfer(transfer);
}

void ConferenceSession::EndTransfer(const varno::Handle& transfer)
{
    const auto found = mTransfers.find(transfer);
    const Transfer ended = found->second;
    mTransfers.erase(found);
    if (ServicePoint* point = FindServicePoint(ended.servicePoint)) {
        for (auto* list : {&point->sending, &point->receiving}) {
            std::erase_if(*list, [&](const auto& entry) { return entry.second == transfer; });
        }
    }
    if (ended.sending) {
        NotifyServicePoint(ended.servicePoint, transfer, ended.holder->mHandle, 28);
    }
    if (ended.receiving) {
        NotifyServicePoint(ended.servicePoint, transfer, ended.holder->mHandle, 29);
    }
    const auto cancel = mCancelRequests.find(transfer);
    if (cancel != mCancelRequests.end()) {
        ConferenceParticipant* requester = cancel->second.requester;
        mCancelRequests.erase(cancel);
        SingleEvent(*requester, transfer, events::kRequestAccepted, hx::NoError);
    }
}

void ConferenceSession::QueryUser(ConferenceParticipant& from, const Recorded& call)
{
    const varno::Handle& user = call.handles.at(0);
    const ConferenceParticipant* found = FindUser(user);
    const varno::UserInformation record = found ? found->mRecord : varno::UserInformation();
    Send(from, Call::kSendUserInformation, from.mDomain.mSendUserInformation, user, record, events::kUserInformation,
         found ? hx::NoError : hx::vuror_InvalidHandle);
}

void ConferenceSession::CustomMessage(ConferenceParticipant& from, const Recorded& call)
{
    ConferenceParticipant* target = FindUser(call.handles.at(0));
    if (!target) {
        return Drop(from, call, "unknown user");
    }
    // The sender's own handle: only the server's texts carry the invalid one.
    Send(*target, Call::kSendMemoryBlock, target->mDomain.mSendMemoryBlock, from.mHandle, call.blocks.at(0),
         events::kInitialText, hx::NoError);
}

void ConferenceSession::DisconnectUser(ConferenceParticipant& from, const Recorded& call)
{
    ConferenceParticipant* target = FindUser(call.handles.at(0));
    if (!target) {
        return Drop(from, call, "unknown user");
    }
    Send(*target, Call::kDoDisconnect, target->mDomain.mDoDisconnect, true);
}

void ConferenceSession::CloseSession(ConferenceParticipant&)
{
    const std::vector<ConferenceParticipant*> users = mUsers;
    for (ConferenceParticipant* user : users) {
        Send(*user, Call::kDoDisconnect, user->mDomain.mDoDisconnect, false);
    }
}

void ConferenceSession::Remove(ConferenceParticipant& participant)
{
    Drain();
    if (participant.mLeft) {
        return;
    }
    participant.mLeft = true;
    std::erase(mParticipants, &participant);
    if (!participant.mEntered) {
        return;
    }
    std::erase(mUsers, &participant);
    mLog("conference-server connection " + std::to_string(participant.mConnection) + " user " +
         HandleText(participant.mHandle) + " left");
    for (ConferenceParticipant* other : mUsers) {
        SingleEvent(*other, participant.mHandle, events::kUserLeft, hx::NoError);
    }
    std::vector<varno::Handle> held;
    for (const auto& [transfer, record] : mTransfers) {
        if (record.holder == &participant) {
            held.push_back(transfer);
        }
    }
    for (const varno::Handle& transfer : held) {
        EndTransfer(transfer);
    }
    for (auto* requests : {&mTransferRequests, &mCancelRequests}) {
        for (auto it = requests->begin(); it != requests->end();) {
            const Request request = it->second;
            const varno::Handle transfer = it->first;
            if (request.requester == &participant || request.target == &participant) {
                it = requests->erase(it);
                if (request.target == &participant) {
                    SingleEvent(*request.requester, transfer, events::kRequestRefused, hx::NoError);
                }
            } else {
                ++it;
            }
        }
    }
    if (mUsers.empty() && mHasPassword) {
        mHasPassword = false;
        if (mPasswordHook) {
            mPasswordHook("");
        }
        mLog("conference-server session password cleared: the session is empty");
    }
}

// ---- the program's command line

namespace {

// A decimal number from 1 to most; 0 for anything else.
uint32_t CommandLineNumber(const std::string& text, uint32_t most)
{
    uint32_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || number > most) {
            return 0;
        }
        number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    return number <= most ? number : 0;
}

}  // namespace

bool ParseConferenceServerCommandLine(const std::vector<std::string>& arguments, ConferenceServerCommandLine& out,
                                      std::string& error)
{
    ConferenceServerCommandLine parsed;
    std::set<std::string> seen;
    for (size_t i = 0; i < arguments.size(); i += 2) {
        const std::string& option = arguments[i];
        if (option != "--port" && option != "--session-id" && option != "--key" && option != "--definitions" &&
            option != "--init-text" && option != "--unanswered" && option != "--silence-seconds") {
            error = "unknown option " + LogText(option);
            return false;
        }
        if (i + 1 >= arguments.size()) {
            error = option + " needs a value";
            return false;
        }
        if (option != "--unanswered" && !seen.insert(option).second) {
            error = option + " given twice";
            return false;
        }
        const std::string& value = arguments[i + 1];
        if (option == "--port") {
            const uint32_t port = CommandLineNumber(value, 65535);
            if (port == 0) {
                error = "--port needs a number from 1 to 65535, not " + LogText(value);
                return false;
            }
            parsed.options.port = static_cast<uint16_t>(port);
        } else if (option == "--silence-seconds") {
            const uint32_t seconds = CommandLineNumber(value, 86400);
            if (seconds == 0) {
                error = "--silence-seconds needs a number from 1 to 86400, not " + LogText(value);
                return false;
            }
            parsed.options.silenceMs = seconds * 1000;
        } else if (option == "--session-id") {
            parsed.options.sessionId = value;
        } else if (option == "--key") {
            parsed.keyFile = value;
        } else if (option == "--definitions") {
            parsed.definitionsFile = value;
        } else if (option == "--unanswered") {
            bool request = false;
            for (uint32_t number = 0; number < ConferenceCommandRMI::kCallCount; ++number) {
                request = request || (IsRequest(number) && ConferenceSession::CallName(number) == value);
            }
            if (!request) {
                error = "--unanswered needs the name of a request, not " + LogText(value);
                return false;
            }
            parsed.options.unanswered.insert(value);
        } else {
            parsed.options.initText = value;
        }
    }
    out = std::move(parsed);
    return true;
}

// ---- the server on the network

// Both ends of a participant's relayed ports: his stack delivers to it (as
// a sink, on the work thread), and it writes to his stack what the others
// send (as a source).
hx::ErrorID PackagePlumbing::ConnectSink(uint16_t port, sl::SinkConnector& sink,
                                         const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread)
{
    return GetWriteEvent(port).connect(port, &sink, &SinkConnector::WriteEventProxy, thread) ? hx::NoError
                                                                                              : hx::hx_WrongParameter;
}

void PackagePlumbing::DisconnectSink(uint16_t port, sl::SinkConnector& sink)
{
    GetWriteEvent(port).disconnect(port, &sink);
}

void PackagePlumbing::DisconnectAll(uint16_t port) { GetWriteEvent(port).disconnect_all(port); }

class ConferenceServer::RelayPoint : public PackagePlumbing {
public:
    RelayPoint(ConferenceServer& server, Connection& connection) : mServer(server), mConnection(connection) {}

    void WriteEvent(Package& package) override { mServer.Relay(mConnection, package); }

private:
    ConferenceServer& mServer;
    Connection& mConnection;
};

struct ConferenceServer::Connection {
    Connection(ConferenceServer& server, hx::smart_ptr::Ptr<sl::ControlConnector> stack, uint32_t number,
               std::unique_ptr<ConferenceServerDomain> domain)
        : mStack(std::move(stack)), mParticipant(number, std::move(domain)), mRelay(server, *this)
    {
    }

    hx::smart_ptr::Ptr<sl::ControlConnector> mStack;
    ConferenceParticipant mParticipant;
    RelayPoint mRelay;
    // The package that last started each relayed domain of his afresh (its
    // first package), for participants whose domains connect later; under
    // the server's mConnectionsLock.
    std::map<uint16_t, sl::SinkConnector::Package> mFirstPackages;
    // His window manager's packages since its last first package: its tree
    // as it is now is that package changed by all the later ones, which a
    // viewer starting later gets in order; under mConnectionsLock.
    std::vector<sl::SinkConnector::Package> mWindowHistory;
    size_t mWindowHistoryBytes = 0;
    // Pings him and closes his stack once nothing came from him for the
    // silence bound; work thread, from the accept until the detach.
    std::unique_ptr<sl::ConnectionKeepAlive> mKeepAlive;
    // Set once by Poll; the work thread then takes the connection off and
    // frees it.
    std::atomic<bool> mLeaving{false};
    // Work thread: the domain writes to the stack.
    bool mSending = false;
    bool mDetached = false;
};

ConferenceServer::ConferenceServer(Options options, Log log) : mOptions(std::move(options)), mLog(std::move(log)) {}

ConferenceServer::~ConferenceServer() { Stop(); }

std::vector<uint16_t> ConferenceServer::RelayedPorts()
{
    // The domains of the session services as this process registered them.
    const uint16_t ids[] = {
        service_layer::RemoteControlPeerRMI<service_layer::RemoteControlPeerServer>::RemoteControlPeerRMI_fullId
            .mClassId,
        service_layer::RemoteOverlayPeerRMI<service_layer::RemoteOverlayPeerServer>::RemoteOverlayPeerRMI_fullId
            .mClassId,
        service_layer::ShowOwnMouseRMI<service_layer::ShowOwnMouseServer>::ShowOwnMouseRMI_fullId.mClassId,
        service_layer::WindowTreeClasses::WindowManagerRMI_fullId.mClassId,
        service_layer::ClipboardRMI::ClipboardRMI_fullId.mClassId,
        service_layer::FileTransferRMI::FileTransferRMI_fullId.mClassId,
        service_layer::XmlServiceRMI::XmlServiceRMI_fullId.mClassId,
    };
    const uint16_t command = ConferenceCommandRMI::ConferenceCommandRMI_fullId.mClassId & sl::SerialScatterGather::kPortMask;
    std::vector<uint16_t> ports;
    for (uint16_t id : ids) {
        const uint16_t port = id & sl::SerialScatterGather::kPortMask;
        if (port != command && std::find(ports.begin(), ports.end(), port) == ports.end()) {
            ports.push_back(port);
        }
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

std::string ConferenceServer::RandomSessionId()
{
    static constexpr int kDigits[4] = {0, 0, 0, kServerId};
    std::random_device device;
    std::uniform_int_distribution<int> digit(0, 9);
    std::string id;
    for (int wanted : kDigits) {
        const int first = digit(device);
        id += static_cast<char>('0' + first);
        id += static_cast<char>('0' + (first + wanted) % 10);
    }
    return id;
}

bool ConferenceServer::NamesThisServer(const std::string& sessionId)
{
    if (sessionId.size() != 8 || !std::all_of(sessionId.begin(), sessionId.end(), [](char c) {
            return c >= '0' && c <= '9';
        })) {
        return false;
    }
    int32_t named = 0;
    return sl::DetectInternetSettings::ServerIdFromSessionId(sessionId, named) == hx::NoError && named == kServerId;
}

bool ConferenceServer::KeysOf(const std::vector<unsigned char>& privateKey, sl::test::ServerKeys& keys)
{
    const unsigned char* at = privateKey.data();
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &at, static_cast<long>(privateKey.size()));
    if (!key) {
        return false;
    }
    const int size = i2d_PUBKEY(key, nullptr);
    if (size <= 0) {
        EVP_PKEY_free(key);
        return false;
    }
    keys.publicKey.resize(static_cast<size_t>(size));
    unsigned char* out = keys.publicKey.data();
    i2d_PUBKEY(key, &out);
    keys.privateKey = privateKey;
    EVP_PKEY_free(key);
    return true;
}

bool ConferenceServer::Start()
{
    if (mServer) {
        return false;
    }
    if (mOptions.privateKey.empty()) {
        mKeys = sl::test::ServerKeys::First();
    } else if (!KeysOf(mOptions.privateKey, mKeys)) {
        mLog("conference-server: the private key is no DER RSA key");
        return false;
    }
    mSessionId = mOptions.sessionId.empty() ? RandomSessionId() : mOptions.sessionId;
    if (!NamesThisServer(mSessionId)) {
        mLog("conference-server: session id " + LogText(mSessionId) + " is not eight digits naming server 5");
        return false;
    }
    if (mOptions.initText.size() > 32767) {
        mLog("conference-server: the initial text is longer than a memory block carries (32767 bytes)");
        return false;
    }
    mThread = hx::smart_ptr::Ptr<hx::threading::ThreadObj>(new hx::threading::ThreadObj());
    if (!mThread->Start()) {
        mLog("conference-server: the work thread did not start");
        return false;
    }
    mThreadInfo = mThread->GetThreadInfo();
    {
        // Made outside mConnectionsLock, which the accept hook takes under
        // the stack's locks.
        std::vector<std::unique_ptr<ConferenceServerDomain>> spare;
        for (size_t i = 0; i < ConferenceSession::kMaxParticipants; ++i) {
            spare.push_back(std::make_unique<ConferenceServerDomain>());
        }
        std::lock_guard<std::mutex> guard(mConnectionsLock);
        mSpareDomains = std::move(spare);
    }
    mSession = std::make_unique<ConferenceSession>(
        mSessionId, mOptions.initText, mLog,
        [this](const std::string& password) { mServer->RequirePassword(password); },
        [this] { Schedule([this] { mSession->Drain(); }); });
    mSession->SetUnanswered(mOptions.unanswered);
    mPinger = sl::ConnectionKeepAlive::CreatePinger("conference-server");
    mSession->SetReceiverHook([this](ConferenceParticipant& receiver, varno::ServiceTypeId type,
                                     const std::vector<ConferenceParticipant*>& senders) {
        if (type == varno::VarnoServiceFactory::kDesktopType) {
            ViewerStarted(receiver, senders);
        } else if (type == varno::VarnoServiceFactory::kXmlHighType ||
                   type == varno::VarnoServiceFactory::kXmlLowType) {
            XmlReceiverStarted(receiver);
        }
    });
    sl::test::ConnectionServer::Options options;
    options.sessionId = mSessionId;
    options.port = mOptions.port;
    options.probeFront = mOptions.probeFront;
    options.bare = true;
    // A free port is only free when it is picked: another process may take
    // it before the server listens on it. Without a port of the user's the
    // start tries again on other free ones.
    const int attempts = mOptions.port ? 1 : kListenAttempts;
    for (int attempt = 1;; ++attempt) {
        mServer = std::make_unique<sl::test::ConnectionServer>(
            mKeys,
            [](const std::function<bool()>& condition) { return hx::test::WaitUntil(condition, kServerWaitBound); },
            options);
        mServer->SetAcceptHook([this](sl::ControlConnector& stack) { Accepted(stack); });
        if (mServer->Start()) {
            return true;
        }
        mLog("conference-server: listening on 127.0.0.1:" + std::to_string(mServer->Port()) + " failed" +
             (attempt < attempts ? ", trying another free port" : ""));
        if (attempt >= attempts) {
            Stop();
            return false;
        }
        mServer->Stop();
        mServer.reset();
    }
}

void ConferenceServer::Schedule(std::function<void()> fn)
{
    if (mThread) {
        mThread->ScheduleOperation(AsOperation(std::move(fn)));
    }
}

void ConferenceServer::Accepted(sl::ControlConnector& accepted)
{
    if (mStopping) {
        accepted.Close(hx::sl_UserCancelsConnection);
        return;
    }
    hx::smart_ptr::Ptr<sl::ControlConnector> stack(&accepted);
    Connection* connection = nullptr;
    {
        std::lock_guard<std::mutex> guard(mConnectionsLock);
        std::unique_ptr<ConferenceServerDomain> domain;
        if (!mSpareDomains.empty()) {
            domain = std::move(mSpareDomains.back());
            mSpareDomains.pop_back();
        } else {
            domain = std::make_unique<ConferenceServerDomain>();
        }
        mConnections.push_back(std::make_unique<Connection>(*this, stack, ++mAccepted, std::move(domain)));
        connection = mConnections.back().get();
    }
    // The session knows the participant before his first package is handled.
    Schedule([this, connection] { mSession->Add(connection->mParticipant); });
    ConferenceServerDomain& domain = connection->mParticipant.mDomain;
    domain.mOnPeerState = [this, connection] {
        Schedule([this, connection] {
            if (connection->mSending || connection->mDetached) {
                return;
            }
            connection->mSending = true;
            ConferenceServerDomain& domain = connection->mParticipant.mDomain;
            if (domain.ConnectSink(domain.GetPort(), *connection->mStack->GetTopSinkConnector()) != hx::NoError) {
                mLog("conference-server connection " + std::to_string(connection->mParticipant.mConnection) +
                     ": the command domain does not reach the stack");
            }
        });
    };
    sl::SourceConnector* source = stack->GetTopSourceConnector();
    sl::SinkConnector* sink = stack->GetTopSinkConnector();
    // The participant's state comes first; ours follows once it is here
    // (his receiving side is bound before his sending side).
    hx::ErrorID error = source->ConnectSink(domain.GetPort(), domain, mThreadInfo);
    for (uint16_t port : RelayedPorts()) {
        if (error == hx::NoError) {
            error = connection->mRelay.ConnectSink(port, *sink);
        }
        if (error == hx::NoError) {
            error = source->ConnectSink(port, connection->mRelay, mThreadInfo);
        }
    }
    mLog("conference-server connection " + std::to_string(connection->mParticipant.mConnection) + " accepted" +
         (error == hx::NoError ? "" : ", not bound: " + std::to_string(static_cast<int32_t>(error))));
    if (error != hx::NoError) {
        accepted.Close(hx::sl_UserCancelsConnection);
        return;
    }
    // Made on the work thread: the accept hook runs under the stack's
    // locks, which the pings take under the pinger's.
    Schedule([this, connection, stack] {
        if (connection->mDetached) {
            return;
        }
        connection->mKeepAlive = std::make_unique<sl::ConnectionKeepAlive>(
            *mPinger, stack, "connection " + std::to_string(connection->mParticipant.mConnection));
        connection->mKeepAlive->Start(mOptions.silenceMs);
    });
}

void ConferenceServer::Relay(Connection& from, const sl::SinkConnector::Package& package)
{
    if (!package || from.mDetached || !from.mParticipant.mEntered || from.mParticipant.mLeft) {
        return;
    }
    const uint16_t port = package->mClassId;
    const bool catchUp = package->mFirstFlag && CatchesUpLateDomains(port);
    std::vector<Connection*> targets;
    std::vector<sl::SinkConnector::Package> earlier;
    {
        std::lock_guard<std::mutex> guard(mConnectionsLock);
        for (const auto& connection : mConnections) {
            const ConferenceParticipant& to = connection->mParticipant;
            if (connection.get() != &from && to.mEntered && !to.mLeft && !connection->mDetached) {
                targets.push_back(connection.get());
                const auto first = connection->mFirstPackages.find(port);
                if (catchUp && first != connection->mFirstPackages.end()) {
                    earlier.push_back(first->second);
                }
            }
        }
        if (catchUp) {
            from.mFirstPackages[port] = sl::SinkConnector::Package(new sl::SerialScatterGather(*package));
        }
        if (port == WindowManagerPort()) {
            KeepWindowHistory(from, package);
        }
    }
    // His domain has just connected: the others' domains connected before
    // him and gave their first packages to the participants there then.
    for (const sl::SinkConnector::Package& first : earlier) {
        from.mRelay.GetWriteEvent(port)(RelayCopy(first));
    }
    for (Connection* to : targets) {
        to->mRelay.GetWriteEvent(port)(RelayCopy(package));
    }
}

bool ConferenceServer::CatchesUpLateDomains(uint16_t port)
{
    // A window manager's first package holds its whole window tree as it
    // was then, which later packages changed: its history catches up.
    return port != WindowManagerPort();
}

uint16_t ConferenceServer::WindowManagerPort()
{
    return service_layer::WindowTreeClasses::WindowManagerRMI_fullId.mClassId & sl::SerialScatterGather::kPortMask;
}

void ConferenceServer::KeepWindowHistory(Connection& from, const sl::SinkConnector::Package& package)
{
    if (package->mFirstFlag) {
        from.mWindowHistory.clear();
        from.mWindowHistoryBytes = 0;
    } else if (from.mWindowHistory.empty()) {
        // Without its first package the rest means nothing to a newcomer.
        return;
    }
    from.mWindowHistoryBytes += package->size();
    if (from.mWindowHistoryBytes > kMaxWindowHistoryBytes) {
        mLog("conference-server connection " + std::to_string(from.mParticipant.mConnection) +
             " window history over " + std::to_string(kMaxWindowHistoryBytes) +
             " bytes: dropped until his next full window tree");
        from.mWindowHistory.clear();
        from.mWindowHistoryBytes = 0;
        return;
    }
    from.mWindowHistory.emplace_back(new sl::SerialScatterGather(*package));
}

ConferenceServer::Connection* ConferenceServer::ConnectionOf(const ConferenceParticipant& participant) const
{
    for (const auto& connection : mConnections) {
        if (&connection->mParticipant == &participant) {
            return connection->mDetached ? nullptr : connection.get();
        }
    }
    return nullptr;
}

void ConferenceServer::XmlReceiverStarted(ConferenceParticipant& receiver)
{
    const uint16_t port =
        service_layer::XmlServiceRMI::XmlServiceRMI_fullId.mClassId & sl::SerialScatterGather::kPortMask;
    Connection* to = nullptr;
    std::vector<sl::SinkConnector::Package> firsts;
    {
        std::lock_guard<std::mutex> guard(mConnectionsLock);
        to = ConnectionOf(receiver);
        if (!to) {
            return;
        }
        for (const auto& connection : mConnections) {
            const auto first = connection->mFirstPackages.find(port);
            if (connection.get() != to && !connection->mDetached && !connection->mParticipant.mLeft &&
                first != connection->mFirstPackages.end()) {
                firsts.push_back(first->second);
            }
        }
    }
    // Every XML string of the session travels on the one port, whichever
    // service point its transfer is on: so everyone's numbering, before
    // anything the others send from now on. A receiver who had it already
    // is numbered afresh, which changes nothing.
    for (const sl::SinkConnector::Package& first : firsts) {
        to->mRelay.GetWriteEvent(port)(RelayCopy(first));
    }
}

void ConferenceServer::ViewerStarted(ConferenceParticipant& viewer, const std::vector<ConferenceParticipant*>& senders)
{
    Connection* to = nullptr;
    std::vector<sl::SinkConnector::Package> history;
    {
        std::lock_guard<std::mutex> guard(mConnectionsLock);
        to = ConnectionOf(viewer);
        if (!to) {
            return;
        }
        for (const auto& connection : mConnections) {
            const Connection& from = *connection;
            const bool sends = std::find(senders.begin(), senders.end(), &from.mParticipant) != senders.end();
            if (sends && &from != to && !from.mDetached) {
                history.insert(history.end(), from.mWindowHistory.begin(), from.mWindowHistory.end());
            }
        }
    }
    // Only those who send on the service point now: a stopped sender's
    // history is a tree no longer shown. On the work thread, like every
    // relayed write: before anything the showing side sends from now on. A viewer who had the tree already
    // gets it again from its first package, which starts it afresh.
    for (const sl::SinkConnector::Package& package : history) {
        to->mRelay.GetWriteEvent(WindowManagerPort())(RelayCopy(package));
    }
}

sl::SinkConnector::Package ConferenceServer::RelayCopy(const sl::SinkConnector::Package& package)
{
    // The level travels as the object's, under the port record the
    // receiving stack attaches.
    sl::SinkConnector::Package copy(new sl::SerialScatterGather(*package));
    copy->mObjectProperties = package->mMessageProperties;
    copy->mMessageProperties = nullptr;
    copy->mDomain = nullptr;
    copy->mSenderId = sl::SerialScatterGather::kNoSender;
    return copy;
}

void ConferenceServer::Detach(Connection& connection)
{
    if (connection.mDetached) {
        return;
    }
    connection.mDetached = true;
    if (connection.mKeepAlive) {
        connection.mKeepAlive->Stop();
    }
    sl::SourceConnector* source = connection.mStack->GetTopSourceConnector();
    ConferenceServerDomain& domain = connection.mParticipant.mDomain;
    source->DisconnectSink(domain.GetPort(), domain);
    domain.DisconnectAll(domain.GetPort());
    for (uint16_t port : RelayedPorts()) {
        source->DisconnectSink(port, connection.mRelay);
        connection.mRelay.DisconnectAll(port);
    }
}

void ConferenceServer::Poll()
{
    if (!mServer) {
        return;
    }
    while (mServer->Waiting() > 0 && mServer->AwaitClient()) {
    }
    std::vector<hx::smart_ptr::Ptr<sl::ControlConnector>> gone;
    {
        std::lock_guard<std::mutex> guard(mConnectionsLock);
        gone.swap(mGoneStacks);
        for (const auto& connection : mConnections) {
            if (!connection->mLeaving && connection->mStack->IsClosed()) {
                connection->mLeaving = true;
                mServer->Forget(*connection->mStack);
                Connection* closed = connection.get();
                Schedule([this, closed] {
                    mSession->Remove(closed->mParticipant);
                    Detach(*closed);
                    // Behind whatever his last packages queued here.
                    Schedule([this, closed] { Free(*closed); });
                });
            }
        }
    }
    // Ended outside the lock, as in Stop.
    gone.clear();
}

void ConferenceServer::Free(Connection& connection)
{
    // Nothing of his may wait in the session's queue once he is gone; his
    // domain's end then drops whatever was still posted to it here.
    mSession->Drain();
    std::unique_ptr<Connection> freed;
    {
        std::lock_guard<std::mutex> guard(mConnectionsLock);
        const auto found = std::find_if(mConnections.begin(), mConnections.end(),
                                        [&connection](const auto& held) { return held.get() == &connection; });
        if (found == mConnections.end()) {
            return;
        }
        freed = std::move(*found);
        mConnections.erase(found);
        // The stack ends on the owner's thread, at its next Poll.
        mGoneStacks.push_back(std::move(freed->mStack));
    }
    freed.reset();
}

void ConferenceServer::Stop()
{
    if (!mServer || mStopping.exchange(true)) {
        return;
    }
    std::vector<Connection*> connections;
    {
        std::lock_guard<std::mutex> guard(mConnectionsLock);
        for (const auto& connection : mConnections) {
            connections.push_back(connection.get());
        }
    }
    for (Connection* connection : connections) {
        connection->mStack->Close(hx::sl_UserCancelsConnection);
    }
    hx::test::WaitUntil(
        [&] {
            return std::all_of(connections.begin(), connections.end(),
                               [](const Connection* c) { return c->mStack->IsClosed(); });
        },
        kServerWaitBound);
    mServer->Stop();
    mThread->FinishThread(0);
    for (Connection* connection : connections) {
        Detach(*connection);
    }
    // Ended outside the lock: a stack's end takes its own locks, which an
    // accepting stack holds while it takes ours.
    std::vector<std::unique_ptr<Connection>> ending;
    {
        std::lock_guard<std::mutex> guard(mConnectionsLock);
        ending.swap(mConnections);
    }
    ending.clear();
    sl::RPC_Server::Destroy(mPinger);
    std::vector<hx::smart_ptr::Ptr<sl::ControlConnector>> gone;
    {
        std::lock_guard<std::mutex> guard(mConnectionsLock);
        gone.swap(mGoneStacks);
    }
    gone.clear();
    mSession.reset();
    mServer.reset();
    mThread = nullptr;
    mThreadInfo = nullptr;
}

uint16_t ConferenceServer::Port() const { return mServer ? mServer->Port() : 0; }

std::string ConferenceServer::ServerDefinition() const { return mServer ? mServer->ServerDefinition() : ""; }

sl::CONNECTION_SETTINGS ConferenceServer::ClientSettings() const
{
    return mServer ? mServer->ClientSettings() : sl::CONNECTION_SETTINGS();
}

std::string ConferenceServer::Banner() const
{
    return "conference-server listening 127.0.0.1:" + std::to_string(Port()) + " session " + mSessionId +
           " server-id " + std::to_string(kServerId);
}

size_t ConferenceServer::Connections() const
{
    std::lock_guard<std::mutex> guard(mConnectionsLock);
    return mConnections.size();
}

bool ConferenceServer::OnWorkThread(const std::function<void(ConferenceSession&)>& fn)
{
    if (!mThread || !mSession) {
        return false;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    Schedule([this, fn, done] {
        mSession->Drain();
        fn(*mSession);
        *done = true;
    });
    return hx::test::WaitUntil([&] { return done->load(); }, kServerWaitBound);
}

}  // namespace al::test
