#include "presentation/SerializableTypeInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reflection/ClassVersion.h"
#include "support/MessageTestSupport.h"
#include "support/ReflectedObjects.h"
#include "reflection/RpcCall.h"
#include "reflection/TypeInfo.h"
#include "reflection/XmlMessage.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::SerializableMethodInfo;
using sl::SerializablePropertyInfo;
using sl::SerializableSignatureInfo;
using sl::SerializableTypeInfo;
using sl::TypeInfo;
using sl::test::GadgetServer;

const sl::MethodInfo* MethodOf(const TypeInfo* type, const std::string& name)
{
    const sl::MethodInfo* method = type->GetMethod(name);
    EXPECT_NE(method, nullptr) << name;
    return method;
}

// Two classes that refer to each other through counted pointers, as the
// type and property records do.
class CycleBack;
class CycleFront : public sl::IExternizable {
public:
    static const TypeInfo* GetStaticTypeInfo();
    const TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    std::vector<Ptr<CycleBack>> mBacks;
};
class CycleBack : public sl::IExternizable {
public:
    static const TypeInfo* GetStaticTypeInfo()
    {
        static TypeInfo* const location = TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
        static constinit sl::BuildOnce<TypeInfo> once;
        return once.Get(*location, [](TypeInfo& type) { type.AddProperty(&CycleBack::mFronts, "mFronts"); });
    }
    const TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    std::vector<Ptr<CycleFront>> mFronts;
};
const TypeInfo* CycleFront::GetStaticTypeInfo()
{
    static TypeInfo* const location = TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    static constinit sl::BuildOnce<TypeInfo> once;
    return once.Get(*location, [](TypeInfo& type) { type.AddProperty(&CycleFront::mBacks, "mBacks"); });
}

TEST(DescriptionRecords, APointerTypeReachedThroughItsOwnClassIsNamed)
{
    // First use through the pointer: the class is built inside, and reaches
    // the pointer type again through CycleBack.
    const TypeInfo* front = sl::RpcProperty<Ptr<CycleFront>>::GetStaticTypeInfo();
    EXPECT_EQ(front->mXmlName, "CycleFront");
    EXPECT_EQ(sl::RpcProperty<Ptr<CycleBack>>::GetStaticTypeInfo()->mXmlName, "CycleBack");
    EXPECT_EQ(CycleFront::GetStaticTypeInfo()->mPropertyList.at(0)->mType->mXmlName, "sl:array[CycleBack]");
    EXPECT_EQ(CycleBack::GetStaticTypeInfo()->mPropertyList.at(0)->mType->mXmlName, "sl:array[CycleFront]");
}

TEST(DescriptionRecords, OneSharedRecordPerDescribedThing)
{
    const TypeInfo* gadget = GadgetServer::GetStaticTypeInfo();
    EXPECT_EQ(SerializableTypeInfo::Create(gadget), SerializableTypeInfo::Create(gadget));
    const sl::PropertyInfo* level = gadget->mProperties.at("mLevel");
    EXPECT_EQ(SerializablePropertyInfo::Create(level), SerializablePropertyInfo::Create(level));
    const sl::MethodInfo* ping = MethodOf(gadget, "Ping");
    EXPECT_EQ(SerializableMethodInfo::Create(ping), SerializableMethodInfo::Create(ping));
    EXPECT_EQ(SerializableSignatureInfo::Create(ping->mSignature), SerializableSignatureInfo::Create(ping->mSignature));

    // Ping and ResetRequest share their member-function type and so their
    // signature.
    const sl::MethodInfo* reset = MethodOf(gadget, "ResetRequest");
    ASSERT_EQ(ping->mSignature, reset->mSignature);
    EXPECT_EQ(SerializableMethodInfo::Create(ping)->mSignature, SerializableMethodInfo::Create(reset)->mSignature);
    EXPECT_EQ(SerializablePropertyInfo::Create(level)->mType,
              SerializableTypeInfo::Create(sl::RpcProperty<int32_t>::GetStaticTypeInfo()));
}

TEST(DescriptionRecords, NullSourcesShareOneEmptyRecord)
{
    const Ptr<SerializableTypeInfo> type = SerializableTypeInfo::Create(static_cast<const TypeInfo*>(nullptr));
    EXPECT_EQ(type, SerializableTypeInfo::Create(static_cast<const TypeInfo*>(nullptr)));
    EXPECT_TRUE(type->mXmlName.empty());
    EXPECT_EQ(type->mTypeTraits, 0u);
    EXPECT_EQ(type->mBaseClass, nullptr);
    const Ptr<SerializableMethodInfo> method = SerializableMethodInfo::Create(nullptr);
    EXPECT_EQ(method, SerializableMethodInfo::Create(nullptr));
    EXPECT_EQ(method->mSignature, nullptr);
}

