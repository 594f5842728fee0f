#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "support/TestSinks.h"
#include "stack/BottomStack.h"
#include "stack/StackTestSupport.h"

namespace stack_properties_test {

using sl::ControlConnector;
using sl::test::FiguresLayer;
using sl::test::PassLayer;
using sl::test::ScriptedLayer;
using sl::test::SealedLayer;
using sl::test::SignalRecorder;
using Bytes = std::vector<unsigned char>;

using PropertiesTest = sl::test::StackFixture<>;

// The session parameters as the authentication layer raises them.
const std::string kSessionParameters =
    "--pwdDevKey \"0A1B2C\" --netLayerCryptoKey \"00112233445566778899AABBCCDDEEFF\" "
    "--netLayerIV \"0102030405060708\" --pwdSalt \"A0B1\" --passwordRequired \"1\"";

// ---- the password parameters

TEST_F(PropertiesTest, SessionParametersAreKeptAndPublishedWithoutKeyMaterial)
{
    SignalRecorder signals;
    signals.Attach(stack());
    hx::test::LogCapture log;
    std::string text = "--SessionId \"12345678\" " + kSessionParameters;
    EXPECT_EQ(Layer().ReportProperties(text), hx::NoError);
    EXPECT_EQ(stack().mConnectionSettings.pwd_dev_key, (Bytes{0x0A, 0x1B, 0x2C}));
    EXPECT_EQ(stack().mConnectionSettings.pwd_salt, (Bytes{0xA0, 0xB1}));
    EXPECT_TRUE(stack().mConnectionSettings.password_required);
    EXPECT_EQ(signals.Seen(), std::vector<std::string>{"property --SessionId \"12345678\" --passwordRequired \"1\""});
    EXPECT_EQ(text, "--SessionId \"12345678\" " + kSessionParameters) << "the layers' text is not changed";
    EXPECT_EQ(log.count(), 0);
}

TEST_F(PropertiesTest, PasswordRequiredFollowsTheLastReadableValue)
{
    struct Case {
        bool before;
        const char* text;
        bool after;
    };
    const Case cases[] = {
        {false, "--passwordRequired 1", true},
        {true, "--passwordRequired 0", false},
        {true, "--SessionId 4", true},
        {false, "--passwordRequired 0 --passwordRequired 1", true},
        {true, "--passwordRequired 1 --passwordRequired \"0\"", false},
        {true, "--passwordRequired yes", true},
        {false, "--passwordRequired 7", true},
    };
    for (const Case& c : cases) {
        stack().mConnectionSettings.password_required = c.before;
        stack().processProperties(c.text);
        EXPECT_EQ(stack().mConnectionSettings.password_required, c.after) << c.text;
    }
}

TEST_F(PropertiesTest, KeyTextsAreReadTwoDigitsAByte)
{
    struct Case {
        const char* text;
        Bytes key;
        int logLines;
    };
    const Bytes stored{0xEE};
    const Case cases[] = {
        {"--pwdDevKey \"00FF7f\"", {0x00, 0xFF, 0x7F}, 0},
        {"--pwdDevKey \"abCD\"", {0xAB, 0xCD}, 0},
        {"--pwdDevKey \"ABC\"", {0xAB}, 0},
        {"--pwdDevKey \"A\"", {}, 0},
        {"--pwdDevKey \"\"", stored, 0},
        {"--pwdDevKey", stored, 0},
        {"--pwdSalt \"01\"", stored, 0},
        {"--pwdDevKey \"01\" --pwdDevKey \"02\"", {0x02}, 0},
        {"--pwdDevKey \"0G12\"", stored, 1},
        {"--pwdDevKey \"-1\"", stored, 1},
        {"--pwdDevKey \"0x12\"", stored, 1},
    };
    for (const Case& c : cases) {
        stack().mConnectionSettings.pwd_dev_key = stored;
        hx::test::LogCapture log;
        stack().processProperties(c.text);
        EXPECT_EQ(stack().mConnectionSettings.pwd_dev_key, c.key) << c.text;
        ASSERT_EQ(log.count(), c.logLines) << c.text;
        if (c.logLines > 0) {
            EXPECT_NE(log.last().find("the value of pwdDevKey is no hexadecimal text"), std::string::npos);
            EXPECT_EQ(log.last().find(std::string(c.text).substr(12, 4)), std::string::npos) << "no key text logged";
        }
    }
}

TEST_F(PropertiesTest, OptionsOfOtherReceiversChangeNothingAndAreStillPublished)
{
    stack().mConnectionSettings.pwd_dev_key = {1};
    stack().mConnectionSettings.pwd_salt = {2};
    stack().mConnectionSettings.password_required = true;
    SignalRecorder signals;
    signals.Attach(stack());
    std::string text = "--netLayerIV \"0102\" --SessionId \"1\" --certificateFile \"/tmp/a b.pem\"";
    Layer().ReportProperties(text);
    EXPECT_EQ(stack().mConnectionSettings.pwd_dev_key, Bytes{1});
    EXPECT_EQ(stack().mConnectionSettings.pwd_salt, Bytes{2});
    EXPECT_TRUE(stack().mConnectionSettings.password_required);
    EXPECT_EQ(signals.Seen(),
              std::vector<std::string>{"property --SessionId \"1\" --certificateFile \"/tmp/a b.pem\""});
}

TEST_F(PropertiesTest, OwnersStringEntersAtTheBottomAndEndsInTheFrame)
{
    SignalRecorder signals;
    signals.Attach(stack());
    std::string text = "--passwordRequired 1";
    stack().SetProperties(text);
    EXPECT_TRUE(stack().mConnectionSettings.password_required);
    EXPECT_EQ(signals.Seen(), std::vector<std::string>{"property --passwordRequired 1"});
    std::string query = "kept";
    stack().GetProperties(query);
    EXPECT_EQ(query, "kept");
}

using SealedStackTest = sl::test::StackFixture<SealedLayer>;

TEST_F(SealedStackTest, StackWhoseBottomTakesNoPropertiesIgnoresTheOwnersStrings)
{
    SignalRecorder signals;
    signals.Attach(stack());
    std::string text = "--passwordRequired 1";
    stack().SetProperties(text);
    EXPECT_FALSE(stack().mConnectionSettings.password_required);
    EXPECT_TRUE(signals.Seen().empty());
    std::string query = "as it was";
    stack().GetProperties(query);
    EXPECT_EQ(query, "as it was");
}

// ---- time-outs

TEST(StackTimeOutTest, SettersReachEveryLevelAndGettersReadTheFramesOwn)
{
    using Chain = PassLayer<ScriptedLayer>;
    hx::smart_ptr::Ptr<sl::BottomStack<Chain>> stack(new sl::BottomStack<Chain>());
    EXPECT_EQ(stack->GetMinTimeOut(), 50);
    EXPECT_EQ(stack->GetMaxTimeOut(), 180000);
    stack->SetMaxTimeOut(5000);
    stack->SetMinTimeOut(9000);
    EXPECT_EQ(stack->GetMaxTimeOut(), 5000);
    EXPECT_EQ(stack->GetMinTimeOut(), 9000) << "taken as given";
    const auto& top = static_cast<const sl::TransportStackPolicy<Chain>&>(*stack);
    const auto& pass = static_cast<const sl::TransportStackPolicy<ScriptedLayer>&>(*stack);
    const auto& bottom = static_cast<const sl::TransportStackPolicy<sl::TransportStackPolicyTerminator>&>(*stack);
    for (const auto* level : {&top.mMaxTimeOut, &pass.mMaxTimeOut, &bottom.mMaxTimeOut}) {
        EXPECT_EQ(level->load(), 5000);
    }
    for (const auto* level : {&top.mMinTimeOut, &pass.mMinTimeOut, &bottom.mMinTimeOut}) {
        EXPECT_EQ(level->load(), 9000);
    }
}

// ---- bandwidth and latency

using FiguresStackTest = sl::test::StackFixture<FiguresLayer<ScriptedLayer>>;

ControlConnector::Bandwidth Record(int32_t out, int32_t outReliability, int32_t in, int32_t inReliability)
{
    return {{out, outReliability}, {in, inReliability}};
}

class BandwidthTest : public FiguresStackTest {
public:
    FiguresLayer<ScriptedLayer>& Figures() { return static_cast<FiguresLayer<ScriptedLayer>&>(stack()); }
    // The stack's clock reads this many milliseconds.
    void At(uint64_t ms) { sl::test::gClockNow = ms; }
};

TEST_F(BandwidthTest, FiguresComeFromThePropertyTextWithDefaultsForWhatIsMissing)
{
    struct Case {
        const char* figures;
        ControlConnector::Bandwidth bandwidth;
        int32_t latency;
    };
    const Case cases[] = {
        {"", Record(40000, 0, 40000, 0), 250},
        {" --SetOutBandwidth 1 52000 950 --SetInBandwidth 61000 1000 --LatencyInMs 40", Record(52000, 950, 61000, 1000),
         40},
        {" --SetInBandwidth 61000 1000", Record(40000, 0, 61000, 1000), 250},
        {" --SetOutBandwidth 0 52000", Record(52000, -1, 40000, 0), 250},
        {" --SetOutBandwidth 2 52000 950 --LatencyInMs x", Record(40000, 0, 40000, 0), 250},
        {" --LatencyInMs 10 --LatencyInMs 20", Record(40000, 0, 40000, 0), 20},
    };
    uint64_t now = 10000;
    for (const Case& c : cases) {
        At(now += 2000);
        Figures().mFigures = c.figures;
        EXPECT_EQ(stack().GetBandwidth(), c.bandwidth) << c.figures;
        EXPECT_EQ(stack().GetLatency(), c.latency) << c.figures;
        const auto outgoing = c.bandwidth.first;
        EXPECT_EQ(stack().GetOutgoingBandwidth(),
                  (std::pair<uint32_t, uint32_t>(static_cast<uint32_t>(outgoing.first),
                                                 static_cast<uint32_t>(outgoing.second))));
    }
}

TEST_F(BandwidthTest, FiguresAreReadAtMostOnceASecondAlsoForFrequentCallers)
{
    const std::string slow = " --SetOutBandwidth 1 1000 500";
    const std::string fast = " --SetOutBandwidth 1 9000 900";
    At(5000);
    Figures().mFigures = slow;
    EXPECT_EQ(stack().GetBandwidth().first, (ControlConnector::BandwidthPair{1000, 500}));
    Figures().mFigures = fast;
    At(5999);
    EXPECT_EQ(stack().GetBandwidth().first.first, 1000);
    At(6000);
    EXPECT_EQ(stack().GetBandwidth().first.first, 1000) << "exactly a second later is not enough";
    At(6001);
    EXPECT_EQ(stack().GetBandwidth().first.first, 9000);
    // A caller every 500 ms sees each change within a second.
    Figures().mFigures = slow;
    std::vector<int32_t> seen;
    for (uint64_t t = 6501; t <= 8501; t += 500) {
        At(t);
        seen.push_back(stack().GetBandwidth().first.first);
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{9000, 9000, 1000, 1000, 1000}));
}

