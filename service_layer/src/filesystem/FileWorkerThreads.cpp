#include "FileWorkerThreads.h"

#include "FullLog.h"

namespace service::filesystem {

namespace {

template <class T>
T* StartFileObjectWorker(const char* name)
{
    T* worker = new T();
    if (!worker->Start()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "the " << name << " could not be started";
    }
    return worker;
}

}  // namespace

FaceFileWorkerThread* FaceFileWorkerThread::CreateSingletonInstance()
{
    return StartFileObjectWorker<FaceFileWorkerThread>("file worker");
}

FaceFileWorkerThread::~FaceFileWorkerThread()
{
    FinishThread(kFinishMs);
}

FaceIconWorkerThread* FaceIconWorkerThread::CreateSingletonInstance()
{
    return StartFileObjectWorker<FaceIconWorkerThread>("icon worker");
}

FaceIconWorkerThread::~FaceIconWorkerThread()
{
    FinishThread(kFinishMs);
}

}  // namespace service::filesystem
