#pragma once

#include <cstdint>

// The result codes that CoreGraphics and the window server share.
using CGError = int32_t;
constexpr CGError kCGErrorSuccess = 0;
constexpr CGError kCGErrorFailure = 1000;
constexpr CGError kCGErrorIllegalArgument = 1001;
constexpr CGError kCGErrorInvalidConnection = 1002;
constexpr CGError kCGErrorCannotComplete = 1004;