TEST_F(BandwidthTest, EveryOpeningReadsTheFiguresAfresh)
{
    At(5000);
    Figures().mFigures = " --LatencyInMs 30";
    EXPECT_EQ(stack().GetLatency(), 30);
    Figures().mFigures = " --LatencyInMs 60";
    At(5010);
    EXPECT_EQ(stack().GetLatency(), 30);
    ASSERT_EQ(stack().Connect(mSettings), hx::NoError);
    EXPECT_EQ(stack().GetLatency(), 60);
    At(20);
    ASSERT_EQ(stack().Close(hx::NoError), hx::NoError);
    Layer().ReportClose(hx::NoError);
    ASSERT_EQ(stack().Listen(mSettings, 1), hx::NoError);
    Figures().mFigures = " --LatencyInMs 70";
    EXPECT_EQ(stack().GetLatency(), 70) << "even before the clock passed a second";
}

TEST_F(SealedStackTest, StackOverABottomWithoutPropertiesReportsTheDefaults)
{
    sl::test::gClockNow = 50000;
    EXPECT_EQ(stack().GetBandwidth(), Record(40000, 0, 40000, 0));
    EXPECT_EQ(stack().GetLatency(), 250);
}

// ---- statistics and peer versions

TEST_F(PropertiesTest, SentPackagesAreCountedPerLevelAndSummedAtLevelNine)
{
    stack().StartReceive(3);
    ConnectNow();
    for (int i = 0; i < 3; ++i) {
        Package package = MakePackage(3, 100, 2);
        stack().WriteEvent(package);
    }
    Package last = MakePackage(3, 50, 7);
    stack().WriteEvent(last);
    EXPECT_EQ(stack().GetSentPackets(9), (ControlConnector::Counts{4, 350}));
    EXPECT_EQ(stack().GetSentPackets(2), (ControlConnector::Counts{3, 300}));
    EXPECT_EQ(stack().GetSentPackets(7), (ControlConnector::Counts{1, 50}));
    EXPECT_EQ(stack().GetSentPackets(0), (ControlConnector::Counts{0, 0}));
    EXPECT_EQ(stack().GetScheduledPackets(9), (ControlConnector::Counts{0, 0}));
}

