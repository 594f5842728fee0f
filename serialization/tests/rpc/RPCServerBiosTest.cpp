#include "rpc/RPCServerBios.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "rpc/IExternizableAndRpcServerContext.h"
#include "LogCapture.h"
#include "support/MessageTestSupport.h"
#include "reflection/PropertyInfo.h"
#include "rpc/RPC_Server.h"
#include "support/ReflectedObjects.h"
#include "reflection/RpcProperty.h"
#include "support/ServerPeers.h"
#include "reflection/SignatureInfo.h"
#include "support/TestSinks.h"
#include "reflection/TypeInfo.h"
#include "reflection/TypeRepository.h"
#include "reflection/XmlMessage.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::RPCServerBios;
using sl::test::CallsTo;
using sl::test::HandlingMessage;
using sl::test::RecordingSink;
using sl::test::SentCall;
using sl::test::TestServer;

TEST(RPCServerBiosTest, AFreshObjectDescribesTheProcess)
{
    RPCServerBios bios;
    EXPECT_EQ(bios.mPath, "RpcServerBios");
    EXPECT_EQ(bios.mApplicationInfo, "macOsX");
    EXPECT_EQ(bios.mVersionInformation, (std::vector<int>{2438, 0, 0, 0}));
    EXPECT_FALSE(bios.mVurorApplicationInitReady);
    EXPECT_EQ(RPCServerBios::cVurorErrorIDs, &hx::ErrorID2String());
    const struct {
        int id;
        const char* prefix;
    } prefixes[] = {{0, "c0"}, {17, "c17"}, {-2, "c-2"}};
    for (const auto& p : prefixes) {
        EXPECT_EQ(RPCServerBios::PrefixFromId(p.id), p.prefix);
    }
}

TEST(RPCServerBiosTest, TheVocabularyIsPublishedInOrder)
{
    const sl::TypeInfo* type = RPCServerBios::GetStaticTypeInfo();
    EXPECT_EQ(type->mXmlName, "RPCServerBios");
    EXPECT_EQ(type->GetCppName(), "sl::RPCServerBios");
    EXPECT_EQ(type->mCustomTraits.at(sl::IExternizable::C_BEHAVIOUR_TRAIT), 2u);
    EXPECT_EQ(type->mAnnotations.at(sl::TypeInfo::ClassDocAnnotation),
              "RPCServerBios implements basic methods, that are always supported by any RPC_Server.");
    EXPECT_EQ(type->mBaseClass, sl::IExternizable::GetStaticTypeInfo());

    const std::vector<std::pair<std::string, int32_t>> methods = {
        {"RequestNamingPrefix", 2}, {"ResponseNamingPrefix", 4}, {"RequestHasType", 2},
        {"ResponseHasType", 4},     {"RequestHasInstance", 2},   {"ResponseHasInstance", 4},
        {"Write2Log", 2},           {"Ping", 8},                 {"OnVurorApplicationInitReady", 1},
    };
    ASSERT_EQ(type->mMethodList.size(), methods.size());
    for (size_t i = 0; i < methods.size(); ++i) {
        EXPECT_EQ(type->mMethodList[i]->mName, methods[i].first);
        EXPECT_EQ(type->mMethodList[i]->mAttributes, methods[i].second) << methods[i].first;
    }
    const sl::TypeInfo* level = type->GetMethod("Write2Log")->mSignature->mArgumentTypes.at(0);
    EXPECT_EQ(level->mXmlName, "xs:int");
    EXPECT_EQ(level->GetCppName(), "enum");
    EXPECT_EQ(level->mTraits, 1025u);

    const struct {
        const char* name;
        const char* xmlName;
        const char* cppName;
        uint32_t traits;
    } properties[] = {
        {"mApplicationInfo", "xs:string", "std::string", 1},
        {"mVersionInformation", "sl:array[xs:int]", "std::vector<signed int>", 32},
        {"cVurorErrorIDs", "sl:dict[xs:int,xs:string]",
         "static const std::map<std::pair<const signed int,std::string>>*", 264},
        {"RPC_EXCEPTION", "xs:int", "static const unsigned int", 385},
        {"RPC_ERROR", "xs:int", "static const unsigned int", 385},
        {"RPC_WARNING", "xs:int", "static const unsigned int", 385},
        {"RPC_PROFILE", "xs:int", "static const unsigned int", 385},
        {"RPC_INFO", "xs:int", "static const unsigned int", 385},
        {"RPC_VERBOSE", "xs:int", "static const unsigned int", 385},
        {"BiosSingletonInstanceName", "xs:string", "static const std::string", 385},
        {"mVurorApplicationInitReady", "xs:boolean", "bool", 1},
    };
    ASSERT_EQ(type->mPropertyList.size(), std::size(properties));
    for (size_t i = 0; i < std::size(properties); ++i) {
        const sl::PropertyInfo* property = type->mPropertyList[i];
        EXPECT_EQ(property->mName, properties[i].name);
        EXPECT_EQ(property->mType->mXmlName, properties[i].xmlName) << properties[i].name;
        EXPECT_EQ(property->mType->GetCppName(), properties[i].cppName) << properties[i].name;
        EXPECT_EQ(property->mType->mTraits, properties[i].traits) << properties[i].name;
    }
    const sl::TypeInfo* table = type->mProperties.at("cVurorErrorIDs")->mType;
    ASSERT_NE(table->mElementType, nullptr);
    EXPECT_EQ(table->mElementType->mTraits, 192u);
    EXPECT_EQ(table->mElementType->mElementType->mTraits, 2050u);
    RPCServerBios bios;
    EXPECT_EQ(*static_cast<const unsigned int*>(type->mProperties.at("RPC_VERBOSE")->GetValueAddress(&bios)), 16u);
}

