#pragma once

// Window managers of the client layer over test stores: the nodes of the
// client layer, the small number content, a layer on top that records the
// desktop calls it handles, so that a test sees that a call ran through the
// store's final class, and a sending manager whose desktop shows a content. Used by the tests, the fuzz target and the
// benchmark; it needs the library alone.

#include <cstdint>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "SmartPtr.h"
#include "StoreInstances.h"
#include "applicationsharing/WindowManagerClient.h"
#include "applicationsharing/WindowNodeClient.h"
#include "applicationsharing/WindowTreeClasses.h"
#include "configuration/MapPropertyStore.h"
#include "graphic/RGBQUAD.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "replication/SinkConnector.h"
#include "WindowNodeTestSupport.h"

namespace service_layer::test {

// The settings the test managers read; nothing writes them.
inline hx::configuration::MapPropertyStore& ManagerSettings()
{
    static hx::configuration::MapPropertyStore settings;
    return settings;
}

template <class Parent>
class RecordingManagerLayer : public Parent {
public:
    explicit RecordingManagerLayer(uint32_t rate = sl::SerialDomain::kNoRateLimit) : Parent(ManagerSettings(), rate)
    {
    }
    ~RecordingManagerLayer() override = default;

    void HandleRpcSelectDesktop(std::string& name)
    {
        mHandled.push_back("select " + name);
        Parent::HandleRpcSelectDesktop(name);
    }
    void HandleRpcAddDesktop(std::string& name, typename Parent::NodePtr& root, unsigned char& flag,
                             hx::RGBQUAD& colour)
    {
        mHandled.push_back("add " + name);
        Parent::HandleRpcAddDesktop(name, root, flag, colour);
    }
    void HandleRpcRemoveDesktop(std::string& name)
    {
        mHandled.push_back("remove " + name);
        Parent::HandleRpcRemoveDesktop(name);
    }

    // The desktop calls in the order the layer handled them.
    std::vector<std::string> mHandled;
};

class ClientManagerStore {
    using Self = ClientManagerStore;

public:
    static constexpr uint64_t kManagerTypeId = 0x101;
    using ManagerType = RecordingManagerLayer<WindowManagerClient<Self>>;
    using NodeType = WindowNodeClient<Self>;
    using BmpContentType = NumberContent<Self, WindowTreeClasses::kBmpContentNames>;
    using EmfContentType = NumberContent<Self, WindowTreeClasses::kEmfContentNames>;
};

// The same layers over another store: another concrete manager class.
class OtherManagerStore {
    using Self = OtherManagerStore;

public:
    static constexpr uint64_t kManagerTypeId = 0x102;
    using ManagerType = RecordingManagerLayer<WindowManagerClient<Self>>;
    using NodeType = WindowNodeClient<Self>;
    using BmpContentType = NumberContent<Self, WindowTreeClasses::kBmpContentNames>;
    using EmfContentType = NumberContent<Self, WindowTreeClasses::kEmfContentNames>;
};

// A manager of store TS with one desktop, kDesktop, whose root shows one
// content of class ContentType; receivers are managers of the same store
// that connect with Connect and find their replica with ReplicaOf.
template <class TS, class ContentType>
class ContentSender {
public:
    using Manager = typename TS::ManagerType;
    using Node = typename TS::NodeType;
    using Content = ContentType;

    static inline const std::string kDesktop = "desk";

    explicit ContentSender(const hx::Rect& area = hx::Rect(0, 0, 640, 480))
        : mRoot(new Node(&mManager)), mContent(new Content(&mManager))
    {
        hx::Region region(area);
        mRoot->HandleRpcSetRegion(region);
        typename Node::ContentPtr content(mContent);
        mRoot->HandleRpcSetContent(content);
        std::string name = kDesktop;
        typename Manager::NodePtr root(mRoot);
        unsigned char flag = 0;
        hx::RGBQUAD colour;
        mManager.HandleRpcAddDesktop(name, root, flag, colour);
    }
    ~ContentSender() { mManager.DisconnectAll(mManager.GetPort()); }
    ContentSender(const ContentSender&) = delete;
    ContentSender& operator=(const ContentSender&) = delete;

    hx::ErrorID Connect(sl::SinkConnector& receiver) { return mManager.ConnectSink(mManager.GetPort(), receiver); }
    void Disconnect(sl::SinkConnector& receiver) { mManager.DisconnectSink(mManager.GetPort(), receiver); }

    // The content the receiver's desktop shows; none before it has one.
    static Content* ReplicaOf(const Manager& receiver)
    {
        const auto desktop = receiver.mDesktops.find(kDesktop);
        if (desktop == receiver.mDesktops.end() || !desktop->second.root) {
            return nullptr;
        }
        return dynamic_cast<Content*>(desktop->second.root->mWindowProperties.mContent.get());
    }

    Manager mManager;
    hx::smart_ptr::Ptr<Node> mRoot;
    hx::smart_ptr::Ptr<Content> mContent;
};

}  // namespace service_layer::test

// The stores' layered classes, compiled once (StoreInstances.h).
#define SL_WINDOW_MANAGER_STORE_CLASSES(X) \
    X(WindowManagerRMI<test::ClientManagerStore>) \
    X(WindowManagerClient<test::ClientManagerStore>) \
    X(test::RecordingManagerLayer<WindowManagerClient<test::ClientManagerStore>>) \
    X(WindowNodeRMI<test::ClientManagerStore>) \
    X(WindowNodeClient<test::ClientManagerStore>) \
    X(test::NumberContent<test::ClientManagerStore, WindowTreeClasses::kBmpContentNames>) \
    X(test::NumberContent<test::ClientManagerStore, WindowTreeClasses::kEmfContentNames>) \
    X(WindowManagerRMI<test::OtherManagerStore>) \
    X(WindowManagerClient<test::OtherManagerStore>) \
    X(test::RecordingManagerLayer<WindowManagerClient<test::OtherManagerStore>>) \
    X(WindowNodeRMI<test::OtherManagerStore>) \
    X(WindowNodeClient<test::OtherManagerStore>) \
    X(test::NumberContent<test::OtherManagerStore, WindowTreeClasses::kBmpContentNames>) \
    X(test::NumberContent<test::OtherManagerStore, WindowTreeClasses::kEmfContentNames>)

namespace service_layer {
SL_WINDOW_MANAGER_STORE_CLASSES(SL_TEST_STORE_EXTERN)
}  // namespace service_layer
