#pragma once

#include <cstdint>

namespace platform {

// Makes the application framework usable from code that is not an
// application bundle's own; false when it cannot be loaded. Any thread.
bool NSApplicationLoad();

// Runs fn(arg) on a new thread; from then on the framework treats the
// process as multithreaded. Returns once that thread has run.
void DetachNewThread(void (*fn)(void*), void* arg);
bool IsMultiThreaded();

// Test hooks.
void SetApplicationLoadFails(bool fails);
uint32_t ApplicationLoadCalls();
// Forgets the calls, the failure switch and the multithreaded mode.
void ResetApplication();

}  // namespace platform
