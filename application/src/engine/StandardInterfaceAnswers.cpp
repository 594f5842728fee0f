// The server's answers and events as the component hands them on: each
// updates what the component keeps, then reaches the registration of its
// form on the component thread. They run on the thread that hands the
// command domain its packages, under the domain's lock.
#include <functional>
#include <iterator>

#include "facade/EventIds.h"
#include "FullLog.h"
#include "StandardInterface.h"

namespace varno {

namespace {

// The service type a service point's handle carries: all of word 1 for a
// handle of kind 8, else the top byte of word 1.
ServiceTypeId AnnouncedServiceType(Handle servicePoint)
{
    return servicePoint.mWord0 >> 24 == 8 ? servicePoint.mWord1 : servicePoint.mWord1 >> 24;
}

// A service point of this side's kind, or a window, whose handle carries
// the type in its own way.
bool IsAnnouncedPoint(Handle point)
{
    const uint32_t kind = point.mWord0 >> 24;
    return kind == hx::VarnoHandleManager::kServicePoint || kind == 8;
}

bool IsTransfer(Handle transfer)
{
    return transfer.mWord0 >> 24 == hx::VarnoHandleManager::kTransfer;
}

}  // namespace

void VarnoComponent::OnSingleHandleEvent(Handle& handle, EventId& event, hx::ErrorID& error)
{
    if (event == events::kRequestRefused || event == events::kUserLeft) {
        // A refused request leaves nothing to answer, a requester who left
        // nobody to answer to.
        const Handle about = handle;
        const bool byTransfer = event == events::kRequestRefused;
        hx::threading::BasicLock<> guard(mStateLock);
        DropAnnouncements([&](Handle transfer, Handle requester) {
            return byTransfer ? transfer == about : requester == about;
        });
    }
    if (event == events::kTransferEstablished && error != hx::NoError) {
        hx::threading::BasicLock<> guard(mStateLock);
        ForgetRemoteControlRequest(handle);
        const auto found = mTransfers.find(handle);
        if (found != mTransfers.end()) {
            const TransferConnectionDescriptor record = found->second;
            mTransfers.erase(found);
            if (record.mProvider) {
                DisconnectServiceProvider(record);
            }
        }
    }
    if (event == events::kUserLeft) {
        EndBlocksOfLeftUser(handle);
    }
    FindAndExecuteSingleHandleCallback(handle, event, error);
}

void VarnoComponent::OnServicePointType(Handle handle, ServiceTypeId, EventId id, hx::ErrorID error)
{
    FindAndExecuteSingleHandleCallback(handle, id, error);
}

bool VarnoComponent::HasPerObjectEntry(EventId id) const
{
    hx::threading::BasicLock<> guard(mRegistryLock);
    return mPerObjectCallbacks.count(id) != 0;
}

bool VarnoComponent::RecordAnnouncedTransfer(Handle requester, Handle servicePoint, Handle transfer,
                                             bool toServicePoint)
{
    const char* fault = nullptr;
    if (!IsAnnouncedPoint(servicePoint)) {
        fault = "names no service point";
    } else if (!IsTransfer(transfer)) {
        fault = "names no transfer";
    }
    hx::threading::BasicLock<> guard(mStateLock);
    const auto held = mTransfers.find(transfer);
    if (!fault && held != mTransfers.end() && held->second.mProvider) {
        // Replacing it would leave its provider attached with no record.
        fault = "names a running transfer";
    } else if (!fault && held == mTransfers.end() && UnansweredAnnouncements() >= kMaxUnansweredAnnouncements) {
        fault = "is one more than the unanswered ones this side holds";
    }
    if (fault) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "announcement of transfer 0x" << std::hex << transfer.mWord0
                                    << ":0x" << transfer.mWord1 << " at 0x" << servicePoint.mWord0 << ":0x"
                                    << servicePoint.mWord1 << std::dec << " ignored: it " << fault << " ("
                                    << hx::vuror_InvalidHandle << ")";
        return false;
    }
    mTransfers[transfer] = TransferConnectionDescriptor{nullptr, servicePoint, AnnouncedServiceType(servicePoint),
                                                        transfer, toServicePoint};
    mAnnouncements[transfer] = requester;
    return true;
}

size_t VarnoComponent::UnansweredAnnouncements()
{
    for (auto it = mAnnouncements.begin(); it != mAnnouncements.end();) {
        const auto record = mTransfers.find(it->first);
        const bool waiting = record != mTransfers.end() && !record->second.mProvider;
        it = waiting ? std::next(it) : mAnnouncements.erase(it);
    }
    return mAnnouncements.size();
}

void VarnoComponent::DropAnnouncements(const std::function<bool(Handle transfer, Handle requester)>& drop)
{
    UnansweredAnnouncements();
    for (auto it = mAnnouncements.begin(); it != mAnnouncements.end();) {
        if (!drop(it->first, it->second)) {
            ++it;
            continue;
        }
        mTransfers.erase(it->first);
        it = mAnnouncements.erase(it);
    }
}

