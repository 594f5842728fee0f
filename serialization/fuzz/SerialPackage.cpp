// Packages arrive from peers. Reading a remote call's arguments must stay
// inside the package, end on every input, and either call the handler once
// with every argument read or call nothing and mark the package bad; reading
// a class-version record takes 18 bytes or nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../tests/support/LoopbackDomain.h"
#include "reflection/ClassVersion.h"
#include "FullLog.h"
#include "replication/SerialArgument.h"
#include "replication/SerialRemoteCall.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::test::Probe;

class Service : public sl::test::LoopbackDomain {
public:
    Service() : mWide(this, &Service::HandleWide), mSmall(this, &Service::HandleSmall)
    {
        mClassCreators[Probe::ClassIdValue()] = &Probe::Create;
    }

    void HandleWide(varno::Handle&, unsigned&, bool&, std::string&, hx::mem::MemoryAtomList&, hx::Point& point,
                    hx::Region& region, unsigned long long&, Ptr<Probe>& probe)
    {
        ++mCalls;
        if (point.x < -32768 || point.x > 32767 || point.y < -32768 || point.y > 32767 || !probe ||
            probe->mDomain != this) {
            __builtin_trap();
        }
        hx::Rectlist list;
        region.GetRegionData(list, true, true, 0);
        for (const hx::Rect& r : list) {
            if (r.left < -32768 || r.right > 32767 || r.top < -32768 || r.bottom > 32767) {
                __builtin_trap();
            }
        }
    }
    void HandleSmall(short&, hx::RGBQUAD&, hx::ErrorID&, unsigned char&) { ++mCalls; }

    SerialRemoteCall_9<Service, varno::Handle, unsigned, bool, std::string, hx::mem::MemoryAtomList, hx::Point,
                       hx::Region, unsigned long long, Ptr<Probe>>
        mWide;
    SerialRemoteCall_4<Service, short, hx::RGBQUAD, hx::ErrorID, unsigned char> mSmall;
    int mCalls = 0;
};

// Two atoms, cut where the byte says, so that reads cross atoms.
void Fill(hx::mem::MemoryAtomList& list, const uint8_t* data, size_t size, uint8_t cutByte)
{
    const size_t cut = size == 0 ? 0 : cutByte % (size + 1);
    hx::mem::MemoryAtomList second;
    list.push_back(data, static_cast<uint32_t>(cut));
    second.push_back(data + cut, static_cast<uint32_t>(size - cut));
    list.push_back(second);
}

void ReadCall(const uint8_t* data, size_t size, uint8_t selector)
{
    Service service;
    Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather());
    Fill(*package, data, size, selector);
    sl::Serial& call = (selector & 1) ? static_cast<sl::Serial&>(service.mWide) : service.mSmall;
    service.Receive(call, *package);
    const bool bad = package->mError != hx::NoError;
    if (service.mCalls != (bad ? 0 : 1) || package->size() > size) {
        __builtin_trap();
    }
}

void ReadVersion(const uint8_t* data, size_t size, uint8_t selector)
{
    hx::mem::MemoryAtomList buf;
    Fill(buf, data, size, selector);
    sl::ClassVersion version;
    const hx::ErrorID result = version.Deserialize(buf);
    if (size >= sl::ClassVersion::kRecordSize ? (result != hx::NoError || buf.size() != size - 18)
                                              : (result == hx::NoError || buf.size() != size)) {
        __builtin_trap();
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
    const uint8_t selector = data[0];
    ReadCall(data + 1, size - 1, selector);
    ReadVersion(data + 1, size - 1, selector);
    return 0;
}
