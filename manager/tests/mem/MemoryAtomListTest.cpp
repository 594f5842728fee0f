#include "mem/MemoryAtomList.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "MemoryAtomListTestUtil.h"
#include "threading/ThreadObj.h"

namespace {

using hx::mem::kBlockSize;
using hx::mem::MemoryAtom;
using hx::mem::MemoryAtomList;
using hx::mem::test::AtomLengths;
using hx::mem::test::Bytes;
using hx::mem::test::Cut;
using hx::mem::test::LeaveInCurrentBlock;
using hx::mem::test::Sound;

std::string Pattern(size_t n, uint8_t seed = 0)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    }
    return s;
}

class MemoryAtomListTest : public ::testing::Test {
protected:
    hx::test::LogCapture mLog;
};

TEST_F(MemoryAtomListTest, NewBufferHasOneEmptyAtomAndNoSegments)
{
    MemoryAtomList b;
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(AtomLengths(b), std::vector<uint32_t>{0});
    EXPECT_FALSE(b.begin().mAtom->mBlock);
    EXPECT_TRUE(b.begin() == b.end());
    std::vector<iovec> segments{iovec{}};
    EXPECT_EQ(b.get_data_segments(segments, -1), (std::pair<int, uint32_t>(0, 0)));
    EXPECT_TRUE(segments.empty());
    b.copy(nullptr);
    EXPECT_TRUE(Sound(b));
}

TEST_F(MemoryAtomListTest, CopiesOfAnEmptyBufferTakeNoCountAndChangeOnTheirOwn)
{
    const MemoryAtomList empty;
    const MemoryAtomList probe(empty);
    const int32_t counts = probe.begin().mAtom->GetRefCount();
    {
        const MemoryAtomList more[] = {MemoryAtomList(empty), MemoryAtomList(probe), MemoryAtomList(empty)};
        EXPECT_EQ(probe.begin().mAtom->GetRefCount(), counts) << "copies of an empty buffer are not counted";
    }
    using Change = std::function<void(MemoryAtomList&)>;
    const std::pair<const char*, Change> changes[] = {
        {"push_back", [](MemoryAtomList& b) { b.push_back("abc", 3); }},
        {"push_front", [](MemoryAtomList& b) { b.push_front("abc", 3); }},
        {"clear, then push_back", [](MemoryAtomList& b) { b.clear(); b.push_back("abc", 3); }},
        {"assigned, then push_back", [](MemoryAtomList& b) { MemoryAtomList c; c = b; c.push_back("abc", 3); b = c; }},
        {"moved, then push_back", [](MemoryAtomList& b) { MemoryAtomList c(std::move(b)); c.push_back("abc", 3); b = c; }},
        {"a list appended", [](MemoryAtomList& b) { MemoryAtomList c; c.push_back("abc", 3); b.push_back(c); }},
        {"a block appended", [](MemoryAtomList& b) { b.push_back(kBlockSize); b.pop_front(kBlockSize - 3); b.begin().write("abc", 3); }},
    };
    for (const auto& [name, change] : changes) {
        MemoryAtomList copy(empty);
        change(copy);
        EXPECT_EQ(Bytes(copy), "abc") << name;
        EXPECT_TRUE(Sound(copy)) << name;
        const MemoryAtomList later(empty);
        EXPECT_EQ(later.size(), 0u) << name;
        EXPECT_EQ(later.begin().mAtom->mLength, 0u) << name;
        EXPECT_EQ(later.begin().mAtom->mNext, nullptr) << name;
        EXPECT_EQ(Bytes(probe), "") << name;
    }
}

TEST_F(MemoryAtomListTest, ConsecutiveSmallAppendsExtendTheTailAtom)
{
    LeaveInCurrentBlock(kBlockSize);
    MemoryAtomList b;
    b.push_back("0123456789", 10);
    b.push_back("abcdefghij", 10);
    EXPECT_EQ(AtomLengths(b), (std::vector<uint32_t>{0, 20}));
    EXPECT_EQ(Bytes(b), "0123456789abcdefghij");
}

TEST_F(MemoryAtomListTest, ConsecutivePrependsGrowTheHeadAtomToTheLeft)
{
    LeaveInCurrentBlock(kBlockSize);
    MemoryAtomList b;
    b.push_front("abcd", 4);
    b.push_front("wxyz", 4);
    EXPECT_EQ(AtomLengths(b), (std::vector<uint32_t>{8, 0}));
    EXPECT_EQ(Bytes(b), "wxyzabcd");
}

// How a request is laid into blocks, from the free bytes left in the
// thread's current block.
struct Placement {
    uint32_t left;
    uint32_t n;
    std::vector<uint32_t> atoms;  // lengths behind the empty first atom
    bool sameCurrentBlock;        // the thread's current block is kept
};

