#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "rpc/IExternizable.h"

namespace sl {

class ObjectRepository;
class TypeRepository;

// The name of the reflected event that ends a subscription.
extern const std::string cUnsubscribeEvent;

// Names the nodes of a session and routes between them: each RPC server has
// one, registered under gNameResolutionDefaultName, that holds its own
// node's description (with the network address under which the node's
// objects are known elsewhere), the routes to the nodes it registered or
// was answered by, and the neighbour towards the root node. It answers the
// senders of calls for missing types, objects and methods, and forwards
// subscriptions towards the node that holds the object.
// Runs on the thread that dispatches for its server. The object's own lock
// guards the own distance, the root-ward neighbour, the routes and the
// pending registrations; the repository pointers are set and cleared under
// the server's lock. The own network address never changes after
// construction.
class NameResolution : public IExternizable {
public:
    static const std::string gNameResolutionDefaultName;
    // A peer feeds the route table: it holds at most this many nodes.
    static constexpr size_t kMaxRoutes = 256;
    // Distances beyond this are not believed.
    static constexpr int32_t kMaxDistanceToRootNode = 1024;
    // Names and addresses of nodes are at most this long.
    static constexpr size_t kMaxNameLength = 256;

    // One node of a session.
    class NodeDescription : public IExternizable {
    public:
        NodeDescription() = default;
        const TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
        static const TypeInfo* GetStaticTypeInfo();
        static IExternizable* CreateClass_(const std::string& name, bool autoLifeCycle, uint32_t lifeCycleValue,
                                           uint32_t subscribeRetry);

        std::string mUserName;
        std::string mHostName;
        int64_t mProcessID = 0;
        std::string mNetworkAddress;  // "name/"
        int32_t mChannel = -3;        // how the holder reaches the node; never travels
        int32_t mDistanceToRootNode = -1;
    };
    using NodePtr = hx::smart_ptr::Ptr<NodeDescription>;

    // What subscriptions do on behalf of name resolution: the subscription
    // code installs them. Unset entries do nothing.
    struct SubscriptionHooks {
        // Makes channel a subscriber of the local object.
        void (*mSubscribeByPeer)(IExternizable& object, int32_t channel) = nullptr;
        // The object stops sending its events or responses to the peer.
        void (*mUnsubscribeRequest)(IExternizable& object, hx::ErrorID error) = nullptr;
        // The object's own subscription ends.
        void (*mOnUnsubscribeEvent)(IExternizable& object, hx::ErrorID error) = nullptr;
    };
    // Installs hooks for the whole process; returns the ones replaced.
    static SubscriptionHooks SetSubscriptionHooks(const SubscriptionHooks& hooks);

    // A node named after the computer.
    explicit NameResolution(bool rootNode);
    NameResolution(bool rootNode, const std::string& name);
    ~NameResolution() override;

    const TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static const TypeInfo* GetStaticTypeInfo();
    // A name resolution that is not the root, named after the computer.
    static IExternizable* CreateClass_(const std::string& name, bool autoLifeCycle, uint32_t lifeCycleValue,
                                       uint32_t subscribeRetry);

    // Sets the object up as the node named name.
    void DefaultInit(bool rootNode, const std::string& name);
    // The own node's network address, read under the object's lock.
    std::string GetOwnNetworkAddress() const;
    // Makes node the root-ward neighbour (null: none); the own distance
    // follows it.
    void SetRootNode(const NodePtr& node);
    // Gives node an address that names neither a route nor this node.
    void CreateNetworkName(NodeDescription& node) const;

    // The registration exchange between the name resolutions of two nodes.
    void RegistrationRequest(NodePtr& node);
    void OnRegistrationResponse(const std::string& address, NodePtr& node);

    void OnRPC_ServerAdded(hx::smart_ptr::Ptr<RPC_Server> server) override;
    void OnRPC_ServerRemoving() override;
    // A channel was connected to, or disconnected from, the server.
    void OnAddedSinkConnector(int channel) override;
    void OnRemovedSinkConnector(int channel) override;

