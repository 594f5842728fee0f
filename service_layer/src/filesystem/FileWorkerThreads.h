#pragma once

#include <cstdint>

#include "Singleton.h"
#include "threading/ThreadObj.h"

namespace service::filesystem {

// The process-wide threads of the remote file objects: file work and
// attribute refreshes on one, icon computation on the other, so that icons
// never hold up a file operation. Each serves only its queue; made and
// started on first use, they live until the process ends.
class FaceFileWorkerThread : public hx::ISingleton<FaceFileWorkerThread>, public hx::threading::ThreadObj {
public:
    static constexpr int32_t kFinishMs = 500;
    static FaceFileWorkerThread* CreateSingletonInstance();
    // Asks the thread to finish and waits up to kFinishMs.
    ~FaceFileWorkerThread() override;
};

class FaceIconWorkerThread : public hx::ISingleton<FaceIconWorkerThread>, public hx::threading::ThreadObj {
public:
    static constexpr int32_t kFinishMs = 500;
    static FaceIconWorkerThread* CreateSingletonInstance();
    ~FaceIconWorkerThread() override;
};

}  // namespace service::filesystem
