#pragma once

#include <atomic>
#include <cstdint>

#include "ErrorID.h"

namespace service_layer {

// The unit of these functions also registers the peer channels' serial
// classes before main (RemoteControlPeerRMI.h, RemoteOverlayPeerRMI.h,
// ShowOwnMouseRMI.h).

// How many users hold the service layer started; changed only atomically,
// under the start-up lock, and not 0 only once the first start is done.
extern std::atomic<int32_t> gServiceLeayerInitialized;

// Starts the service layer on the first call, the others only count: the
// capabilities server is created and registered as "SystemCapabilities",
// and the moment is recorded in the start-up timing. Always 0.
hx::ErrorID InitializeServiceLayer();
// Releases it on the call that balances the first start and returns 0: the
// top-level window list, the capabilities server and the shared
// input-control object go. Any other call returns hx_LibIsNotInitialized
// and changes nothing but the count.
hx::ErrorID ReleaseServiceLayer();
// True once a first start is done, until the last release begins.
bool IsServiceLayerInitialized();

}  // namespace service_layer
