#pragma once

// What one remote call of a window content puts on the wire, read from the
// package a recording sink received, and the class identity the contents of
// every store share. Used by the content tests; it needs the library alone.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "ExternalTool.h"
#include "support/TestSinks.h"
#include "reflection/ClassVersion.h"
#include "replication/Serial.h"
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

// Every content names the class registered as name: the class id, which is
// the CRC-16/USB of the name as Python's crcmod computes it, the short name
// and the class version 1.7 of a serial class.
inline void ExpectContentClass(const std::vector<const sl::Serial*>& contents, const std::string& name,
                               const std::string& shortName, uint16_t classId)
{
    const auto crc = hx::test::Crcmod("crc-16-usb", std::vector<uint8_t>(name.begin(), name.end()), {0, name.size()});
    ASSERT_TRUE(crc && crc->size() == 1) << "python3-crcmod is needed (scripts/setup.sh installs it)";
    EXPECT_EQ((*crc)[0], classId);
    for (const sl::Serial* content : contents) {
        EXPECT_EQ(content->GetClassId(), classId);
        EXPECT_EQ(content->GetName(), shortName);
        const sl::ClassVersion& version = content->GetClassVersion();
        EXPECT_EQ(version.mClassId, classId);
        EXPECT_EQ(version.mType, sl::ClassVersion::SERIAL_CLASS);
        EXPECT_EQ(version.GetVersion(), "1.7");
        EXPECT_EQ(version.GetCompatibleVersion(), "1.7");
    }
    EXPECT_EQ(sl::Serial::GetClassIdList().count(name), 1u);
}

}  // namespace service_layer::test
