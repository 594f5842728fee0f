// Packages arrive at a serial domain from its peer: a run of them must read
// within each package, end, create only objects the domain may create, keep
// every object it holds bound to it, and call a remote call's handler only
// with all of its values.
//
// Input: one byte choosing the receiving domain, then packages, each a flag
// byte (bit 0: full state), a 2-byte length (little-endian, cut to what
// remains) and its bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "../tests/support/TestDomains.h"
#include "FullLog.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::SerialScatterGather;

void CheckChain(const sl::test::Chain* chain, const sl::SerialDomain& domain)
{
    for (int depth = 0; chain; chain = chain->mNext.get(), ++depth) {
        if (chain->mDomain != &domain || depth > static_cast<int>(sl::SerialDomain::kMaxNesting)) {
            __builtin_trap();
        }
    }
}

void Check(const sl::test::CallDomain& domain)
{
    CheckChain(domain.mChain.get(), domain);
}

void Check(const sl::test::ExampleDomain& domain)
{
    if (domain.mHeld && (domain.mHeld->mDomain != &domain || domain.mHeld->GetClassId() != sl::test::Holder::kClassId)) {
        __builtin_trap();
    }
    for (const Ptr<sl::test::Holder>& shown : domain.mShown) {
        if (!shown || shown->mDomain != &domain) {
            __builtin_trap();
        }
    }
}

template <class Domain>
void Receive(const uint8_t* data, size_t size)
{
    Domain domain;
    while (size >= 3) {
        const bool full = (data[0] & 1) != 0;
        const size_t length = std::min<size_t>(size - 3, data[1] | size_t{data[2]} << 8);
        Ptr<SerialScatterGather> package(new SerialScatterGather());
        package->WriteBytes(data + 3, static_cast<uint32_t>(length));
        package->mFirstFlag = full;
        domain.WriteEvent(package);
        if (package->size() > length) {
            __builtin_trap();
        }
        Check(domain);
        data += 3 + length;
        size -= 3 + length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    if (size == 0) {
        return 0;
    }
    if (data[0] & 1) {
        Receive<sl::test::ExampleDomain>(data + 1, size - 1);
    } else {
        Receive<sl::test::CallDomain>(data + 1, size - 1);
    }
    return 0;
}
