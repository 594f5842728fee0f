// The shared area of a local connection: the listener list with its guards,
// the message with its fragment records, and the refresh of the peers.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "ErrorCause.h"
#include "FullLog.h"
#include "local_connection/Amf.h"
#include "local_connection/LocalConnection.h"
#include "local_connection/LocalConnectionLayer.h"
#include "time/Time.h"

namespace sl {

namespace {

constexpr unsigned char kAMF0Boolean = 0x01;
constexpr unsigned char kAMF3ByteArray = 0x0C;
constexpr unsigned char kHeaderOpener = 0x0B;
constexpr unsigned char kDataOpener = 0x0C;
// The tag of an entry this system writes: two colons and the digit 4.
constexpr unsigned char kOwnTag[] = {':', ':', '4', 0};
// The longest channel name listed; longer names are refused.
constexpr size_t kMaxNameLength = 255;
// The most a peer may make this process hold for one packet.
constexpr uint32_t kMaxPacketBytes = 64u << 20;
// The most a fixed three-byte length can count.
constexpr uint32_t kMaxRecordsBytes = (1u << 20) - 1;
constexpr char kHost[] = "localhost";
constexpr char kContentProblem[] = "problem with data content during read from localConnection!";

// One listed entry: its name, its tags' numbers and where the next begins.
struct ListEntry {
    std::string name;
    int tags = 0;
    long long first = 0;
    long long second = 0;
    uint32_t next = 0;
};

// The zero-terminated text at offset, ending before limit; false when it
// runs past the limit.
bool TextAt(const unsigned char* base, uint32_t offset, uint32_t limit, std::string& text, uint32_t& after)
{
    const auto* start = base + offset;
    const void* zero = std::memchr(start, 0, limit - offset);
    if (!zero) {
        return false;
    }
    const auto length = static_cast<uint32_t>(static_cast<const unsigned char*>(zero) - start);
    text.assign(reinterpret_cast<const char*>(start), length);
    after = offset + length + 1;
    return true;
}

long long TagNumber(const std::string& tag)
{
    long long number = 0;
    const char* digits = tag.data() + 2;
    std::from_chars(digits, tag.data() + tag.size(), number);
    return number;
}

// The entry at offset (not the list's end); false when it runs past limit.
bool EntryAt(const unsigned char* base, uint32_t offset, uint32_t limit, ListEntry& entry)
{
    if (!TextAt(base, offset, limit, entry.name, entry.next)) {
        return false;
    }
    entry.tags = 0;
    entry.first = 0;
    entry.second = 0;
    while (entry.tags < 2 && entry.next + 2 <= limit && base[entry.next] == ':' && base[entry.next + 1] == ':') {
        std::string tag;
        if (!TextAt(base, entry.next, limit, tag, entry.next)) {
            return false;
        }
        (entry.tags == 0 ? entry.first : entry.second) = TagNumber(tag);
        ++entry.tags;
    }
    return true;
}

bool IsAMF3Emitter(const ListEntry& entry)
{
    return entry.tags > 0 && entry.first > 3 && entry.second >= 0;
}

bool IsValidName(const std::string& name)
{
    return !name.empty() && name.size() <= kMaxNameLength && name.find('\0') == std::string::npos;
}

// Splits a reassembled packet: 0x0B, the header length and the header, then,
// if bytes remain, 0x0C, the data length and exactly that much data.
bool SplitPacket(hx::mem::MemoryAtomList& bytes, hx::mem::MemoryAtomList& header, hx::mem::MemoryAtomList& data)
{
    auto part = [&bytes](unsigned char opener, hx::mem::MemoryAtomList& out, bool toEnd) {
        unsigned char head[6] = {};
        const uint32_t seen = std::min<uint32_t>(sizeof head, bytes.size());
        bytes.copy_front(head, seen);
        const unsigned char* cursor = head + 1;
        std::pair<unsigned, bool> length;
        if (seen < 2 || head[0] != opener || !flash::ReadAMF3ArrayLen(cursor, head + seen, length)) {
            return false;
        }
        bytes.pop_front(static_cast<uint32_t>(cursor - head));
        if (toEnd ? bytes.size() != length.first : bytes.size() < length.first) {
            return false;
        }
        return bytes.pop_front(out, length.first);
    };
    if (!part(kHeaderOpener, header, false)) {
        return false;
    }
    return bytes.size() == 0 || part(kDataOpener, data, true);
}

}  // namespace

// What one read found: the packets in record order, and what to do with
// the message.
struct LocalConnection::ReadOutcome {
    std::vector<Arrival> packets;
    bool leave = false;          // not for this process's handler: untouched
    bool refreshSender = false;  // unknown sender: refresh first, decide next pass
    bool discard = false;
    hx::smart_ptr::Ptr<ChannelDescr> inUse;

