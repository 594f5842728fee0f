#include "rpc/NameResolution.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <utility>
#include <vector>

#include "reflection/AdressLabel.h"
#include "reflection/ClassVersion.h"
#include "FullLog.h"
#include "rpc/IExternizableAndRpcServerContext.h"
#include "rpc/ObjectRepository.h"
#include "reflection/OutgoingMessageContext.h"
#include "replication/QoSBindings.h"
#include "rpc/RPC_Server.h"
#include "reflection/RpcCall.h"
#include "reflection/RpcProperty.h"
#include "reflection/SerializationContext.h"
#include "reflection/TypeInfo.h"
#include "reflection/TypeRepository.h"
#include "reflection/XmlMessage.h"
#include "log/LogManipulators.h"
#include "threading/ThreadInfo.h"
#include "unix/BasicService.h"
#include "rpc/PeerRights.h"

namespace sl {

const std::string cUnsubscribeEvent = "OnUnsubscribeEvent";
const std::string NameResolution::gNameResolutionDefaultName = "NameResolution";

namespace {

using NodeWriteGuard = hx::threading::BasicLock<hx::threading::ReaderWriterLockable>;

// Relay objects a peer may have created on this node.
constexpr size_t kMaxRelays = 256;

// Each hook on its own: they are installed once, before servers run.
// By default they reach the objects' own subscription calls; tests replace
// them to watch what is forwarded.
void ForwardedSubscribe(IExternizable& object, int32_t channel)
{
    object.SubscribeRequestByPeer(channel);
}
void ForwardedUnsubscribeRequest(IExternizable& object, hx::ErrorID error)
{
    object.UnsubscribeRequest(error);
}
void ForwardedUnsubscribeEvent(IExternizable& object, hx::ErrorID error)
{
    object.OnUnsubscribeEvent(error);
}
std::atomic<decltype(NameResolution::SubscriptionHooks::mSubscribeByPeer)> gSubscribeByPeer{&ForwardedSubscribe};
std::atomic<decltype(NameResolution::SubscriptionHooks::mUnsubscribeRequest)> gUnsubscribeRequest{
    &ForwardedUnsubscribeRequest};
std::atomic<decltype(NameResolution::SubscriptionHooks::mOnUnsubscribeEvent)> gOnUnsubscribeEvent{
    &ForwardedUnsubscribeEvent};

NameResolution::SubscriptionHooks Hooks()
{
    return {gSubscribeByPeer.load(), gUnsubscribeRequest.load(), gOnUnsubscribeEvent.load()};
}

// "name/" with a valid name, or "/" (a node named with the empty name).
bool IsNodeAddress(const std::string& address)
{
    if (address == "/") {
        return true;
    }
    return address.size() >= 2 && address.back() == '/' &&
           AdressLabel::IsValidName(address.substr(0, address.size() - 1));
}

}  // namespace

NameResolution::SubscriptionHooks NameResolution::SetSubscriptionHooks(const SubscriptionHooks& hooks)
{
    return {gSubscribeByPeer.exchange(hooks.mSubscribeByPeer), gUnsubscribeRequest.exchange(hooks.mUnsubscribeRequest),
            gOnUnsubscribeEvent.exchange(hooks.mOnUnsubscribeEvent)};
}

const TypeInfo* NameResolution::NodeDescription::GetStaticTypeInfo()
{
    static TypeInfo* const location = TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    static constinit BuildOnce<TypeInfo> once;
    return once.Get(*location, [](TypeInfo& type) {
        static const ClassVersion version(ClassVersion::REFLECTED_CLASS, "NodeDescription", "Revision: 1.29 $",
                                          "Revision: 1.29 $");
        type.mClassVersion = &version;
        type.SetBaseClass(IExternizable::GetStaticTypeInfo());
        type.SetCustomTrait(C_BEHAVIOUR_TRAIT, IS_SYSTEM);
        NameReflectedClass(type);
        type.mCreateClass = &CreateClass_;
        type.AddProperty(&NodeDescription::mUserName, "mUserName");
        type.AddProperty(&NodeDescription::mHostName, "mHostName");
        type.AddProperty(&NodeDescription::mProcessID, "mProcessID");
        type.AddProperty(&NodeDescription::mNetworkAddress, "mNetworkAddress");
        type.AddProperty(&NodeDescription::mDistanceToRootNode, "mDistanceToRootNode");
        OnFinishReflectionSetup(&type);
    });
}

IExternizable* NameResolution::NodeDescription::CreateClass_(const std::string& name, bool autoLifeCycle,
                                                             uint32_t lifeCycleValue, uint32_t subscribeRetry)
{
    auto* node = new NodeDescription();
    node->Configure(name, autoLifeCycle, lifeCycleValue, subscribeRetry);
    return node;
}

NameResolution::NameResolution(bool rootNode) : NameResolution(rootNode, hx::basic_service::GetHostName()) {}

NameResolution::NameResolution(bool rootNode, const std::string& name) : IExternizable(gNameResolutionDefaultName)
{
    DefaultInit(rootNode, name);
}

NameResolution::~NameResolution()
{
    if (mListening) {
        OnRPC_ServerRemoving();
    }
}

const TypeInfo* NameResolution::GetStaticTypeInfo()
{
    static TypeInfo* const location = TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    static constinit BuildOnce<TypeInfo> once;
    return once.Get(*location, [](TypeInfo& type) {
        static const ClassVersion version(ClassVersion::REFLECTED_CLASS, "NameResolution", "Revision: 1.29 $",
                                          "Revision: 1.29 $");
        type.mClassVersion = &version;
        type.SetBaseClass(IExternizable::GetStaticTypeInfo());
        type.SetCustomTrait(C_BEHAVIOUR_TRAIT, IS_SYSTEM);
        NameReflectedClass(type);
        type.mCreateClass = &CreateClass_;
        type.mAnnotations[TypeInfo::ClassDocAnnotation] =
            "NameResolution... handles the the name of all peers, that\nconnects among each other within a session. "
            "\nOn the main server the session must create a NameResolutionServer. Each\nconnecting client must "
            "instanciate an NameResolutionClient (automatically done\nwithin RPCServer.), that request an unique "
            "network-name, for identifying own ressources\nwithin the session(s).";
        type.AddMethod(MethodInfo::IS_REQUEST, &NameResolution::RegistrationRequest, "RegistrationRequest");
        type.AddMethod(MethodInfo::IS_RESPONSE, &NameResolution::OnRegistrationResponse, "OnRegistrationResponse");
        type.AddMethod(MethodInfo::IS_REQUEST, &NameResolution::SubscribeRequest, "SubscribeRequest");
        type.AddMethod(MethodInfo::IS_RESPONSE, &NameResolution::OnMissingDestinationResponse,
                       "OnMissingDestinationResponse");
        type.AddProperty(&gNameResolutionDefaultName, "gNameResolutionDefaultName");
        OnFinishReflectionSetup(&type);
    });
}

IExternizable* NameResolution::CreateClass_(const std::string& name, bool autoLifeCycle, uint32_t lifeCycleValue,
                                            uint32_t subscribeRetry)
{
    auto* resolution = new NameResolution(false);
    resolution->Configure(name, autoLifeCycle, lifeCycleValue, subscribeRetry);
    return resolution;
}

void NameResolution::DefaultInit(bool rootNode, const std::string& name)
{
    NodeWriteGuard guard(this);
    mTypeRepository = nullptr;
    mObjectRepository = nullptr;
    mIsRootNode = rootNode;
    mOwnNode = new NodeDescription();
    mOwnNode->mUserName = hx::basic_service::GetUserName();
    mOwnNode->mHostName = name;
    mOwnNode->mProcessID = hx::threading::GetCurrentProcessID();
    mOwnNode->mNetworkAddress = name + "/";
    mOwnNode->mDistanceToRootNode = rootNode ? 0 : -1;
}

std::string NameResolution::GetOwnNetworkAddress() const
{
    hx::threading::ReaderLock guard(this);
    return mOwnNode ? mOwnNode->mNetworkAddress : std::string();
}

void NameResolution::SetRootNode(const NodePtr& node)
{
    NodeWriteGuard guard(this);
    mRootNode = node;
    mOwnNode->mDistanceToRootNode = node ? node->mDistanceToRootNode + 1 : -1;
}

void NameResolution::CreateNetworkName(NodeDescription& node) const
{
    if (node.mNetworkAddress.empty()) {
        node.mNetworkAddress = (node.mHostName.empty() ? std::string("vuror") : node.mHostName) + "/";
    }
    hx::threading::ReaderLock guard(this);
    // The own address is taken too: a route under it could never be used.
    const auto taken = [this](const std::string& address) {
        return mRoutes.count(address) != 0 || (mOwnNode && mOwnNode->mNetworkAddress == address);
    };
    if (!taken(node.mNetworkAddress)) {
        return;
    }
    const std::string stem = node.mNetworkAddress.substr(0, node.mNetworkAddress.size() - 1);
    for (size_t i = 0;; ++i) {
        std::string candidate = stem + "_" + std::to_string(i) + "/";
        if (!taken(candidate)) {
            node.mNetworkAddress = std::move(candidate);
            return;
        }
    }
}

bool NameResolution::IsAcceptable(const NodeDescription* node, const char* call)
{
    const char* fault = nullptr;
    if (node->mDistanceToRootNode < -1 || node->mDistanceToRootNode > kMaxDistanceToRootNode) {
        fault = "distance to the root node out of range";
    } else if (node->mNetworkAddress.size() > kMaxNameLength || node->mHostName.size() > kMaxNameLength ||
               node->mUserName.size() > kMaxNameLength) {
        fault = "name too long";
    } else if (!node->mNetworkAddress.empty() && !IsNodeAddress(node->mNetworkAddress)) {
        fault = "network address is not one path segment";
    } else if (!node->mHostName.empty() && !AdressLabel::IsValidName(node->mHostName)) {
        fault = "host name is no valid name";
    }
    if (fault) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << call << " refused from channel " << SerializationContext::GetSender()
                                  << ": " << fault << " ('" << RPC_Server::LoggedName(node->mNetworkAddress) << "', "
                                  << node->mDistanceToRootNode << ")";
        return false;
    }
    return true;
}

