#include "ObserveChannel.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <initializer_list>

#include "accessors/ApplicationStateAccessor.h"
#include "accessors/DesktopSharingAccessor.h"
#include "ErrorCause.h"
#include "FullLog.h"
#include "accessors/SessionStateAccessor.h"
#include "accessors/UserStateAccessor.h"
#include "accessors/VurorAccessInterface.h"
#include "io/SharedMemory2.h"
#include "reflection/TypeRepository.h"
#include "replication/SerialScatterGather.h"
#include "rpc/ExternizableMapPropertyStore.h"
#include "rpc/RPC_Server.h"
#include "stack/ControlConnector.h"
#include "stack/StackBuilds.h"
#include "transport/ConnectionSettings.h"

namespace {

// How often the binding thread looks at the peers' stacks, and how long a
// closing stack is waited for.
constexpr auto kObserveBindingPeriod = std::chrono::milliseconds(100);
constexpr uint32_t kObserveCloseWaitMs = 5000;
constexpr char kObserveTestPrefixStart[] = "hx_lc_test_";

bool ObserveWaitClosed(sl::ControlConnector& stack)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kObserveCloseWaitMs);
    while (!stack.IsClosed()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

ObserveChannel::ObserveChannel(VurorAccessInterface& root) : mRoot(root) {}

ObserveChannel::~ObserveChannel()
{
    Close();
    disconnect_all();
}

bool ObserveChannel::IsValidChannelName(const std::string& name)
{
    return !name.empty() && name.size() <= kMaxChannelLength &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.';
           });
}

bool ObserveChannel::UseTestAreaPrefixWhenSet()
{
    const char* value = std::getenv(kTestAreaPrefixVariable);
    if (!value) {
        return true;
    }
    const std::string prefix = value;
    const bool sound = prefix.rfind(kObserveTestPrefixStart, 0) == 0 && prefix.size() <= 100 &&
                       std::all_of(prefix.begin(), prefix.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                  c == '_';
                       });
    if (!sound) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << kTestAreaPrefixVariable << " is not a test area prefix ("
                                  << kObserveTestPrefixStart << " and letters, digits or '_'): ignored";
        return false;
    }
    hx::io::SharedMemory2::SetAreaPrefix(prefix);
    return true;
}

hx::ErrorID ObserveChannel::Open(const std::string& channel)
{
    if (mServer || mListener) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "the observe channel is open already";
        return hx::hx_WrongParameter;
    }
    if (!IsValidChannelName(channel)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "observe channel " << sl::RPC_Server::LoggedName(channel)
                                  << " refused: 1 to " << kMaxChannelLength
                                  << " letters, digits, '-', '_' or '.'";
        hx::ErrorCause::Note("a channel's name has 1 to " + std::to_string(kMaxChannelLength) +
                             " letters, digits, '-', '_' or '.'");
        return hx::hx_WrongParameter;
    }
    mServer = sl::RPC_Server::Create(kNodeName, true, false);
    AddStateTreeTypes(*mServer->GetTypeRepository());
    mListener = sl::Create_LOCAL_CONNECTION_STACK();
    mListener->mAcceptEvent.connect(this, &ObserveChannel::OnAccept);
    {
        std::lock_guard<std::mutex> guard(mLock);
        mStopping = false;
    }
    mBinding = std::thread([this] { RunBinding(); });
    sl::CONNECTION_SETTINGS settings;
    settings.channel_access_type = sl::CONNECTION_SETTINGS::LOCAL_IPC_CONNECTION;
    settings.network_settings.target_address = channel;
    hx::ErrorID error = mListener->Listen(settings, 0);
    // The outcome comes later: a name another process lists, or an area
    // that is refused, closes the listener.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kObserveCloseWaitMs);
    while (error == hx::NoError && !mListener->IsAccepting()) {
        if (mListener->IsClosed() || std::chrono::steady_clock::now() > deadline) {
            error = mListener->IsClosed() ? hx::sl_PortNameIsBusy : hx::sl_TimeOut;
            if (error == hx::sl_TimeOut) {
                hx::ErrorCause::Note("the channel did not start listening within " +
                                     std::to_string(kObserveCloseWaitMs) + " ms");
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (error != hx::NoError) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "observe channel " << channel << " cannot listen (" << error
                                  << ")";
        Close();
        return error;
    }
    // Published once the channel is the process's own: a taken name leaves
    // the tree where it was.
    SessionStateAccessorInterface& session = *mRoot.mSessionStateAccessor;
    const std::pair<sl::IExternizable*, const char*> children[] = {
        {mRoot.mApplicationStateAccessor.get(), kApplicationPath},
        {&session, kSessionPath},
        {session.GetUserStateAccessor(), kUserPath},
        {session.GetDesktopSharingAccessor(), kDesktopPath},
    };
    for (const auto& [child, path] : children) {
        child->SetPath(path);
        mServer->AssignObject(child);
        mPublished.emplace_back(child);
    }
    mServer->AssignObject(&mRoot);
    hx::FullLog(hx::LogInfo) << HX_LOG_POS << "observe channel " << channel << " listening in "
                             << hx::io::SharedMemory2::AreaName(false);
    return hx::NoError;
}

void ObserveChannel::OnAccept(hx::ErrorID error, sl::ControlConnector*, hx::smart_ptr::Ptr<sl::ControlConnector> accepted)
{
    if (error != hx::NoError || !accepted) {
        return;
    }
    // Under the listener's locks: the stack is bound on the binding thread.
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (!mStopping) {
            mAccepted.push_back(std::move(accepted));
            mWake.notify_one();
            return;
        }
    }
    accepted->Close(hx::sl_UserCancelsConnection);
}

