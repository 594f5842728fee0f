#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ErrorID.h"
#include "Lockable.h"
#include "replication/QoSBindings.h"
#include "ReaderWriterLockable.h"
#include "replication/SerialScatterGather.h"
#include "SmartPtr.h"
#include "io/SharedMemory2.h"
#include "mem/MemoryAtomList.h"
#include "threading/ThreadObj.h"
#include "transport/ConnectionSettings.h"

namespace sl {

class LocalConnectionLayer;

// One packet queued for the shared area, written in fragments as room
// allows; its header and data shrink from the front as they go out.
class LocalConMessage : public hx::smart_ptr::Obj {
public:
    // Takes the bytes of header and data, leaving both lists empty.
    LocalConMessage(std::string receiver, std::string sender, hx::mem::MemoryAtomList& header,
                    hx::mem::MemoryAtomList& data);

    // Writes the next fragment record into space bytes at the cursor (nothing
    // with 255 or fewer); true when the packet is now complete.
    bool AddMessage(unsigned char*& cursor, int space, int transactionId);
    uint32_t GetPendingBytes() const { return mHeader.size() + mData.size(); }

    const std::string mReceiver;
    const std::string mSender;
    int32_t mFragmentIndex = 0;
    int32_t mHeaderPieces = 0;
    int32_t mDataPieces = 0;
    hx::mem::MemoryAtomList mHeader;
    hx::mem::MemoryAtomList mData;
};

// The process-wide endpoint of one channel access type: every local
// connection layer of that type asks it to listen, connect, accept, close
// and send, and hears back through its own callbacks. The channels run
// through a shared-memory area that every process on the machine polls:
// a header, a region holding one message at a time, and the list of names
// that listen. A worker thread does all the area work; without an area
// (the Flash Player's, which this platform lacks) the object stays idle and
// only queues.
//
// Threads and locks, always taken in this order: mPassLock (held by the
// worker for a whole pass, and by Detach, so that no layer is called after
// it has gone), the area's lock (across processes), this object's write
// lock (maps, queue, emitter sets, stale-message state), then the locks of
// the layers' stacks inside callbacks. Requests and sends come from any
// thread and take only the object's lock; Close calls its layer back on the
// calling thread after that lock is released.
class LocalConnection : public hx::threading::ThreadObj, public hx::threading::ReaderWriterLockable {
public:
    using CHANNEL_ACCESS_TYPE = CONNECTION_SETTINGS::CHANNEL_ACCESS_TYPE;
    using Area = hx::io::SharedMemory2;
    using Clock = std::function<uint64_t()>;
    using Package = hx::smart_ptr::Ptr<SerialScatterGather>;
    // Name to the offset of its entry, counted from the area's start.
    using NameOffsets = std::map<std::string, uint32_t>;
    using ChannelKey = std::pair<std::string, std::string>;  // (channel name, peer name)

    // What the object knows of one channel (or, with an empty peer name, of
    // a listener) of this process.
    class ChannelDescr : public hx::smart_ptr::Obj {
    public:
        ChannelDescr(LocalConnectionLayer* layer, bool isListener) : mIsListener(isListener), mLayer(layer) {}

        hx::mem::MemoryAtomList mReceived;  // the packet being reassembled
        int32_t mSendTransaction = 0;
        int32_t mNextFragment = 0;
        int32_t mExpectedTransaction = 0;
        const bool mIsListener;
        LocalConnectionLayer* mLayer;
    };

    static constexpr uint32_t kListenerRegionSize = 23552;
    static constexpr uint32_t kMessageOffset = 16;
    // The header, a message of a few records and the listener list fit.
    static constexpr uint32_t kMinAreaSize = kListenerRegionSize + kMessageOffset + 1024;
    static constexpr uint32_t kAreaLockMs = 500;
    static constexpr uint32_t kTaskLockMs = 1000;
    static constexpr uint64_t kStaleMessageMs = 2500;
    static constexpr uint64_t kRefreshMs = 50;
    static constexpr char kMethodName[] = "gLCIncomingMessageHandler";

    // The object of the type, made on first use; empty for a type that has
    // none. Flash, local and global areas come from the shared-memory
    // service.
    static hx::smart_ptr::Ptr<LocalConnection> Create(CHANNEL_ACCESS_TYPE type);
    // Enters an object of the type over the given area into the table, where
    // a platform or a test supplies the area itself; the object already
    // there, if any, is kept and returned. runWorker and clock as for the
    // constructor.
    static hx::smart_ptr::Ptr<LocalConnection> CreateOver(CHANNEL_ACCESS_TYPE type,
                                                          const hx::smart_ptr::Ptr<Area>& area,
                                                          bool runWorker = true, Clock clock = {});
    // Empties the table; each object goes with its last holder.
    static void Exit();
    // The part of a channel name before its first "%".
    static std::string GetHostName(const std::string& name);
    // The number after the first "%" (up to a second "%"); -1 without one.
    static long long GetChannelId(const std::string& name);

