#include "applicationsharing/RemoteSystemCapturingServer.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "reflection/ClassVersion.h"
#include "FullLog.h"
#include "reflection/MethodInfo.h"
#include "rpc/ObjectRepository.h"
#include "reflection/RpcCall.h"
#include "reflection/RpcProperty.h"
#include "reflection/SerializationContext.h"
#include "threading/ThreadPool.h"
#include "unix/UserDesktop.h"

namespace service_layer {

namespace {

using ServerWriteGuard = hx::threading::BasicLock<hx::threading::ReaderWriterLockable>;
using SharedBitmapReference = service::applicationsharing::SharedBitmapReference;

// The channels on which this process allowed a peer to have a capture
// server made, by RPC server.
struct AllowedCapturingChannels {
    std::mutex mLock;
    std::set<std::pair<const sl::RPC_Server*, int32_t>> mChannels;
};

AllowedCapturingChannels& AllowedChannels()
{
    static AllowedCapturingChannels channels;
    return channels;
}

// The answer goes to the channel that asked; a local request's answer to
// whatever the object model chooses for a response.
sl::AdressLabel AnswerLabel(int32_t channel)
{
    return channel >= 0 ? sl::AdressLabel(channel) : sl::AdressLabel();
}

}  // namespace

void RemoteSystemCapturingServer::AllowRemoteCapturing(const sl::RPC_Server* server, int32_t channel, bool allowed)
{
    AllowedCapturingChannels& allowedChannels = AllowedChannels();
    std::lock_guard<std::mutex> lock(allowedChannels.mLock);
    if (allowed) {
        allowedChannels.mChannels.emplace(server, channel);
    } else {
        allowedChannels.mChannels.erase({server, channel});
    }
}

bool RemoteSystemCapturingServer::IsRemoteCapturingAllowed(const sl::RPC_Server* server, int32_t channel)
{
    AllowedCapturingChannels& allowedChannels = AllowedChannels();
    std::lock_guard<std::mutex> lock(allowedChannels.mLock);
    return allowedChannels.mChannels.count({server, channel}) != 0;
}

RemoteSystemCapturingRMI* RemoteSystemCapturingServer::Create(const std::string& name)
{
    const hx::smart_ptr::Ptr<sl::RPC_Server> server = sl::SerializationContext::GetCurrentRPC_Server();
    if (!server) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "no capture server without an RPC server";
        return nullptr;
    }
    const int32_t sender = sl::SerializationContext::GetSender();
    if (sender != sl::SerializationContext::kNoSender && !IsRemoteCapturingAllowed(server.get(), sender)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "channel " << sender
                                  << " may not have a capture server made: refused";
        return nullptr;
    }
    if (!sl::AdressLabel::IsValidName(name)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "no capture server named " << sl::RPC_Server::LoggedName(name);
        return nullptr;
    }
    {
        hx::threading::BasicLock<hx::threading::Lockable> domain(server->GetDomainLock());
        if (sl::IExternizable* known = server->GetIExternizableInstance(name)) {
            return dynamic_cast<RemoteSystemCapturingRMI*>(known);
        }
    }
    auto* created = new RemoteSystemCapturingServer(server, name);
    created->mSelf = created;
    return created;
}

RemoteSystemCapturingServer::RemoteSystemCapturingServer() = default;

RemoteSystemCapturingServer::RemoteSystemCapturingServer(hx::smart_ptr::Ptr<sl::RPC_Server> server,
                                                         const std::string& name)
    : RemoteSystemCapturingRMI(std::move(server), name)
{
    Start();
}

RemoteSystemCapturingServer::~RemoteSystemCapturingServer()
{
    // A server the class factory made is counted by nobody: its RPC server
    // would go on dispatching peers' calls, which make the capturer, while
    // the members go.
    LeaveServer();
    // The RPC server's channel signals come on other threads: none may run
    // here while the members go.
    disconnect_all();
    // The thread ends first: a request it runs still uses the capturer. A
    // server whose last holder lets go on its own thread cannot wait for it.
    if (IsCurrentThread()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "capture server " << mPath << " ends on its own thread";
    }
    FinishThread(500);
    mCapturing.reset();
    mWindowList.reset();
    mSharedBitmap = nullptr;
}

