// The remote vocabulary of the accessors as front ends read it from their
// descriptions: names, kinds, argument types, properties and constants, in
// order.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ApplicationStateAccessor.h"
#include "UserStateAccessor.h"
#include "reflection/ClassVersion.h"
#include "reflection/MethodInfo.h"
#include "reflection/PropertyInfo.h"
#include "reflection/SignatureInfo.h"
#include "reflection/TypeInfo.h"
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
                               UserStateAccessorInterface::GetStaticTypeInfo(), &UserStateAccessor::CreateClass_}}) {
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
}

}  // namespace
