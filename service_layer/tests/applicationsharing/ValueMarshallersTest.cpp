#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ExternalTool.h"
#include "filesystem/FileRMI.h"
#include "filesystem/IconRMI.h"
#include "support/MessageTestSupport.h"
#include "support/ReflectedObjects.h"
#include "capture/TopLevelWindowInfo.h"
#include "applicationsharing/WindowNodeInterface.h"
#include "reflection/RpcCall.h"
#include "reflection/RpcProperty.h"
#include "reflection/SerializationContext.h"
#include "reflection/TypeRepository.h"
#include "reflection/XmlMessage.h"

namespace {

using hx::Point;
using hx::mem::MemoryAtomList;
using hx::smart_ptr::Ptr;
using service::filesystem::FileRMI;
using service::filesystem::IconRMI;
using sl::RpcProperty;
using sl::TypeInfo;
using IconMap = IconRMI::IconDescription;

MemoryAtomList ImageBytes(const std::string& text)
{
    MemoryAtomList list;
    list.push_back(text.data(), static_cast<uint32_t>(text.size()));
    return list;
}

// The packet is taken once: taking it empties the message.
std::string WrittenText(sl::XmlMessage& message, std::string* appendix = nullptr)
{
    const Ptr<sl::SerialScatterGather> packet = message.GetBinaryPackage();
    if (appendix) {
        *appendix = sl::test::TextOf(*packet);
    }
    return sl::test::PacketText(*packet);
}

TEST(ValueMarshallersTest, DescribeTheSharedValueTypes)
{
    struct Row {
        const char* what;
        const TypeInfo* type;
        const char* scope;
        const char* xmlName;
        const char* cppName;  // with scope and qualifiers
        uint32_t traits;
        const TypeInfo* element;
    };
    using Entry = std::pair<const Point, MemoryAtomList>;
    const TypeInfo* bytes = RpcProperty<MemoryAtomList>::GetStaticTypeInfo();
    const TypeInfo* constPoint = RpcProperty<Point, TypeInfo::IS_CONST>::GetStaticTypeInfo();
    const TypeInfo* entry = RpcProperty<Entry>::GetStaticTypeInfo();
    const Row rows[] = {
        {"date", RpcProperty<std::tm>::GetStaticTypeInfo(), "", "xs:dateTime", "tm", 1, nullptr},
        {"long long", RpcProperty<long long>::GetStaticTypeInfo(), "", "xs:long", "ACE_INT64", 1, nullptr},
        {"bytes", bytes, "", "sl:byteArray", "hx::mem::MemoryAtomList", 1, nullptr},
        {"constant point", constPoint, "", "sl:Point", "const hx::Point", 129, nullptr},
        // The pair's first member is a constant point, and the system names
        // every pair by its members' full names.
        {"pair", entry, "std", "sl:Point,sl:byteArray", "std::pair<const hx::Point,hx::mem::MemoryAtomList>", 2050,
         constPoint},
        {"icon map", RpcProperty<IconMap>::GetStaticTypeInfo(), "std", "sl:dict[sl:Point,sl:byteArray]",
         "std::map<std::pair<const hx::Point,hx::mem::MemoryAtomList>>", 64, entry},
        {"string list", RpcProperty<std::vector<std::string>>::GetStaticTypeInfo(), "std", "sl:array[xs:string]",
         "std::vector<std::string>", 32, RpcProperty<std::string>::GetStaticTypeInfo()},
        {"show state", RpcProperty<service_layer::WindowNodeInterface::SHOW_STATE>::GetStaticTypeInfo(), "",
         "xs:int", "enum", 1025, nullptr},
        {"window type", RpcProperty<hx::windows::TopLevelWindowInfo::TopLevelWindowInfoType>::GetStaticTypeInfo(), "",
         "xs:int", "enum", 1025, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.type->mScope, row.scope);
        EXPECT_EQ(row.type->mXmlName, row.xmlName);
        EXPECT_EQ(row.type->GetCppName(), row.cppName);
        EXPECT_EQ(row.type->mTraits, row.traits);
        EXPECT_EQ(row.type->mElementType, row.element);
        EXPECT_EQ(row.type->mTransportClass, 9);
        EXPECT_EQ(row.type->mCreateClass, nullptr);
        EXPECT_EQ(row.type->mClassVersion, nullptr);
        EXPECT_TRUE(row.type->mMethodList.empty());
        EXPECT_EQ(row.type, row.type == entry ? RpcProperty<Entry>::GetStaticTypeInfo() : row.type);
    }
    ASSERT_EQ(entry->mPropertyList.size(), 2u);
    EXPECT_EQ(entry->mPropertyList[0]->mName, "first");
    EXPECT_EQ(entry->mPropertyList[0]->mType, constPoint);
    EXPECT_EQ(entry->mPropertyList[1]->mName, "second");
    EXPECT_EQ(entry->mPropertyList[1]->mType, bytes);
}

TEST(ValueMarshallersTest, StaticFunctionsWithoutArgumentsHaveAStaticSignature)
{
    const sl::SignatureInfo* signature = sl::RpcCall<void (*)()>::GetSignature();
    EXPECT_EQ(signature, sl::RpcCall<void (*)()>::GetSignature());
    EXPECT_TRUE(signature->mIsStatic);
    EXPECT_EQ(signature->mResultType, RpcProperty<void>::GetStaticTypeInfo());
    EXPECT_TRUE(signature->mArgumentTypes.empty());
}

TEST(ValueMarshallersTest, AnIconMapIsWrittenInPointOrder)
{
    const IconMap icons = {{Point(16, 16), ImageBytes("aa")}, {Point(32, 32), ImageBytes("cccc")}, {Point(16, 32), ImageBytes("bbb")}};
    Ptr<sl::XmlMessage> message(new sl::XmlMessage());
    RpcProperty<IconMap>::Serialize(*message, const_cast<IconMap*>(&icons));
    std::string appendix;
    const std::string text = WrittenText(*message, &appendix);
    const size_t first = text.find(">16,16<");
    const size_t second = text.find(">16,32<");
    const size_t third = text.find(">32,32<");
    ASSERT_NE(third, std::string::npos) << text;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_NE(text.find("type=\"sl:dict[sl:Point,sl:byteArray]\""), std::string::npos) << text;
    EXPECT_EQ(appendix, "aabbbcccc") << "the bytes in entry order";
    EXPECT_TRUE(sl::test::XmlLintAccepts(text)) << text;

    IconMap read = {{Point(1, 1), ImageBytes("stale")}};
    EXPECT_EQ(sl::test::RoundTripInto(icons, read), hx::NoError);
    EXPECT_EQ(read.size(), 3u);
    for (const auto& [size, image] : icons) {
        ASSERT_EQ(read.count(size), 1u);
        EXPECT_EQ(sl::test::TextOf(read.at(size)), sl::test::TextOf(image));
    }
}

TEST(ValueMarshallersTest, AReceivedMapKeepsTheFirstEntryOfAPoint)
{
    const IconMap twice = {{Point(16, 16), ImageBytes("first")}, {Point(32, 32), ImageBytes("other")}};
    Ptr<sl::XmlMessage> writer(new sl::XmlMessage());
    RpcProperty<IconMap>::Serialize(*writer, const_cast<IconMap*>(&twice));
    // The peer's map names (16, 16) again where (32, 32) stood.
    std::string appendix;
    std::string text = WrittenText(*writer, &appendix);
    const size_t at = text.find(">32,32<");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 7, ">16,16<");
    Ptr<sl::XmlMessage> reader(new sl::XmlMessage(*sl::test::PacketFromText(text, appendix)));
    IconMap read;
    RpcProperty<IconMap>::Deserialize(&read, *reader);
    EXPECT_EQ(reader->GetReadError(), hx::NoError);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(sl::test::TextOf(read.at(Point(16, 16))), "first");
}

