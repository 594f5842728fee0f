#include "HeavyBarrier.h"

#ifdef __linux__
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <cstdlib>

#include "FullLog.h"

namespace hx::threading {

namespace {

#ifdef __linux__
long Membarrier(int command)
{
    return syscall(SYS_membarrier, command, 0, 0);
}
#endif

}  // namespace

bool HasHeavyBarrier()
{
#ifdef __linux__
    static const bool registered = [] {
        const long commands = Membarrier(MEMBARRIER_CMD_QUERY);
        return commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
               Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
    }();
    return registered;
#else
    return false;
#endif
}

void HeavyBarrier()
{
#ifdef __linux__
    if (Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0) {
        // Registered before the first plain-store path ran: a refusal now
        // would leave two threads overlapping unseen.
        FullLog(LogError) << HX_LOG_POS << "process-wide memory barrier refused";
        std::abort();
    }
#endif
}

}  // namespace hx::threading
