#include "system_capabilities/CapabilitiesRMI.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "reflection/ClassVersion.h"
#include "support/MessageTestSupport.h"
#include "support/ReflectedObjects.h"
#include "reflection/SerializationContext.h"
#include "support/TestSinks.h"
#include "reflection/XmlMessage.h"
#include "io/Path.h"

namespace {

using hx::Rect;
using hx::smart_ptr::Ptr;
using service::system_capabilities::CapabilitiesRMI;
using service::system_capabilities::ConfigurationConstants;
using service::system_capabilities::SessionChangeReason;

TEST(CapabilitiesRMIDescription, NamesTheClassAsPeersSeeIt)
{
    const sl::TypeInfo* type = CapabilitiesRMI::GetStaticTypeInfo();
    EXPECT_EQ(type->mXmlName, "Capabilities");
    EXPECT_EQ(type->GetCppName(), "service::system_capabilities::CapabilitiesRMI");
    EXPECT_EQ(type->mTraits, sl::TypeInfo::IS_CLASS);
    EXPECT_EQ(type->mTransportClass, 9);
    EXPECT_EQ(type->mBaseClass, sl::IExternizable::GetStaticTypeInfo());
    EXPECT_EQ(type->mCustomTraits, (std::map<std::string, uint32_t>{{"IEX_BEHAVIOUR_TRAIT", 4}}));
    ASSERT_NE(type->mClassVersion, nullptr);
    EXPECT_EQ(type->mClassVersion->mType, sl::ClassVersion::REFLECTED_CLASS);
    EXPECT_EQ(type->mClassVersion->mClassId, sl::ClassVersion::ClassIdOf("CapabilitiesRMI"));
    EXPECT_EQ(type->mClassVersion->GetVersion(), "1.29");
    EXPECT_EQ(type->mClassVersion->GetCompatibleVersion(), "1.29");
    EXPECT_EQ(CapabilitiesRMI().InitTypeInfo(), type);
}

TEST(CapabilitiesRMIDescription, ListsItsMethodsInOrderWithTheirKinds)
{
    struct Row {
        const char* name;
        int32_t kind;
        std::vector<std::string> arguments;
    };
    const Row rows[] = {
        {"OnResolutionChangedEvent", 1, {"sl:array[sl:Rect]"}},
        {"OnLogonSessionStateChangedEvent", 1, {"xs:int"}},
        {"OnUsageUpdateEvent", 1, {"xs:long", "xs:long", "xs:int", "xs:int"}},
        {"OnUpdatePeriodChangedEvent", 1, {"xs:int"}},
        {"SetUpdatePeriodRequest", 2, {"xs:int"}},
    };
    const sl::TypeInfo* type = CapabilitiesRMI::GetStaticTypeInfo();
    ASSERT_EQ(type->mMethodList.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const sl::MethodInfo* method = type->mMethodList[i];
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(method->mName, rows[i].name);
        EXPECT_EQ(method->mAttributes, rows[i].kind);
        std::vector<std::string> arguments;
        for (const sl::TypeInfo* argument : method->mSignature->mArgumentTypes) {
            arguments.push_back(argument->mXmlName);
        }
        EXPECT_EQ(arguments, rows[i].arguments);
        EXPECT_EQ(method->mSignature->mResultType->mXmlName, "xs:void");
    }
}

TEST(CapabilitiesRMIDescription, ListsItsPropertiesInOrderWithTypesAndTraits)
{
    struct Row {
        const char* name;
        const char* xmlName;
        uint32_t traits;
    };
    const Row rows[] = {
        {"mUserName", "xs:string", 1},
        {"mHostName", "xs:string", 1},
        {"mMonitors", "sl:array[sl:Rect]", 32},
        {"mSessionState", "xs:int", 0x401},
        {"mRunsAsService", "xs:boolean", 1},
        {"mRunsAsRemoteSession", "xs:boolean", 1},
        {"mProcessId", "xs:long", 1},
        {"mApplicationConfiguration", "sl:dict[xs:string,sl:array[xs:string]]", 64},
        {"mMemoryUsage", "xs:int", 1},
        {"mHandleCount", "xs:int", 1},
        {"mStartTime", "xs:dateTime", 1},
        {"mCpuUserTimeQs", "xs:long", 1},
        {"mCpuKernelTimeQs", "xs:long", 1},
        {"mUpdateIntervall", "xs:int", 1},
        {"mVurorRevision", "xs:string", 1},
        {"mVurorBuildNumber", "xs:string", 1},
        {"cSessionChangeReasonIDs", "sl:dict[xs:int,xs:string]", 8 | 256},
        {"cConfigurationConstantsNames", "sl:dict[xs:int,xs:string]", 8 | 256},
        {"CapabilitiesSingletonInstanceName", "xs:string", 1 | 128 | 256},
    };
    const sl::TypeInfo* type = CapabilitiesRMI::GetStaticTypeInfo();
    ASSERT_EQ(type->mPropertyList.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const sl::PropertyInfo* property = type->mPropertyList[i];
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(property->mName, rows[i].name);
        EXPECT_EQ(property->mType->mXmlName, rows[i].xmlName);
        EXPECT_EQ(property->mType->mTraits, rows[i].traits);
        EXPECT_EQ(property->GetComment(), "");
    }
    const std::string entry = type->mPropertyList[7]->mType->mElementType->mXmlName;
    EXPECT_EQ(entry, "xs:string,sl:array[xs:string]");
    EXPECT_EQ(type->mPropertyList[7]->mType->mElementType->mTraits, 0x802u);
    CapabilitiesRMI object;
    EXPECT_EQ(*static_cast<const std::string*>(type->mPropertyList[18]->GetValueAddress(&object)),
              "SystemCapabilities");
    using Table = std::map<int, std::string>;
    EXPECT_EQ(*static_cast<const Table* const*>(type->mPropertyList[16]->GetValueAddress(&object)),
              &service::system_capabilities::SessionChangeReason2String);
}

TEST(CapabilitiesRMIPrinters, WriteNamesAndMarkUnknownValues)
{
    struct Row {
        std::string printed;
        const char* expected;
    };
    auto print = [](auto value) {
        std::ostringstream os;
        os << value;
        return os.str();
    };
    std::ostringstream hex;
    hex << std::hex << static_cast<SessionChangeReason>(26);
    const Row rows[] = {
        {print(service::system_capabilities::WtsUnknown), "WtsUnknown"},
        {print(service::system_capabilities::WtsSessionRemoteControl), "WtsSessionRemoteControl"},
        {print(static_cast<SessionChangeReason>(12)), "unknown SessionChangeReason id (12)"},
        {hex.str(), "unknown SessionChangeReason id (1a)"},
        {print(service::system_capabilities::cCommandLine), "cCommandLine"},
        {print(service::system_capabilities::cUserDefined), "cUserDefined"},
        {print(static_cast<ConfigurationConstants>(3)), "unknown ConfigurationConstants id (3)"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.printed, row.expected);
    }
    EXPECT_EQ(service::system_capabilities::SessionChangeReason2String.size(), 10u);
    EXPECT_EQ(service::system_capabilities::ConfigurationConstants2String.size(), 2u);
}

// Counts the local signals of a capabilities object.
struct SignalCounter : hx::delegate::comfort::CallBack {
    explicit SignalCounter(CapabilitiesRMI& object)
    {
        object.mResolutionChangedSignal.connect(this, &SignalCounter::OnResolution);
        object.mLogonSessionStateChangedSignal.connect(this, &SignalCounter::OnSession);
    }
    void OnResolution() { ++resolutions; }
    void OnSession(SessionChangeReason reason) { sessions.push_back(reason); }
    int resolutions = 0;
    std::vector<SessionChangeReason> sessions;
};

TEST(CapabilitiesRMIEvents, WithoutServerTheValuesChangeAndTheSignalsFire)
{
    Ptr<CapabilitiesRMI> object(new CapabilitiesRMI());
    SignalCounter signals(*object);

    object->OnLogonSessionStateChangedEvent(service::system_capabilities::WtsUnknown);
    EXPECT_TRUE(signals.sessions.empty());
    object->OnLogonSessionStateChangedEvent(service::system_capabilities::WtsSessionLock);
    object->OnLogonSessionStateChangedEvent(service::system_capabilities::WtsSessionLock);
    EXPECT_EQ(object->mSessionState, 7);
    EXPECT_EQ(signals.sessions, std::vector<SessionChangeReason>{service::system_capabilities::WtsSessionLock});

    object->OnResolutionChangedEvent({});
    EXPECT_EQ(signals.resolutions, 0);
    object->OnResolutionChangedEvent({Rect(0, 0, 800, 600), Rect(5, 5, 5, 9)});
    EXPECT_EQ(signals.resolutions, 1);
    object->OnResolutionChangedEvent({Rect(0, 0, 800, 600), Rect(70, 1, 3, 2)});
    EXPECT_EQ(signals.resolutions, 1) << "two empty rectangles are the same";
    EXPECT_EQ(object->mMonitors[1], Rect(5, 5, 5, 9));
    hx::Rectlist region;
    object->GetVirtualDisplayRgn(region);
    EXPECT_EQ(region.size(), 2u);

    object->OnUpdatePeriodChangedEvent(0xFFFFFFFF);
    EXPECT_EQ(object->mUpdateIntervall, 0xFFFFFFFFu);
    object->SetUpdatePeriodRequest(7);
    EXPECT_EQ(object->mUpdateIntervall, 7u);

    object->OnUsageUpdateEvent(1, 2, 3, 4);
    EXPECT_EQ(object->mCpuUserTimeQs, 1u);
    EXPECT_EQ(object->mCpuKernelTimeQs, 2u);
    EXPECT_EQ(object->mMemoryUsage, 3u);
    EXPECT_EQ(object->mHandleCount, 4u);
    EXPECT_EQ(signals.resolutions, 1);
    EXPECT_EQ(signals.sessions.size(), 1u);
}

TEST(CapabilitiesRMIEvents, ANewObjectPublishesOnlyItsCommandLine)
{
    hx::io::Path::mCommandLineArgs = "client --verbose";
    Ptr<CapabilitiesRMI> object(new CapabilitiesRMI());
    hx::io::Path::mCommandLineArgs.clear();
    const CapabilitiesRMI::ApplicationConfiguration expected = {{"cCommandLine", {"client --verbose"}}};
    EXPECT_EQ(object->mApplicationConfiguration, expected);
    EXPECT_EQ(object->mUpdateIntervall, 0xFFFFFFFFu);
    EXPECT_EQ(object->mSessionState, service::system_capabilities::WtsUnknown);
    EXPECT_TRUE(object->mMonitors.empty());
    hx::Rectlist region;
    region.push_back(Rect(1, 1, 2, 2));
    object->GetVirtualDisplayRgn(region);
    EXPECT_TRUE(region.empty());
}

// An object published on a server with one recording subscriber.
class CapabilitiesSendTest : public ::testing::Test {
protected:
    CapabilitiesSendTest() : mServer("node/"), mObject(new CapabilitiesRMI())
    {
        mServer->ConnectSink(0, mSink);
        mObject->SetPath(CapabilitiesRMI::CapabilitiesSingletonInstanceName);
        mServer.Publish(mObject.get());
        sl::test::AddSubscriber(*mObject, mSink.mSinkId);
    }
    ~CapabilitiesSendTest() override
    {
        mServer->RemoveObject(mObject.get());
        mServer->DisconnectAll(0);
    }
    std::string LastText() const { return sl::test::PacketText(*mSink.Packages().back()); }

