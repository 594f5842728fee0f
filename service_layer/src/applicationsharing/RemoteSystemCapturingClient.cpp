#include "applicationsharing/RemoteSystemCapturingClient.h"

#include <utility>
#include <vector>

#include "reflection/ClassVersion.h"
#include "FullLog.h"
#include "reflection/RpcCall.h"
#include "reflection/RpcProperty.h"
#include "reflection/SerializationContext.h"
#include "threading/Wait.h"
#include "time/Time.h"

namespace service_layer {

namespace {

using ClientWriteGuard = hx::threading::BasicLock<hx::threading::ReaderWriterLockable>;

}  // namespace

std::atomic<RemoteSystemCapturingClient::Clock> RemoteSystemCapturingClient::gClock{&hx::time::time_ms};

RemoteSystemCapturingClient::RemoteSystemCapturingClient()
    : mRequestDone(new hx::threading::CountableEvent(kAnswerEvent))
{
}

RemoteSystemCapturingClient::RemoteSystemCapturingClient(hx::smart_ptr::Ptr<sl::RPC_Server> server,
                                                         const std::string& name)
    : RemoteSystemCapturingRMI(std::move(server), name), mRequestDone(new hx::threading::CountableEvent(kAnswerEvent))
{
}

RemoteSystemCapturingClient::~RemoteSystemCapturingClient()
{
    // The RPC server's channel signals come on other threads: none may run
    // here while the members go.
    disconnect_all();
}

RemoteSystemCapturingClient::Clock RemoteSystemCapturingClient::SetClock(Clock clock)
{
    return gClock.exchange(clock ? clock : &hx::time::time_ms);
}

sl::TypeInfo* RemoteSystemCapturingClient::GetTypeInfoLocation()
{
    static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const sl::TypeInfo* RemoteSystemCapturingClient::GetStaticTypeInfo()
{
    static constinit sl::BuildOnce<sl::TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
        static const sl::ClassVersion version(sl::ClassVersion::REFLECTED_CLASS, "RemoteSystemCapturingClient",
                                              "Revision: 1.29 $", "Revision: 1.29 $");
        type.mClassVersion = &version;
        type.mCreateClass = &CreateClass_;
        type.SetBaseClass(RemoteSystemCapturingRMI::GetStaticTypeInfo());
        sl::NameReflectedClass(type);
        sl::IExternizable::OnFinishReflectionSetup(&type);
    });
}

sl::IExternizable* RemoteSystemCapturingClient::CreateClass_(const std::string& path, bool autoLifeCycle,
                                                             uint32_t lifeCycleValue, uint32_t subscribeRetry)
{
    auto* client = new RemoteSystemCapturingClient();
    client->Configure(path, autoLifeCycle, lifeCycleValue, subscribeRetry);
    return client;
}

void RemoteSystemCapturingClient::StartRemoteRequest(Answer kind, unsigned int id) const
{
    ClientWriteGuard guard(this);
    mRequestResult = hx::NoError;
    mOutstanding = kind;
    mRequestedId = id;
    mRequestDone->IncrementTicks(1);
}

hx::ErrorID RemoteSystemCapturingClient::Wait4RemoteResult() const
{
    const Clock clock = gClock.load();
    const uint64_t deadline = clock() + kAnswerTimeoutMs;
    for (;;) {
        const uint64_t now = clock();
        const hx::threading::EVENT woken =
            now >= deadline ? hx::threading::EVENT_TIMEOUT
                            : hx::threading::WaitForObjectEx(mRequestDone, static_cast<uint32_t>(deadline - now));
        ClientWriteGuard guard(this);
        if (mRequestDone->GetRemainingTicks() == 0) {
            return mRequestResult;
        }
        // Queued work run in the wait does not extend it; a thread being
        // finished does not wait on.
        if (woken == hx::threading::EVENT_FINISH || clock() >= deadline) {
            mRequestResult = hx::sl_TimeOut;
            mOutstanding = Answer::None;
            mRequestDone->DecrementTicks();
            return mRequestResult;
        }
    }
}

bool RemoteSystemCapturingClient::TakesAnswer(Answer kind) const
{
    if (mRequestDone->GetRemainingTicks() == 0 || mOutstanding != kind) {
        return false;
    }
    const int32_t sender = sl::SerializationContext::GetSender();
    return sender == sl::SerializationContext::kNoSender || sender == mBoundChannel;
}

