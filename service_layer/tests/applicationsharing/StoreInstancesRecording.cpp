// The layered classes of the stores of RecordingTestSupport.h, compiled once.
#include "RecordingTestSupport.h"

namespace service_layer {
SL_RECORDING_STORE_CLASSES(SL_TEST_STORE_INSTANTIATE)
}  // namespace service_layer