    // Notes what a step of the parse found; whether the parse goes on.
    bool GoesOn(ParseStep step)
    {
        leave = step == ParseStep::OtherHandler;
        refreshSender = step == ParseStep::WaitForSender;
        discard = step == ParseStep::Bad;
        return step == ParseStep::Next;
    }
};

uint32_t& LocalConnection::StampField() const
{
    return *reinterpret_cast<uint32_t*>(Base() + 8);
}

uint32_t& LocalConnection::LengthField() const
{
    return *reinterpret_cast<uint32_t*>(Base() + 12);
}

bool LocalConnection::MessagePresent() const
{
    return StampField() != 0 && LengthField() != 0;
}

void LocalConnection::ClearMessage()
{
    LengthField() = 0;
    StampField() = 0;
}

bool LocalConnection::WriteToSharedMem()
{
    {
        hx::threading::ReaderLock lock(this);
        if (mSendQueue.empty() || !mArea) {
            return false;
        }
    }
    if (!mArea->acquire(kAreaLockMs)) {
        return false;
    }
    hx::threading::BasicLock<hx::threading::ReaderWriterLockable> lock(this);
    // Packets whose channel has gone are dropped.
    while (!mSendQueue.empty() && !FindChannel(mSendQueue.front()->mSender, mSendQueue.front()->mReceiver)) {
        mSendQueue.pop_front();
    }
    if (mSendQueue.empty() || MessagePresent()) {
        mArea->release();
        return false;
    }
    const std::string receiver = mSendQueue.front()->mReceiver;
    // A peer's name, taken from the list, may be longer than the region:
    // its strings would run into the list that follows.
    const size_t opening = 3 + receiver.size() + 3 + std::strlen(kHost) + 4 + 3 * 9 + 3 + std::strlen(kMethodName) + 4;
    if (opening > mListenerOffset - kMessageOffset) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "packet for a receiver name of " << receiver.size()
                                  << " bytes cannot fit the local connection area, dropped";
        mSendQueue.pop_front();
        mArea->release();
        return false;
    }
    unsigned char* cursor = Base() + kMessageOffset;
    flash::WriteAMF0String(cursor, receiver);
    flash::WriteAMF0String(cursor, kHost);
    const unsigned char flags[] = {kAMF0Boolean, 0xFF, kAMF0Boolean, 0x00};
    flash::WriteAMFData(cursor, flags, sizeof flags);
    for (const double number : {3.0, 9.0, 3.0}) {
        flash::WriteAMF0Number(cursor, number);
    }
    flash::WriteAMF0String(cursor, kMethodName);
    *cursor++ = kAMF3ByteArray;
    unsigned char* placeholder = cursor;
    flash::WriteFixAMF3ArrayLen(cursor, 0, false);
    unsigned char* const records = cursor;
    // The records' length, and so each record's, must fit its three bytes;
    // a larger area carries the rest of a packet in later messages.
    unsigned char* const regionEnd = std::min(Base() + mListenerOffset, records + kMaxRecordsBytes);
    while (!mSendQueue.empty() && mSendQueue.front()->mReceiver == receiver) {
        const hx::smart_ptr::Ptr<LocalConMessage> message = mSendQueue.front();
        // Each packet counts on its own channel's transactions.
        const hx::smart_ptr::Ptr<ChannelDescr> channel = FindChannel(message->mSender, message->mReceiver);
        if (!channel) {
            mSendQueue.pop_front();
            continue;
        }
        unsigned char* const before = cursor;
        const int space = static_cast<int>(regionEnd - cursor);
        const bool complete = message->AddMessage(cursor, space, channel->mSendTransaction);
        if (cursor == before && cursor == records) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "packet from " << message->mSender
                                      << " cannot fit the local connection area, dropped";
            mSendQueue.pop_front();
            continue;
        }
        if (!complete) {
            break;
        }
        mSendQueue.pop_front();
        ++channel->mSendTransaction;
    }
    if (cursor == records) {
        mArea->release();
        return false;
    }
    flash::WriteFixAMF3ArrayLen(placeholder, static_cast<unsigned>(cursor - records), false);
    const uint32_t stamp = hx::time::GetTickCountComp();
    // 0 would mean "no message".
    StampField() = stamp != 0 ? stamp : 1;
    LengthField() = static_cast<uint32_t>(cursor - Base() - kMessageOffset);
    mArea->release();
    return true;
}

