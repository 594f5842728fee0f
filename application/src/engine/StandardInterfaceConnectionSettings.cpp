// The connection settings the component's stack connects with: completed
// from the session settings before each connect, the user's manual way to
// the server, and what the server's string properties carry.
#include <cctype>
#include <climits>
#include <sstream>

#include "FullLog.h"
#include "facade/GlobalProperties.h"
#include "StandardInterface.h"
#include "transport/ServerList.h"

namespace varno {

namespace {

using SettingsNetwork = sl::NETWORK_SETTINGS;
using SettingsVersionData = al::GlobalProperties::version_data;
using SettingsServerData = al::GlobalProperties::server_data;

constexpr const char* kStackCertificateFileOption = "certificateFile";

}  // namespace

void VarnoComponent::FinalizeInternalConnectionSettings(const SessionSettings& settings, uint32_t flags)
{
    std::ostringstream version;
    const std::string* names[] = {&SettingsVersionData::CurrentApplicationVersionAaPn,
                                  &SettingsVersionData::CurrentApplicationVersionBbPn,
                                  &SettingsVersionData::CurrentApplicationVersionCcPn,
                                  &SettingsVersionData::CurrentApplicationVersionDdddPn};
    for (size_t i = 0; i < 4; ++i) {
        int32_t number = 0;
        if (!mProperties.GetPropertyAsInt(*names[i], number, true)) {
            number = 0;
        }
        version << (i ? "." : "") << number;
    }
    mStackSettings->local_version = version.str();
    mStackSettings->system_info = "todo";
    DecorateConnectionSettingsDetails(*mStackSettings, settings, flags);
    ChooseStartServer(*mStackSettings);
    mStackSettings->session_key_callback = &SessionKeyCallbackFunction;
    mStackSettings->session_key_user = this;
    mStackSettings->encryption_key_callback = &EncryptionKeyCallbackFunction;
    mStackSettings->encryption_key_user = this;
}

void VarnoComponent::DecorateConnectionSettingsDetails(sl::CONNECTION_SETTINGS& cs, SessionSettings settings,
                                                       uint32_t flags)
{
    if (flags & (ENTER_REQUESTED | DETECT_FOR_ENTER)) {
        cs.session_id = settings.mSessionId;
        cs.role = 2;
    } else if (flags & (CREATE_REQUESTED | DETECT_FOR_CREATE)) {
        cs.session_id_type = 0;
        if (!settings.mSessionId.empty()) {
            cs.session_id = settings.mSessionId;
            cs.predef_session_id = settings.mSessionId;
            cs.session_id_type = 2;
        }
        cs.role = 0;
        if (settings.mConnectionKind == 1 || settings.mConnectionKind == 3) {
            cs.session_id_type = static_cast<int32_t>(settings.mConnectionKind);
        }
        cs.application_id =
            settings.mApplicationIdMarker == kOwnManufacturerId ? static_cast<int32_t>(settings.mApplicationId) : 2;
    } else {
        return;
    }
    if (!settings.mLocalPassword.empty()) {
        cs.passwd = settings.mLocalPassword;
    } else {
        cs.passwd = settings.mSessionPassword;
    }
}

void VarnoComponent::ChooseStartServer(sl::CONNECTION_SETTINGS& cs)
{
    // An id named by the session id is the detection's to derive.
    if (cs.role > 1 || cs.session_id_type == 2 || !cs.server_list || cs.server_list->empty() ||
        cs.server_list->count(cs.server_id) != 0) {
        return;
    }
    cs.server_id = cs.server_list->begin()->first;
}

hx::ErrorID VarnoComponent::SessionManagement_GetLastConnectionSettings(ConnectionSettings& connection)
{
    hx::threading::BasicLock<> guard(mStateLock);
    const SettingsNetwork& network = mStackSettings->network_settings;
    connection.mDirectConnection = network.access == SettingsNetwork::DIRECT_CONNECTION;
    connection.mProxyAddress = network.proxy_addr;
    connection.mProxyPort = std::to_string(network.proxy_port);
    return hx::vuror_Success;
}

sl::CONNECTION_SETTINGS VarnoComponent::GetStackSettings() const
{
    hx::threading::BasicLock<> guard(mStateLock);
    return *mStackSettings;
}

void VarnoComponent::OnStackStringProperty(std::string text, sl::ControlConnector*)
{
    hx::threading::BasicLock<> guard(mConnectStringLock);
    ApplyStackStringProperty(text, mOptionParser, mProperties, mConnectStringConverter);
}

void VarnoComponent::ApplyStackStringProperty(const std::string& text, std::unique_ptr<hx::commandLineInterface>& parser,
                                              hx::configuration::PropertyStoreInterface& store,
                                              ConnectStringConverter& converter)
{
    if (!parser) {
        parser = std::make_unique<hx::commandLineInterface>(0, nullptr, nullptr, true);
        parser->addArgument(kStackCertificateFileOption, "the certificate file name ..", 2, hx::cLArgString());
    }
    parser->clear();
    // An option string from the server: includes name no file to read.
    parser->init(text.c_str(), hx::commandLineInterface::OPTION_STRING);
    if (std::unique_ptr<hx::CL_CLUSTER> option = parser->getArgumentList(kStackCertificateFileOption)) {
        if (!option->values.empty() && option->values[0] && !option->values[0]->textValue.empty()) {
            store.SetPropertyAsString(SettingsServerData::ConnectionCertFilePn, option->values[0]->textValue, true);
        }
    }
    converter.Converse(text, store);
}

bool VarnoComponent::ConnectionSettingsCallback(bool&, std::string&, std::string&, void*)
{
    return false;
}

void VarnoComponent::InjectToInternalConnectionSettings(const ConnectionSettings& connection)
{
    const bool directToDirect = mConnectionSettings.mDirectConnection && connection.mDirectConnection;
    const bool changed = connection.mProxyAddress != mConnectionSettings.mProxyAddress ||
                         connection.mProxyPort != mConnectionSettings.mProxyPort ||
                         connection.mDirectConnection != mConnectionSettings.mDirectConnection;
    if (!directToDirect && changed) {
        mStackSettings->network_settings.verified = false;
        if (!connection.mDirectConnection || mStackSettings->network_settings.access != SettingsNetwork::DIRECT_CONNECTION) {
            mStackSettings = hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS>(new sl::CONNECTION_SETTINGS());
        }
        SettingsNetwork& network = mStackSettings->network_settings;
        if (!connection.mDirectConnection) {
            network.access = SettingsNetwork::PROXY_HTTP_GET;
            network.proxy_addr = connection.mProxyAddress;
            network.proxy_port = ProxyPortFromText(connection.mProxyPort);
        } else {
            network.access = SettingsNetwork::DIRECT_CONNECTION;
        }
    }
    mConnectionSettings = connection;
}

int32_t VarnoComponent::ProxyPortFromText(const std::string& text)
{
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    int64_t value = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        value = value * 10 + (text[at] - '0');
        if (value > INT32_MAX) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "proxy port text out of range; port 0 used";
            return 0;
        }
    }
    return static_cast<int32_t>(negative ? -value : value);
}

