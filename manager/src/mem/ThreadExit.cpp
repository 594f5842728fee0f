#include "mem/ThreadExit.h"

#include <pthread.h>

namespace hx::mem {

namespace {

constinit thread_local ThreadExitHook* tHooks = nullptr;
constinit thread_local bool tReleased = false;

// glibc runs a key's destructor for every thread that set a value, after
// the thread's C++ thread_local destructors, also for threads the library
// did not start.
void ReleaseAll(void*)
{
    while (ThreadExitHook* hook = tHooks) {
        tHooks = hook->next;
        hook->next = nullptr;
        hook->linked = false;
        hook->release(*hook);
    }
    tReleased = true;
}

struct Key {
    pthread_key_t key{};
    bool created = false;
};

const Key& TheKey()
{
    static const Key key = [] {
        Key k;
        k.created = pthread_key_create(&k.key, &ReleaseAll) == 0;
        return k;
    }();
    return key;
}

}  // namespace

bool ThreadExitReady()
{
    return TheKey().created;
}

bool ReleaseAtThreadExit(ThreadExitHook& hook)
{
    const Key& key = TheKey();
    if (tReleased || !key.created) {
        return false;
    }
    // Any value but null makes the destructor run; set again because glibc
    // clears it before each round of destructors.
    pthread_setspecific(key.key, &tHooks);
    hook.next = tHooks;
    hook.linked = true;
    tHooks = &hook;
    return true;
}

}  // namespace hx::mem
