// What the block-transfer calls and the link records put on the wire, and
// how a receiver reads them and refuses what no sender of this system makes.
#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "clipboard/ClipboardClient.h"
#include "clipboard/ClipboardRMI.h"
#include "ClipboardTestSupport.h"
#include "ErrorID.h"
#include "ExternalTool.h"
#include "filetransfer/FileTransferRMI.h"
#include "LogCapture.h"
#include "SmartPtr.h"
#include "support/TestSinks.h"
#include "io/Path.h"
#include "reflection/Handle.h"
#include "reflection/VarnoHandleManager.h"
#include "replication/Serial.h"
#include "replication/SerialScatterGather.h"

namespace {

using service_layer::BlockTransferRMI;
using service_layer::ClipboardClient;
using service_layer::ClipboardRMI;
using service_layer::FileTransferRMI;
using service_layer::test::Bytes;
using service_layer::test::BytesOf;
using service_layer::test::CallArguments;
using service_layer::test::FileDomainPeer;
using service_layer::test::Join;
using service_layer::test::Participant;
using sl::test::PackageOf;
using sl::test::RecordingSink;
using varno::Handle;
using Record = ClipboardRMI::ClipboardFormatList;
using RecordRef = hx::smart_ptr::Ptr<Record>;

constexpr uint8_t kRecordClassHigh = 0xD4;
constexpr uint8_t kRecordClassLow = 0xE1;

void Append(Bytes& bytes, const Bytes& more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
}

Bytes LittleEndian32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

Bytes HandleBytes(const Handle& h)
{
    Bytes bytes = LittleEndian32(h.mWord0);
    Append(bytes, LittleEndian32(h.mWord1));
    return bytes;
}

// A sender joined to a receiving client and a recording wire.
class ClipboardWireTest : public service_layer::test::PasteboardFixture {
protected:
    ClipboardWireTest()
    {
        Join(*mA, mWire);
        Join(*mA, *mB);
    }

    RecordRef NewRecord(const Handle& block)
    {
        RecordRef record(new Record(mA.mClient.get()));
        record->m_blockHandle = block;
        record->m_ownerHandle = mA.Own();
        record->m_formats = {{1, "", 10}, {15, "Rich Text Format", 0}, {8, "", 5}};
        record->m_creationTime = 1000;
        record->m_compressedSize = 7;
        return record;
    }

    // The fields of NewRecord after its reference header.
    Bytes RecordFields(const Handle& block)
    {
        Bytes bytes(8, 0);
        Append(bytes, HandleBytes(block));
        Append(bytes, Bytes(8, 0xFF));
        Append(bytes, HandleBytes(mA.Own()));
        Append(bytes, LittleEndian32(0));
        Append(bytes, LittleEndian32(0));
        bytes.push_back(3);
        Append(bytes, LittleEndian32(1));
        Append(bytes, LittleEndian32(0));
        Append(bytes, LittleEndian32(10));
        Append(bytes, LittleEndian32(15));
        Append(bytes, LittleEndian32(16));
        Append(bytes, Bytes{'R', 'i', 'c', 'h', ' ', 'T', 'e', 'x', 't', ' ', 'F', 'o', 'r', 'm', 'a', 't'});
        Append(bytes, LittleEndian32(0));
        Append(bytes, LittleEndian32(8));
        Append(bytes, LittleEndian32(0));
        Append(bytes, LittleEndian32(5));
        Append(bytes, LittleEndian32(1000));
        Append(bytes, LittleEndian32(7));
        return bytes;
    }

    sl::SinkConnector::Package Last() const { return mWire.Packages().back(); }

    // Hands raw call bytes to the receiver; the package's error.
    hx::ErrorID Receive(const Bytes& bytes)
    {
        sl::SinkConnector::Package package = PackageOf(bytes);
        mB->WriteEvent(package);
        return package->mError;
    }

