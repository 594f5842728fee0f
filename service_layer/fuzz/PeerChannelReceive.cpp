// Packages arrive at the peer channels from the partner: reading must stay
// inside each package, and a handler runs only for a package that carries
// its call's whole argument bytes, with coordinates widened from 16 bits.
//
// The Mac remote-control peer injects what arrives from the participant it
// allowed, and never leaves a key or button held once it denies control.
//
// The real clients do the same: the overlay client (receiving) raises each
// position once, moved by the virtual desktop's origin, as an arrow from the
// partner; the show-own-mouse client passes each message on once, with the
// unset handle; a recording pointer recorder writes at most one shape and one
// position command per frame, each of its exact form.
//
// Input: one byte choosing the channel, then packages, each a flag byte
// (bit 0: full state), a 2-byte length (little-endian, cut to what remains)
// and its bytes. For the Mac peer the packages follow the allowed
// participant's handle (8 bytes) and a byte whose bit 0 disables the keyboard.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "../tests/remote_control/PeerChannelTestPeers.h"
#include "capture/DisplayDescription.h"
#include "FullLog.h"
#include "pointer/RemoteOverlayPeerClient.h"
#include "pointer/ShowOwnMouseClient.h"
#include "pointer/ShowOwnMouseSwf.h"
#include "../tests/flash/FrameRecordingMovie.h"
#include "coregraphics/InputSink.h"
#include "SmartPtr.h"
#include "remote_control/mac_osx/RemoteControlPeerClient_macosx.h"
#include "replication/SerialScatterGather.h"
#include "threading/mac_osx/MessageLoop_macosx.h"

namespace {

using service_layer::test::ControlPeer;
using service_layer::test::OverlayPeer;
using service_layer::test::OwnMousePeer;
using service_layer::test::PointerLog;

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

// Feeds the input's packages to peer. calls() counts what its handlers did:
// at most `most` per package, and nothing for a full state or a package too
// short for the channel's shortest call.
template <class Peer, class Count>
void FeedPackages(Peer& peer, const uint8_t* data, size_t size, size_t shortestCall, size_t most, Count calls)
{
    while (size >= 3) {
        const bool full = (data[0] & 1) != 0;
        const size_t length = std::min<size_t>(size - 3, data[1] | size_t{data[2]} << 8);
        hx::smart_ptr::Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather());
        package->WriteBytes(data + 3, static_cast<uint32_t>(length));
        package->mFirstFlag = full;
        const size_t before = calls();
        peer.WriteEvent(package);
        const size_t after = calls();
        if (package->size() > length || after > before + most ||
            (after != before && (full || length < kIdBytes + shortestCall))) {
            __builtin_trap();
        }
        data += 3 + length;
        size -= 3 + length;
    }
}

template <class Peer>
void Receive(const uint8_t* data, size_t size)
{
    Peer peer;
    FeedPackages(peer, data, size, ShortestCall(static_cast<Peer*>(nullptr)), 1, [&peer] { return Calls(peer); });
    if (!Valid(peer)) {
        __builtin_trap();
    }
}

void ReceiveAtOverlayClient(const uint8_t* data, size_t size)
{
    const hx::Point origin = service_layer::DisplayDescription::GetDynamicSingletonPtr()->GetVirtualOrigin();
    service_layer::RemoteOverlayPeerClient client{varno::Handle()};
    client.mReceiving = true;
    PointerLog log;
    client.mPointerEvent.connect(&log, &PointerLog::OnPointer);
    FeedPackages(client, data, size, ShortestCall(static_cast<OverlayPeer*>(nullptr)), 1,
                 [&log] { return log.Count(); });
    for (const PointerLog::Pointer& p : log.Pointers()) {
        if (p.shape != service_layer::InputEvents::ARROW || p.source ||
            !IsShortRange(hx::Point(p.point.x - origin.x, p.point.y - origin.y))) {
            __builtin_trap();
        }
    }
}

void ReceiveAtOwnMouseClient(const uint8_t* data, size_t size)
{
    static hx::smart_ptr::Ptr<service::remote_control::InputControlServer> server =
        service::remote_control::InputControlServer::LocalCreate(nullptr);
    service_layer::ShowOwnMouseClient client(server);
    PointerLog log;
    client.mPartnerPointerEvent.connect(&log, &PointerLog::OnPointer);
    FeedPackages(client, data, size, ShortestCall(static_cast<OwnMousePeer*>(nullptr)), 1,
                 [&log] { return log.Count(); });
    if (client.mReceivedCount != log.Count() || client.mTimerId != hx::LayerTimer::INVALID_HANDLE) {
        __builtin_trap();
    }
    for (const PointerLog::Pointer& p : log.Pointers()) {
        if (p.handle != varno::Handle() || !IsShortRange(p.point)) {
            __builtin_trap();
        }
    }
}

