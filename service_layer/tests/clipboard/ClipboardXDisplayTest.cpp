// The Mac clipboard control while the process shares an X display: its
// change watch hears of another client's clipboard, it reads that client's
// text, and what it inserts is what other clients paste; against xclip.
#include "ClipboardXDisplaySupport.h"

namespace {

using namespace service_layer::test;
using ClipboardXDisplayTest = ClipboardXDisplayFixture;

TEST_F(ClipboardXDisplayTest, AnotherClientsTextIsAChangeAndReadsAsUtf8Text)
{
    for (const size_t size : kSizes) {
        SCOPED_TRACE(size);
        const std::string text = TextOfSize(size);
        ASSERT_NO_FATAL_FAILURE(XclipOwns(text));
        hx::mem::MemoryAtomList content;
        const auto record = mControl->GetCurrentClipboard(content);
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(record->m_formats.size(), 1u);
        EXPECT_EQ(record->m_formats.front().id, Clipboard_MacOSX::kTextFormat);
        EXPECT_EQ(record->m_formats.front().size, static_cast<int32_t>(size));
        std::string read(content.size(), '\0');
        content.copy_front(read.data(), content.size());
        EXPECT_EQ(read, text);
        EXPECT_EQ(mCounter.changes, 1) << "reading is no change";
        mCounter.changes = 0;
    }
}

TEST_F(ClipboardXDisplayTest, InsertedTextIsWhatOtherClientsPasteAndNoChange)
{
    for (const size_t size : kSizes) {
        SCOPED_TRACE(size);
        const std::string text = TextOfSize(size);
        hx::smart_ptr::Ptr<Record> record(new Record((*mClient).operator->()));
        record->m_formats = {{Clipboard_MacOSX::kTextFormat, "", static_cast<int32_t>(size)}};
        hx::mem::MemoryAtomList content;
        content.push_back(text.data(), static_cast<uint32_t>(text.size()));
        mControl->InsertClipboard(record, content);
        EXPECT_EQ(sServer->Output("xclip -selection clipboard -o"), text);
        platform::runloop::AdvanceClock(Clipboard_MacOSX::kWatchPeriod);
        platform::EventQueue::Main().RunUntilIdle();
        EXPECT_EQ(mCounter.changes, 0) << "its own insert is no change";
    }
}

}  // namespace