void RemoteSystemCapturingClient::OnChangedWindowRegions(RegionMap& regions)
{
    ClientWriteGuard guard(this);
    if (!TakesAnswer(Answer::ChangedRegions) || regions.size() != 1 || regions.begin()->first != mRequestedId) {
        return;
    }
    mChangedRegions = regions;
    mOutstanding = Answer::None;
    mRequestDone->DecrementTicks();
}

void RemoteSystemCapturingClient::OnWindowRegionContent(SharedBitmap content)
{
    // The answer replaced ends after the lock: a bitmap's end takes its RPC
    // server's lock, under which the server takes this object's lock.
    SharedBitmap replaced;
    ClientWriteGuard guard(this);
    if (!TakesAnswer(Answer::Content)) {
        return;
    }
    replaced = std::exchange(mRegionContent, std::move(content));
    mOutstanding = Answer::None;
    mRequestDone->DecrementTicks();
}

void RemoteSystemCapturingClient::Init(hx::windows::TopLevelWindowInfoList*,
                                       hx::smart_ptr::Ptr<hx::threading::ThreadInfo>&)
{
}

void RemoteSystemCapturingClient::TriggerCapturing()
{
    RemoteInvoke(sl::AdressLabel(), &RemoteSystemCapturingRMI::RequestTriggerCapturing);
}

bool RemoteSystemCapturingClient::GetChangedWindowRegion(hx::Region& region, unsigned int id) const
{
    std::vector<unsigned int> ids{id};
    mChangedRegions.clear();
    StartRemoteRequest(Answer::ChangedRegions, id);
    Mutable()->RemoteInvoke(sl::AdressLabel(), &RemoteSystemCapturingRMI::RequestChangedWindowRegions, ids);
    if (Wait4RemoteResult() != hx::NoError || mChangedRegions.size() != 1) {
        return false;
    }
    region = mChangedRegions.begin()->second;
    return true;
}

hx::smart_ptr::Ptr<hx::Bitmap> RemoteSystemCapturingClient::GetWindowRegionContent(const hx::Region& region,
                                                                                   unsigned int id,
                                                                                   unsigned int maxAgeMs,
                                                                                   bool resetChanged)
{
    StartRemoteRequest(Answer::Content, id);
    RemoteInvoke(sl::AdressLabel(), &RemoteSystemCapturingRMI::RequestWindowRegionContent, region, id, maxAgeMs,
                 resetChanged);
    if (Wait4RemoteResult() != hx::NoError || !mRegionContent || !mRegionContent->IsAttached()) {
        return hx::smart_ptr::Ptr<hx::Bitmap>();
    }
    return hx::smart_ptr::Ptr<hx::Bitmap>(static_cast<hx::Bitmap*>(mRegionContent.get()));
}

void RemoteSystemCapturingClient::ResetChangedWindowRegion(const hx::Region& region, unsigned int id)
{
    RemoteInvoke(sl::AdressLabel(), &RemoteSystemCapturingRMI::RequestResetChangedWindowRegion, region, id);
}

void RemoteSystemCapturingClient::RegisterCapturingRegion(unsigned int id, const hx::Region& region)
{
    mCapturingRegions[id] = region;
    RemoteInvoke(sl::AdressLabel(), &RemoteSystemCapturingRMI::RequestRegisterCapturingRegion, id, region);
}

void RemoteSystemCapturingClient::ResetCapturingRegion(unsigned int id)
{
    mCapturingRegions.erase(id);
    RemoteInvoke(sl::AdressLabel(), &RemoteSystemCapturingRMI::RequestResetCapturingRegion, id);
}

void RemoteSystemCapturingClient::ResetCapturingRegions()
{
    mCapturingRegions.clear();
    RemoteInvoke(sl::AdressLabel(), &RemoteSystemCapturingRMI::RequestResetCapturingRegions);
}

bool RemoteSystemCapturingClient::HasCapturingRegion(unsigned int id) const
{
    return mCapturingRegions.count(id) != 0;
}

std::ostream& RemoteSystemCapturingClient::operator<<(std::ostream& os) const
{
    return os << HX_LOG_POS << "SystemCapturing::operator << not yet implemented!";
}

}  // namespace service_layer