TEST(RPCServerBiosTest, TheErrorTableTravelsAsTheMapItPointsTo)
{
    const sl::TypeInfo* type = RPCServerBios::GetStaticTypeInfo()->mProperties.at("cVurorErrorIDs")->mType;
    Ptr<sl::XmlMessage> writer(new sl::XmlMessage());
    const std::map<int, std::string>* table = RPCServerBios::cVurorErrorIDs;
    type->mSerialize(*writer, &table);
    const std::string text = sl::test::PacketText(*writer->GetBinaryPackage());
    EXPECT_NE(text.find("sl:dict[xs:int,xs:string]"), std::string::npos);
    EXPECT_NE(text.find("sl_UnknownObject"), std::string::npos);
    EXPECT_TRUE(sl::test::XmlLintAccepts(text));

    Ptr<sl::XmlMessage> reader(new sl::XmlMessage(*sl::test::PacketFromText(text)));
    const std::map<int, std::string>* read = nullptr;
    type->mDeserialize(&read, *reader);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(*read, hx::ErrorID2String());
    delete read;

    Ptr<sl::XmlMessage> reference(new sl::XmlMessage(*sl::test::PacketFromText(
        "<Msg><Val type=\"sl:dict[xs:int,xs:string]\" isComplex=\"true\" isRef=\"true\" val=\"x\"/></Msg>")));
    read = table;
    type->mDeserialize(&read, *reference);
    EXPECT_EQ(read, nullptr);
}

