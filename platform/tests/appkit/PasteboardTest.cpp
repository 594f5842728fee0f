#include "appkit/Pasteboard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "corefoundation/CFRecord.h"

namespace {

using platform::pasteboard::Flavor;
using platform::pasteboard::Item;

const std::string kBoard = "com.apple.pasteboard.clipboard";

class PasteboardTest : public ::testing::Test {
protected:
    PasteboardTest()
    {
        platform::pasteboard::Reset();
        EXPECT_EQ(PasteboardCreate(kPasteboardClipboard, &mOurs), platform::noErr);
    }
    ~PasteboardTest() override
    {
        CFRelease(mOurs);
        platform::pasteboard::Reset();
    }

    platform::OSStatus Put(CFStringRef flavor, const std::string& bytes, uintptr_t item = 1)
    {
        CFDataRef data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const uint8_t*>(bytes.data()),
                                      static_cast<CFIndex>(bytes.size()));
        const platform::OSStatus status =
            PasteboardPutItemFlavor(mOurs, reinterpret_cast<PasteboardItemID>(item), flavor, data, 0);
        CFRelease(data);
        return status;
    }

    PasteboardRef mOurs = nullptr;
};

TEST_F(PasteboardTest, SynchronisingReportsOnlyOtherWritersChanges)
{
    EXPECT_EQ(PasteboardSynchronize(mOurs) & kPasteboardModified, 0u);
    platform::pasteboard::WriteAsOtherProgram(kBoard, {{{"public.rtf", {1}}}});
    EXPECT_EQ(PasteboardSynchronize(mOurs) & kPasteboardModified, kPasteboardModified);
    EXPECT_EQ(PasteboardSynchronize(mOurs) & kPasteboardModified, 0u);
    ASSERT_EQ(PasteboardClear(mOurs), platform::noErr);
    ASSERT_EQ(Put(kUTTypeRTF, "x"), platform::noErr);
    EXPECT_EQ(PasteboardSynchronize(mOurs), kPasteboardClientIsOwner);

    PasteboardRef theirs = nullptr;
    ASSERT_EQ(PasteboardCreate(kPasteboardClipboard, &theirs), platform::noErr);
    EXPECT_EQ(PasteboardSynchronize(theirs), 0u) << "a new reference has seen the pasteboard";
    ASSERT_EQ(PasteboardClear(mOurs), platform::noErr);
    EXPECT_EQ(PasteboardSynchronize(theirs), kPasteboardModified);
    CFRelease(theirs);
}

TEST_F(PasteboardTest, ItemsAndFlavoursAreEnumeratedInOrderAndCopied)
{
    platform::pasteboard::WriteAsOtherProgram(
        kBoard, {{{"public.rtf", {1, 2}}, {"public.utf8-plain-text", {3}}}, {{"com.microsoft.bmp", {4}}}});
    PasteboardSynchronize(mOurs);
    ItemCount count = 0;
    ASSERT_EQ(PasteboardGetItemCount(mOurs, &count), platform::noErr);
    ASSERT_EQ(count, 2u);
    PasteboardItemID first = nullptr;
    ASSERT_EQ(PasteboardGetItemIdentifier(mOurs, 1, &first), platform::noErr);
    PasteboardItemID none = nullptr;
    EXPECT_EQ(PasteboardGetItemIdentifier(mOurs, 3, &none), badPasteboardIndexErr);
    EXPECT_EQ(PasteboardGetItemIdentifier(mOurs, 0, &none), badPasteboardIndexErr);
    CFArrayRef flavors = nullptr;
    ASSERT_EQ(PasteboardCopyItemFlavors(mOurs, first, &flavors), platform::noErr);
    ASSERT_EQ(CFArrayGetCount(flavors), 2);
    const auto rtf = static_cast<CFStringRef>(CFArrayGetValueAtIndex(flavors, 0));
    EXPECT_EQ(CFStringCompare(rtf, kUTTypeRTF, 0), kCFCompareEqualTo);
    EXPECT_NE(CFStringCompare(rtf, kUTTypeUTF8PlainText, 0), kCFCompareEqualTo);
    EXPECT_EQ(CFArrayGetValueAtIndex(flavors, 2), nullptr);
    PasteboardFlavorFlags flags = 7;
    EXPECT_EQ(PasteboardGetItemFlavorFlags(mOurs, first, rtf, &flags), platform::noErr);
    EXPECT_EQ(flags, kPasteboardFlavorNoFlags);
    CFDataRef data = nullptr;
    ASSERT_EQ(PasteboardCopyItemFlavorData(mOurs, first, rtf, &data), platform::noErr);
    ASSERT_EQ(CFDataGetLength(data), 2);
    EXPECT_EQ(CFDataGetBytePtr(data)[1], 2);
    CFRelease(data);
    EXPECT_EQ(PasteboardCopyItemFlavorData(mOurs, first, kUTTypeBMP, &data), badPasteboardFlavorErr);
    CFRelease(flavors);
}