    Participant mA{1};
    Participant mB{2};
    RecordingSink mWire;
};

TEST_F(ClipboardWireTest, ClassIdsAreTheCrcsOfTheNamesAsCrcmodComputesThem)
{
    hx::VarnoHandleManager manager;
    FileDomainPeer files(manager);
    EXPECT_EQ(mA->GetClassId(), 0xE14A);
    EXPECT_EQ(mA->GetPort(), 0x214A);
    EXPECT_EQ(files.GetClassId(), 0xD7CD);
    EXPECT_EQ(files.GetPort(), 0x17CD);
    EXPECT_EQ(Record::g_id.mClassId, 0xD4E1);
    EXPECT_EQ(FileTransferRMI::NetFileInfo::g_id.mClassId, 0xD4E1);
    EXPECT_EQ(BlockTransferRMI::BlockProperties::g_id.mClassId, 0x045E);

    Bytes names;
    std::vector<size_t> offsets{0};
    for (const char* name : {"class ClipboardRMI", "class FileTransferRMI", "class \"BlockTransferRMI::BlockProperties\"",
                             "class \"sl::Serial\""}) {
        Append(names, BytesOf(std::string(name)));
        offsets.push_back(names.size());
    }
    const auto crcs = hx::test::Crcmod("crc-16-usb", names, offsets);
    ASSERT_TRUE(crcs.has_value() && crcs->size() == 4) << "python3-crcmod is missing";
    const unsigned clip = (*crcs)[0], file = (*crcs)[1], record = (*crcs)[2], serial = (*crcs)[3];
    EXPECT_EQ(clip, mA->GetClassId());
    EXPECT_EQ(file, files.GetClassId());
    EXPECT_EQ(record, Record::g_id.mClassId);
    EXPECT_EQ(serial, BlockTransferRMI::BlockProperties::g_id.mClassId);
}

TEST_F(ClipboardWireTest, NamesAndVersionsOfTheDomainsAndRecords)
{
    hx::VarnoHandleManager manager;
    FileDomainPeer files(manager);
    struct Case {
        const sl::ClassVersion& version;
        std::string name;
        std::string revision;
        std::string compatible;
    };
    const Case cases[] = {
        {mA->GetClassVersion(), "class ClipboardRMI", "1.8", "1.0"},
        {files.GetClassVersion(), "class FileTransferRMI", "1.10", "1.0"},
        {Record::g_version, "class \"ClipboardRMI::ClipboardFormatList\"", "1.8", "1.8"},
        {FileTransferRMI::NetFileInfo::g_version, "class \"FileTransferRMI::NetFileInfo\"", "1.10", "1.10"},
        {BlockTransferRMI::BlockProperties::g_version,
         "class \"service_layer::BlockTransferRMI::BlockProperties\"", "1.14", "1.14"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.version.mClassId, sl::ClassVersion::ClassIdOf(c.name)) << c.name;
        EXPECT_EQ(c.version.mType, sl::ClassVersion::SERIAL_CLASS);
        EXPECT_EQ(c.version.GetVersion(), c.revision) << c.name;
        EXPECT_EQ(c.version.GetCompatibleVersion(), c.compatible) << c.name;
    }
    EXPECT_EQ(mA->GetName(), "class ClipboardRMI");
    EXPECT_EQ(files.GetName(), "class FileTransferRMI");
    EXPECT_EQ(Record(nullptr).GetName(), "ClipboardRMI::ClipboardFormatList");
    EXPECT_EQ(FileTransferRMI::NetFileInfo(nullptr).GetName(), "FileTransferRMI::NetFileInfo");
    EXPECT_EQ(BlockTransferRMI::BlockProperties(nullptr).GetName(), "service_layer::BlockTransferRMI::BlockProperties");
    EXPECT_EQ(ClipboardRMI::CreateObject(mA.mClient.get()), nullptr);
    EXPECT_EQ(FileTransferRMI::CreateObject(&files), nullptr);
    EXPECT_EQ(mA->mTransportProperties->GetPriority(), 7);
    EXPECT_EQ(files.mTransportProperties->GetPriority(), 8);
    EXPECT_EQ(mA->m_blockTransport->GetPriority(), 7);
    EXPECT_EQ(files.m_blockTransport->GetPriority(), 7);
    EXPECT_FALSE(files.m_blockTransport->IsCancelled());
    EXPECT_EQ(files.m_readBlock.mTransportProperties->GetPriority(), 8);
    EXPECT_EQ(mA->mDomainProperty, sl::SerialDomain::DomainProperty{0});
}

TEST_F(ClipboardWireTest, OneRecordIdBuildsEachDomainsOwnRecordType)
{
    hx::VarnoHandleManager manager;
    FileDomainPeer files(manager);
    hx::smart_ptr::Ptr<sl::Serial> clip(sl::Serial::CreateObject({0x10000, 0xD4E1}, mA.mClient.get()));
    hx::smart_ptr::Ptr<sl::Serial> file(sl::Serial::CreateObject({0x10000, 0xD4E1}, &files));
    EXPECT_NE(dynamic_cast<Record*>(clip.get()), nullptr);
    EXPECT_NE(dynamic_cast<FileTransferRMI::NetFileInfo*>(file.get()), nullptr);
    // The bare record is the process-wide table's, creatable in any domain.
    hx::smart_ptr::Ptr<sl::Serial> bare(sl::Serial::CreateObject({0x10000, 0x045E}, nullptr));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->GetClassId(), 0x045E);
    const auto* base = dynamic_cast<BlockTransferRMI::BlockProperties*>(bare.get());
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->m_blockHandle, Handle());
    EXPECT_EQ(base->m_parentHandle, Handle());
    EXPECT_EQ(base->m_ownerHandle, Handle());
    EXPECT_EQ(base->GetNumberSegments(), 0);
}

