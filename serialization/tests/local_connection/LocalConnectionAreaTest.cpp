#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "local_connection/Amf.h"
#include "local_connection/LocalConnectionTestSupport.h"
#include "threading/ThreadInfo.h"

namespace local_connection_area_test {

using sl::LocalConnection;
using sl::LocalConMessage;
using sl::test::LocalTarget;
using sl::test::TwoEndsFixture;
using Bytes = std::vector<unsigned char>;

class LocalConnectionAreaTest : public TwoEndsFixture {
public:
    // Writes raw list bytes at the start of the listener region.
    void SetList(const std::string& bytes) { std::memcpy(ListRegion(), bytes.data(), bytes.size()); }
    std::string ListBytes(size_t n) const { return std::string(reinterpret_cast<char*>(ListRegion()), n); }
    uint32_t ListStart() const { return sl::test::kAreaSize - LocalConnection::kListenerRegionSize; }
    std::string PeerName(const std::string& target) const
    {
        return target + "%" + std::to_string(hx::threading::GetCurrentProcessID());
    }
};

TEST_F(LocalConnectionAreaTest, TheListerSortsEntriesByTheirTags)
{
    LocalConnection::NameOffsets emitters;
    LocalConnection::NameOffsets listeners;
    EXPECT_EQ(here->GetAMF_Emitters(emitters, listeners, false), ListStart()) << "an empty list ends at its start";
    EXPECT_TRUE(listeners.empty());

    const std::string list = std::string("old\0::3\0::2\0", 12) + std::string("new\0::4\0::4\0", 12) +
                             std::string("bare\0", 5) + std::string("neg\0::5\0::-1\0", 13) +
                             std::string("one\0::9\0", 8) + std::string("\0", 1);
    SetList(list);
    EXPECT_EQ(here->GetAMF_Emitters(emitters, listeners, false), ListStart() + list.size() - 1);
    EXPECT_EQ(listeners, (LocalConnection::NameOffsets{{"old", ListStart()},
                                                       {"new", ListStart() + 12},
                                                       {"bare", ListStart() + 24},
                                                       {"neg", ListStart() + 29},
                                                       {"one", ListStart() + 42}}));
    EXPECT_EQ(emitters, (LocalConnection::NameOffsets{{"new", ListStart() + 12}, {"one", ListStart() + 42}}));
}

TEST_F(LocalConnectionAreaTest, AListWithoutItsEndHasNoEndAndTakesNoEntry)
{
    std::memset(ListRegion(), 'x', LocalConnection::kListenerRegionSize);
    LocalConnection::NameOffsets emitters;
    LocalConnection::NameOffsets listeners;
    EXPECT_EQ(here->GetAMF_Emitters(emitters, listeners, false), -1);
    EXPECT_TRUE(listeners.empty());
    EXPECT_EQ(here->AddListener("abc"), hx::sl_InsufficientRessources);
    // The guard taken for the failed listing was let go.
    std::memset(ListRegion(), 0, LocalConnection::kListenerRegionSize);
    EXPECT_EQ(there->AddListener("abc"), hx::NoError);
}

TEST_F(LocalConnectionAreaTest, ListingWritesTheEntryAndAnotherProcessFindsTheNameBusy)
{
    EXPECT_EQ(here->AddListener("abc"), hx::NoError);
    EXPECT_EQ(ListBytes(15), std::string("abc\0::4\0::4\0\0\0\0", 15));
    EXPECT_EQ(here->GetEmitters().count("abc"), 1u);
    EXPECT_EQ(here->AddListener("abc"), hx::NoError) << "listing a name held here again changes nothing";
    EXPECT_EQ(ListBytes(13), std::string("abc\0::4\0::4\0\0", 13));

    hx::test::LogCapture log;
    EXPECT_EQ(there->AddListener("abc"), hx::sl_PortNameIsBusy);
    EXPECT_NE(log.last().find("channel exists, sl_PortNameIsBusy!"), std::string::npos);

    EXPECT_EQ(here->AddListener("de"), hx::NoError);
    EXPECT_EQ(here->RemoveListener("abc"), hx::NoError);
    EXPECT_EQ(ListBytes(16), std::string("de\0::4\0::4\0\0\0\0\0\0", 16)) << "the rest moves down";
    EXPECT_EQ(here->GetEmitters(), (LocalConnection::NameOffsets{{"de", ListStart()}}));
    EXPECT_EQ(there->AddListener("abc"), hx::NoError) << "the guard went with the entry";
}

// A process that ended without unlisting left its entries; the name is
// listed again here, and unlisting it leaves no entry of it behind.
TEST_F(LocalConnectionAreaTest, UnlistingANameRemovesTheEntriesAnEndedProcessLeftOfIt)
{
    SetList(std::string("abc\0::4\0::4\0de\0::4\0::4\0abc\0::4\0::4\0\0", 37));
    EXPECT_EQ(here->AddListener("abc"), hx::NoError);
    EXPECT_EQ(here->RemoveListener("abc"), hx::NoError);
    EXPECT_EQ(ListBytes(13), std::string("de\0::4\0::4\0\0\0", 13));
    EXPECT_EQ(here->GetEmitters(), (LocalConnection::NameOffsets{{"de", ListStart()}}));
}

TEST_F(LocalConnectionAreaTest, NamesThatCannotBeListedAreRefused)
{
    for (const std::string& name : {std::string(), std::string("a\0b", 3), std::string(256, 'n')}) {
        EXPECT_EQ(here->AddListener(name), hx::sl_InsufficientRessources) << name.size();
    }
    EXPECT_EQ(ListRegion()[0], 0);
}

TEST_F(LocalConnectionAreaTest, ChannelNamesGiveHostAndId)
{
    struct NameCase {
        const char* name;
        const char* host;
        long long id;
    };
    const NameCase cases[] = {
        {"abc", "abc", -1}, {"abc%512", "abc", 512}, {"abc%512%7", "abc", 512}, {"%9", "", 9}, {"abc%", "abc", 0},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(LocalConnection::GetHostName(c.name), c.host) << c.name;
        EXPECT_EQ(LocalConnection::GetChannelId(c.name), c.id) << c.name;
    }
    EXPECT_EQ(here->GetGuardName("abc"), mHereArea->GetName() + ":abc");
}

// The fragment records AddMessage writes.
class AddMessageTest : public ::testing::Test {
public:
    static hx::smart_ptr::Ptr<LocalConMessage> Message(size_t header, size_t data, const std::string& sender = "s")
    {
        hx::mem::MemoryAtomList headerBytes;
        hx::mem::MemoryAtomList dataBytes;
        headerBytes.push_back(std::string(header, 'h').data(), static_cast<uint32_t>(header));
        dataBytes.push_back(std::string(data, 'd').data(), static_cast<uint32_t>(data));
        return hx::smart_ptr::Ptr<LocalConMessage>(new LocalConMessage("r", sender, headerBytes, dataBytes));
    }
    unsigned char buffer[4096] = {};
};

TEST_F(AddMessageTest, ARoomyRecordCarriesHeaderAndDataWithTheirOpeners)
{
    auto message = Message(300, 0);
    unsigned char* cursor = buffer;
    EXPECT_TRUE(message->AddMessage(cursor, 4096, 7));
    Bytes expected = {0x04, 0x07, 0x04, 0x00, 0x04, 0x00, 0x04, 0x01, 0x06, 0x03, 's', 0x0C, 0x80, 0x84, 0x63,
                      0x0B, 0x84, 0x59};
    expected.insert(expected.end(), 300, 'h');
    expected.insert(expected.end(), {0x0C, 0x01});
    EXPECT_EQ(Bytes(buffer, cursor), expected);
    EXPECT_EQ(message->mFragmentIndex, 1);
}

TEST_F(AddMessageTest, SmallRoomCarriesAtMostItsShareAndTooLittleNothing)
{
    auto message = Message(100, 200);
    unsigned char* cursor = buffer;
    EXPECT_FALSE(message->AddMessage(cursor, 255, 0));
    EXPECT_EQ(cursor, buffer);
    EXPECT_FALSE(message->AddMessage(cursor, 256, 0));
    EXPECT_LE(cursor - buffer, 256);
    EXPECT_EQ(message->GetPendingBytes(), 300u - 128u);
    // The rest in two more records, each within its room.
    unsigned char* before = cursor;
    EXPECT_FALSE(message->AddMessage(cursor, 256, 0));
    EXPECT_LE(cursor - before, 256);
    before = cursor;
    EXPECT_TRUE(message->AddMessage(cursor, 256, 0));
    EXPECT_LE(cursor - before, 256);
    EXPECT_EQ(message->GetPendingBytes(), 0u);
    EXPECT_EQ(message->mFragmentIndex, 3);
}

TEST_F(AddMessageTest, ALongSenderNeverPushesARecordPastItsRoom)
{
    auto message = Message(0, 2000, std::string(255, 'x'));
    for (int space : {256, 300, 400, 420, 1000}) {
        unsigned char* cursor = buffer;
        message->AddMessage(cursor, space, 0);
        EXPECT_LE(cursor - buffer, space) << space;
    }
}

TEST_F(LocalConnectionAreaTest, AConnectorReachesAnAcceptingListenerAndPacketsFlowBothWays)
{
    auto [connector, accepted] = Connected("abc", 0);
    EXPECT_EQ(connector->probe.Seen(), std::vector<std::string>{"connect 0"});
    EXPECT_EQ(connector->layer.GetChannelName(), std::make_pair(PeerName("abc"), std::string("abc")));
    EXPECT_EQ(accepted->probe.Seen(), std::vector<std::string>{"connect 0"});
    EXPECT_EQ(accepted->layer.GetChannelName(), std::make_pair(std::string("abc"), PeerName("abc")));
    EXPECT_TRUE(there->HasChannel("abc", PeerName("abc")));

    auto first = Packet("head", "data");
    auto second = Packet("", std::string(100000, 'z'));
    EXPECT_EQ(connector->layer.Write(first), hx::NoError);
    EXPECT_EQ(connector->layer.Write(second), hx::NoError);
    EXPECT_EQ(first->size() + first->mSecondList.size(), 0u) << "the bytes were taken, not copied";
    EXPECT_EQ(connector->probe.Seen(), (std::vector<std::string>{"connect 0", "write 0", "write 0"}));
    EXPECT_GT(connector->layer.GetScheduledBytes(), 100000);
    for (int i = 0; i < 8 && accepted->probe.Received().size() < 2; ++i) {
        Both();
    }
    EXPECT_EQ(accepted->probe.Received(),
              (std::vector<std::pair<std::string, std::string>>{{"head", "data"}, {"", std::string(100000, 'z')}}));
    EXPECT_EQ(connector->layer.GetScheduledBytes(), 0);

    auto reply = Packet("h", "answer");
    EXPECT_EQ(accepted->layer.Write(reply), hx::NoError);
    Both(2);
    EXPECT_EQ(connector->probe.Received(), (std::vector<std::pair<std::string, std::string>>{{"h", "answer"}}));
}

// An area whose message region is larger than what a record's three-byte
// length can count.
class LargeAreaTest : public TwoEndsFixture {
public:
    LargeAreaTest() { mAreaSize = 4u << 20; }
};

TEST_F(LargeAreaTest, PacketsLargerThanARecordCanCountArriveWhole)
{
    auto [connector, accepted] = Connected("big", 0);
    std::string data(3u << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 7 + i / 4096);
    }
    auto package = Packet("head", data);
    EXPECT_EQ(connector->layer.Write(package), hx::NoError);
    for (int i = 0; i < 16 && accepted->probe.Received().empty(); ++i) {
        Both();
    }
    const auto received = accepted->probe.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].first, "head");
    EXPECT_EQ(received[0].second.size(), data.size());
    EXPECT_TRUE(received[0].second == data) << "the bytes arrive unchanged";
    EXPECT_EQ(accepted->probe.Seen(), (std::vector<std::string>{"connect 0", "read 0"}));
}

