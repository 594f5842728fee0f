// Packages arrive at the peer channels from the partner: reading must stay
// inside each package, and a handler runs only for a package that carries
// its call's whole argument bytes, with coordinates widened from 16 bits.
//
// Input: one byte choosing the channel, then packages, each a flag byte
// (bit 0: full state), a 2-byte length (little-endian, cut to what remains)
// and its bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "../tests/remote_control/PeerChannelTestPeers.h"
#include "FullLog.h"
#include "replication/SerialScatterGather.h"
#include "SmartPtr.h"

namespace {

using service_layer::test::ControlPeer;
using service_layer::test::OverlayPeer;
using service_layer::test::OwnMousePeer;

// Object id, then the arguments.
constexpr size_t kIdBytes = 6;

bool IsShortRange(const hx::Point& point)
{
    return point.x >= INT16_MIN && point.x <= INT16_MAX && point.y >= INT16_MIN && point.y <= INT16_MAX;
}

// Handler calls so far, and the argument bytes of the call that was made last.
size_t Calls(const ControlPeer& peer) { return peer.mKeys.size() + peer.mMice.size(); }
size_t Calls(const OverlayPeer& peer) { return peer.mPointers.size(); }
size_t Calls(const OwnMousePeer& peer) { return peer.mMessages.size(); }

bool Valid(const ControlPeer& peer)
{
    return std::all_of(peer.mMice.begin(), peer.mMice.end(), [](const auto& m) { return IsShortRange(m.point); });
}
bool Valid(const OverlayPeer& peer)
{
    return std::all_of(peer.mPointers.begin(), peer.mPointers.end(),
                       [](const auto& p) { return IsShortRange(p.point); });
}
bool Valid(const OwnMousePeer& peer)
{
    return std::all_of(peer.mMessages.begin(), peer.mMessages.end(),
                       [](const auto& m) { return IsShortRange(m.point); });
}

// The fewest argument bytes any call of the channel has.
constexpr size_t ShortestCall(const ControlPeer*) { return 18; }
constexpr size_t ShortestCall(const OverlayPeer*) { return 16; }
constexpr size_t ShortestCall(const OwnMousePeer*) { return 33; }

template <class Peer>
void Receive(const uint8_t* data, size_t size)
{
    Peer peer;
    while (size >= 3) {
        const bool full = (data[0] & 1) != 0;
        const size_t length = std::min<size_t>(size - 3, data[1] | size_t{data[2]} << 8);
        hx::smart_ptr::Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather());
        package->WriteBytes(data + 3, static_cast<uint32_t>(length));
        package->mFirstFlag = full;
        const size_t before = Calls(peer);
        peer.WriteEvent(package);
        const size_t after = Calls(peer);
        if (package->size() > length || after > before + 1 ||
            (after != before && (full || length < kIdBytes + ShortestCall(static_cast<Peer*>(nullptr)))) ||
            !Valid(peer)) {
            __builtin_trap();
        }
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
    switch (data[0] % 3) {
    case 0:
        Receive<ControlPeer>(data + 1, size - 1);
        break;
    case 1:
        Receive<OverlayPeer>(data + 1, size - 1);
        break;
    default:
        Receive<OwnMousePeer>(data + 1, size - 1);
        break;
    }
    return 0;
}