TEST(ValueMarshallersTest, EmptyValuesTravelAsEmpty)
{
    Ptr<sl::XmlMessage> message(new sl::XmlMessage());
    const MemoryAtomList none;
    RpcProperty<MemoryAtomList>::Serialize(*message, const_cast<MemoryAtomList*>(&none));
    std::string appendix = "?";
    EXPECT_EQ(WrittenText(*message, &appendix), sl::test::MessageAround("\t<Val type=\"sl:byteArray\" val=\"0\"/>\n"));
    EXPECT_EQ(appendix, "");

    Ptr<sl::XmlMessage> reader(new sl::XmlMessage(*sl::test::PacketFromText(
        "<Msg><Val type=\"sl:array[xs:string]\" arraySize=\"0\"></Val>"
        "<Val type=\"sl:dict[sl:Point,sl:byteArray]\" arraySize=\"0\" isComplex=\"true\"></Val></Msg>")));
    std::vector<std::string> strings = {"kept?"};
    IconMap icons = {{Point(16, 16), ImageBytes("x")}};
    RpcProperty<std::vector<std::string>>::Deserialize(&strings, *reader);
    RpcProperty<IconMap>::Deserialize(&icons, *reader);
    EXPECT_TRUE(strings.empty());
    EXPECT_TRUE(icons.empty());
    EXPECT_EQ(reader->GetReadError(), hx::NoError);
}