    // runWorker false leaves the passes to the caller (RunPass); clock gives
    // milliseconds on a monotonic scale (hx::time::time_ms when empty).
    LocalConnection(CHANNEL_ACCESS_TYPE type, const hx::smart_ptr::Ptr<Area>& area, bool runWorker,
                    Clock clock = {});
    // Ends the worker, then lets the area and the guards go.
    ~LocalConnection() override;

    // Called by layers, any thread.
    hx::ErrorID Listen(LocalConnectionLayer* layer);
    hx::ErrorID Connect(LocalConnectionLayer* layer);
    hx::ErrorID Accept(LocalConnectionLayer* layer);
    hx::ErrorID Close(LocalConnectionLayer* layer, hx::ErrorID error);
    hx::ErrorID SendMessage(const std::string& receiver, const std::string& sender, hx::mem::MemoryAtomList& header,
                            hx::mem::MemoryAtomList& data, bool immediate);
    int GetPendingBytes(PriorityLevel level) const;
    // Forgets the layer everywhere; after it returns no call reaches it.
    void Detach(LocalConnectionLayer* layer);

    // One pass of the worker: pending requests, a read, a write and, every
    // 50 ms, a forced refresh. True when requests were served. Once another
    // process cut the area short, every channel and request ends with
    // sl_ConnectionClosed instead, and so does each one asked for later.
    bool RunPass();

    // The area operations (worker thread, or the sender for an immediate
    // send); each takes the area lock itself.
    bool WriteToSharedMem();
    void ReadFromSharedMem();
    hx::ErrorID AddListener(const std::string& name);
    hx::ErrorID RemoveListener(const std::string& name);
    // Makes room in a list that another process spoilt, so that a name of
    // this process can be listed again: a list without its end is cut after
    // its last whole entry, and entries whose guard nobody holds go (not in
    // the Flash Player's area). Whether anything changed.
    bool MendListenerList();
    // The offset of the list's terminating zero, -1 when there is none or
    // (without force) the area lock was not taken.
    int64_t GetAMF_Emitters(NameOffsets& emitters, NameOffsets& listeners, bool force);
    void DumpEmitterArea(std::ostream& os);
    hx::ErrorID UpdateAMF3Emitter(bool force, int64_t* listEnd = nullptr);
    hx::ErrorID CheckAMF3Emitter(const std::string& name, bool retried);
    bool ProcessPendingTasks();
    std::string GetGuardName(const std::string& name) const;

    bool HasArea() const { return static_cast<bool>(mArea); }
    CHANNEL_ACCESS_TYPE GetAccessType() const { return mType; }
    // What tests look at.
    NameOffsets GetEmitters() const;
    bool HasChannel(const std::string& name, const std::string& peer) const;

protected:
    int OnBeginThread() override;

private:
    using Requests = std::map<ChannelKey, LocalConnectionLayer*>;
    using Channels = std::map<std::string, std::map<std::string, hx::smart_ptr::Ptr<ChannelDescr>>>;
    struct Arrival {
        ChannelKey key;
        Package package;
    };
    // What one read found; applied once the area lock is released.
    struct ReadOutcome;
    // The time stamp, the length and the receiver's name of the message in
    // the area, each read once.
    struct MessageHead {
        uint32_t stamp = 0;
        uint32_t length = 0;
        std::string receiver;
    };
    // Whom the message in the area is for: a channel of this process,
    // another process's listed name, nobody listed, or an endpoint that has
    // not taken it in time.
    enum class Whose { Ours, Listed, Unlisted, Stale };
    // What a step of parsing a message found: go on, a message for another
    // program's handler (left alone), a sender not known yet (the message
    // waits for a refresh), or malformed bytes (discarded).
    enum class ParseStep { Next, OtherHandler, WaitForSender, Bad };
    // One fragment record as read, its sender's channel found.
    struct FragmentRecord;

