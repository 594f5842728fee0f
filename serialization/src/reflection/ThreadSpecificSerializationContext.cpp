#include "reflection/ThreadSpecificSerializationContext.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "FullLog.h"
#include "Lockable.h"
#include "reflection/SerializationContext.h"
#include "threading/ThreadInfo.h"

namespace sl {

namespace {

struct ContextMap {
    hx::threading::Lockable lock;
    std::map<uint64_t, std::unique_ptr<SerializationContext>> contexts;  // guarded by lock
    int32_t initCalls = 0;                                                // guarded by lock
    // The value of a thread that holds a context: its destructor gives the
    // context up when the thread ends, also for threads the library did not
    // start. glibc runs it after the thread's C++ thread-local destructors.
    pthread_key_t key{};
    bool keyCreated = false;  // set once under std::call_once
};

// Never destroyed: threads may still end while statics die at exit.
ContextMap& Contexts()
{
    static ContextMap* map = new ContextMap;
    return *map;
}


uint64_t ThreadKey(pthread_t thread)
{
    return static_cast<uint64_t>(thread);
}

void ReleaseContextOnThreadEnd(void*)
{
    ThreadSpecificSerializationContext::ManageThreadStates(hx::threading::GetCurrentThreadId(),
                                                           hx::threading::ThreadObj::THREAD_ENDED);
}

bool EnsureContextKey()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Contexts().keyCreated = pthread_key_create(&Contexts().key, &ReleaseContextOnThreadEnd) == 0;
        if (!Contexts().keyCreated) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "no thread-specific key for serialisation contexts";
        }
    });
    return Contexts().keyCreated;
}

void OnThreadState(pthread_t thread, hx::threading::ThreadObj::STATE_T state)
{
    ThreadSpecificSerializationContext::ManageThreadStates(thread, state);
}

}  // namespace

std::atomic<uint64_t> ThreadSpecificSerializationContext::gContextGeneration{0};
constinit thread_local SerializationContext* ThreadSpecificSerializationContext::tContext = nullptr;
constinit thread_local uint64_t ThreadSpecificSerializationContext::tContextGeneration = 0;

SerializationContext* ThreadSpecificSerializationContext::MakeSerializationContext()
{
    ManageThreadStates(hx::threading::GetCurrentThreadId(), hx::threading::ThreadObj::THREAD_RUNNING);
    return tContext;
}

void ThreadSpecificSerializationContext::ManageThreadStates(pthread_t thread, hx::threading::ThreadObj::STATE_T state)
{
    ContextMap& map = Contexts();
    const bool self = pthread_equal(thread, hx::threading::GetCurrentThreadId()) != 0;
    hx::threading::BasicLock guard(map.lock);
    if (state == hx::threading::ThreadObj::THREAD_RUNNING) {
        std::unique_ptr<SerializationContext>& entry = map.contexts[ThreadKey(thread)];
        if (!entry) {
            entry = std::make_unique<SerializationContext>();
        }
        if (self) {
            tContext = entry.get();
            tContextGeneration = gContextGeneration.load(std::memory_order_acquire);
            if (EnsureContextKey()) {
                pthread_setspecific(map.key, entry.get());
            }
        }
    } else if (state == hx::threading::ThreadObj::THREAD_ENDED) {
        map.contexts.erase(ThreadKey(thread));
        if (self) {
            tContext = nullptr;
            if (EnsureContextKey()) {
                pthread_setspecific(map.key, nullptr);
            }
        }
    }
}

void ThreadSpecificSerializationContext::Init()
{
    {
        hx::threading::BasicLock guard(Contexts().lock);
        ++Contexts().initCalls;
    }
    EnsureContextKey();
    // Connected once; it stays connected after Exit, so a later Init does
    // not deliver every state twice.
    static std::once_flag listening;
    std::call_once(listening, [] { hx::threading::GetThreadEvent().connect(&OnThreadState); });
    ManageThreadStates(hx::threading::GetCurrentThreadId(), hx::threading::ThreadObj::THREAD_RUNNING);
}

void ThreadSpecificSerializationContext::Exit()
{
    ContextMap& map = Contexts();
    hx::threading::BasicLock guard(map.lock);
    gContextGeneration.fetch_add(1, std::memory_order_acq_rel);
    map.contexts.clear();
    tContext = nullptr;
    if (map.initCalls > 0) {
        --map.initCalls;
    }
}

int32_t ThreadSpecificSerializationContext::InitCalls()
{
    hx::threading::BasicLock guard(Contexts().lock);
    return Contexts().initCalls;
}

size_t ThreadSpecificSerializationContext::ContextCount()
{
    hx::threading::BasicLock guard(Contexts().lock);
    return Contexts().contexts.size();
}

bool ThreadSpecificSerializationContext::HasContext(pthread_t thread)
{
    hx::threading::BasicLock guard(Contexts().lock);
    return Contexts().contexts.count(ThreadKey(thread)) != 0;
}

}  // namespace sl
