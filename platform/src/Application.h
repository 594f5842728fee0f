#pragma once

#include <cstdint>
#include <optional>

#include "CGGeometry.h"
#include "WindowServer.h"

namespace platform {

// Makes the application framework usable from code that is not an
// application bundle's own; false when it cannot be loaded. Any thread.
bool NSApplicationLoad();

// Runs fn(arg) on a new thread; from then on the framework treats the
// process as multithreaded. Returns once that thread has run.
void DetachNewThread(void (*fn)(void*), void* arg);
bool IsMultiThreaded();

// The shared application object: whether it is the active application, its
// main menu (with the height of the menu bar it shows) and the window-server
// connection of its graphics context. Any thread.
bool NSAppIsActive();
bool NSAppHasMainMenu();
// 0 without a main menu.
CGFloat NSAppMenuBarHeight();
CGSConnectionID NSAppContextID();

// An autorelease pool: made by alloc and init, ended by drain.
struct NSAutoreleasePool;
NSAutoreleasePool* NSAutoreleasePoolCreate();
void NSAutoreleasePoolDrain(NSAutoreleasePool* pool);

// Test hooks.
void SetApplicationLoadFails(bool fails);
uint32_t ApplicationLoadCalls();
void SetApplicationActive(bool active);
// A main menu whose bar has the given height, or none.
void SetMainMenu(std::optional<CGFloat> menuBarHeight);
// Pools made and not drained.
int64_t LiveAutoreleasePools();
// Forgets the calls, the failure switch, the multithreaded mode, the active
// flag and the main menu.
void ResetApplication();

}  // namespace platform
