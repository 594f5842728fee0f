// The general pasteboard over a shared X display's CLIPBOARD, against
// xclip on the display: both ways, small and large texts, and what another
// client may not make this process do.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "appkit/Application.h"
#include "corefoundation/CFRecord.h"
#include "appkit/Pasteboard.h"
#include "x11/XClipboard.h"
#include "x11/SharedDisplay.h"
#include "x11/SharedDisplayX11.h"
#include "support/HostileXClients.h"
#include "support/MainQueueWait.h"
#include "support/TestProcesses.h"
#include "support/XDisplayTest.h"
// after the project's headers, as Xlib's
#include <X11/Xatom.h>

namespace {

using namespace std::chrono_literals;
using platform::pasteboard::Flavor;
using platform::pasteboard::Item;

const std::string kTextFlavor = "public.utf8-plain-text";

// size bytes of UTF-8: ASCII with two- and three-byte characters between;
// and the same as Latin-1, with '?' for the euro sign.
struct Text {
    std::string utf8;
    std::string latin1;
};
Text TextOfSize(size_t size)
{
    struct Piece {
        const char* utf8;
        const char* latin1;
    };
    static const Piece kPieces[] = {{"clip ", "clip "}, {"\u00FC", "\xFC"}, {"board ", "board "},
                                    {"\u20AC", "?"},     {"\n", "\n"},        {"0123456789", "0123456789"}};
    Text text;
    for (size_t i = 0; text.utf8.size() < size; ++i) {
        const Piece& piece = kPieces[i % std::size(kPieces)];
        const std::string utf8 = piece.utf8;
        if (text.utf8.size() + utf8.size() <= size) {
            text.utf8 += utf8;
            text.latin1 += piece.latin1;
        } else {
            const std::string padding(size - text.utf8.size(), 'x');
            text.utf8 += padding;
            text.latin1 += padding;
        }
    }
    return text;
}

constexpr int kSlowPeerAnswerMs = 20000;

class SharedClipboardTest : public platform::test::XDisplayTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(XDisplayTest::SetUp());
        if (IsSkipped()) {
            return;
        }
        platform::pasteboard::Reset();
        // xclip only slow, as on a loaded machine, stays within the bound;
        // the cases about the bound set their own
        platform::x11::SetSelectionAnswerBound(kSlowPeerAnswerMs);
        ASSERT_NO_FATAL_FAILURE(Share());
        ASSERT_EQ(PasteboardCreate(kPasteboardClipboard, &mOurs), platform::noErr);
    }
    void TearDown() override
    {
        for (pid_t pid : mClients) {
            platform::test::EndProcess(pid);
        }
        if (mOurs) {
            CFRelease(mOurs);
        }
        platform::x11::SetClipboardLimit(platform::x11::kDefaultClipboardLimit);
        platform::x11::SetSelectionAnswerBound(platform::x11::kDefaultSelectionAnswerMs);
        XDisplayTest::TearDown();
        platform::pasteboard::Reset();
    }

    // xclip owns the display's clipboard with the bytes, of the target.
    void XclipOwns(const std::string& bytes, const std::string& target = "UTF8_STRING")
    {
        const std::string path = platform::test::OwnXvfb::TempDir() + "/clipboard_" + std::to_string(::getpid());
        std::ofstream(path, std::ios::binary) << bytes;
        const pid_t pid = sServer->Spawn({"xclip", "-selection", "clipboard", "-quiet", "-t", target, "-i", path});
        ASSERT_GT(pid, 0);
        mClients.push_back(pid);
        ASSERT_TRUE(ChangeSeen()) << "no change notice";
        std::remove(path.c_str());
    }
    // A change by another client, waited for at most bound.
    bool ChangeSeen(std::chrono::milliseconds bound = 5s)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while ((PasteboardSynchronize(mOurs) & kPasteboardModified) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    // The pasteboard's items as a reader sees them.
    std::vector<Item> Read()
    {
        std::vector<Item> items;
        ItemCount count = 0;
        EXPECT_EQ(PasteboardGetItemCount(mOurs, &count), platform::noErr);
        for (CFIndex index = 1; index <= static_cast<CFIndex>(count); ++index) {
            PasteboardItemID id = nullptr;
            EXPECT_EQ(PasteboardGetItemIdentifier(mOurs, index, &id), platform::noErr);
            CFDataRef data = nullptr;
            if (PasteboardCopyItemFlavorData(mOurs, id, kUTTypeUTF8PlainText, &data) == platform::noErr) {
                const uint8_t* bytes = CFDataGetBytePtr(data);
                items.push_back({Flavor{kTextFlavor, {bytes, bytes + CFDataGetLength(data)}}});
                CFRelease(data);
            }
        }
        return items;
    }
    std::string ReadText()
    {
        const std::vector<Item> items = Read();
        return items.size() == 1 && items[0].size() == 1
                   ? std::string(items[0][0].data.begin(), items[0][0].data.end())
                   : std::string("(not one text)");
    }
    void Put(const std::string& text)
    {
        ASSERT_EQ(PasteboardClear(mOurs), platform::noErr);
        CFDataRef data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const uint8_t*>(text.data()),
                                      static_cast<CFIndex>(text.size()));
        ASSERT_EQ(PasteboardPutItemFlavor(mOurs, reinterpret_cast<PasteboardItemID>(1), kUTTypeUTF8PlainText, data,
                                          0),
                  platform::noErr);
        CFRelease(data);
    }
    static bool Logged(const std::string& text)
    {
        for (const std::string& line : platform::LoggedLines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    PasteboardRef mOurs = nullptr;
    std::vector<pid_t> mClients;
};

const size_t kSizes[] = {10, 100 * 1024, 2 * 1024 * 1024};

TEST_F(SharedClipboardTest, AnotherClientsTextIsReadWholeOrInPieces)
{
    for (const size_t size : kSizes) {
        SCOPED_TRACE(size);
        const Text text = TextOfSize(size);
        ASSERT_EQ(text.utf8.size(), size);
        ASSERT_NO_FATAL_FAILURE(XclipOwns(text.utf8));
        EXPECT_EQ(ReadText(), text.utf8);
        EXPECT_EQ(PasteboardSynchronize(mOurs) & kPasteboardModified, 0u) << "reading is no change";
    }
    EXPECT_TRUE(platform::LoggedLines().empty());
}

TEST_F(SharedClipboardTest, AnOwnerOfLatin1TextOnlyIsReadAsUtf8)
{
    const Text text = TextOfSize(100);
    ASSERT_NO_FATAL_FAILURE(XclipOwns(text.latin1, "STRING"));
    // the euro signs were question marks already
    std::string expected;
    for (const unsigned char c : text.latin1) {
        expected += c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string("\u00FC");
    }
    EXPECT_EQ(ReadText(), expected);
}

TEST_F(SharedClipboardTest, AnOwnerOfOtherDataOnlyGivesNoItems)
{
    ASSERT_NO_FATAL_FAILURE(XclipOwns("\x89PNG", "image/png"));
    EXPECT_TRUE(Read().empty());
    EXPECT_TRUE(platform::LoggedLines().empty()) << "no text is no fault";
}

TEST_F(SharedClipboardTest, ThisProcesssTextIsServedToOtherClientsWholeOrInPieces)
{
    for (const size_t size : kSizes) {
        SCOPED_TRACE(size);
        const Text text = TextOfSize(size);
        Put(text.utf8);
        EXPECT_EQ(PasteboardSynchronize(mOurs) & kPasteboardModified, 0u) << "its own clear is no change";
        EXPECT_EQ(sServer->Output("xclip -selection clipboard -o"), text.utf8);
        EXPECT_EQ(sServer->Output("xclip -selection clipboard -o -t STRING"), text.latin1);
    }
    EXPECT_EQ(sServer->Output("xclip -selection clipboard -o -t TARGETS"), "TARGETS\nTIMESTAMP\nUTF8_STRING\nSTRING\n");
}

TEST_F(SharedClipboardTest, AClearWithoutTextLeavesOtherClientsNoText)
{
    Put("before");
    ASSERT_EQ(PasteboardClear(mOurs), platform::noErr);
    EXPECT_EQ(sServer->Output("xclip -selection clipboard -o -t TARGETS"), "TARGETS\nTIMESTAMP\n");
    EXPECT_EQ(sServer->Output("xclip -selection clipboard -o"), "") << "the text is refused";
}

TEST_F(SharedClipboardTest, EachNewOwnerIsOneChangeAndTheOldTextGoes)
{
    Put("ours");
    ASSERT_NO_FATAL_FAILURE(XclipOwns("theirs"));
    EXPECT_EQ(PasteboardSynchronize(mOurs) & kPasteboardModified, 0u) << "one change, seen once";
    EXPECT_EQ(ReadText(), "theirs");
    EXPECT_EQ(sServer->Output("xclip -selection clipboard -o"), "theirs");
    ASSERT_NO_FATAL_FAILURE(XclipOwns("again"));
    EXPECT_EQ(ReadText(), "again");
}

// Another client takes the clipboard and this process takes it back before
// its pump has read the notices of the first change: they are old news.
TEST_F(SharedClipboardTest, NoticesOfAnOwnerThatLostTheClipboardAgainLeaveThisProcesssText)
{
    Put("ours");
    const Atom clipboard = XInternAtom(mDisplay, "CLIPBOARD", False);
    const Window ours = XGetSelectionOwner(mDisplay, clipboard);
    ASSERT_NE(ours, static_cast<Window>(None));
    const std::string path = platform::test::OwnXvfb::TempDir() + "/clipboard_late_" + std::to_string(::getpid());
    std::ofstream(path, std::ios::binary) << "theirs";
    const bool held = platform::x11shared::WithDisplay([&](Display*) {
        const pid_t pid = sServer->Spawn({"xclip", "-selection", "clipboard", "-quiet", "-i", path});
        ASSERT_GT(pid, 0);
        mClients.push_back(pid);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (XGetSelectionOwner(mDisplay, clipboard) == ours && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_NE(XGetSelectionOwner(mDisplay, clipboard), ours) << "xclip did not take the clipboard";
        Put("ours again");
    });
    ASSERT_TRUE(held);
    std::remove(path.c_str());
    EXPECT_EQ(sServer->Output("xclip -selection clipboard -o"), "ours again");
    EXPECT_EQ(ReadText(), "ours again");
    EXPECT_EQ(PasteboardSynchronize(mOurs) & kPasteboardModified, 0u) << "no change by another program";
}

// The last owner leaves and a new one takes the clipboard before the pump
// reads the notice of the leaving: the new owner is read once, and survives
// it (xclip dies of an answer to a requestor window that is gone).
TEST_F(SharedClipboardTest, AnOwnerTakingTheClipboardBeforeTheLastOnesLeavingIsReadIsReadOnce)
{
    auto silent = std::make_unique<platform::test::HostileOwner>(
        sServer->Display(), platform::test::HostileOwner::Options{platform::test::HostileOwner::Kind::Silent,
                                                                   std::chrono::hours(1)});
    ASSERT_TRUE(silent->Started());
    ASSERT_TRUE(platform::test::DispatchUntil(5s, [&] { return silent->Requests() == 1; })) << "nobody asked it";
    const Atom clipboard = XInternAtom(mDisplay, "CLIPBOARD", False);
    const std::string path = platform::test::OwnXvfb::TempDir() + "/clipboard_next_" + std::to_string(::getpid());
    std::ofstream(path, std::ios::binary) << "theirs";
    const auto ownerIs = [&](auto&& wanted) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!wanted(XGetSelectionOwner(mDisplay, clipboard))) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    };
    const bool held = platform::x11shared::WithDisplay([&](Display*) {
        silent.reset();
        ASSERT_TRUE(ownerIs([](Window owner) { return owner == None; })) << "the owner's leaving was not seen";
        const pid_t pid = sServer->Spawn({"xclip", "-selection", "clipboard", "-quiet", "-i", path});
        ASSERT_GT(pid, 0);
        mClients.push_back(pid);
        ASSERT_TRUE(ownerIs([](Window owner) { return owner != None; })) << "xclip did not take the clipboard";
    });
    ASSERT_TRUE(held);
    ASSERT_TRUE(platform::test::DispatchUntil(10s, [&] {
        return (PasteboardSynchronize(mOurs) & kPasteboardModified) != 0 && ReadText() == "theirs";
    })) << "the new owner's text did not arrive: " << ReadText();
    std::remove(path.c_str());
    EXPECT_EQ(sServer->Output("xclip -selection clipboard -o"), "theirs") << "the new owner is gone";
}