TEST(DescriptionRecords, SignaturesListTheirArgumentsInOrder)
{
    const TypeInfo* gadget = GadgetServer::GetStaticTypeInfo();
    const Ptr<SerializableSignatureInfo> none = SerializableSignatureInfo::Create(MethodOf(gadget, "Ping")->mSignature);
    EXPECT_TRUE(none->mArguments.empty());
    EXPECT_EQ(none->mResult->mXmlName, "xs:void");
    EXPECT_FALSE(none->mIsStatic);

    const Ptr<SerializableSignatureInfo> configure =
        SerializableSignatureInfo::Create(MethodOf(gadget, "Configure")->mSignature);
    ASSERT_EQ(configure->mArguments.size(), 3u);
    EXPECT_EQ(configure->mArguments[0]->mXmlName, "xs:int");
    EXPECT_EQ(configure->mArguments[1]->mXmlName, "xs:string");
    EXPECT_EQ(configure->mArguments[2]->mXmlName, "sl:array[xs:string]");
    EXPECT_EQ(configure->mArguments[2]->mNestedType, configure->mArguments[1]) << "one record per type";
    EXPECT_TRUE(SerializableSignatureInfo::Create(MethodOf(gadget, "Make")->mSignature)->mIsStatic);

    const Ptr<SerializableMethodInfo> reset = SerializableMethodInfo::Create(MethodOf(gadget, "ResetRequest"));
    EXPECT_EQ(reset->mFuncName, "ResetRequest");
    EXPECT_EQ(reset->mAttributes, sl::MethodInfo::IS_REQUEST);
    EXPECT_EQ(reset->mComment, "");
    EXPECT_EQ(SerializablePropertyInfo::Create(gadget->mProperties.at("mLabel"))->mComment, "");
}

TEST(DescriptionRecords, TypeRecordsFollowTheirBasesToTheEnd)
{
    const Ptr<SerializableTypeInfo> proxy = SerializableTypeInfo::Create(sl::test::GadgetProxy::GetStaticTypeInfo());
    EXPECT_EQ(proxy->mXmlName, "Gadget");
    EXPECT_EQ(proxy->mCppName, "sl::test::GadgetProxy");
    EXPECT_EQ(proxy->mTypeTraits, TypeInfo::IS_CLASS);
    ASSERT_NE(proxy->mBaseClass, nullptr);
    EXPECT_NE(proxy->mBaseClass, proxy) << "a record that holds itself could not be written";
    EXPECT_EQ(proxy->mBaseClass, SerializableTypeInfo::Create(GadgetServer::GetStaticTypeInfo()));
    EXPECT_EQ(proxy->mBaseClass->mBaseClass, nullptr);
    EXPECT_TRUE(proxy->mMethods.empty());
    EXPECT_TRUE(proxy->mProperties.empty());
    const Ptr<SerializableTypeInfo> tags =
        SerializableTypeInfo::Create(sl::RpcProperty<std::vector<std::string>>::GetStaticTypeInfo());
    EXPECT_EQ(tags->mTypeTraits, TypeInfo::IS_ARRAY);
    EXPECT_EQ(tags->mNestedType, SerializableTypeInfo::Create(sl::RpcProperty<std::string>::GetStaticTypeInfo()));
}

TEST(DescriptionRecords, ARootInstanceRecordFollowsItsObject)
{
    Ptr<GadgetServer> object(new GadgetServer("room/first"));
    const Ptr<SerializablePropertyInfo> first = SerializablePropertyInfo::Create(object.get());
    EXPECT_EQ(first->mName, "first");
    EXPECT_EQ(first->mComment, "this is a root instance.");
    EXPECT_EQ(first->mType, SerializableTypeInfo::Create(GadgetServer::GetStaticTypeInfo()));
    EXPECT_EQ(SerializablePropertyInfo::Create(object.get()), first);

    object->SetPathForTest("room/second");
    const Ptr<SerializablePropertyInfo> renamed = SerializablePropertyInfo::Create(object.get());
    EXPECT_EQ(renamed->mName, "second") << "a stale record is not handed out";
    EXPECT_EQ(first->mName, "first");
}

