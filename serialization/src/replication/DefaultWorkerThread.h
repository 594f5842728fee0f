#pragma once

#include "Singleton.h"
#include "threading/ThreadObj.h"

namespace sl {

// The thread to which remotely visible objects without a thread of their
// own are bound: it serves nothing but its operation queue, the calls
// re-posted to those objects. The first start of the serialisation library
// makes and registers it, the last release ends and deletes it.
class DefaultWorkerThread : public hx::ISingleton<DefaultWorkerThread>, public hx::threading::ThreadObj {
public:
    // How long the release waits for the thread to end.
    static constexpr int32_t kFinishMs = 500;

    DefaultWorkerThread() { RegisterSingleton(); }
    // Ends the thread first; never called on the thread itself.
    ~DefaultWorkerThread() override;
};

}  // namespace sl
