#pragma once

#include "applicationsharing/WindowNodeRMI.h"

namespace sl {
class SerialDomain;
}

namespace service_layer {

// The client layer of a window node: what the painting, capturing and
// recording layers stand on. It adds nothing to the replica below it.
template <class TS>
class WindowNodeClient : public WindowNodeRMI<TS> {
public:
    explicit WindowNodeClient(sl::SerialDomain* domain) : WindowNodeRMI<TS>(domain) {}
    ~WindowNodeClient() override = default;
};

}  // namespace service_layer