TEST_F(LocalConnectionAreaTest, AListenerInModeOneBecomesTheChannelOfItsFirstPeer)
{
    auto [connector, listener] = Connected("solo", 1);
    EXPECT_EQ(listener->probe.Seen(), (std::vector<std::string>{"listen 0 --SessionId \"solo\"", "connect 0"}));
    EXPECT_EQ(listener->layer.GetChannelName(), std::make_pair(std::string("solo"), PeerName("solo")));
    EXPECT_TRUE(there->HasChannel("solo", PeerName("solo")));
    EXPECT_FALSE(there->HasChannel("solo", ""));
    auto package = Packet("x", "y");
    EXPECT_EQ(listener->layer.Write(package), hx::NoError);
    Both(2);
    EXPECT_EQ(connector->probe.Received(), (std::vector<std::pair<std::string, std::string>>{{"x", "y"}}));
}

TEST_F(LocalConnectionAreaTest, ClosingOneEndClosesTheOtherWithConnectionClosed)
{
    auto [connector, accepted] = Connected("abc", 0);
    connector->layer.Close(hx::sl_UserCancelsConnection);
    connector->layer.Close(hx::sl_UserCancelsConnection);
    Pass(*here);
    EXPECT_EQ(connector->probe.Last(), "close " + std::to_string(hx::sl_UserCancelsConnection));
    EXPECT_EQ(here->GetEmitters().count(PeerName("abc")), 0u) << "its own entry went";
    Pass(*there);
    Pass(*there);
    EXPECT_EQ(accepted->probe.Last(), "close " + std::to_string(hx::sl_ConnectionClosed));
    EXPECT_FALSE(there->HasChannel("abc", PeerName("abc")));
    EXPECT_EQ(there->GetEmitters().count("abc"), 1u) << "the listener stays listed";
}

