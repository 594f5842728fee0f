// The layered classes of the stores of WindowNodeTestSupport.h, compiled once.
#include "WindowNodeTestSupport.h"

namespace service_layer {
SL_WINDOW_NODE_STORE_CLASSES(SL_TEST_STORE_INSTANTIATE)
}  // namespace service_layer
