// The user and proxy-login records as reflected objects: their type
// descriptions, setters and XML forms.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "LogCapture.h"
#include "support/MessageTestSupport.h"
#include "facade/ProxyLoginSettings.h"
#include "support/ReflectedObjects.h"
#include "support/TestSinks.h"
#include "facade/UserInformation.h"
#include "reflection/ClassVersion.h"
#include "reflection/MethodInfo.h"
#include "reflection/PropertyInfo.h"
#include "reflection/TypeInfo.h"
#include "reflection/XmlMessage.h"
#include "rpc/IExternizable.h"

namespace {

using MethodKinds = std::vector<std::pair<std::string, int>>;
using Names = std::vector<std::string>;
using sl::MethodInfo;
using varno::ProxyLoginSettings;
using varno::UserInformation;

MethodKinds MethodsOf(const sl::TypeInfo& type)
{
    MethodKinds methods;
    for (const MethodInfo* method : type.mMethodList) {
        methods.emplace_back(method->mName, method->mAttributes);
    }
    return methods;
}

Names PropertiesOf(const sl::TypeInfo& type)
{
    Names names;
    for (const sl::PropertyInfo* property : type.mPropertyList) {
        names.push_back(property->mName);
    }
    return names;
}

template <class Record>
std::string XmlOf(const Record& record)
{
    hx::smart_ptr::Ptr<sl::XmlMessage> message(new sl::XmlMessage());
    record.Serialize(*message);
    return sl::test::PacketText(*message->GetBinaryPackage());
}

int ValuesIn(const std::string& xml)
{
    int count = 0;
    for (size_t at = xml.find("<Val"); at != std::string::npos; at = xml.find("<Val", at + 1)) {
        ++count;
    }
    return count;
}

TEST(ReflectedRecordsTest, UserDescriptionListsItsEntriesInOrder)
{
    const sl::TypeInfo* type = UserInformation::GetStaticTypeInfo();
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type, UserInformation::GetStaticTypeInfo());
    EXPECT_EQ(type->mScope, "varno");
    EXPECT_EQ(type->mCppName, "UserInformation");
    ASSERT_NE(type->mClassVersion, nullptr);
    EXPECT_EQ(type->mClassVersion->mType, sl::ClassVersion::REFLECTED_CLASS);
    EXPECT_EQ(type->mClassVersion->GetVersion(), "1.29");
    EXPECT_EQ(type->mClassVersion->mClassId, sl::ClassVersion::ClassIdOf("UserInformation"));
    EXPECT_EQ(type->mCreateClass, &UserInformation::CreateClass_);
    EXPECT_EQ(type->mBaseClass, sl::IExternizable::GetStaticTypeInfo());
    EXPECT_EQ(type->mAnnotations.at(sl::TypeInfo::ClassDocAnnotation), "User-Daten");
    EXPECT_EQ(MethodsOf(*type),
              (MethodKinds{{"OnUserUpdate", MethodInfo::IS_EVENT}, {"OnCustomXmlDataUpdate", MethodInfo::IS_EVENT}}));
    EXPECT_EQ(PropertiesOf(*type), (Names{"mUserName", "mUserNumber", "mUserSessionIndex", "mPrimaryUserColor",
                                          "mSecondaryUserColor", "mCustomXmlData"}));
}

TEST(ReflectedRecordsTest, ProxyDescriptionListsItsEntriesInOrder)
{
    const sl::TypeInfo* type = ProxyLoginSettings::GetStaticTypeInfo();
    EXPECT_EQ(type, ProxyLoginSettings::GetStaticTypeInfo());
    EXPECT_EQ(type->mScope, "varno");
    EXPECT_EQ(type->mCppName, "ProxyLoginSettings");
    EXPECT_EQ(type->mClassVersion->GetVersion(), "1.29");
    EXPECT_EQ(type->mClassVersion->GetCompatibleVersion(), "1.29");
    EXPECT_EQ(type->mCreateClass, &ProxyLoginSettings::CreateClass_);
    EXPECT_EQ(type->mBaseClass, sl::IExternizable::GetStaticTypeInfo());
    EXPECT_EQ(type->mAnnotations.at(sl::TypeInfo::ClassDocAnnotation),
              "Proxy-Login-Daten ... sowohl Password und Login als auch Domaene und Namen des Servers");
    const int request = MethodInfo::IS_REQUEST;
    const int event = MethodInfo::IS_EVENT;
    EXPECT_EQ(MethodsOf(*type), (MethodKinds{{"SetProxyName", request},
                                             {"SetProxyLogin", request},
                                             {"SetProxyPassword", request},
                                             {"SetProxyDomain", request},
                                             {"SetNeedDomain", request},
                                             {"OnSetProxyName", event},
                                             {"OnSetProxyLogin", event},
                                             {"OnSetProxyPassword", event},
                                             {"OnSetProxyDomain", event},
                                             {"OnSetNeedDomain", event}}));
    EXPECT_EQ(PropertiesOf(*type),
              (Names{"mProxyName", "mProxyLogin", "mProxyPassword", "mProxyDomain", "mNeedDomain"}));
}

