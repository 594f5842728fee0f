#pragma once

#include <cstdint>

#include "SmartPtr.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "applicationsharing/WindowTypeStores.h"

namespace hx::configuration {
class PropertyStoreInterface;
}

namespace service_layer {

// The factories of the window managers, one per type store: each makes the
// store's ManagerType with the property store, which becomes its domain's,
// and the rate, which every layer passes down unchanged (kNoRateLimit: no
// bandwidth model). The window-manager session provider calls only the
// full one. Each is defined with its store's last layer.
class WindowManager {
public:
    WindowManager() = delete;

    using Result = hx::smart_ptr::Ptr<WindowManagerInterface>;

    // WindowTypeStore4Client_w_Paint
    static Result CreateClient_w_Painting(hx::configuration::PropertyStoreInterface& store, uint32_t rate);
    // WindowTypeStore4Client_w_Capturing
    static Result CreateClient_w_Capturing(hx::configuration::PropertyStoreInterface& store, uint32_t rate);
    // WindowTypeStore4Client_w_Recording
    static Result CreateClient_w_Recording(hx::configuration::PropertyStoreInterface& store, uint32_t rate);
    // WindowTypeStore4Client_w_Paint_Capturing
    static Result CreateClient_w_Painting_Capturing(hx::configuration::PropertyStoreInterface& store, uint32_t rate);
    // WindowTypeStore4Client_w_Paint_Recording
    static Result CreateClient_w_Painting_Recording(hx::configuration::PropertyStoreInterface& store, uint32_t rate);
    // WindowTypeStore4Client_w_Paint_Capturing_Recording
    static Result CreateClient_w_Painting_Capturing_Recording(hx::configuration::PropertyStoreInterface& store,
                                                              uint32_t rate);
};

}  // namespace service_layer
