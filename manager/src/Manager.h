#pragma once

#include <atomic>
#include <cstdint>

#include "ErrorID.h"
#include "SmartPtr.h"

namespace hx {

namespace threading {
class CountableEvent;
}

// Build identifiers that the system reports about itself.
inline constexpr const char BUILD_NUMBER[] = "2438";
inline constexpr const char SVN_REVISION_NUMBER[] = "30000";

// How many users hold the library started; changed only atomically.
extern std::atomic<int32_t> g_managerInitialized;

// Starts the base library on the first call (the others only count):
// message buffers, process paths, the layer timer, the thread pool and the
// main-thread message loop, which adopts the calling thread (the main
// thread), logging and the operating-system services. argv is kept, not
// copied: the caller's array must stay alive. Always returns 0.
ErrorID InitializeManager(bool flag, int argc, char** argv);
// Stops the library on the release that balances the first start and
// returns 0; any other call returns hx_CouldNotInitializeLib and changes
// nothing. Runs when no other thread uses the library any more.
ErrorID ReleaseManager();
bool IsManagerInitialized();

// The argument vector of the first start; 0 and null before it and after
// the last release.
int GetArgc();
char** GetArgv();

// Creates the message loop if needed, ticks event down once and starts the
// loop's own thread; returns what the start returns. The system itself runs
// the loop on the adopted main thread instead.
bool AutoStartMessageLoop(const smart_ptr::Ptr<threading::CountableEvent>& event);

}  // namespace hx
