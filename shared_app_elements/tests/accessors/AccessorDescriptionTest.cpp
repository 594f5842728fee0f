// The remote vocabulary of the accessors as front ends read it from their
// descriptions: names, kinds, argument types, properties and constants, in
// order.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "accessors/ApplicationStateAccessor.h"
#include "accessors/DesktopSharingAccessor.h"
#include "accessors/SessionStateAccessor.h"
#include "accessors/UserStateAccessor.h"
#include "accessors/VurorAccessInterface.h"
#include "reflection/ClassVersion.h"
#include "reflection/MethodInfo.h"
#include "reflection/PropertyInfo.h"
#include "reflection/SignatureInfo.h"
#include "reflection/TypeInfo.h"
#include "rpc/ExternizableMapPropertyStore.h"
#include "rpc/IExternizable.h"

namespace {

using hx::smart_ptr::Ptr;

struct MethodRow {
    const char* name;
    int32_t kind;
    std::vector<std::string> argumentXmlTypes;
};

struct PropertyRow {
    const char* name;
    const char* xmlType;
    uint32_t traits;
};

void ExpectMethods(const sl::TypeInfo& type, const std::vector<MethodRow>& rows)
{
    ASSERT_EQ(type.mMethodList.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const sl::MethodInfo& method = *type.mMethodList[i];
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(method.mName, rows[i].name);
        EXPECT_EQ(method.mAttributes, rows[i].kind);
        EXPECT_EQ(method.GetComment(), "");
        ASSERT_NE(method.mSignature, nullptr);
        EXPECT_EQ(method.mSignature->mResultType->mXmlName, "xs:void");
        std::vector<std::string> arguments;
        for (const sl::TypeInfo* argument : method.mSignature->mArgumentTypes) {
            arguments.push_back(argument->mXmlName);
        }
        EXPECT_EQ(arguments, rows[i].argumentXmlTypes);
    }
}

void ExpectProperties(const sl::TypeInfo& type, const std::vector<PropertyRow>& rows)
{
    ASSERT_EQ(type.mPropertyList.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const sl::PropertyInfo& property = *type.mPropertyList[i];
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(property.mName, rows[i].name);
        EXPECT_EQ(property.mType->mXmlName, rows[i].xmlType);
        EXPECT_EQ(property.mType->mTraits, rows[i].traits);
    }
}

void ExpectClass(const sl::TypeInfo& type, const char* name, const sl::TypeInfo* base)
{
    EXPECT_EQ(type.mXmlName, name);
    EXPECT_EQ(type.mCppName, name);
    EXPECT_EQ(type.mScope, "");
    EXPECT_EQ(type.mBaseClass, base);
    ASSERT_NE(type.mClassVersion, nullptr);
    EXPECT_EQ(type.mClassVersion->mType, sl::ClassVersion::REFLECTED_CLASS);
    EXPECT_EQ(type.mClassVersion->mClassId, sl::ClassVersion::ClassIdOf(name));
    EXPECT_EQ(type.mClassVersion->GetVersion(), "1.29");
    EXPECT_EQ(type.mClassVersion->GetCompatibleVersion(), "1.29");
}

constexpr uint32_t kEnumTraits = sl::TypeInfo::IS_INTRINSINC | sl::TypeInfo::IS_ENUM;
constexpr uint32_t kConstantTraits = kEnumTraits | sl::TypeInfo::IS_CONST | sl::TypeInfo::IS_STATIC;

TEST(AccessorDescriptionTest, ApplicationInterfaceListsItsVocabularyInOrder)
{
    const sl::TypeInfo& type = *ApplicationStateAccessorInterface::GetStaticTypeInfo();
    ExpectClass(type, "ApplicationStateAccessorInterface", sl::IExternizable::GetStaticTypeInfo());
    EXPECT_EQ(type.mAnnotations.at(sl::TypeInfo::ClassDocAnnotation), "Zustandsdaten der quorvel Applikation");
    ExpectMethods(type, {{"StartSplashClosed", 2, {}},
                         {"EndSplashClosed", 2, {}},
                         {"UpdateNow", 2, {}},
                         {"UpdateLater", 2, {}},
                         {"UpdateNot", 2, {}},
                         {"CloseApplication", 2, {}},
                         {"OnApplicationState", 1, {"xs:int"}},
                         {"ErrorEvent", 1, {"xs:int", "xs:boolean", "xs:boolean", "xs:string"}}});
    ExpectProperties(type, {{"mApplicationState", "xs:int", kEnumTraits},
                            {"ApplicationState_Undefined", "xs:int", kConstantTraits},
                            {"ApplicationState_Error", "xs:int", kConstantTraits},
                            {"ApplicationState_WaitingForFirstStartGui", "xs:int", kConstantTraits},
                            {"ApplicationState_Running", "xs:int", kConstantTraits},
                            {"ApplicationState_Exit", "xs:int", kConstantTraits},
                            {"ApplicationState_ExitAndUpdate", "xs:int", kConstantTraits}});
    EXPECT_EQ(type.mPropertyList[0]->mType->mCppName, "enum");
    // The constants are found at their own addresses.
    for (int32_t i = 1; i <= 6; ++i) {
        const sl::PropertyInfo& constant = *type.mPropertyList[i];
        EXPECT_EQ(*reinterpret_cast<const int32_t*>(constant.mLocator), 99 + i) << constant.mName;
    }
    EXPECT_EQ(type.mCreateClass, &ApplicationStateAccessorInterface::CreateClass_);
}

TEST(AccessorDescriptionTest, UserInterfaceListsItsVocabularyInOrder)
{
    const sl::TypeInfo& type = *UserStateAccessorInterface::GetStaticTypeInfo();
    ExpectClass(type, "UserStateAccessorInterface", sl::IExternizable::GetStaticTypeInfo());
    EXPECT_EQ(type.mAnnotations.at(sl::TypeInfo::ClassDocAnnotation), "Zustandsdaten der User / Sitzungsteilnehmer");
    const std::string record = varno::UserInformation::GetStaticTypeInfo()->mXmlName;
    ExpectMethods(type, {{"OnNewUserInSession", 1, {record}}, {"OnUserLeftSession", 1, {record}}});
    ExpectProperties(type, {{"mUsersInSession", ("sl:array[" + record + "]").c_str(), sl::TypeInfo::IS_ARRAY}});
    const sl::TypeInfo& set = *type.mPropertyList[0]->mType;
    EXPECT_EQ(set.mScope, "std");
    const sl::TypeInfo* pointer = sl::RpcProperty<UserStateAccessorInterface::UserInfoPtr>::GetStaticTypeInfo();
    EXPECT_EQ(set.mElementType, pointer);
    EXPECT_EQ(set.mCppName, "set<" + pointer->GetCppName() + ">");
    EXPECT_EQ(type.GetMethod("ErrorEvent"), nullptr);
    EXPECT_EQ(type.mCreateClass, &UserStateAccessorInterface::CreateClass_);
}

TEST(AccessorDescriptionTest, DesktopSharingInterfaceListsItsVocabularyInOrder)
{
    const sl::TypeInfo& type = *DesktopSharingAccessorInterface::GetStaticTypeInfo();
    ExpectClass(type, "DesktopSharingAccessorInterface", sl::IExternizable::GetStaticTypeInfo());
    const std::string doc = type.mAnnotations.at(sl::TypeInfo::ClassDocAnnotation);
    EXPECT_EQ(doc, "Zustandsdaten des Desktopsharing. Dies umfasst Aktionen zum Zeigen (anfragen und selbst "
                   "starten) sowie Fernsteuern (anfragen, selbst f\xFCr jemanden freigeben.\n");
    EXPECT_EQ(doc.size(), 157u) << "one byte for the u with diaeresis";
    const std::string user = varno::UserInformation::GetStaticTypeInfo()->mXmlName;
    ExpectMethods(type, {{"StartShowMyScreenWoRequest", 2, {}},
                         {"StartShowMyScreenOnRequest", 2, {}},
                         {"RefuseShowMyScreenOnRequest", 2, {}},
                         {"StopShowMyScreen", 2, {}},
                         {"RequestShowSomeonesScreen", 2, {user}},
                         {"AllowRemoteControlMe", 2, {user}},
                         {"StopRemoteControlMe", 2, {}},
                         {"OnMeStartedSeeing", 1, {}},
                         {"OnMeStoppedSeeing", 1, {}},
                         {"OnSomeoneStartedShowing", 1, {user}},
                         {"OnStoppedShowing", 1, {user}},
                         {"OnSomeoneStartedRemoteControlling", 1, {user}},
                         {"OnSomeoneStartedBeingRemoteControlled", 1, {user}},
                         {"OnStoppedRemoteControl", 1, {}},
                         {"OnShowScreenRequest", 1, {user}},
                         {"ErrorEvent", 1, {"xs:int", "xs:boolean", "xs:boolean", "xs:string"}}});
    const sl::TypeInfo* pointer = sl::RpcProperty<DesktopSharingAccessorInterface::UserInfoPtr>::GetStaticTypeInfo();
    ExpectProperties(type, {{"mShowingUserInfo", user.c_str(), pointer->mTraits},
                            {"mControlledUserInfo", user.c_str(), pointer->mTraits},
                            {"mControllingUserInfo", user.c_str(), pointer->mTraits}});
    for (const sl::PropertyInfo* property : type.mPropertyList) {
        EXPECT_EQ(property->mType, pointer) << property->mName;
    }
    EXPECT_EQ(pointer->mScope, "hx::smart_ptr");
    EXPECT_EQ(pointer->mCppName, "Ptr<" + varno::UserInformation::GetStaticTypeInfo()->GetCppName() + ">");
    EXPECT_EQ(type.mCreateClass, &DesktopSharingAccessorInterface::CreateClass_);
}

TEST(AccessorDescriptionTest, SessionInterfaceListsItsFortyThreeEntriesInOrder)
{
    const sl::TypeInfo& type = *SessionStateAccessorInterface::GetStaticTypeInfo();
    ExpectClass(type, "SessionStateAccessorInterface", sl::IExternizable::GetStaticTypeInfo());
    EXPECT_EQ(type.mAnnotations.at(sl::TypeInfo::ClassDocAnnotation), "Zustandsdaten der Sitzung");
    const std::string proxy = varno::ProxyLoginSettings::GetStaticTypeInfo()->mXmlName;
    const std::vector<std::string> text{"xs:string"};
    ExpectMethods(type, {{"CreateSession", 2, {}},
                         {"ConnectSession", 2, text},
                         {"UseSessionPassword", 2, text},
                         {"CloseSession", 2, {}},
                         {"LeaveSession", 2, {}},
                         {"OnSessionId", 1, text},
                         {"OnSessionLink", 1, text},
                         {"OnSessionPassword", 1, text},
                         {"OnSessionState", 1, {"xs:int"}},
                         {"GeneratePassword", 2, {}},
                         {"OnGeneratedPassword", 4, text},
                         {"OnProxyLoginSettings", 1, {proxy}},
                         {"UseProxyLoginSettings", 2, {proxy, "xs:boolean"}},
                         {"OnDetailLogLocation", 1, text},
                         {"OnDetailLogAsXML", 1, text},
                         {"LogXmlString", 2, text},
                         {"LogCommentString", 2, {"xs:string", "xs:string"}},
                         {"StartRecording", 2, {}},
                         {"PauseReccording", 2, {}},
                         {"ErrorEvent", 1, {"xs:int", "xs:boolean", "xs:boolean", "xs:string"}}});
    const uint32_t intConstant = sl::RpcProperty<int, sl::TypeInfo::IS_CONST | sl::TypeInfo::IS_STATIC>::GetStaticTypeInfo()->mTraits;
    const uint32_t pointerTraits =
        sl::RpcProperty<SessionStateAccessorInterface::ProxyLoginSettingsPtr>::GetStaticTypeInfo()->mTraits;
    const uint32_t textTraits = sl::RpcProperty<std::string>::GetStaticTypeInfo()->mTraits;
    std::vector<PropertyRow> properties{
        {"mUserStateAccessor", UserStateAccessorInterface::GetStaticTypeInfo()->mXmlName.c_str(), pointerTraits},
        {"mDesktopSharingAccessor", "DesktopSharingAccessorInterface", pointerTraits},
        {"mSessionId", "xs:string", textTraits},
        {"mSessionLink", "xs:string", textTraits},
        {"mSessionPassword", "xs:string", textTraits},
        {"mSessionState", "xs:int", kEnumTraits}};
    const char* constants[] = {"SessionState_Undefined", "SessionState_Error", "SessionState_NotConnected",
                               "SessionState_DetectingConnection", "SessionState_CreatingSession",
                               "SessionState_ConnectingToSession", "SessionState_WaitingForPassword",
                               "SessionState_WaitingForAuthentication", "SessionState_InitializingSession",
                               "SessionState_LeavingSession", "SessionState_ClosingSession",
                               "SessionState_ConnectedInteractiveSession", "SessionState_ConnectedRemoteSession"};
    for (const char* constant : constants) {
        properties.push_back({constant, "xs:int", intConstant});
    }
    properties.push_back({"mProxyLoginSettings", proxy.c_str(), pointerTraits});
    properties.push_back({"SessionState_WaitingForProxyLogin", "xs:int", intConstant});
    properties.push_back({"mDetailLogLocation", "xs:string", textTraits});
    properties.push_back({"mDetailLogAsXML", "xs:string", textTraits});
    ExpectProperties(type, properties);
    EXPECT_EQ(type.mMethodList.size() + type.mPropertyList.size(), 43u);
    // The constants hold their numbers, 204 apart from the others.
    const int32_t values[] = {200, 201, 202, 203, 205, 206, 207, 208, 209, 210, 211, 212, 213};
    for (size_t i = 0; i < 13; ++i) {
        const sl::PropertyInfo& constant = *type.mPropertyList[6 + i];
        EXPECT_EQ(*reinterpret_cast<const int32_t*>(constant.mLocator), values[i]) << constant.mName;
    }
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(type.mPropertyList[20]->mLocator), 204);
    EXPECT_EQ(type.mPropertyList[5]->mType->mCppName, "enum");
    EXPECT_EQ(type.mCreateClass, &SessionStateAccessorInterface::CreateClass_);
    for (const char* hidden : {"mRemoteSessionPcName", "mAppServerConnection"}) {
        EXPECT_EQ(type.mProperties.count(hidden), 0u) << hidden;
    }
}

