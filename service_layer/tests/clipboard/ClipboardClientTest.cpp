// Clipboard sharing between clients joined directly or through relays, on
// the pasteboard stand-in: offers, pulls, cancels, withdrawals and the ends
// of connections, with zlib in Python as the outside oracle of the stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "clipboard/ClipboardClient.h"
#include "ClipboardTestSupport.h"
#include "ErrorID.h"
#include "ExternalTool.h"
#include "LogCapture.h"
#include "SmartPtr.h"
#include "support/TestSinks.h"
#include "reflection/Handle.h"
#include "replication/SerialScatterGather.h"

namespace {

using service_layer::BlockTransferRMI;
using service_layer::ClipboardClient;
using service_layer::ClipboardRMI;
using service_layer::test::Bytes;
using service_layer::test::BytesOf;
using service_layer::test::CallArguments;
using service_layer::test::Join;
using service_layer::test::kBmp;
using service_layer::test::kRtf;
using service_layer::test::kText;
using service_layer::test::ObjectIdOf;
using service_layer::test::Participant;
using service_layer::test::Relay;
using platform::pasteboard::Item;
using sl::test::RecordingSink;
using varno::Handle;
using Record = ClipboardRMI::ClipboardFormatList;
using RecordRef = hx::smart_ptr::Ptr<Record>;

constexpr uint32_t kSegment = 131072;

std::optional<Bytes> FromHex(const std::optional<std::string>& text)
{
    if (!text || text->size() % 2 != 0) {
        return std::nullopt;
    }
    Bytes bytes;
    for (size_t i = 0; i < text->size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(text->substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// What Python's zlib makes of the bytes: inflated with a window of 2^14, or
// deflated at level 1, window 2^14, memory level 7, ending with a sync flush.
std::optional<Bytes> RunPython(const char* program, const Bytes& input)
{
    hx::test::TempFile file(input);
    if (!file.ok()) {
        return std::nullopt;
    }
    return FromHex(hx::test::RunCommand(std::string("/usr/bin/python3 -c \"import sys,zlib;d=open(sys.argv[1],'rb').read();") +
                                        program + "\" " + file.path()));
}
std::optional<Bytes> PythonInflate(const Bytes& compressed)
{
    return RunPython("sys.stdout.write(zlib.decompressobj(14).decompress(d).hex())", compressed);
}
std::optional<Bytes> PythonDeflate(const Bytes& content)
{
    return RunPython("c=zlib.compressobj(1,zlib.DEFLATED,14,7);sys.stdout.write((c.compress(d)+c.flush(zlib.Z_SYNC_FLUSH)).hex())",
                  content);
}

Bytes Noise(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    return hx::test::RandomBytes(rng, n);
}

Bytes Joined(const Bytes& a, const Bytes& b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

class ClipboardClientTest : public service_layer::test::PasteboardFixture {
protected:
    void JoinDirectly()
    {
        Join(*mA, *mB);
        Join(*mB, *mA);
    }
    void JoinByRelays()
    {
        Join(*mA, mToB);
        Join(*mB, mToA);
        mToB.Pass();
        mToA.Pass();
    }

    // Offers what another program left on the clipboard.
    Handle Offer(Participant& owner, const std::vector<Item>& items)
    {
        Write(items);
        return owner->CacheAndLinkCurrentClipboard();
    }

    // Offers compressed bytes under a format list of the test's choosing,
    // announcing a compressed size of its own when given.
    Handle Inject(Participant& owner, const Bytes& compressed, std::list<ClipboardRMI::ClipboardContent> formats,
                  std::optional<int32_t> announced = std::nullopt)
    {
        RecordRef record(new Record(owner.mClient.get()));
        record->m_blockHandle = owner.mManager.NewBlockHandle();
        record->m_ownerHandle = owner.Own();
        record->m_formats = std::move(formats);
        record->m_compressedSize = announced ? *announced : static_cast<int32_t>(compressed.size());
        ClipboardClient::Holder holder(new sl::SerialScatterGather());
        holder->push_back(compressed.data(), static_cast<uint32_t>(compressed.size()));
        hx::threading::BasicLock guard(owner->GetDomainLock());
        owner->m_localBlocks[record] = holder;
        owner->m_addLink.Update(-1, BlockTransferRMI::RecordPtr(record));
        return record->m_blockHandle;
    }

    Bytes HeldBy(Participant& owner, const Handle& block)
    {
        for (const auto& [record, holder] : owner->m_localBlocks) {
            if (record->m_blockHandle == block && holder) {
                return BytesOf(*holder);
            }
        }
        return {};
    }

    // The ReadBlock packages that went from B towards A.
    std::vector<Bytes> ReadBlocksToA() const
    {
        std::vector<Bytes> reads;
        for (const auto& package : mToA.mSeen) {
            if (ObjectIdOf(package) == 7) {
                reads.push_back(CallArguments(package, 7));
            }
        }
        return reads;
    }

    Participant mA{1};
    Participant mB{2};
    Relay mToB{*mB};
    Relay mToA{*mA};
};

Bytes ReadBlockArguments(const Handle& owner, const Handle& block, int32_t segment, int32_t last)
{
    Bytes bytes;
    for (uint32_t word : {owner.mWord0, owner.mWord1, block.mWord0, block.mWord1, static_cast<uint32_t>(segment),
                          static_cast<uint32_t>(last)}) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<uint8_t>(word >> shift));
        }
    }
    return bytes;
}

// Two handles, as the first arguments of the calls carry them.
Bytes Handles(const Handle& owner, const Handle& block)
{
    const Bytes all = ReadBlockArguments(owner, block, 0, 0);
    return Bytes(all.begin(), all.begin() + 16);
}

TEST_F(ClipboardClientTest, AClipboardWithNothingToShareOffersNothing)
{
    JoinByRelays();
    const std::vector<std::vector<Item>> cases = {
        {},
        {{{"public.tiff", {1, 2, 3}}}},
        {{{kText, {}}}, {{kRtf, {}}}},
    };
    for (const auto& items : cases) {
        EXPECT_EQ(Offer(mA, items), Handle());
    }
    EXPECT_TRUE(mA->m_localBlocks.empty());
    EXPECT_EQ(mToB.Waiting(), 0u);
    EXPECT_EQ(mA.mManager.PeekCount(), 1u) << "no handle is drawn for nothing";
}

TEST_F(ClipboardClientTest, AnOfferIsOneStreamThatPythonInflatesToTheContent)
{
    JoinDirectly();
    const Bytes rtf = BytesOf("{\\rtf1 hello}");
    const Bytes text = BytesOf("hello");
    const Handle block = Offer(mA, {{{kRtf, rtf}, {kText, text}}});
    EXPECT_EQ(block, Handle(0x7000100, 1));
    ASSERT_EQ(mA->m_localBlocks.size(), 1u);
    const Record& record = *mA->m_localBlocks.begin()->first;
    EXPECT_EQ(record.m_ownerHandle, mA.Own());
    ASSERT_EQ(record.m_formats.size(), 2u);
    EXPECT_EQ(record.m_formats.front().id, 15);
    EXPECT_EQ(record.m_formats.front().name, "Rich Text Format");
    EXPECT_EQ(record.m_formats.back().id, 1);
    EXPECT_EQ(record.GetContentSize(), static_cast<int32_t>(rtf.size() + text.size()));
    const Bytes compressed = HeldBy(mA, block);
    EXPECT_EQ(record.m_compressedSize, static_cast<int32_t>(compressed.size()));
    const auto inflated = PythonInflate(compressed);
    ASSERT_TRUE(inflated.has_value()) << "python3 with zlib is missing";
    EXPECT_EQ(*inflated, Joined(rtf, text));
    EXPECT_EQ(mB.mMounted, std::vector<Handle>{block});
}

TEST_F(ClipboardClientTest, APulledContentIsPastedAsItWasOffered)
{
    JoinDirectly();
    const Bytes text = Noise(300000, 1);
    const Bytes bmp = Noise(1000, 2);
    const Handle block = Offer(mA, {{{kText, text}}, {{kBmp, bmp}}});
    ASSERT_GT(HeldBy(mA, block).size(), 2 * kSegment) << "three segments";
    Write({{{kText, BytesOf("other")}}});
    EXPECT_EQ(mB->RequestSharedClipboard(block), hx::NoError);
    ASSERT_EQ(mB.mEnded.size(), 1u);
    EXPECT_EQ(mB.mEnded[0], std::make_pair(hx::NoError, block));
    EXPECT_EQ(Pasted().size(), 1u) << "nothing is pasted unasked";
    EXPECT_EQ(mB->UseClipboard(block), hx::NoError);
    ExpectPasted({{kText, text}, {kBmp, bmp}});
}

TEST_F(ClipboardClientTest, SegmentsArePulledOneAtATimeAndAnExactMultipleAsksForNoMore)
{
    JoinByRelays();
    const Handle block = Inject(mA, Noise(2 * kSegment, 3), {{1, "", 400000}});
    mToB.Pass();
    ASSERT_EQ(mB->RequestSharedClipboard(block), hx::NoError);
    unsigned long long received = 99;
    Handle asked = block;
    ASSERT_NE(mB->GetBlockProperties(asked, &received, nullptr), nullptr);
    EXPECT_EQ(received, 0u);
    for (int segment = 0; segment < 2; ++segment) {
        ASSERT_EQ(mToA.Waiting(), 1u) << "one request in flight";
        mToA.Pass();
        ASSERT_EQ(mToB.Waiting(), 1u);
        mToB.Pass();
        ASSERT_NE(mB->GetBlockProperties(asked, &received, nullptr), nullptr);
        EXPECT_EQ(received, 400000u * (segment + 1) / 2);
    }
    EXPECT_EQ(mToA.Waiting(), 0u) << "completion by the byte count";
    EXPECT_EQ(ReadBlocksToA(), (std::vector<Bytes>{ReadBlockArguments(mA.Own(), block, 0, -1),
                                                   ReadBlockArguments(mA.Own(), block, 1, 0)}));
    EXPECT_EQ(mB.mEnded, (std::vector<std::pair<hx::ErrorID, Handle>>{{hx::NoError, block}}));
    unsigned long long local = 77;
    ASSERT_NE(mA->GetBlockProperties(asked, &local, nullptr), nullptr);
    EXPECT_EQ(local, 77u) << "a local offer leaves the progress alone";
}

TEST_F(ClipboardClientTest, RequestingAgainReportsACompleteOfferOrRefusesARunningOne)
{
    JoinByRelays();
    const Handle block = Inject(mA, Noise(100, 4), {{1, "", 100}});
    mToB.Pass();
    EXPECT_EQ(mB->RequestSharedClipboard(Handle(7, 12345)), hx::dl_ContentMismatch);
    EXPECT_EQ(mB->RequestSharedClipboard(block), hx::NoError);
    EXPECT_EQ(mB->RequestSharedClipboard(block), hx::dl_AlreadyInProgress);
    EXPECT_EQ(mB->UseClipboard(block), hx::hx_InvalidOffset);
    mToA.Pass();
    mToB.Pass();
    EXPECT_EQ(mB->RequestSharedClipboard(block), hx::NoError);
    EXPECT_EQ(mB.mEnded, (std::vector<std::pair<hx::ErrorID, Handle>>{{hx::NoError, block}, {hx::NoError, block}}));
    EXPECT_EQ(mToA.Waiting(), 0u);
    EXPECT_EQ(mB->UseClipboard(Handle(7, 12345)), hx::dl_FileNotOpen);
}

TEST_F(ClipboardClientTest, ACompressedSizeOfZeroCompletesWithoutARequest)
{
    JoinByRelays();
    const Handle block = Inject(mA, {}, {{1, "", 0}});
    mToB.Pass();
    EXPECT_EQ(mB->RequestSharedClipboard(block), hx::NoError);
    EXPECT_EQ(mB.mEnded, (std::vector<std::pair<hx::ErrorID, Handle>>{{hx::NoError, block}}));
    EXPECT_EQ(mToA.Waiting(), 0u);
}

TEST_F(ClipboardClientTest, CancellingSendsOnlyForARunningPullAndLateAnswersAreIgnored)
{
    JoinByRelays();
    const Handle block = Inject(mA, Noise(100, 5), {{1, "", 100}});
    mToB.Pass();
    EXPECT_EQ(mB->CancelSharedClipboardDownLoad(Handle(7, 999)), hx::dl_ContentMismatch);
    EXPECT_EQ(mB->CancelSharedClipboardDownLoad(block), hx::NoError);
    EXPECT_EQ(mToA.Waiting(), 0u);
    EXPECT_TRUE(mB.mEnded.empty());

    ASSERT_EQ(mB->RequestSharedClipboard(block), hx::NoError);
    EXPECT_EQ(mB->CancelSharedClipboardDownLoad(block), hx::NoError);
    EXPECT_EQ(mB.mEnded, (std::vector<std::pair<hx::ErrorID, Handle>>{{hx::dl_FileCanceled, block}}));
    ASSERT_EQ(mToA.Waiting(), 2u);
    EXPECT_EQ(ObjectIdOf(mToA.mQueue.back()), 8);
    EXPECT_EQ(CallArguments(mToA.mQueue.back(), 8), Handles(mA.Own(), block));
    mToA.Pass();
    mToB.Pass();
    EXPECT_EQ(mB.mEnded.size(), 1u) << "the answer after the cancel finds no pull";

    ASSERT_EQ(mB->RequestSharedClipboard(block), hx::NoError) << "a cancelled offer can be requested again";
    mToA.Pass();
    mToB.Pass();
    EXPECT_EQ(mB.mEnded.back(), std::make_pair(hx::NoError, block));
}

TEST_F(ClipboardClientTest, AWithdrawalDuringAPullUnmountsThenEndsIt)
{
    JoinByRelays();
    const Handle block = Offer(mA, {{{kText, Noise(200000, 6)}}});
    mToB.Pass();
    ASSERT_EQ(mB->RequestSharedClipboard(block), hx::NoError);
    mToA.Pass();
    mA->UnlinkClipboard(block);
    mA->UnlinkClipboard(block);
    EXPECT_TRUE(mA->m_localBlocks.empty());
    mToB.Pass();
    EXPECT_EQ(mB.mEvents, (std::vector<std::string>{"mounted", "unmounted", "ended"}));
    EXPECT_EQ(mB.mEnded, (std::vector<std::pair<hx::ErrorID, Handle>>{{hx::dl_FileCanceledByPeer, block}}));
    EXPECT_TRUE(mB->m_remoteBlocks.empty());
    EXPECT_TRUE(mB->m_pendingDownloads.empty());
    // The request for the next segment is still on its way.
    mToA.Pass();
    mToB.Pass();
    EXPECT_EQ(mB.mEnded.size(), 1u);
}

TEST_F(ClipboardClientTest, TheEndOfTheLastReceivingConnectionDropsThePeersOffers)
{
    JoinDirectly();
    const Handle theirs = Offer(mA, {{{kText, BytesOf("a")}}});
    const Handle ours = Offer(mB, {{{kText, BytesOf("b")}}});
    mA->DisconnectSink(mA->GetPort(), *mB);
    EXPECT_EQ(mB.mUnmounted, std::vector<Handle>{theirs});
    EXPECT_TRUE(mB->m_remoteBlocks.empty());
    ASSERT_EQ(mB->m_localBlocks.size(), 1u);
    EXPECT_EQ(mB->m_localBlocks.begin()->first->m_blockHandle, ours);
    EXPECT_TRUE(mA->m_localBlocks.empty()) << "no peer receives A's offers any more";
    ASSERT_EQ(mA->EnumerateRemoteBlocks()->size(), 1u);
}

TEST_F(ClipboardClientTest, AnOwnOfferAppliedTwiceGivesItsContentTwice)
{
    const Bytes text = BytesOf("twice");
    const Handle block = Offer(mA, {{{kText, text}}});
    for (int i = 0; i < 2; ++i) {
        Write({{{kRtf, BytesOf("x")}}});
        EXPECT_EQ(mA->UseClipboard(block), hx::NoError);
        ExpectPasted({{kText, text}});
    }
}

TEST_F(ClipboardClientTest, AnErrorAnswerFailsThePullUntilItIsCancelled)
{
    JoinByRelays();
    const Handle block = Inject(mA, Noise(100, 7), {{1, "", 100}});
    mToB.Pass();
    ASSERT_EQ(mB->RequestSharedClipboard(block), hx::NoError);
    hx::mem::MemoryAtomList none;
    mA->m_writeBlock.Update(-1, mA.Own(), block, hx::hx_CouldNotReadFile, 0, none);
    mToB.Pass();
    EXPECT_EQ(mB.mEnded, (std::vector<std::pair<hx::ErrorID, Handle>>{{hx::hx_CouldNotReadFile, block}}));
    EXPECT_EQ(mB->RequestSharedClipboard(block), hx::dl_AlreadyInProgress);
    EXPECT_EQ(mB->UseClipboard(block), hx::hx_InvalidOffset);
    EXPECT_EQ(mB->CancelSharedClipboardDownLoad(block), hx::NoError);
    mToA.mQueue.clear();
    ASSERT_EQ(mB->RequestSharedClipboard(block), hx::NoError);
    mToA.Pass();
    mToB.Pass();
    EXPECT_EQ(mB.mEnded.back(), std::make_pair(hx::NoError, block));
}

TEST_F(ClipboardClientTest, APullCompletesThoughAThirdParticipantLacksTheBlock)
{
    Participant c(3);
    RecordingSink fromC;
    JoinDirectly();
    Join(*mA, *c);
    Join(*c, *mA);
    Join(*mB, *c);
    Join(*c, *mB);
    Join(*c, fromC);
    const Handle block = Offer(mA, {{{kText, Noise(150000, 8)}}});
    EXPECT_EQ(mB->RequestSharedClipboard(block), hx::NoError);
    EXPECT_EQ(mB.mEnded, (std::vector<std::pair<hx::ErrorID, Handle>>{{hx::NoError, block}}));
    EXPECT_EQ(fromC.Count(), 1u) << "the third side said nothing";
    EXPECT_EQ(c.mEnded.size(), 0u);
    EXPECT_EQ(mB->UseClipboard(block), hx::NoError);
}

TEST_F(ClipboardClientTest, OnlyTheOwnersAnswerToTheAskedSegmentCounts)
{
    Participant c(3);
    JoinByRelays();
    Join(*c, *mB);
    const Handle block = Inject(mA, Noise(kSegment + 10, 9), {{1, "", 200000}});
    mToB.Pass();
    ASSERT_EQ(mB->RequestSharedClipboard(block), hx::NoError);
    hx::mem::MemoryAtomList none;
    {
        hx::test::LogCapture log;
        c->m_writeBlock.Update(-1, c.Own(), block, hx::dl_FileCanceledByPeer, 0, none);
        mA->m_writeBlock.Update(-1, mA.Own(), block, hx::dl_FileCanceledByPeer, 1, none);
        mToB.Pass();
        EXPECT_EQ(log.count(), 2);
    }
    EXPECT_TRUE(mB.mEnded.empty());
    mToA.Pass();
    mToB.Pass();
    mToA.Pass();
    mToB.Pass();
    EXPECT_EQ(mB.mEnded, (std::vector<std::pair<hx::ErrorID, Handle>>{{hx::NoError, block}}));
}

TEST_F(ClipboardClientTest, AReadOutsideTheContentIsAnsweredWithInvalidOffset)
{
    RecordingSink fromA;
    Join(*mA, fromA);
    Join(*mB, *mA);
    const Handle block = Inject(mA, Noise(100, 10), {{1, "", 100}});
    for (const int32_t segment : {1, -1, 0x7FFFFFFF}) {
        hx::test::LogCapture log;
        mB->m_readBlock.Update(-1, mA.Own(), block, segment, 0);
        EXPECT_EQ(log.count(), 1);
        Bytes expected = Handles(mA.Own(), block);
        for (uint32_t word : {uint32_t{hx::hx_InvalidOffset}, static_cast<uint32_t>(segment), 0u}) {
            for (int shift = 0; shift < 32; shift += 8) {
                expected.push_back(static_cast<uint8_t>(word >> shift));
            }
        }
        EXPECT_EQ(CallArguments(fromA.Packages().back(), 6), expected);
    }
}

TEST_F(ClipboardClientTest, ASideWithoutTheBlockAnswersOnlyWhenAddressedAsItsOwner)
{
    RecordingSink fromA;
    Join(*mA, fromA);
    Join(*mB, *mA);
    mB->m_readBlock.Update(-1, mB.Own(), Handle(7, 1), 0, -1);
    EXPECT_EQ(fromA.Count(), 1u);
    mB->m_readBlock.Update(-1, mA.Own(), Handle(7, 1), 0, -1);
    ASSERT_EQ(fromA.Count(), 2u);
    const Bytes answer = CallArguments(fromA.Packages().back(), 6);
    ASSERT_EQ(answer.size(), 28u);
    EXPECT_EQ(Bytes(answer.begin() + 16, answer.begin() + 20), (Bytes{0x97, 0x01, 0x02, 0x00}));
}

TEST_F(ClipboardClientTest, MoreThanTheAnnouncedBytesEndThePullWithContentMismatch)
{
    JoinDirectly();
    hx::test::LogCapture log;
    const Handle block = Inject(mA, Noise(200, 11), {{1, "", 200}}, 100);
    EXPECT_EQ(mB->RequestSharedClipboard(block), hx::NoError);
    EXPECT_EQ(mB.mEnded, (std::vector<std::pair<hx::ErrorID, Handle>>{{hx::dl_ContentMismatch, block}}));
    EXPECT_EQ(log.count(), 1);
    EXPECT_EQ(mB->UseClipboard(block), hx::hx_InvalidOffset);
}

TEST_F(ClipboardClientTest, AContentThatDoesNotInflateToItsSizeIsNotPasted)
{
    JoinDirectly();
    const auto compressed = PythonDeflate(BytesOf("0123456789"));
    ASSERT_TRUE(compressed.has_value()) << "python3 with zlib is missing";
    const Handle block = Inject(mA, *compressed, {{1, "", 15}});
    ASSERT_EQ(mB->RequestSharedClipboard(block), hx::NoError);
    ASSERT_EQ(mB.mEnded.back(), std::make_pair(hx::NoError, block));
    Write({{{kText, BytesOf("keep")}}});
    hx::test::LogCapture log;
    EXPECT_EQ(mB->UseClipboard(block), hx::dl_ContentMismatch);
    EXPECT_GE(log.count(), 1);
    ExpectPasted({{kText, BytesOf("keep")}});
}

TEST_F(ClipboardClientTest, AContentDeflatedByPythonIsPastedUnchanged)
{
    JoinDirectly();
    const Bytes rtf = BytesOf("{\\rtf1\\ansi python}");
    const Bytes text = Noise(70000, 12);
    const auto compressed = PythonDeflate(Joined(rtf, text));
    ASSERT_TRUE(compressed.has_value()) << "python3 with zlib is missing";
    const Handle block = Inject(mA, *compressed,
                                {{15, "Rich Text Format", int32_t(rtf.size())}, {1, "", int32_t(text.size())}});
    ASSERT_EQ(mB->RequestSharedClipboard(block), hx::NoError);
    EXPECT_EQ(mB->UseClipboard(block), hx::NoError);
    ExpectPasted({{kRtf, rtf}, {kText, text}});
}

TEST_F(ClipboardClientTest, AContentOfMoreFormatsThanOneByteCountsOffersTheFirst)
{
    JoinDirectly();
    std::vector<Item> items;
    for (int i = 0; i < 300; ++i) {
        items.push_back({{kText, {static_cast<uint8_t>(i)}}});
    }
    hx::test::LogCapture log;
    const Handle block = Offer(mA, items);
    EXPECT_EQ(log.count(), 1);
    ASSERT_EQ(mB->m_remoteBlocks.size(), 1u);
    EXPECT_EQ(mB->m_remoteBlocks.begin()->first->m_formats.size(), 255u);
    ASSERT_EQ(mB->RequestSharedClipboard(block), hx::NoError);
    EXPECT_EQ(mB->UseClipboard(block), hx::NoError);
    EXPECT_EQ(Pasted().size(), 1u);
}

TEST_F(ClipboardClientTest, ListCallsWorkAsTheirSingleForms)
{
    JoinDirectly();
    Participant c(3);
    Join(*c, *mB);
    hx::smart_ptr::Ptr<BlockTransferRMI::RecordList> records(new BlockTransferRMI::RecordList());
    for (uint32_t i = 1; i <= 3; ++i) {
        RecordRef record(new Record(mA.mClient.get()));
        record->m_blockHandle = Handle(0x7000100, 10 + i);
        record->m_ownerHandle = i == 3 ? c.Own() : mA.Own();
        records->push_back(record);
    }
    records->push_back(records->front()->Clone(mA.mClient.get()));
    mA->m_addLinks.Update(-1, records);
    EXPECT_EQ(mB.mMounted, (std::vector<Handle>{Handle(0x7000100, 11), Handle(0x7000100, 12), Handle(0x7000100, 13)}))
        << "the second record of one handle is dropped";
    EXPECT_EQ(*mB->EnumerateRemoteBlocks(), (BlockTransferRMI::HandleList{Handle(0x7000100, 11), Handle(0x7000100, 12),
                                                                          Handle(0x7000100, 13)}));
    hx::smart_ptr::Ptr<BlockTransferRMI::HandleList> one(new BlockTransferRMI::HandleList({Handle(0x7000100, 12)}));
    mA->m_removeLinks.Update(-1, one);
    EXPECT_EQ(mB.mUnmounted, std::vector<Handle>{Handle(0x7000100, 12)});
    mA->m_removeAllLinks.Update(-1, mA.Own());
    EXPECT_EQ(mB.mUnmounted, (std::vector<Handle>{Handle(0x7000100, 12), Handle(0x7000100, 11)}));
    EXPECT_EQ(*mB->EnumerateRemoteBlocks(), BlockTransferRMI::HandleList{Handle(0x7000100, 13)});
}

// A peer has one clipboard: a few offers of one owner while its withdrawals
// travel, and a bounded number in all; each offer beyond is refused with one
// line and raises nothing.
TEST_F(ClipboardClientTest, APeersOffersAreHeldUpToTheirBounds)
{
    JoinDirectly();
    Participant c(3);
    Join(*c, *mB);
    const uint32_t perOwner = ClipboardClient::kMaxOffersPerOwner;
    const uint32_t all = ClipboardClient::GetMaxOffers();
    struct Case {
        const char* name;
        uint32_t owners;
        uint32_t offersEach;
        size_t held;
    };
    const Case cases[] = {
        {"one owner within its bound", 1, perOwner, perOwner},
        {"one owner flooding", 1, 3000, perOwner},
        {"claimed owners flooding", 3000, 1, all},
    };
    uint32_t next = 1;
    for (const Case& k : cases) {
        mB.mMounted.clear();
        hx::test::LogCapture log;
        for (uint32_t owner = 0; owner < k.owners; ++owner) {
            for (uint32_t offer = 0; offer < k.offersEach; ++offer) {
                RecordRef record(new Record(mA.mClient.get()));
                record->m_blockHandle = Handle(0x7000100, next++);
                record->m_ownerHandle = Handle(0x1000000, 100 + owner);
                record->m_formats = {{1, "", 1}};
                mA->m_addLink.Update(-1, BlockTransferRMI::RecordPtr(record));
            }
        }
        EXPECT_EQ(mB.mMounted.size(), k.held) << k.name;
        EXPECT_EQ(mB->EnumerateRemoteBlocks()->size(), k.held) << k.name;
        EXPECT_EQ(log.Count(), size_t{k.owners} * k.offersEach - k.held) << k.name;
        // The peer withdraws everything; its next offer is held again.
        for (uint32_t owner = 0; owner < k.owners; ++owner) {
            mA->m_removeAllLinks.Update(-1, Handle(0x1000000, 100 + owner));
        }
        EXPECT_TRUE(mB->EnumerateRemoteBlocks()->empty()) << k.name;
    }
    const Handle fresh = Offer(mA, {{{kText, BytesOf("after")}}});
    EXPECT_EQ(mB.mMounted.back(), fresh);
}

// The offer held is the client's own copy: what a later package writes into
// the record object it arrived in changes no key, size or count of a held
// offer behind its checks.
TEST_F(ClipboardClientTest, AHeldOfferIsTheClientsOwnCopy)
{
    JoinDirectly();
    RecordRef record(new Record(mB.mClient.get()));
    record->m_blockHandle = Handle(0x7000100, 1);
    record->m_ownerHandle = mA.Own();
    record->m_formats = {{1, "", 5}};
    BlockTransferRMI::RecordPtr link(record);
    mB->HandleAddLink(link);
    ASSERT_EQ(mB.mMounted, std::vector<Handle>{Handle(0x7000100, 1)});
    record->m_blockHandle = Handle(0x7000100, 2);
    record->m_formats = {{1, "", int32_t{1} << 30}};
    Handle first(0x7000100, 1);
    unsigned long long received = 0;
    const auto kept = mB->GetBlockProperties(first, &received, nullptr);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(dynamic_cast<const Record&>(*kept).GetContentSize(), 5);
    EXPECT_NE(mB->m_remoteBlocks.begin()->first.get(), record.get());
    EXPECT_EQ(*mB->EnumerateRemoteBlocks(), BlockTransferRMI::HandleList{Handle(0x7000100, 1)});
}

TEST_F(ClipboardClientTest, BlockPropertiesAreCopiesAndLocalOffersAreListedInHandleOrder)
{
    JoinDirectly();
    const Handle first = Offer(mA, {{{kText, BytesOf("1")}}});
    const Handle second = Offer(mA, {{{kText, BytesOf("22")}}});
    EXPECT_EQ(*mA->EnumerateLocalBlocks(), (BlockTransferRMI::HandleList{first, second}));
    EXPECT_TRUE(mA->EnumerateRemoteBlocks()->empty());
    Handle unknown(7, 4242);
    unsigned long long received = 5;
    EXPECT_EQ(mB->GetBlockProperties(unknown, &received, nullptr), nullptr);
    EXPECT_EQ(received, 5u);
    Handle asked = second;
    const auto copy = mB->GetBlockProperties(asked, &received, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(received, 0u);
    const auto& record = dynamic_cast<const Record&>(*copy);
    EXPECT_EQ(record.m_blockHandle, second);
    EXPECT_EQ(record.m_ownerHandle, mA.Own());
    EXPECT_EQ(record.GetContentSize(), 2);
    EXPECT_NE(copy.get(), mB->m_remoteBlocks.rbegin()->first.get());
}

TEST_F(ClipboardClientTest, DestroyingAClientEndsItsPullsWithoutAReport)
{
    JoinByRelays();
    const Handle block = Inject(mA, Noise(100, 13), {{1, "", 100}});
    mToB.Pass();
    ASSERT_EQ(mB->RequestSharedClipboard(block), hx::NoError);
    mB->DisconnectAll(mB->GetPort());
    mB->m_clipboardContentDownloadEnded.observer().disconnect_all();
    mB.mClient = nullptr;
    EXPECT_TRUE(mB.mEnded.empty());
    mToB.mQueue.clear();
}

}  // namespace