TEST_F(MemoryAtomListTest, AppendsAreLaidIntoBlocksByTheSplitRules)
{
    const Placement cases[] = {
        {62, 63, {63}, false},                      // a small request is never split
        {70, 100, {70, 30}, false},                 // a large one uses the rest first
        {63, 100, {100}, false},                    // a rest below 64 bytes is given up
        {5000, kBlockSize, {kBlockSize}, true},     // a whole block leaves the current block alone
        {5000, 20000, {kBlockSize, kBlockSize, 3720}, true},
        {100, 20000, {kBlockSize, kBlockSize, 100, 3620}, false},
        {kBlockSize, kBlockSize, {kBlockSize}, true},
    };
    for (const Placement& c : cases) {
        SCOPED_TRACE(::testing::Message() << "left " << c.left << ", n " << c.n);
        LeaveInCurrentBlock(c.left);
        MemoryAtom* before = MemoryAtomList::GetMemoryAtomAllocator()->get();
        MemoryAtomList b;
        std::string data = Pattern(c.n);
        b.push_back(data.data(), c.n);
        std::vector<uint32_t> expected{0};
        expected.insert(expected.end(), c.atoms.begin(), c.atoms.end());
        EXPECT_EQ(AtomLengths(b), expected);
        EXPECT_EQ(Bytes(b), data);
        EXPECT_EQ(MemoryAtomList::GetMemoryAtomAllocator()->get() == before, c.sameCurrentBlock);
        EXPECT_TRUE(Sound(b));
    }
}

TEST_F(MemoryAtomListTest, PrependsKeepTheOrderOfTheirBytes)
{
    for (uint32_t left : {62u, 70u, 5000u}) {
        for (uint32_t n : {63u, 100u, kBlockSize, 20000u}) {
            SCOPED_TRACE(::testing::Message() << "left " << left << ", n " << n);
            LeaveInCurrentBlock(left);
            MemoryAtomList b;
            b.push_back("tail", 4);
            std::string data = Pattern(n, 3);
            b.push_front(data.data(), n);
            EXPECT_EQ(Bytes(b), data + "tail");
            EXPECT_TRUE(Sound(b));
        }
    }
}

TEST_F(MemoryAtomListTest, StringFormIsLengthThenBytes)
{
    const struct {
        std::string text;
        std::string wire;
    } cases[] = {
        {"abc", std::string("\x03\x00\x00\x00" "abc", 7)},
        {"", std::string(4, '\0')},
    };
    for (const auto& c : cases) {
        MemoryAtomList b;
        b << c.text;
        EXPECT_EQ(Bytes(b), c.wire);
        b.push_back("!", 1);
        std::string back = "junk";
        b >> back;
        EXPECT_EQ(back, c.text);
        EXPECT_EQ(Bytes(b), "!");
    }
    EXPECT_EQ(mLog.count(), 0);
}

TEST_F(MemoryAtomListTest, ShortStringFormIsRefusedAndLeavesTheBuffer)
{
    const std::string cases[] = {
        std::string("\x05\x00\x00\x00" "abcd", 8),   // one byte short
        std::string("\xFF\xFF\xFF\xFF" "ab", 6),     // absurd length
        std::string("\x01\x00", 2),                  // no whole length
    };
    for (const std::string& wire : cases) {
        mLog.clear();
        MemoryAtomList b = Cut({wire.substr(0, 1), wire.substr(1)});
        std::string s = "junk";
        EXPECT_FALSE(b.pop_front(s));
        EXPECT_TRUE(s.empty());
        EXPECT_EQ(Bytes(b), wire);
        b >> s;
        EXPECT_EQ(Bytes(b), wire);
        EXPECT_EQ(mLog.count(), 2);
    }
}

TEST_F(MemoryAtomListTest, CountsLargerThanTheBufferAreRefused)
{
    MemoryAtomList b = Cut({"abc", "de"});
    MemoryAtomList other = Cut({"xy"});
    char scratch[8] = {};
    EXPECT_FALSE(b.pop_front(6));
    EXPECT_FALSE(b.pop_back(6));
    EXPECT_FALSE(b.pop_front(scratch, 6));
    EXPECT_FALSE(b.pop_back(scratch, 6));
    EXPECT_FALSE(b.pop_front(other, 6));
    EXPECT_FALSE(b.pop_back(other, 6));
    EXPECT_FALSE(b.peek_front(other, 6));
    EXPECT_FALSE(b.copy_front(scratch, 6));
    EXPECT_FALSE(b.copy_back(scratch, 6));
    EXPECT_EQ(Bytes(b), "abcde");
    EXPECT_EQ(Bytes(other), "xy");
    EXPECT_TRUE(Sound(b));
    EXPECT_TRUE(Sound(other));
}

TEST_F(MemoryAtomListTest, MovingEverythingFrontLeavesOneEmptyAtom)
{
    MemoryAtomList b = Cut({"abc", "defg"});
    MemoryAtomList dst = Cut({"xy"});
    ASSERT_TRUE(b.pop_front(dst, b.size()));
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(AtomLengths(b), std::vector<uint32_t>{0});
    EXPECT_EQ(Bytes(dst), "xyabcdefg");
    EXPECT_TRUE(Sound(b));
    EXPECT_TRUE(Sound(dst));
}