TEST_F(LocalConnectionAreaTest, AConnectToANameNobodyListsIsRefused)
{
    sl::test::ProbedLayer& connector = NewLayer();
    hx::test::LogCapture log;
    EXPECT_EQ(connector.layer.Connect(LocalTarget("nobody", kHere)), hx::NoError);
    Pass(*here);
    EXPECT_EQ(connector.probe.Seen(), std::vector<std::string>{"connect " + std::to_string(hx::sl_ConnectionRefused)});
    EXPECT_TRUE(connector.layer.mState == sl::CLOSED);
    bool logged = false;
    for (const std::string& line : log.lines()) {
        const char* const expected = "connection is not possible , missing receiver ... nobody sl_ConnectionRefused!";
        logged = logged || line.find(expected) != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

TEST_F(LocalConnectionAreaTest, TheSameListenTwiceBeforeItIsServedIsBusy)
{
    sl::test::ProbedLayer& first = NewLayer();
    sl::test::ProbedLayer& second = NewLayer();
    EXPECT_EQ(first.layer.Listen(LocalTarget("twice", kHere), 0), hx::NoError);
    EXPECT_EQ(second.layer.Listen(LocalTarget("twice", kHere), 0), hx::sl_PortNameIsBusy);
    EXPECT_TRUE(second.layer.mState == sl::CLOSED) << "moved back";
    Pass(*here);
    EXPECT_EQ(first.probe.Seen(), std::vector<std::string>{"listen 0 --SessionId \"twice\""});
    // Served once listed, a second listen of the name here is busy.
    EXPECT_EQ(second.layer.Listen(LocalTarget("twice", kHere), 0), hx::NoError);
    Pass(*here);
    EXPECT_EQ(second.probe.Seen(), std::vector<std::string>{"listen " + std::to_string(hx::sl_PortNameIsBusy) +
                                                            " --SessionId \"twice\""});
}

// Both connections of one process to one target would carry the same pair
// of names: the second is refused while the first is queued, connected or
// not yet closed, and the first goes on.
TEST_F(LocalConnectionAreaTest, ASecondConnectOfTheSamePairIsBusyWhileTheFirstLasts)
{
    enum class First { Queued, Connected, Closing };
    for (const First first : {First::Queued, First::Connected, First::Closing}) {
        const std::string name = "pair" + std::to_string(static_cast<int>(first));
        SCOPED_TRACE(name);
        sl::test::ProbedLayer* connector = nullptr;
        sl::test::ProbedLayer* accepted = nullptr;
        if (first == First::Queued) {
            ASSERT_EQ(NewLayer().layer.Listen(LocalTarget(name, kThere), 0), hx::NoError);
            Pass(*there);
            connector = &NewLayer();
            ASSERT_EQ(connector->layer.Connect(LocalTarget(name, kHere)), hx::NoError);
        } else {
            std::tie(connector, accepted) = Connected(name, 0);
        }
        if (first == First::Closing) {
            connector->layer.Close(hx::sl_UserCancelsConnection);
        }
        sl::test::ProbedLayer& second = NewLayer();
        EXPECT_EQ(second.layer.Connect(LocalTarget(name, kHere)), hx::sl_PortNameIsBusy);
        EXPECT_TRUE(second.layer.mState == sl::CLOSED) << "moved back";
        Both(2);
        EXPECT_TRUE(second.probe.Seen().empty());
        if (first == First::Queued) {
            EXPECT_EQ(connector->probe.Seen(), std::vector<std::string>{"connect 0"});
        } else if (first == First::Connected) {
            auto package = Packet("h", "still mine");
            EXPECT_EQ(connector->layer.Write(package), hx::NoError);
            Both(2);
            EXPECT_EQ(accepted->probe.Received(),
                      (std::vector<std::pair<std::string, std::string>>{{"h", "still mine"}}));
        } else {
            EXPECT_EQ(connector->probe.Last(), "close " + std::to_string(hx::sl_UserCancelsConnection));
            EXPECT_EQ(second.layer.Connect(LocalTarget(name, kHere)), hx::NoError) << "free once the close is served";
        }
    }
}

TEST_F(LocalConnectionAreaTest, AMessageNobodyTakesIsClearedAndItsReceiverUnlisted)
{
    // "ghost" is listed by another process that never reads.
    SetList(std::string("ghost\0::4\0::4\0\0", 15));
    auto [connector, accepted] = Connected("abc", 0);
    unsigned char* cursor = Area() + 16;
    flash::WriteAMF0String(cursor, "ghost");
    const uint32_t length = static_cast<uint32_t>(cursor - Area() - 16);
    const uint32_t stamp = 77;
    std::memcpy(Area() + 8, &stamp, 4);
    std::memcpy(Area() + 12, &length, 4);
    Pass(*here);
    EXPECT_TRUE(MessagePresent()) << "left for its owner";
    mNow += LocalConnection::kStaleMessageMs;
    Pass(*here);
    EXPECT_FALSE(MessagePresent());
    EXPECT_EQ(here->GetEmitters().count("ghost"), 0u);
    (void)connector;
    (void)accepted;
}

TEST_F(LocalConnectionAreaTest, AMessageForANameNobodyListsGoesOnTheNextPass)
{
    unsigned char* cursor = Area() + 16;
    flash::WriteAMF0String(cursor, "unknown");
    const uint32_t length = static_cast<uint32_t>(cursor - Area() - 16);
    const uint32_t stamp = 5;
    std::memcpy(Area() + 8, &stamp, 4);
    std::memcpy(Area() + 12, &length, 4);
    here->ReadFromSharedMem();
    EXPECT_TRUE(MessagePresent());
    here->ReadFromSharedMem();
    EXPECT_FALSE(MessagePresent());
}

// A listener is filed under the empty peer name; a record that names no
// sender reaches no channel, whatever state the listener is in.
TEST_F(LocalConnectionAreaTest, ARecordWithoutASenderNeverReachesAListener)
{
    for (const int mode : {0, 1}) {
        const std::string name = "lone" + std::to_string(mode);
        SCOPED_TRACE(name);
        sl::test::ProbedLayer& listener = NewLayer();
        ASSERT_EQ(listener.layer.Listen(LocalTarget(name, kThere), mode), hx::NoError);
        Pass(*there);
        listener.probe.Clear();

        unsigned char* cursor = Area() + 16;
        flash::WriteAMF0String(cursor, name);
        flash::WriteAMF0String(cursor, "localhost");
        const unsigned char flags[] = {0x01, 0xFF, 0x01, 0x00};
        flash::WriteAMFData(cursor, flags, sizeof flags);
        for (const double number : {3.0, 9.0, 3.0}) {
            flash::WriteAMF0Number(cursor, number);
        }
        flash::WriteAMF0String(cursor, LocalConnection::kMethodName);
        *cursor++ = 0x0C;
        unsigned char* placeholder = cursor;
        flash::WriteFixAMF3ArrayLen(cursor, 0, false);
        unsigned char* const records = cursor;
        hx::mem::MemoryAtomList header;
        hx::mem::MemoryAtomList data;
        header.push_back("h", 1);
        data.push_back("forged", 6);
        LocalConMessage("", "", header, data).AddMessage(cursor, 1024, 0);
        flash::WriteFixAMF3ArrayLen(placeholder, static_cast<unsigned>(cursor - records), false);
        const uint32_t stamp = 11;
        const uint32_t length = static_cast<uint32_t>(cursor - Area() - 16);
        std::memcpy(Area() + 8, &stamp, 4);
        std::memcpy(Area() + 12, &length, 4);

        there->ReadFromSharedMem();
        there->ReadFromSharedMem();
        EXPECT_FALSE(MessagePresent());
        EXPECT_TRUE(listener.probe.Received().empty());
        EXPECT_TRUE(listener.probe.Seen().empty()) << "the listener stays as it was";
    }
}

// The smallest area: a message region of 1 KiB.
class SmallAreaTest : public LocalConnectionAreaTest {
public:
    SmallAreaTest() { mAreaSize = LocalConnection::kMinAreaSize; }
};

// Another program lists a peer of a listener here under a name longer than
// the message region: packets for it are dropped, never written over the
// listener list that follows the region.
TEST_F(SmallAreaTest, APacketForAPeerNameLongerThanTheRegionLeavesTheListAlone)
{
    sl::test::ProbedLayer& listener = NewLayer();
    ASSERT_EQ(listener.layer.Listen(LocalTarget("lng", kThere), 0), hx::NoError);
    Pass(*there);
    const std::string entry = "lng%" + std::string(2000, '7') + std::string("\0::4\0::4\0\0", 10);
    std::memcpy(ListRegion() + 12, entry.data(), entry.size());
    Pass(*there);
    const std::vector<sl::AcceptHandle> handles = listener.probe.Handles();
    ASSERT_EQ(handles.size(), 1u);
    sl::test::ProbedLayer& accepted = NewLayer();
    ASSERT_EQ(accepted.layer.Accept(LocalTarget("lng", kThere), handles[0]), hx::NoError);
    Pass(*there);
    ASSERT_EQ(accepted.probe.Seen(), std::vector<std::string>{"connect 0"});

    const std::string list = ListBytes(12 + entry.size());
    auto package = Packet("h", "d");
    ASSERT_EQ(accepted.layer.Write(package), hx::NoError);
    hx::test::LogCapture log;
    EXPECT_FALSE(there->WriteToSharedMem());
    EXPECT_TRUE(ListBytes(12 + entry.size()) == list) << "the list is untouched";
    EXPECT_FALSE(MessagePresent());
    EXPECT_EQ(log.count(), 1);
    EXPECT_EQ(there->GetPendingBytes(sl::PriorityLevel(0)), 0);
}

// A message the connector here wrote for the accepted end there, taken out
// of the area before it is read.
class CorruptMessageTest : public LocalConnectionAreaTest {
public:
    void SetUp() override
    {
        LocalConnectionAreaTest::SetUp();
        std::tie(connector, accepted) = Connected("abc", 0);
        auto package = Packet("hd", "payload");
        ASSERT_EQ(connector->layer.Write(package), hx::NoError);
        ASSERT_TRUE(here->WriteToSharedMem());
        const uint32_t length = Field(12);
        message.assign(Area() + 16, Area() + 16 + length);
    }
    // Puts bytes as the message and lets the accepted end read it.
    void Deliver(const Bytes& bytes, uint32_t declared)
    {
        std::memcpy(Area() + 16, bytes.data(), bytes.size());
        std::memcpy(Area() + 12, &declared, 4);
        there->ReadFromSharedMem();
    }
    // Where the first record starts: after the byte array's opener and
    // its 3-byte length.
    size_t RecordsStart() const
    {
        const size_t receiver = 3 + 3;
        const size_t host = 3 + 9;
        const size_t method = 3 + std::strlen(LocalConnection::kMethodName);
        return receiver + host + 4 + 27 + method + 1 + 3;
    }

    sl::test::ProbedLayer* connector = nullptr;
    sl::test::ProbedLayer* accepted = nullptr;
    Bytes message;
};

TEST_F(CorruptMessageTest, TheUntouchedMessageArrives)
{
    Deliver(message, static_cast<uint32_t>(message.size()));
    EXPECT_EQ(accepted->probe.Received(), (std::vector<std::pair<std::string, std::string>>{{"hd", "payload"}}));
    EXPECT_FALSE(MessagePresent());
}

TEST_F(CorruptMessageTest, ABadMessageIsDiscardedAndClosesTheChannelWithDataContentError)
{
    struct Corruption {
        const char* name;
        std::function<void(Bytes&, uint32_t&)> apply;
        const char* line;
    };
    const size_t records = RecordsStart();
    // After the four integers, the sender, and the byte array's opener and length.
    const size_t opener = records + 8 + 2 + PeerName("abc").size() + 4;
    ASSERT_EQ(message[opener], 0x0B);
    const Corruption cases[] = {
        {"no boolean after the host", [](Bytes& b, uint32_t&) { b[6 + 12] = 0x05; },
         "flash player format behaves not as expected!"},
        {"no byte array after the method", [&](Bytes& b, uint32_t&) { b[records - 4] = 0x02; },
         "expected an AMF3_BYTE_ARRAY here not 2"},
        {"bytes after the records", [](Bytes& b, uint32_t& n) { b.push_back(0); ++n; },
         "problem with data content during read from localConnection!"},
        {"the message cut short", [](Bytes&, uint32_t& n) { n -= 3; },
         "problem with data content during read from localConnection!"},
        {"a fragment out of order", [&](Bytes& b, uint32_t&) { b[records + 5] = 0x02; },
         "problem with data content during read from localConnection!"},
        {"a packet without its header opener", [&](Bytes& b, uint32_t&) { b[opener] = 0x0C; },
         "problem with data content during read from localConnection!"},
    };
    for (const Corruption& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = message;
        uint32_t declared = static_cast<uint32_t>(bytes.size());
        c.apply(bytes, declared);
        const uint32_t stamp = 9;
        std::memcpy(Area() + 8, &stamp, 4);
        hx::test::LogCapture log;
        Deliver(bytes, declared);
        EXPECT_FALSE(MessagePresent());
        EXPECT_TRUE(accepted->probe.Received().empty());
        bool logged = false;
        for (const std::string& line : log.lines()) {
            logged = logged || line.find(c.line) != std::string::npos;
        }
        EXPECT_TRUE(logged);
    }
    Pass(*there);
    EXPECT_EQ(accepted->probe.Last(), "close " + std::to_string(hx::sl_DataContentError));
}

TEST_F(CorruptMessageTest, AnOlderFormatOrAnUnexpectedTransactionIsLoggedAndThePacketStillArrives)
{
    struct Oddity {
        const char* name;
        std::function<void(Bytes&)> apply;
        const char* line;
    };
    const size_t records = RecordsStart();
    const Oddity cases[] = {
        // The first number's big-endian 3.0 made 2.0.
        {"an older format", [](Bytes& b) { b[6 + 12 + 4 + 2] = 0x00; },
         "used amf format (255,0,2,9,3) to old, still try decoding!"},
        // The transaction's value, after its integer marker.
        {"a transaction other than expected", [&](Bytes& b) { b[records + 1] = 0x05; }, " got: 5"},
    };
    for (const Oddity& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = message;
        c.apply(bytes);
        const uint32_t stamp = 9;
        std::memcpy(Area() + 8, &stamp, 4);
        const size_t before = accepted->probe.Received().size();
        hx::test::LogCapture log;
        Deliver(bytes, static_cast<uint32_t>(bytes.size()));
        EXPECT_FALSE(MessagePresent());
        const auto received = accepted->probe.Received();
        ASSERT_EQ(received.size(), before + 1);
        EXPECT_EQ(received.back(), (std::pair<std::string, std::string>{"hd", "payload"}));
        bool logged = false;
        for (const std::string& line : log.lines()) {
            logged = logged || line.find(c.line) != std::string::npos;
        }
        EXPECT_TRUE(logged);
    }
}

// Another program's handler on the same area: its message waits for it.
TEST_F(CorruptMessageTest, AMessageForAnotherMethodStaysInTheArea)
{
    Bytes bytes = message;
    // The method name's last letter, before the byte array's opener and length.
    bytes[RecordsStart() - 5] = 'X';
    Deliver(bytes, static_cast<uint32_t>(bytes.size()));
    EXPECT_TRUE(MessagePresent());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), Area() + 16));
    EXPECT_TRUE(accepted->probe.Received().empty());
    EXPECT_NE(accepted->probe.Last().rfind("close", 0), 0u);
}

