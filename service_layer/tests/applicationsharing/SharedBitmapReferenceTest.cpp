#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FreshProcess.h"
#include "LogCapture.h"
#include "support/MessageTestSupport.h"
#include "TextPattern.h"
#include "reflection/RpcProperty.h"
#include "reflection/TypeInfo.h"
#include "reflection/XmlMessage.h"
#include "io/SharedMemory2.h"
#include "applicationsharing/SharedBitmapReference.h"

namespace {

using hx::smart_ptr::Ptr;
using service::applicationsharing::SharedBitmapReference;
using BitmapPtr = Ptr<SharedBitmapReference>;

int CountLines(const hx::test::LogCapture& log, const std::string& text)
{
    const std::vector<std::string> lines = log.lines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    }));
}

// The bitmap as a peer receives it: written into a message and read back
// through the counted-pointer marshaller.
BitmapPtr ReceivedCopy(const BitmapPtr& sent, std::string* text = nullptr)
{
    BitmapPtr read;
    sl::test::RoundTripInto(sent, read, text);
    return read;
}

// A bitmap with the given properties as a peer could send it, read back.
BitmapPtr ReceivedForged(const std::string& memName, int width, int height, size_t clipLevels)
{
    BitmapPtr forged(new SharedBitmapReference());
    forged->mMemName = memName;
    forged->m_dimension = hx::Point(width, height);
    forged->mProperties.assign(clipLevels, {hx::Region(hx::Rect(0, 0, 1, 1)), hx::Point()});
    return ReceivedCopy(forged);
}

TEST(SharedBitmapReferenceTest, BlocksAreNamedByProcessNumberAndInstanceAndNumberedOnce)
{
    SharedBitmapReference first(16, 8, false);
    SharedBitmapReference second(4, 4, true);
    const hx::test::TextPattern form("qvl_shbref_" + std::to_string(::getpid()) + "_([0-9]+)_(.+)");
    std::vector<std::string> a;
    std::vector<std::string> b;
    ASSERT_TRUE(form.Matches(first.mMemName, a)) << first.mMemName;
    ASSERT_TRUE(form.Matches(second.mMemName, b)) << second.mMemName;
    EXPECT_EQ(a[2], first.mInstanceName);
    EXPECT_EQ(std::stoi(b[1]), std::stoi(a[1]) + 1);
    EXPECT_EQ(first.mMemName.find("Global\\"), std::string::npos);
    EXPECT_TRUE(SharedBitmapReference::IsValidBlockName(first.mMemName));

    EXPECT_EQ(first.Width(), 16);
    EXPECT_EQ(first.Height(), 8);
    EXPECT_TRUE(second.m_hasTransparencyChannel);
    ASSERT_TRUE(first.IsAttached());
    EXPECT_EQ(first.mSharedMemory->GetSize(), 16u * 8u * 4u);
    EXPECT_EQ(static_cast<void*>(first.Pixels()), first.mSharedMemory->GetAddress());
    EXPECT_EQ(first.GetClipping().GetRgnBox(), hx::Rect(0, 0, 16, 8));
}

