#pragma once

#include <pthread.h>

#include <atomic>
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
    // The calling thread's context, made when it has none. Inline: every
    // invocation asks for it.
    static SerializationContext* GetSerializationContext()
    {
        SerializationContext* context = FindSerializationContext();
        return context ? context : MakeSerializationContext();
    }
    // The calling thread's context, or null when it has none (or lost it).
    static SerializationContext* FindSerializationContext()
    {
        SerializationContext* context = tContext;
        return context && tContextGeneration == gContextGeneration.load(std::memory_order_acquire) ? context
                                                                                                   : nullptr;
    }

    // THREAD_RUNNING gives the thread its context (and, for the calling
    // thread, points its slot at it); THREAD_ENDED destroys the thread's
    // context; other states do nothing.
    static void ManageThreadStates(pthread_t thread, hx::threading::ThreadObj::STATE_T state);

    // Counted start and end; see SerializationContext::Init and Exit.
    static void Init();
    static void Exit();

    // Init calls not matched by Exit.
    static int32_t InitCalls();
    // Contexts that exist now, and whether a thread has one, for tests and
    // diagnostics.
    static size_t ContextCount();
    static bool HasContext(pthread_t thread);

private:
    static SerializationContext* MakeSerializationContext();

    // Raised by Exit: a slot filled under an older generation points at a
    // destroyed context.
    static std::atomic<uint64_t> gContextGeneration;
    // The calling thread's slot; only that thread reads and writes it.
    static constinit thread_local SerializationContext* tContext;
    static constinit thread_local uint64_t tContextGeneration;
};

}  // namespace sl
