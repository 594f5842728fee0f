// Packages arrive at the client's command domain from the server: reading
// must stay inside each package, a handler runs only for a package that
// carries its call's whole arguments, at most once per package, never for
// a full state, and received blocks own the bytes they point at.
//
// Input: packages, each a flag byte (bit 0: full state), a 2-byte length
// (little-endian, cut to what remains) and its bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "../tests/conference/ConferenceTestPeers.h"
#include "FullLog.h"
#include "SmartPtr.h"
#include "replication/SerialScatterGather.h"

namespace {

bool BlocksOwnTheirBytes(const al::test::Recorded& call)
{
    return std::all_of(call.blocks.begin(), call.blocks.end(), [](const varno::MemoryBlock& block) {
        return block.mSize <= 32767 && (block.mSize == 0 || block.mData == block.mStorage.get());
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    al::test::RecordingClient client;
    // The server's state first, as a connection delivers it.
    hx::smart_ptr::Ptr<sl::SerialScatterGather> state(new sl::SerialScatterGather());
    state->mFirstFlag = true;
    client.mDomain.WriteEvent(state);
    while (size >= 3) {
        const bool full = (data[0] & 1) != 0;
        const size_t length = std::min<size_t>(size - 3, data[1] | size_t{data[2]} << 8);
        hx::smart_ptr::Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather());
        package->WriteBytes(data + 3, static_cast<uint32_t>(length));
        package->mFirstFlag = full;
        const size_t before = client.mAnswers.Count();
        client.mDomain.WriteEvent(package);
        const size_t after = client.mAnswers.Count();
        if (after > before + 1 || (after != before && (full || length < 6 || package->mError != hx::NoError))) {
            __builtin_trap();
        }
        if (after != before && !BlocksOwnTheirBytes(client.mAnswers.Calls().back())) {
            __builtin_trap();
        }
        data += 3 + length;
        size -= 3 + length;
    }
    return 0;
}
