#include "reflection/TypeRepository.h"

#include <gtest/gtest.h>

#include <string>

#include "reflection/MethodInfo.h"
#include "support/ReflectedObjects.h"
#include "reflection/RpcCall.h"
#include "reflection/SerializationContext.h"
#include "reflection/TypeInfo.h"

namespace sl::test {

// A class of another name that registers GadgetServer's static function too.
class WidgetClient : public GadgetServer {
public:
    static TypeInfo* GetTypeInfoLocation()
    {
        static TypeInfo* const location = TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
        return location;
    }
    static const TypeInfo* GetStaticTypeInfo()
    {
        static constinit BuildOnce<TypeInfo> once;
        return once.Get(*GetTypeInfoLocation(), [](TypeInfo& type) {
            NameReflectedClass(type);
            type.mCreateClass = &GadgetServer::CreateClass_;
            type.AddMethod(MethodInfo::IS_OTHER, &GadgetServer::Make, "Make");
        });
    }
    const TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
};

}  // namespace sl::test

namespace {

using hx::smart_ptr::Ptr;
using sl::TypeInfo;
using sl::TypeRepository;
using sl::test::GadgetProxy;
using sl::test::GadgetServer;
using sl::test::WidgetClient;

// A description without a role or factory.
const TypeInfo* Roleless()
{
    static TypeInfo* const type = new TypeInfo("", "Gadget", "Roleless", TypeInfo::IS_CLASS);
    return type;
}

TEST(TypeRepositoryTest, RolesPickAmongClassesOfOneName)
{
    Ptr<TypeRepository> repository(new TypeRepository());
    repository->AddType(GadgetProxy::GetStaticTypeInfo());
    repository->AddType(GadgetServer::GetStaticTypeInfo());
    EXPECT_EQ(repository->GetType("Gadget"), GadgetProxy::GetStaticTypeInfo());
    EXPECT_EQ(repository->GetType("Gadget", sl::IS_SERVER), GadgetServer::GetStaticTypeInfo());
    EXPECT_EQ(repository->GetType("Gadget", sl::IS_SERVER | sl::IS_PROXY), GadgetProxy::GetStaticTypeInfo());
    EXPECT_EQ(repository->GetType("Gadget", sl::IS_CLIENT), nullptr);
    EXPECT_TRUE(repository->HasType("Gadget", sl::IS_PROXY));
}

// A request for a name never finds a class whose name merely begins with it.
TEST(TypeRepositoryTest, NamesAreLookedUpExactly)
{
    Ptr<TypeRepository> repository(new TypeRepository());
    repository->OverwriteType("GadgetView", GadgetServer::GetStaticTypeInfo());
    repository->OverwriteType("Gadge", GadgetServer::GetStaticTypeInfo());
    EXPECT_EQ(repository->GetType("Gadget", sl::IS_SERVER), nullptr);
    EXPECT_EQ(repository->GetType("Gadget"), nullptr);
    EXPECT_EQ(repository->Create("GadgetServer", sl::IS_SERVER, "x", false, 0, 0), nullptr);
    EXPECT_EQ(repository->GetType("GadgetView", sl::IS_SERVER), GadgetServer::GetStaticTypeInfo());
}

TEST(TypeRepositoryTest, ClassesWithoutARoleMatchAnyWantedRoleButNone)
{
    Ptr<TypeRepository> repository(new TypeRepository());
    repository->AddType(Roleless());
    EXPECT_FALSE(repository->HasType("Gadget"));
    repository->OverwriteType("Gadget", Roleless());
    EXPECT_EQ(repository->GetType("Gadget", sl::IS_CLIENT), Roleless());
    EXPECT_EQ(repository->GetType("Gadget", 0), nullptr);
}

TEST(TypeRepositoryTest, CreateCutsTheRoleSuffixAndUsesTheFactory)
{
    Ptr<TypeRepository> repository(new TypeRepository());
    repository->AddType(GadgetServer::GetStaticTypeInfo());
    repository->AddType(GadgetProxy::GetStaticTypeInfo());
    Ptr<sl::IExternizable> proxy(repository->Create("GadgetProxy", sl::IS_PROXY, "dir/p", true, 1, 2));
    ASSERT_NE(dynamic_cast<GadgetProxy*>(proxy.get()), nullptr);
    EXPECT_EQ(proxy->mPath, "dir/p");
    Ptr<sl::IExternizable> server(repository->Create("GadgetClient", sl::IS_SERVER, "s", false, 0, 0));
    ASSERT_NE(server.get(), nullptr);
    EXPECT_EQ(dynamic_cast<GadgetProxy*>(server.get()), nullptr);
}

TEST(TypeRepositoryTest, ContextAwareCreationTakesTheRoleOfTheObjectInProcess)
{
    Ptr<TypeRepository> repository(new TypeRepository());
    repository->AddType(GadgetServer::GetStaticTypeInfo());
    repository->AddType(GadgetProxy::GetStaticTypeInfo());
    EXPECT_EQ(repository->ContextAwareCreate("Gadget"), nullptr);
    sl::SerializationContext* context = sl::SerializationContext::GetSerializationContext();
    GadgetProxy reader;
    context->PushCurrentObject(&reader);
    Ptr<sl::IExternizable> created(repository->ContextAwareCreate("Gadget"));
    context->mCurrentObjects.pop_back();
    ASSERT_NE(dynamic_cast<GadgetProxy*>(created.get()), nullptr);
    EXPECT_EQ(created->mPath, "");
}

TEST(TypeRepositoryTest, StaticFunctionsKeepTheirFirstRegistration)
{
    Ptr<TypeRepository> repository(new TypeRepository());
    repository->AddType(WidgetClient::GetStaticTypeInfo());
    repository->AddType(GadgetProxy::GetStaticTypeInfo());
    const auto make = sl::MethodInfo::AddressOf(&GadgetServer::Make);
    const TypeRepository::StaticMethod& found = repository->GetMethodNameHelper(make.data(), make.size());
    EXPECT_EQ(found.first, "Widget");
    ASSERT_NE(found.second, nullptr);
    EXPECT_EQ(found.second->mName, "Make");
    const auto ping = sl::MethodInfo::AddressOf(&GadgetServer::Ping);
    const TypeRepository::StaticMethod& none = repository->GetMethodNameHelper(ping.data(), ping.size());
    EXPECT_EQ(none.first, "");
    EXPECT_EQ(none.second, nullptr);
}

}  // namespace
