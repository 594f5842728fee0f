// The session component's fixed answers, one-request forwarders,
// properties and connect string, the requests checked at the server's end
// and by a reader of the payload table written with Python's struct alone.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ComponentTestSupport.h"
#include "facade/EventIds.h"
#include "facade/GlobalProperties.h"
#include "support/LoopbackDomain.h"
#include "support/PythonRequestReader.h"
#include "support/TestSinks.h"
#include "TestSupport.h"

namespace events = varno::events;

namespace al::test {
namespace {

using varno::Handle;
using Calls = ConferenceCommandRMI;

constexpr Handle kKept{0x12, 0x34};

class StandardInterfaceFacadeTest : public ComponentPairTest {};

TEST_F(StandardInterfaceFacadeTest, FixedAnswersLeaveTheirOutArgumentsAlone)
{
    Component& c = *mA;
    Handle out = kKept;
    std::string text = "kept";
    const varno::MemoryBlock block;
    const varno::BlockInformation info;
    const std::vector<Handle> list{kKept};
    struct Row {
        const char* what;
        std::function<hx::ErrorID()> call;
        hx::ErrorID expected;
    };
    const Row rows[] = {
        {"Uninit", [&] { return c.Uninit(); }, hx::NoError},
        {"Download", [&] { return c.DownloadComponentApplicationUpdate(1, 2, 3, 4, "a", "b"); },
         hx::vuror_ServiceTypeNotSupported},
        {"Install", [&] { return c.InstallComponentApplicationUpdate("a", "b"); }, hx::vuror_ServiceTypeNotSupported},
        {"Login", [&] { return c.ApplicationServer_Login({}, {}); }, hx::vuror_ServiceTypeNotSupported},
        {"CreateLog", [&] { return c.SessionLogging_CreateLogAndRecording("n", text); },
         hx::vuror_ServiceTypeNotSupported},
        {"StartStop", [&] { return c.SessionLogging_StartStopRecording(true); }, hx::vuror_ServiceTypeNotSupported},
        {"UserAction", [&] { return c.SessionLogging_LogUserAction({}, "x"); }, hx::vuror_ServiceTypeNotSupported},
        {"Comment", [&] { return c.SessionLogging_LogSessionComment("a", "b", 1); },
         hx::vuror_ServiceTypeNotSupported},
        {"FileTransfer", [&] { return c.SessionLogging_LogFileTransfer({}, {}, info, hx::NoError); },
         hx::vuror_ServiceTypeNotSupported},
        {"Xml", [&] { return c.SessionLogging_LogXmlString("<a/>"); }, hx::vuror_ServiceTypeNotSupported},
        {"CreateData", [&] { return c.BlockServices_CreateDataBlock(kKept, kKept, block, info, out); },
         hx::vuror_NotImplemented},
        {"CreateDirectory", [&] { return c.BlockServices_CreateDirectoryBlock(kKept, kKept, info, out); },
         hx::vuror_NotImplemented},
        {"CreateLink", [&] { return c.BlockServices_CreateLinkBlock(kKept, kKept, kKept, info, out); },
         hx::vuror_NotImplemented},
        {"Delete", [&] { return c.BlockServices_DeleteBlock(kKept, kKept); }, hx::vuror_NotImplemented},
        {"DeleteBatch", [&] { return c.BlockServices_DeleteBlockBatch(kKept, list, out); }, hx::vuror_NotImplemented},
        {"InfoBatch", [&] { return c.BlockServices_QueryBlockBatchInfo(kKept, list, out); },
         hx::vuror_NotImplemented},
        {"DataBatch", [&] { return c.BlockServices_QueryBlockBatchData(kKept, list, out); },
         hx::vuror_NotImplemented},
        {"Change", [&] { return c.BlockServices_ChangeDataBlockData(kKept, kKept, block); }, hx::vuror_NotImplemented},
        {"Move", [&] { return c.BlockServices_MoveBlock(kKept, kKept, kKept); }, hx::vuror_NotImplemented},
        {"MoveBatch", [&] { return c.BlockServices_MoveBlockBatch(kKept, list, kKept, out); },
         hx::vuror_NotImplemented},
        {"Duplicate", [&] { return c.BlockServices_DuplicateBlock(kKept, kKept, kKept, out); },
         hx::vuror_NotImplemented},
        {"DuplicateBatch", [&] { return c.BlockServices_DuplicateBlockBatch(kKept, list, kKept, out); },
         hx::vuror_NotImplemented},
        {"Lock", [&] { return c.BlockServices_LockBlock(kKept, kKept); }, hx::vuror_NotImplemented},
        {"LockBatch", [&] { return c.BlockServices_LockBlockBatch(kKept, list, out); }, hx::vuror_NotImplemented},
        {"Unlock", [&] { return c.BlockServices_UnlockBlock(kKept, kKept); }, hx::vuror_NotImplemented},
        {"UnlockBatch", [&] { return c.BlockServices_UnlockBlockBatch(kKept, list, out); },
         hx::vuror_NotImplemented},
        {"Replacement", [&] { return c.ApplicationManagement_SetWindowReplacement(kKept, "r"); },
         hx::vuror_NotImplemented},
        {"TuningOn", [&] { return c.ApplicationManagement_SystemSettingTuningOn(3); }, hx::NoError},
        {"TuningOff", [&] { return c.ApplicationManagement_SystemSettingTuningOff(); }, hx::NoError},
    };
    BindServerEnd();
    for (const Row& row : rows) {
        EXPECT_EQ(row.call(), row.expected) << row.what;
        EXPECT_EQ(out, kKept) << row.what;
        EXPECT_EQ(text, "kept") << row.what;
    }
    Step(8);
    EXPECT_EQ(mServerEnd.mRequests.Count(), 0u);
    EXPECT_FALSE(c.GetInternalAppServerConnector());
    EXPECT_FALSE(c.GetInternalAppServerConnector());
}

TEST_F(StandardInterfaceFacadeTest, ForwardersSendOneRequestEachAsThePythonReaderDecodesIt)
{
    BindServerEnd();
    sl::test::RecordingSink wire;
    const uint16_t port = mA->GetCommandDomain().GetPort();
    ASSERT_EQ(mA->GetCommandDomain().ConnectSink(port, wire), hx::NoError);
    const size_t before = wire.Packages().size();
    const Handle room{0x03000001, 2};
    const Handle servicePoint = ServicePoint(3);
    const Handle user{0x02000001, 9};
    const uint8_t bytes[] = {0x00, 0x41, 0xFF, 0x7F, 0x10};
    const varno::MemoryBlock message(bytes, sizeof bytes, "custom text");
    struct Row {
        std::function<hx::ErrorID()> call;
        uint32_t number;
    };
    const Row rows[] = {
        {[&] { return mA->SessionManagement_QuerySessionInformation(); }, Calls::kQuerySessionInformation},
        {[&] { return mA->RoomManagement_CloseRoom(room); }, Calls::kCloseRoom},
        {[&] { return mA->RoomManagement_QueryRoomInformation(room); }, Calls::kQueryRoomInformation},
        {[&] { return mA->ServicePointManagement_CloseServicePoint(servicePoint); }, Calls::kCloseServicePoint},
        {[&] { return mA->ServicePointManagement_QueryServicePointInformation(servicePoint); },
         Calls::kQueryServicePointInformation},
        {[&] { return mA->UserManagement_QueryAllUsers(); }, Calls::kQueryAllUsers},
        {[&] { return mA->UserManagement_QueryUserInformation(user); }, Calls::kQueryUserInformation},
        {[&] { return mA->SessionManagement_DisconnectUser(user); }, Calls::kDisconnectUser},
        {[&] { return mA->SendCustomMessage(user, message); }, Calls::kSendCustomMessage},
        {[&] {
             return mA->RoomManagement_RegisterRoomEventHandler(
                 room, events::kRoomAddressedEvent,
                 [](varno::FlatInterfaceFacade*, Handle, Handle, varno::EventId, hx::ErrorID, void*) {}, nullptr);
         },
         Calls::kRegisterRoomEventHandler},
        {[&] {
             return mA->ServicePointManagement_RegisterServicePointEventHandler(
                 servicePoint, events::kServicePointCreated,
                 [](varno::FlatInterfaceFacade*, Handle, Handle, varno::EventId, hx::ErrorID, void*) {}, nullptr);
         },
         Calls::kRegisterServicePointEventHandler},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.call(), hx::NoError) << row.number;
    }
    const std::vector<Recorded> requests = Requests(std::size(rows));
    mA->GetCommandDomain().DisconnectSink(port, wire);
    ASSERT_EQ(requests.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(requests[i].number, rows[i].number) << i;
    }
    EXPECT_EQ(requests[1].handles, std::vector<Handle>{room});
    EXPECT_EQ(requests[3].handles, std::vector<Handle>{servicePoint});
    EXPECT_EQ(requests[7].handles, std::vector<Handle>{user});
    ASSERT_EQ(requests[8].blocks.size(), 1u);
    const varno::MemoryBlock& sent = requests[8].blocks[0];
    EXPECT_EQ(sent.mText, "custom text");
    ASSERT_EQ(sent.mSize, sizeof bytes);
    EXPECT_EQ(std::memcmp(sent.mData, bytes, sizeof bytes), 0);