TEST_F(ClipboardWireTest, TheCallsAddNothingToTheFullStateAndSendNothingBeforeIt)
{
    Participant lonely(3);
    EXPECT_EQ(lonely->m_removeLink.Update(-1, Handle(1, 2)), hx::sl_ConnectionClosed);
    ASSERT_EQ(mWire.Count(), 1u);
    EXPECT_TRUE(BytesOf(*mWire.Packages()[0]).empty());
    const sl::Serial* calls[] = {&mA->m_addLink,    &mA->m_addLinks,   &mA->m_removeLink, &mA->m_removeLinks,
                                 &mA->m_removeAllLinks, &mA->m_writeBlock, &mA->m_readBlock, &mA->m_cancelReadBlock};
    const sl::Serial* received[] = {&mB->m_addLink,    &mB->m_addLinks,   &mB->m_removeLink, &mB->m_removeLinks,
                                    &mB->m_removeAllLinks, &mB->m_writeBlock, &mB->m_readBlock,
                                    &mB->m_cancelReadBlock};
    for (uint64_t i = 0; i < 8; ++i) {
        EXPECT_EQ(calls[i]->mSendId, i + 1);
        EXPECT_EQ(received[i]->mReceiveId, i + 1);
    }
    EXPECT_TRUE(mB.mEvents.empty());
}

TEST_F(ClipboardWireTest, FirstTwoOffersAreDescribedWithRootsOneAndTwo)
{
    const Handle first = mA.mManager.NewBlockHandle();
    const Handle second = mA.mManager.NewBlockHandle();
    ASSERT_EQ(mA->m_addLink.Update(-1, BlockTransferRMI::RecordPtr(NewRecord(first))), hx::NoError);
    Bytes expected{0x80, 0, 0, 0, 1, kRecordClassHigh, kRecordClassLow};
    Append(expected, RecordFields(first));
    EXPECT_EQ(CallArguments(Last(), 1), expected);
    EXPECT_TRUE(Last()->mSecondFlag) << "AddLink carries attribute 1";

    ASSERT_EQ(mA->m_addLink.Update(-1, BlockTransferRMI::RecordPtr(NewRecord(second))), hx::NoError);
    const Bytes again = CallArguments(Last(), 1);
    EXPECT_EQ(Bytes(again.begin(), again.begin() + 7), (Bytes{0x80, 0, 0, 0, 2, kRecordClassHigh, kRecordClassLow}));

    EXPECT_EQ(mB.mMounted, (std::vector<Handle>{first, second}));
    ASSERT_EQ(mB->m_remoteBlocks.size(), 2u);
    const Record& kept = *mB->m_remoteBlocks.begin()->first;
    EXPECT_EQ(kept.m_ownerHandle, mA.Own());
    EXPECT_EQ(kept.m_creationTime, 1000);
    EXPECT_EQ(kept.m_compressedSize, 7);
    EXPECT_EQ(kept.GetContentSize(), 15);
    ASSERT_EQ(kept.m_formats.size(), 3u);
    EXPECT_EQ(std::next(kept.m_formats.begin())->name, "Rich Text Format");
    EXPECT_NE(&kept, mA->m_localBlocks.empty() ? nullptr : mA->m_localBlocks.begin()->first.get());
}

