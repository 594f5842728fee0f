// Two clients offer, serve and download each other's files at once on the
// worker they share, while a third client is made and ended again and
// again beside them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "filetransfer/FileTransferClient.h"
#include "FileTransferTestSupport.h"
#include "ThreadTestSupport.h"
#include "io/Path.h"

namespace {

using service_layer::BlockTransferRMI;
using service_layer::test::FileBytes;
using service_layer::test::FileSide;
using service_layer::test::JoinedFileSides;
using service_layer::test::Pattern;
using service_layer::test::ReadBytes;
using service_layer::test::Slashed;
using service_layer::test::TransferFolder;
using service_layer::test::WriteBytes;
using hx::test::WaitUntil;
using varno::Handle;

constexpr int kFiles = 4;

// Offers kFiles files of from, each a few segments long.
std::vector<Handle> OfferFiles(FileSide& from, const TransferFolder& folder, uint32_t seed)
{
    std::vector<Handle> blocks;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = folder.File("f" + std::to_string(seed) + "-" + std::to_string(i));
        WriteBytes(name, Pattern(BlockTransferRMI::kSegmentSize * i + 1000, seed + i));
        Handle block;
        from->AddSendFile(hx::io::Path(name, true), hx::io::Path(), Handle(), block, nullptr);
        blocks.push_back(block);
    }
    return blocks;
}

void DownloadAll(FileSide& to, const std::vector<Handle>& blocks, const TransferFolder& target)
{
    for (const Handle& block : blocks) {
        EXPECT_TRUE(WaitUntil([&] { return to->DownloadFile(hx::io::Path(Slashed(target), false), block, nullptr) ==
                                           hx::NoError; }));
    }
}

TEST(FileTransferThreadTest, TwoClientsTradeFilesWhileAThirdComesAndGoes)
{
    TransferFolder sourceA;
    TransferFolder sourceB;
    TransferFolder targetA;
    TransferFolder targetB;
    JoinedFileSides j;
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        for (int round = 0; round < 20 && !stop; ++round) {
            FileSide third(9);
        }
    });
    std::vector<Handle> fromA;
    std::vector<Handle> fromB;
    std::thread offerA([&] { fromA = OfferFiles(j.a, sourceA, 10); });
    std::thread offerB([&] { fromB = OfferFiles(j.b, sourceB, 20); });
    offerA.join();
    offerB.join();
    std::thread pullA([&] { DownloadAll(j.a, fromB, targetA); });
    std::thread pullB([&] { DownloadAll(j.b, fromA, targetB); });
    pullA.join();
    pullB.join();
    EXPECT_TRUE(WaitUntil([&] { return j.a.Count("finished") == kFiles && j.b.Count("finished") == kFiles; }));
    stop = true;
    churn.join();
    for (const auto& event : j.a.Events()) {
        EXPECT_EQ(event.error, hx::NoError);
    }
    for (int i = 0; i < kFiles; ++i) {
        const std::string suffix = "-" + std::to_string(i);
        EXPECT_EQ(ReadBytes(targetA.File("f20" + suffix)), ReadBytes(sourceB.File("f20" + suffix)));
        EXPECT_EQ(ReadBytes(targetB.File("f10" + suffix)), ReadBytes(sourceA.File("f10" + suffix)));
    }
}

}  // namespace
