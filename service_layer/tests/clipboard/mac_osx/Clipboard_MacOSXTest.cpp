// The Mac clipboard control over the pasteboard stand-in: which flavours it
// reads and writes in which order, what it skips, and when its change
// watch fires, stepped by the run loop's test clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "clipboard/ClipboardTestSupport.h"
#include "Delegate.h"
#include "runloop/EventQueue.h"
#include "LogCapture.h"
#include "appkit/Pasteboard.h"
#include "runloop/RunLoopTimer.h"
#include "SmartPtr.h"
#include "clipboard/mac_osx/Clipboard_MacOSX.h"
#include "mem/MemoryAtomList.h"

namespace {

using service_layer::ClipboardRMI;
using service_layer::mac_osx::Clipboard_MacOSX;
using service_layer::test::Bytes;
using service_layer::test::BytesOf;
using service_layer::test::kBmp;
using service_layer::test::kRtf;
using service_layer::test::kText;
using service_layer::test::Participant;
using Record = ClipboardRMI::ClipboardFormatList;

struct ChangeCounter : hx::delegate::comfort::CallBack {
    void OnChange() { ++changes; }
    int changes = 0;
};

class Clipboard_MacOSXTest : public service_layer::test::PasteboardFixture {
protected:
    Clipboard_MacOSXTest()
    {
        mControl.GetClipboardChangeEvent().connect(&mCounter, &ChangeCounter::OnChange);
        // The watch's first test, at once.
        platform::EventQueue::Main().RunUntilIdle();
    }

    // One period of the watch on the main run loop.
    void Step()
    {
        platform::runloop::AdvanceClock(Clipboard_MacOSX::kWatchPeriod);
        platform::EventQueue::Main().RunUntilIdle();
    }

    void Insert(std::list<ClipboardRMI::ClipboardContent> formats, const std::string& bytes)
    {
        hx::smart_ptr::Ptr<Record> record(new Record(mClient.mClient.get()));
        record->m_formats = std::move(formats);
        hx::mem::MemoryAtomList content;
        content.push_back(bytes.data(), static_cast<uint32_t>(bytes.size()));
        mControl.InsertClipboard(record, content);
    }

    Participant mClient{1};
    Clipboard_MacOSX& mControl = dynamic_cast<Clipboard_MacOSX&>(*mClient->m_clipboardControl);
    ChangeCounter mCounter;
};

TEST_F(Clipboard_MacOSXTest, ItemsAndTheirKnownFlavoursAreReadInOrder)
{
    Write({{{kRtf, BytesOf("{\\rtf1}")}, {"public.tiff", {9}}, {kText, BytesOf("hi")}},
           {{kBmp, BytesOf("BM")}, {kText, BytesOf("second")}}});
    hx::mem::MemoryAtomList content;
    const auto record = mControl.GetCurrentClipboard(content);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->mDomain, mClient.mClient.get());
    struct Expected {
        int32_t id;
        std::string name;
        int32_t size;
    };
    const std::vector<Expected> expected = {{15, "Rich Text Format", 7}, {1, "", 2}, {8, "", 2}, {1, "", 6}};
    ASSERT_EQ(record->m_formats.size(), expected.size());
    auto format = record->m_formats.begin();
    for (const Expected& e : expected) {
        EXPECT_EQ(format->id, e.id);
        EXPECT_EQ(format->name, e.name);
        EXPECT_EQ(format->size, e.size);
        ++format;
    }
    EXPECT_EQ(BytesOf(content), BytesOf("{\\rtf1}hiBMsecond"));
    EXPECT_EQ(record->m_blockHandle, varno::Handle());
    EXPECT_EQ(record->m_compressedSize, 0);
}

TEST_F(Clipboard_MacOSXTest, AnUnknownFormatIsSkippedWithItsBytesAndLogged)
{
    const struct {
        int32_t id;
        std::string name;
    } unknown[] = {{99, "foo"}, {15, "RTF"}};
    for (const auto& u : unknown) {
        hx::test::LogCapture log;
        Insert({{1, "", 3}, {u.id, u.name, 4}, {8, "", 2}}, "abcXXXXbm");
        ASSERT_EQ(log.count(), 1);
        EXPECT_NE(log.last().find("Clipboard_MacOSX::InsertClipboart () Do not understand format " +
                                  std::to_string(u.id) + "/" + u.name),
                  std::string::npos)
            << log.last();
        ExpectPasted({{kText, BytesOf("abc")}, {kBmp, BytesOf("bm")}});
    }
}