sl::TypeInfo* RemoteSystemCapturingServer::GetTypeInfoLocation()
{
    static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const sl::TypeInfo* RemoteSystemCapturingServer::GetStaticTypeInfo()
{
    static constinit sl::BuildOnce<sl::TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
        static const sl::ClassVersion version(sl::ClassVersion::REFLECTED_CLASS, "RemoteSystemCapturingServer",
                                              "Revision: 1.29 $", "Revision: 1.29 $");
        type.mClassVersion = &version;
        type.mCreateClass = &CreateClass_;
        type.SetBaseClass(RemoteSystemCapturingRMI::GetStaticTypeInfo());
        sl::NameReflectedClass(type);
        type.AddMethod(sl::MethodInfo::IS_REQUEST, &RemoteSystemCapturingServer::Create, "Create");
        type.AddMethod(sl::MethodInfo::IS_REQUEST, &RemoteSystemCapturingServer::Destroy, "Destroy");
        sl::IExternizable::OnFinishReflectionSetup(&type);
    });
}

sl::IExternizable* RemoteSystemCapturingServer::CreateClass_(const std::string& path, bool autoLifeCycle,
                                                             uint32_t lifeCycleValue, uint32_t subscribeRetry)
{
    auto* server = new RemoteSystemCapturingServer();
    server->Configure(path, autoLifeCycle, lifeCycleValue, subscribeRetry);
    return server;
}

void RemoteSystemCapturingServer::Destroy()
{
    // Undoing a server is for the channels that may make one.
    const int32_t sender = sl::SerializationContext::GetSender();
    if (sender != sl::SerializationContext::kNoSender && !IsRemoteCapturingAllowed(mRpcServer.get(), sender)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "channel " << sender << " may not destroy capture server "
                                  << mPath << ": refused";
        return;
    }
    hx::smart_ptr::Ptr<RemoteSystemCapturingServer> self;
    {
        ServerWriteGuard guard(this);
        self = std::exchange(mSelf, nullptr);
    }
    if (self || GetRefCount() != 0) {
        return;
    }
    // A peer's call would return into a deleted object.
    if (IsInvokedByPeer("Destroy")) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "capture server " << mPath << " is not held: not destroyed";
        return;
    }
    delete this;
}

void RemoteSystemCapturingServer::OnEventSubscribedByPeer(const hx::StatBitArray& peers)
{
    IExternizable::OnEventSubscribedByPeer(peers);
    ServerWriteGuard guard(this);
    if (!mWindowList) {
        mWindowList = std::make_unique<SingleTopLevelWindowList>();
    }
    if (!mCapturing) {
        mCapturing.reset(SystemCapturing::Create());
        hx::smart_ptr::Ptr<hx::threading::ThreadInfo> thread = hx::threading::ThreadObj::GetThreadInfo(pthread_self());
        mCapturing->Init(mWindowList.get(), thread);
    }
}

void RemoteSystemCapturingServer::OnShutDownChannels(int channel, hx::ErrorID error)
{
    IExternizable::OnShutDownChannels(channel, error);
    if (GetNumberSubscribers() != 0) {
        return;
    }
    // Only Create's hold goes: the shutdown of a channel may reach a server
    // that nobody counts while it is being destroyed.
    hx::smart_ptr::Ptr<RemoteSystemCapturingServer> self;
    ServerWriteGuard guard(this);
    self = std::exchange(mSelf, nullptr);
}

int RemoteSystemCapturingServer::OnBeginThread()
{
    hx::UserDesktop::SelectInputDesktop();
    for (;;) {
        if (!hx::UserDesktop::IsInputDesktopSelected()) {
            hx::UserDesktop::SelectInputDesktop();
        }
        const hx::threading::EVENT event = WaitEx(gEmptyEventList, hx::threading::kInfinite);
        HandOverKeptCount();
        if (event == hx::threading::EVENT_FINISH) {
            return 0;
        }
    }
}

bool RemoteSystemCapturingServer::OnLastRelease() const noexcept
{
    if (RemoteSystemCapturingRMI::OnLastRelease()) {
        return true;
    }
    if (!IsCurrentThread()) {
        return false;
    }
    mKeptOnOwnThread = true;
    // The wait under way returns, and the loop hands the count over.
    const_cast<hx::threading::AutoEvent&>(mTaskEvent).Signal();
    return true;
}

void RemoteSystemCapturingServer::HandOverKeptCount()
{
    if (std::exchange(mKeptOnOwnThread, false)) {
        // A pool that ends first gives the count back on its ending thread.
        hx::threading::ThreadPool::GetDynamicSingletonPtr()->ExecuteEnd(&RemoteSystemCapturingServer::ReleaseKept,
                                                                         this);
    }
}

void RemoteSystemCapturingServer::ReleaseKept(const RemoteSystemCapturingServer* server)
{
    server->ReleaseKeptCount();
}

