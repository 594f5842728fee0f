#pragma once

// Window managers of the client layer over test stores: the nodes of the
// client layer, the small number content, and a layer on top that records
// the desktop calls it handles, so that a test sees that a call ran through
// the store's final class. Used by the tests, the fuzz target and the
// benchmark; it needs the library alone.

#include <cstdint>
#include <string>
#include <vector>

#include "applicationsharing/WindowManagerClient.h"
#include "applicationsharing/WindowNodeClient.h"
#include "applicationsharing/WindowTreeClasses.h"
#include "configuration/MapPropertyStore.h"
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

}  // namespace service_layer::test
