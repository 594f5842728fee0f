// File objects called from several threads at once: each operation queues
// itself on the file worker and runs there in turn, while the icon worker
// reads copies of the paths.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FileObjectTestSupport.h"

namespace {

using namespace file_object_test;

TEST(FileObjectThreadTest, OperationsFromSeveralThreadsRunOneAtATimeOnTheWorker)
{
    SharedTree tree;
    TestFileSystem files;
    constexpr int kObjects = 4;
    constexpr int kRounds = 20;
    std::vector<Ptr<FileRMI>> objects;
    for (int i = 0; i < kObjects; ++i) {
        const std::string name = tree.Share("f" + std::to_string(i) + ".txt");
        hx::test::WriteFile(name, std::string(100 + i, 'x'));
        objects.push_back(files.GetFileObject(name));
    }
    std::filesystem::create_directory(tree.Share("copies"));
    std::atomic<int> printed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kObjects; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                FileRMI& file = *objects[(t + round) % kObjects];
                file.update();
                file.copyToAsync(tree.Share("copies/t" + std::to_string(t) + "_" + std::to_string(round)), false);
                objects[t]->getDirectoryListingAsync();
                std::ostringstream line;
                line << file;
                printed += line.str().empty() ? 0 : 1;
                Ptr<FileRMI> copy = file.clone("c" + std::to_string(t));
                copy->update();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(DrainWorkers());
    EXPECT_EQ(printed.load(), kObjects * kRounds);
    for (int i = 0; i < kObjects; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(objects[i]->mExists);
        EXPECT_EQ(objects[i]->mSize, 100u + i);
        EXPECT_TRUE(objects[i]->mIcon);
        EXPECT_TRUE(objects[i]->mParent);
        EXPECT_GE(objects[i]->mUpdatePropertiesCount, 1u);
    }
    size_t copies = 0;
    for (const auto& entry : std::filesystem::directory_iterator(tree.Share("copies"))) {
        copies += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(copies, static_cast<size_t>(kObjects * kRounds));
    objects.clear();
    files.Clear();
}

// A file's parent event is written on one thread while another registers
// the parent at the server again: writing a parent whose own parent is not
// yet published registers that one, and registering reads the object's
// path under the server's lock. With the object's lock held across that
// registration the two threads wait for each other.
TEST(FileObjectRegistrationThreadTest, WritingAParentAndRegisteringItDoNotWaitForEachOther)
{
    // Left behind should a thread hang: the threads still use it.
    auto* peers = new FileObjectPeers;
    hx::test::WriteFile(peers->Share("file.txt"), "some text\n");
    const Ptr<FileRMI> file = peers->Publish(peers->Share("file.txt"), "file", false);
    const Ptr<FileRMI> parent(new FileRMI());
    constexpr int kRounds = 2000;
    std::vector<Ptr<FileRMI>> grandParents;
    std::atomic<bool> done{false};
    std::atomic<int> sent{0};
    const auto send = [&] {
        for (int round = 0; round < kRounds; ++round) {
            Ptr<FileRMI> grandParent(new FileRMI());
            parent->UpdateParent(grandParent);
            sl::AdressLabel label;
            file->RemoteInvoke(label, &FileRMI::UpdateParent, parent);
            grandParents.push_back(grandParent);
            ++sent;
        }
        done = true;
    };
    const auto registerAgain = [&] {
        while (!done.load()) {
            peers->mServer->AssignObject(parent.get());
        }
    };
    if (!hx::test::RunBoundedWhileProgressing({send, registerAgain}, &sent)) {
        ADD_FAILURE() << "the threads made no progress within the bound";
        return;
    }
    EXPECT_EQ(sl::test::CallsTo(peers->mSink).size(), static_cast<size_t>(kRounds));
    EXPECT_EQ(peers->mServer->GetIExternizableInstance(parent->GetPath()), parent.get());
    peers->mServer->RemoveObject(parent.get());
    for (const Ptr<FileRMI>& grandParent : grandParents) {
        EXPECT_EQ(peers->mServer->GetIExternizableInstance(grandParent->GetPath()), grandParent.get());
        peers->mServer->RemoveObject(grandParent.get());
    }
    delete peers;
}

}  // namespace