// A stack that every session's domains start and stop receiving on keeps
// no record of a port that went: the last holder frees it.
TEST_F(PropertiesTest, PortsStartedAndStoppedAgainKeepNoRecordOfTheirEntries)
{
    for (int session = 0; session < 5; ++session) {
        std::vector<hx::smart_ptr::Ptr<sl::TransportProperties>> records;
        for (uint16_t port : {3, 4}) {
            stack().StartReceive(port);
            stack().StartReceive(port);
            records.push_back(stack().GetPortEntry(port).second);
        }
        for (uint16_t port : {3, 4}) {
            stack().StopReceive(port);
            stack().StopReceive(port);
        }
        EXPECT_EQ(stack().GetPortCount(), 0u);
        for (const auto& record : records) {
            EXPECT_EQ(record->GetRefCount(), 1) << session;
        }
    }
}

TEST_F(PropertiesTest, PeerVersionIsTheAnnouncedEntryOrUndefined)
{
    const sl::ClassVersion announced(sl::ClassVersion::SERIAL_CLASS, "class A", "$Revision: 1.4 $",
                                     "$Revision: 1.2 $");
    EXPECT_EQ(stack().GetPeerVersion("class A").mType, sl::ClassVersion::UNDEFINED);
    stack().mPeerVersions.push_back(announced);
    const sl::ClassVersion found = stack().GetPeerVersion("class A");
    EXPECT_EQ(found.mClassId, announced.mClassId);
    EXPECT_EQ(found.mVersion, announced.mVersion);
    EXPECT_EQ(found.mCompatibleVersion, announced.mCompatibleVersion);
    EXPECT_EQ(found.mType, sl::ClassVersion::SERIAL_CLASS);
    EXPECT_EQ(stack().GetPeerVersion("class B").mType, sl::ClassVersion::UNDEFINED);
}

