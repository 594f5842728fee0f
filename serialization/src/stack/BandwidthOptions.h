#pragma once

namespace sl {

// The names of the property options through which the QoS layer takes its
// send bandwidth and reports its figures, which the stack reads.
// Constant-initialised, so usable before main.
inline constexpr char SET_STATIC_BANDWIDTH[] = "SetStaticBandwidth";
inline constexpr char SET_DYNAMIC_BANDWIDTH[] = "SetDynamicBandwidth";
inline constexpr char SET_OUT_BANDWIDTH[] = "SetOutBandwidth";
inline constexpr char SET_IN_BANDWIDTH[] = "SetInBandwidth";
inline constexpr char LATENCY[] = "LatencyInMs";

}  // namespace sl