TEST_F(MemoryAtomListTest, MovingInsideOneAtomSplitsItOverTheSameBlock)
{
    MemoryAtomList b;
    b.push_back("abcdef", 6);
    MemoryAtomList dst;
    ASSERT_TRUE(b.pop_front(dst, 2));
    EXPECT_EQ(Bytes(dst), "ab");
    EXPECT_EQ(Bytes(b), "cdef");
    EXPECT_EQ(dst.end().mAtom->mBlock, b.begin().mAtom->mBlock);
    EXPECT_EQ(dst.end().mAtom->end(), b.begin().mAtom->mData);
    ASSERT_TRUE(b.pop_back(dst, 3));
    EXPECT_EQ(Bytes(dst), "abdef");
    EXPECT_EQ(Bytes(b), "c");
    EXPECT_TRUE(Sound(b));
    EXPECT_TRUE(Sound(dst));
}

TEST_F(MemoryAtomListTest, RepeatedFramingKeepsTheChainsShort)
{
    MemoryAtomList message = Cut({Pattern(3 * kBlockSize)});
    MemoryAtomList header = Cut({"HEAD"});
    MemoryAtomList trailer = Cut({"TAIL"});
    size_t atoms = AtomLengths(message).size();
    for (int i = 0; i < 1000; ++i) {
        message.push_front(header);
        message.push_back(trailer);
        ASSERT_TRUE(message.pop_front(header, 4));
        ASSERT_TRUE(message.pop_back(trailer, 4));
    }
    EXPECT_LE(AtomLengths(message).size(), atoms);
    EXPECT_LE(AtomLengths(header).size(), 2u);
    EXPECT_LE(AtomLengths(trailer).size(), 2u);
    EXPECT_EQ(Bytes(message), Pattern(3 * kBlockSize));
    EXPECT_EQ(Bytes(header), "HEAD");
    EXPECT_EQ(Bytes(trailer), "TAIL");
}

TEST_F(MemoryAtomListTest, AssignedBuffersDoNotChangeEachOther)
{
    LeaveInCurrentBlock(kBlockSize);
    MemoryAtomList a;
    a.push_back("abc", 3);
    MemoryAtomList b;
    b = a;
    b.push_back("def", 3);  // would extend the shared tail atom in place
    EXPECT_EQ(Bytes(a), "abc");
    EXPECT_EQ(AtomLengths(a), (std::vector<uint32_t>{0, 3}));
    EXPECT_EQ(Bytes(b), "abcdef");

    MemoryAtomList c;
    c = a;
    ASSERT_TRUE(a.pop_front(1));
    a.push_front("X", 1);
    MemoryAtomList moved;
    ASSERT_TRUE(c.pop_back(moved, 1));
    EXPECT_EQ(Bytes(a), "Xbc");
    EXPECT_EQ(Bytes(c), "ab");
    EXPECT_EQ(Bytes(moved), "c");
    for (const MemoryAtomList* buffer : {&a, &b, &c, &moved}) {
        EXPECT_TRUE(Sound(*buffer));
    }
}

TEST_F(MemoryAtomListTest, CopiesShareBlocksButNotAtoms)
{
    MemoryAtomList a = Cut({"abc", "def"});
    MemoryAtomList b(a);
    b.push_back("g", 1);
    ASSERT_TRUE(b.pop_front(1));
    EXPECT_NE(a.begin().mAtom, b.begin().mAtom);
    EXPECT_EQ(a.begin().mAtom->mBlock, b.begin().mAtom->mBlock);
    EXPECT_EQ(Bytes(a), "abcdef");
    // Bytes written in place are seen through every shared block.
    b.begin().write("B", 1);
    EXPECT_EQ(Bytes(a), "aBcdef");
}

