#pragma once

namespace hx::threading {

// Lets one thread stay off locked instructions on a path that other threads
// take rarely: the frequent thread orders its plain store and its following
// load with a compiler fence only, and a rare thread calls HeavyBarrier
// between its own store and load. Either the rare thread then sees the
// frequent thread's store, or the frequent thread sees the rare one's.

// Whether HeavyBarrier can be had; asked once, before any path relies on it.
bool HasHeavyBarrier();

// A full memory barrier on every thread of the process that runs now; the
// others pass one when they are next scheduled. Only after HasHeavyBarrier
// said yes.
void HeavyBarrier();

}  // namespace hx::threading
