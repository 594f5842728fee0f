#include "replication/DefaultWorkerThread.h"

namespace sl {

DefaultWorkerThread::~DefaultWorkerThread()
{
    FinishThread(kFinishMs);
}

}  // namespace sl
