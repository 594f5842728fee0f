#include "local_connection/LocalConnection.h"

#include <algorithm>
#include <vector>

#include "FullLog.h"
#include "local_connection/Amf.h"
#include "local_connection/LocalConnectionLayer.h"
#include "time/Time.h"

namespace sl {

namespace {

constexpr char kUndefinedPeer[] = "undefined";
// The longest the worker goes on serving requests once asked to finish.
constexpr uint64_t kFinishMs = 500;

}  // namespace

hx::threading::Lockable LocalConnection::gInstancesLock;
std::map<int, hx::smart_ptr::Ptr<LocalConnection>> LocalConnection::gLocalConnectionInstances;

LocalConMessage::LocalConMessage(std::string receiver, std::string sender, hx::mem::MemoryAtomList& header,
                                 hx::mem::MemoryAtomList& data)
    : mReceiver(std::move(receiver)), mSender(std::move(sender))
{
    mHeader.push_back(header);
    mData.push_back(data);
}

bool LocalConMessage::AddMessage(unsigned char*& cursor, int space, int transactionId)
{
    // The margin of 128 bytes holds the record's own fields for senders of
    // up to 100 encoded bytes; a longer sender takes its excess from the
    // payload, so a record never outgrows its room.
    const int extra = std::max(0, static_cast<int>(flash::AMF3StringSize(mSender)) - 100);
    if (space <= 255 + extra) {
        return false;
    }
    const int64_t left = static_cast<int64_t>(mHeader.size()) + mData.size();
    int64_t budget = std::min<int64_t>(space - 128 - extra, left);
    const bool complete = budget == left;
    flash::WriteAMF3Integer(cursor, transactionId);
    flash::WriteAMF3Integer(cursor, 0);
    flash::WriteAMF3Integer(cursor, mFragmentIndex);
    flash::WriteAMF3Integer(cursor, complete ? 1 : 0);
    flash::WriteAMF3String(cursor, mSender);
    *cursor++ = 0x0C;
    unsigned char* placeholder = cursor;
    flash::WriteFixAMF3ArrayLen(cursor, 0, false);
    unsigned char* const start = cursor;
    if (mHeader.size() > 0 || mHeaderPieces == 0) {
        if (mHeaderPieces == 0) {
            *cursor++ = 0x0B;
            flash::WriteAMF3ArrayLen(cursor, mHeader.size(), false);
        }
        const auto n = static_cast<unsigned>(std::min<int64_t>(budget, mHeader.size()));
        flash::WriteAMFData(cursor, mHeader, n);
        budget -= n;
        ++mHeaderPieces;
    }
    if (mHeader.size() == 0 && (mData.size() > 0 || mDataPieces == 0)) {
        if (mDataPieces == 0) {
            *cursor++ = 0x0C;
            flash::WriteAMF3ArrayLen(cursor, mData.size(), false);
        }
        const auto n = static_cast<unsigned>(std::min<int64_t>(budget, mData.size()));
        flash::WriteAMFData(cursor, mData, n);
        ++mDataPieces;
    }
    flash::WriteFixAMF3ArrayLen(placeholder, static_cast<unsigned>(cursor - start), false);
    ++mFragmentIndex;
    return complete;
}

hx::smart_ptr::Ptr<LocalConnection> LocalConnection::Create(CHANNEL_ACCESS_TYPE type)
{
    hx::threading::BasicLock<> lock(gInstancesLock);
    auto found = gLocalConnectionInstances.find(type);
    if (found != gLocalConnectionInstances.end()) {
        return found->second;
    }
    hx::smart_ptr::Ptr<Area> area;
    switch (type) {
    case CONNECTION_SETTINGS::LOCAL_FLASH_CONNECTION:
        area = Area::CreateFlashSHM();
        break;
    case CONNECTION_SETTINGS::LOCAL_IPC_CONNECTION:
        area = Area::CreateLocalURP_SHM();
        break;
    case CONNECTION_SETTINGS::GLOBAL_IPC_CONNECTION:
        area = Area::CreateGlobalURP_SHM();
        break;
    default:
        return {};
    }
    hx::smart_ptr::Ptr<LocalConnection> made(new LocalConnection(type, area, true));
    gLocalConnectionInstances[type] = made;
    return made;
}

hx::smart_ptr::Ptr<LocalConnection> LocalConnection::CreateOver(CHANNEL_ACCESS_TYPE type,
                                                                const hx::smart_ptr::Ptr<Area>& area,
                                                                bool runWorker, Clock clock)
{
    hx::threading::BasicLock<> lock(gInstancesLock);
    auto found = gLocalConnectionInstances.find(type);
    if (found != gLocalConnectionInstances.end()) {
        return found->second;
    }
    hx::smart_ptr::Ptr<LocalConnection> made(new LocalConnection(type, area, runWorker, std::move(clock)));
    gLocalConnectionInstances[type] = made;
    return made;
}

void LocalConnection::Exit()
{
    // Let go after the lock: an instance's end may take it again.
    std::vector<hx::smart_ptr::Ptr<LocalConnection>> instances;
    {
        hx::threading::BasicLock<> lock(gInstancesLock);
        for (auto& entry : gLocalConnectionInstances) {
            instances.push_back(std::move(entry.second));
        }
        gLocalConnectionInstances.clear();
    }
}

std::string LocalConnection::GetHostName(const std::string& name)
{
    return name.substr(0, name.find('%'));
}

long long LocalConnection::GetChannelId(const std::string& name)
{
    const size_t first = name.find('%');
    if (first == std::string::npos) {
        return -1;
    }
    const size_t second = name.find('%', first + 1);
    const size_t count = second == std::string::npos ? std::string::npos : second - first - 1;
    const std::string digits = name.substr(first + 1, count);
    long long id = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9' || id > 99999999999LL) {
            break;
        }
        id = id * 10 + (c - '0');
    }
    return id;
}