TEST_F(SharedClipboardTest, TextBeyondTheLimitIsRefusedWithALogLine)
{
    platform::x11::SetClipboardLimit(1000);
    ASSERT_NO_FATAL_FAILURE(XclipOwns(TextOfSize(1001).utf8));
    EXPECT_TRUE(Read().empty());
    EXPECT_TRUE(Logged("larger than the clipboard's limit"));
    ASSERT_NO_FATAL_FAILURE(XclipOwns(TextOfSize(1000).utf8));
    EXPECT_EQ(ReadText(), TextOfSize(1000).utf8) << "at the limit";
}

TEST_F(SharedClipboardTest, AnOwnerThatDoesNotAnswerIsWaitedForABoundedTime)
{
    platform::x11::SetSelectionAnswerBound(300);
    // the test's connection owns the clipboard and never answers
    const Atom clipboard = XInternAtom(mDisplay, "CLIPBOARD", False);
    const Window silent = XCreateSimpleWindow(mDisplay, DefaultRootWindow(mDisplay), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(mDisplay, clipboard, silent, CurrentTime);
    XSync(mDisplay, False);
    ASSERT_TRUE(ChangeSeen());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Read().empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(Logged("did not answer within 300 ms"));
    XDestroyWindow(mDisplay, silent);
    XSync(mDisplay, False);
}

// A reader never waits for an owner: while an owner that does not answer is
// read, the pasteboard holds the text it held; the owner is asked once and
// again only when it takes the clipboard again.
TEST_F(SharedClipboardTest, AnOwnerThatDoesNotAnswerKeepsNoReaderWaitingAndIsAskedOncePerTaking)
{
    ASSERT_NO_FATAL_FAILURE(XclipOwns("known"));
    platform::x11::SetSelectionAnswerBound(1000);
    platform::test::HostileOwner silent(sServer->Display(),
                                        {platform::test::HostileOwner::Kind::Silent, std::chrono::hours(1)});
    ASSERT_TRUE(silent.Started());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadText(), "known") << "the text known last, while the read is under way";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms) << "the reader waited for the owner";
    ASSERT_TRUE(platform::test::DispatchUntil(5s, [&] { return silent.Requests() == 1; })) << "nobody asked it";
    ASSERT_TRUE(ChangeSeen()) << "the read that failed is a change";
    EXPECT_TRUE(Read().empty());
    EXPECT_TRUE(Logged("its owner did not answer within 1000 ms"));
    // two more answer bounds: nobody asks it again
    platform::x11::SetSelectionAnswerBound(200);
    std::this_thread::sleep_for(400ms);
    Settle();
    EXPECT_EQ(silent.Requests(), 1);
    silent.TakeAgain();
    ASSERT_TRUE(platform::test::DispatchUntil(5s, [&] { return silent.Requests() == 2; }))
        << "taking the clipboard again is a new text";
    ASSERT_TRUE(ChangeSeen());
}

