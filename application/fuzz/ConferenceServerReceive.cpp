// Packages arrive at the conference server's command domain from one
// participant: whatever they hold, the session answers only with the
// answer calls of its table, reads stay inside each package, and nothing
// crashes.
//
// Input: packages, each a flag byte (bit 0: full state), a 2-byte length
// (little-endian, cut to what remains) and its bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "conference/ConferenceCommandRMI.h"
#include "FullLog.h"
#include "SmartPtr.h"
#include "replication/SerialScatterGather.h"
#include "replication/SinkConnector.h"
#include "support/ConferenceServer.h"

namespace {

using Call = al::ConferenceCommandRMI;

bool IsAnswer(uint32_t number)
{
    switch (number) {
    case Call::kEnterSessionAnswer:
    case Call::kSendSingleHandleEvent:
    case Call::kSendDoubleHandleEvent:
    case Call::kSendSessionInformation:
    case Call::kSendRoomInformation:
    case Call::kSendServicePointInformation:
    case Call::kSendAllUsers:
    case Call::kSendUserInformation:
    case Call::kSendMemoryBlock:
    case Call::kDoDisconnect:
        return true;
    default:
        return false;
    }
}

// What the server's domain writes: its state once, then answers only.
class AnswerCheck : public sl::SinkConnector {
public:
    ~AnswerCheck() override { disconnect_all(); }
    uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<uint32_t, uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(Package& package) override
    {
        if (package->mFirstFlag) {
            if (mStates++ > 0) {
                __builtin_trap();
            }
            return;
        }
        uint8_t id[6];
        if (!package->ReadBytes(id, sizeof(id)) || id[0] || id[1] || id[2] || id[3] || id[4] ||
            id[5] == 0 || !IsAnswer(id[5] - 1u)) {
            __builtin_trap();
        }
    }

private:
    int mStates = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    al::test::ConferenceSession session("11223350", "--serverName \"fuzz\"", [](const std::string&) {});
    al::test::ConferenceParticipant participant(1, std::make_unique<al::test::ConferenceServerDomain>());
    session.Add(participant);
    AnswerCheck check;
    al::test::ConferenceServerDomain& domain = participant.mDomain;
    if (domain.ConnectSink(domain.GetPort(), check) != hx::NoError) {
        __builtin_trap();
    }
    // The participant's state first, as a connection delivers it.
    hx::smart_ptr::Ptr<sl::SerialScatterGather> state(new sl::SerialScatterGather());
    state->mFirstFlag = true;
    domain.WriteEvent(state);
    while (size >= 3) {
        const size_t length = std::min<size_t>(size - 3, data[1] | size_t{data[2]} << 8);
        hx::smart_ptr::Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather());
        package->WriteBytes(data + 3, static_cast<uint32_t>(length));
        package->mFirstFlag = (data[0] & 1) != 0;
        domain.WriteEvent(package);
        session.Drain();
        data += 3 + length;
        size -= 3 + length;
    }
    session.Remove(participant);
    domain.DisconnectAll(domain.GetPort());
    return 0;
}