void ObserveChannel::RunBinding()
{
    std::unique_lock<std::mutex> lock(mLock);
    while (!mStopping) {
        std::vector<hx::smart_ptr::Ptr<sl::ControlConnector>> accepted;
        accepted.swap(mAccepted);
        std::vector<hx::smart_ptr::Ptr<sl::ControlConnector>> closed;
        for (auto it = mBound.begin(); it != mBound.end();) {
            if ((*it)->IsClosed()) {
                closed.push_back(std::move(*it));
                it = mBound.erase(it);
            } else {
                ++it;
            }
        }
        lock.unlock();
        for (const auto& stack : accepted) {
            Bind(stack);
        }
        for (const auto& stack : closed) {
            Unbind(stack);
        }
        // A stack's end takes its locks, under which the accept slot takes
        // mLock: the last references go without it.
        closed.clear();
        lock.lock();
        for (auto& stack : accepted) {
            mBound.push_back(std::move(stack));
        }
        mWake.wait_for(lock, kObserveBindingPeriod, [this] { return mStopping || !mAccepted.empty(); });
    }
}

void ObserveChannel::Bind(const hx::smart_ptr::Ptr<sl::ControlConnector>& stack)
{
    BindServer(*mServer, *stack);
}

void ObserveChannel::Unbind(const hx::smart_ptr::Ptr<sl::ControlConnector>& stack)
{
    UnbindServer(*mServer, *stack);
}

void ObserveChannel::AddStateTreeTypes(sl::TypeRepository& types)
{
    for (const sl::TypeInfo* type :
         {VurorAccessInterface::GetStaticTypeInfo(), ApplicationStateAccessorInterface::GetStaticTypeInfo(),
          ApplicationStateAccessor::GetStaticTypeInfo(), SessionStateAccessorInterface::GetStaticTypeInfo(),
          SessionStateAccessor::GetStaticTypeInfo(), DesktopSharingAccessorInterface::GetStaticTypeInfo(),
          DesktopSharingAccessor::GetStaticTypeInfo(), UserStateAccessorInterface::GetStaticTypeInfo(),
          UserStateAccessor::GetStaticTypeInfo(), varno::UserInformation::GetStaticTypeInfo(),
          varno::ProxyLoginSettings::GetStaticTypeInfo(), sl::ExternizableMapPropertyStore::GetStaticTypeInfo()}) {
        types.AddType(type);
    }
}

void ObserveChannel::BindServer(sl::RPC_Server& server, sl::ControlConnector& stack)
{
    // A local connection carries no port: what it receives comes on none.
    // The receiving side first, so the peer's channel is heard from as
    // soon as the server announces it.
    stack.GetTopSourceConnector()->ConnectSink(sl::SerialScatterGather::kNoPort, server);
    server.ConnectSink(0, *stack.GetTopSinkConnector());
}

void ObserveChannel::UnbindServer(sl::RPC_Server& server, sl::ControlConnector& stack)
{
    // The channel's end tells the subscribed accessors.
    server.DisconnectSink(0, *stack.GetTopSinkConnector());
    stack.GetTopSourceConnector()->DisconnectSink(sl::SerialScatterGather::kNoPort, server);
}

size_t ObserveChannel::BoundPeers() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mBound.size();
}

void ObserveChannel::Close()
{
    if (!mListener) {
        return;
    }
    mListener->mAcceptEvent.disconnect(this);
    {
        std::lock_guard<std::mutex> guard(mLock);
        mStopping = true;
        mWake.notify_one();
    }
    if (mBinding.joinable()) {
        mBinding.join();
    }
    mListener->Close(hx::sl_UserCancelsConnection);
    if (!ObserveWaitClosed(*mListener)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "the observe channel's listener did not close within "
                                  << kObserveCloseWaitMs << " ms";
    }
    std::vector<hx::smart_ptr::Ptr<sl::ControlConnector>> bound;
    std::vector<hx::smart_ptr::Ptr<sl::ControlConnector>> unbound;
    {
        std::lock_guard<std::mutex> guard(mLock);
        bound.swap(mBound);
        unbound.swap(mAccepted);
    }
    // Accepted after the binding thread's last look: never bound.
    for (const auto& stack : unbound) {
        stack->Close(hx::sl_UserCancelsConnection);
    }
    unbound.clear();
    for (const auto& stack : bound) {
        stack->Close(hx::sl_UserCancelsConnection);
        ObserveWaitClosed(*stack);
        Unbind(stack);
    }
    bound.clear();
    if (!mPublished.empty()) {
        mServer->RemoveObject(&mRoot);
    }
    for (const auto& child : mPublished) {
        mServer->RemoveObject(child.get());
    }
    sl::RPC_Server::Destroy(mServer);
    mPublished.clear();
    mListener->DeleteThis();
    mListener = nullptr;
}
