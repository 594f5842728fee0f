#pragma once

#include <string>

#include "reflection/TypeInfo.h"
#include "rpc/IExternizable.h"

namespace varno {

// The credentials of an authenticating proxy, asked of the user and handed
// to the session component. A reflected object; the password stays in this
// process: its setter runs only here and its property travels as an empty
// text. Setters run on the caller's thread under no lock of the record.
class ProxyLoginSettings : public sl::IExternizable {
public:
    ProxyLoginSettings();
    // A fresh reflected base and the five properties.
    ProxyLoginSettings(const ProxyLoginSettings& other);
    ~ProxyLoginSettings() override;

    static sl::TypeInfo* GetTypeInfoLocation();
    static const sl::TypeInfo* GetStaticTypeInfo();
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static sl::IExternizable* CreateClass_(const std::string& name, bool autoLifeCycle, unsigned int lifeCycleValue,
                                           unsigned int subscribeRetry);

    // Each runs its event here and sends it to the subscribers.
    void SetProxyName(const std::string& name);
    void SetProxyLogin(const std::string& login);
    // Runs its event here only.
    void SetProxyPassword(const std::string& password);
    void SetProxyDomain(const std::string& domain);
    void SetNeedDomain(bool needDomain);

    // Each stores its value.
    void OnSetProxyName(const std::string& name);
    void OnSetProxyLogin(const std::string& login);
    void OnSetProxyPassword(const std::string& password);
    void OnSetProxyDomain(const std::string& domain);
    void OnSetNeedDomain(bool needDomain);

    std::string mProxyName;
    std::string mProxyLogin;
    std::string mProxyPassword;
    std::string mProxyDomain;
    bool mNeedDomain = false;
};

}  // namespace varno
