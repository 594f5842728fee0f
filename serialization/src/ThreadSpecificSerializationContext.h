#pragma once

#include <pthread.h>

#include <cstdint>

#include "threading/ThreadObj.h"

namespace sl {

class SerializationContext;

// The contexts of all threads, by thread, under one recursive lock; each
// thread reaches its own through a thread-local slot that only it reads,
// without the lock. Threads the base runtime starts get their context when
// they run and lose it when they end (the thread-state signal, emitted on
// the thread itself); any other thread gets its context on first use and
// loses it when it ends. Exit destroys every context; slots of the contexts
// it destroyed are not used again.
class ThreadSpecificSerializationContext {
public:
    // The calling thread's context, made when it has none.
    static SerializationContext* GetSerializationContext();
    // The calling thread's context, or null when it has none (or lost it).
    static SerializationContext* FindSerializationContext();

    // THREAD_RUNNING gives the thread its context (and, for the calling
    // thread, points its slot at it); THREAD_ENDED destroys the thread's
    // context; other states do nothing.
    static void ManageThreadStates(pthread_t thread, hx::threading::ThreadObj::STATE_T state);

    // Counted start and end; see SerializationContext::Init and Exit.
    static void Init();
    static void Exit();

    // Init calls not matched by Exit.
    static int32_t InitCalls();
    // Contexts that exist now, for tests and diagnostics.
    static size_t ContextCount();
};

}  // namespace sl
