#include "threading/CrossThreadCallBack.h"

#include <utility>

namespace hx::delegate::comfort {

void CrossThreadCallBack::emit() const
{
    DelegateMemenToProxy* proxy = std::exchange(mProxy, nullptr);
    if (!proxy) {
        return;
    }
    mEmit(proxy, mArguments.get(), nullptr, nullptr);
    mArguments = nullptr;
}

}  // namespace hx::delegate::comfort
