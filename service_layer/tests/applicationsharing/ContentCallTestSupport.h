#pragma once

// What one remote call of a window content puts on the wire, read from the
// package a recording sink received. Used by the content tests; it needs
// the library alone.

#include <cstdint>
#include <functional>

#include "ErrorID.h"
#include "TestSinks.h"
#include "replication/SerialScatterGather.h"
#include "session/MuxFrame.h"

namespace service_layer::test {

struct SentCall {
    hx::ErrorID result = hx::NoError;
    // Packages the sink received; the fields below describe the first.
    size_t packages = 0;
    // The object the package addresses: its first six bytes.
    uint64_t object = 0;
    int priority = -1;
    // Bit 14 of the multiplexer's channel header: the call's attribute.
    bool flagged = false;
};

// Clears sink, sends and reads what the sink received.
inline SentCall SendCall(sl::test::RecordingSink& sink, const std::function<hx::ErrorID()>& send)
{
    sink.Clear();
    SentCall sent;
    sent.result = send();
    const auto packages = sink.Packages();
    sent.packages = packages.size();
    if (packages.empty()) {
        return sent;
    }
    sl::SerialScatterGather addressed(*packages[0]);
    uint8_t id[6] = {};
    addressed.ReadBytes(id, sizeof id);
    for (uint8_t byte : id) {
        sent.object = sent.object << 8 | byte;
    }
    sl::SerialScatterGather framed(*packages[0]);
    sent.priority = framed.GetPriority();
    sl::MuxFrame mux;
    uint8_t header[2] = {0, 0};
    if (mux.Frame(framed, sl::PriorityLevel{5}) == hx::NoError && framed.ReadBytes(header, 2)) {
        sent.flagged = (header[1] & 0x40) != 0;
    }
    return sent;
}

}  // namespace service_layer::test
