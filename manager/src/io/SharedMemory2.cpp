#include "io/SharedMemory2.h"

namespace hx::io {

smart_ptr::Ptr<SharedMemory2> SharedMemory2::CreateLocalURP_SHM()
{
    return {};
}

smart_ptr::Ptr<SharedMemory2> SharedMemory2::CreateGlobalURP_SHM()
{
    return {};
}

smart_ptr::Ptr<SharedMemory2> SharedMemory2::CreateFlashSHM()
{
    return {};
}

smart_ptr::Ptr<SharedMemory2> SharedMemory2::Create(uint32_t, int)
{
    return {};
}

smart_ptr::Ptr<SharedMemory2> SharedMemory2::Create(const char*, uint32_t, int)
{
    return {};
}

smart_ptr::Ptr<SharedMemory2> SharedMemory2::Create(uint32_t, uint32_t, int)
{
    return {};
}

}  // namespace hx::io
