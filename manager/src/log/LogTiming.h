#pragma once

#include <ostream>
#include <string>

#include "log/LogManipulators.h"

namespace hx {

// Timing records: named lists of time-stamped labels (time_qs), filled by
// start-up code and dumped into statements. Any thread; one lock guards all.
inline constexpr const char START_UP[] = "StartUpTiming";
inline constexpr const char SHUT_DOWN[] = "ShutDown";
// Leading blanks of a label show its nesting depth.
inline const std::string gSpaceFiller(49, ' ');

// Appends a sample (now, label) to the name's list.
void AddTimingSample(const std::string& name, const std::string& label);
// The delta and absolute times of every sample of name, one indented line each.
std::ostream& DumpTiming(std::ostream& os, const std::string& name);
void ResetTiming(const std::string& name);
// How many samples name holds.
size_t TimingSampleCount(const std::string& name);

}  // namespace hx

// Adds a sample labelled with the calling function and line.
#define HX_TIMING_SAMPLE(name) \
    ::hx::AddTimingSample((name), ::hx::MakeMSVCLikeFuncAndLine(__PRETTY_FUNCTION__, __LINE__))