void LocalConnection::ReadFromSharedMem()
{
    if (!mArea) {
        return;
    }
    if (!MessagePresent()) {
        ForgetStaleMessage();
        return;
    }
    if (!mArea->acquire(kAreaLockMs)) {
        return;
    }
    MessageHead head;
    if (!ReadMessageHead(head)) {
        mArea->release();
        return;
    }
    switch (WhoseMessage(head)) {
    case Whose::Stale:
        ClearMessage();
        mArea->release();
        RemoveListener(head.receiver);
        return;
    case Whose::Listed:
        mArea->release();
        return;
    case Whose::Unlisted:
        mArea->release();
        WaitForListing(head.receiver);
        return;
    case Whose::Ours:
        break;
    }
    ReadOutcome outcome;
    TakeMessage(head, outcome);
    mArea->release();
    if (outcome.refreshSender) {
        UpdateAMF3Emitter(true);
        return;
    }
    HandOver(outcome.packets);
}

void LocalConnection::ForgetStaleMessage()
{
    hx::threading::BasicLock<hx::threading::ReaderWriterLockable> lock(this);
    mStaleKnown = false;
}

bool LocalConnection::ReadMessageHead(MessageHead& head)
{
    head.stamp = StampField();
    head.length = LengthField();
    // Another process may have taken the message since it was seen.
    if (head.stamp == 0 || head.length == 0) {
        return false;
    }
    const unsigned char* cursor = Base() + kMessageOffset;
    const unsigned char* const end = cursor + std::min<uint64_t>(head.length, mListenerOffset - kMessageOffset);
    if (head.length > mListenerOffset - kMessageOffset || !flash::ReadAMF0String(cursor, end, head.receiver)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << kContentProblem;
        ClearMessage();
        return false;
    }
    return true;
}

LocalConnection::Whose LocalConnection::WhoseMessage(const MessageHead& head)
{
    hx::threading::BasicLock<hx::threading::ReaderWriterLockable> lock(this);
    const uint64_t now = Now();
    if (mStaleKnown && head.stamp == mLastStamp && head.receiver == mLastReceiver) {
        // An endpoint that has not taken its message in time is gone.
        if (now >= mStaleDeadline) {
            mStaleKnown = false;
            return Whose::Stale;
        }
    } else {
        mStaleKnown = true;
        mLastStamp = head.stamp;
        mLastReceiver = head.receiver;
        mStaleDeadline = now + kStaleMessageMs;
    }
    if (mChannels.count(head.receiver) > 0) {
        return Whose::Ours;
    }
    return mListeners.count(head.receiver) > 0 ? Whose::Listed : Whose::Unlisted;
}

void LocalConnection::WaitForListing(const std::string& receiver)
{
    UpdateAMF3Emitter(false);
    hx::threading::BasicLock<hx::threading::ReaderWriterLockable> lock(this);
    // Still nobody's: cleared on the next pass.
    if (mListeners.count(receiver) == 0) {
        mStaleDeadline = Now();
    }
}