    unsigned char* Base() const { return static_cast<unsigned char*>(mArea->GetAddress()); }
    uint32_t& StampField() const;
    uint32_t& LengthField() const;
    bool MessagePresent() const;
    void ClearMessage();
    uint64_t Now() const { return mClock(); }
    hx::smart_ptr::Ptr<ChannelDescr> FindChannel(const std::string& name, const std::string& peer) const;
    // The steps of a read. The caller of ReadMessageHead, WhoseMessage and
    // TakeMessage holds the area lock; WaitForListing and HandOver run after
    // it is released.
    void ForgetStaleMessage();
    // False when there is no message after all, or (logged, the message
    // cleared) its length or receiver's name does not fit the region.
    bool ReadMessageHead(MessageHead& head);
    Whose WhoseMessage(const MessageHead& head);
    // Refreshes the list; a receiver still not listed has its message
    // cleared on the next pass.
    void WaitForListing(const std::string& receiver);
    // Parses the message, empties the area unless the message waits, and
    // on discard resets and closes the channel it was reassembling.
    void TakeMessage(const MessageHead& head, ReadOutcome& outcome);
    void HandOver(std::vector<Arrival>& packets);
    // Parses the message in the area within length, which the caller read
    // once and checked: another process may change the field meanwhile. The
    // caller holds the area lock.
    void ParseMessage(const std::string& receiver, uint32_t length, ReadOutcome& outcome);
    // The steps of the parse, in the order of the message's items; each
    // reads from cursor up to end and writes the log line of what it finds
    // wrong.
    // Items 1 and 2: the receiver's name and the host's, which may be any.
    static ParseStep ReadNames(const unsigned char*& cursor, const unsigned char* end);
    // Items 3 and 4: the two booleans and the three numbers, read only to
    // warn of an older format.
    static ParseStep ReadFormatMarks(const unsigned char*& cursor, const unsigned char* end);
    // Item 5: a message for another handler is left alone.
    static ParseStep ReadMethodName(const unsigned char*& cursor, const unsigned char* end);
    // Item 6: 0x0C and the length of the fragment records; where they end.
    static ParseStep ReadRecordsLength(const unsigned char*& cursor, const unsigned char* end,
                                       const unsigned char*& recordsEnd);
    // Every fragment record up to recordsEnd, with its sender's channel.
    ParseStep ReadRecords(const std::string& receiver, const unsigned char*& cursor, const unsigned char* recordsEnd,
                          std::vector<FragmentRecord>& found);
    // Items 1 to 5 of a record: its numbers and its sender's name.
    static bool ReadRecordHead(const unsigned char*& cursor, const unsigned char* end, FragmentRecord& record);
    // Item 6 of a record: 0x0C, the length and the piece of its packet.
    static bool ReadRecordPiece(const unsigned char*& cursor, const unsigned char* end, FragmentRecord& record);
    // Adds each piece to its channel's packet and queues every packet
    // completed into outcome; false when a piece or a packet is bad.
    bool Reassemble(const std::string& receiver, std::vector<FragmentRecord>& found, ReadOutcome& outcome);
    static bool AppendPiece(ChannelDescr& channel, const FragmentRecord& record);
    // Checks the transaction and splits the packet into its header and data.
    static bool CompletePacket(ChannelDescr& channel, const FragmentRecord& record, Package& package);
    void ServeListen(const Requests& requests);
    void ServeConnect(const Requests& requests, std::vector<ChannelKey>& noted);
    void ServeClose(const Requests& requests, std::vector<ChannelKey>& noted);
    // Step 3 of the refresh: report peers that appeared to their listeners.
    void AnnounceArrivals(const NameOffsets& emitters);
    // Ends every channel, listener and request through its layer, without
    // the area; whether there was any.
    bool EndEveryChannel();
    // Drops every request and channel of the layer, and says whether there
    // was any; the names left without a channel go to unlisted. The caller
    // holds the object's lock.
    bool ForgetLayer(LocalConnectionLayer* layer, std::vector<std::string>& unlisted);

    static hx::threading::Lockable gInstancesLock;
    static std::map<int, hx::smart_ptr::Ptr<LocalConnection>> gLocalConnectionInstances;

    const CHANNEL_ACCESS_TYPE mType;
    const hx::smart_ptr::Ptr<Area> mArea;
    const uint32_t mSize;
    const uint32_t mListenerOffset;
    const Clock mClock;
    hx::threading::Lockable mPassLock;

    // Under the object's lock.
    std::list<hx::smart_ptr::Ptr<LocalConMessage>> mSendQueue;
    Channels mChannels;
    Requests mListenRequests;
    Requests mConnectRequests;
    Requests mCloseRequests;
    std::set<std::pair<std::string, std::string>> mAcceptedPeers;  // (listener, peer)
    std::set<std::string> mGuards;
    NameOffsets mEmitters;
    NameOffsets mListeners;
    uint32_t mLastStamp = 0;
    std::string mLastReceiver;
    bool mStaleKnown = false;
    uint64_t mStaleDeadline = 0;
    std::string mLastUnknownSender;
    uint64_t mLastRefresh = 0;
    bool mRunWorker;
    // Set by the pass that found the area cut short.
    std::atomic<bool> mAreaLost{false};
};

}  // namespace sl
