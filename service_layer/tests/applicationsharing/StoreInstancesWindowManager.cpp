// The layered classes of the stores of WindowManagerTestSupport.h, compiled once.
#include "WindowManagerTestSupport.h"

namespace service_layer {
SL_WINDOW_MANAGER_STORE_CLASSES(SL_TEST_STORE_INSTANTIATE)
}  // namespace service_layer
