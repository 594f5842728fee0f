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

}  // namespace