TEST(SharedBitmapReferenceTest, TheTypeRecordListsTheEventsAndPropertiesInOrder)
{
    const sl::TypeInfo* type = SharedBitmapReference::GetStaticTypeInfo();
    EXPECT_EQ(type->mScope, "service::applicationsharing");
    EXPECT_EQ(type->mXmlName, "SharedBitmapReference");
    EXPECT_EQ(type->GetCppName(), "service::applicationsharing::SharedBitmapReference");
    EXPECT_TRUE(type->mCustomTraits.empty());
    EXPECT_EQ(type->mBaseClass, sl::IExternizable::GetStaticTypeInfo());
    ASSERT_TRUE(type->mClassVersion);
    ASSERT_EQ(type->mMethodList.size(), 2u);
    EXPECT_EQ(type->mMethodList[0]->mName, "SetClipping");
    EXPECT_EQ(type->mMethodList[1]->mName, "SetOrigin");
    for (const sl::MethodInfo* method : type->mMethodList) {
        EXPECT_EQ(method->mAttributes, sl::MethodInfo::IS_EVENT);
    }
    struct Property {
        const char* name;
        const char* xmlName;
        const char* cppName;
        uint32_t traits;
    };
    const Property expected[] = {
        {"mMemName", "xs:string", "std::string", sl::TypeInfo::IS_INTRINSINC},
        {"m_dimension", "sl:Point", "hx::Point", sl::TypeInfo::IS_INTRINSINC},
        {"m_hasTransparencyChannel", "xs:boolean", "bool", sl::TypeInfo::IS_INTRINSINC},
        {"m_defaultColor", "unknown", "unknown", sl::TypeInfo::IS_UNKNOWN},
        {"mProperties", "sl:array[sl:Region,sl:Point]", "std::vector<std::pair<hx::Region,hx::Point>>",
         sl::TypeInfo::IS_ARRAY},
    };
    ASSERT_EQ(type->mPropertyList.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const sl::PropertyInfo* property = type->mPropertyList[i];
        EXPECT_EQ(property->mName, expected[i].name);
        EXPECT_EQ(property->mType->mXmlName, expected[i].xmlName) << expected[i].name;
        EXPECT_EQ(property->mType->GetCppName(), expected[i].cppName) << expected[i].name;
        EXPECT_EQ(property->mType->mTraits, expected[i].traits) << expected[i].name;
    }
    const sl::TypeInfo* pair = type->mPropertyList[4]->mType->mElementType;
    EXPECT_EQ(pair->mTraits, 0x802u);
    EXPECT_EQ(pair->GetCppName(), "std::pair<hx::Region,hx::Point>");

    const sl::TypeInfo* pointer = sl::RpcProperty<BitmapPtr>::GetStaticTypeInfo();
    EXPECT_EQ(pointer->mScope, "hx::smart_ptr");
    EXPECT_EQ(pointer->mXmlName, "SharedBitmapReference");
    EXPECT_EQ(pointer->mCppName, "Ptr<service::applicationsharing::SharedBitmapReference>");
    EXPECT_EQ(pointer->mTraits, sl::TypeInfo::IS_SMART_POINTER);
    EXPECT_EQ(pointer->mElementType, type);
}

TEST(SharedBitmapReferenceTest, AReceiverSeesTheSendersPixelsWithoutThemInTheMessage)
{
    BitmapPtr sent(new SharedBitmapReference(40, 30, false));
    sent->Pixels()[0] = 0x00123456u;
    sent->Pixels()[40 * 30 - 1] = 0x00ABCDEFu;
    sent->SetClipping(hx::Region(hx::Rect(2, 3, 20, 10)));
    std::string text;
    BitmapPtr read = ReceivedCopy(sent, &text);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->IsAttached());
    EXPECT_EQ(read->mMemName, sent->mMemName);
    EXPECT_EQ(read->Width(), 40);
    EXPECT_EQ(read->Height(), 30);
    EXPECT_EQ(read->GetClipping().GetRgnBox(), hx::Rect(2, 3, 20, 10));
    EXPECT_EQ(read->Pixels()[0], 0x00123456u);
    EXPECT_EQ(read->Pixels()[40 * 30 - 1], 0x00ABCDEFu);
    // Later pixels of the sender show at once: the block is shared.
    sent->Pixels()[7] = 0x00777777u;
    EXPECT_EQ(read->Pixels()[7], 0x00777777u);
    EXPECT_LT(text.size(), 1000u);
    EXPECT_TRUE(sl::test::XmlLintAccepts(text));
}

