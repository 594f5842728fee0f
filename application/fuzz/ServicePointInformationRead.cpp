// A service point's information read from a peer's bytes: the reader stays
// inside the package, both lists of a pair come out the same length, and
// what was read writes back to bytes that read as the same record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ErrorID.h"
#include "FullLog.h"
#include "facade/ServicePointInformation.h"
#include "replication/SerialScatterGather.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    if (size > UINT32_MAX) {
        return 0;
    }
    sl::SerialScatterGather package;
    package.WriteBytes(data, static_cast<uint32_t>(size));
    varno::ServicePointInformation read;
    read.Deserialize(package);
    if (package.size() > size) {
        __builtin_trap();
    }
    if (package.mError != hx::NoError) {
        return 0;
    }
    if (read.mReceivingUsers.size() != read.mReceivingTransfers.size() ||
        read.mSendingUsers.size() != read.mSendingTransfers.size()) {
        __builtin_trap();
    }
    sl::SerialScatterGather again;
    read.Serialize(again);
    varno::ServicePointInformation second;
    second.Deserialize(again);
    if (again.mError != hx::NoError || again.size() != 0 || !(second == read)) {
        __builtin_trap();
    }
    return 0;
}