void VarnoComponent::OnDoubleHandleEvent(Handle& owner, Handle& first, Handle& second, EventId& id,
                                         hx::ErrorID& error)
{
    if (events::IsAddressedEvent(id) && HasPerObjectEntry(id)) {
        FindAndExecuteDoubleHandleCallback(owner, first, second, id, error, false);
        return;
    }
    if (events::IsTripleHandleEvent(id)) {
        FindAndExecuteTripleHandleCallback(owner, first, second, id, error);
        return;
    }
    if ((id == events::kSendingRequested || id == events::kReceivingRequested) &&
        !RecordAnnouncedTransfer(owner, first, second, id == events::kSendingRequested)) {
        return;
    }
    // The general registration never learns the owner.
    FindAndExecuteDoubleHandleCallback(Handle(), first, second, id, error, false);
}

void VarnoComponent::OnSessionInformation(SessionInformation& info, EventId& id, hx::ErrorID& error)
{
    SessionInformation stored;
    {
        // The session id stays the one this side connected with.
        hx::threading::BasicLock<> guard(mStateLock);
        mSessionInformation.mRooms = info.mRooms;
        mSessionInformation.mSecondHandles = info.mSecondHandles;
        mSessionInformation.mValue = info.mValue;
        mSessionInformation.mSecondText = info.mSecondText;
        stored = mSessionInformation;
    }
    FindAndExecuteSessionInfoCallback(stored, id, error);
}

void VarnoComponent::OnRoomInformation(Handle& room, RoomInformation& info, EventId& id, hx::ErrorID& error)
{
    FindAndExecuteRoomInfoCallback(room, info, id, error);
}

void VarnoComponent::OnServicePointInformation(Handle& point, ServicePointInformation& info, EventId& id,
                                               hx::ErrorID& error)
{
    FindAndExecuteServicePointInfoCallback(point, info, id, error);
}

void VarnoComponent::OnBlockInfo(Handle& h, BlockInformation& info, EventId& id, hx::ErrorID& error)
{
    FindAndExecuteBlockInfoCallback(h, info, id, error, false);
}

void VarnoComponent::OnAvailableBlocks(Handle& h, std::vector<Handle>& list, EventId& id, hx::ErrorID& error)
{
    FindAndExecuteHandleListCallback(Handle(), h, list, id, error, false);
}

void VarnoComponent::OnAllUsers(std::vector<Handle>& list, EventId& id, hx::ErrorID& error)
{
    FindAndExecuteHandleListCallback(Handle(), Handle(), list, id, error, false);
}

void VarnoComponent::OnUserInformation(Handle& user, UserInformation& info, EventId& id, hx::ErrorID& error)
{
    mVirtualMouseManager.UpdateUser(info);
    FindAndExecuteUserInfoCallback(user, info, id, error);
}

void VarnoComponent::OnMemoryBlock(Handle& h, MemoryBlock& block, EventId id, hx::ErrorID error)
{
    FindAndExecuteMemoryBlockCallback(h, Handle(), block, id, error, false);
}

hx::ErrorID VarnoComponent::BlockServices_QueryBlockData(Handle transfer, Handle block)
{
    hx::ErrorID result = hx::NoError;
    std::vector<Handle> list;
    const bool all = block == Handle();
    {
        hx::threading::BasicLock<> guard(mStateLock);
        al::ServiceProviderInterface* provider = ProviderOf(transfer);
        al::BlockServiceProviderInterface* blocks = provider ? provider->GetBlockBasedSpInterface() : nullptr;
        if (!blocks) {
            return hx::vuror_InvalidHandle;
        }
        result = all ? blocks->GetAvailableBlocks(list) : blocks->StartBlockDownload("", block, nullptr);
    }
    if (all) {
        FindAndExecuteHandleListCallback(transfer, block, list, events::kAvailableBlocks, result, false);
    }
    return result;
}

hx::ErrorID VarnoComponent::BlockServices_QueryBlockInfo(Handle transfer, Handle block)
{
    BlockInformation info;
    hx::ErrorID result = hx::NoError;
    {
        hx::threading::BasicLock<> guard(mStateLock);
        al::ServiceProviderInterface* provider = ProviderOf(transfer);
        al::BlockServiceProviderInterface* blocks = provider ? provider->GetBlockBasedSpInterface() : nullptr;
        if (!blocks) {
            return hx::vuror_InvalidHandle;
        }
        result = blocks->GetBlockInfo(block, info);
    }
    FindAndExecuteBlockInfoCallback(block, info, events::kBlockInformation, result, false);
    return result;
}

void VarnoComponent::AnswerWaitingKeyQueries()
{
    for (KeyQueryData* query : {&mSessionPasswordQuery, &mEncryptionKeyQuery}) {
        hx::threading::BasicLock<> guard(query->mLock);
        if (query->mWaiting > 0 && !query->mAnswered) {
            query->mKey.clear();
            query->mResult = false;
            query->mAnswered = true;
        }
    }
}

}  // namespace varno
