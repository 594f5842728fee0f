#include "transport/ConnectionSettings.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../support/MessageTestSupport.h"
#include "ErrorID.h"
#include "SmartPtr.h"
#include "transport/NetworkSettings.h"
#include "transport/ServerList.h"

namespace {

using sl::CONNECTION_SETTINGS;
using sl::NETWORK_SETTINGS;

bool AnswerNothing(const std::string&, std::string&, void*)
{
    return false;
}

// A record with every field away from its default.
CONNECTION_SETTINGS FilledSettings()
{
    static int user = 0;
    CONNECTION_SETTINGS s;
    s.channel_access_type = CONNECTION_SETTINGS::LOCAL_IPC_CONNECTION;
    s.detection_type = CONNECTION_SETTINGS::DETECTION_SESSION_ID;
    s.login = "alice";
    s.passwd = "hunter2";
    s.session_id_type = 2;
    s.predef_session_id = "12345678";
    s.local_version = "4.0.2.438";
    s.system_info = "macOsX";
    s.role = 2;
    s.application_id = 3;
    s.reserved = "kept";
    s.session_id = "87654321";
    s.server_id = 2031;
    s.use_preset_key = true;
    s.preset_key.assign(16, 0x11);
    s.preset_iv.assign(8, 0x22);
    s.pwd_dev_key = {1, 2, 3};
    s.pwd_salt = {4, 5};
    s.session_key.assign(16, 0x33);
    s.password_required = true;
    s.encryption_key_callback = &AnswerNothing;
    s.encryption_key_user = &user;
    s.session_key_callback = &AnswerNothing;
    s.session_key_user = &user;
    NETWORK_SETTINGS& n = s.network_settings;
    n.target_address = "cs2031.connect.invalid";
    n.target_port = 16501;
    n.tunnel_gw_address = "gw2031.connect.invalid";
    n.proxy_login = "bob";
    n.proxy_passwd = "proxy-secret";
    n.proxy_domain = "CORP";
    n.proxy_addr = "10.0.0.8";
    n.proxy_port = 3128;
    n.proxy_info = "ProxyInfo: Squid , ";
    n.access = NETWORK_SETTINGS::PROXY_SSL;
    n.auth_type = 2;
    n.auth_schemes = {"basic", "ntlm"};
    n.userSays = 1;
    n.verified = true;
    return s;
}

template <class T>
std::string Printed(const T& value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

TEST(ConnectionSettings, DefaultRecordPointsToTheServerList)
{
    const CONNECTION_SETTINGS s;
    EXPECT_EQ(s.channel_access_type, CONNECTION_SETTINGS::INTERNET_CONNECTION);
    EXPECT_EQ(s.detection_type, CONNECTION_SETTINGS::DETECTION_NOT_SET);
    EXPECT_EQ(s.application_id, 1);
    EXPECT_EQ(s.session_id_type + s.role + s.server_id, 0);
    EXPECT_TRUE(s.login.empty() && s.passwd.empty() && s.session_id.empty() && s.predef_session_id.empty());
    EXPECT_TRUE(s.preset_key.empty() && s.preset_iv.empty() && s.session_key.empty());
    EXPECT_FALSE(s.use_preset_key || s.password_required);
    EXPECT_EQ(s.encryption_key_callback, nullptr);
    EXPECT_EQ(s.session_key_callback, nullptr);
    EXPECT_EQ(s.server_list, sl::BuildServerList());
    EXPECT_EQ(s.server_list->size(), 23u);
    const NETWORK_SETTINGS& n = s.network_settings;
    EXPECT_EQ(n.access, NETWORK_SETTINGS::ACCESS_UNKNOWN);
    EXPECT_FALSE(n.verified);
    EXPECT_EQ(n.target_port + n.proxy_port + n.auth_type + n.userSays, 0);
    EXPECT_TRUE(n.auth_schemes.empty());
}

TEST(ConnectionSettings, CopyTakesEveryFieldAndNoOwnership)
{
    const CONNECTION_SETTINGS original = FilledSettings();
    hx::smart_ptr::Ptr<CONNECTION_SETTINGS> held(new CONNECTION_SETTINGS(original));
    EXPECT_EQ(held->GetRefCount(), 1);
    CONNECTION_SETTINGS assigned;
    assigned = *held;
    EXPECT_EQ(assigned.GetRefCount(), 0);
    for (const CONNECTION_SETTINGS* copy : {held.get(), &assigned}) {
        // The fields equality does not look at are copied too.
        EXPECT_EQ(*copy, original);
        EXPECT_EQ(copy->detection_type, original.detection_type);
        EXPECT_EQ(copy->server_list, original.server_list);
        EXPECT_EQ(copy->preset_key, original.preset_key);
        EXPECT_EQ(copy->preset_iv, original.preset_iv);
        EXPECT_EQ(copy->password_required, original.password_required);
        EXPECT_EQ(copy->encryption_key_callback, original.encryption_key_callback);
        EXPECT_EQ(copy->encryption_key_user, original.encryption_key_user);
        EXPECT_EQ(copy->session_key_callback, original.session_key_callback);
        EXPECT_EQ(copy->session_key_user, original.session_key_user);
        EXPECT_EQ(copy->network_settings.proxy_info, original.network_settings.proxy_info);
        EXPECT_EQ(copy->network_settings.verified, original.network_settings.verified);
    }
}

TEST(ConnectionSettings, CopyOfALockedRecordHasAFreeLockOfItsOwn)
{
    const CONNECTION_SETTINGS original = FilledSettings();
    std::promise<void> locked;
    std::promise<void> release;
    std::thread holder([&] {
        original.acquire_write();
        locked.set_value();
        release.get_future().wait();
        original.release();
    });
    locked.get_future().wait();
    const CONNECTION_SETTINGS copy(original);
    EXPECT_FALSE(original.try_acquire_write());
    EXPECT_TRUE(copy.try_acquire_write());
    copy.release();
    release.set_value();
    holder.join();
}

TEST(ConnectionSettings, EqualityLooksOnlyAtTheConnectionsFields)
{
    struct Change {
        const char* field;
        std::function<void(CONNECTION_SETTINGS&)> apply;
        bool staysEqual;
    };
    const Change changes[] = {
        {"detection_type", [](auto& s) { s.detection_type = CONNECTION_SETTINGS::DETECTION_WEB; }, true},
        {"server_list", [](auto& s) { s.server_list = nullptr; }, true},
        {"preset_key", [](auto& s) { s.preset_key[0] ^= 1; }, true},
        {"preset_iv", [](auto& s) { s.preset_iv.clear(); }, true},
        {"password_required", [](auto& s) { s.password_required = false; }, true},
        {"encryption_key_callback", [](auto& s) { s.encryption_key_callback = nullptr; }, true},
        {"encryption_key_user", [](auto& s) { s.encryption_key_user = nullptr; }, true},
        {"session_key_callback", [](auto& s) { s.session_key_callback = nullptr; }, true},
        {"session_key_user", [](auto& s) { s.session_key_user = nullptr; }, true},
        {"network proxy_info", [](auto& s) { s.network_settings.proxy_info.clear(); }, true},
        {"network verified", [](auto& s) { s.network_settings.verified = false; }, true},
        {"channel_access_type", [](auto& s) { s.channel_access_type = CONNECTION_SETTINGS::ACCESS_UNKNOWN; }, false},
        {"login", [](auto& s) { s.login = "mallory"; }, false},
        {"passwd", [](auto& s) { s.passwd.clear(); }, false},
        {"session_id_type", [](auto& s) { s.session_id_type = 3; }, false},
        {"predef_session_id", [](auto& s) { s.predef_session_id += "0"; }, false},
        {"local_version", [](auto& s) { s.local_version = "4.0.2.439"; }, false},
        {"system_info", [](auto& s) { s.system_info.clear(); }, false},
        {"role", [](auto& s) { s.role = 0; }, false},
        {"application_id", [](auto& s) { s.application_id = 1; }, false},
        {"reserved", [](auto& s) { s.reserved.clear(); }, false},
        {"session_id", [](auto& s) { s.session_id = "87654320"; }, false},
        {"server_id", [](auto& s) { s.server_id = 2032; }, false},
        {"use_preset_key", [](auto& s) { s.use_preset_key = false; }, false},
        {"pwd_dev_key", [](auto& s) { s.pwd_dev_key.push_back(0); }, false},
        {"pwd_salt", [](auto& s) { s.pwd_salt[1] = 6; }, false},
        {"session_key", [](auto& s) { s.session_key[15] ^= 0x80; }, false},
        {"network target_address", [](auto& s) { s.network_settings.target_address += "."; }, false},
        {"network target_port", [](auto& s) { s.network_settings.target_port = 16502; }, false},
        {"network tunnel_gw_address", [](auto& s) { s.network_settings.tunnel_gw_address.clear(); }, false},
        {"network proxy_login", [](auto& s) { s.network_settings.proxy_login.clear(); }, false},
        {"network proxy_passwd", [](auto& s) { s.network_settings.proxy_passwd += "!"; }, false},
        {"network proxy_domain", [](auto& s) { s.network_settings.proxy_domain.clear(); }, false},
        {"network proxy_addr", [](auto& s) { s.network_settings.proxy_addr = "10.0.0.9"; }, false},
        {"network proxy_port", [](auto& s) { s.network_settings.proxy_port = 8080; }, false},
        {"network access", [](auto& s) { s.network_settings.access = NETWORK_SETTINGS::PROXY_HTTP_POST; }, false},
        {"network auth_type", [](auto& s) { s.network_settings.auth_type = 1; }, false},
        {"network userSays", [](auto& s) { s.network_settings.userSays = 0; }, false},
        {"network auth_schemes count", [](auto& s) { s.network_settings.auth_schemes.pop_back(); }, false},
        {"network auth_schemes order",
         [](auto& s) { s.network_settings.auth_schemes = {"ntlm", "basic"}; }, false},
    };
    const CONNECTION_SETTINGS base = FilledSettings();
    for (const Change& change : changes) {
        CONNECTION_SETTINGS changed = base;
        change.apply(changed);
        EXPECT_EQ(changed == base, change.staysEqual) << change.field;
        EXPECT_EQ(changed.network_settings == base.network_settings,
                  change.staysEqual || std::string(change.field).rfind("network ", 0) != 0)
            << change.field;
    }
}

TEST(ConnectionSettings, PrintFormShowsNoPassword)
{
    const std::string expected =
        "  channel access type : CONNECTION_SETTINGS::LOCAL_IPC_CONNECTION\n"
        "  session id type     : 2\n"
        "  predef session id   : 12345678\n"
        "  local version       : 4.0.2.438\n"
        "  system info         : macOsX\n"
        "  role                : 2\n"
        "  application id      : 3\n"
        "  session id          : 87654321\n"
        "  server id           : 2031\n"
        "  login               : alice\n"
        "  passwd              : (removed)\n"
        " __________________________________________________\n"
        "  network settings    : \n"
        "  target_address     : cs2031.connect.invalid\n"
        "  target_port        : 16501\n"
        "  tunnel_gw_address  : gw2031.connect.invalid\n"
        "  access             : NETWORK_SETTINGS::PROXY_SSL\n"
        "  proxy_login        : bob\n"
        "  proxy_passwd       : (removed)\n"
        "  proxy_domain       : CORP\n"
        "  proxy_addr         : 10.0.0.8\n"
        "  proxy_port         : 3128\n"
        "  verified           : 1\n"
        "  auth_type          : 2\n"
        "  auth shemes : \n"
        "    basic\n"
        "    ntlm\n"
        "  userSays         : 1\n"
        "\n";
    const CONNECTION_SETTINGS s = FilledSettings();
    std::ostringstream hexStream;
    hexStream << std::hex << s;
    EXPECT_EQ(Printed(s), expected);
    EXPECT_EQ(hexStream.str(), expected);  // numbers are decimal whatever the stream says

    const std::string printedDefault = Printed(CONNECTION_SETTINGS());
    EXPECT_NE(printedDefault.find("  passwd              : (removed)\n"), std::string::npos);
    EXPECT_NE(printedDefault.find("  proxy_passwd       : (removed)\n"), std::string::npos);
    EXPECT_NE(printedDefault.find("  auth shemes : \n  userSays         : 0\n\n"), std::string::npos);

    // A proxy address written with a login shows the host alone.
    CONNECTION_SETTINGS withLogin = FilledSettings();
    withLogin.network_settings.proxy_addr = "alice:s3cret@10.0.0.8";
    const std::string printedLogin = Printed(withLogin);
    EXPECT_EQ(printedLogin.find("s3cret"), std::string::npos) << printedLogin;
    EXPECT_NE(printedLogin.find("  proxy_addr         : 10.0.0.8\n"), std::string::npos) << printedLogin;
}

// What FilledSettings writes into a message: neither password, nor the
// server list, the key material, the callbacks, auth_schemes or userSays.
const char* const kFilledSettingsText =
    "<Msg>\n"
    "\t<Val val=\"3\"/>\n"
    "\t<Val val=\"2\"/>\n"
    "\t<Val type=\"xs:string\" val=\"alice\"/>\n"
    "\t<Val val=\"2\"/>\n"
    "\t<Val type=\"xs:string\" val=\"12345678\"/>\n"
    "\t<Val type=\"xs:string\" val=\"4.0.2.438\"/>\n"
    "\t<Val type=\"xs:string\" val=\"macOsX\"/>\n"
    "\t<Val val=\"2\"/>\n"
    "\t<Val val=\"3\"/>\n"
    "\t<Val type=\"xs:string\" val=\"kept\"/>\n"
    "\t<Val type=\"xs:string\" val=\"87654321\"/>\n"
    "\t<Val type=\"xs:long\" val=\"2031\"/>\n"
    "\t<Val type=\"NETWORK_SETTINGS\" isComplex=\"true\">\n"
    "\t\t<Val type=\"xs:string\" val=\"cs2031.connect.invalid\"/>\n"
    "\t\t<Val val=\"16501\"/>\n"
    "\t\t<Val type=\"xs:string\" val=\"gw2031.connect.invalid\"/>\n"
    "\t\t<Val type=\"xs:string\" val=\"bob\"/>\n"
    "\t\t<Val type=\"xs:string\" val=\"CORP\"/>\n"
    "\t\t<Val type=\"xs:string\" val=\"10.0.0.8\"/>\n"
    "\t\t<Val val=\"3128\"/>\n"
    "\t\t<Val type=\"xs:string\" val=\"ProxyInfo: Squid , \"/>\n"
    "\t\t<Val val=\"5\"/>\n"
    "\t\t<Val val=\"2\"/>\n"
    "\t\t<Val type=\"xs:boolean\" val=\"true\"/>\n"
    "\t</Val>\n"
    "</Msg>\n";

TEST(ConnectionSettings, MessageCarriesTheSettingsWithoutPasswords)
{
    const CONNECTION_SETTINGS filled = FilledSettings();
    std::string text;
    CONNECTION_SETTINGS read;
    EXPECT_EQ(sl::test::RoundTripInto(filled, read, &text), hx::NoError);
    EXPECT_EQ(text, kFilledSettingsText);
    EXPECT_TRUE(sl::test::XmlLintAccepts(text));
    EXPECT_EQ(text.find(filled.passwd), std::string::npos);
    EXPECT_EQ(text.find(filled.network_settings.proxy_passwd), std::string::npos);

    // Every field that travels arrives, also those equality ignores.
    CONNECTION_SETTINGS expected = filled;
    expected.passwd.clear();
    expected.use_preset_key = false;
    expected.pwd_dev_key.clear();
    expected.pwd_salt.clear();
    expected.session_key.clear();
    expected.network_settings.proxy_passwd.clear();
    expected.network_settings.auth_schemes.clear();
    expected.network_settings.userSays = 0;
    EXPECT_EQ(read, expected);
    EXPECT_EQ(read.detection_type, filled.detection_type);
    EXPECT_EQ(read.network_settings.proxy_info, filled.network_settings.proxy_info);
    EXPECT_TRUE(read.network_settings.verified);
    // The nested record alone writes what it writes inside the settings.
    NETWORK_SETTINGS network;
    EXPECT_EQ(sl::test::RoundTripInto(filled.network_settings, network), hx::NoError);
    EXPECT_EQ(network, expected.network_settings);
    EXPECT_TRUE(filled.network_settings.Equals(network));
}

TEST(ConnectionSettings, FieldsThatDoNotTravelKeepTheReceiversValues)
{
    CONNECTION_SETTINGS receiver = FilledSettings();
    receiver.passwd = "receivers own";
    receiver.network_settings.proxy_passwd = "receivers proxy";
    receiver.network_settings.auth_schemes = {"digest"};
    receiver.network_settings.userSays = 0;
    const CONNECTION_SETTINGS before = receiver;
    CONNECTION_SETTINGS sent;
    sent.passwd = "senders own";
    sent.network_settings.proxy_passwd = "senders proxy";
    EXPECT_EQ(sl::test::RoundTripInto(sent, receiver), hx::NoError);
    const auto untravelled = [](const CONNECTION_SETTINGS& s) {
        return std::tie(s.passwd, s.server_list, s.use_preset_key, s.preset_key, s.preset_iv, s.pwd_dev_key,
                        s.pwd_salt, s.session_key, s.password_required, s.encryption_key_callback,
                        s.encryption_key_user, s.session_key_callback, s.session_key_user,
                        s.network_settings.proxy_passwd, s.network_settings.auth_schemes,
                        s.network_settings.userSays);
    };
    EXPECT_TRUE(untravelled(receiver) == untravelled(before));
    // and the rest is the sender's
    EXPECT_EQ(receiver.login, sent.login);
    EXPECT_EQ(receiver.application_id, 1);
    EXPECT_EQ(receiver.network_settings.access, NETWORK_SETTINGS::ACCESS_UNKNOWN);
}

TEST(ConnectionSettings, ServerIdTravelsAsItsSignExtendedLong)
{
    struct Case {
        int32_t id;
        const char* line;
    };
    const Case cases[] = {
        {0, "<Val type=\"xs:long\" val=\"0\"/>"},
        {-1, "<Val type=\"xs:long\" val=\"-1\"/>"},
        {-2031, "<Val type=\"xs:long\" val=\"-2031\"/>"},
        {INT32_MIN, "<Val type=\"xs:long\" val=\"-2147483648\"/>"},
        {INT32_MAX, "<Val type=\"xs:long\" val=\"2147483647\"/>"},
    };
    for (const Case& c : cases) {
        CONNECTION_SETTINGS sent;
        sent.server_id = c.id;
        std::string text;
        CONNECTION_SETTINGS read;
        EXPECT_EQ(sl::test::RoundTripInto(sent, read, &text), hx::NoError);
        EXPECT_NE(text.find(c.line), std::string::npos) << c.id;
        EXPECT_EQ(read.server_id, c.id);
    }
    // A long from elsewhere gives its low 32 bits: 2^32 + 2031 is 2031.
    hx::smart_ptr::Ptr<sl::XmlMessage> writer(new sl::XmlMessage());
    CONNECTION_SETTINGS().Serialize(*writer);
    std::string text = sl::test::PacketText(*writer->GetBinaryPackage());
    const std::string zero = "<Val type=\"xs:long\" val=\"0\"/>";
    ASSERT_NE(text.find(zero), std::string::npos);
    text.replace(text.find(zero), zero.size(), "<Val type=\"xs:long\" val=\"4294969327\"/>");
    hx::smart_ptr::Ptr<sl::XmlMessage> reader(new sl::XmlMessage(*sl::test::PacketFromText(text)));
    CONNECTION_SETTINGS read;
    read.Deserialize(*reader);
    EXPECT_EQ(reader->GetReadError(), hx::NoError);
    EXPECT_EQ(read.server_id, 2031);
}

TEST(ConnectionSettings, MessageWithAReadFaultLeavesTheRecordAsItWas)
{
    const CONNECTION_SETTINGS filled = FilledSettings();
    hx::smart_ptr::Ptr<sl::XmlMessage> writer(new sl::XmlMessage());
    CONNECTION_SETTINGS().Serialize(*writer);
    hx::smart_ptr::Ptr<sl::XmlMessage> reader(new sl::XmlMessage(*writer->GetBinaryPackage()));
    reader->SetReadError(hx::sl_DataContentError);
    CONNECTION_SETTINGS read = filled;
    read.Deserialize(*reader);
    EXPECT_EQ(read, filled);
    EXPECT_EQ(read.detection_type, filled.detection_type);
    EXPECT_EQ(read.network_settings.proxy_info, filled.network_settings.proxy_info);
    EXPECT_EQ(read.network_settings.verified, filled.network_settings.verified);
}

TEST(ConnectionSettings, EnumerationsPrintTheirNames)
{
    const char* channels[] = {
        "CONNECTION_SETTINGS::INTERNET_CONNECTION",   "CONNECTION_SETTINGS::LOCAL_NETWORK_CONNECTION",
        "CONNECTION_SETTINGS::LOCAL_FLASH_CONNECTION", "CONNECTION_SETTINGS::LOCAL_IPC_CONNECTION",
        "CONNECTION_SETTINGS::GLOBAL_IPC_CONNECTION", "CONNECTION_SETTINGS::ACCESS_UNKNOWN",
        "CONNECTION_SETTINGS::NUMBER_CHANNEL_ACCESS_TYPES",
    };
    for (int32_t value = 0; value < 7; ++value) {
        EXPECT_EQ(Printed(static_cast<CONNECTION_SETTINGS::CHANNEL_ACCESS_TYPE>(value)), channels[value]);
    }
    const char* accesses[] = {
        "NETWORK_SETTINGS::DIRECT_CONNECTION", "NETWORK_SETTINGS::DIRECT_PORT_443",
        "NETWORK_SETTINGS::DIRECT_PORT_80",    "NETWORK_SETTINGS::PROXY_HTTP_GET",
        "NETWORK_SETTINGS::PROXY_HTTP_POST",   "NETWORK_SETTINGS::PROXY_SSL",
        "NETWORK_SETTINGS::ACCESS_UNKNOWN",    "NETWORK_SETTINGS::NUMBER_NETWORK_ACCESS_TYPES",
    };
    for (int32_t value = 0; value < 8; ++value) {
        EXPECT_EQ(Printed(static_cast<NETWORK_SETTINGS::NETWORK_ACCESS_TYPE>(value)), accesses[value]);
    }
    EXPECT_EQ(Printed(static_cast<CONNECTION_SETTINGS::CHANNEL_ACCESS_TYPE>(9)),
              "unknown CONNECTION_SETTINGS::CHANNEL_ACCESS_TYPE id (9)");
    EXPECT_EQ(Printed(static_cast<CONNECTION_SETTINGS::CHANNEL_ACCESS_TYPE>(-1)),
              "unknown CONNECTION_SETTINGS::CHANNEL_ACCESS_TYPE id (-1)");
    EXPECT_EQ(Printed(static_cast<NETWORK_SETTINGS::NETWORK_ACCESS_TYPE>(8)),
              "unknown NETWORK_SETTINGS::NETWORK_ACCESS_TYPE id (8)");
}

}  // namespace