TEST(ValueMarshallersTest, ADateIsTextThatPythonReads)
{
    std::tm date{};
    date.tm_year = 126;
    date.tm_mon = 11;
    date.tm_mday = 19;
    date.tm_hour = 13;
    date.tm_min = 5;
    date.tm_sec = 9;
    std::string text;
    const std::tm read = sl::test::RoundTrip(date, &text);
    EXPECT_EQ(read.tm_year, 126);
    EXPECT_EQ(read.tm_mon, 11);
    EXPECT_EQ(read.tm_sec, 9);
    const size_t start = text.find("val=\"");
    ASSERT_NE(start, std::string::npos) << text;
    const std::string value = text.substr(start + 5, text.find('"', start + 5) - start - 5);
    const auto python = hx::test::RunCommand(
        "/usr/bin/python3 -c \"import datetime,sys;d=datetime.datetime.fromisoformat(sys.argv[1]);"
        "print(d.year,d.month,d.day,d.hour,d.minute,d.second,d.utcoffset().total_seconds())\" " + value);
    ASSERT_TRUE(python.has_value()) << value;
    EXPECT_EQ(*python, "2026 12 19 13 5 9 0.0\n");
    EXPECT_TRUE(sl::test::XmlLintAccepts(text));
}

TEST(ValueMarshallersTest, EnumerationsAndWideIntegersTravelAsNumbers)
{
    using Type = hx::windows::TopLevelWindowInfo::TopLevelWindowInfoType;
    std::string text;
    EXPECT_EQ(sl::test::RoundTrip(static_cast<Type>(0x80010004u), &text), static_cast<Type>(0x80010004u));
    EXPECT_NE(text.find("val=\"-2147418108\""), std::string::npos) << "a signed 32-bit number: " << text;
    EXPECT_EQ(sl::test::RoundTrip(service_layer::WindowNodeInterface::SHOW_SHAPE, &text),
              service_layer::WindowNodeInterface::SHOW_SHAPE);
    EXPECT_EQ(text, sl::test::MessageAround("\t<Val val=\"1\"/>\n"));
    EXPECT_EQ(sl::test::RoundTrip(-5000000000LL, &text), -5000000000LL);
    EXPECT_EQ(text, sl::test::MessageAround("\t<Val type=\"xs:long\" val=\"-5000000000\"/>\n"));
}

// File and icon handles inside a server's message handling, read for an
// object of the location node/.
class HandleMessageTest : public ::testing::Test {
protected:
    HandleMessageTest() : mServer("node/"), mIcon(new IconRMI()), mFile(new FileRMI())
    {
        // A file's own SetPath is its entry's path, not its address.
        mIcon->SetPath("node/icon");
        mFile->sl::IExternizable::SetPath("node/file");
        mReader->sl::IExternizable::SetPath("node/reader");
        mServer.Publish(mIcon.get());
        mServer.Publish(mFile.get());
        mServer->GetTypeRepository()->AddType(FileRMI::GetStaticTypeInfo());
        mServer->GetTypeRepository()->AddType(IconRMI::GetStaticTypeInfo());
        mContext->PushCurrentRPC_Server(mServer.Get(), false);
        mContext->PushCurrentObject(mReader.get());
    }
    ~HandleMessageTest() override
    {
        mContext->mCurrentObjects.pop_back();
        mContext->PopCurrentRPC_Server();
        mServer->RemoveObject(mIcon.get());
        mServer->RemoveObject(mFile.get());
    }

    template <class T>
    T Read(const std::string& text, hx::ErrorID* error = nullptr)
    {
        Ptr<sl::XmlMessage> message(new sl::XmlMessage(*sl::test::PacketFromText(text)));
        message->mTypeRepository = mServer->GetTypeRepository();
        T read{};
        RpcProperty<T>::Deserialize(&read, *message);
        if (error) {
            *error = message->GetReadError();
        }
        return read;
    }

    sl::SerializationContext* mContext = sl::SerializationContext::GetSerializationContext();
    sl::test::TestServer mServer;
    Ptr<IconRMI> mIcon;
    Ptr<FileRMI> mFile;
    Ptr<FileRMI> mReader{new FileRMI()};
};