TEST_F(MemoryAtomListTest, SharedChainIsCopiedBeforeEitherBufferChangesIt)
{
    struct Change {
        const char* name;
        std::function<void(MemoryAtomList&)> apply;
    };
    const std::vector<Change> changes = {
        {"append in place", [](MemoryAtomList& b) { b.push_back("g", 1); }},
        {"append a block", [](MemoryAtomList& b) { b.push_back(Pattern(kBlockSize).data(), kBlockSize); }},
        {"prepend", [](MemoryAtomList& b) { b.push_front("X", 1); }},
        {"append a buffer", [](MemoryAtomList& b) {
             MemoryAtomList more = Cut({"gh"});
             b.push_back(more);
         }},
        {"prepend a buffer", [](MemoryAtomList& b) {
             MemoryAtomList more = Cut({"XY"});
             b.push_front(more);
         }},
        {"discard front", [](MemoryAtomList& b) { ASSERT_TRUE(b.pop_front(4)); }},
        {"discard back", [](MemoryAtomList& b) { ASSERT_TRUE(b.pop_back(4)); }},
        {"read front", [](MemoryAtomList& b) {
             char out[2];
             ASSERT_TRUE(b.pop_front(out, 2));
         }},
        {"move front", [](MemoryAtomList& b) {
             MemoryAtomList dst = Cut({"z"});
             ASSERT_TRUE(b.pop_front(dst, 2));
         }},
        {"move back", [](MemoryAtomList& b) {
             MemoryAtomList dst;
             ASSERT_TRUE(b.pop_back(dst, 5));
         }},
        {"moved into", [](MemoryAtomList& b) {
             MemoryAtomList src = Cut({"pq"});
             ASSERT_TRUE(src.pop_front(b, 1));
         }},
        {"peeked into", [](MemoryAtomList& b) { Cut({"pq"}).peek(b); }},
        {"string form", [](MemoryAtomList& b) { b << std::string("s"); }},
        {"clear", [](MemoryAtomList& b) { b.clear(); }},
    };
    for (const Change& change : changes) {
        for (bool assign : {false, true}) {
            for (bool changeCopy : {false, true}) {
                SCOPED_TRACE(::testing::Message() << change.name << (assign ? ", assigned" : ", copied")
                                                  << (changeCopy ? ", copy changed" : ", original changed"));
                MemoryAtomList a = Cut({"abc", "def"});
                MemoryAtomList b;
                if (assign) {
                    b = a;
                } else {
                    b = MemoryAtomList(a);
                }
                EXPECT_EQ(a.begin().mAtom, b.begin().mAtom);
                MemoryAtomList& changed = changeCopy ? b : a;
                const MemoryAtomList& kept = changeCopy ? a : b;
                const std::vector<uint32_t> lengths = AtomLengths(kept);
                change.apply(changed);
                EXPECT_EQ(Bytes(kept), "abcdef");
                EXPECT_EQ(AtomLengths(kept), lengths);
                EXPECT_NE(changed.begin().mAtom, kept.begin().mAtom);
                EXPECT_TRUE(Sound(a));
                EXPECT_TRUE(Sound(b));
            }
        }
    }
}

TEST_F(MemoryAtomListTest, ThreadsCopyingOneBufferChangeOnlyTheirCopies)
{
    const MemoryAtomList source = Cut({"abc", "def"});
    MemoryAtomList owner(source);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // All threads copy the one buffer at once, change their copies and
        // hand copies of those on.
        threads.emplace_back([&source] {
            for (int i = 0; i < 300; ++i) {
                MemoryAtomList mine(source);
                EXPECT_EQ(Bytes(mine), "abcdef");
                mine.push_back("!", 1);
                ASSERT_TRUE(mine.pop_front(1));
                MemoryAtomList handed(mine);
                mine.clear();
                EXPECT_EQ(Bytes(handed), "bcdef!");
            }
        });
    }
    // Meanwhile a holder of the same chain changes its buffer.
    for (int i = 0; i < 300; ++i) {
        owner.push_back("x", 1);
        ASSERT_TRUE(owner.pop_front(1));
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(Bytes(source), "abcdef");
    EXPECT_EQ(Bytes(owner), "xxxxxx");
    EXPECT_TRUE(Sound(source));
    EXPECT_TRUE(Sound(owner));
}

TEST_F(MemoryAtomListTest, DataSegmentsListNonEmptyAtomsUpToTheLimit)
{
    MemoryAtomList b = Cut({"a", "bc", "def", "ghij", "klmno"});
    std::vector<iovec> out;
    EXPECT_EQ(b.get_data_segments(out, 2), (std::pair<int, uint32_t>(2, 3)));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(std::string(static_cast<char*>(out[1].iov_base), out[1].iov_len), "bc");
    EXPECT_EQ(b.get_data_segments(out, -1), (std::pair<int, uint32_t>(5, 15)));
    EXPECT_EQ(b.get_data_segments(out, 0), (std::pair<int, uint32_t>(0, 0)));
    EXPECT_EQ(b.get_data_segments(out, -7), (std::pair<int, uint32_t>(0, 0)));
}

TEST_F(MemoryAtomListTest, GatheringWriteSendsTheBufferBytes)
{
    MemoryAtomList b = Cut({"head", std::string(3 * kBlockSize, 'x'), "", "tail"});
    b.push_front(Pattern(5000).data(), 5000);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::vector<iovec> segments;
    auto [count, bytes] = b.get_data_segments(segments, -1);
    ASSERT_EQ(bytes, b.size());
    std::string received;
    std::thread reader([&] {
        char chunk[4096];
        while (received.size() < b.size()) {
            ssize_t got = read(fds[1], chunk, sizeof(chunk));
            if (got <= 0) {
                break;
            }
            received.append(chunk, static_cast<size_t>(got));
        }
    });
    ssize_t written = writev(fds[0], segments.data(), count);
    reader.join();
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(written, static_cast<ssize_t>(b.size()));
    std::string expected(b.size(), '\0');
    b.copy(expected.data());
    EXPECT_EQ(received, expected);
}