TEST(AccessorDescriptionTest, RootListsItsPropertiesThenItsCommandsAndErrorEventLast)
{
    const sl::TypeInfo& type = *VurorAccessInterface::GetStaticTypeInfo();
    ExpectClass(type, "VurorAccessInterface", sl::IExternizable::GetStaticTypeInfo());
    const std::string doc = type.mAnnotations.at(sl::TypeInfo::ClassDocAnnotation);
    EXPECT_EQ(doc, "Basis-Container f\xFCr alle Zustandsdaten der quorvel Applikation & Sitzungen");
    EXPECT_EQ(doc.size(), 74u) << "one byte for the u with diaeresis";
    ExpectMethods(type, {{"SaveOptions", 2, {}},
                         {"LoadOptions", 2, {}},
                         {"DefineDefaultOptionsInt", 2, {"sl:dict[xs:string,xs:int]"}},
                         {"DefineDefaultOptionsString", 2, {"sl:dict[xs:string,xs:string]"}},
                         {"ErrorEvent", 1, {"xs:int", "xs:boolean", "xs:boolean", "xs:string"}}});
    ASSERT_EQ(type.mPropertyList.size(), 4u);
    const char* names[] = {"mApplicationStateAccessor", "mSessionStateAccessor", "mConfigurationData",
                           "sVurorAccessInterfaceInstanceName"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(type.mPropertyList[i]->mName, names[i]);
    }
    EXPECT_EQ(type.mPropertyList[2]->mType, sl::ExternizableMapPropertyStore::GetStaticTypeInfo());
    const sl::PropertyInfo& name = *type.mPropertyList[3];
    EXPECT_EQ(name.mType->mTraits & (sl::TypeInfo::IS_CONST | sl::TypeInfo::IS_STATIC),
              sl::TypeInfo::IS_CONST | sl::TypeInfo::IS_STATIC);
    EXPECT_EQ(*reinterpret_cast<const std::string*>(name.mLocator), "sVurorAccessInterfaceInstanceName");
    EXPECT_EQ(VurorAccessInterface::sVurorAccessInterfaceInstanceName, "sVurorAccessInterfaceInstanceName");
}