bool NameResolution::TakePendingRegistration(int32_t channel)
{
    NodeWriteGuard guard(this);
    return mPendingRegistrations.erase(channel) != 0;
}

void NameResolution::RegistrationRequest(NodePtr& node)
{
    if (!node) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "Requesting Node Description is NULL.";
        return;
    }
    if (!IsAcceptable(node.get(), "RegistrationRequest")) {
        return;
    }
    std::string address;
    {
        NodeWriteGuard guard(this);
        node->mChannel = SerializationContext::GetSender();
        // Routes lead to neighbours, one per channel: a peer known already
        // keeps its name, however often it registers, and takes no new route.
        const auto known = std::find_if(mRoutes.begin(), mRoutes.end(), [&node](const auto& route) {
            return route.second->mChannel == node->mChannel;
        });
        if (known != mRoutes.end()) {
            node->mNetworkAddress = known->first;
            known->second = node;
        } else if (mRoutes.size() >= kMaxRoutes) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "RegistrationRequest refused from channel " << node->mChannel
                                      << ": route table full";
            return;
        } else {
            CreateNetworkName(*node);
            mRoutes.emplace(AdressLabel::GetFirstPathSegment(node->mNetworkAddress), node);
        }
        address = node->mNetworkAddress;
    }
    NodePtr own = mOwnNode;
    RemoteInvoke(AdressLabel(node->mChannel), &NameResolution::OnRegistrationResponse, address, own);
}