std::string LocalConnection::GetGuardName(const std::string& name) const
{
    return (mArea ? mArea->GetName() : std::string()) + ":" + name;
}

LocalConnection::LocalConnection(CHANNEL_ACCESS_TYPE type, const hx::smart_ptr::Ptr<Area>& area, bool runWorker,
                                 Clock clock)
    : mType(type),
      mArea(area && area->GetSize() >= kMinAreaSize ? area : hx::smart_ptr::Ptr<Area>()),
      mSize(mArea ? mArea->GetSize() : 0),
      mListenerOffset(mArea ? mSize - kListenerRegionSize : 0),
      mClock(clock ? std::move(clock) : Clock([] { return hx::time::time_ms(); })),
      mRunWorker(runWorker && mArea)
{
    if (area && !mArea) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "local connection area " << area->GetName() << " of "
                                  << area->GetSize() << " bytes is too small, staying inactive";
    }
    if (mRunWorker) {
        Start();
    }
}

LocalConnection::~LocalConnection()
{
    if (mRunWorker) {
        FinishThread(500);
    }
    if (mArea) {
        for (const std::string& name : mGuards) {
            mArea->UnlockGuard(GetGuardName(name));
        }
    }
}

hx::ErrorID LocalConnection::Listen(LocalConnectionLayer* layer)
{
    const ChannelKey key = layer->GetChannelName();
    hx::threading::BasicLock<hx::threading::ReaderWriterLockable> lock(this);
    if (!mListenRequests.emplace(key, layer).second) {
        return hx::sl_PortNameIsBusy;
    }
    return hx::NoError;
}

hx::ErrorID LocalConnection::Connect(LocalConnectionLayer* layer)
{
    const ChannelKey key = layer->GetChannelName();
    hx::threading::BasicLock<hx::threading::ReaderWriterLockable> lock(this);
    // A second channel of the same pair would never be served, or would take
    // over the first one's descriptor and listing.
    if (FindChannel(key.first, key.second) || !mConnectRequests.emplace(key, layer).second) {
        return hx::sl_PortNameIsBusy;
    }
    return hx::NoError;
}

hx::ErrorID LocalConnection::Accept(LocalConnectionLayer* layer)
{
    return Connect(layer);
}

hx::ErrorID LocalConnection::Close(LocalConnectionLayer* layer, hx::ErrorID error)
{
    const ChannelKey key = layer->GetChannelName();
    const State state = layer->mState.load();
    {
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> lock(this);
        auto drop = [&](Requests& requests) {
            auto found = requests.find(key);
            if (found != requests.end() && found->second == layer) {
                requests.erase(found);
            }
        };
        switch (state) {
        case LISTENING:
            drop(mListenRequests);
            break;
        case ACCEPTING:
        case CONNECTING:
            drop(mConnectRequests);
            break;
        case CLOSING:
                    mCloseRequests[key] = layer;
            break;
        default:
            break;
        }
    }
    switch (state) {
    case LISTENING:
        layer->OnListen(error);
        break;
    case ACCEPTING:
        layer->OnAccept(error, kUndefinedPeer, -1);
        break;
    case CONNECTING:
        layer->OnConnect(error, kUndefinedPeer, -1);
        break;
    default:
        break;
    }
    return hx::NoError;
}