TEST_F(CorruptMessageTest, ALengthBeyondTheMessageRegionIsDiscarded)
{
    hx::test::LogCapture log;
    Deliver(message, sl::test::kAreaSize);
    EXPECT_FALSE(MessagePresent());
    EXPECT_TRUE(accepted->probe.Received().empty());
    EXPECT_NE(log.last().find("problem with data content during read from localConnection!"), std::string::npos);
}

// Another process rewrites the message once its length has been checked: a
// length and records that now reach into the listener list. The message is
// read within the length that was checked, so it is discarded whole.
TEST_F(CorruptMessageTest, AMessageRewrittenAfterItsLengthWasCheckedStaysWithinTheRegion)
{
    const size_t records = RecordsStart();
    const size_t opener = records + 8 + 2 + PeerName("abc").size() + 4;
    const uint32_t region = sl::test::kAreaSize - LocalConnection::kListenerRegionSize - 16;
    const uint32_t total = region + 64;
    Bytes rewritten(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(opener));
    const Bytes packetStart = {0x0B, 0x05, 'h', 'd', 0x0C};
    rewritten.insert(rewritten.end(), packetStart.begin(), packetStart.end());
    unsigned char groups[4] = {};
    unsigned char* cursor = groups;
    flash::WriteAMF3ArrayLen(cursor, total - static_cast<uint32_t>(rewritten.size()) - 3, false);
    ASSERT_EQ(cursor - groups, 3);
    rewritten.insert(rewritten.end(), groups, cursor);
    rewritten.resize(region, 'p');
    cursor = rewritten.data() + opener - 3;
    flash::WriteFixAMF3ArrayLen(cursor, total - static_cast<uint32_t>(opener), false);
    cursor = rewritten.data() + records - 3;
    flash::WriteFixAMF3ArrayLen(cursor, total - static_cast<uint32_t>(records), false);

    bool written = false;
    mOnClock = [&] {
        if (!written) {
            written = true;
            std::memcpy(Area() + 16, rewritten.data(), rewritten.size());
            std::memcpy(Area() + 12, &total, 4);
        }
    };
    hx::test::LogCapture log;
    Deliver(message, static_cast<uint32_t>(message.size()));
    mOnClock = nullptr;
    ASSERT_TRUE(written);
    EXPECT_FALSE(MessagePresent());
    EXPECT_TRUE(accepted->probe.Received().empty());
    EXPECT_NE(log.last().find("problem with data content during read from localConnection!"), std::string::npos);
}