void NameResolution::OnRegistrationResponse(const std::string&, NodePtr& node)
{
    if (!node) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "Incoming Node Description is NULL.";
        return;
    }
    const int32_t sender = SerializationContext::GetSender();
    if (!IsAcceptable(node.get(), "OnRegistrationResponse")) {
        return;
    }
    // Only the peer asked may answer, and only once: nobody else can put
    // itself on the way to the root.
    if (!TakePendingRegistration(sender)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "unrequested OnRegistrationResponse from channel " << sender
                                  << " ignored";
        return;
    }
    NodeWriteGuard guard(this);
    node->mChannel = sender;
    const std::string key = AdressLabel::GetFirstPathSegment(node->mNetworkAddress);
    if (key.empty() || key == mOwnNode->mNetworkAddress || mRoutes.size() >= kMaxRoutes) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "OnRegistrationResponse from channel " << sender
                                  << " not recorded: '" << RPC_Server::LoggedName(node->mNetworkAddress) << "'";
        return;
    }
    const auto [entry, inserted] = mRoutes.emplace(key, node);
    if (!inserted && entry->second->mChannel != sender) {
        hx::FullLog(hx::LogWarning) << HX_LOG_POS << "OnRegistrationResponse from channel " << sender
                                    << " names the known node " << RPC_Server::LoggedName(key);
        return;
    }
    mAnsweringNodes.insert(key);
    if (mIsRootNode || node->mDistanceToRootNode < 0) {
        return;
    }
    if (!mRootNode || mRootNode->mDistanceToRootNode > node->mDistanceToRootNode) {
        SetRootNode(node);
    }
}