TEST(RPCServerBiosTest, PeerLinesAreWrittenByLevelAsOneEscapedLine)
{
    RPCServerBios bios;
    const struct {
        int level;
        int32_t sender;
        std::string text;
        int loggedLevel;  // -1: nothing written
        std::string line;
    } cases[] = {
        {1, -2, "x", 1, "c-2:x"},
        {0, 7, "ready", 0, "c7:ready"},
        {4, 7, "ready", 4, "c7:ready"},
        {2, 7, "careful", 2, "c7:careful"},
        {8, 7, "x", -1, ""},
        {16, 7, "x", -1, ""},
        {3, -2, "x", 1, "(unknown log id 3): c-2:x"},
        {1, 3, "two\nlines", 1, "c3:two\\nlines"},
        {1, 3, std::string(5000, 'a'), 1, "c3:" + std::string(RPCServerBios::kMaxLoggedText - 3, 'a') + "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        hx::test::LogCapture log;
        {
            HandlingMessage handling(c.sender);
            bios.Write2Log(static_cast<hx::LogLevel>(c.level), c.text);
        }
        if (c.loggedLevel < 0) {
            EXPECT_EQ(log.count(), 0);
            continue;
        }
        ASSERT_EQ(log.count(), 1);
        EXPECT_EQ(log.last(), c.line);
        EXPECT_EQ(log.levels().back(), c.loggedLevel);
    }
}

TEST(RPCServerBiosTest, LogForwardingConnectsOnceAndEndsWithTheObject)
{
    hx::LogEventSignal& event = hx::FullLog::GetLogEvent();
    const auto before = event.observer().GetConnectionCount();
    {
        RPCServerBios bios;
        bios.RedirectLog(true);
        bios.RedirectLog(true);
        EXPECT_EQ(event.observer().GetConnectionCount(), before + 1);
        bios.RedirectLog(false);
        EXPECT_EQ(event.observer().GetConnectionCount(), before);
        bios.RedirectLog(true);
    }
    EXPECT_EQ(event.observer().GetConnectionCount(), before);
}

// A server "node/" with a peer sink that sends it calls and records its
// answers; every text it sends is kept for xmllint.
class BiosCallTest : public ::testing::Test {
protected:
    BiosCallTest() : mServer("node/") { mServer->ConnectSink(0, mPeer); }
    ~BiosCallTest() override
    {
        mServer->DisconnectAll(0);
        EXPECT_TRUE(mTexts.empty() || sl::test::XmlLintAccepts(mTexts));
    }

    std::vector<SentCall> Call(const std::string& commands)
    {
        mPeer.Clear();
        Ptr<sl::SerialScatterGather> package = sl::test::PacketFromText("<Msg>" + commands + "</Msg>");
        package->mSenderId = mPeer.mSinkId;
        mServer->WriteEvent(package);
        return CallsTo(mPeer, &mTexts);
    }

    TestServer mServer;
    RecordingSink mPeer;
    std::vector<std::string> mTexts;
};

TEST_F(BiosCallTest, PeersLearnTheirPrefixAndWhatIsKnownHere)
{
    mServer->GetTypeRepository()->AddType(sl::test::GadgetServer::GetStaticTypeInfo());
    const std::string sender = std::to_string(mPeer.mSinkId);
    const struct {
        const char* command;
        const char* method;
        std::vector<std::string> values;
    } cases[] = {
        {"<Cmd ref=\"RpcServerBios\" foo=\"RequestNamingPrefix\"/>", "ResponseNamingPrefix", {"c" + sender}},
        {"<Cmd ref=\"node/RpcServerBios\" foo=\"RequestHasType\"><Val type=\"xs:string\" val=\"Gadget\"/></Cmd>",
         "ResponseHasType",
         {"Gadget", "true"}},
        {"<Cmd ref=\"RpcServerBios\" foo=\"RequestHasType\"><Val type=\"xs:string\" val=\"Nothing\"/></Cmd>",
         "ResponseHasType",
         {"Nothing", "false"}},
        {"<Cmd ref=\"RpcServerBios\" foo=\"RequestHasInstance\"><Val type=\"xs:string\" val=\"NameResolution\"/></Cmd>",
         "ResponseHasInstance",
         {"NameResolution", "NameResolution", "true"}},
        {"<Cmd ref=\"RpcServerBios\" foo=\"RequestHasInstance\"><Val type=\"xs:string\" val=\"node/x\"/></Cmd>",
         "ResponseHasInstance",
         {"node/x", "unknown object", "false"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const std::vector<SentCall> calls = Call(c.command);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].mReference, "node/RpcServerBios");
        EXPECT_EQ(calls[0].mMethod, c.method);
        EXPECT_EQ(calls[0].mValues, c.values);
    }
    EXPECT_EQ(mServer->mFailedCalls, 0u);
}

TEST_F(BiosCallTest, AnswersNeedAPackageInHandling)
{
    RPCServerBios& bios = *mServer->GetBios();
    bios.RequestNamingPrefix();
    {
        HandlingMessage handling(mPeer.mSinkId, mServer.mServer);
        sl::IExternizableAndRpcServerContext writing(&bios, true);
        bios.RequestNamingPrefix();
    }
    EXPECT_EQ(mPeer.Count(), 0u);

    // Pings change nothing and are answered by nothing. The built-in object
    // asked the peer nothing and is no image: the peer's answer and event are
    // refused, unanswered.
    const std::vector<SentCall> calls =
        Call("<Cmd ref=\"RpcServerBios\" foo=\"Ping\"/>"
             "<Cmd ref=\"RpcServerBios\" foo=\"ResponseNamingPrefix\"><Val type=\"xs:string\" val=\"c1\"/></Cmd>"
             "<Cmd ref=\"RpcServerBios\" foo=\"OnVurorApplicationInitReady\"><Val type=\"xs:boolean\" val=\"true\"/></Cmd>");
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(bios.mVurorApplicationInitReady);
    EXPECT_EQ(mServer->mFailedCalls, 2u);
    // Set locally, it holds.
    bios.OnVurorApplicationInitReady(true);
    EXPECT_TRUE(bios.mVurorApplicationInitReady);
}

TEST_F(BiosCallTest, PeersCannotWriteTheBuiltInTables)
{
    RPCServerBios& bios = *mServer->GetBios();
    const std::map<int, std::string>* const table = RPCServerBios::cVurorErrorIDs;
    const size_t names = table->size();
    // The object in full, as a peer might send it, with every property.
    Ptr<sl::XmlMessage> writer(new sl::XmlMessage());
    bios.Serialize(*writer);
    std::string text = sl::test::PacketText(*writer->GetBinaryPackage());
    EXPECT_EQ(text.find("RPC_VERBOSE"), std::string::npos);
    EXPECT_EQ(text.find("sl_UnknownObject"), std::string::npos);
    Ptr<sl::XmlMessage> reader(new sl::XmlMessage(*sl::test::PacketFromText(text)));
    bios.Deserialize(*reader);
    EXPECT_EQ(RPCServerBios::cVurorErrorIDs, table);
    EXPECT_EQ(table->size(), names);
    EXPECT_EQ(RPCServerBios::BiosSingletonInstanceName, "RpcServerBios");
}

TEST_F(BiosCallTest, TheLogGoesOnlyToTheBoundPeerAndNeverBack)
{
    RPCServerBios& bios = *mServer->GetBios();
    bios.SendWrite2Log(hx::LogError, "unbound");
    EXPECT_EQ(mPeer.Count(), 0u);
    bios.mBoundChannel = mPeer.mSinkId;
    bios.SendWrite2Log(hx::LogError, "LogError:3: c7:from a peer");
    bios.SendWrite2Log(hx::LogError, "c-2:from a peer");
    EXPECT_EQ(mPeer.Count(), 0u);
    bios.SendWrite2Log(hx::LogWarning, "local line");
    const std::vector<SentCall> calls = CallsTo(mPeer, &mTexts);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].mReference, "RpcServerBios");
    EXPECT_EQ(calls[0].mMethod, "Write2Log");
    EXPECT_EQ(calls[0].mValues, (std::vector<std::string>{"2", "local line"}));
    bios.mBoundChannel = -2;
}

}  // namespace
