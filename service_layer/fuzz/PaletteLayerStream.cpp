// The palette layer's reader under peer input; see LayerStreamFuzz.h.
#include "LayerStreamFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return service_layer::fuzz::FuzzLayer(service_layer::bmp_processing::PALETTE_LAYER, data, size);
}
