#include "Manager.h"

#include <mutex>

#include "FullLog.h"
#include "io/Path.h"
#include "log/LogTiming.h"
#include "mem/MemoryAtomList.h"
#include "threading/ThreadPool.h"
#include "threading/mac_osx/MessageLoop_macosx.h"
#include "time/LayerTimer.h"
#include "unix/BasicService.h"

namespace hx {

std::atomic<int32_t> g_managerInitialized{0};

namespace {

// Written by the first start, cleared by the last release.
std::atomic<int> g_argc{0};
std::atomic<char**> g_argv{nullptr};

// Held through every start and release, so that a caller on another thread
// returns only once the start it counts on has ended, and a start never runs
// while the last release takes the library down. Recursive: a start that
// reaches InitializeManager again only counts.
std::recursive_mutex& StartLock()
{
    static std::recursive_mutex lock;
    return lock;
}

}  // namespace

ErrorID InitializeManager(bool, int argc, char** argv)
{
    std::lock_guard<std::recursive_mutex> guard(StartLock());
    if (g_managerInitialized.fetch_add(1) + 1 != 1) {
        return NoError;
    }
    g_argc.store(argc);
    g_argv.store(argv);
    mem::MemoryAtomList::Init();
    io::Path::Init(argc, argv);
    // Creating them starts no thread: the timer starts with its first timer,
    // the pool with its first job.
    LayerTimer::GetDynamicSingletonPtr();
    threading::ThreadPool::GetDynamicSingletonPtr();
    MessageLoop::GetDynamicSingletonPtr()->AssignCurrentThread2();
    {
        // Configures logging when the option parser has its arguments already.
        FullLog startup(LogException);
        basic_service::Init();
        HX_TIMING_SAMPLE(START_UP);
    }
    return NoError;
}

ErrorID ReleaseManager()
{
    std::lock_guard<std::recursive_mutex> guard(StartLock());
    int32_t count = g_managerInitialized.load();
    do {
        if (count == 0) {
            return hx_CouldNotInitializeLib;
        }
    } while (!g_managerInitialized.compare_exchange_weak(count, count - 1));
    if (count != 1) {
        return hx_CouldNotInitializeLib;
    }
    if (MessageLoop* loop = MessageLoop::GetSingletonPtr()) {
        loop->EndForAssignedThread();
    }
    // Ending one may hand the other work: the timer's last callbacks jobs,
    // the pool's last jobs timers. What that makes anew is ended as well.
    do {
        threading::ThreadPool::ReleaseSingleton();
        LayerTimer::ReleaseSingleton();
    } while (threading::ThreadPool::GetSingletonPtr());
    io::Path::Exit();
    mem::MemoryAtomList::Exit();
    FullLog::LogExit();
    // The caller's array need not outlive its start.
    g_argc.store(0);
    g_argv.store(nullptr);
    return NoError;
}

bool IsManagerInitialized()
{
    return g_managerInitialized.load() != 0;
}

int GetArgc()
{
    return g_argc.load();
}

char** GetArgv()
{
    return g_argv.load();
}

bool AutoStartMessageLoop(const smart_ptr::Ptr<threading::CountableEvent>& event)
{
    MessageLoop* loop = MessageLoop::GetDynamicSingletonPtr();
    if (event) {
        event->DecrementTicks();
    }
    return loop->Start();
}

}  // namespace hx
