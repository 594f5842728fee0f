#pragma once

namespace hx::mem {

// A piece of per-thread memory that goes back when its thread ends: the
// buffers' free space and the pools' slot caches. Trivial, so that it can
// live in a constant-initialised thread_local without an access guard.
struct ThreadExitHook {
    void (*release)(ThreadExitHook& hook) = nullptr;
    ThreadExitHook* next = nullptr;
    bool linked = false;
};

// Links hook into the calling thread's list. When the thread ends, after its
// C++ thread_local destructors, the hooks are unlinked and released one by
// one until the list stays empty, so a release that frees pooled objects may
// link a cache again. False once that has run, or without a thread-specific
// key: the caller then does without per-thread memory.
// Called only by the thread itself; the list is that thread's alone.
bool ReleaseAtThreadExit(ThreadExitHook& hook);

// Creates the thread-specific key that runs the releases; false when none
// could be created.
bool ThreadExitReady();

}  // namespace hx::mem