void NameResolution::OnRPC_ServerAdded(hx::smart_ptr::Ptr<RPC_Server> server)
{
    if (!server) {
        return;
    }
    hx::threading::BasicLock<hx::threading::Lockable> serverGuard(server->GetDomainLock());
    mObjectRepository = server->GetObjectRepository();
    mTypeRepository = server->GetTypeRepository().get();
    IExternizable::OnRPC_ServerAdded(server);
    mListening = true;
    // Reports the channels already connected, then every one that comes or goes.
    SubscribeChannelEvents(true);
}

void NameResolution::OnRPC_ServerRemoving()
{
    const hx::smart_ptr::Ptr<RPC_Server> server = mRpcServer;
    mListening = false;
    IExternizable::OnRPC_ServerRemoving();
    if (server) {
        hx::threading::BasicLock<hx::threading::Lockable> serverGuard(server->GetDomainLock());
        mObjectRepository = nullptr;
        mTypeRepository = nullptr;
    }
    std::vector<hx::smart_ptr::Ptr<IExternizable>> relays;
    {
        NodeWriteGuard guard(this);
        relays.swap(mRelays);
    }
}

void NameResolution::OnAddedSinkConnector(int channel)
{
    if (mIsRootNode) {
        return;
    }
    {
        NodeWriteGuard guard(this);
        if (mPendingRegistrations.size() >= kMaxRoutes) {
            return;
        }
        // Pending before the request leaves: the answer may come at once.
        mPendingRegistrations.insert(channel);
    }
    NodePtr own = mOwnNode;
    RemoteInvoke(AdressLabel(channel), &NameResolution::RegistrationRequest, own);
}

void NameResolution::OnRemovedSinkConnector(int channel)
{
    IExternizable::OnRemovedSinkConnector(channel);
    RemoveRoute(channel, std::string(), hx::sl_ConnectionClosed);
}

int NameResolution::ResolveChannel(const std::string& path, bool toRoot) const
{
    const std::string segment = AdressLabel::GetFirstPathSegment(path);
    if (segment.empty()) {
        return AdressLabel::kEveryChannelAtOnce;
    }
    hx::threading::ReaderLock guard(this);
    if (segment == mOwnNode->mNetworkAddress) {
        return AdressLabel::kEveryChannelAtOnce;
    }
    if (const auto route = mRoutes.find(segment); route != mRoutes.end()) {
        return route->second->mChannel;
    }
    if (!toRoot || !mRootNode || mRootNode->mChannel == SerializationContext::GetSender()) {
        return AdressLabel::kNoChannel;
    }
    return mRootNode->mChannel;
}