void LocalConnection::TakeMessage(const MessageHead& head, ReadOutcome& outcome)
{
    {
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> lock(this);
        ParseMessage(head.receiver, head.length, outcome);
        if (!outcome.leave && !outcome.refreshSender) {
            ClearMessage();
        }
        if (outcome.discard) {
            outcome.packets.clear();
            if (outcome.inUse) {
                outcome.inUse->mReceived.clear();
                outcome.inUse->mNextFragment = 0;
            }
        }
    }
    // Closed with the area lock held, as the peer's bytes are known bad now.
    if (outcome.discard && outcome.inUse && outcome.inUse->mLayer) {
        outcome.inUse->mLayer->Close(hx::sl_DataContentError);
    }
}

void LocalConnection::HandOver(std::vector<Arrival>& packets)
{
    for (Arrival& arrival : packets) {
        hx::smart_ptr::Ptr<ChannelDescr> channel;
        {
            hx::threading::ReaderLock lock(this);
            channel = FindChannel(arrival.key.first, arrival.key.second);
        }
        if (channel && channel->mLayer) {
            channel->mLayer->OnReadFinish(hx::NoError, arrival.package);
        } else {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "received data for an unknown receiver: " << arrival.key.first;
        }
    }
}

struct LocalConnection::FragmentRecord {
    hx::smart_ptr::Ptr<ChannelDescr> channel;
    uint32_t transaction = 0;
    uint32_t index = 0;
    uint32_t complete = 0;
    std::string sender;
    const unsigned char* bytes = nullptr;
    uint32_t count = 0;
};

void LocalConnection::ParseMessage(const std::string& receiver, uint32_t length, ReadOutcome& outcome)
{
    const unsigned char* const messageEnd = Base() + kMessageOffset + length;
    const unsigned char* cursor = Base() + kMessageOffset;
    const unsigned char* recordsEnd = nullptr;
    // All records are read and their senders found before any channel
    // changes, so a message left for a later pass is applied once.
    std::vector<FragmentRecord> found;
    if (!outcome.GoesOn(ReadNames(cursor, messageEnd)) || !outcome.GoesOn(ReadFormatMarks(cursor, messageEnd)) ||
        !outcome.GoesOn(ReadMethodName(cursor, messageEnd)) ||
        !outcome.GoesOn(ReadRecordsLength(cursor, messageEnd, recordsEnd)) ||
        !outcome.GoesOn(ReadRecords(receiver, cursor, recordsEnd, found))) {
        return;
    }
    if (cursor != messageEnd) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << kContentProblem;
        outcome.discard = true;
        return;
    }
    // Every sender is known now: the sender that waited for a refresh waits
    // again when it comes back after a close.
    mLastUnknownSender.clear();
    if (!Reassemble(receiver, found, outcome)) {
        outcome.discard = true;
    }
}

LocalConnection::ParseStep LocalConnection::ReadNames(const unsigned char*& cursor, const unsigned char* end)
{
    std::string name;
    if (!flash::ReadAMF0String(cursor, end, name) || !flash::ReadAMF0String(cursor, end, name)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << kContentProblem;
        return ParseStep::Bad;
    }
    return ParseStep::Next;
}

LocalConnection::ParseStep LocalConnection::ReadFormatMarks(const unsigned char*& cursor, const unsigned char* end)
{
    if (cursor == end || *cursor != kAMF0Boolean) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "flash player format behaves not as expected!";
        return ParseStep::Bad;
    }
    if (end - cursor < 4) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << kContentProblem;
        return ParseStep::Bad;
    }
    const unsigned flag1 = cursor[1];
    const unsigned flag2 = cursor[3];
    cursor += 4;
    double numbers[3] = {};
    for (double& number : numbers) {
        if (!flash::ReadAMF0Number(cursor, end, number)) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << kContentProblem;
            return ParseStep::Bad;
        }
    }
    if (numbers[2] < 3 || numbers[0] < 3) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "used amf format (" << flag1 << "," << flag2 << "," << numbers[0]
                                  << "," << numbers[1] << "," << numbers[2] << ") to old, still try decoding!";
    }
    return ParseStep::Next;
}

