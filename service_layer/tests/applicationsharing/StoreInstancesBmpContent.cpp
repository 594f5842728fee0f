// The layered classes of the stores of BmpContentTestSupport.h, compiled once.
#include "BmpContentTestSupport.h"

namespace service_layer {
SL_BMP_CONTENT_STORE_CLASSES(SL_TEST_STORE_INSTANTIATE)
}  // namespace service_layer
