// The layered classes of the stores of EmfContentTestSupport.h, compiled once.
#include "EmfContentTestSupport.h"

namespace service_layer {
SL_EMF_CONTENT_STORE_CLASSES(SL_TEST_STORE_INSTANTIATE)
}  // namespace service_layer