TEST(DescriptionRecords, RecordClassesDescribeThemselves)
{
    struct Row {
        const TypeInfo* type;
        const char* name;
        const char* doc;
        std::vector<std::string> properties;
        std::vector<std::string> xmlTypes;
    };
    const Row rows[] = {
        {SerializableTypeInfo::GetStaticTypeInfo(), "SerializableTypeInfo",
         "This descripes a basic or complex property type.",
         {"mXmlName", "mCppName", "mBaseClass", "mMethods", "mProperties", "mAnnotations", "mTypeTraits",
          "mNestedType"},
         {"xs:string", "xs:string", "SerializableTypeInfo", "sl:array[SerializableMethodInfo]",
          "sl:array[SerializablePropertyInfo]", "sl:dict[xs:string,xs:string]", "xs:int", "SerializableTypeInfo"}},
        {SerializablePropertyInfo::GetStaticTypeInfo(), "SerializablePropertyInfo",
         "This descripes a instance of an data type.",
         {"mType", "mName", "mComment"},
         {"SerializableTypeInfo", "xs:string", "xs:string"}},
        {SerializableSignatureInfo::GetStaticTypeInfo(), "SerializableSignatureInfo", nullptr,
         {"mResult", "mArguments", "mIsCreate", "mIsStatic"},
         {"SerializableTypeInfo", "sl:array[SerializableTypeInfo]", "xs:boolean", "xs:boolean"}},
        {SerializableMethodInfo::GetStaticTypeInfo(), "SerializableMethodInfo", nullptr,
         {"mFuncName", "mComment", "mSignature", "mAttributes"},
         {"xs:string", "xs:string", "SerializableSignatureInfo", "xs:int"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.type->mScope, "sl");
        EXPECT_EQ(row.type->mXmlName, row.name);
        EXPECT_EQ(row.type->GetCppName(), std::string("sl::") + row.name);
        EXPECT_EQ(row.type->mCustomTraits.at(sl::IExternizable::C_BEHAVIOUR_TRAIT), 2u);
        EXPECT_EQ(row.type->mBaseClass, sl::IExternizable::GetStaticTypeInfo());
        EXPECT_EQ(row.type->mClassVersion->GetVersion(), "1.29");
        EXPECT_NE(row.type->mCreateClass, nullptr);
        EXPECT_TRUE(row.type->mMethodList.empty());
        EXPECT_EQ(row.type->mAnnotations.count(TypeInfo::ClassDocAnnotation), row.doc ? 1u : 0u);
        if (row.doc) {
            EXPECT_EQ(row.type->mAnnotations.at(TypeInfo::ClassDocAnnotation), row.doc);
        }
        std::vector<std::string> properties;
        std::vector<std::string> xmlTypes;
        for (const sl::PropertyInfo* property : row.type->mPropertyList) {
            properties.push_back(property->mName);
            xmlTypes.push_back(property->mType->mXmlName);
        }
        EXPECT_EQ(properties, row.properties);
        EXPECT_EQ(xmlTypes, row.xmlTypes);
    }
}

TEST(DescriptionRecords, CreatorsMakeConfiguredEmptyRecords)
{
    for (const TypeInfo* type :
         {SerializableTypeInfo::GetStaticTypeInfo(), SerializablePropertyInfo::GetStaticTypeInfo(),
          SerializableSignatureInfo::GetStaticTypeInfo(), SerializableMethodInfo::GetStaticTypeInfo()}) {
        Ptr<sl::IExternizable> record(type->mCreateClass("made/here", false, 0, 0));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->GetTypeInfo(), type);
        EXPECT_EQ(record->mPath, "made/here");
    }
}

TEST(DescriptionRecords, RecordsRoundTripThroughXml)
{
    const Ptr<SerializableMethodInfo> written =
        SerializableMethodInfo::Create(MethodOf(GadgetServer::GetStaticTypeInfo(), "Configure"));
    Ptr<sl::XmlMessage> writer(new sl::XmlMessage());
    written->Serialize(*writer);
    const std::string text = sl::test::PacketText(*writer->GetBinaryPackage());
    EXPECT_TRUE(sl::test::XmlLintAccepts(text)) << text;
    EXPECT_LT(text.find(written->mInstanceName), text.find("Configure")) << "the name comes first";

    Ptr<SerializableMethodInfo> read(new SerializableMethodInfo());
    Ptr<sl::XmlMessage> reader(new sl::XmlMessage(*writer->GetBinaryPackage()));
    read->Deserialize(*reader);
    ASSERT_EQ(reader->GetReadError(), hx::NoError);
    EXPECT_EQ(read->mFuncName, "Configure");
    EXPECT_EQ(read->mAttributes, written->mAttributes);
    ASSERT_NE(read->mSignature, nullptr);
    ASSERT_EQ(read->mSignature->mArguments.size(), 3u);
    EXPECT_EQ(read->mSignature->mArguments[2]->mXmlName, "sl:array[xs:string]");
    EXPECT_EQ(read->mSignature->mArguments[2]->mNestedType->mXmlName, "xs:string");
    EXPECT_NE(read->mSignature, written->mSignature) << "records read from a message bypass the caches";
}

TEST(DescriptionRecords, ANullFieldIsWrittenAsTheReferenceNull)
{
    Ptr<SerializablePropertyInfo> empty(new SerializablePropertyInfo());
    Ptr<sl::XmlMessage> writer(new sl::XmlMessage());
    empty->Serialize(*writer);
    const std::string text = sl::test::PacketText(*writer->GetBinaryPackage());
    EXPECT_NE(text.find("NULL"), std::string::npos) << text;
    EXPECT_TRUE(sl::test::XmlLintAccepts(text));
}

}  // namespace
