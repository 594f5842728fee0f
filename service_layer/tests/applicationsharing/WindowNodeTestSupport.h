#pragma once

// Two type stores of window nodes over the client layer, a small content
// class that travels as the store's bitmap and metafile contents, and a
// serial domain that stands for a window manager: it creates its store's
// classes and holds one root node. Used by the tests, the fuzz target and
// the benchmark; it needs the library alone.

#include <cstdint>
#include <string>

#include "SmartPtr.h"
#include "StoreInstances.h"
#include "applicationsharing/WindowContentInterface.h"
#include "applicationsharing/WindowNodeClient.h"
#include "applicationsharing/WindowTreeClasses.h"
#include "replication/BindSerial.h"
#include "replication/SerialDomain.h"
#include "replication/SerialRemoteCall.h"
#include "replication/SerialScatterGather.h"

namespace service_layer::test {

// A content whose state is one number; Names gives its identity.
template <class TS, const sl::BindSerialNames& Names>
class NumberContent : public sl::BindSerial<NumberContent<TS, Names>, WindowContentInterface> {
public:
    static constexpr const sl::BindSerialNames& kSerialNames = Names;

    explicit NumberContent(sl::SerialDomain* domain, uint32_t value = 0)
        : sl::BindSerial<NumberContent, WindowContentInterface>(domain), mValue(value)
    {
        ++sLive;
    }
    ~NumberContent() override { --sLive; }

    void Serialize(sl::SerialScatterGather& package) const override { package << mValue; }
    void Deserialize(sl::SerialScatterGather& package) override { package >> mValue; }

    uint32_t mValue;
    // Live contents of the class.
    static inline int sLive = 0;
};

// A layer over the client layer that counts the moves it handles, so that
// a store's final class can be told from another's, and its live nodes.
template <class Parent>
class CountingNodeLayer : public Parent {
public:
    explicit CountingNodeLayer(sl::SerialDomain* domain) : Parent(domain) { ++sLive; }
    ~CountingNodeLayer() override { --sLive; }

    void HandleRpcMove(hx::Point& position)
    {
        ++mMoves;
        Parent::HandleRpcMove(position);
    }

    int mMoves = 0;
    static inline int sLive = 0;
};

// Nodes of the client layer alone.
class ClientNodeStore {
    using Self = ClientNodeStore;

public:
    using NodeType = WindowNodeClient<Self>;
    using BmpContentType = NumberContent<Self, WindowTreeClasses::kBmpContentNames>;
    using EmfContentType = NumberContent<Self, WindowTreeClasses::kEmfContentNames>;
};

// Nodes with a counting layer over the client layer.
class CountingNodeStore {
    using Self = CountingNodeStore;

public:
    using NodeType = CountingNodeLayer<WindowNodeClient<Self>>;
    using BmpContentType = NumberContent<Self, WindowTreeClasses::kBmpContentNames>;
    using EmfContentType = NumberContent<Self, WindowTreeClasses::kEmfContentNames>;
};

// Stands for a window manager of store TS: its domain creates the store's
// classes; its state is a flag byte and, after a 1, the root node as a
// dynamic object.
template <class TS>
class NodeTreeDomain : public sl::SerialDomain {
public:
    using NodeType = typename TS::NodeType;
    static constexpr uint16_t kClassId = 0x1B2C;

    NodeTreeDomain() : sl::SerialDomain(DomainProperty{}, new sl::TransportProperties(1), kNoRateLimit)
    {
        WindowTreeClasses::EnterClassCreators<TS>(*this);
    }
    ~NodeTreeDomain() override
    {
        disconnect_all();
        // The root's contents wait in the lazy-delete cache for this domain.
        mRoot = nullptr;
        WindowContentInterface::ClearLazyDeleteCache(this);
    }

    uint16_t GetClassId() const override { return kClassId; }
    const std::string& GetName() const override
    {
        static const std::string name = "class NodeTreeDomain";
        return name;
    }
    void Serialize(sl::SerialScatterGather& package) const override
    {
        package << static_cast<uint8_t>(mRoot ? 1 : 0);
        if (mRoot) {
            package.mDomain->SerializeDynamicObject(*mRoot, package);
        }
    }
    void Deserialize(sl::SerialScatterGather& package) override
    {
        uint8_t rooted = 0;
        package >> rooted;
        if (rooted && package.mError == hx::NoError) {
            hx::smart_ptr::Ptr<NodeType> root;
            if (DeserializeDynamicObject(root, package)) {
                mRoot = root;
            }
        }
    }

    hx::smart_ptr::Ptr<NodeType> mRoot;
};

}  // namespace service_layer::test

// The stores' layered classes, compiled once (StoreInstances.h).
#define SL_WINDOW_NODE_STORE_CLASSES(X) \
    X(WindowNodeRMI<test::ClientNodeStore>) \
    X(WindowNodeClient<test::ClientNodeStore>) \
    X(test::NumberContent<test::ClientNodeStore, WindowTreeClasses::kBmpContentNames>) \
    X(test::NumberContent<test::ClientNodeStore, WindowTreeClasses::kEmfContentNames>) \
    X(WindowNodeRMI<test::CountingNodeStore>) \
    X(WindowNodeClient<test::CountingNodeStore>) \
    X(test::CountingNodeLayer<WindowNodeClient<test::CountingNodeStore>>) \
    X(test::NumberContent<test::CountingNodeStore, WindowTreeClasses::kBmpContentNames>) \
    X(test::NumberContent<test::CountingNodeStore, WindowTreeClasses::kEmfContentNames>)

namespace service_layer {
SL_WINDOW_NODE_STORE_CLASSES(SL_TEST_STORE_EXTERN)
}  // namespace service_layer
