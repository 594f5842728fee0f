#include "ProxyLoginSettings.h"

#include "SecretText.h"
#include "reflection/ClassVersion.h"
#include "reflection/Message.h"
#include "reflection/MethodInfo.h"
#include "reflection/RpcCall.h"
#include "reflection/RpcProperty.h"

namespace varno {

ProxyLoginSettings::ProxyLoginSettings() = default;

ProxyLoginSettings::ProxyLoginSettings(const ProxyLoginSettings& other)
    : hx::smart_ptr::Obj(),
      hx::threading::ReaderWriterLockable(),
      sl::IExternizable(),
      mProxyName(other.mProxyName),
      mProxyLogin(other.mProxyLogin),
      mProxyPassword(other.mProxyPassword),
      mProxyDomain(other.mProxyDomain),
      mNeedDomain(other.mNeedDomain)
{
}

ProxyLoginSettings::~ProxyLoginSettings() = default;

sl::TypeInfo* ProxyLoginSettings::GetTypeInfoLocation()
{
    static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const sl::TypeInfo* ProxyLoginSettings::GetStaticTypeInfo()
{
    static constinit sl::BuildOnce<sl::TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
        static const sl::ClassVersion version(sl::ClassVersion::REFLECTED_CLASS, "ProxyLoginSettings",
                                              "Revision: 1.29 $", "Revision: 1.29 $");
        type.mClassVersion = &version;
        type.mCreateClass = &CreateClass_;
        type.SetBaseClass(sl::IExternizable::GetStaticTypeInfo());
        sl::NameReflectedClass(type);
        type.mAnnotations[sl::TypeInfo::ClassDocAnnotation] =
            "Proxy-Login-Daten ... sowohl Password und Login als auch Domaene und Namen des Servers";

        using sl::MethodInfo;
        type.AddMethod(MethodInfo::IS_REQUEST, &ProxyLoginSettings::SetProxyName, "SetProxyName");
        type.AddMethod(MethodInfo::IS_REQUEST, &ProxyLoginSettings::SetProxyLogin, "SetProxyLogin");
        type.AddMethod(MethodInfo::IS_REQUEST, &ProxyLoginSettings::SetProxyPassword, "SetProxyPassword");
        type.AddMethod(MethodInfo::IS_REQUEST, &ProxyLoginSettings::SetProxyDomain, "SetProxyDomain");
        type.AddMethod(MethodInfo::IS_REQUEST, &ProxyLoginSettings::SetNeedDomain, "SetNeedDomain");
        type.AddMethod(MethodInfo::IS_EVENT, &ProxyLoginSettings::OnSetProxyName, "OnSetProxyName");
        type.AddMethod(MethodInfo::IS_EVENT, &ProxyLoginSettings::OnSetProxyLogin, "OnSetProxyLogin");
        type.AddMethod(MethodInfo::IS_EVENT, &ProxyLoginSettings::OnSetProxyPassword, "OnSetProxyPassword");
        type.AddMethod(MethodInfo::IS_EVENT, &ProxyLoginSettings::OnSetProxyDomain, "OnSetProxyDomain");
        type.AddMethod(MethodInfo::IS_EVENT, &ProxyLoginSettings::OnSetNeedDomain, "OnSetNeedDomain");

        type.AddProperty(&ProxyLoginSettings::mProxyName, "mProxyName");
        type.AddProperty(&ProxyLoginSettings::mProxyLogin, "mProxyLogin");
        type.AddPropertyRecord(SecretTextType(), "mProxyPassword",
                               sl::TypeInfo::MemberOffset(&ProxyLoginSettings::mProxyPassword));
        type.AddProperty(&ProxyLoginSettings::mProxyDomain, "mProxyDomain");
        type.AddProperty(&ProxyLoginSettings::mNeedDomain, "mNeedDomain");
        sl::IExternizable::OnFinishReflectionSetup(&type);
    });
}

sl::IExternizable* ProxyLoginSettings::CreateClass_(const std::string& name, bool autoLifeCycle,
                                                    unsigned int lifeCycleValue, unsigned int subscribeRetry)
{
    auto* record = new ProxyLoginSettings();
    record->Configure(name, autoLifeCycle, lifeCycleValue, subscribeRetry);
    return record;
}

void ProxyLoginSettings::SetProxyName(const std::string& name)
{
    AllInvoke(&ProxyLoginSettings::OnSetProxyName, name);
}

void ProxyLoginSettings::SetProxyLogin(const std::string& login)
{
    AllInvoke(&ProxyLoginSettings::OnSetProxyLogin, login);
}

void ProxyLoginSettings::SetProxyPassword(const std::string& password)
{
    OnSetProxyPassword(password);
    mLocalInvokeEvent(this, std::string("OnSetProxyPassword"));
}

void ProxyLoginSettings::SetProxyDomain(const std::string& domain)
{
    AllInvoke(&ProxyLoginSettings::OnSetProxyDomain, domain);
}

void ProxyLoginSettings::SetNeedDomain(bool needDomain)
{
    AllInvoke(&ProxyLoginSettings::OnSetNeedDomain, needDomain);
}

void ProxyLoginSettings::OnSetProxyName(const std::string& name) { mProxyName = name; }
void ProxyLoginSettings::OnSetProxyLogin(const std::string& login) { mProxyLogin = login; }
void ProxyLoginSettings::OnSetProxyPassword(const std::string& password) { mProxyPassword = password; }
void ProxyLoginSettings::OnSetProxyDomain(const std::string& domain) { mProxyDomain = domain; }
void ProxyLoginSettings::OnSetNeedDomain(bool needDomain) { mNeedDomain = needDomain; }

}  // namespace varno