// A capture server that cuts its block short after the receiver attached
// must not end the receiver: the pixels past the cut read as black and the
// bitmap tells that it is no longer intact.
TEST(SharedBitmapReferenceTest, ABlockCutShortByItsSenderEndsNoReceiver)
{
    BitmapPtr sent(new SharedBitmapReference(400, 300, false));
    std::fill(sent->Pixels(), sent->Pixels() + 400 * 300, 0x00FFFFFFu);
    BitmapPtr read = ReceivedCopy(sent);
    ASSERT_TRUE(read && read->IsAttached());
    EXPECT_TRUE(read->IsIntact());
    const int fd = ::shm_open(("/" + sent->mMemName).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    ::close(fd);
    EXPECT_EQ(static_cast<const volatile uint32_t*>(read->Pixels())[400 * 300 - 1], 0u);
    EXPECT_FALSE(read->IsIntact());
}

// The blocks that a capture process left when it died go when the next
// bitmap is made, if that process is gone.
TEST(SharedBitmapReferenceTest, BlocksOfACaptureProcessThatEndedGoAtTheNextInit)
{
    const pid_t child = hx::test::EndedProcessId();
    ASSERT_NE(child, 0);
    const std::string left = std::string(SharedBitmapReference::kBlockPrefix) + std::to_string(child) + "_0_left";
    const int fd = ::shm_open(("/" + left).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    BitmapPtr made(new SharedBitmapReference(8, 8, false));
    struct stat status {};
    EXPECT_NE(::stat(("/dev/shm/" + left).c_str(), &status), 0);
    EXPECT_EQ(::stat(("/dev/shm/" + made->mMemName).c_str(), &status), 0);
}

TEST(SharedBitmapReferenceTest, DefaultColourIsLoggedOnceEachWayAndAnEmptyBitmapTravelsEmpty)
{
    BitmapPtr empty(new SharedBitmapReference());
    hx::test::LogCapture log;
    std::string text;
    BitmapPtr read = ReceivedCopy(empty, &text);
    EXPECT_EQ(CountLines(log, "deserialize unknown data type!"), 1);
    EXPECT_EQ(CountLines(log, "serialize unknown data type!"), 2);  // the writer's text contains the reader's
    EXPECT_NE(text.find("arraySize=\"2\">0,0</Val>"), std::string::npos) << text;
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->IsAttached());
    EXPECT_TRUE(read->mMemName.empty());
    EXPECT_TRUE(read->IsEmpty());
}

TEST(SharedBitmapReferenceTest, AnEmptyPointerTravelsAsTheReferenceNull)
{
    std::string text;
    BitmapPtr read(new SharedBitmapReference());
    EXPECT_EQ(sl::test::RoundTripInto(BitmapPtr(), read, &text), hx::NoError);
    EXPECT_FALSE(read);
    EXPECT_NE(text.find("NULL"), std::string::npos) << text;
    EXPECT_NE(text.find("SharedBitmapReference"), std::string::npos) << text;
}

TEST(SharedBitmapReferenceTest, AReceivedClipStackReplacesTheReceiversAndAnEmptyOneCoversTheBitmap)
{
    BitmapPtr sent(new SharedBitmapReference(32, 32, false));
    sent->mProperties = {{hx::Region(hx::Rect(0, 0, 8, 8)), hx::Point(1, 2)},
                         {hx::Region(hx::Rect(4, 4, 40, 40)), hx::Point(3, 4)}};
    BitmapPtr read = ReceivedCopy(sent);
    ASSERT_TRUE(read && read->IsAttached());
    ASSERT_EQ(read->mProperties.size(), 2u);
    EXPECT_EQ(read->mProperties[0].second, hx::Point(1, 2));
    // A received clip never reaches past the pixels.
    EXPECT_EQ(read->mProperties[1].first.GetRgnBox(), hx::Rect(4, 4, 32, 32));
    EXPECT_EQ(read->GetOrigin(), hx::Point(3, 4));

    sent->mProperties.clear();
    read = ReceivedCopy(sent);
    ASSERT_TRUE(read && read->IsAttached());
    ASSERT_EQ(read->mProperties.size(), 1u);
    EXPECT_EQ(read->GetClipping().GetRgnBox(), hx::Rect(0, 0, 32, 32));
}

TEST(SharedBitmapReferenceTest, ForgedShortAndOversizedBlocksLeaveAnEmptyBitmapAndOneLogLine)
{
    SharedBitmapReference real(8, 8, false);
    const std::string shortName = "qvl_shbref_" + std::to_string(::getpid()) + "_999999_short";
    Ptr<hx::io::SharedMemory2> shortBlock = hx::io::SharedMemory2::Create(shortName.c_str(), 4 * 8 * 8 - 4, 6);
    ASSERT_TRUE(shortBlock);
    struct Case {
        const char* what;
        std::string name;
        int width;
        int height;
        size_t clipLevels;
    };
    const Case cases[] = {
        {"a relative path", "../x", 8, 8, 1},
        {"an absolute path", "/x", 8, 8, 1},
        {"a name of another form", "qvl_shbref_1_2_a/b", 8, 8, 1},
        {"an over-long name", "qvl_shbref_1_2_" + std::string(120, 'a'), 8, 8, 1},
        {"a block shorter than the size", shortName, 8, 8, 1},
        {"an oversized width", real.mMemName, 16385, 1, 1},
        {"a negative height", real.mMemName, 8, -8, 1},
        {"a size larger than the block", real.mMemName, 9, 8, 1},
        {"too many clip levels", real.mMemName, 8, 8, 65},
        {"a name nobody made", "qvl_shbref_1_2_nobody", 8, 8, 1},
    };
    for (const Case& c : cases) {
        hx::test::LogCapture log;
        BitmapPtr read = ReceivedForged(c.name, c.width, c.height, c.clipLevels);
        ASSERT_TRUE(read) << c.what;
        EXPECT_FALSE(read->IsAttached()) << c.what;
        EXPECT_TRUE(read->IsEmpty()) << c.what;
        EXPECT_EQ(read->Pixels(), nullptr) << c.what;
        EXPECT_TRUE(read->mMemName.empty()) << c.what;
        EXPECT_TRUE(read->GetClipping().IsEmpty()) << c.what;
        // Besides the default colour's line each way.
        EXPECT_EQ(log.count() - CountLines(log, "unknown data type"), 1) << c.what;
    }
    // The same message with the real block's name and size attaches.
    BitmapPtr read = ReceivedForged(real.mMemName, 8, 8, 1);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->IsAttached());
}

