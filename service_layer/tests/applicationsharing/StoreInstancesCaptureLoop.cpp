// The layered classes of the stores of CaptureLoopTestSupport.h, compiled once.
#include "CaptureLoopTestSupport.h"

namespace service_layer {
SL_CAPTURE_LOOP_STORE_CLASSES(SL_TEST_STORE_INSTANTIATE)
}  // namespace service_layer