bool NameResolution::IsNodeOfChannel(const std::string& path, int32_t sender) const
{
    const std::string segment = AdressLabel::GetFirstPathSegment(path);
    hx::threading::ReaderLock guard(this);
    if (const auto route = mRoutes.find(segment); route != mRoutes.end()) {
        return route->second->mChannel == sender;
    }
    return (mIsRootNode || mPendingRegistrations.count(sender) != 0) && segment != mOwnNode->mNetworkAddress &&
           std::none_of(mRoutes.begin(), mRoutes.end(),
                        [sender](const auto& route) { return route.second->mChannel == sender; });
}

void NameResolution::RemoveRoute(int channel, const std::string&, hx::ErrorID)
{
    NodeWriteGuard guard(this);
    NodePtr best;
    for (auto route = mRoutes.begin(); route != mRoutes.end();) {
        const NodePtr& node = route->second;
        if (node->mChannel == channel) {
            mAnsweringNodes.erase(route->first);
            route = mRoutes.erase(route);
            continue;
        }
        if (mAnsweringNodes.count(route->first) != 0 && node->mDistanceToRootNode >= 0 &&
            (!best || node->mDistanceToRootNode < best->mDistanceToRootNode)) {
            best = node;
        }
        ++route;
    }
    mPendingRegistrations.erase(channel);
    // The root node keeps its distance 0 and needs no neighbour.
    if (!mIsRootNode && (!mRootNode || mRootNode->mChannel == channel)) {
        SetRootNode(best);
    }
}

int NameResolution::Subscribe(const IExternizable* object, bool toRoot)
{
    if (!object) {
        return AdressLabel::kNoChannel;
    }
    std::string path;
    {
        hx::threading::ReaderLock guard(object);
        path = object->mPath;
    }
    return Subscribe(ResolveChannel(path, toRoot), object);
}

int NameResolution::Subscribe(int channel, const IExternizable* object)
{
    if (channel < 0 || !object) {
        return channel;
    }
    std::string path;
    {
        hx::threading::ReaderLock guard(object);
        path = object->mPath;
    }
    const TypeInfo* type = object->GetTypeInfo();
    std::string typeName = type ? type->mXmlName : std::string();
    uint32_t none = 0;
    RemoteInvoke(AdressLabel(channel), &NameResolution::SubscribeRequest, typeName, path, none, none);
    // The object binds the channel its answers will come from.
    return channel;
}