    sl::test::TestServer mServer;
    sl::test::RecordingSink mSink;
    Ptr<CapabilitiesRMI> mObject;
};

TEST_F(CapabilitiesSendTest, ChangesGoToTheSubscribersOnce)
{
    mObject->OnLogonSessionStateChangedEvent(service::system_capabilities::WtsSessionLock);
    ASSERT_EQ(mSink.Count(), 1u);
    EXPECT_NE(LastText().find("OnLogonSessionStateChangedEvent"), std::string::npos) << LastText();
    mObject->OnLogonSessionStateChangedEvent(service::system_capabilities::WtsSessionLock);
    EXPECT_EQ(mSink.Count(), 1u);

    mObject->OnResolutionChangedEvent({Rect(0, 0, 1440, 900)});
    ASSERT_EQ(mSink.Count(), 2u);
    EXPECT_NE(LastText().find("sl:array[sl:Rect]"), std::string::npos) << LastText();
    EXPECT_TRUE(sl::test::XmlLintAccepts(LastText()));
}

TEST_F(CapabilitiesSendTest, UsageIsSentEvenWhenUnchanged)
{
    mObject->OnUsageUpdateEvent(0, 0, 0, 0);
    mObject->OnUsageUpdateEvent(0, 0, 0, 0);
    EXPECT_EQ(mSink.Count(), 2u);
}

TEST_F(CapabilitiesSendTest, APeriodIsNotEchoedToThePeerThatAskedForIt)
{
    sl::SerializationContext* context = sl::SerializationContext::GetSerializationContext();
    context->mSenders.push_back(mSink.mSinkId);
    mObject->OnUpdatePeriodChangedEvent(20);
    context->mSenders.pop_back();
    EXPECT_EQ(mSink.Count(), 0u);
    EXPECT_EQ(mObject->mUpdateIntervall, 20u);

    mObject->OnUpdatePeriodChangedEvent(30);
    EXPECT_EQ(mSink.Count(), 1u);
    mObject->OnUpdatePeriodChangedEvent(30);
    EXPECT_EQ(mSink.Count(), 1u);
}

// A peer that subscribes while an event goes out is given the full state,
// and the event reaches only the peers subscribed before: unless the state
// holds the change by then, that peer keeps the old value for good.
TEST_F(CapabilitiesSendTest, EachChangeIsPublishedBeforeItsEventGoesOut)
{
    constexpr SessionChangeReason kLock = service::system_capabilities::WtsSessionLock;
    struct Case {
        const char* event;
        std::function<void(CapabilitiesRMI&)> change;
        std::function<bool(const CapabilitiesRMI&)> published;
    };
    const Case cases[] = {
        {"usage", [](CapabilitiesRMI& o) { o.OnUsageUpdateEvent(1, 2, 3, 4); },
         [](const CapabilitiesRMI& o) { return o.mMemoryUsage == 3; }},
        {"session", [](CapabilitiesRMI& o) { o.OnLogonSessionStateChangedEvent(kLock); },
         [](const CapabilitiesRMI& o) { return o.mSessionState == kLock; }},
        {"resolution", [](CapabilitiesRMI& o) { o.OnResolutionChangedEvent({Rect(0, 0, 640, 480)}); },
         [](const CapabilitiesRMI& o) { return o.mMonitors == std::vector<Rect>{Rect(0, 0, 640, 480)}; }},
        {"period", [](CapabilitiesRMI& o) { o.OnUpdatePeriodChangedEvent(20); },
         [](const CapabilitiesRMI& o) { return o.mUpdateIntervall == 20; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        int sent = 0;
        bool publishedWhenSent = false;
        mSink.mOnWrite = [&](auto&) {
            ++sent;
            publishedWhenSent = c.published(*mObject);
        };
        c.change(*mObject);
        EXPECT_EQ(sent, 1);
        EXPECT_TRUE(publishedWhenSent);
    }
    mSink.mOnWrite = nullptr;
}

// Events travel from the original to its images. A subscriber that sends
// one to the original must neither change what it publishes nor reach the
// other subscribers through it; its request still counts.
TEST_F(CapabilitiesSendTest, TheOriginalTakesNoEventsFromAPeer)
{
    struct Case {
        const char* call;
        bool changes;
    };
    const Case cases[] = {
        {"<Cmd ref=\"SystemCapabilities\" foo=\"OnResolutionChangedEvent\">"
         "<Val type=\"sl:array[sl:Rect]\" arraySize=\"1\" isComplex=\"true\"><Val type=\"sl:Rect\" "
         "isComplex=\"true\"><Val type=\"sl:array[xs:int]\" arraySize=\"4\">0,0,640,480</Val></Val></Val></Cmd>",
         false},
        {"<Cmd ref=\"SystemCapabilities\" foo=\"OnLogonSessionStateChangedEvent\"><Val val=\"7\"/></Cmd>", false},
        {"<Cmd ref=\"SystemCapabilities\" foo=\"OnUsageUpdateEvent\"><Val type=\"xs:long\" val=\"1\"/>"
         "<Val type=\"xs:long\" val=\"2\"/><Val val=\"3\"/><Val val=\"4\"/></Cmd>",
         false},
        {"<Cmd ref=\"SystemCapabilities\" foo=\"OnUpdatePeriodChangedEvent\"><Val val=\"20\"/></Cmd>", false},
        {"<Cmd ref=\"SystemCapabilities\" foo=\"SetUpdatePeriodRequest\"><Val val=\"30\"/></Cmd>", true},
    };
    const auto state = [this] {
        return std::make_tuple(mObject->mMonitors, mObject->mSessionState, mObject->mCpuUserTimeQs,
                               mObject->mCpuKernelTimeQs, mObject->mMemoryUsage, mObject->mHandleCount,
                               mObject->mUpdateIntervall);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const auto before = state();
        Ptr<sl::SerialScatterGather> package = sl::test::PacketFromText(std::string("<Msg>") + c.call + "</Msg>");
        package->mSenderId = mSink.mSinkId;
        mServer->WriteEvent(package);
        EXPECT_EQ(state() != before, c.changes);
        EXPECT_EQ(mSink.Count(), 0u) << "nothing goes back out";
    }
    EXPECT_EQ(mObject->mUpdateIntervall, 30u);
}

TEST(CapabilitiesRMIRecord, RoundTripsEqualThroughXml)
{
    Ptr<CapabilitiesRMI> written(new CapabilitiesRMI());
    written->mUserName = "ann <&> \"b\"";
    written->mMonitors = {Rect(0, 0, 1440, 900), Rect(-1280, 124, 0, 1148)};
    written->mSessionState = service::system_capabilities::WtsRemoteConnect;
    written->mRunsAsService = true;
    written->mProcessId = -5;
    written->mApplicationConfiguration.emplace("cUserDefined", std::vector<std::string>{"first"});
    written->mApplicationConfiguration.emplace("cUserDefined", std::vector<std::string>{"second", "and more"});
    written->mApplicationConfiguration.emplace("empty", std::vector<std::string>{});
    written->mMemoryUsage = 123456;
    written->mHandleCount = 0xFFFFFFFF;
    written->mStartTime.tm_year = 126;
    written->mStartTime.tm_mon = 11;
    written->mStartTime.tm_mday = 16;
    written->mStartTime.tm_hour = 13;
    written->mCpuUserTimeQs = 0xFFFFFFFFFFFFFFFFull;
    written->mCpuKernelTimeQs = 1ull << 40;
    written->mUpdateIntervall = 10;

    Ptr<sl::XmlMessage> writer(new sl::XmlMessage());
    written->Serialize(*writer);
    const std::string text = sl::test::PacketText(*writer->GetBinaryPackage());
    EXPECT_TRUE(sl::test::XmlLintAccepts(text)) << text;
    EXPECT_EQ(text.find("SystemCapabilities"), std::string::npos) << "constants are not transferred";

    Ptr<CapabilitiesRMI> read(new CapabilitiesRMI());
    read->mApplicationConfiguration.emplace("stale", std::vector<std::string>{"x"});
    Ptr<sl::XmlMessage> reader(new sl::XmlMessage(*writer->GetBinaryPackage()));
    read->Deserialize(*reader);
    ASSERT_EQ(reader->GetReadError(), hx::NoError);

    EXPECT_EQ(read->mUserName, written->mUserName);
    EXPECT_EQ(read->mHostName, written->mHostName);
    EXPECT_EQ(read->mMonitors, written->mMonitors);
    EXPECT_EQ(read->mSessionState, written->mSessionState);
    EXPECT_EQ(read->mRunsAsService, written->mRunsAsService);
    EXPECT_EQ(read->mRunsAsRemoteSession, written->mRunsAsRemoteSession);
    EXPECT_EQ(read->mProcessId, written->mProcessId);
    EXPECT_EQ(read->mApplicationConfiguration, written->mApplicationConfiguration);
    auto users = read->mApplicationConfiguration.equal_range("cUserDefined");
    ASSERT_EQ(std::distance(users.first, users.second), 2);
    EXPECT_EQ(users.first->second, std::vector<std::string>{"first"}) << "equal keys keep their order";
    EXPECT_EQ(read->mMemoryUsage, written->mMemoryUsage);
    EXPECT_EQ(read->mHandleCount, written->mHandleCount);
    EXPECT_EQ(read->mStartTime.tm_year, 126);
    EXPECT_EQ(read->mStartTime.tm_mday, 16);
    EXPECT_EQ(read->mStartTime.tm_hour, 13);
    EXPECT_EQ(read->mCpuUserTimeQs, written->mCpuUserTimeQs);
    EXPECT_EQ(read->mCpuKernelTimeQs, written->mCpuKernelTimeQs);
    EXPECT_EQ(read->mUpdateIntervall, written->mUpdateIntervall);
    EXPECT_EQ(read->mVurorRevision, written->mVurorRevision);
    EXPECT_EQ(read->mVurorBuildNumber, written->mVurorBuildNumber);
    EXPECT_TRUE(written->ISerializable::Equals(*read));
}

}  // namespace