TEST_F(PasteboardTest, OnlyTheOwnerPutsAndAFlavourGoesOnAnItemOnce)
{
    EXPECT_EQ(Put(kUTTypeRTF, "x"), notPasteboardOwnerErr);
    ASSERT_EQ(PasteboardClear(mOurs), platform::noErr);
    EXPECT_EQ(Put(kUTTypeRTF, "x"), platform::noErr);
    EXPECT_EQ(Put(kUTTypeUTF8PlainText, "y"), platform::noErr);
    EXPECT_EQ(Put(kUTTypeRTF, "z"), duplicatePasteboardFlavorErr);
    platform::pasteboard::FailNextPuts(1, -1);
    EXPECT_EQ(Put(kUTTypeBMP, "b"), -1);
    EXPECT_EQ(Put(kUTTypeBMP, "b", 2), platform::noErr);
    const auto contents = platform::pasteboard::Contents(kBoard);
    ASSERT_EQ(contents.size(), 2u);
    ASSERT_EQ(contents[0].size(), 2u);
    EXPECT_EQ(contents[0][0].type, "public.rtf");
    EXPECT_EQ(contents[0][1].data, (std::vector<uint8_t>{'y'}));
    EXPECT_EQ(contents[1][0].type, "com.microsoft.bmp");
    EXPECT_EQ(platform::pasteboard::PutCount(), 6);
    platform::pasteboard::WriteAsOtherProgram(kBoard, {});
    EXPECT_EQ(Put(kUTTypeRTF, "x"), notPasteboardOwnerErr) << "another writer took the pasteboard over";
}

// A backing of the test's own: how often this process owned it.
class TestBacking : public platform::pasteboard::Backing {
public:
    void Own() override { ++owned; }

    int owned = 0;
};

class PasteboardBackingTest : public PasteboardTest {
protected:
    PasteboardBackingTest() { platform::pasteboard::SetBacking(kBoard, &mBacking); }
    ~PasteboardBackingTest() override { platform::pasteboard::SetBacking(kBoard, nullptr); }

    ItemCount Count()
    {
        ItemCount count = 0;
        EXPECT_EQ(PasteboardGetItemCount(mOurs, &count), platform::noErr);
        return count;
    }

    TestBacking mBacking;
};

// A reader never waits for the backing: it sees the items known last until
// the backing hands in what it read, which is one change.
TEST_F(PasteboardBackingTest, TheItemsABackingReadAreOneChangeAndTheLastOnesStayUntilThen)
{
    const std::vector<Item> first = {{{"public.utf8-plain-text", {'a'}}}, {{"public.rtf", {'b'}}}};
    platform::pasteboard::BackingChanged(kBoard, first);
    EXPECT_EQ(PasteboardSynchronize(mOurs) & kPasteboardModified, kPasteboardModified);
    EXPECT_EQ(Count(), 2u);
    EXPECT_EQ(platform::pasteboard::Contents(kBoard), first);
    EXPECT_EQ(PasteboardSynchronize(mOurs) & kPasteboardModified, 0u) << "reading is no change";
    platform::pasteboard::BackingChanged(kBoard, {});
    EXPECT_EQ(PasteboardSynchronize(mOurs) & kPasteboardModified, kPasteboardModified)
        << "nothing read is a change too";
    EXPECT_EQ(Count(), 0u);
}

TEST_F(PasteboardBackingTest, AClearOwnsTheBackingAndPutsStayInMemory)
{
    ASSERT_EQ(PasteboardClear(mOurs), platform::noErr);
    EXPECT_EQ(mBacking.owned, 1);
    ASSERT_EQ(Put(kUTTypeRTF, "ours"), platform::noErr);
    EXPECT_EQ(Count(), 1u);
    EXPECT_EQ(PasteboardSynchronize(mOurs), kPasteboardClientIsOwner);

    platform::pasteboard::BackingChanged(kBoard, {{{"public.rtf", {'x'}}}});
    EXPECT_EQ(PasteboardSynchronize(mOurs) & kPasteboardClientIsOwner, 0u) << "another program owns it now";
    EXPECT_EQ(Put(kUTTypeRTF, "late"), notPasteboardOwnerErr);
    platform::pasteboard::SetBacking(kBoard, nullptr);
    EXPECT_EQ(Count(), 1u) << "without a backing the items in memory stay";
    ASSERT_EQ(PasteboardClear(mOurs), platform::noErr);
    EXPECT_EQ(mBacking.owned, 1) << "a backing let go of is not called";
}

TEST(CFDataTest, CreateCopiesTheBytes)
{
    uint8_t bytes[] = {1, 2, 3};
    const int64_t live = platform::LiveData();
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, bytes, 3);
    bytes[0] = 9;
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(CFDataGetBytePtr(data)[0], 1);
    EXPECT_EQ(platform::LiveData(), live + 1);
    EXPECT_EQ(CFRetain(data), data);
    EXPECT_EQ(CFGetRetainCount(data), 2);
    CFRelease(data);
    CFRelease(data);
    EXPECT_EQ(platform::LiveData(), live);
    EXPECT_EQ(CFDataCreate(kCFAllocatorDefault, nullptr, 2), nullptr);
    EXPECT_EQ(CFDataCreate(kCFAllocatorDefault, bytes, -1), nullptr);
    CFDataRef empty = CFDataCreate(kCFAllocatorDefault, nullptr, 0);
    EXPECT_EQ(CFDataGetLength(empty), 0);
    CFRelease(empty);
}

}  // namespace
