#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "IExternizable.h"

namespace sl {

class ObjectRepository;
class TypeRepository;

// Names the nodes of a session: each RPC server has one, registered under
// gNameResolutionDefaultName, that holds its own node's description (with
// the network address under which the node's objects are known elsewhere)
// and the routes to the other nodes. Any thread; the object's own lock
// guards the node descriptions and the routes.
class NameResolution : public IExternizable {
public:
    static const std::string gNameResolutionDefaultName;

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

    NameResolution(bool rootNode, const std::string& name);
    ~NameResolution() override;

    const TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static const TypeInfo* GetStaticTypeInfo();

    // Sets the object up as the node named name.
    void DefaultInit(bool rootNode, const std::string& name);
    // The own node's network address, read under the object's lock.
    std::string GetOwnNetworkAddress() const;
    // Asks the node that holds object's original to subscribe it; the
    // channel the request went on, -3 for a local path, -2 without a route.
    int Subscribe(const IExternizable* object, bool toRoot);

    bool mIsRootNode = false;
    hx::smart_ptr::Ptr<NodeDescription> mOwnNode;
    hx::smart_ptr::Ptr<NodeDescription> mRootNode;
    TypeRepository* mTypeRepository = nullptr;
    ObjectRepository* mObjectRepository = nullptr;
    std::map<std::string, hx::smart_ptr::Ptr<NodeDescription>> mRoutes;
};

}  // namespace sl