LocalConnection::ParseStep LocalConnection::ReadMethodName(const unsigned char*& cursor, const unsigned char* end)
{
    std::string method;
    if (!flash::ReadAMF0String(cursor, end, method)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << kContentProblem;
        return ParseStep::Bad;
    }
    return method == kMethodName ? ParseStep::Next : ParseStep::OtherHandler;
}

LocalConnection::ParseStep LocalConnection::ReadRecordsLength(const unsigned char*& cursor,
                                                             const unsigned char* end,
                                                             const unsigned char*& recordsEnd)
{
    if (cursor == end || *cursor != kAMF3ByteArray) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "expected an AMF3_BYTE_ARRAY here not "
                                  << static_cast<unsigned>(cursor == end ? 0 : *cursor);
        return ParseStep::Bad;
    }
    ++cursor;
    std::pair<unsigned, bool> length;
    if (!flash::ReadAMF3ArrayLen(cursor, end, length) || static_cast<uint64_t>(end - cursor) < length.first) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << kContentProblem;
        return ParseStep::Bad;
    }
    recordsEnd = cursor + length.first;
    return ParseStep::Next;
}

LocalConnection::ParseStep LocalConnection::ReadRecords(const std::string& receiver,
                                                        const unsigned char*& cursor,
                                                        const unsigned char* recordsEnd,
                                                        std::vector<FragmentRecord>& found)
{
    while (cursor < recordsEnd) {
        FragmentRecord record;
        if (!ReadRecordHead(cursor, recordsEnd, record)) {
            return ParseStep::Bad;
        }
        // A listener is filed under the empty peer name, which names no sender.
        record.channel = record.sender.empty() ? nullptr : FindChannel(receiver, record.sender);
        if (!record.channel) {
            if (mLastUnknownSender != record.sender) {
                // A peer that has just arrived: known after a refresh.
                mLastUnknownSender = record.sender;
                return ParseStep::WaitForSender;
            }
            mLastUnknownSender.clear();
            hx::FullLog(hx::LogError) << HX_LOG_POS << kContentProblem;
            return ParseStep::Bad;
        }
        if (!ReadRecordPiece(cursor, recordsEnd, record)) {
            return ParseStep::Bad;
        }
        found.push_back(std::move(record));
    }
    return ParseStep::Next;
}

bool LocalConnection::ReadRecordHead(const unsigned char*& cursor, const unsigned char* end, FragmentRecord& record)
{
    uint32_t zero = 0;
    if (!flash::ReadAMF3Integer(cursor, end, record.transaction) || !flash::ReadAMF3Integer(cursor, end, zero) ||
        !flash::ReadAMF3Integer(cursor, end, record.index) || !flash::ReadAMF3Integer(cursor, end, record.complete) ||
        !flash::ReadAMF3String(cursor, end, record.sender)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << kContentProblem;
        return false;
    }
    return true;
}

bool LocalConnection::ReadRecordPiece(const unsigned char*& cursor, const unsigned char* end, FragmentRecord& record)
{
    std::pair<unsigned, bool> count;
    if (cursor == end || *cursor != kAMF3ByteArray) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << kContentProblem;
        return false;
    }
    ++cursor;
    if (!flash::ReadAMF3ArrayLen(cursor, end, count) || static_cast<uint64_t>(end - cursor) < count.first) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << kContentProblem;
        return false;
    }
    record.bytes = cursor;
    record.count = count.first;
    cursor += count.first;
    return true;
}

bool LocalConnection::Reassemble(const std::string& receiver, std::vector<FragmentRecord>& found,
                                 ReadOutcome& outcome)
{
    for (FragmentRecord& record : found) {
        ChannelDescr& channel = *record.channel;
        outcome.inUse = record.channel;
        if (!AppendPiece(channel, record)) {
            return false;
        }
        if (record.complete == 0) {
            continue;
        }
        Package package;
        if (!CompletePacket(channel, record, package)) {
            return false;
        }
        outcome.packets.push_back({{receiver, record.sender}, package});
        outcome.inUse = nullptr;
    }
    return true;
}