TEST(ReflectedRecordsTest, CreatedRecordsAreEmpty)
{
    hx::smart_ptr::Ptr<sl::IExternizable> user(UserInformation::CreateClass_("u1", false, 0, 0));
    const auto* u = dynamic_cast<UserInformation*>(user.get());
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->mUserHandle, varno::Handle());
    EXPECT_EQ(u->mExtraHandle, varno::Handle());
    EXPECT_TRUE(u->mUserName.empty() && u->mExtraText1.empty() && u->mExtraText2.empty() && u->mCustomXmlData.empty());
    EXPECT_EQ(u->mUserNumber + u->mUserSessionIndex + u->mPrimaryUserColor + u->mSecondaryUserColor + u->mExtraNumber1 +
                  u->mExtraNumber2,
              0u);

    hx::smart_ptr::Ptr<sl::IExternizable> proxy(ProxyLoginSettings::CreateClass_("p1", false, 0, 0));
    const auto* p = dynamic_cast<ProxyLoginSettings*>(proxy.get());
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->mProxyName.empty() && p->mProxyLogin.empty() && p->mProxyPassword.empty() &&
                p->mProxyDomain.empty());
    EXPECT_FALSE(p->mNeedDomain);
}

TEST(ReflectedRecordsTest, CopiesTakeEveryMemberAndUpdatesChangeNothing)
{
    UserInformation user;
    user.mUserName = "Ann";
    user.mExtraNumber1 = 5;
    user.mExtraNumber2 = 6;
    user.mExtraHandle = varno::Handle(1, 2);
    const UserInformation copy(user);
    EXPECT_TRUE(copy.SameMembers(user));
    EXPECT_EQ(copy.mExtraNumber1, 5u);
    EXPECT_EQ(copy.mExtraNumber2, 6u);

    UserInformation updated(user);
    updated.OnUserUpdate("Bob", 1, 2, 3, 4, "<x/>");
    updated.OnCustomXmlDataUpdate("<y/>");
    EXPECT_TRUE(updated.SameMembers(user));
}

TEST(ReflectedRecordsTest, SettersStoreAndNotifyWithoutAConnection)
{
    hx::smart_ptr::Ptr<ProxyLoginSettings> proxy(new ProxyLoginSettings());
    std::vector<std::string> invoked;
    struct Listener : hx::delegate::comfort::CallBack {
        void Invoked(sl::IExternizable*, std::string method) { methods->push_back(method); }
        std::vector<std::string>* methods;
    } listener;
    listener.methods = &invoked;
    proxy->mLocalInvokeEvent.connect(&listener, &Listener::Invoked);
    proxy->SetProxyLogin("user");
    proxy->SetProxyPassword("secret");
    proxy->SetNeedDomain(true);
    EXPECT_EQ(proxy->mProxyLogin, "user");
    EXPECT_EQ(proxy->mProxyPassword, "secret");
    EXPECT_TRUE(proxy->mNeedDomain);
    EXPECT_TRUE(proxy->mProxyName.empty());
    EXPECT_EQ(invoked, (std::vector<std::string>{"OnSetProxyLogin", "OnSetProxyPassword", "OnSetNeedDomain"}));
}

TEST(ReflectedRecordsTest, SubscribersGetTheDomainButNeverThePassword)
{
    sl::test::TestServer server("alpha/");
    sl::test::RecordingSink peer;
    server->ConnectSink(0, peer);
    hx::smart_ptr::Ptr<ProxyLoginSettings> proxy(new ProxyLoginSettings());
    server.Publish(proxy.get());
    sl::test::AddSubscriber(*proxy, peer.mSinkId);
    peer.Clear();

    proxy->SetProxyDomain("corp");
    EXPECT_EQ(proxy->mProxyDomain, "corp");
    ASSERT_EQ(peer.Count(), 1u);
    EXPECT_NE(sl::test::PacketText(*peer.Packages()[0]).find("OnSetProxyDomain"), std::string::npos);

    peer.Clear();
    proxy->SetProxyPassword("secret");
    EXPECT_EQ(proxy->mProxyPassword, "secret");
    EXPECT_EQ(peer.Count(), 0u);
    server->DisconnectSink(0, peer);
    server->RemoveObject(proxy.get());
}

TEST(ReflectedRecordsTest, XmlFormsAreWellFormedAndHoldNoPassword)
{
    hx::test::LogCapture log;
    ProxyLoginSettings proxy;
    proxy.mProxyName = "proxy.example";
    proxy.mProxyLogin = "user";
    proxy.mProxyPassword = "s3cr3t<&>";
    proxy.mNeedDomain = true;
    const std::string proxyXml = XmlOf(proxy);
    EXPECT_NE(proxyXml.find("proxy.example"), std::string::npos);
    // the outer value, the base's name, then the five properties
    EXPECT_EQ(ValuesIn(proxyXml), 7) << proxyXml;
    EXPECT_EQ(proxyXml.find("s3cr3t"), std::string::npos);

    UserInformation user;
    user.mUserName = "Ann & Bob";
    user.mExtraText1 = "hidden1";
    user.mExtraNumber1 = 424242;
    user.mExtraHandle = varno::Handle(777777, 888888);
    user.mCustomXmlData = "<data a=\"1\"/>";
    const std::string userXml = XmlOf(user);
    EXPECT_EQ(ValuesIn(userXml), 8) << userXml;
    EXPECT_NE(userXml.find("Ann &amp; Bob"), std::string::npos);
    EXPECT_EQ(userXml.find("hidden1"), std::string::npos);
    EXPECT_EQ(userXml.find("424242"), std::string::npos);
    EXPECT_EQ(userXml.find("777777"), std::string::npos);
    EXPECT_TRUE(sl::test::XmlLintAccepts(std::vector<std::string>{proxyXml, userXml}));
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos);
    }
}

}  // namespace