int32_t VarnoComponent::ServerPortForAccess(const sl::NETWORK_SETTINGS& network)
{
    switch (network.access) {
    case SettingsNetwork::DIRECT_CONNECTION:
        return network.target_port;
    case SettingsNetwork::DIRECT_PORT_443:
    case SettingsNetwork::PROXY_SSL:
        return 443;
    case SettingsNetwork::DIRECT_PORT_80:
    case SettingsNetwork::PROXY_HTTP_GET:
    case SettingsNetwork::PROXY_HTTP_POST:
        return 80;
    default:
        return -1;
    }
}

hx::ErrorID VarnoComponent::MapStackError(hx::ErrorID error)
{
    switch (error) {
    case hx::sl_ConnectionClosed:
        return hx::vuror_ConnectionClosed;
    case hx::sl_ToManyConcurrentConnections:
    case hx::sl_TooManyConcurrentConnectionsClient:
        return hx::zorir_IziZaziVodozarezuRuvurazidir;
    case hx::sl_WrongPassword:
        return hx::vuror_WrongSessionPassword;
    case hx::sl_NoServerPubKey:
    case hx::sl_ServerNotFound:
        return hx::vuror_InvalidServerSpecified;
    case hx::sl_FixedSessionIdAlreadyInUse:
        return hx::vuror_ObsoleteErrorCode;
    case hx::sl_DisconnectByOtherUsersRequest:
        return hx::vuror_CanceledByOtherUser;
    default:
        return error;
    }
}

}  // namespace varno