    const auto packages = wire.Packages();
    ASSERT_EQ(packages.size(), before + std::size(rows));
    std::vector<std::vector<uint8_t>> payloads;
    for (size_t i = before; i < packages.size(); ++i) {
        payloads.push_back(sl::test::Bytes(*packages[i]));
    }
    const auto read = ReadWithPythonReader(payloads);
    ASSERT_TRUE(read.has_value());
    std::vector<std::string> expected;
    for (const Recorded& request : requests) {
        expected.push_back(request.line);
    }
    EXPECT_EQ(*read, expected);
}

TEST_F(StandardInterfaceFacadeTest, PropertiesGoToTheirStoreByName)
{
    const std::string prefix = al::GlobalProperties::template_data_tags::PrefixPn;
    ASSERT_EQ(prefix, "special:template_data_tags:");
    EXPECT_EQ(mA->SetPropertyAsString(prefix + "$(user_name)", "Ann"), hx::NoError);
    std::string value;
    EXPECT_TRUE(mA->GetProviderProperties().GetPropertyAsString("$(user_name)", value, true));
    EXPECT_EQ(value, "Ann");
    EXPECT_FALSE(mA->GetPropertyStore()->GetPropertyAsString(prefix + "$(user_name)", value, true));
    EXPECT_EQ(mA->GetPropertyAsString(prefix + "$(user_name)", value), hx::vuror_UnknownProperty);

    EXPECT_EQ(mA->SetPropertyAsString("public:facade_probe", "x"), hx::NoError);
    EXPECT_FALSE(mA->GetPropertyStore()->GetPropertyAsString("public:facade_probe", value, true));

    EXPECT_EQ(mA->SetPropertyAsString("public_wr:facade_probe", "y"), hx::NoError);
    value.clear();
    EXPECT_EQ(mA->GetPropertyAsString("public_wr:facade_probe", value), hx::NoError);
    EXPECT_EQ(value, "y");

    EXPECT_EQ(mA->SetPropertyAsString("local_wr:facade_probe", "z"), hx::NoError);
    EXPECT_TRUE(mA->GetPropertyStore()->GetPropertyAsString("local_wr:facade_probe", value, true));
    value = "kept";
    EXPECT_EQ(mA->GetPropertyAsString("local_wr:facade_probe", value), hx::vuror_UnknownProperty);
    EXPECT_EQ(value, "kept");
    EXPECT_EQ(mA->GetPropertyAsString("public_wr:absent", value), hx::vuror_UnknownProperty);
}

TEST_F(StandardInterfaceFacadeTest, TheConnectStringIsReadIntoThePropertiesAndKept)
{
    // A fresh component holds the defaults a create or enter request starts from.
    hx::configuration::MapPropertyStore defaults;
    varno::ConnectStringConverter().InitToDefaults(defaults);
    std::string expected;
    ASSERT_TRUE(defaults.GetPropertyAsString("public:server_data:ServerNamePn", expected, true));
    std::string value = "unset";
    ASSERT_TRUE(mA->GetPropertyStore()->GetPropertyAsString("public:server_data:ServerNamePn", value, true));
    EXPECT_EQ(value, expected);
    int number = 0;
    ASSERT_TRUE(mA->GetPropertyStore()->GetPropertyAsInt("public:server_data:ServerDateYear", number, true));
    EXPECT_EQ(number, -1);

    EXPECT_EQ(mA->GetConnectionString(), "");
    const std::string text = " --SessionId \"12345678\" --serverName \"relay.example\"";
    mA->InjectConnectionString(text);
    EXPECT_EQ(mA->GetConnectionString(), text);
    ASSERT_TRUE(mA->GetPropertyStore()->GetPropertyAsString("public:server_data:ServerNamePn", value, true));
    EXPECT_EQ(value, "relay.example");
}

}  // namespace
}  // namespace al::test
