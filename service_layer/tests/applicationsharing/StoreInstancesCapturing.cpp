// The layered classes of the stores of CapturingTestSupport.h, compiled once.
#include "CapturingTestSupport.h"

namespace service_layer {
SL_CAPTURING_STORE_CLASSES(SL_TEST_STORE_INSTANTIATE)
}  // namespace service_layer
