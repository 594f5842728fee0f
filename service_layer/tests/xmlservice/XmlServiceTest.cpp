// The XML string channel on the wire: its identity, the bytes and priority
// of a sent string, and what a receiving end does with good and bad calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "ExternalTool.h"
#include "LogCapture.h"
#include "support/LoopbackDomain.h"
#include "support/TestSinks.h"
#include "xmlservice/XmlServiceClient.h"
#include "reflection/Handle.h"

namespace {

using service_layer::XmlServiceClient;
using service_layer::XmlServiceRMI;
using XmlBytes = std::vector<uint8_t>;

constexpr varno::Handle kLeftOwn{0x05000001, 1};
constexpr varno::Handle kLeftSender{0x01000001, 7};
constexpr varno::Handle kRightOwn{0x05000002, 2};
constexpr varno::Handle kRightSender{0x01000001, 9};

void AppendWord(XmlBytes& bytes, uint32_t word)
{
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<uint8_t>(word >> shift));
    }
}

// The call's package: object 1, handle, length, text.
XmlBytes CallPackage(varno::Handle sender, uint32_t length, const std::string& text)
{
    XmlBytes bytes{0, 0, 0, 0, 0, 1};
    AppendWord(bytes, sender.mWord0);
    AppendWord(bytes, sender.mWord1);
    AppendWord(bytes, length);
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

struct Received {
    varno::Handle own;
    varno::Handle sender;
    std::string text;
};

class ReceivedLog : public hx::delegate::comfort::CallBack {
public:
    ~ReceivedLog() { disconnect_all(); }
    void OnString(varno::Handle own, varno::Handle sender, std::string text) { mSeen.push_back({own, sender, text}); }
    std::vector<Received> mSeen;
};

// Two ends joined directly, each with the other's state; the left end's
// packages also reach mWire.
struct JoinedXmlEnds {
    explicit JoinedXmlEnds(XmlServiceRMI::ServicePrio prio = XmlServiceRMI::PRIO_HIGH)
        : left(sl::SerialDomain::DomainProperty{0}, kLeftOwn, kLeftSender, prio),
          right(sl::SerialDomain::DomainProperty{0}, kRightOwn, kRightSender, prio)
    {
        const uint16_t port = left.GetPort();
        connected = left.ConnectSink(port, wire) == hx::NoError && left.ConnectSink(port, right) == hx::NoError &&
                    right.ConnectSink(port, left) == hx::NoError;
        right.GetReceivedStringEvent().connect(&rightLog, &ReceivedLog::OnString);
        left.GetReceivedStringEvent().connect(&leftLog, &ReceivedLog::OnString);
        wire.Clear();
    }
    ~JoinedXmlEnds()
    {
        const uint16_t port = left.GetPort();
        right.DisconnectSink(port, left);
        left.DisconnectSink(port, right);
        left.DisconnectSink(port, wire);
    }
    XmlBytes LastCall() const { return sl::test::Bytes(*wire.Packages().back()); }

    sl::test::RecordingSink wire;
    XmlServiceClient left;
    XmlServiceClient right;
    ReceivedLog leftLog;
    ReceivedLog rightLog;
    bool connected = false;
};

TEST(XmlServiceTest, ClassIdIsTheCrcOfTheNameAsCrcmodComputesIt)
{
    XmlServiceClient client(sl::SerialDomain::DomainProperty{0}, kLeftOwn, kLeftSender, XmlServiceRMI::PRIO_HIGH);
    EXPECT_EQ(client.GetName(), "class XmlServiceRMI");
    EXPECT_EQ(client.GetClassId(), 0x32D2);
    EXPECT_EQ(client.GetPort(), 0x32D2);
    EXPECT_EQ(XmlServiceRMI::XmlServiceRMI_fullId.mClassId, 0x32D2);
    EXPECT_EQ(client.GetClassVersion().GetVersion(), "1.3");
    EXPECT_EQ(client.GetClassVersion().GetCompatibleVersion(), "1.0");
    EXPECT_EQ(XmlServiceRMI::CreateObject(&client), nullptr);

    const auto crc = hx::test::RunCommand(
        "/usr/bin/python3 -c \"import crcmod.predefined;"
        "print(crcmod.predefined.mkCrcFun('crc-16-usb')(b'class XmlServiceRMI'))\"");
    ASSERT_TRUE(crc.has_value()) << "python3-crcmod is missing";
    EXPECT_EQ(std::stoi(*crc), client.GetClassId());
}

TEST(XmlServiceTest, StringTravelsAsHandleLengthAndBytes)
{
    const std::vector<std::string> texts = {"<a x=\"1\"/>", "", std::string("a\0b", 3), "&<>\"'"};
    JoinedXmlEnds ends;
    ASSERT_TRUE(ends.connected);
    for (const std::string& text : texts) {
        ASSERT_EQ(ends.left.WriteXmlString(text), hx::NoError);
        EXPECT_EQ(ends.LastCall(), CallPackage(kLeftSender, static_cast<uint32_t>(text.size()), text));
        ASSERT_FALSE(ends.rightLog.mSeen.empty());
        const Received& got = ends.rightLog.mSeen.back();
        EXPECT_EQ(got.own, kRightOwn);
        EXPECT_EQ(got.sender, kLeftSender);
        EXPECT_EQ(got.text, text);
    }
    EXPECT_EQ(ends.rightLog.mSeen.size(), texts.size());
    EXPECT_TRUE(ends.leftLog.mSeen.empty());

    ASSERT_EQ(ends.right.WriteXmlString("back"), hx::NoError);
    ASSERT_EQ(ends.leftLog.mSeen.size(), 1u);
    EXPECT_EQ(ends.leftLog.mSeen[0].own, kLeftOwn);
    EXPECT_EQ(ends.leftLog.mSeen[0].sender, kRightSender);
}

TEST(XmlServiceTest, PriorityPicksTheTransportClassOfEveryPackage)
{
    struct Case {
        int32_t prio;
        int32_t level;
    };
    for (const Case& c : {Case{2, 0}, Case{1, 8}, Case{0, 8}, Case{7, 8}}) {
        JoinedXmlEnds ends(static_cast<XmlServiceRMI::ServicePrio>(c.prio));
        ASSERT_TRUE(ends.connected);
        ASSERT_EQ(ends.left.WriteXmlString("x"), hx::NoError);
        ASSERT_EQ(ends.wire.Count(), 1u);
        EXPECT_EQ(ends.wire.Packages().back()->GetPriority(), c.level) << "prio " << c.prio;
    }
}

TEST(XmlServiceTest, WithoutAReceiverTheStringIsRefusedAndNotKept)
{
    XmlServiceClient lonely(sl::SerialDomain::DomainProperty{0}, kLeftOwn, kLeftSender, XmlServiceRMI::PRIO_LOW);
    EXPECT_EQ(lonely.WriteXmlString("lost"), hx::sl_ConnectionClosed);
    sl::test::RecordingSink late;
    ASSERT_EQ(lonely.ConnectSink(lonely.GetPort(), late), hx::NoError);
    // The full state alone: the refused string did not wait for a receiver.
    const size_t stateOnly = late.Count();
    EXPECT_EQ(stateOnly, 1u);
    ASSERT_EQ(lonely.WriteXmlString("sent"), hx::NoError);
    EXPECT_EQ(late.Count(), stateOnly + 1);
    lonely.DisconnectSink(lonely.GetPort(), late);
}

TEST(XmlServiceTest, CallWhoseLengthRunsPastThePackageIsDroppedWithOneLine)
{
    struct Case {
        const char* what;
        XmlBytes bytes;
    };
    XmlBytes handleOnly = CallPackage(kLeftSender, 0, "");
    handleOnly.resize(handleOnly.size() - 4);
    const std::vector<Case> cases = {
        {"length one past", CallPackage(kLeftSender, 4, "abc")},
        {"length all ones", CallPackage(kLeftSender, 0xFFFFFFFF, "abc")},
        {"no length", handleOnly},
        {"half a handle", XmlBytes{0, 0, 0, 0, 0, 1, 1, 2}},
    };
    JoinedXmlEnds ends;
    ASSERT_TRUE(ends.connected);
    for (const Case& c : cases) {
        hx::test::LogCapture log;
        sl::SerialDomain::Package package = sl::test::PackageOf(c.bytes);
        ends.right.WriteEvent(package);
        EXPECT_NE(package->mError, hx::NoError) << c.what;
        EXPECT_EQ(log.count(), 1) << c.what;
        EXPECT_TRUE(ends.rightLog.mSeen.empty()) << c.what;
    }
    sl::SerialDomain::Package good = sl::test::PackageOf(CallPackage(kLeftSender, 3, "abc"));
    ends.right.WriteEvent(good);
    EXPECT_EQ(good->mError, hx::NoError);
    ASSERT_EQ(ends.rightLog.mSeen.size(), 1u);
    EXPECT_EQ(ends.rightLog.mSeen[0].text, "abc");
}

}  // namespace