TEST_F(LocalConnectionAreaTest, TheListingDumpNamesEveryEntry)
{
    SetList(std::string("a\0::4\0::4\0b\0\0", 13));
    std::ostringstream out;
    here->DumpEmitterArea(out);
    EXPECT_EQ(out.str(), "\ta\n\tb\n");
}

// A peer that writes as soon as it is connected is not known yet where it
// is accepted: its first packet waits for one refresh and then arrives.
// The same holds each time the same peer connects again.
TEST_F(LocalConnectionAreaTest, APeerThatWritesAtOnceIsAcceptedAndHeardEveryTimeItComes)
{
    sl::test::ProbedLayer& listener = NewLayer();
    ASSERT_EQ(listener.layer.Listen(LocalTarget("again", kThere), 0), hx::NoError);
    Pass(*there);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        sl::test::ProbedLayer& connector = NewLayer();
        ASSERT_EQ(connector.layer.Connect(LocalTarget("again", kHere)), hx::NoError);
        Pass(*here);
        ASSERT_EQ(connector.probe.Seen(), std::vector<std::string>{"connect 0"});
        auto package = Packet("h", "early " + std::to_string(round));
        ASSERT_EQ(connector.layer.Write(package), hx::NoError);
        Pass(*here);
        ASSERT_TRUE(MessagePresent());
        Pass(*there);
        const std::vector<sl::AcceptHandle> handles = listener.probe.Handles();
        ASSERT_EQ(handles.size(), static_cast<size_t>(round + 1));
        sl::test::ProbedLayer& accepted = NewLayer();
        ASSERT_EQ(accepted.layer.Accept(LocalTarget("again", kThere), handles.back()), hx::NoError);
        Pass(*there);
        EXPECT_EQ(accepted.probe.Received(),
                  (std::vector<std::pair<std::string, std::string>>{{"h", "early " + std::to_string(round)}}));
        connector.layer.Close(hx::sl_UserCancelsConnection);
        Both(2);
        EXPECT_EQ(accepted.probe.Last(), "close " + std::to_string(hx::sl_ConnectionClosed));
    }
}