TEST_F(ClipboardWireTest, FixturesOfTheOtherSevenCalls)
{
    const Handle owner(0x01000001, 0x100);
    const Handle block(0x07000100, 5);
    hx::mem::MemoryAtomList data;
    data.push_back("abc", 3);
    hx::smart_ptr::Ptr<BlockTransferRMI::HandleList> handles(new BlockTransferRMI::HandleList({block, owner}));
    hx::smart_ptr::Ptr<BlockTransferRMI::RecordList> records(new BlockTransferRMI::RecordList(
        {BlockTransferRMI::RecordPtr(NewRecord(Handle(7, 1))), BlockTransferRMI::RecordPtr(NewRecord(Handle(7, 2)))}));

    ASSERT_EQ(mA->m_addLinks.Update(-1, records), hx::NoError);
    Bytes list = CallArguments(Last(), 2);
    EXPECT_TRUE(Last()->mSecondFlag);
    ASSERT_GE(list.size(), 9u);
    EXPECT_EQ(Bytes(list.begin(), list.begin() + 9), (Bytes{2, 0, 0x80, 0, 0, 0, 1, kRecordClassHigh, kRecordClassLow}));
    EXPECT_EQ(mB.mMounted, (std::vector<Handle>{Handle(7, 1), Handle(7, 2)}));

    struct Case {
        hx::ErrorID result;
        uint8_t object;
        bool flagged;
        Bytes arguments;
    };
    Bytes write = HandleBytes(owner);
    Append(write, HandleBytes(block));
    Append(write, LittleEndian32(0x20197));
    Append(write, LittleEndian32(2));
    Append(write, LittleEndian32(3));
    Append(write, BytesOf("abc"));
    Bytes read = HandleBytes(owner);
    Append(read, HandleBytes(block));
    Append(read, LittleEndian32(3));
    Append(read, LittleEndian32(2));
    Bytes cancel = HandleBytes(owner);
    Append(cancel, HandleBytes(block));
    Bytes removeLinks{2, 0};
    Append(removeLinks, HandleBytes(block));
    Append(removeLinks, HandleBytes(owner));
    const Case cases[] = {
        {mA->m_removeLink.Update(-1, block), 3, false, HandleBytes(block)},
        {mA->m_removeLinks.Update(-1, handles), 4, true, removeLinks},
        {mA->m_removeAllLinks.Update(-1, owner), 5, false, HandleBytes(owner)},
        {mA->m_writeBlock.Update(-1, owner, block, hx::dl_FileCanceledByPeer, 2, data), 6, false, write},
        {mA->m_readBlock.Update(-1, owner, block, 3, 2), 7, false, read},
        {mA->m_cancelReadBlock.Update(-1, owner, block), 8, false, cancel},
    };
    const auto packages = mWire.Packages();
    ASSERT_EQ(packages.size(), 2u + std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].result, hx::NoError);
        EXPECT_EQ(CallArguments(packages[2 + i], cases[i].object), cases[i].arguments) << "object " << int(cases[i].object);
        EXPECT_EQ(packages[2 + i]->mSecondFlag, cases[i].flagged) << "object " << int(cases[i].object);
    }
}

TEST_F(ClipboardWireTest, SegmentsFollowTheCompressedSize)
{
    const struct {
        int32_t compressed;
        int segments;
    } cases[] = {{0, 0}, {1, 1}, {131072, 1}, {131073, 2}, {262144, 2}, {0x7FFFFFFF, 16384}};
    for (const auto& c : cases) {
        Record record(nullptr);
        record.m_compressedSize = c.compressed;
        EXPECT_EQ(record.GetNumberSegments(), c.segments) << c.compressed;
    }
    Record record(nullptr);
    EXPECT_EQ(record.GetContentSize(), 0);
    record.m_formats = {{1, "", 10}, {8, "", 0}, {15, "Rich Text Format", 5}};
    EXPECT_EQ(record.GetContentSize(), 15);
}