TEST(AccessorDescriptionTest, ImplementationClassesAddNoEntry)
{
    struct Row {
        const sl::TypeInfo* type;
        const char* name;
        const sl::TypeInfo* base;
        sl::TypeInfo::CreateFunction factory;
    };
    for (const Row& row : {Row{ApplicationStateAccessor::GetStaticTypeInfo(), "ApplicationStateAccessor",
                               ApplicationStateAccessorInterface::GetStaticTypeInfo(),
                               &ApplicationStateAccessor::CreateClass_},
                           Row{UserStateAccessor::GetStaticTypeInfo(), "UserStateAccessor",
                               UserStateAccessorInterface::GetStaticTypeInfo(), &UserStateAccessor::CreateClass_},
                           Row{DesktopSharingAccessor::GetStaticTypeInfo(), "DesktopSharingAccessor",
                               DesktopSharingAccessorInterface::GetStaticTypeInfo(),
                               &DesktopSharingAccessor::CreateClass_},
                           Row{SessionStateAccessor::GetStaticTypeInfo(), "SessionStateAccessor",
                               SessionStateAccessorInterface::GetStaticTypeInfo(),
                               &SessionStateAccessor::CreateClass_}}) {
        SCOPED_TRACE(row.name);
        ExpectClass(*row.type, row.name, row.base);
        EXPECT_TRUE(row.type->mMethodList.empty());
        EXPECT_TRUE(row.type->mPropertyList.empty());
        EXPECT_EQ(row.type->mAnnotations.count(sl::TypeInfo::ClassDocAnnotation), 0u);
        EXPECT_EQ(row.type->mCreateClass, row.factory);
    }
}