    // The node that path names in front may be the one on channel sender:
    // the node of a route over that channel; or a node no route names while
    // the channel's node has not named itself, at a root node (two root
    // nodes linked to each other never register) or while the answer to
    // this node's registration on the channel is awaited (it names the
    // neighbour). A node below the root has heard every other neighbour's
    // name before its answers: the neighbour registered first.
    bool IsNodeOfChannel(const std::string& path, int32_t sender) const;
    // The channel over which the node of path is reached: -3 for this node,
    // -2 for none; with toRoot, an unknown node is looked for towards the
    // root, unless that is where the message in process came from.
    int ResolveChannel(const std::string& path, bool toRoot) const;
    // Forgets the routes over channel and, on a node that is not the root,
    // chooses a new root-ward neighbour among the nodes that answered it.
    void RemoveRoute(int channel, const std::string& text, hx::ErrorID error);

    // Asks the node that holds the object's counterpart to subscribe it:
    // -3 when the path is local, -2 without a route, else the channel the
    // request went on (the object binds it for the answers).
    int Subscribe(const IExternizable* object, bool toRoot);
    int Subscribe(int channel, const IExternizable* object);
    void SubscribeRequest(const std::string& typeName, const std::string& path, uint32_t lifeCycleValue,
                          uint32_t subscribeRetry);

    // Answers the sender of the call in process that named a missing type,
    // object or method.
    void HandleMissingType(const std::string& typeName, const std::string& method);
    void HandleMissingObject(const std::string& path, const std::string& method);
    void HandleMissingMethod(const std::string& path, const std::string& method);
    void OnMissingDestinationResponse(const std::string& path, const std::string& typeName,
                                      const std::string& method, hx::ErrorID error);
    // The name resolution answers for its node: the missing-destination
    // responses of a node it has a route to answer the calls that the
    // node's objects sent there.
    bool HasAskedChannel(int32_t channel) const override;

    bool mIsRootNode = false;
    NodePtr mOwnNode;
    NodePtr mRootNode;
    TypeRepository* mTypeRepository = nullptr;
    ObjectRepository* mObjectRepository = nullptr;
    std::map<std::string, NodePtr> mRoutes;

private:
    // Checks a description a peer sent; logs and refuses a bad one.
    static bool IsAcceptable(const NodeDescription* node, const char* call);
    void SendMissingDestination(const std::string& path, const std::string& typeName, const std::string& method,
                                hx::ErrorID error);
    // Answers the sender of the SubscribeRequest in process that its
    // subscription to the local path is refused.
    void RefuseSubscribeRequest(const std::string& local, hx::ErrorID error);
    // The object published under the local path, held while it is handed
    // on and, within a dispatch, until the dispatch ends; null when there is
    // none or its last count went on another thread (it stays published
    // until its base part goes, half destroyed by then).
    IExternizable* FindLiveObject(const std::string& path, hx::smart_ptr::Ptr<IExternizable>& hold) const;
    // The channel a message came from that may be a registration answer.
    bool TakePendingRegistration(int32_t channel);
    // Lets go of the relays that their subscriptions hold now: they end with
    // them, and leave room for others.
    void ReleaseSubscribedRelays();

    // Channels asked to register this node and not answered yet.
    std::set<int32_t> mPendingRegistrations;
    // Route keys of nodes that answered a registration: the candidates for
    // the root-ward neighbour (nodes that registered here are further out).
    std::set<std::string> mAnsweringNodes;
    // Relay objects made for peers' subscriptions and not yet held by one:
    // nothing else holds them before their first subscriber.
    std::vector<hx::smart_ptr::Ptr<IExternizable>> mRelays;
    // Connected to the server's channel signals.
    bool mListening = false;
};

}  // namespace sl
