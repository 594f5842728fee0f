// The file stream: batches to the worker, patches wherever their bytes
// are (in memory, in the file, or both), the close, and the failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <numeric>
#include <random>

#include "FlashTestSupport.h"
#include "LogCapture.h"
#include "flash/SwfBinaryData.h"
#include "flash/SwfFileOutStream.h"
#include "flash/SwfMovieClip.h"

namespace swf_file_out_stream_test {

using namespace flash;
using namespace flash::test;
using Bytes = flash::test::Bytes;

// A file name in the temporary folder, removed with the object.
class TempName {
public:
    TempName() : mPath("/tmp/hx_swf_" + std::to_string(::getpid()) + "_" + std::to_string(sCount++) + ".swf") {}
    ~TempName() { ::unlink(mPath.c_str()); }
    const std::string& path() const { return mPath; }
    Bytes Read() const
    {
        std::ifstream in(mPath, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    static inline int sCount = 0;
    std::string mPath;
};

void Append(SwfStreamInterface& stream, const Bytes& bytes)
{
    stream.AppendContent(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

TEST(SwfFileOutStreamTest, SmallRecordingReachesTheWorkerOnlyAtClose)
{
    TempName file;
    SwfFileOutStream out;
    ASSERT_EQ(out.Create(file.path(), -1), 0);
    Bytes model(100000);
    std::iota(model.begin(), model.end(), 0);
    Append(out, model);
    out.Flush(true);
    EXPECT_EQ(out.GetBytesHanded(), 0u);
    EXPECT_EQ(out.GetOutputOffset(), 100000u);
    hx::mem::MemoryAtomList patch = ListOf(Bytes{1, 2, 3});
    ASSERT_EQ(out.InsertContent(99997, patch), 0);
    EXPECT_EQ(out.Close(), 0);
    model[99997] = 1;
    model[99998] = 2;
    model[99999] = 3;
    EXPECT_EQ(file.Read(), model);
    EXPECT_FALSE(out.IsOpen());
}

TEST(SwfFileOutStreamTest, BatchesAreMultiplesOf128KiBAndAPatchStraddlingThemIsSplit)
{
    TempName file;
    SwfFileOutStream out;
    ASSERT_EQ(out.Create(file.path(), -1), 0);
    Bytes model(300000);
    std::mt19937 rng(1);
    for (uint8_t& b : model) {
        b = static_cast<uint8_t>(rng());
    }
    Append(out, model);
    out.Flush(true);
    EXPECT_EQ(out.GetBytesHanded(), 262144u);
    const Bytes bytes(40, 0xAB);
    hx::mem::MemoryAtomList patch = ListOf(bytes);
    ASSERT_EQ(out.InsertContent(262144 - 15, patch), 0);
    std::fill(model.begin() + 262144 - 15, model.begin() + 262144 + 25, 0xAB);
    hx::mem::MemoryAtomList early = ListOf(Bytes{9, 9});
    ASSERT_EQ(out.InsertContent(10, early), 0);
    model[10] = model[11] = 9;
    EXPECT_EQ(out.Close(), 0);
    EXPECT_EQ(file.Read(), model);
}

TEST(SwfFileOutStreamTest, PatchBeyondTheWrittenBytesIsRefused)
{
    TempName file;
    SwfFileOutStream out;
    ASSERT_EQ(out.Create(file.path(), -1), 0);
    Append(out, Bytes(1000, 7));
    hx::mem::MemoryAtomList patch = ListOf(Bytes(4, 1));
    hx::test::LogCapture log;
    EXPECT_EQ(out.InsertContent(997, patch), hx::hx_WrongParameter);
    EXPECT_EQ(log.count(), 1);
    EXPECT_EQ(out.Close(), 0);
    EXPECT_EQ(file.Read(), Bytes(1000, 7));
}

TEST(SwfFileOutStreamTest, FileThatCannotBeCreatedStartsNothing)
{
    SwfFileOutStream out;
    hx::test::LogCapture log;
    EXPECT_EQ(out.Create("/nonexistent-folder/recording.swf", -1), hx::hx_CouldNotCreateFile);
    EXPECT_EQ(log.count(), 1);
    EXPECT_FALSE(out.IsOpen());
    EXPECT_EQ(out.GetState(), hx::threading::ThreadObj::THREAD_NOT_STARTED);
    EXPECT_EQ(out.Close(), hx::hx_CouldNotCreateFile);
}

TEST(SwfFileOutStreamTest, WorkerWriteFailureIsKeptForClose)
{
    SwfFileOutStream out;
    ASSERT_EQ(out.Create("/dev/full", -1), 0);
    Append(out, Bytes(300000, 1));
    out.Flush(true);
    hx::test::LogCapture log;
    EXPECT_EQ(out.Close(), hx::hx_CouldNotWriteFile);
    EXPECT_GE(log.count(), 1);
}

// Random bytes through nested uncompressed movies and a streamed binary
// over the file, with random patches at file positions, many straddling
// the position up to which the worker owns the bytes: the file holds the
// bytes of a model that applies each patch in place.
TEST(SwfFileOutStreamTest, RandomPatchesThroughNestedClipsGiveTheModelsBytes)
{
    std::mt19937 rng(2026);
    for (int round = 0; round < 2; ++round) {
        TempName file;
        SwfFileOutStream out;
        ASSERT_EQ(out.Create(file.path(), -1), 0);
        SwfMovieClip outer;
        outer.Create(out, 9, 5, -1, true, true, false, true, true, hx::Point(800, 600), 0x91A7B2, true);
        SwfBinaryData binary;
        binary.Create(outer, -1, true);
        SwfMovieClip inner;
        inner.Create(binary, 9, 5, -1, false, true, false, true, true, hx::Point(800, 600), 0x91A7B2, false);
        // After a forced flush every byte appended so far has its file
        // position, so the model follows each append there.
        const auto position = [&] {
            inner.Flush(true);
            binary.Flush(true);
            return inner.GetOutputOffset();
        };
        const uint32_t start = position();
        Bytes model(start);
        int straddling = 0;
        for (int step = 0; step < 40; ++step) {
            Bytes bytes(rng() % 3 == 0 ? 20000 + rng() % 90000 : 1 + rng() % 3000);
            for (uint8_t& b : bytes) {
                b = static_cast<uint8_t>(rng());
            }
            Append(inner, bytes);
            const uint32_t written = position();
            ASSERT_EQ(written, model.size() + bytes.size());
            model.insert(model.end(), bytes.begin(), bytes.end());
            if (rng() % 2 == 0) {
                const uint32_t handed = out.GetBytesHanded();
                const uint32_t length = 1 + rng() % 64;
                uint32_t at = rng() % 4 != 0 && handed > start + 64 ? handed - 32 + rng() % 64
                                                                     : start + rng() % (written - start);
                at = std::max(start, std::min(at, written - length));
                straddling += at < handed && at + length > handed;
                Bytes patch(length);
                for (uint8_t& b : patch) {
                    b = static_cast<uint8_t>(rng());
                }
                std::copy(patch.begin(), patch.end(), model.begin() + at);
                hx::mem::MemoryAtomList list = ListOf(patch);
                ASSERT_EQ(inner.InsertContent(at, list), 0) << at << " of " << written;
            }
        }
        EXPECT_EQ(inner.Close(), 0);
        EXPECT_EQ(binary.Close(), 0);
        EXPECT_EQ(outer.Close(), 0);
        ASSERT_EQ(out.Close(), 0);
        const Bytes written = file.Read();
        ASSERT_GE(written.size(), model.size());
        EXPECT_TRUE(std::equal(model.begin() + start, model.end(), written.begin() + start)) << round;
        EXPECT_EQ(U32At(written, 4), written.size());
        EXPECT_EQ(U32At(written, binary.GetHeaderPosition() + 2), binary.GetRunningTotal() - 6);
        EXPECT_GT(straddling, 0);
    }
}

}  // namespace swf_file_out_stream_test
