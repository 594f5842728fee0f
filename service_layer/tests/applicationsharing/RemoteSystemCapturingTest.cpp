#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "support/MessageTestSupport.h"
#include "reflection/RpcProperty.h"
#include "reflection/TypeInfo.h"
#include "applicationsharing/RemoteSystemCapturingClient.h"
#include "applicationsharing/RemoteSystemCapturingServer.h"

namespace {

using service_layer::RemoteSystemCapturingClient;
using service_layer::RemoteSystemCapturingRMI;
using service_layer::RemoteSystemCapturingServer;
using RegionMap = RemoteSystemCapturingRMI::RegionMap;

TEST(RemoteSystemCapturingRecordsTest, TheThreeClassesAnswerToOneNameWithTheirRoles)
{
    struct Row {
        const sl::TypeInfo* type;
        const char* fullName;
        uint32_t role;
        const sl::TypeInfo* base;
    };
    const sl::TypeInfo* rmi = RemoteSystemCapturingRMI::GetStaticTypeInfo();
    const Row rows[] = {
        {rmi, "service_layer::RemoteSystemCapturingRMI", 4, sl::IExternizable::GetStaticTypeInfo()},
        {RemoteSystemCapturingServer::GetStaticTypeInfo(), "service_layer::RemoteSystemCapturingServer", 8, rmi},
        {RemoteSystemCapturingClient::GetStaticTypeInfo(), "service_layer::RemoteSystemCapturingClient", 32, rmi},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.type->mXmlName, "RemoteSystemCapturing") << row.fullName;
        EXPECT_EQ(row.type->GetCppName(), row.fullName);
        EXPECT_EQ(row.type->mTraits, sl::TypeInfo::IS_CLASS) << row.fullName;
        EXPECT_EQ(row.type->mCustomTraits.at(sl::IExternizable::C_BEHAVIOUR_TRAIT), row.role) << row.fullName;
        EXPECT_EQ(row.type->mBaseClass, row.base) << row.fullName;
        ASSERT_TRUE(row.type->mClassVersion) << row.fullName;
        EXPECT_TRUE(row.type->mCreateClass) << row.fullName;
        EXPECT_TRUE(row.type->mPropertyList.empty()) << row.fullName;
    }
}

TEST(RemoteSystemCapturingRecordsTest, TheInterfaceHasTheNineMethodsAndTheServerAddsCreateAndDestroy)
{
    const std::pair<const char*, int32_t> nine[] = {
        {"RequestChangedWindowRegions", 2}, {"OnChangedWindowRegions", 4},
        {"RequestWindowRegionContent", 2},  {"OnWindowRegionContent", 4},
        {"RequestTriggerCapturing", 2},     {"RequestResetChangedWindowRegion", 2},
        {"RequestRegisterCapturingRegion", 2}, {"RequestResetCapturingRegion", 2},
        {"RequestResetCapturingRegions", 2},
    };
    const sl::TypeInfo* rmi = RemoteSystemCapturingRMI::GetStaticTypeInfo();
    ASSERT_EQ(rmi->mMethodList.size(), std::size(nine));
    for (size_t i = 0; i < std::size(nine); ++i) {
        EXPECT_EQ(rmi->mMethodList[i]->mName, nine[i].first);
        EXPECT_EQ(rmi->mMethodList[i]->mAttributes, nine[i].second) << nine[i].first;
    }
    const sl::TypeInfo* server = RemoteSystemCapturingServer::GetStaticTypeInfo();
    ASSERT_EQ(server->mMethodList.size(), 2u);
    EXPECT_EQ(server->mMethodList[0]->mName, "Create");
    EXPECT_TRUE(server->mMethodList[0]->mSignature->mIsStatic);
    EXPECT_EQ(server->mMethodList[0]->mSignature->mResultType->mTraits, sl::TypeInfo::IS_POINTER);
    EXPECT_EQ(server->mMethodList[0]->mSignature->mResultType->mElementType, rmi);
    EXPECT_EQ(server->mMethodList[1]->mName, "Destroy");
    EXPECT_FALSE(server->mMethodList[1]->mSignature->mIsStatic);
    EXPECT_EQ(server->GetMethod("RequestTriggerCapturing"), rmi->GetMethod("RequestTriggerCapturing"));
    EXPECT_TRUE(RemoteSystemCapturingClient::GetStaticTypeInfo()->mMethodList.empty());

    const sl::TypeInfo* map = sl::RpcProperty<RegionMap>::GetStaticTypeInfo();
    EXPECT_EQ(map->mXmlName, "sl:dict[xs:int,sl:Region]");
    EXPECT_EQ(map->mTraits, sl::TypeInfo::IS_ASSOCIATED_ARRAY);
    EXPECT_EQ(map->mElementType->mXmlName, "xs:int,sl:Region");
    EXPECT_EQ(map->mElementType->mTraits, 0x802u);
    const sl::TypeInfo* first = map->mElementType->mPropertyList.at(0)->mType;
    EXPECT_EQ(first->mTraits, 0x81u);
    EXPECT_EQ(first->GetCppName(), "const unsigned int");
}