size_t Occurrences(const std::string& text, const std::string& word)
{
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        ++count;
    }
    return count;
}

// Commands are well-formed calls of the recorder "sw0", one after the other.
bool WellFormed(const std::string& commands)
{
    static const std::string head = "<call ref=\"sw0\" foo=\"";
    static const std::string tail = "\"/></call>";
    for (size_t at = 0; at < commands.size();) {
        const size_t end = commands.find("</call>", at);
        if (commands.compare(at, head.size(), head) != 0 || end == std::string::npos ||
            commands.compare(end + 7 - tail.size(), tail.size(), tail) != 0) {
            return false;
        }
        at = end + 7;
    }
    return true;
}

void ReceiveAtRecorder(const uint8_t* data, size_t size)
{
    const hx::smart_ptr::Ptr<service_layer::test::FrameRecordingMovie> movie(
        new service_layer::test::FrameRecordingMovie());
    service_layer::ShowOwnMouseSwf recorder("sw0");
    if (recorder.StartRecording(movie) != hx::NoError) {
        __builtin_trap();
    }
    size_t packages = 0;
    FeedPackages(recorder, data, size, ShortestCall(static_cast<OwnMousePeer*>(nullptr)), 1, [&] {
        // Each package ends a frame: what the one before brought is written.
        movie->NextFrame(false, false);
        return packages;
    });
    movie->NextFrame(false, false);
    for (const auto& frame : movie->Frames()) {
        if (Occurrences(frame.commands, "SetMouseShape") > 1 || Occurrences(frame.commands, "SetMousePos") > 1 ||
            !WellFormed(frame.commands)) {
            __builtin_trap();
        }
    }
    if (recorder.StopRecording() != hx::NoError) {
        __builtin_trap();
    }
}

// Whether the injected key events leave a key held.
bool LeavesAKeyHeld(const std::vector<platform::PostedInputEvent>& events)
{
    std::vector<uint16_t> held;
    for (const platform::PostedInputEvent& e : events) {
        if (e.kind == platform::PostedInputEvent::Key) {
            std::erase(held, e.keyCode);
            if (e.down) {
                held.push_back(e.keyCode);
            }
        }
    }
    return !held.empty();
}

void ReceiveAtMacPeer(const uint8_t* data, size_t size)
{
    constexpr size_t kHeader = 9;
    if (size < kHeader) {
        return;
    }
    uint32_t words[2];
    std::memcpy(words, data, sizeof(words));
    service_layer::RemoteControlPeerClient_macosx peer((data[8] & 1) != 0);
    peer.AllowRemoteControl(varno::Handle(words[0], words[1]));
    data += kHeader;
    size -= kHeader;
    platform::ClearPostedInputEvents();
    // A key press posts its modifier keys, five at the most, then the key.
    constexpr size_t kMostEventsOfACall = 6;
    FeedPackages(peer, data, size, ShortestCall(static_cast<ControlPeer*>(nullptr)), kMostEventsOfACall,
                 [] { return platform::PostedInputEvents().size(); });
    peer.DenyRemoteControl();
    if (LeavesAKeyHeld(platform::TakePostedInputEvents())) {
        __builtin_trap();
    }
}

// The fuzzing thread is the main thread: injected pointer events are posted
// at once, and the injection's trace goes nowhere.
void AdoptMainThread()
{
    static hx::MessageLoop* const loop = [] {
        auto* adopted = new hx::MessageLoop();
        adopted->AssignCurrentThread2();
        std::cout.setstate(std::ios::badbit);
        return adopted;
    }();
    (void)loop;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    if (size == 0) {
        return 0;
    }
    AdoptMainThread();
    switch (data[0] % 7) {
    case 0:
        Receive<ControlPeer>(data + 1, size - 1);
        break;
    case 1:
        Receive<OverlayPeer>(data + 1, size - 1);
        break;
    case 2:
        Receive<OwnMousePeer>(data + 1, size - 1);
        break;
    case 3:
        ReceiveAtMacPeer(data + 1, size - 1);
        break;
    case 4:
        ReceiveAtOverlayClient(data + 1, size - 1);
        break;
    case 5:
        ReceiveAtOwnMouseClient(data + 1, size - 1);
        break;
    default:
        ReceiveAtRecorder(data + 1, size - 1);
        break;
    }
    return 0;
}