hx::ErrorID LocalConnection::SendMessage(const std::string& receiver, const std::string& sender,
                                         hx::mem::MemoryAtomList& header, hx::mem::MemoryAtomList& data,
                                         bool immediate)
{
    hx::smart_ptr::Ptr<LocalConMessage> message(new LocalConMessage(receiver, sender, header, data));
    {
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> lock(this);
        mSendQueue.push_back(message);
    }
    if (immediate && mArea && !mAreaLost && mArea->acquire(0)) {
        WriteToSharedMem();
        mArea->release();
    }
    return hx::NoError;
}

int LocalConnection::GetPendingBytes(PriorityLevel) const
{
    hx::threading::BasicLock<hx::threading::ReaderWriterLockable> lock(this);
    uint64_t total = 0;
    for (const auto& message : mSendQueue) {
        total += message->GetPendingBytes();
    }
    return static_cast<int>(std::min<uint64_t>(total, INT32_MAX));
}

void LocalConnection::Detach(LocalConnectionLayer* layer)
{
    hx::threading::BasicLock<> pass(mPassLock);
    std::vector<std::string> unlisted;
    {
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> lock(this);
        ForgetLayer(layer, unlisted);
    }
    // A layer that went without a served close leaves no name behind.
    for (const std::string& name : unlisted) {
        RemoveListener(name);
    }
}

bool LocalConnection::RunPass()
{
    if (!mArea) {
        return false;
    }
    hx::threading::BasicLock<> pass(mPassLock);
    if (mAreaLost) {
        return EndEveryChannel();
    }
    // The passes read the area for as long as the process runs: a SIGBUS
    // handler installed meanwhile must not take the guard's place.
    Area::EnsureFaultWatch();
    const bool work = ProcessPendingTasks();
    ReadFromSharedMem();
    WriteToSharedMem();
    const uint64_t now = Now();
    if (now - mLastRefresh > kRefreshMs) {
        UpdateAMF3Emitter(true);
        mLastRefresh = now;
    }
    if (!mArea->IsIntact()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "local connection area " << mArea->GetName()
                                  << " was cut short by another process: its channels close";
        mAreaLost = true;
        EndEveryChannel();
    }
    return work;
}

bool LocalConnection::EndEveryChannel()
{
    std::vector<LocalConnectionLayer*> layers;
    {
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> lock(this);
        for (const Requests* requests : {&mListenRequests, &mConnectRequests, &mCloseRequests}) {
            for (const auto& [key, layer] : *requests) {
                layers.push_back(layer);
            }
        }
        for (const auto& [name, peers] : mChannels) {
            for (const auto& [peer, channel] : peers) {
                if (channel->mLayer) {
                    layers.push_back(channel->mLayer);
                }
            }
        }
        mSendQueue.clear();
        mEmitters.clear();
        mListeners.clear();
        mAcceptedPeers.clear();
    }
    bool ended = false;
    std::vector<std::string> unlisted;
    for (LocalConnectionLayer* layer : layers) {
        {
            // A layer that an earlier one's end took with it is gone.
            hx::threading::BasicLock<hx::threading::ReaderWriterLockable> lock(this);
            if (!ForgetLayer(layer, unlisted)) {
                continue;
            }
        }
        // As a served close: the layer reports to its stack and ends.
        layer->Close(hx::sl_ConnectionClosed);
        layer->ShutDown();
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> lock(this);
        ForgetLayer(layer, unlisted);
        ended = true;
    }
    return ended;
}

bool LocalConnection::ForgetLayer(LocalConnectionLayer* layer, std::vector<std::string>& unlisted)
{
    size_t forgotten = 0;
    for (Requests* requests : {&mListenRequests, &mConnectRequests, &mCloseRequests}) {
        forgotten += std::erase_if(*requests, [layer](const auto& entry) { return entry.second == layer; });
    }
    for (auto name = mChannels.begin(); name != mChannels.end();) {
        forgotten +=
            std::erase_if(name->second, [layer](const auto& entry) { return entry.second->mLayer == layer; });
        if (name->second.empty()) {
            unlisted.push_back(name->first);
            name = mChannels.erase(name);
        } else {
            ++name;
        }
    }
    return forgotten > 0;
}

int LocalConnection::OnBeginThread()
{
    bool finishing = false;
    uint64_t finishDeadline = 0;
    for (;;) {
        const bool work = RunPass();
        if (finishing && (!work || hx::time::time_ms() >= finishDeadline)) {
            break;
        }
        if (WaitEx(gEmptyEventList, 1) == hx::threading::EVENT_FINISH && !finishing) {
            finishing = true;
            finishDeadline = hx::time::time_ms() + kFinishMs;
        }
    }
    return 0;
}