TEST(RemoteSystemCapturingRecordsTest, MapsTravelInKeyOrderAndTheFirstOfARepeatedKeyWins)
{
    RegionMap empty;
    std::string text;
    RegionMap read{{1, hx::Region(hx::Rect(0, 0, 1, 1))}};
    EXPECT_EQ(sl::test::RoundTripInto(empty, read, &text), hx::NoError);
    EXPECT_TRUE(read.empty());
    EXPECT_TRUE(sl::test::XmlLintAccepts(text));

    RegionMap inserted;
    inserted[9] = hx::Region(hx::Rect(0, 0, 9, 9));
    inserted[3] = hx::Region(hx::Rect(0, 0, 3, 3));
    text.clear();
    EXPECT_EQ(sl::test::RoundTripInto(inserted, read, &text), hx::NoError);
    EXPECT_EQ(read.size(), 2u);
    EXPECT_EQ(read[9].GetRgnBox(), hx::Rect(0, 0, 9, 9));
    EXPECT_LT(text.find("3"), text.find("9"));

    // The same text with the second key made 3 as well.
    std::string twice = text;
    ASSERT_NE(twice.find("val=\"9\""), std::string::npos) << text;
    twice.replace(twice.find("val=\"9\""), 7, "val=\"3\"");
    hx::smart_ptr::Ptr<sl::XmlMessage> reader(new sl::XmlMessage(*sl::test::PacketFromText(twice)));
    RegionMap repeated;
    sl::RpcProperty<RegionMap>::Deserialize(&repeated, *reader);
    EXPECT_EQ(reader->GetReadError(), hx::NoError) << twice;
    ASSERT_EQ(repeated.size(), 1u) << twice;
    EXPECT_EQ(repeated[3].GetRgnBox(), hx::Rect(0, 0, 3, 3));
}

// Every read of this clock is the whole answer time later than the one
// before: a wait ends at its first look at the clock.
uint64_t LeapingClock()
{
    static std::atomic<uint64_t> now{0};
    return now += RemoteSystemCapturingClient::kAnswerTimeoutMs;
}

class ClientWithoutServerTest : public ::testing::Test {
protected:
    void SetUp() override { mPrevious = RemoteSystemCapturingClient::SetClock(&LeapingClock); }
    void TearDown() override { RemoteSystemCapturingClient::SetClock(mPrevious); }

    RemoteSystemCapturingClient::Clock mPrevious = nullptr;
};

TEST_F(ClientWithoutServerTest, ReadingOperationsTimeOutAndRegistrationsStayLocal)
{
    hx::smart_ptr::Ptr<RemoteSystemCapturingClient> client(new RemoteSystemCapturingClient());
    hx::Region region(hx::Rect(1, 2, 3, 4));
    EXPECT_FALSE(client->GetChangedWindowRegion(region, 5));
    EXPECT_EQ(region.GetRgnBox(), hx::Rect(1, 2, 3, 4));
    EXPECT_FALSE(client->GetWindowRegionContent(hx::Region(), 5, 0, true));
    EXPECT_EQ(client->GetNumberDebugScreens(), 0);
    EXPECT_TRUE(client->HasAccessibleMonitors());

    client->RegisterCapturingRegion(5, hx::Region(hx::Rect(0, 0, 10, 10)));
    EXPECT_TRUE(client->HasCapturingRegion(5));
    client->ResetCapturingRegion(5);
    EXPECT_FALSE(client->HasCapturingRegion(5));
    client->RegisterCapturingRegion(6, hx::Region());
    client->ResetCapturingRegions();
    EXPECT_FALSE(client->HasCapturingRegion(6));
    client->TriggerCapturing();
    client->ResetChangedWindowRegion(hx::Region(), 6);

    // A late answer finds no request and is dropped.
    RegionMap late{{5, hx::Region(hx::Rect(0, 0, 2, 2))}};
    client->OnChangedWindowRegions(late);
    EXPECT_FALSE(client->GetChangedWindowRegion(region, 5));
    EXPECT_EQ(region.GetRgnBox(), hx::Rect(1, 2, 3, 4));

    std::ostringstream text;
    client->operator<<(text);
    EXPECT_NE(text.str().find("SystemCapturing::operator << not yet implemented!"), std::string::npos);
}

TEST_F(ClientWithoutServerTest, TheClientKeepsTheInterfacesEmptyRequestsAndTheServerItsEmptyAnswers)
{
    hx::smart_ptr::Ptr<RemoteSystemCapturingClient> client(new RemoteSystemCapturingClient());
    std::vector<unsigned int> ids{1, 2};
    client->RequestChangedWindowRegions(ids);
    client->RequestTriggerCapturing();
    EXPECT_FALSE(client->mRpcServer);
}

}  // namespace