TEST_F(MemoryAtomListTest, IteratorWritesReadsAndFillsAcrossAtoms)
{
    MemoryAtomList b = Cut({"abc", "", "defg", "hi"});
    MemoryAtomList::iterator at = b.begin();
    at += 2;
    at.write("XYZ", 3);
    EXPECT_EQ(Bytes(b), "abXYZfghi");
    at -= 4;
    char got[5] = {};
    at >> std::pair<void*, uint32_t>(got, 4);
    EXPECT_EQ(std::string(got, 4), "bXYZ");
    at.fill('.', 100);  // stops at the end
    EXPECT_EQ(Bytes(b), "abXYZ....");
    EXPECT_TRUE(at == b.end());
    MemoryAtomList::iterator again = b.begin();
    again.write(Cut({"12", "3"}));
    EXPECT_EQ(Bytes(b), "123YZ....");
}

// A position advanced beyond the end is the end: its window must not reach
// into the bytes that follow in the block, here those of another buffer.
TEST_F(MemoryAtomListTest, PositionsBeyondTheEndReadWriteAndFindNothing)
{
    const struct {
        const char* what;
        std::function<void(MemoryAtomList::iterator&)> use;
    } cases[] = {
        {"write", [](MemoryAtomList::iterator& at) { at.write("X", 1); }},
        {"fill", [](MemoryAtomList::iterator& at) { at.fill('X', 1); }},
        {"read",
         [](MemoryAtomList::iterator& at) {
             char got = '-';
             at >> std::pair<void*, uint32_t>(&got, 1);
             EXPECT_EQ(got, '-');
         }},
        {"compare",
         [](MemoryAtomList::iterator& at) {
             uint32_t matched = 99;
             EXPECT_EQ(MemoryAtomList::compare(at, "e", 1, &matched), 1);
             EXPECT_EQ(matched, 0u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LeaveInCurrentBlock(100);
        MemoryAtomList a;
        a.push_back("abc", 3);
        MemoryAtomList b;
        b.push_back("def", 3);
        ASSERT_EQ(a.end().data(), b.begin().data()) << "the buffers lie side by side";
        MemoryAtomList::iterator at = a.begin();
        at += 4;
        c.use(at);
        EXPECT_EQ(Bytes(a), "abc");
        EXPECT_EQ(Bytes(b), "def");
    }

    // So is a position advanced by a count that wraps its offset.
    MemoryAtomList c;
    c.push_back("abc", 3);
    MemoryAtomList::iterator wrapped = c.begin();
    wrapped += 2;
    wrapped += UINT32_MAX;
    EXPECT_TRUE(wrapped == c.end());

    // A search up to such a position ends at the last byte.
    LeaveInCurrentBlock(100);
    auto a = std::make_shared<MemoryAtomList>();
    a->push_back("abc", 3);
    auto b = std::make_shared<MemoryAtomList>();
    b->push_back("def", 3);
    auto found = std::make_shared<std::promise<int>>();
    std::future<int> result = found->get_future();
    std::thread search([a, b, found] {
        MemoryAtomList::iterator to = a->begin();
        to += 6;
        found->set_value(MemoryAtomList::find_first_of(a->begin(), to, "e"));
    });
    const bool ended = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // A search that never ends fails the test instead of hanging it.
    ended ? search.join() : search.detach();
    ASSERT_TRUE(ended) << "the search did not end";
    EXPECT_EQ(result.get(), -1);
}

// A position moved back beyond the first byte is the begin, as one
// advanced beyond the last byte is the end.
TEST_F(MemoryAtomListTest, PositionsMovedBackBeyondTheBeginStayAtTheBegin)
{
    MemoryAtomList b = Cut({"abc", "defg"});
    for (uint32_t from : {0u, 2u, 3u, 5u, 7u}) {
        for (uint32_t back : {from + 1, from + 100, UINT32_MAX}) {
            SCOPED_TRACE(::testing::Message() << from << " back " << back);
            MemoryAtomList::iterator at = b.begin();
            at += from;
            at -= back;
            EXPECT_TRUE(at == b.begin());
            char got[2] = {};
            at >> std::pair<void*, uint32_t>(got, 2);
            EXPECT_EQ(std::string(got, 2), "ab");
        }
    }
    MemoryAtomList empty;
    MemoryAtomList::iterator at = empty.end();
    at -= 1;
    EXPECT_TRUE(at == empty.begin());
}

TEST_F(MemoryAtomListTest, RangeCopyAppendsTheBytesBetweenPositions)
{
    MemoryAtomList b = Cut({"abc", "defg", "hi"});
    MemoryAtomList::iterator from = b.begin();
    from += 2;
    MemoryAtomList::iterator to = b.begin();
    to += 8;
    MemoryAtomList dst;
    b.copy(dst, from, to);
    EXPECT_EQ(Bytes(dst), "cdefgh");
    b.copy(b);  // copying into itself doubles it once
    EXPECT_EQ(Bytes(b), "abcdefghiabcdefghi");
}

TEST_F(MemoryAtomListTest, CopyIntoItselfStopsAtTheBytesItHad)
{
    // pop_back leaves an empty tail atom; the copy's output is linked
    // behind it, where a walk to the end position would go on reading.
    const struct {
        uint32_t from;
        uint32_t to;  // counted back from the end
        const char* expected;
    } cases[] = {
        {0, 0, "abcdefabcdef"},
        {2, 0, "abcdefcdef"},
        {0, 2, "abcdefabcd"},
        {3, 3, "abcdef"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "from " << c.from << ", to end - " << c.to);
        MemoryAtomList b = Cut({"abc", "def", "ghi"});
        ASSERT_TRUE(b.pop_back(3));
        ASSERT_EQ(AtomLengths(b).back(), 0u);
        MemoryAtomList::iterator from = b.begin();
        from += c.from;
        MemoryAtomList::iterator to = b.end();
        to -= c.to;
        b.copy(b, from, to);
        EXPECT_EQ(Bytes(b), c.expected);
        EXPECT_TRUE(Sound(b));
    }
}

TEST_F(MemoryAtomListTest, SplittingHelpersCutAtThePosition)
{
    MemoryAtomList b = Cut({"abcdef", "gh"});
    MemoryAtomList::iterator at = b.begin();
    at += 2;
    MemoryAtom* right = MemoryAtomList::rip(at);
    EXPECT_EQ(at.mAtom->mLength, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(right->mData), right->mLength), "cdef");
    EXPECT_EQ(right->mPrev, at.mAtom);
    EXPECT_EQ(right->mNext->mPrev, right);
    EXPECT_EQ(Bytes(b), "abcdefgh");
    EXPECT_TRUE(Sound(b));
}

TEST_F(MemoryAtomListTest, LongChainsAreReleasedWithoutRecursion)
{
    MemoryAtomList a;
    MemoryAtomList b;
    for (int i = 0; i < 300000; ++i) {
        // Interleaving keeps either buffer from extending its tail atom.
        a.push_back("a", 1);
        b.push_back("b", 1);
    }
    EXPECT_GT(AtomLengths(a).size(), 300000u);
}

TEST_F(MemoryAtomListTest, ThreadFreeSpaceGoesWhenTheThreadEnds)
{
    MemoryAtomList filled;
    std::thread worker([&filled] {
        MemoryAtomList local;
        local.push_back("from a thread", 13);
        // The block is held by the atom and by the thread's free space.
        EXPECT_EQ(local.end().mAtom->mBlock->GetRefCount(), 2);
        filled = std::move(local);
    });
    worker.join();
    EXPECT_EQ(Bytes(filled), "from a thread");
    EXPECT_EQ(filled.end().mAtom->mBlock->GetRefCount(), 1);
}

// A library thread that writes one buffer.
class Writer : public hx::threading::ThreadObj {
public:
    int OnBeginThread() override
    {
        mBuffer.push_back("from a library thread", 21);
        mSharedWhileRunning = mBuffer.end().mAtom->mBlock->GetRefCount();
        return 0;
    }
    MemoryAtomList mBuffer;
    int32_t mSharedWhileRunning = 0;
};

TEST_F(MemoryAtomListTest, LibraryThreadsReleaseTheirFreeSpaceWhenTheyEnd)
{
    ASSERT_EQ(MemoryAtomList::Init(), hx::NoError);
    Writer writer;
    ASSERT_TRUE(writer.Start());
    writer.Join(hx::threading::kInfinite);
    EXPECT_EQ(writer.mSharedWhileRunning, 2);
    EXPECT_EQ(Bytes(writer.mBuffer), "from a library thread");
    EXPECT_EQ(writer.mBuffer.end().mAtom->mBlock->GetRefCount(), 1);
}

TEST_F(MemoryAtomListTest, ThreadStatesCreateAndReleaseTheFreeSpace)
{
    EXPECT_EQ(MemoryAtomList::Init(), hx::NoError);
    hx::smart_ptr::Ptr<MemoryAtom>* space = MemoryAtomList::GetMemoryAtomAllocator();
    ASSERT_TRUE(*space);
    MemoryAtom* first = space->get();
    MemoryAtomList::ManageThreadStates(pthread_self(), MemoryAtomList::kThreadEnded);
    MemoryAtomList b;
    b.push_back("x", 1);
    EXPECT_NE(MemoryAtomList::GetMemoryAtomAllocator()->get(), first);
    MemoryAtomList::Exit();
    b.push_back("y", 1);  // a later use sets the thread up again
    EXPECT_EQ(Bytes(b), "xy");
}

TEST_F(MemoryAtomListTest, EndingAnotherThreadReleasesItsFreeSpace)
{
    MemoryAtomList before;
    MemoryAtomList after;
    std::promise<pthread_t> wrote;
    std::promise<void> released;
    std::thread worker([&before, &after, &wrote, go = released.get_future()] {
        before.push_back("before", 6);
        wrote.set_value(pthread_self());
        if (go.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
            after.push_back("after", 5);  // the thread's entry gets a new block
        }
    });
    std::future<pthread_t> thread = wrote.get_future();
    bool ready = thread.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (ready) {
        MemoryAtomList::ManageThreadStates(thread.get(), MemoryAtomList::kThreadEnded);
        EXPECT_EQ(before.end().mAtom->mBlock->GetRefCount(), 1);
    }
    released.set_value();
    worker.join();
    ASSERT_TRUE(ready);
    EXPECT_EQ(Bytes(before), "before");
    EXPECT_EQ(Bytes(after), "after");
    EXPECT_NE(after.end().mAtom->mBlock, before.end().mAtom->mBlock);
}

TEST_F(MemoryAtomListTest, BuffersHandedToAnotherThreadShareBlocksSafely)
{
    std::mutex lock;
    std::condition_variable ready;
    std::deque<MemoryAtomList> queue;
    bool done = false;
    std::thread consumer([&] {
        size_t seen = 0;
        for (;;) {
            std::unique_lock<std::mutex> guard(lock);
            ready.wait(guard, [&] { return !queue.empty() || done; });
            if (queue.empty()) {
                break;
            }
            MemoryAtomList b = std::move(queue.front());
            queue.pop_front();
            guard.unlock();
            std::string s;
            b >> s;
            EXPECT_EQ(s, "message " + std::to_string(seen++));
            b.push_back("reply", 5);  // from the consumer's own block
        }
        EXPECT_EQ(seen, 2000u);
    });
    for (int i = 0; i < 2000; ++i) {
        MemoryAtomList b;
        b << ("message " + std::to_string(i));
        std::lock_guard<std::mutex> guard(lock);
        queue.push_back(std::move(b));
        ready.notify_one();
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
        ready.notify_one();
    }
    consumer.join();
}

TEST_F(MemoryAtomListTest, ChainSharedWithAnotherThreadIsChangedOnlyWhenItsOwn)
{
    std::vector<std::thread> readers;
    std::vector<size_t> seen(50);
    MemoryAtomList a;
    for (size_t i = 0; i < seen.size(); ++i) {
        a.push_back("x", 1);
        MemoryAtomList b;
        b = a;  // the reader's share of the chain
        // Relaxed on purpose: the buffer itself must order the reader's last
        // look at the atoms before this thread changes them.
        std::atomic<bool> dropped{false};
        readers.emplace_back([&seen, &dropped, i, b = std::move(b)]() mutable {
            seen[i] = Bytes(b).size();
            b.clear();
            dropped.store(true, std::memory_order_relaxed);
        });
        while (!dropped.load(std::memory_order_relaxed)) {
            std::this_thread::yield();
        }
        a.push_back("y", 1);  // extends the tail atom the reader looked at
        ASSERT_TRUE(a.pop_back(1));
        readers.back().join();
    }
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], i + 1);
    }
}