// Each refusal names its own cause: a list of targets too long for the
// reader is no refusal (the text is asked for all the same), and a read cut
// at its whole bound says so, not that an answer came late.
TEST_F(SharedClipboardTest, TooManyTargetsStillGiveTheTextAndATrickleIsCutAtTheReadsBound)
{
    {
        platform::test::HostileOwner many(sServer->Display(), {platform::test::HostileOwner::Kind::ManyTargets,
                                                              100ms, "listed last of 5000", 5000});
        ASSERT_TRUE(many.Started());
        ASSERT_TRUE(ChangeSeen());
        EXPECT_EQ(ReadText(), "listed last of 5000");
        EXPECT_FALSE(Logged("larger than the clipboard's limit"));
    }
    ASSERT_TRUE(ChangeSeen()) << "the owner left";
    EXPECT_TRUE(Read().empty());
    platform::x11::SetSelectionAnswerBound(200);
    const auto start = std::chrono::steady_clock::now();
    platform::test::HostileOwner trickle(sServer->Display(), {platform::test::HostileOwner::Kind::Trickling, 50ms,
                                                             std::string(1000, 't')});
    ASSERT_TRUE(trickle.Started());
    ASSERT_TRUE(ChangeSeen(10s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3000ms) << "fifteen answer bounds";
    EXPECT_TRUE(Read().empty());
    EXPECT_TRUE(Logged("its owner did not hand the text over within 3000 ms"));
    EXPECT_FALSE(Logged("did not answer within"));
}

TEST_F(SharedClipboardTest, ARequestorThatStopsTakingPiecesIsLeftAfterABoundedTime)
{
    platform::x11::SetSelectionAnswerBound(300);
    const Text text = TextOfSize(2 * 1024 * 1024);
    Put(text.utf8);
    // the test's connection asks and never takes a piece
    const Atom clipboard = XInternAtom(mDisplay, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(mDisplay, "UTF8_STRING", False);
    const Atom property = XInternAtom(mDisplay, "TEST_PIECES", False);
    const Window stalled = XCreateSimpleWindow(mDisplay, DefaultRootWindow(mDisplay), 0, 0, 1, 1, 0, 0, 0);
    XConvertSelection(mDisplay, clipboard, utf8, property, stalled, CurrentTime);
    XSync(mDisplay, False);
    ASSERT_TRUE(platform::test::DispatchUntil(5s, [] { return Logged("did not take its pieces"); }));
    EXPECT_EQ(sServer->Output("xclip -selection clipboard -o"), text.utf8) << "others are served";
    XDestroyWindow(mDisplay, stalled);
    XSync(mDisplay, False);
}

TEST_F(SharedClipboardTest, AfterSharingEndsThePasteboardIsThisProcesssOwn)
{
    ASSERT_NO_FATAL_FAILURE(XclipOwns("shared"));
    EXPECT_EQ(ReadText(), "shared");
    platform::StopSharingDisplay();
    Put("own");
    EXPECT_EQ(ReadText(), "own");
    EXPECT_EQ(sServer->Output("xclip -selection clipboard -o"), "shared") << "the display's clipboard is left alone";
}

}  // namespace