TEST_F(Clipboard_MacOSXTest, RichTextIsKnownByItsName)
{
    Insert({{15, "Rich Text Format", 3}, {1, "", 2}}, "rtftx");
    ExpectPasted({{kRtf, BytesOf("rtf")}, {kText, BytesOf("tx")}});
}

TEST_F(Clipboard_MacOSXTest, AListWithoutFormatsOnlyClears)
{
    Write({{{kText, BytesOf("old")}}});
    Insert({}, "");
    EXPECT_TRUE(Pasted().empty());
}

TEST_F(Clipboard_MacOSXTest, AShortContentGivesEachFormatWhatRemains)
{
    Insert({{1, "", 4}, {8, "", 4}, {15, "Rich Text Format", 4}}, "abcdef");
    ExpectPasted({{kText, BytesOf("abcd")}, {kBmp, BytesOf("ef")}, {kRtf, {}}});
}

TEST_F(Clipboard_MacOSXTest, AFailedPutIsLoggedAndTheOthersAreStillWritten)
{
    hx::test::LogCapture log;
    platform::pasteboard::FailNextPuts(1, -25135);
    Insert({{1, "", 1}, {8, "", 1}, {8, "", 1}}, "abc");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Clipboard_MacOSX::InsertClipboard error on inserting data into clipboard, error code -25135"),
              std::string::npos);
    EXPECT_NE(lines[1].find("error code " + std::to_string(duplicatePasteboardFlavorErr)), std::string::npos)
        << "one flavour twice on item 1";
    ExpectPasted({{kBmp, BytesOf("b")}});
}

TEST_F(Clipboard_MacOSXTest, AnotherProgramsChangeFiresWithinOneStepAndOwnWritesDoNot)
{
    EXPECT_EQ(mCounter.changes, 0);
    Write({{{kText, BytesOf("theirs")}}});
    Step();
    EXPECT_EQ(mCounter.changes, 1);
    Step();
    EXPECT_EQ(mCounter.changes, 1) << "at most once per change";
    Insert({{1, "", 4}}, "ours");
    Step();
    Step();
    EXPECT_EQ(mCounter.changes, 1);
}

TEST_F(Clipboard_MacOSXTest, AChangeFoundByAReadFiresFromTheRead)
{
    Write({{{kText, BytesOf("theirs")}}});
    hx::mem::MemoryAtomList content;
    mControl.GetCurrentClipboard(content);
    EXPECT_EQ(mCounter.changes, 1);
    Step();
    EXPECT_EQ(mCounter.changes, 1);
    EXPECT_EQ(BytesOf(content), BytesOf("theirs"));
}

TEST_F(Clipboard_MacOSXTest, TheWatchRunsFromConstructionToDestruction)
{
    const int before = platform::runloop::ActiveTimers();
    {
        Participant other(2);
        EXPECT_EQ(platform::runloop::ActiveTimers(), before + 1);
        auto& control = dynamic_cast<Clipboard_MacOSX&>(*other->m_clipboardControl);
        control.SetChangeWatch(true);
        EXPECT_EQ(platform::runloop::ActiveTimers(), before + 1);
        control.SetChangeWatch(false);
        EXPECT_EQ(platform::runloop::ActiveTimers(), before);
        control.SetChangeWatch(true);
    }
    EXPECT_EQ(platform::runloop::ActiveTimers(), before);
    Step();
}

TEST_F(Clipboard_MacOSXTest, StringsAreWrittenForLogsAsShortAscii)
{
    std::ostringstream text;
    service_layer::mac_osx::operator<<(text, kUTTypeRTF);
    EXPECT_EQ(text.str(), "public.rtf");
    std::ostringstream longText;
    service_layer::mac_osx::operator<<(longText, platform::pasteboard::StringFor(std::string(128, 'x')));
    EXPECT_EQ(longText.str(), "");
    std::ostringstream shortEnough;
    service_layer::mac_osx::operator<<(shortEnough, platform::pasteboard::StringFor(std::string(127, 'y')));
    EXPECT_EQ(shortEnough.str(), std::string(127, 'y'));
}

}  // namespace