bool LocalConnection::AppendPiece(ChannelDescr& channel, const FragmentRecord& record)
{
    // Pieces must follow one another and stay within a sane size, or the
    // packet put together would not be the one sent.
    if (record.index != static_cast<uint32_t>(channel.mNextFragment) ||
        channel.mReceived.size() + uint64_t(record.count) > kMaxPacketBytes) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << kContentProblem;
        return false;
    }
    channel.mReceived.push_back(record.bytes, record.count);
    channel.mNextFragment = static_cast<int32_t>(record.index + 1);
    return true;
}

bool LocalConnection::CompletePacket(ChannelDescr& channel, const FragmentRecord& record, Package& package)
{
    if (record.transaction != static_cast<uint32_t>(channel.mExpectedTransaction)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "wrong transactionID on \""
                                  << (channel.mLayer ? channel.mLayer->GetChannelName().second : record.sender)
                                  << "\", expects: " << channel.mExpectedTransaction << " got: " << record.transaction;
    }
    channel.mExpectedTransaction = static_cast<int32_t>(record.transaction + 1);
    channel.mNextFragment = 0;
    package = Package(new SerialScatterGather());
    hx::mem::MemoryAtomList data;
    if (!SplitPacket(channel.mReceived, package->mSecondList, data)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << kContentProblem;
        return false;
    }
    channel.mReceived.clear();
    package->push_back(data);
    return true;
}

int64_t LocalConnection::GetAMF_Emitters(NameOffsets& emitters, NameOffsets& listeners, bool force)
{
    if (!mArea) {
        return -1;
    }
    const bool locked = mArea->acquire(kAreaLockMs);
    if (!locked && !force) {
        return -1;
    }
    int64_t end = -1;
    uint32_t offset = mListenerOffset;
    ListEntry entry;
    while (offset < mSize) {
        if (Base()[offset] == 0) {
            end = offset;
            break;
        }
        if (!EntryAt(Base(), offset, mSize, entry)) {
            break;
        }
        listeners[entry.name] = offset;
        if (IsAMF3Emitter(entry)) {
            emitters[entry.name] = offset;
        }
        offset = entry.next;
    }
    if (locked) {
        mArea->release();
    } else {
        end = -1;
    }
    return end;
}

void LocalConnection::DumpEmitterArea(std::ostream& os)
{
    if (!mArea) {
        return;
    }
    const bool locked = mArea->acquire(kAreaLockMs);
    if (!locked) {
        hx::FullLog(hx::LogError) << HX_LOG_POS
                                  << "could not acquire the lock for the connection memory, simply read content "
                                     "without any rigth ... ";
    }
    uint32_t offset = mListenerOffset;
    ListEntry entry;
    while (offset < mSize && Base()[offset] != 0 && EntryAt(Base(), offset, mSize, entry)) {
        os << '\t' << entry.name << '\n';
        offset = entry.next;
    }
    if (locked) {
        mArea->release();
    }
}

hx::ErrorID LocalConnection::UpdateAMF3Emitter(bool force, int64_t* listEnd)
{
    if (!mArea || !mArea->acquire(kAreaLockMs)) {
        return hx::sl_LocalChannelIsBusy;
    }
    NameOffsets emitters;
    NameOffsets listeners;
    const int64_t end = GetAMF_Emitters(emitters, listeners, true);
    if (listEnd) {
        *listEnd = end;
    }
    bool same = false;
    {
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> lock(this);
        mListeners = listeners;
        same = emitters == mEmitters;
    }
    if (same && !force) {
        mArea->release();
        return hx::NoError;
    }
    AnnounceArrivals(emitters);
    std::vector<LocalConnectionLayer*> closing;
    std::string removed;
    {
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> lock(this);
        for (const auto& [name, peers] : mChannels) {
            const bool nameListed = listeners.count(name) > 0;
            for (const auto& [peer, channel] : peers) {
                if (!channel->mLayer) {
                    continue;
                }
                const State state = channel->mLayer->mState.load();
                // A listener waiting for its first peer has none to lose, but
                // unlisted it would never be found.
                if (channel->mIsListener && (state == ACCEPTING || state == CONNECTING)) {
                    if (!nameListed && removed.empty()) {
                        removed = name;
                    }
                    continue;
                }
                if (state != CONNECTED) {
                    continue;
                }
                if (!nameListed) {
                    if (name.find('%') != std::string::npos) {
                        closing.push_back(channel->mLayer);
                    } else if (removed.empty()) {
                        removed = name;
                    }
                } else if (listeners.count(peer) == 0) {
                    closing.push_back(channel->mLayer);
                }
            }
        }
        mEmitters = emitters;
    }
    mArea->release();
    if (!removed.empty()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "server entry " << removed << " was removed from someone!";
        if (AddListener(removed) == hx::sl_InsufficientRessources && MendListenerList()) {
            AddListener(removed);
        }
    }
    for (LocalConnectionLayer* layer : closing) {
        layer->Close(hx::sl_ConnectionClosed);
    }
    return hx::NoError;
}

