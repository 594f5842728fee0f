// The layered classes of the stores of PaintingTestSupport.h, compiled once.
#include "PaintingTestSupport.h"

namespace service_layer {
SL_PAINTING_STORE_CLASSES(SL_TEST_STORE_INSTANTIATE)
}  // namespace service_layer
