#pragma once

#include <atomic>
#include <cstdint>

#include "ErrorID.h"

namespace sl {

// How many users hold the serialisation library started; changed only
// atomically, under the start-up lock, and not 0 only once the first start
// is done.
extern std::atomic<int32_t> gSerializationInitialized;

// Starts the library on the first call, the others only count: the default
// worker thread, the priority-shift matrix, the per-thread serialisation
// contexts and the connection settings manager. A start made while another thread's first start is at work
// returns when that start is done. Always 0.
hx::ErrorID InitializeSerialization();
// Releases the library on the call that balances the first start and
// returns 0: the connection settings manager is deleted (it waits a bounded
// time for its requests), the default worker thread is ended and deleted,
// then every serialisation context (the matrix stays). Any other call returns
// hx_CouldNotInitializeLib and changes nothing but the count.
hx::ErrorID ReleaseSerialization();
// True once a first start is done, until the last release begins.
bool IsSerializationInitialized();

}  // namespace sl
