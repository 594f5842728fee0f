#pragma once

#include <cstdint>

#include "SmartPtr.h"

namespace hx::io {

// A named or anonymous shared-memory block. No block is available through
// this interface on this platform: every factory returns an empty pointer,
// which callers take as "no shared memory".
class SharedMemory2 : public smart_ptr::Obj {
public:
    static smart_ptr::Ptr<SharedMemory2> CreateLocalURP_SHM();
    static smart_ptr::Ptr<SharedMemory2> CreateGlobalURP_SHM();
    static smart_ptr::Ptr<SharedMemory2> CreateFlashSHM();
    static smart_ptr::Ptr<SharedMemory2> Create(uint32_t size, int flags);
    static smart_ptr::Ptr<SharedMemory2> Create(const char* name, uint32_t size, int flags);
    static smart_ptr::Ptr<SharedMemory2> Create(uint32_t first, uint32_t second, int flags);
};

}  // namespace hx::io