// ---- model-based random test ----

class Model {
public:
    explicit Model(uint32_t seed) : mRandom(seed) {}

    void Step()
    {
        int which = Pick(2);
        MemoryAtomList& b = mBuffers[which];
        std::string& m = mModels[which];
        MemoryAtomList& other = mBuffers[1 - which];
        std::string& om = mModels[1 - which];
        uint32_t size = static_cast<uint32_t>(m.size());
        if (size > 100000) {
            // Keeps the buffers small enough to compare after every step.
            ASSERT_TRUE(b.pop_front(size / 2));
            m.erase(m.begin(), m.begin() + size / 2);
            return;
        }
        switch (Pick(16)) {
        case 0: {
            std::string data = Data();
            b.push_back(data.data(), Size32(data));
            m.insert(m.end(), data.begin(), data.end());
            break;
        }
        case 1: {
            std::string data = Data();
            b.push_front(data.data(), Size32(data));
            m.insert(m.begin(), data.begin(), data.end());
            break;
        }
        case 2: {
            // Uninitialised space, then filled through an iterator.
            std::string data = Data();
            b.push_back(Size32(data));
            MemoryAtomList::iterator at = b.end();
            at -= Size32(data);
            at.write(data.data(), Size32(data));
            m.insert(m.end(), data.begin(), data.end());
            break;
        }
        case 3: {
            uint32_t n = Pick(size + 2);
            std::string out(n, '\0');
            bool ok = Pick(2) ? b.pop_front(out.data(), n) : b.pop_front(n);
            ASSERT_EQ(ok, n <= size);
            if (ok) {
                m.erase(m.begin(), m.begin() + n);
            }
            break;
        }
        case 4: {
            uint32_t n = Pick(size + 2);
            std::string out(n, '\0');
            bool ok = b.pop_back(out.data(), n);
            ASSERT_EQ(ok, n <= size);
            if (ok) {
                ASSERT_EQ(out, std::string(m.end() - n, m.end()));
                m.erase(m.end() - n, m.end());
            }
            break;
        }
        case 5: {
            uint32_t n = Pick(size + 1);
            ASSERT_TRUE(b.pop_front(other, n));
            om.insert(om.end(), m.begin(), m.begin() + n);
            m.erase(m.begin(), m.begin() + n);
            break;
        }
        case 6: {
            uint32_t n = Pick(size + 1);
            ASSERT_TRUE(b.pop_back(other, n));
            om.insert(om.end(), m.end() - n, m.end());
            m.erase(m.end() - n, m.end());
            break;
        }
        case 7:
            if (Pick(2)) {
                b.push_back(other);
                m.insert(m.end(), om.begin(), om.end());
            } else {
                b.push_front(other);
                m.insert(m.begin(), om.begin(), om.end());
            }
            om.clear();
            break;
        case 8:
            if (Pick(2)) {
                other = b;  // shares the chain
            } else {
                other = MemoryAtomList(b);  // shares the blocks
            }
            om = m;
            break;
        case 9: {
            uint32_t n = Pick(size + 1);
            ASSERT_TRUE(b.peek_front(other, n));
            om.insert(om.end(), m.begin(), m.begin() + n);
            break;
        }
        case 10: {
            uint32_t n = Pick(size + 1);
            std::string front(n, '\0');
            std::string back(n, '\0');
            ASSERT_TRUE(b.copy_front(front.data(), n));
            ASSERT_TRUE(b.copy_back(back.data(), n));
            ASSERT_EQ(front, std::string(m.begin(), m.begin() + n));
            ASSERT_EQ(back, std::string(m.end() - n, m.end()));
            break;
        }
        case 11: {
            // Overwrite in place: only when no other buffer sees these bytes.
            if (size == 0 || Pick(4) != 0) {
                break;
            }
            MemoryAtomList fresh;
            b.copy(fresh);
            b = std::move(fresh);
            uint32_t pos = Pick(size);
            uint32_t n = Pick(size - pos + 1);
            std::string data = Data().substr(0, n);
            MemoryAtomList::iterator at = b.begin();
            at += pos;
            at.write(data.data(), Size32(data));
            std::copy(data.begin(), data.end(), m.begin() + pos);
            break;
        }
        case 12: {
            uint32_t pos = Pick(size + 1);
            MemoryAtomList::iterator at = b.end();
            at -= size - pos;
            MemoryAtomList::iterator ref = b.begin();
            ref += pos;
            ASSERT_TRUE(at == ref);
            uint32_t n = Pick(size - pos + 1);
            std::string got(n, '\0');
            at >> std::pair<void*, uint32_t>(got.data(), n);
            ASSERT_EQ(got, std::string(m.begin() + pos, m.begin() + pos + n));
            break;
        }
        case 13:
            if (Pick(8) == 0) {
                b.clear();
                m.clear();
            } else {
                std::string text = Data();
                b << text;
                uint32_t length = Size32(text);
                m.append(reinterpret_cast<const char*>(&length), 4);
                m.append(text);
            }
            break;
        case 14: {
            // Reading a string form from whatever the front holds.
            std::string text;
            bool fits = false;
            uint32_t length = 0;
            if (size >= 4) {
                std::memcpy(&length, m.data(), 4);
                fits = length <= size - 4;
            }
            ASSERT_EQ(b.pop_front(text), fits);
            if (fits) {
                ASSERT_EQ(text, std::string(m.begin() + 4, m.begin() + 4 + length));
                m.erase(m.begin(), m.begin() + 4 + length);
            }
            break;
        }
        case 15: {
            // A range copied behind the buffer's own end, often after a
            // trailer was cut off at an atom's start, which leaves an empty
            // tail atom.
            if (Pick(2)) {
                uint32_t trailer = AtomLengths(b).back();
                ASSERT_TRUE(b.pop_back(trailer));
                m.erase(m.end() - trailer, m.end());
                size -= trailer;
            }
            uint32_t pos = Pick(size + 1);
            uint32_t n = Pick(2) ? size - pos : Pick(size - pos + 1);
            MemoryAtomList::iterator from = b.begin();
            from += pos;
            MemoryAtomList::iterator to = from;
            to += n;
            b.copy(b, from, to);
            m.append(std::string(m, pos, n));
            break;
        }
        }
    }

    void Check() const
    {
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(Sound(mBuffers[i]));
            ASSERT_EQ(mBuffers[i].size(), mModels[i].size());
            ASSERT_EQ(Bytes(mBuffers[i]), mModels[i]);
        }
    }

private:
    uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(mRandom); }
    static uint32_t Size32(const std::string& s) { return static_cast<uint32_t>(s.size()); }
    std::string Data()
    {
        static const uint32_t sizes[] = {0, 1, 3, 17, 63, 64, 65, 500, 4000, kBlockSize - 1, kBlockSize, 20000};
        uint32_t n = sizes[Pick(sizeof(sizes) / sizeof(sizes[0]))];
        return Pattern(n, static_cast<uint8_t>(mRandom()));
    }

    std::mt19937 mRandom;
    MemoryAtomList mBuffers[2];
    // Contiguous, so that comparing after every step costs a memcmp.
    std::string mModels[2];
};

TEST_F(MemoryAtomListTest, RandomOperationsAgreeWithAString)
{
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        Model model(seed);
        for (int step = 0; step < 1500; ++step) {
            model.Step();
            ASSERT_NO_FATAL_FAILURE(model.Check()) << "step " << step;
        }
    }
}

}  // namespace