void NameResolution::SubscribeRequest(const std::string& typeName, const std::string& path, uint32_t lifeCycleValue,
                                      uint32_t subscribeRetry)
{
    const int32_t sender = SerializationContext::GetSender();
    const std::string local = AdressLabel::CutPrefixPathSegment(GetOwnNetworkAddress(), path);
    if (local.empty() || local.size() > kMaxNameLength * 4 || !AdressLabel::IsValidPath(local)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "SubscribeRequest from channel " << sender
                                  << " names no valid path: '" << RPC_Server::LoggedName(path) << "'";
        return;
    }
    hx::smart_ptr::Ptr<IExternizable> hold;
    if (IExternizable* object = FindLiveObject(local, hold)) {
        // The same right as the object's own SubscribeRequest, which this
        // request stands for.
        if (PeerRights::CheckRequest(*object, "SubscribeRequest", sender) != hx::NoError) {
            return;
        }
        if (const auto subscribe = Hooks().mSubscribeByPeer; subscribe && sender >= 0) {
            subscribe(*object, sender);
        }
        ReleaseSubscribedRelays();
        return;
    }
    const int channel = ResolveChannel(local, false);
    if (channel == AdressLabel::kNoChannel) {
        return;
    }
    if (channel == AdressLabel::kEveryChannelAtOnce) {
        RefuseSubscribeRequest(local, hx::sl_UnknownObject);
        return;
    }
    // The object lives on another node: a relay of its type stands for it
    // here. Only the proxy role of a type may be made so by a peer.
    const TypeInfo* type = mTypeRepository ? mTypeRepository->GetType(typeName, IS_PROXY) : nullptr;
    if (!type || !type->mCreateClass) {
        hx::FullLog(hx::LogWarning) << HX_LOG_POS << "SubscribeRequest from channel " << sender
                                    << ": no relay of type '" << RPC_Server::LoggedName(typeName) << "' for " << RPC_Server::LoggedName(local);
        return;
    }
    const hx::smart_ptr::Ptr<RPC_Server> server = mRpcServer;
    ReleaseSubscribedRelays();
    bool full = false;
    {
        NodeWriteGuard guard(this);
        if (!server) {
            return;
        }
        full = mRelays.size() >= kMaxRelays;
    }
    if (full) {
        hx::FullLog(hx::LogWarning) << HX_LOG_POS << "SubscribeRequest from channel " << sender << " for "
                                    << RPC_Server::LoggedName(local) << " refused: " << kMaxRelays
                                    << " relays wait for their first subscriber";
        RefuseSubscribeRequest(local, hx::sl_InsufficientRessources);
        return;
    }
    hx::smart_ptr::Ptr<IExternizable> relay(type->mCreateClass(local, true, lifeCycleValue, subscribeRetry));
    if (!relay) {
        return;
    }
    if (!relay->mRpcServer) {
        server->AssignObject(relay.get());
    }
    if (server->GetIExternizableInstance(local) != relay.get()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "relay " << RPC_Server::LoggedName(local) << " could not be published";
        return;
    }
    NodeWriteGuard guard(this);
    mRelays.push_back(relay);
}

void NameResolution::RefuseSubscribeRequest(const std::string& local, hx::ErrorID error)
{
    // Named from the requester's side, as every response is: its image
    // bears this node's address in front.
    AdressLabel label(SerializationContext::GetSender());
    label.mObjectPath = AdressLabel::MergePath(GetOwnNetworkAddress(), local);
    label.mMethodName = "OnSubscribeResponse";
    if (!label.HasValidDestination() || !mRpcServer) {
        return;
    }
    OutgoingMessageContext outgoing(&label);
    {
        NodeWriteGuard guard(this);
        IExternizableAndRpcServerContext scope(this, true);
        Message::WriteCommand command(*outgoing.mMessage, label);
        RpcProperty<hx::ErrorID>::Serialize(*outgoing.mMessage, &error);
    }
    TrySendMessage(label, *outgoing.mMessage);
}

IExternizable* NameResolution::FindLiveObject(const std::string& path, hx::smart_ptr::Ptr<IExternizable>& hold) const
{
    IExternizable* object = mObjectRepository ? mObjectRepository->GetIExternizableInstance(path) : nullptr;
    if (!object) {
        return nullptr;
    }
    const bool usable = IExternizable::HoldForDispatch(object, hold);
    if (const hx::smart_ptr::Ptr<RPC_Server> server = mRpcServer) {
        server->HoldUntilDispatchEnds(hold);
    }
    if (!usable) {
        hx::FullLog(hx::LogWarning) << HX_LOG_POS << "call from channel " << SerializationContext::GetSender()
                                    << " for " << RPC_Server::LoggedName(path)
                                    << " dropped: the object is being destroyed";
        return nullptr;
    }
    return object;
}

void NameResolution::ReleaseSubscribedRelays()
{
    // Each relay's lock is taken without this object's: a relay may reach
    // name resolution while it holds its own.
    std::vector<hx::smart_ptr::Ptr<IExternizable>> relays;
    {
        hx::threading::ReaderLock guard(this);
        relays = mRelays;
    }
    std::set<const IExternizable*> held;
    for (const hx::smart_ptr::Ptr<IExternizable>& relay : relays) {
        hx::threading::ReaderLock guard(relay.get());
        if (relay->mSelf) {
            held.insert(relay.get());
        }
    }
    if (held.empty()) {
        return;
    }
    // The copies outlive the lock: a relay whose subscription ended meanwhile
    // goes with them, after this object's lock is let go.
    NodeWriteGuard guard(this);
    std::erase_if(mRelays, [&held](const hx::smart_ptr::Ptr<IExternizable>& relay) {
        return held.count(relay.get()) != 0;
    });
}