void LocalConnection::AnnounceArrivals(const NameOffsets& emitters)
{
    for (const auto& [peer, offset] : emitters) {
        const std::string host = GetHostName(peer);
        if (host.empty() || host == peer) {
            continue;
        }
        hx::smart_ptr::Ptr<ChannelDescr> listener;
        bool report = false;
        {
            hx::threading::BasicLock<hx::threading::ReaderWriterLockable> lock(this);
            if (FindChannel(host, peer)) {
                continue;
            }
            listener = FindChannel(host, "");
            if (!listener || !listener->mLayer) {
                continue;
            }
            const State state = listener->mLayer->mState.load();
            if (state == ACCEPTING) {
                report = mAcceptedPeers.insert({host, peer}).second;
            } else {
                report = state == CONNECTING;
            }
        }
        if (!report) {
            continue;
        }
        // The layer is called without this object's lock: it takes its
        // stack's locks, which other threads hold when they call in here.
        LocalConnectionLayer* const layer = listener->mLayer;
        if (layer->mState.load() == ACCEPTING) {
            layer->OnAccept(hx::NoError, peer, GetChannelId(peer));
            continue;
        }
        layer->OnConnect(hx::NoError, peer, GetChannelId(peer));
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> lock(this);
        auto name = mChannels.find(host);
        if (name != mChannels.end() && name->second.count("") && name->second[""] == listener) {
            name->second.erase("");
            name->second[layer->GetChannelName().second] = listener;
        }
    }
}

hx::ErrorID LocalConnection::CheckAMF3Emitter(const std::string& name, bool retried)
{
    {
        hx::threading::ReaderLock lock(this);
        if (mEmitters.count(name) > 0) {
            return hx::NoError;
        }
    }
    if (!retried) {
        UpdateAMF3Emitter(false);
        return CheckAMF3Emitter(name, true);
    }
    return hx::sl_ConnectionClosed;
}

hx::ErrorID LocalConnection::AddListener(const std::string& name)
{
    if (!IsValidName(name)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "channel name of " << name.size()
                                  << " bytes cannot be listed, sl_InsufficientRessources!";
        return hx::sl_InsufficientRessources;
    }
    if (!mArea || !mArea->acquire(kAreaLockMs)) {
        return hx::sl_LocalChannelIsBusy;
    }
    bool held = false;
    {
        hx::threading::ReaderLock lock(this);
        held = mGuards.count(name) > 0;
    }
    if (held && CheckAMF3Emitter(name, false) == hx::NoError) {
        mArea->release();
        return hx::NoError;
    }
    if (!held) {
        if (!mArea->TryLockGuard(GetGuardName(name))) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "channel exists, sl_PortNameIsBusy!";
            hx::ErrorCause::Note("another process listens on the channel " + name);
            mArea->release();
            return hx::sl_PortNameIsBusy;
        }
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> lock(this);
        mGuards.insert(name);
    }
    int64_t end = -1;
    UpdateAMF3Emitter(false, &end);
    if (end < 0 || static_cast<uint64_t>(end) + name.size() + 11 > mSize) {
        if (!held) {
            // Nothing listed, nothing kept.
            mArea->UnlockGuard(GetGuardName(name));
            hx::threading::BasicLock<hx::threading::ReaderWriterLockable> lock(this);
            mGuards.erase(name);
        }
        mArea->release();
        return hx::sl_InsufficientRessources;
    }
    unsigned char* cursor = Base() + end;
    flash::WriteAMFData(cursor, reinterpret_cast<const unsigned char*>(name.c_str()),
                        static_cast<unsigned>(name.size() + 1));
    flash::WriteAMFData(cursor, kOwnTag, sizeof kOwnTag);
    flash::WriteAMFData(cursor, kOwnTag, sizeof kOwnTag);
    *cursor = 0;
    const hx::ErrorID result = CheckAMF3Emitter(name, false);
    mArea->release();
    return result;
}