bool LocalConnection::ProcessPendingTasks()
{
    {
        hx::threading::ReaderLock lock(this);
        if (mListenRequests.empty() && mConnectRequests.empty() && mCloseRequests.empty()) {
            return false;
        }
    }
    if (!mArea) {
        return false;
    }
    if (!mArea->acquire(kTaskLockMs)) {
        Requests refused;
        {
            hx::threading::BasicLock<hx::threading::ReaderWriterLockable> lock(this);
            refused.insert(mListenRequests.begin(), mListenRequests.end());
            refused.insert(mConnectRequests.begin(), mConnectRequests.end());
        }
        for (const auto& [key, layer] : refused) {
            Close(layer, hx::sl_LocalChannelIsBusy);
        }
        return true;
    }
    Requests listen;
    Requests connect;
    Requests close;
    {
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> lock(this);
        listen.swap(mListenRequests);
        connect.swap(mConnectRequests);
        close.swap(mCloseRequests);
    }
    std::vector<ChannelKey> noted;
    ServeListen(listen);
    ServeConnect(connect, noted);
    ServeClose(close, noted);
    {
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> lock(this);
        for (const ChannelKey& key : noted) {
            mAcceptedPeers.erase(key);
        }
    }
    UpdateAMF3Emitter(false);
    mArea->release();
    return true;
}

void LocalConnection::ServeListen(const Requests& requests)
{
    for (const auto& [key, layer] : requests) {
        hx::ErrorID result = hx::NoError;
        bool guarded = false;
        {
            hx::threading::ReaderLock lock(this);
            guarded = mGuards.count(key.first) > 0;
        }
        if (guarded) {
            result = hx::sl_PortNameIsBusy;
        } else {
            hx::smart_ptr::Ptr<ChannelDescr> listener(new ChannelDescr(layer, true));
            result = AddListener(key.first);
            if (result == hx::NoError) {
                hx::threading::BasicLock<hx::threading::ReaderWriterLockable> lock(this);
                mChannels[key.first][key.second] = listener;
            }
        }
        layer->OnListen(result);
    }
}

void LocalConnection::ServeConnect(const Requests& requests, std::vector<ChannelKey>& noted)
{
    for (const auto& [key, layer] : requests) {
        noted.push_back(key);
        UpdateAMF3Emitter(false);
        bool listed = false;
        {
            hx::threading::ReaderLock lock(this);
            listed = mEmitters.count(key.second) > 0;
        }
        if (!listed) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "connection is not possible , missing receiver ... "
                                      << key.second << " sl_ConnectionRefused!";
            Close(layer, hx::sl_ConnectionRefused);
            continue;
        }
        hx::smart_ptr::Ptr<ChannelDescr> channel(new ChannelDescr(layer, false));
        const hx::ErrorID error = AddListener(key.first);
        if (error != hx::NoError) {
            Close(layer, error);
            continue;
        }
        {
            hx::threading::BasicLock<hx::threading::ReaderWriterLockable> lock(this);
            mChannels[key.first][key.second] = channel;
        }
        layer->OnConnect(hx::NoError, key.second, -1);
    }
}

void LocalConnection::ServeClose(const Requests& requests, std::vector<ChannelKey>& noted)
{
    for (const auto& request : requests) {
        const ChannelKey& key = request.first;
        LocalConnectionLayer* const layer = request.second;
        noted.push_back(key);
        bool lastOfName = false;
        {
            hx::threading::BasicLock<hx::threading::ReaderWriterLockable> lock(this);
            auto name = mChannels.find(key.first);
            if (name != mChannels.end()) {
                name->second.erase(key.second);
                if (name->second.empty()) {
                    mChannels.erase(name);
                    lastOfName = true;
                }
            }
            mSendQueue.remove_if([&key](const hx::smart_ptr::Ptr<LocalConMessage>& message) {
                return message->mSender == key.first && message->mReceiver == key.second;
            });
        }
        if (lastOfName) {
            RemoveListener(key.first);
        }
        if (key.first.find('%') == std::string::npos && !key.second.empty()) {
            RemoveListener(key.second);
        }
        if (layer->mState.load() == CLOSING || layer->mPreviousState.load() == CLOSING) {
            layer->ShutDown();
        }
    }
}

hx::smart_ptr::Ptr<LocalConnection::ChannelDescr> LocalConnection::FindChannel(const std::string& name,
                                                                              const std::string& peer) const
{
    auto found = mChannels.find(name);
    if (found == mChannels.end()) {
        return {};
    }
    auto channel = found->second.find(peer);
    return channel == found->second.end() ? hx::smart_ptr::Ptr<ChannelDescr>() : channel->second;
}

LocalConnection::NameOffsets LocalConnection::GetEmitters() const
{
    hx::threading::ReaderLock lock(this);
    return mEmitters;
}

bool LocalConnection::HasChannel(const std::string& name, const std::string& peer) const
{
    hx::threading::ReaderLock lock(this);
    return static_cast<bool>(FindChannel(name, peer));
}

}  // namespace sl