bool RemoteSystemCapturingServer::AcceptsRequest(const char* method) const
{
    const int32_t sender = sl::SerializationContext::GetSender();
    if (sender == sl::SerializationContext::kNoSender) {
        return true;
    }
    // Any peer may subscribe: the consent is the channel's being allowed,
    // which the process may also take back.
    if (!IsRemoteCapturingAllowed(mRpcServer.get(), sender)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << method << " from channel " << sender
                                  << ", which is not allowed to capture: refused";
        return false;
    }
    const sl::AdressLabel peer(sender);
    if (IsSubscribedBy(&peer)) {
        return true;
    }
    hx::FullLog(hx::LogError) << HX_LOG_POS << method << " from channel " << sender << ", which did not subscribe to "
                              << mPath << ": refused";
    return false;
}

SystemCapturing* RemoteSystemCapturingServer::Capturer(const char* method)
{
    if (!mCapturing) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << method << " before the first subscription to " << mPath
                                  << ": not served";
    }
    return mCapturing.get();
}

RemoteSystemCapturingServer::SharedBitmap RemoteSystemCapturingServer::GetSharedBitmap() const
{
    hx::threading::ReaderLock guard(this);
    return mSharedBitmap;
}

bool RemoteSystemCapturingServer::HasCapturer() const
{
    hx::threading::ReaderLock guard(this);
    return mCapturing != nullptr;
}

bool RemoteSystemCapturingServer::HasCapturingRegion(unsigned int id) const
{
    hx::threading::ReaderLock guard(this);
    return mCapturing && mCapturing->HasCapturingRegion(id);
}

void RemoteSystemCapturingServer::RequestChangedWindowRegions(std::vector<unsigned int>& ids)
{
    if (ids.size() > kMaxRegionIds) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "changed regions of " << ids.size() << " windows asked: refused";
        return;
    }
    if (AcceptsRequest("RequestChangedWindowRegions")) {
        Execute(this, &RemoteSystemCapturingServer::ServeChangedWindowRegions, sl::SerializationContext::GetSender(),
                ids);
    }
}

void RemoteSystemCapturingServer::RequestWindowRegionContent(const hx::Region& region, unsigned int id,
                                                             unsigned int maxAgeMs, bool resetChanged)
{
    if (AcceptsRequest("RequestWindowRegionContent")) {
        Execute(this, &RemoteSystemCapturingServer::ServeWindowRegionContent, sl::SerializationContext::GetSender(),
                region, id, maxAgeMs, resetChanged);
    }
}

void RemoteSystemCapturingServer::RequestTriggerCapturing()
{
    if (AcceptsRequest("RequestTriggerCapturing")) {
        Execute(this, &RemoteSystemCapturingServer::ServeTriggerCapturing);
    }
}

void RemoteSystemCapturingServer::RequestResetChangedWindowRegion(const hx::Region& region, unsigned int id)
{
    if (AcceptsRequest("RequestResetChangedWindowRegion")) {
        Execute(this, &RemoteSystemCapturingServer::ServeResetChangedWindowRegion, region, id);
    }
}

void RemoteSystemCapturingServer::RequestRegisterCapturingRegion(unsigned int id, const hx::Region& region)
{
    if (AcceptsRequest("RequestRegisterCapturingRegion")) {
        Execute(this, &RemoteSystemCapturingServer::ServeRegisterCapturingRegion, id, region);
    }
}

void RemoteSystemCapturingServer::RequestResetCapturingRegion(unsigned int id)
{
    if (AcceptsRequest("RequestResetCapturingRegion")) {
        Execute(this, &RemoteSystemCapturingServer::ServeResetCapturingRegion, id);
    }
}

void RemoteSystemCapturingServer::RequestResetCapturingRegions()
{
    if (AcceptsRequest("RequestResetCapturingRegions")) {
        Execute(this, &RemoteSystemCapturingServer::ServeResetCapturingRegions);
    }
}

void RemoteSystemCapturingServer::ServeChangedWindowRegions(int32_t channel, const std::vector<unsigned int>& ids)
{
    ServerWriteGuard guard(this);
    SystemCapturing* capturing = Capturer("RequestChangedWindowRegions");
    if (!capturing) {
        return;
    }
    RegionMap regions;
    for (unsigned int id : ids) {
        capturing->GetChangedWindowRegion(regions[id], id);
    }
    RemoteInvoke(AnswerLabel(channel), &RemoteSystemCapturingRMI::OnChangedWindowRegions, regions);
}