TEST_F(PropertiesTest, ListenAddressIsEmptyBeforeTheFirstListen)
{
    std::string address = "stale";
    stack().GetListenAddress(address);
    EXPECT_EQ(address, "");
}

// ---- description

using Six = PassLayer<PassLayer<PassLayer<PassLayer<PassLayer<SealedLayer>>>>>;
using DescriptionTest = sl::test::StackFixture<Six>;

TEST_F(DescriptionTest, DescriptionNamesLayersSourcesSinksThenTheBottomLayer)
{
    sl::test::RecordingSink first;
    sl::test::RecordingSink second;
    ASSERT_EQ(stack().ConnectSink(4, first), hx::NoError);
    ASSERT_EQ(stack().ConnectSink(5, second), hx::NoError);
    stack().StartReceive(3);
    std::ostringstream description;
    description << *static_cast<ControlConnector*>(&stack());
    EXPECT_EQ(description.str(),
              "BottomStack consists of 6 layers.\n"
              "  currently connected with 1 sources and 2 sinks.\n"
              "\n NetworkLayer\n");
}

TEST_F(PropertiesTest, DescriptionNumbersFollowTheStreamsBase)
{
    for (int i = 0; i < 12; ++i) {
        stack().StartReceive(3);
    }
    std::ostringstream description;
    description << std::hex;
    stack().Print(description);
    EXPECT_EQ(description.str(),
              "BottomStack consists of 1 layers.\n"
              "  currently connected with c sources and 0 sinks.\n"
              "\n ScriptedLayer\n");
}

}  // namespace stack_properties_test