TEST_F(ClipboardWireTest, FileRecordsCountSegmentsOnTheSixtyFourBitSize)
{
    const struct {
        uint64_t size;
        int segments;
    } cases[] = {{0, 0}, {24, 1}, {131072, 1}, {131073, 2}, {5ull << 30, 40960}};
    for (const auto& c : cases) {
        FileTransferRMI::NetFileInfo record(nullptr);
        record.m_size = c.size;
        EXPECT_EQ(record.GetNumberSegments(), c.segments) << c.size;
    }
}

TEST_F(ClipboardWireTest, FileRecordWritesThePathsFlagByte)
{
    hx::VarnoHandleManager manager;
    FileDomainPeer files(manager);
    for (const bool isFile : {true, false}) {
        hx::smart_ptr::Ptr<FileTransferRMI::NetFileInfo> record(new FileTransferRMI::NetFileInfo(&files));
        record->m_name = "a.txt";
        record->m_kind = isFile ? FileTransferRMI::kFile : FileTransferRMI::kDirectory;
        record->m_size = isFile ? 5 : 24;
        record->m_path.Set(isFile ? "docs/a.txt" : "docs/", isFile);
        sl::SerialScatterGather package(&files, false, false);
        record->Serialize(package);
        Bytes bytes = BytesOf(package);
        // size, three handles, kind, empty byte list, the name
        const size_t flagAt = 8 + 24 + 4 + 4 + 4 + 5;
        ASSERT_GT(bytes.size(), flagAt);
        EXPECT_EQ(bytes[flagAt], isFile ? 1 : 0);

        hx::smart_ptr::Ptr<FileTransferRMI::NetFileInfo> read(new FileTransferRMI::NetFileInfo(&files));
        read->Deserialize(package);
        EXPECT_EQ(package.mError, hx::NoError);
        EXPECT_EQ(read->m_name, "a.txt");
        EXPECT_EQ(read->m_size, record->m_size);
        EXPECT_EQ(read->m_path.IsFile(), isFile);
        EXPECT_EQ(read->m_path.GetPath(), record->m_path.GetPath());
        const auto copy = read->Clone(&files);
        EXPECT_EQ(static_cast<FileTransferRMI::NetFileInfo&>(*copy).m_path.GetPath(), record->m_path.GetPath());
        EXPECT_EQ(copy->mSendId, sl::Serial::kNoId);
    }
}

TEST_F(ClipboardWireTest, StreamOutputNamesTheFourFigures)
{
    Record record(nullptr);
    record.m_compressedSize = 7;
    record.m_creationTime = 1000;
    record.m_formats = {{1, "", 10}, {8, "", 5}};
    std::ostringstream text;
    text << record;
    EXPECT_EQ(text.str(), "clip: compressed size: 7, uncompressed size: 15, cr.time: 1000, no formats: 2");
}

TEST_F(ClipboardWireTest, CloneCopiesEverythingButTheByteListAndTheId)
{
    RecordRef record = NewRecord(Handle(7, 9));
    record->m_extra.push_back("xy", 2);
    record->mSendId = 0x10000;
    const auto copy = record->Clone(mB.mClient.get());
    const auto& clip = dynamic_cast<const Record&>(*copy);
    EXPECT_EQ(clip.m_blockHandle, Handle(7, 9));
    EXPECT_EQ(clip.m_ownerHandle, mA.Own());
    EXPECT_EQ(clip.m_formats.size(), 3u);
    EXPECT_EQ(clip.m_creationTime, 1000);
    EXPECT_EQ(clip.m_compressedSize, 7);
    EXPECT_EQ(clip.m_extra.size(), 0u);
    EXPECT_EQ(clip.mSendId, sl::Serial::kNoId);
    EXPECT_EQ(clip.mDomain, mB.mClient.get());
    EXPECT_EQ(clip.mTransportProperties, record->mTransportProperties);
}

TEST_F(ClipboardWireTest, HandlesOfBothDomainsComeFromOneCounter)
{
    mA.mManager.SetId(0x55);
    FileDomainPeer files(mA.mManager);
    EXPECT_EQ(mA->m_handleManager.NewBlockHandle(), Handle(0x7000055, 1));
    EXPECT_EQ(files.m_handleManager.NewBlockHandle(), Handle(0x7000055, 2));
    EXPECT_EQ(mA->m_handleManager.NewBlockHandle(), Handle(0x7000055, 3));
}