// Another process unlists a name whose messages it took for unread; a
// listener that is still there lists it again, connected peers or not.
TEST_F(LocalConnectionAreaTest, AListenerWhoseEntryAnotherProcessRemovedIsListedAgain)
{
    for (const int mode : {0, 1}) {
        const std::string name = "relist" + std::to_string(mode);
        SCOPED_TRACE(name);
        sl::test::ProbedLayer& listener = NewLayer();
        ASSERT_EQ(listener.layer.Listen(LocalTarget(name, kThere), mode), hx::NoError);
        Pass(*there);
        ASSERT_EQ(there->GetEmitters().count(name), 1u);
        EXPECT_EQ(here->RemoveListener(name), hx::NoError);
        Pass(*there);
        EXPECT_EQ(there->GetEmitters().count(name), 1u);
        sl::test::ProbedLayer& connector = NewLayer();
        ASSERT_EQ(connector.layer.Connect(LocalTarget(name, kHere)), hx::NoError);
        Pass(*here);
        EXPECT_EQ(connector.probe.Seen(), std::vector<std::string>{"connect 0"});
    }
}

// Another process of the user overwrites the whole listener list: a
// listener that is still there lists its name again and is reached.
TEST_F(LocalConnectionAreaTest, AListenerWhoseListAnotherProcessOverwroteIsListedAgain)
{
    struct Case {
        const char* what;
        std::string region;
    };
    // Other names up to the last byte, which ends the list.
    std::string full;
    for (int i = 0; full.size() + 40 < LocalConnection::kListenerRegionSize; ++i) {
        full += "other" + std::to_string(i) + std::string("\0::4\0::4\0", 9);
    }
    full += std::string(LocalConnection::kListenerRegionSize - full.size() - 2, 'p') + std::string("\0\0", 2);
    std::string noise(LocalConnection::kListenerRegionSize, '\0');
    for (size_t i = 0; i < noise.size(); ++i) {
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    const std::vector<Case> cases = {
        {"zeros", std::string(LocalConnection::kListenerRegionSize, '\0')},
        {"no end", std::string(LocalConnection::kListenerRegionSize, 'x')},
        {"noise", noise},
        {"full of others", full},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "over" + std::to_string(round++);
        sl::test::ProbedLayer& listener = NewLayer();
        const int mode = round % 2;
        ASSERT_EQ(listener.layer.Listen(LocalTarget(name, kThere), mode), hx::NoError);
        Pass(*there);
        ASSERT_EQ(there->GetEmitters().count(name), 1u);
        SetList(c.region);
        Pass(*there);
        Pass(*there);
        EXPECT_EQ(there->GetEmitters().count(name), 1u);
        sl::test::ProbedLayer& connector = NewLayer();
        ASSERT_EQ(connector.layer.Connect(LocalTarget(name, kHere)), hx::NoError);
        Pass(*here);
        if (mode == 1) {
            EXPECT_EQ(connector.probe.Seen(), std::vector<std::string>{"connect 0"});
        } else {
            Pass(*there);
            EXPECT_EQ(listener.probe.Handles().size(), 1u) << "the listener accepts the peer";
        }
        listener.layer.Close(hx::NoError);
        connector.layer.Close(hx::NoError);
        Both(2);
        std::memset(ListRegion(), 0, LocalConnection::kListenerRegionSize);
    }
}

// Another process of the user cuts the area to nothing under the mapping
// this process made: the pass reads zeros instead of dying of SIGBUS, every
// channel and listener ends, and later requests are refused. In a process
// of its own, so that a fault fails only this test.
class CutAreaTest : public LocalConnectionAreaTest {
protected:
    void CutAndPass()
    {
        const auto [connector, served] = Connected("cut", 1);
        sl::test::ProbedLayer& listener = NewLayer();
        EXPECT_EQ(listener.layer.Listen(LocalTarget("cutlisten", kHere), 0), hx::NoError);
        Pass(*here);
        connector->probe.Clear();
        listener.probe.Clear();
        const int fd = ::shm_open(("/" + mHereArea->GetName()).c_str(), O_RDWR, 0);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, 0), 0);
        ::close(fd);
        Pass(*here);
        EXPECT_FALSE(mHereArea->IsIntact());
        const std::string closed = std::to_string(hx::sl_ConnectionClosed);
        EXPECT_EQ(connector->probe.Seen(), std::vector<std::string>{"close " + closed});
        EXPECT_EQ(listener.probe.Seen(), std::vector<std::string>{"accept " + closed});
        const auto key = connector->layer.GetChannelName();
        EXPECT_FALSE(here->HasChannel(key.first, key.second));
        sl::test::ProbedLayer& later = NewLayer();
        EXPECT_EQ(later.layer.Listen(LocalTarget("later", kHere), 0), hx::NoError);
        Pass(*here);
        EXPECT_EQ(later.probe.Seen(), std::vector<std::string>{"listen " + closed + " "});
    }
};

TEST_F(CutAreaTest, AnAreaCutShortEndsItsChannelsAndTheProcessGoesOn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CutAndPass();
            std::exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace local_connection_area_test