void NameResolution::SendMissingDestination(const std::string& path, const std::string& typeName,
                                            const std::string& method, hx::ErrorID error)
{
    const int32_t sender = SerializationContext::GetSender();
    if (sender < 0) {
        return;
    }
    std::string answerPath = path;
    std::string answerType = typeName;
    std::string answerMethod = method;
    RemoteInvoke(AdressLabel(sender), &NameResolution::OnMissingDestinationResponse, answerPath, answerType,
                 answerMethod, error);
}

void NameResolution::HandleMissingType(const std::string& typeName, const std::string& method)
{
    SendMissingDestination(std::string(), typeName, method, hx::sl_UnknownType);
}

void NameResolution::HandleMissingMethod(const std::string& path, const std::string& method)
{
    const std::string answerPath = mRpcServer ? AdressLabel::MergePath(GetOwnNetworkAddress(), path) : path;
    SendMissingDestination(answerPath, std::string(), method, hx::sl_UnknownMethod);
}

void NameResolution::HandleMissingObject(const std::string& path, const std::string& method)
{
    std::string prefix;
    std::string body;
    std::string suffix;
    const int32_t kind = SplitFooType(prefix, body, suffix, method);
    if (kind == MethodInfo::IS_OTHER) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "could not handle missing object due to unknown foo format in : '"
                                  << RPC_Server::LoggedName(method) << "'";
        return;
    }
    if (method == cUnsubscribeEvent) {
        return;
    }
    const bool request = kind == MethodInfo::IS_REQUEST;
    const std::string answerPath =
        mRpcServer && request ? AdressLabel::MergePath(GetOwnNetworkAddress(), path) : path;
    SendMissingDestination(answerPath, std::string(), method, hx::sl_UnknownObject);
}

bool NameResolution::HasAskedChannel(int32_t channel) const
{
    if (IExternizable::HasAskedChannel(channel)) {
        return true;
    }
    hx::threading::ReaderLock guard(this);
    return std::any_of(mRoutes.begin(), mRoutes.end(),
                       [channel](const auto& route) { return route.second->mChannel == channel; });
}

void NameResolution::OnMissingDestinationResponse(const std::string& path, const std::string&,
                                                  const std::string& method, hx::ErrorID error)
{
    if (error == hx::sl_UnknownType) {
        return;
    }
    if (error != hx::sl_UnknownObject) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "received unknown error id: " << error;
        return;
    }
    const std::string local = AdressLabel::CutPrefixPathSegment(GetOwnNetworkAddress(), path);
    hx::smart_ptr::Ptr<IExternizable> hold;
    IExternizable* object = FindLiveObject(local, hold);
    const TypeInfo* type = object ? object->GetTypeInfo() : nullptr;
    const MethodInfo* description = type ? type->GetMethod(method) : nullptr;
    if (!description) {
        return;
    }
    const SubscriptionHooks hooks = Hooks();
    if (description->mAttributes & (MethodInfo::IS_EVENT | MethodInfo::IS_RESPONSE)) {
        // The unsubscription concerns the sender of this answer only.
        if (hooks.mUnsubscribeRequest) {
            hooks.mUnsubscribeRequest(*object, hx::sl_UnknownObject);
        }
        return;
    }
    if ((description->mAttributes & MethodInfo::IS_REQUEST) == 0) {
        return;
    }
    bool subscribed = false;
    {
        hx::threading::ReaderLock guard(object);
        // Only the peer the object is bound to can end its subscription.
        subscribed = (object->mSubscribtionState & 8) != 0 && object->mBoundChannel == SerializationContext::GetSender();
    }
    if (subscribed && hooks.mOnUnsubscribeEvent) {
        hooks.mOnUnsubscribeEvent(*object, hx::sl_UnknownObject);
    }
}

}  // namespace sl