TEST(AccessorDescriptionTest, FactoriesMakeConfiguredObjectsOfTheirOwnClass)
{
    Ptr<sl::IExternizable> bare(ApplicationStateAccessorInterface::CreateClass_("app", false, 0, 0));
    EXPECT_EQ(bare->GetTypeInfo(), ApplicationStateAccessorInterface::GetStaticTypeInfo());
    EXPECT_EQ(bare->GetPath(), "app");
    EXPECT_EQ(static_cast<ApplicationStateAccessorInterface*>(bare.get())->GetApplicationState(), 100);
    Ptr<sl::IExternizable> real(ApplicationStateAccessor::CreateClass_("app2", false, 0, 0));
    EXPECT_EQ(real->GetTypeInfo(), ApplicationStateAccessor::GetStaticTypeInfo());
    Ptr<sl::IExternizable> users(UserStateAccessorInterface::CreateClass_("users", false, 0, 0));
    EXPECT_EQ(users->GetTypeInfo(), UserStateAccessorInterface::GetStaticTypeInfo());
    EXPECT_EQ(users->GetPath(), "users");
    Ptr<sl::IExternizable> realUsers(UserStateAccessor::CreateClass_("users2", false, 0, 0));
    EXPECT_EQ(realUsers->GetTypeInfo(), UserStateAccessor::GetStaticTypeInfo());
    Ptr<sl::IExternizable> desktop(DesktopSharingAccessorInterface::CreateClass_("desktop", false, 0, 0));
    EXPECT_EQ(desktop->GetTypeInfo(), DesktopSharingAccessorInterface::GetStaticTypeInfo());
    EXPECT_EQ(desktop->GetPath(), "desktop");
    Ptr<sl::IExternizable> realDesktop(DesktopSharingAccessor::CreateClass_("desktop2", false, 0, 0));
    EXPECT_EQ(realDesktop->GetTypeInfo(), DesktopSharingAccessor::GetStaticTypeInfo());
    EXPECT_EQ(SessionStateAccessorInterface::CreateClass_("session", false, 0, 0), nullptr) << "abstract";
    Ptr<sl::IExternizable> session(SessionStateAccessor::CreateClass_("session2", false, 0, 0));
    ASSERT_EQ(session->GetTypeInfo(), SessionStateAccessor::GetStaticTypeInfo());
    EXPECT_EQ(session->GetPath(), "session2");
    auto& made = static_cast<SessionStateAccessor&>(*session);
    EXPECT_NE(dynamic_cast<UserStateAccessor*>(made.GetUserStateAccessor()), nullptr);
    EXPECT_NE(dynamic_cast<DesktopSharingAccessor*>(made.GetDesktopSharingAccessor()), nullptr);
    EXPECT_NE(made.mProxyLoginSettings, nullptr);
}

}  // namespace