TEST_F(ClipboardWireTest, ALongHandleListIsReadBackWhole)
{
    hx::VarnoHandleManager manager;
    FileDomainPeer sender(manager);
    FileDomainPeer receiver(manager);
    Join(sender, receiver);
    hx::smart_ptr::Ptr<BlockTransferRMI::HandleList> handles(new BlockTransferRMI::HandleList());
    for (uint32_t i = 0; i < 32767; ++i) {
        handles->push_back(Handle(7, i));
    }
    ASSERT_EQ(sender.m_removeLinks.Update(-1, handles), hx::NoError);
    ASSERT_EQ(receiver.mRemoved.size(), 32767u);
    EXPECT_EQ(receiver.mRemoved.back(), Handle(7, 32766));
    handles->push_back(Handle(7, 32767));
    hx::test::LogCapture log;
    EXPECT_NE(sender.m_removeLinks.Update(-1, handles), hx::NoError) << "a count that 16 bits cannot carry";
    EXPECT_EQ(receiver.mRemoved.size(), 32767u);
}

// Peer packages no sender of this system makes are refused whole: no
// handler runs, one log line says why.
TEST_F(ClipboardWireTest, ForeignRecordFormsAreRefused)
{
    const Handle block(0x7000100, 1);
    Bytes fields = RecordFields(block);
    Bytes known{0, 0, 0, 0, 0, 1, 0x00};
    Append(known, fields);
    Bytes bare{0, 0, 0, 0, 0, 1, 0x80, 0, 0, 0, 9, 0x04, 0x5E};
    Append(bare, fields);
    Bytes unknown{0, 0, 0, 0, 0, 1, 0x80, 0, 0, 0, 9, 0x12, 0x34};
    Append(unknown, fields);
    Bytes negativeList{0, 0, 0, 0, 0, 2, 0xFF, 0xFF};
    Bytes shortRecord{0, 0, 0, 0, 0, 1, 0x80, 0, 0, 0, 9, kRecordClassHigh, kRecordClassLow};
    Append(shortRecord, Bytes(fields.begin(), fields.end() - 1));
    Bytes shortRead{0, 0, 0, 0, 0, 7};
    Append(shortRead, Bytes(23, 0));
    for (const Bytes& bytes : {known, bare, unknown, negativeList, shortRecord, shortRead}) {
        hx::test::LogCapture log;
        EXPECT_NE(Receive(bytes), hx::NoError);
        EXPECT_EQ(log.count(), 1) << (log.count() ? log.last() : std::string());
    }
    EXPECT_TRUE(mB.mEvents.empty());
    EXPECT_TRUE(mB->m_remoteBlocks.empty());
    EXPECT_EQ(mWire.Count(), 1u) << "no answer to the short ReadBlock";
}

TEST_F(ClipboardWireTest, PeerRecordsThatCannotDescribeAContentAreDropped)
{
    struct Case {
        std::list<ClipboardRMI::ClipboardContent> formats;
        int32_t compressed;
    };
    const Case cases[] = {
        {{{1, "", -1}}, 7},
        {{{1, "", 0x7FFFFFFF}, {8, "", 0x7FFFFFFF}}, 7},
        {{{1, "", int32_t(ClipboardClient::kDefaultMaxClipboardSize) + 1}}, 7},
        {{{1, "", 10}}, -1},
        {{{1, "", 10}}, 10 + 10 / 8 + 1025},
    };
    uint32_t n = 1;
    for (const Case& c : cases) {
        RecordRef record = NewRecord(Handle(7, n++));
        record->m_formats = c.formats;
        record->m_compressedSize = c.compressed;
        hx::test::LogCapture log;
        EXPECT_EQ(mA->m_addLink.Update(-1, BlockTransferRMI::RecordPtr(record)), hx::NoError);
        EXPECT_EQ(log.count(), 1);
    }
    EXPECT_TRUE(mB.mMounted.empty());
    RecordRef fine = NewRecord(Handle(7, n));
    fine->m_compressedSize = 10 + 10 / 8 + 1024;
    EXPECT_EQ(mA->m_addLink.Update(-1, BlockTransferRMI::RecordPtr(fine)), hx::NoError);
    EXPECT_EQ(mB.mMounted.size(), 1u);
}

}  // namespace
