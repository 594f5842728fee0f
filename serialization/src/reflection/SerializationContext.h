#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "SmartPtr.h"
#include "reflection/ThreadSpecificSerializationContext.h"
#include "mem/BitArray.h"

namespace sl {

class AdressLabel;
class IExternizable;
class MethodInfo;
class RPC_Server;
class XmlMessage;

// What one thread is working on while it writes, reads and dispatches calls:
// the stacks of servers, objects, methods and sender channels in process,
// and two pools of reusable working objects (outgoing call messages and
// scratch channel sets), so that writing calls allocates nothing once warm.
// Used only by its own thread, without a lock. Every push is matched by a
// pop in reverse order on the same thread, by the code that pushed; the
// stacks of objects, methods and senders are popped with pop_back.
class SerializationContext {
public:
    // The channel of "no sender": the thread handles no received message.
    static constexpr int32_t kNoSender = -2;

    struct ServerEntry {
        hx::smart_ptr::Ptr<RPC_Server> mServer;  // may be null
        bool mFlag = false;                      // writers of calls push true
    };

    SerializationContext();
    ~SerializationContext();
    SerializationContext(const SerializationContext&) = delete;
    SerializationContext& operator=(const SerializationContext&) = delete;

    // The calling thread's context, made on first use. Never null.
    static SerializationContext* GetSerializationContext()
    {
        return ThreadSpecificSerializationContext::GetSerializationContext();
    }
    // The calling thread's context if it has one; null otherwise. Makes none:
    // for paths that also run while a thread ends.
    static SerializationContext* FindSerializationContext()
    {
        return ThreadSpecificSerializationContext::FindSerializationContext();
    }

    // Counted start and end of the per-thread contexts. Init lets every
    // thread that the base runtime starts get its context when it runs and
    // lose it when it ends (other threads get theirs on first use and lose
    // it when they end); Exit destroys every context.
    static void Init();
    static void Exit();

    // The top server of the calling thread, or null.
    static hx::smart_ptr::Ptr<RPC_Server> GetCurrentRPC_Server();
    // The container of object among the objects in process: the topmost
    // entry that is not object itself; null when there is none.
    static const IExternizable* GetCurrentParent(const IExternizable* object);
    // The channel that sent the message the calling thread handles; kNoSender
    // when none.
    static int32_t GetSender();

    void PushCurrentRPC_Server(const hx::smart_ptr::Ptr<RPC_Server>& server, bool flag);
    void PopCurrentRPC_Server();
    void PushCurrentObject(const IExternizable* object) { mCurrentObjects.push_back(object); }
    // Distance of object from the top of mCurrentObjects (0 = top), -1 when
    // it is not there.
    int HasObjectInParentContextStack(const IExternizable* object) const;

    // The next pooled outgoing message, emptied (and bound to label). A
    // message is never handed out twice at once; PopOutgoingMessage gives the
    // last one back.
    XmlMessage* PushOutgoingMessage();
    XmlMessage* PushOutgoingMessage(const AdressLabel* label);
    void PopOutgoingMessage();

    // A cleared scratch set of at least width channels (one row; no rows for
    // width 0 while no wider set was asked for), whose width only grows in
    // steps of 64. PopStatBitArray gives the last one back.
    hx::StatBitArray* PushStatBitArray(int width);
    void PopStatBitArray();

    // An object whose method the thread runs. The final release of the
    // object on this thread meanwhile leaves it one count, held by the entry
    // (mKeptCount) and given back when the entry is popped: so an object
    // that lets itself go inside its own method lives until the method ends,
    // while the invocation itself counts nothing.
    struct Invocation {
        const IExternizable* mObject = nullptr;
        bool mKeptCount = false;
    };

    std::vector<ServerEntry> mRpcServers;
    std::vector<const IExternizable*> mCurrentObjects;
    // The objects the thread writes, or registers the held objects of, now:
    // a subset of mCurrentObjects, which also holds the objects whose
    // methods run.
    std::vector<const IExternizable*> mObjectsOnTheWay;
    std::vector<const MethodInfo*> mCurrentMethods;
    std::vector<int32_t> mSenders;
    std::vector<Invocation> mInvocations;
    std::vector<hx::smart_ptr::Ptr<XmlMessage>> mOutgoingMessages;
    int32_t mOutgoingMessageDepth = 0;
    std::vector<std::unique_ptr<hx::StatBitArray>> mStatBitArrays;
    int32_t mStatBitArrayDepth = 0;
    int32_t mStatBitArrayWidth = 0;
    int32_t mStatBitArrayRows = 0;
};

}  // namespace sl