bool LocalConnection::MendListenerList()
{
    if (!mArea || !mArea->acquire(kAreaLockMs)) {
        return false;
    }
    bool mended = false;
    uint32_t offset = mListenerOffset;
    uint32_t lastStart = mListenerOffset;
    ListEntry entry;
    while (offset < mSize && Base()[offset] != 0 && EntryAt(Base(), offset, mSize, entry)) {
        lastStart = offset;
        offset = entry.next;
    }
    if (offset >= mSize || Base()[offset] != 0) {
        // No end: the list ends after its last whole entry that leaves room
        // for the end.
        const uint32_t end = offset < mSize ? offset : lastStart;
        std::memset(Base() + end, 0, mSize - end);
        hx::FullLog(hx::LogError) << HX_LOG_POS << "listener list without its end cut at offset " << end;
        mended = true;
    }
    // In the areas of this system every listed name's process holds its
    // guard; an entry whose guard is free is left over. The Flash Player's
    // entries have no guard.
    if (mType != CONNECTION_SETTINGS::LOCAL_FLASH_CONNECTION) {
        size_t dropped = 0;
        uint32_t kept = mListenerOffset;
        offset = mListenerOffset;
        while (offset < mSize && Base()[offset] != 0 && EntryAt(Base(), offset, mSize, entry)) {
            const std::string guard = GetGuardName(entry.name);
            if (mArea->TryLockGuard(guard)) {
                mArea->UnlockGuard(guard);
                ++dropped;
            } else {
                std::memmove(Base() + kept, Base() + offset, entry.next - offset);
                kept += entry.next - offset;
            }
            offset = entry.next;
        }
        if (dropped > 0) {
            // offset is the list's end now.
            std::memset(Base() + kept, 0, offset - kept);
            hx::FullLog(hx::LogError) << HX_LOG_POS << dropped << " listed names whose process is gone removed";
            mended = true;
        }
    }
    mArea->release();
    return mended;
}

hx::ErrorID LocalConnection::RemoveListener(const std::string& name)
{
    if (!mArea || !mArea->acquire(kAreaLockMs)) {
        return hx::sl_LocalChannelIsBusy;
    }
    uint32_t offset = mListenerOffset;
    ListEntry entry;
    // Every entry of the name goes: a process that ended without unlisting
    // leaves its own beside the one listed again.
    while (offset < mSize && Base()[offset] != 0 && EntryAt(Base(), offset, mSize, entry)) {
        if (entry.name == name) {
            // The list's end, terminating zero included, moves down over the
            // entry; the entry's own length counts, whatever tags it has.
            uint32_t last = entry.next;
            ListEntry rest;
            while (last < mSize && Base()[last] != 0 && EntryAt(Base(), last, mSize, rest)) {
                last = rest.next;
            }
            const uint32_t tail = std::min(last + 1, mSize) - entry.next;
            std::memmove(Base() + offset, Base() + entry.next, tail);
            std::memset(Base() + offset + tail, 0, entry.next - offset);
            continue;
        }
        offset = entry.next;
    }
    bool held = false;
    {
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> lock(this);
        held = mGuards.erase(name) > 0;
    }
    if (held) {
        mArea->UnlockGuard(GetGuardName(name));
    }
    UpdateAMF3Emitter(true);
    mArea->release();
    return hx::NoError;
}

}  // namespace sl
