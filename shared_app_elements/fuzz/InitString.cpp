// The session's initial text comes from the server or, relayed, from any
// participant. Reading it must end on every input and read nothing past the
// block; only the server's text may reach InjectConnectionString, and the
// viewer is only ever pushed to no address or a web page. Input: one byte
// whose low bit says whether a participant sent the text, then (from a
// participant) the eight bytes of his handle, then the block's bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "statemachines/AllUsersFsmForStandard.h"
#include "FullLog.h"
#include "statemachines/InSessionFsmForMeeting.h"
#include "statemachines/SessionStartupFsmForStandard.h"
#include "accessors/SessionStateAccessor.h"
#include "support/FakeFacade.h"
#include "support/RecordingVurorCore.h"

namespace {

using InitStringMachine = SessionStartupFsmForStandard<InSessionFsmForMeeting, AllUsersFsmForStandard>;

void QuietInitString(int, const std::string&) {}

struct InitStringWorld {
    InitStringWorld() { hx::SetLogSink(&QuietInitString); }

    shared_test::FakeFacade facade;
    shared_test::RecordingVurorCore core{facade};
    hx::smart_ptr::Ptr<SessionStateAccessor> session{new SessionStateAccessor()};
    InitStringMachine machine{facade, core, *session, "EntranceScreen", 4, 86400, true, true, true};
};

InitStringWorld& World()
{
    static InitStringWorld world;
    return world;
}

// No address, or a web page (the scheme in either case).
bool IsPushable(const std::string& address)
{
    std::string scheme = address.substr(0, 8);
    for (char& c : scheme) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return address.empty() || scheme.rfind("http://", 0) == 0 || scheme.rfind("https://", 0) == 0;
}

uint32_t Word(const uint8_t* bytes)
{
    uint32_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    InitStringWorld& world = World();
    const bool participant = (data[0] & 1) != 0;
    size_t at = 1;
    varno::Handle from;
    if (participant) {
        if (size < at + 8) {
            return 0;
        }
        from = varno::Handle(Word(data + at), Word(data + at + 4));
        at += 8;
    }
    const bool server = from == varno::Handle();
    // The block holds exactly its bytes, so a read past them is caught.
    const size_t length = size - at;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[length > 0 ? length : 1]);
    std::memcpy(bytes.get(), data + at, length);
    const varno::MemoryBlock block(bytes.get(), static_cast<uint32_t>(length), "");
    world.facade.ClearCalls();
    InitStringMachine::OnInitString(&world.facade, from, varno::Handle(), block, 40, hx::NoError, &world.machine);
    const std::string pushPrefix = "InternalViewerSimpleUrlPush,";
    for (const auto& call : world.facade.Calls()) {
        if (call.operation == "InjectConnectionString") {
            if (!server) {
                __builtin_trap();
            }
        } else if (call.operation == "SetPropertyAsString") {
            if (call.arguments.rfind(pushPrefix, 0) != 0 || !IsPushable(call.arguments.substr(pushPrefix.size()))) {
                __builtin_trap();
            }
        } else {
            __builtin_trap();
        }
    }
    return 0;
}
