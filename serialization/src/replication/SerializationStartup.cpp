#include "replication/SerializationStartup.h"

#include <mutex>

#include "replication/DefaultWorkerThread.h"
#include "FullLog.h"
#include "replication/Serial.h"
#include "reflection/SerializationContext.h"
#include "local_connection/LocalConnection.h"
#include "transport/ConnectionSettingsManager.h"

namespace sl {

std::atomic<int32_t> gSerializationInitialized{0};

namespace {

// Start and release as a whole: nobody sees a half-started library.
std::mutex& StartupLock()
{
    static std::mutex lock;
    return lock;
}

// Owned from the first start to the last release.
DefaultWorkerThread* gIExternizableDefaultWorkerThread = nullptr;

void EndDefaultWorkerThread()
{
    DefaultWorkerThread* thread = gIExternizableDefaultWorkerThread;
    gIExternizableDefaultWorkerThread = nullptr;
    if (!thread) {
        return;
    }
    if (thread->IsCurrentThread()) {
        // Its thread object must outlive the thread; it is left to the process.
        hx::FullLog(hx::LogError) << HX_LOG_POS
                                  << "serialisation released on its default worker thread; the thread keeps running";
        hx::ISingleton<DefaultWorkerThread>::ReleaseSingleton();
        return;
    }
    thread->FinishThread(DefaultWorkerThread::kFinishMs);
    delete thread;
}

}  // namespace

hx::ErrorID InitializeSerialization()
{
    std::lock_guard<std::mutex> guard(StartupLock());
    if (const int32_t count = gSerializationInitialized.load(); count != 0) {
        gSerializationInitialized.store(count + 1);
        return hx::NoError;
    }
    gIExternizableDefaultWorkerThread = new DefaultWorkerThread();
    gIExternizableDefaultWorkerThread->Start();
    Serial::InitPriorityMatrix();
    SerializationContext::Init();
    ConnectionSettingsManager::GetDynamicSingletonPtr();
    // Counted only now: a thread that sees the library started finds it whole.
    gSerializationInitialized.store(1);
    return hx::NoError;
}

hx::ErrorID ReleaseSerialization()
{
    std::lock_guard<std::mutex> guard(StartupLock());
    const int32_t count = gSerializationInitialized.load();
    if (count == 0) {
        return hx::hx_CouldNotInitializeLib;
    }
    gSerializationInitialized.store(count - 1);
    if (count != 1) {
        return hx::hx_CouldNotInitializeLib;
    }
    // Requests end before the threads and contexts they may use.
    ConnectionSettingsManager::ReleaseSingleton();
    LocalConnection::Exit();
    // The worker thread ends first: the contexts are destroyed only when no
    // call it serves can be using its own.
    EndDefaultWorkerThread();
    SerializationContext::Exit();
    return hx::NoError;
}

bool IsSerializationInitialized()
{
    return gSerializationInitialized.load() != 0;
}

}  // namespace sl
