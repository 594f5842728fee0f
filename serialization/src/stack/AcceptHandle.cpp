#include "stack/AcceptHandle.h"

#include <atomic>

namespace sl {

namespace {
std::atomic<int32_t> gLastAcceptHandle{0};
}  // namespace

const AcceptHandle AcceptHandle::m_invalidHandle(-1);

AcceptHandle::AcceptHandle() : mValue(gLastAcceptHandle.fetch_add(1) + 1) {}

}  // namespace sl
