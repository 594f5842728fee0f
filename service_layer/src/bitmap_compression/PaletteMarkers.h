#pragma once

#include <cstdint>

namespace service_layer::bmp_processing {

// A layered bitmap's palette has 255 entries: 0-252 are adaptive colours,
// 253 shows the true-colour layer through, 254 is never assigned.
inline constexpr int kPaletteSize = 255;
inline constexpr int kAdaptiveEntries = 253;
inline constexpr uint32_t kSeeThroughIndex = 253;

// Colours that no palette entry carries: the see-through entry's marker, the
// "not set yet" mark of a pixel tally, and what a cloud of either colour
// shows instead.
inline constexpr uint32_t kSeeThroughColor = 0x00FF55FF;
inline constexpr uint32_t kUnsetColor = 0x00FF56FF;
inline constexpr uint32_t kMarkerReplacementColor = 0x00FF57FF;

}  // namespace service_layer::bmp_processing
