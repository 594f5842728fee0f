#pragma once

// Which sanitizer the build runs under, as GCC and clang each tell it.
#if defined(__SANITIZE_ADDRESS__)
#define HX_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HX_UNDER_ASAN 1
#endif
#endif
