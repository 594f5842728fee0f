#include "transport/ServerList.h"

#include <list>
#include <utility>

#include "FullLog.h"
#include "xml/IQvlDomXMLNode.h"
#include "xml/IQvlDomXMLParser.h"
#include "xml/XmlDom_PugXml.h"

namespace sl {

const char* const kBuiltInServerDefinitions =
    " <serverdefinitions>"
    "<serverlistentry><serverid>2220</serverid><serveraddress>cs2220.connect.invalid</serveraddress>"
    "<tunneladdress>gw2220.connect.invalid</tunneladdress><portnumber>16501</portnumber>"
    "<certname>cs2220.connect.invalid</certname><appserveraddress></appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "<serverlistentry><serverid>7221</serverid><serveraddress>cs7221.connect.invalid</serveraddress>"
    "<tunneladdress>gw7221.connect.invalid</tunneladdress><portnumber>16501</portnumber>"
    "<certname>cs7221.connect.invalid</certname><appserveraddress></appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "<serverlistentry><serverid>3501</serverid><serveraddress>cs3501.connect.invalid</serveraddress>"
    "<tunneladdress>gw3501.connect.invalid</tunneladdress><portnumber>2000</portnumber>"
    "<certname>cs3501.connect.invalid</certname><appserveraddress></appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2039</serverid><serveraddress>cs2039.connect.invalid</serveraddress>"
    "<tunneladdress>gw2039.connect.invalid</tunneladdress><portnumber>16501</portnumber>"
    "<certname>cs2039.connect.invalid</certname><appserveraddress></appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2225</serverid><serveraddress>cs2225.connect.invalid</serveraddress>"
    "<tunneladdress>gw2225.connect.invalid</tunneladdress><portnumber>16501</portnumber>"
    "<certname>cs2225.connect.invalid</certname><appserveraddress>app2225.connect.invalid</appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2226</serverid><serveraddress>cs2226.connect.invalid</serveraddress>"
    "<tunneladdress>gw2226.connect.invalid</tunneladdress><portnumber>16501</portnumber>"
    "<certname>cs2226.connect.invalid</certname><appserveraddress></appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2031</serverid><serveraddress>cs2031.connect.invalid</serveraddress>"
    "<tunneladdress>gw2031.connect.invalid</tunneladdress><portnumber>16501</portnumber>"
    "<certname>cs2031.connect.invalid</certname><appserveraddress>app2031.connect.invalid</appserveraddress>"
    "<nextserverid>2032</nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2033</serverid><serveraddress>cs2033.connect.invalid</serveraddress>"
    "<tunneladdress>gw2033.connect.invalid</tunneladdress><portnumber>16501</portnumber>"
    "<certname>cs2033.connect.invalid</certname><appserveraddress>app2033.connect.invalid</appserveraddress>"
    "<nextserverid>2034</nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2035</serverid><serveraddress>cs2035.connect.invalid</serveraddress>"
    "<tunneladdress>gw2035.connect.invalid</tunneladdress><portnumber>16501</portnumber>"
    "<certname>cs2035.connect.invalid</certname><appserveraddress>app2035.connect.invalid</appserveraddress>"
    "<nextserverid>2036</nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2037</serverid><serveraddress>cs2037.connect.invalid</serveraddress>"
    "<tunneladdress>gw2037.connect.invalid</tunneladdress><portnumber>16501</portnumber>"
    "<certname>cs2037.connect.invalid</certname><appserveraddress>app2037.connect.invalid</appserveraddress>"
    "<nextserverid>2038</nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2032</serverid><serveraddress>cs2032.connect.invalid</serveraddress>"
    "<tunneladdress>gw2032.connect.invalid</tunneladdress><portnumber>16501</portnumber>"
    "<certname>cs2032.connect.invalid</certname><appserveraddress>app2032.connect.invalid</appserveraddress>"
    "<nextserverid>2033</nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2034</serverid><serveraddress>cs2034.connect.invalid</serveraddress>"
    "<tunneladdress>gw2034.connect.invalid</tunneladdress><portnumber>16501</portnumber>"
    "<certname>cs2034.connect.invalid</certname><appserveraddress>app2034.connect.invalid</appserveraddress>"
    "<nextserverid>2035</nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2036</serverid><serveraddress>cs2036.connect.invalid</serveraddress>"
    "<tunneladdress>gw2036.connect.invalid</tunneladdress><portnumber>16501</portnumber>"
    "<certname>cs2036.connect.invalid</certname><appserveraddress>app2036.connect.invalid</appserveraddress>"
    "<nextserverid>2037</nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2038</serverid><serveraddress>cs2038.connect.invalid</serveraddress>"
    "<tunneladdress>gw2038.connect.invalid</tunneladdress><portnumber>16501</portnumber>"
    "<certname>cs2038.connect.invalid</certname><appserveraddress>app2038.connect.invalid</appserveraddress>"
    "<nextserverid>2031</nextserverid></serverlistentry>"
    "<serverlistentry><serverid>1237</serverid><serveraddress>cs1237.connect.invalid</serveraddress>"
    "<tunneladdress>gw1237.connect.invalid</tunneladdress><portnumber>17501</portnumber>"
    "<certname>cs1237.connect.invalid</certname><appserveraddress>app1237.connect.invalid</appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "<serverlistentry><serverid>1207</serverid><serveraddress>cs1207.connect.invalid</serveraddress>"
    "<tunneladdress></tunneladdress><portnumber>7070</portnumber>"
    "<certname>cs1207.connect.invalid</certname><appserveraddress>app1207.connect.invalid</appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2230</serverid><serveraddress>cs2230.connect.invalid</serveraddress>"
    "<tunneladdress></tunneladdress><portnumber>16501</portnumber>"
    "<certname>cs2230.connect.invalid</certname><appserveraddress></appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2231</serverid><serveraddress>cs2231.connect.invalid</serveraddress>"
    "<tunneladdress>gw2231.connect.invalid</tunneladdress><portnumber>16501</portnumber>"
    "<certname>cs2231.connect.invalid</certname><appserveraddress></appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "<serverlistentry><serverid>1614</serverid><serveraddress>cs1614.connect.invalid</serveraddress>"
    "<tunneladdress></tunneladdress><portnumber>16501</portnumber>"
    "<certname>connect.invalid</certname><appserveraddress></appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2229</serverid><serveraddress>cs2229.connect.invalid</serveraddress>"
    "<tunneladdress></tunneladdress><portnumber>16501</portnumber>"
    "<certname>cs2229.connect.invalid</certname><appserveraddress></appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2324</serverid><serveraddress>cs2324.connect.invalid</serveraddress>"
    "<tunneladdress></tunneladdress><portnumber>17501</portnumber>"
    "<certname>cs2324.connect.invalid</certname><appserveraddress></appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "<serverlistentry><serverid>5537</serverid><serveraddress>cs5537.connect.invalid</serveraddress>"
    "<tunneladdress></tunneladdress><portnumber>16501</portnumber>"
    "<certname>cs5537.connect.invalid</certname><appserveraddress></appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "<serverlistentry><serverid>2227</serverid><serveraddress>cs2227.connect.invalid</serveraddress>"
    "<tunneladdress>gw2227.connect.invalid</tunneladdress><portnumber>16501</portnumber>"
    "<certname>cs2227.connect.invalid</certname><appserveraddress></appserveraddress>"
    "<nextserverid></nextserverid></serverlistentry>"
    "</serverdefinitions> ";

ServerListEntry::ServerListEntry(int32_t nextServerId, std::string serverAddress, std::string tunnelAddress,
                                 int32_t portNumber, std::string certName, ServerLocation location,
                                 int32_t reservedValue, const unsigned char* publicKey, int32_t publicKeyLength,
                                 std::string appServerAddress)
    : serveraddress(std::move(serverAddress)),
      tunneladdress(std::move(tunnelAddress)),
      portnumber(portNumber),
      certname(std::move(certName)),
      location(location),
      reserved_value(reservedValue),
      public_key(publicKey),
      public_key_length(publicKeyLength),
      appserveraddress(std::move(appServerAddress)),
      nextserverid(nextServerId)
{
}

void AddServerToList(ServerListMap& list, int32_t serverId, int32_t nextServerId, const std::string& serverAddress,
                     const std::string& tunnelAddress, int32_t portNumber, const std::string& certName,
                     ServerListEntry::ServerLocation location, int32_t reservedValue,
                     const unsigned char* publicKey, int32_t publicKeyLength, const std::string& appServerAddress)
{
    list.try_emplace(serverId, nextServerId, serverAddress, tunnelAddress, portNumber, certName, location,
                     reservedValue, publicKey, publicKeyLength, appServerAddress);
}

namespace {

// The DER key of a definition, or null when it has none or it is no hex.
const std::vector<unsigned char>* KeepServerKey(const std::string& hex, int32_t serverId, ServerKeyStore& keys)
{
    if (hex.empty()) {
        return nullptr;
    }
    std::vector<unsigned char> bytes;
    const auto digit = [](char c) -> int {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    bool good = hex.size() % 2 == 0;
    for (size_t i = 0; good && i < hex.size(); i += 2) {
        const int high = digit(hex[i]);
        const int low = digit(hex[i + 1]);
        good = high >= 0 && low >= 0;
        bytes.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    if (!good) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "the public key of server " << serverId
                                  << " is no hexadecimal text; the server has none";
        return nullptr;
    }
    keys.push_back(std::move(bytes));
    return &keys.back();
}

}  // namespace

size_t ParseServerDefinitions(const std::string& text, ServerListMap& list, ServerKeyStore* keys)
{
    const hx::smart_ptr::Ptr<hx::xml::IQvlDomXMLNode> document =
        hx::xml::GetDomXmlParser()->GetXMLFromString(text.c_str());
    const std::list<hx::smart_ptr::Ptr<hx::xml::IQvlDomXMLNode>> entries =
        document->GetNodes("/serverdefinitions/serverlistentry");
    for (const auto& entry : entries) {
        // The numbers read as atoi would, held to 32 bits.
        const int32_t serverId = static_cast<int32_t>(entry->GetLong("/serverid", 0));
        const std::vector<unsigned char>* key =
            keys && list.count(serverId) == 0 ? KeepServerKey(entry->Get("/publickey", ""), serverId, *keys) : nullptr;
        AddServerToList(list, serverId, entry->GetLong("/nextserverid", 0), entry->Get("/serveraddress", ""),
                        entry->Get("/tunneladdress", ""), entry->GetLong("/portnumber", 0), entry->Get("/certname", ""),
                        ServerListEntry::DEFAULT_LOCATION, 0, key ? key->data() : nullptr,
                        key ? static_cast<int32_t>(key->size()) : 0, entry->Get("/appserveraddress", ""));
    }
    return entries.size();
}

hx::ErrorID ServerListSource::SetDefinitions(const std::string& text)
{
    if (text.size() > kMaxServerDefinitionsSize) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "server definitions of " << text.size()
                                  << " bytes refused, the limit is " << kMaxServerDefinitionsSize;
        return hx::sl_DataContentError;
    }
    ServerListMap list;
    ServerKeyStore keys;
    if (ParseServerDefinitions(text, list, &keys) == 0) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "server definitions refused: they define no server";
        return hx::sl_DataContentError;
    }
    std::lock_guard<std::mutex> guard(mLock);
    if (mBuilt) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "server definitions refused: the server list is in use already";
        return hx::sl_WrongState;
    }
    mDeployment = std::move(list);
    // A deque's elements stay where they are when it is moved.
    mKeys = std::move(keys);
    return hx::NoError;
}

const ServerListMap* ServerListSource::Get()
{
    // Built once: two first users on two threads get one list, and a text
    // without entries is not parsed again on every call.
    std::call_once(mOnce, [this] {
        std::lock_guard<std::mutex> guard(mLock);
        mBuilt = true;
        if (mDeployment) {
            mList = std::move(*mDeployment);
            mDeployment.reset();
        } else {
            ParseServerDefinitions(kBuiltInServerDefinitions, mList);
        }
    });
    return &mList;
}

namespace {

ServerListSource& ProcessServerList()
{
    static ServerListSource source;
    return source;
}

}  // namespace

const ServerListMap* BuildServerList()
{
    return ProcessServerList().Get();
}

hx::ErrorID SetServerDefinitions(const std::string& text)
{
    return ProcessServerList().SetDefinitions(text);
}

}  // namespace sl
