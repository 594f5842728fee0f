#include "Singleton.h"

namespace hx {

std::recursive_mutex& StaticObjectLock()
{
    static std::recursive_mutex lock;
    return lock;
}

}  // namespace hx
