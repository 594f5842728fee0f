// The session component's connection settings: what the stack connects
// with after the session settings and the version properties, the user's
// manual way to the server, the server's string properties, and the codes
// the application sees for the stack's errors.
#include <gtest/gtest.h>

#include <string>

#include "ComponentTestSupport.h"
#include "engine/GlobalProperties.h"
#include "transport/ServerList.h"

namespace al::test::connection_settings {

using varno::ConnectionSettings;
using varno::SessionSettings;
using varno::VarnoComponent;
using Network = sl::NETWORK_SETTINGS;
using VersionData = al::GlobalProperties::version_data;
using ServerData = al::GlobalProperties::server_data;

class ConnectionSettingsTest : public ComponentPairTest {
protected:
    sl::CONNECTION_SETTINGS Finalized(const SessionSettings& settings, uint32_t flags)
    {
        mA->FinalizeInternalConnectionSettings(settings, flags);
        return mA->GetStackSettings();
    }
};

// The application's silence bound for the server connection, as the
// control layer sets it through the facade before each attempt.
TEST_F(ConnectionSettingsTest, TheApplicationSetsTheConnectionsSilenceBound)
{
    const std::string& name = al::GlobalProperties::internal_vuror_settings::ConnectionSilencePn;
    int value = -1;
    EXPECT_EQ(mA->GetPropertyAsInt(name, value), hx::vuror_UnknownProperty);
    EXPECT_EQ(mA->SetPropertyAsInt(name, 5000), hx::NoError);
    ASSERT_EQ(mA->GetPropertyAsInt(name, value), hx::NoError);
    EXPECT_EQ(value, 5000);
}

TEST_F(ConnectionSettingsTest, LocalVersionJoinsTheFourVersionPropertiesWithZeroForMissingOnes)
{
    EXPECT_EQ(Finalized(SessionSettings(), 0).local_version, "0.0.0.0");
    hx::configuration::PropertyStoreInterface& store = *mA->GetPropertyStore();
    store.SetPropertyAsInt(VersionData::CurrentApplicationVersionAaPn, 5, true);
    store.SetPropertyAsInt(VersionData::CurrentApplicationVersionBbPn, 2, true);
    store.SetPropertyAsInt(VersionData::CurrentApplicationVersionCcPn, 0, true);
    store.SetPropertyAsInt(VersionData::CurrentApplicationVersionDdddPn, 317, true);
    const sl::CONNECTION_SETTINGS cs = Finalized(SessionSettings(), 0);
    EXPECT_EQ(cs.local_version, "5.2.0.317");
    EXPECT_EQ(cs.system_info, "todo");
    EXPECT_EQ(cs.session_key_callback, &VarnoComponent::SessionKeyCallbackFunction);
    EXPECT_EQ(cs.encryption_key_callback, &VarnoComponent::EncryptionKeyCallbackFunction);
    EXPECT_EQ(cs.session_key_user, mA.get());
    EXPECT_EQ(cs.encryption_key_user, mA.get());
}

struct DecorationCase {
    const char* name;
    uint32_t flags;
    SessionSettings settings;
    // Expected, from a record with session id "old", predefined id "oldpre",
    // type 9, role 7, application id 11 and password "oldpw".
    std::string sessionId;
    std::string predefinedId;
    int32_t type;
    int32_t role;
    int32_t applicationId;
    std::string password;
};

SessionSettings Settings(std::string id, std::string third, std::string fourth, uint32_t marker, uint32_t app,
                         uint32_t selector)
{
    SessionSettings s;
    s.mSessionId = std::move(id);
    s.mSessionPassword = std::move(third);
    s.mLocalPassword = std::move(fourth);
    s.mApplicationIdMarker = marker;
    s.mApplicationId = app;
    s.mConnectionKind = selector;
    return s;
}

constexpr uint32_t kOwn = VarnoComponent::kOwnManufacturerId;

const DecorationCase kDecorationCases[] = {
    {"CreateWithEmptyId", 0x2, Settings("", "p3", "", 0, 0, 0), "old", "oldpre", 0, 0, 2, "p3"},
    {"CreateWithId", 0x2, Settings("123", "p3", "p4", kOwn, 77, 0), "123", "123", 2, 0, 77, "p4"},
    {"CreateSelector1", 0x2, Settings("123", "", "", kOwn, 5, 1), "123", "123", 1, 0, 5, ""},
    {"CreateSelector3", 0x20, Settings("", "", "", 1, 5, 3), "old", "oldpre", 3, 0, 2, ""},
    {"CreateSelector2KeepsType", 0x2, Settings("123", "", "", 0, 5, 2), "123", "123", 2, 0, 2, ""},
    {"CreateSelector2KeepsTypeZero", 0x20, Settings("", "", "", 0, 5, 2), "old", "oldpre", 0, 0, 2, ""},
    {"Enter", 0x41, Settings("555", "p3", "p4", kOwn, 5, 3), "555", "oldpre", 9, 2, 11, "p4"},
    {"DetectForEnter", 0x40, Settings("555", "p3", "", 0, 5, 1), "555", "oldpre", 9, 2, 11, "p3"},
    {"NoFlags", 0x4, Settings("555", "p3", "p4", kOwn, 5, 1), "old", "oldpre", 9, 7, 11, "oldpw"},
};

class DecorationTest : public ::testing::TestWithParam<DecorationCase> {};

TEST_P(DecorationTest, DecorationWritesTheFieldsItsFlagsName)
{
    const DecorationCase& c = GetParam();
    sl::CONNECTION_SETTINGS cs;
    cs.session_id = "old";
    cs.predef_session_id = "oldpre";
    cs.session_id_type = 9;
    cs.role = 7;
    cs.application_id = 11;
    cs.passwd = "oldpw";
    VarnoComponent::DecorateConnectionSettingsDetails(cs, c.settings, c.flags);
    EXPECT_EQ(cs.session_id, c.sessionId);
    EXPECT_EQ(cs.predef_session_id, c.predefinedId);
    EXPECT_EQ(cs.session_id_type, c.type);
    EXPECT_EQ(cs.role, c.role);
    EXPECT_EQ(cs.application_id, c.applicationId);
    EXPECT_EQ(cs.passwd, c.password);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecorationTest, ::testing::ValuesIn(kDecorationCases),
                         [](const ::testing::TestParamInfo<DecorationCase>& info) { return info.param.name; });

TEST_F(ConnectionSettingsTest, ManualWaysReplaceTheRecordOnlyWhenTheyChange)
{
    // Proxy: a fresh record with the proxy.
    mA->InjectToInternalConnectionSettings(ConnectionSettings{false, "proxy.example", "8080", false});
    sl::CONNECTION_SETTINGS cs = mA->GetStackSettings();
    EXPECT_EQ(cs.network_settings.access, Network::PROXY_HTTP_GET);
    EXPECT_EQ(cs.network_settings.proxy_addr, "proxy.example");
    EXPECT_EQ(cs.network_settings.proxy_port, 8080);

    // What a detection found in between stays when the same proxy comes again.
    mA->FinalizeInternalConnectionSettings(Settings("777", "", "", 0, 0, 0), 0x1);
    mA->InjectToInternalConnectionSettings(ConnectionSettings{false, "proxy.example", "8080", false});
    EXPECT_EQ(mA->GetStackSettings().session_id, "777");

    // Proxy to direct: a fresh record.
    mA->InjectToInternalConnectionSettings(ConnectionSettings{false, "", "", true});
    cs = mA->GetStackSettings();
    EXPECT_EQ(cs.network_settings.access, Network::DIRECT_CONNECTION);
    EXPECT_EQ(cs.session_id, "");
    EXPECT_FALSE(cs.network_settings.verified);

    // Direct to direct, even with other texts: nothing changes.
    mA->FinalizeInternalConnectionSettings(Settings("888", "", "", 0, 0, 0), 0x1);
    mA->InjectToInternalConnectionSettings(ConnectionSettings{false, "other", "1", true});
    EXPECT_EQ(mA->GetStackSettings().session_id, "888");

    ConnectionSettings last{true, "x", "x", false};
    EXPECT_EQ(mA->SessionManagement_GetLastConnectionSettings(last), hx::NoError);
    EXPECT_TRUE(last.mDirectConnection);
    EXPECT_TRUE(last.mAutoDetect);
    EXPECT_EQ(last.mProxyAddress, "");
    EXPECT_EQ(last.mProxyPort, "0");
}

TEST_F(ConnectionSettingsTest, LastConnectionSettingsReportTheProxy)
{
    mA->InjectToInternalConnectionSettings(ConnectionSettings{false, "10.0.0.1", " +3128x", false});
    ConnectionSettings last{false, "", "", true};
    EXPECT_EQ(mA->SessionManagement_GetLastConnectionSettings(last), hx::NoError);
    EXPECT_FALSE(last.mDirectConnection);
    EXPECT_FALSE(last.mAutoDetect);
    EXPECT_EQ(last.mProxyAddress, "10.0.0.1");
    EXPECT_EQ(last.mProxyPort, "3128");
}

TEST(ProxyPortTextTest, LeadingDigitsGiveThePort)
{
    const std::pair<const char*, int32_t> cases[] = {
        {"8080", 8080}, {"", 0}, {"x1", 0}, {"  42abc", 42}, {"-5", -5}, {"+7", 7}, {"99999999999", 0},
    };
    for (const auto& [text, port] : cases) {
        EXPECT_EQ(VarnoComponent::ProxyPortFromText(text), port) << text;
    }
}

TEST(ServerPortTest, TheAccessTypeGivesTheServerPort)
{
    const std::pair<Network::NETWORK_ACCESS_TYPE, int32_t> cases[] = {
        {Network::DIRECT_CONNECTION, 1911}, {Network::DIRECT_PORT_443, 443}, {Network::PROXY_SSL, 443},
        {Network::DIRECT_PORT_80, 80},      {Network::PROXY_HTTP_GET, 80},   {Network::PROXY_HTTP_POST, 80},
        {Network::ACCESS_UNKNOWN, -1},
    };
    for (const auto& [access, port] : cases) {
        Network network;
        network.target_port = 1911;
        network.access = access;
        EXPECT_EQ(VarnoComponent::ServerPortForAccess(network), port) << access;
    }
}

TEST(StartServerTest, AConnectionNotNamedByItsSessionIdStartsFromAListedServer)
{
    sl::ServerListMap list;
    sl::AddServerToList(list, 7, 0, "127.0.0.1", "", 1, "", sl::ServerListEntry::DEFAULT_LOCATION, 0, nullptr, 0, "");
    sl::AddServerToList(list, 12, 0, "127.0.0.1", "", 2, "", sl::ServerListEntry::DEFAULT_LOCATION, 0, nullptr, 0, "");
    struct Case {
        int32_t role;
        int32_t sessionIdType;
        int32_t serverId;
        int32_t started;
    };
    const Case cases[] = {
        {0, 0, 0, 7},   // none named: the first installed
        {0, 0, 12, 12}, // one of the list stays
        {0, 0, 99, 7},  // one the list does not hold
        {1, 3, 0, 7},   {0, 2, 0, 0}, // a predefined session id names it
        {2, 0, 0, 0},   // an enter names it by the session id
    };
    for (const Case& c : cases) {
        sl::CONNECTION_SETTINGS cs;
        cs.server_list = &list;
        cs.role = c.role;
        cs.session_id_type = c.sessionIdType;
        cs.server_id = c.serverId;
        VarnoComponent::ChooseStartServer(cs);
        EXPECT_EQ(cs.server_id, c.started) << c.role << " " << c.sessionIdType << " " << c.serverId;
    }
    const sl::ServerListMap empty;
    sl::CONNECTION_SETTINGS cs;
    cs.server_list = &empty;
    VarnoComponent::ChooseStartServer(cs);
    EXPECT_EQ(cs.server_id, 0);
}

TEST(StackErrorMapTest, StackErrorsBecomeTheApplicationsCodes)
{
    const std::pair<hx::ErrorID, hx::ErrorID> cases[] = {
        {hx::sl_ConnectionClosed, hx::vuror_ConnectionClosed},
        {hx::sl_ToManyConcurrentConnections, hx::zorir_IziZaziVodozarezuRuvurazidir},
        {hx::sl_TooManyConcurrentConnectionsClient, hx::zorir_IziZaziVodozarezuRuvurazidir},
        {hx::sl_WrongPassword, hx::vuror_WrongSessionPassword},
        {hx::sl_NoServerPubKey, hx::vuror_InvalidServerSpecified},
        {hx::sl_ServerNotFound, hx::vuror_InvalidServerSpecified},
        {hx::sl_FixedSessionIdAlreadyInUse, hx::vuror_ObsoleteErrorCode},
        {hx::sl_DisconnectByOtherUsersRequest, hx::vuror_CanceledByOtherUser},
        {hx::sl_UserCancelsConnection, hx::sl_UserCancelsConnection},
        {hx::sl_ConnectionRefused, hx::sl_ConnectionRefused},
        {hx::NoError, hx::NoError},
    };
    for (const auto& [from, to] : cases) {
        EXPECT_EQ(VarnoComponent::MapStackError(from), to) << from;
    }
}

TEST_F(ConnectionSettingsTest, CertificateFileOptionIsStoredAndTheTextReachesTheConverter)
{
    hx::configuration::PropertyStoreInterface& store = *mA->GetPropertyStore();
    store.SetPropertyAsString(ServerData::ConnectionCertFilePn, "kept.pem", true);
    mA->OnStackStringProperty(" --SessionId 11223350", nullptr);
    std::string value;
    ASSERT_TRUE(store.GetPropertyAsString(ServerData::ConnectionCertFilePn, value, true));
    EXPECT_EQ(value, "kept.pem");
    EXPECT_EQ(mA->GetConnectionString(), " --SessionId 11223350");
    ASSERT_TRUE(store.GetPropertyAsString(ServerData::SessionIdPn, value, true));
    EXPECT_EQ(value, "11223350");

    mA->OnStackStringProperty(" --certificateFile server.pem", nullptr);
    ASSERT_TRUE(store.GetPropertyAsString(ServerData::ConnectionCertFilePn, value, true));
    EXPECT_EQ(value, "server.pem");
    EXPECT_EQ(mA->GetConnectionString(), " --certificateFile server.pem");

    mA->OnStackStringProperty(" --certificateFile \"\"", nullptr);
    ASSERT_TRUE(store.GetPropertyAsString(ServerData::ConnectionCertFilePn, value, true));
    EXPECT_EQ(value, "server.pem");
}

TEST_F(ConnectionSettingsTest, AnIncludeInAStringPropertyReadsNoFile)
{
    const std::string dir = ::testing::TempDir();
    const std::string file = dir + "/b63_options.txt";
    {
        FILE* out = std::fopen(file.c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fputs("--certificateFile fromfile.pem\n", out);
        std::fclose(out);
    }
    mA->OnStackStringProperty(" -I " + file, nullptr);
    mA->OnStackStringProperty(" --I " + file, nullptr);
    mA->OnStackStringProperty(" " + file, nullptr);
    std::remove(file.c_str());
    std::string value;
    mA->GetPropertyStore()->GetPropertyAsString(ServerData::ConnectionCertFilePn, value, true);
    EXPECT_NE(value, "fromfile.pem");
}

TEST(ConnectionSettingsCallbackTest, AnswersNothing)
{
    bool answer = true;
    std::string first = "a";
    std::string second = "b";
    EXPECT_FALSE(VarnoComponent::ConnectionSettingsCallback(answer, first, second, nullptr));
    EXPECT_TRUE(answer);
    EXPECT_EQ(first, "a");
    EXPECT_EQ(second, "b");
}

}  // namespace al::test::connection_settings