TEST_F(HandleMessageTest, AnEmptyHandleIsTheReferenceNullAndReadsBackEmpty)
{
    struct Row {
        std::string text;
        const char* type;
    };
    const Row rows[] = {
        {sl::test::TextOfValue(FileRMI::Handle()), "File"},
        {sl::test::TextOfValue(Ptr<IconRMI>()), "Icon"},
    };
    std::vector<std::string> texts;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(row.text, sl::test::MessageAround(std::string("\t<Val type=\"") + row.type +
                                                    "\" isComplex=\"true\" isRef=\"true\" val=\"NULL\"/>\n"));
        texts.push_back(row.text);
    }
    EXPECT_FALSE(Read<FileRMI::Handle>(rows[0].text));
    EXPECT_FALSE(Read<Ptr<IconRMI>>(rows[1].text));
    EXPECT_TRUE(sl::test::XmlLintAccepts(texts));
}

TEST_F(HandleMessageTest, AReferenceGivesTheObjectOnlyWhenItIsOfTheHandlesClass)
{
    const std::string toIcon = "<Msg><Val type=\"File\" isComplex=\"true\" isRef=\"true\" val=\"icon\"/></Msg>";
    const std::string toFile = "<Msg><Val type=\"File\" isComplex=\"true\" isRef=\"true\" val=\"file\"/></Msg>";
    EXPECT_FALSE(Read<FileRMI::Handle>(toIcon));
    EXPECT_EQ(Read<FileRMI::Handle>(toFile), mFile);
    EXPECT_FALSE(Read<Ptr<IconRMI>>(toFile));
}

TEST_F(HandleMessageTest, AFileByValueIsMadeWithItsPropertiesAndIcon)
{
    Ptr<FileRMI> written(new FileRMI());
    written->mExists = true;
    written->mIsDirectory = true;
    written->mSize = 0xFFFFFFFFFFFFFFFFull;
    written->mNativePath = "/Users/ann/<Desktop>";
    written->mModificationDate.tm_year = 109;
    written->mModificationDate.tm_mday = 1;
    written->mIcon = new IconRMI();
    written->mIcon->mIconDescr = {{Point(16, 16), ImageBytes("small")}, {Point(32, 32), ImageBytes("large")}};
    written->mParent = new FileRMI();
    written->mParent->mNativePath = "/Users/ann";

    Ptr<sl::XmlMessage> writer(new sl::XmlMessage());
    RpcProperty<FileRMI::Handle>::Serialize(*writer, &written);
    const Ptr<sl::SerialScatterGather> packet = writer->GetBinaryPackage();
    const std::string text = sl::test::PacketText(*packet);
    EXPECT_TRUE(sl::test::XmlLintAccepts(text)) << text;
    Ptr<sl::XmlMessage> reader(new sl::XmlMessage(*packet));
    reader->mTypeRepository = mServer->GetTypeRepository();
    FileRMI::Handle read;
    RpcProperty<FileRMI::Handle>::Deserialize(&read, *reader);
    ASSERT_EQ(reader->GetReadError(), hx::NoError) << text;
    ASSERT_TRUE(read);
    EXPECT_NE(read, written);
    EXPECT_TRUE(read->mExists);
    EXPECT_TRUE(read->mIsDirectory);
    EXPECT_FALSE(read->mIsHidden);
    EXPECT_EQ(read->mSize, written->mSize);
    EXPECT_EQ(read->mNativePath, written->mNativePath);
    EXPECT_EQ(read->mModificationDate.tm_year, 109);
    ASSERT_TRUE(read->mIcon);
    ASSERT_EQ(read->mIcon->mIconDescr.size(), 2u);
    EXPECT_EQ(sl::test::TextOf(read->mIcon->mIconDescr.at(Point(32, 32))), "large");
    ASSERT_TRUE(read->mParent);
    EXPECT_EQ(read->mParent->mNativePath, "/Users/ann");
}

TEST_F(HandleMessageTest, AListOfFilesKeepsItsOrderAndItsEmptyEntries)
{
    FileRMI::HandleList files = {new FileRMI(), FileRMI::Handle(), new FileRMI()};
    files[0]->mNativePath = "/a";
    files[2]->mNativePath = "/c";
    std::string text;
    const FileRMI::HandleList read = sl::test::RoundTrip(files, &text);
    EXPECT_NE(text.find("type=\"sl:array[File]\""), std::string::npos) << text;
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0]->mNativePath, "/a");
    EXPECT_FALSE(read[1]);
    EXPECT_EQ(read[2]->mNativePath, "/c");
    EXPECT_TRUE(sl::test::XmlLintAccepts(text));
}

}  // namespace