void RemoteSystemCapturingServer::ServeWindowRegionContent(int32_t channel, const hx::Region& region,
                                                           unsigned int id, unsigned int maxAgeMs,
                                                           bool resetChanged)
{
    // A bitmap a larger capture replaces ends after the lock: its end takes
    // the RPC server's lock, under which the RPC server takes this object's.
    SharedBitmap replaced;
    ServerWriteGuard guard(this);
    SystemCapturing* capturing = Capturer("RequestWindowRegionContent");
    if (!capturing) {
        return;
    }
    replaced = mSharedBitmap;
    FillSharedBitmap(capturing->GetWindowRegionContent(region, id, maxAgeMs, resetChanged));
    RemoteInvoke(AnswerLabel(channel), &RemoteSystemCapturingRMI::OnWindowRegionContent, mSharedBitmap);
}

void RemoteSystemCapturingServer::FillSharedBitmap(const hx::smart_ptr::Ptr<hx::Bitmap>& capture)
{
    if (!capture) {
        if (!mSharedBitmap) {
            NewSharedBitmap(kMargin, kMargin);
        }
        mSharedBitmap->SetClipping(hx::Region());
        return;
    }
    const int width = capture->Width();
    const int height = capture->Height();
    const bool fits = mSharedBitmap && (capture->IsEmpty() || (width <= mSharedBitmap->Width() &&
                                                                height <= mSharedBitmap->Height()));
    if (!fits) {
        if (capture->IsEmpty()) {
            NewSharedBitmap(kMargin, kMargin);
        } else {
            // A capture as large as a shared bitmap may be gets no margin
            // beyond that size, or it would get no bitmap at all.
            NewSharedBitmap(std::min(width + kMargin, SharedBitmapReference::kMaxSide),
                            std::min(height + kMargin, SharedBitmapReference::kMaxSide));
        }
    }
    hx::Region clip;
    {
        hx::threading::BasicLock<hx::threading::Lockable> lock(static_cast<const hx::threading::Lockable&>(*capture));
        clip = capture->GetClipping();
    }
    mSharedBitmap->SetClipping(clip);
    const hx::Rect box = clip.GetRgnBox();
    hx::Point origin;
    {
        hx::threading::BasicLock<hx::threading::Lockable> lock(
            static_cast<const hx::threading::Lockable&>(*mSharedBitmap));
        origin = mSharedBitmap->GetOrigin();
    }
    // The capturer copies only what changed since the last answer; the
    // pixels go to the same place unless a peer moved the bitmap's origin.
    if (mCapturing && origin == hx::Point(0, 0)) {
        mCapturing->CopyContent(capture, box, *mSharedBitmap, mSharedCopy);
    } else {
        mSharedCopy.Reset();
        mSharedBitmap->BitBltCopy(box.TopLeft(), *capture, box);
    }
}

void RemoteSystemCapturingServer::NewSharedBitmap(int width, int height)
{
    mSharedCopy.Reset();
    mSharedBitmap = new SharedBitmapReference(width, height, false);
}

void RemoteSystemCapturingServer::ServeTriggerCapturing()
{
    ServerWriteGuard guard(this);
    if (SystemCapturing* capturing = Capturer("RequestTriggerCapturing")) {
        capturing->TriggerCapturing();
    }
}

void RemoteSystemCapturingServer::ServeResetChangedWindowRegion(const hx::Region& region, unsigned int id)
{
    ServerWriteGuard guard(this);
    if (SystemCapturing* capturing = Capturer("RequestResetChangedWindowRegion")) {
        capturing->ResetChangedWindowRegion(region, id);
    }
}

void RemoteSystemCapturingServer::ServeRegisterCapturingRegion(unsigned int id, const hx::Region& region)
{
    ServerWriteGuard guard(this);
    if (SystemCapturing* capturing = Capturer("RequestRegisterCapturingRegion")) {
        capturing->RegisterCapturingRegion(id, region);
    }
}

void RemoteSystemCapturingServer::ServeResetCapturingRegion(unsigned int id)
{
    ServerWriteGuard guard(this);
    if (SystemCapturing* capturing = Capturer("RequestResetCapturingRegion")) {
        capturing->ResetCapturingRegion(id);
    }
}

void RemoteSystemCapturingServer::ServeResetCapturingRegions()
{
    ServerWriteGuard guard(this);
    if (SystemCapturing* capturing = Capturer("RequestResetCapturingRegions")) {
        capturing->ResetCapturingRegions();
    }
}

}  // namespace service_layer