TEST(SharedBitmapReferenceTest, ClipAndOriginChangeOnlyTheLocalBitmapWithoutAServer)
{
    SharedBitmapReference bitmap(20, 10, false);
    bitmap.SetClipping(hx::Region(hx::Rect(5, 5, 50, 50)));
    EXPECT_EQ(bitmap.GetClipping().GetRgnBox(), hx::Rect(5, 5, 20, 10));
    bitmap.SetOrigin(hx::Point(3, 1));
    EXPECT_EQ(bitmap.GetOrigin(), hx::Point(3, 1));
    EXPECT_FALSE(bitmap.mRpcServer);
}

TEST(SharedBitmapReferenceTest, BlockNamesOfTheCreatorsFormAreValidAndNoOthers)
{
    const std::pair<const char*, bool> names[] = {
        {"qvl_shbref_12_0_s4d2_a", true},  {"qvl_shbref_1_22_x", true},     {"qvl_shbref__0_x", false},
        {"qvl_shbref_1__x", false},        {"qvl_shbref_1_2_", false},      {"qvl_shbref_1_2_a.b", false},
        {"qvl_shbref_-1_2_a", false},      {"Global\\qvl_shbref_1_2_a", false}, {"QVL_SHBREF_1_2_a", false},
    };
    for (const auto& [name, valid] : names) {
        EXPECT_EQ(SharedBitmapReference::IsValidBlockName(name), valid) << name;
    }
}

}  // namespace
