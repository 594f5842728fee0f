// A random screen script on a sending bitmap content with two replicas, one
// connected from the start and one midway: after every delta both compare
// equal to the sender and paint the sender's source, exactly in palette
// cells and at 30 dB or better in JPEG cells (ImageMagick's PSNR every
// fourth step, our own between); the tile
// data of every SetRegion inflate in order with Python's zlib, each stream
// starting at position 0 after a new sink, the snapshot, 30 seconds and a
// sink that lacks the stream.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BmpContentTestSupport.h"
#include "CompressState.h"
#include "ErrorID.h"
#include "applicationsharing/unix/WindowTreeTestSupport.h"
#include "bitmap_compression/ClassifyTile.h"
#include "graphic/Bitmap.h"
#include "graphic/ColorFilter.h"
#include "graphic/Region.h"
#include "session/SessionTestSupport.h"

namespace window_bmp_content_replication_test {

using service_layer::test::BmpSender;
using service_layer::test::PaintingBmpStore;
using Sender = BmpSender<PaintingBmpStore>;
using Manager = Sender::Manager;
using Content = Sender::Content;
namespace bp = service_layer::bmp_processing;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kCell = 16;

std::string Run(const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof(buffer), pipe)) {
            output += buffer;
        }
        ::pclose(pipe);
    }
    return output;
}

std::string TempPath(const std::string& name)
{
    return ::testing::TempDir() + "bmp-content-" + std::to_string(::getpid()) + "-" + name;
}

// The inflated length of every call's tile data, each stream fed in order
// to zlib.decompressobj(14) from its position 0; empty when Python failed.
std::vector<size_t> InflateWithPython(const std::vector<Content::Received>& calls)
{
    const std::string path = TempPath("tiles.txt");
    {
        std::ofstream out(path);
        for (const Content::Received& call : calls) {
            out << call.position << " " << sl::test::HexOf(sl::test::BytesOf(call.data)) << "\n";
        }
    }
    const std::string script =
        "import sys, zlib\n"
        "stream = None\n"
        "for line in open(sys.argv[1]):\n"
        "    position, data = line.split(' ')\n"
        "    if position == '0':\n"
        "        stream = zlib.decompressobj(14)\n"
        "    print('=%d' % len(stream.decompress(bytes.fromhex(data.strip()))))\n";
    std::istringstream lines(Run("python3 -c \"" + script + "\" " + path + " 2>&1"));
    std::remove(path.c_str());
    std::vector<size_t> lengths;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] == '=') {
            lengths.push_back(std::stoul(line.substr(1)));
        }
    }
    return lengths;
}

// ImageMagick's PSNR of two pictures of the same size, in dB; 1000 for
// identical pictures, -1 when it could not tell.
double PsnrByImageMagick(const hx::Bitmap& a, const hx::Bitmap& b)
{
    const std::string first = TempPath("a.bmp");
    const std::string second = TempPath("b.bmp");
    if (a.SaveBMPFile(first) != hx::NoError || b.SaveBMPFile(second) != hx::NoError) {
        return -1;
    }
    const std::string output = Run("compare -metric PSNR " + first + " " + second + " null: 2>&1");
    std::remove(first.c_str());
    std::remove(second.c_str());
    if (output.find("inf") != std::string::npos) {
        return 1000;
    }
    char* end = nullptr;
    const double value = std::strtod(output.c_str(), &end);
    return end == output.c_str() ? -1 : value;
}

class Script {
public:
    explicit Script(uint32_t seed) : mRandom(seed), mFrame(kWidth, kHeight, false, 0x00FFFFFF)
    {
        EXPECT_EQ(mSender.Connect(mEarly), hx::NoError);
    }

    void Step(int step)
    {
        if (step == 8) {
            EXPECT_EQ(mSender.Connect(mLate), hx::NoError);
            ExpectRestartNext();
        } else if (step == 14) {
            mClock.Advance(30);
            ExpectRestartNext();
        } else if (step == 18) {
            hx::threading::BasicLock guard(mSender.mManager.GetDomainLock());
            mSender.mContent->GetCache()->GetCompressor(0)->RemoveClients(mSender.mManager.mSinkMask.Bits());
            ExpectRestartNext();
        }
        const hx::Rect change = step == 0 ? hx::Rect(0, 0, kWidth, kHeight) : RandomCells();
        switch (step == 0 ? 1 : Number(0, 3)) {
        case 0:
            service_layer::test::FillFlat(mFrame, change, static_cast<uint32_t>(mRandom()));
            break;
        case 1:
            service_layer::test::FillPhoto(mFrame, change, static_cast<uint32_t>(mRandom()), 4);
            break;
        default:
            service_layer::test::FillText(mFrame, change, static_cast<uint32_t>(mRandom()) & 0x7F7F7F, 0xF0F0F0,
                                          static_cast<uint32_t>(mRandom()));
            break;
        }
        service_layer::test::ClassifyInto(*mSender.mContent, mClassifier, mFrame, hx::Region(change));
        mSender.mContent->SendDeltaBitmap(mSender.mContent->mDeltaRects.data(), Number(0, 1) == 1);
    }

    void ExpectSame(int step)
    {
        for (Manager* receiver : {&mEarly, &mLate}) {
            Content* replica = Sender::ReplicaOf(*receiver);
            if (receiver == &mLate && !replica) {
                continue;
            }
            ASSERT_NE(replica, nullptr) << step;
            SCOPED_TRACE(std::string(receiver == &mEarly ? "early" : "late") + ", step " + std::to_string(step));
            EXPECT_TRUE(replica->Compare(*mSender.mContent));
            ExpectPaintsTheSource(*replica, step % 4 == 3);
        }
        if (mRestartPending) {
            const Content* early = Sender::ReplicaOf(mEarly);
            ASSERT_GT(early->mReceived.size(), mRestartFrom);
            EXPECT_EQ(early->mReceived[mRestartFrom].position, 0u) << step;
            mRestartPending = false;
        }
    }

    void ExpectStreamsInflate()
    {
        for (Manager* receiver : {&mEarly, &mLate}) {
            const Content* replica = Sender::ReplicaOf(*receiver);
            ASSERT_NE(replica, nullptr);
            ASSERT_FALSE(replica->mReceived.empty());
            EXPECT_EQ(replica->mReceived.front().position, 0u);
            const std::vector<size_t> lengths = InflateWithPython(replica->mReceived);
            ASSERT_EQ(lengths.size(), replica->mReceived.size());
            for (size_t i = 0; i < lengths.size(); ++i) {
                EXPECT_EQ(lengths[i], replica->mReceived[i].size) << "call " << i;
            }
        }
    }

private:
    int Number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(mRandom); }

    hx::Rect RandomCells()
    {
        const int left = Number(0, kWidth / kCell - 1);
        const int top = Number(0, kHeight / kCell - 1);
        const int right = Number(left + 1, std::min(kWidth / kCell, left + 12));
        const int bottom = Number(top + 1, std::min(kHeight / kCell, top + 12));
        return hx::Rect(left * kCell, top * kCell, right * kCell, bottom * kCell);
    }

    void ExpectRestartNext()
    {
        mRestartPending = true;
        mRestartFrom = Sender::ReplicaOf(mEarly)->mReceived.size();
    }

    // Palette cells exactly; the cells with true colour, gathered into one
    // column of cells on both sides, by ImageMagick.
    void ExpectPaintsTheSource(Content& replica, bool byImageMagick)
    {
        hx::Region covered;
        const hx::Region all(hx::Rect(0, 0, kWidth, kHeight));
        replica.UpdatePaintingRegion(hx::Point(0, 0), all, covered, all, 0, hx::ColorFilter(), true);
        hx::Bitmap painted(kWidth, kHeight, false, 0);
        ASSERT_EQ(replica.Paint(painted), hx::NoError);
        std::vector<hx::Point> jpegCells;
        int wrong = 0;
        for (int y = 0; y < kHeight / kCell; ++y) {
            for (int x = 0; x < kWidth / kCell; ++x) {
                const hx::Point at(x, y);
                if (replica.mContentBitmap.GetTile(at, bp::TRUE_COLOR_LAYER)) {
                    jpegCells.push_back(at);
                    continue;
                }
                for (int py = 0; py < kCell; ++py) {
                    for (int px = 0; px < kCell; ++px) {
                        const hx::Point p(x * kCell + px, y * kCell + py);
                        wrong += (painted.GetPixel(p).value & 0xFFFFFF) != mFrame.GetPixel(p).value ? 1 : 0;
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0);
        if (jpegCells.empty()) {
            return;
        }
        const int rows = static_cast<int>(jpegCells.size()) * kCell;
        hx::Bitmap source(kCell, rows, false, 0);
        hx::Bitmap shown(kCell, rows, false, 0);
        for (size_t i = 0; i < jpegCells.size(); ++i) {
            const hx::Rect cell(jpegCells[i].x * kCell, jpegCells[i].y * kCell, (jpegCells[i].x + 1) * kCell,
                                (jpegCells[i].y + 1) * kCell);
            source.BitBltCopy(hx::Point(0, static_cast<int32_t>(i) * kCell), mFrame, cell);
            shown.BitBltCopy(hx::Point(0, static_cast<int32_t>(i) * kCell), painted, cell);
        }
        // Our own measure between ImageMagick's, which costs a process.
        const double psnr = byImageMagick ? PsnrByImageMagick(shown, source) : shown.ComputePSNR(source);
        EXPECT_GE(psnr == 0 ? 1000 : psnr, 30.0) << jpegCells.size() << " cells";
    }

    service_layer::test::SteppedStreamClock mClock;
    std::mt19937 mRandom;
    Manager mEarly;
    Manager mLate;
    Sender mSender;
    hx::Bitmap mFrame;
    bp::ClassifyTile mClassifier;
    bool mRestartPending = false;
    size_t mRestartFrom = 0;
};

TEST(WindowBmpContentReplicationTest, ReplicasFollowARandomScreenScript)
{
    service_layer::test::SteppedLazyDeleteClock lazyClock;
    for (const uint32_t seed : {7u, 1234u}) {
        SCOPED_TRACE(seed);
        Script script(seed);
        for (int step = 0; step < 24; ++step) {
            script.Step(step);
            script.ExpectSame(step);
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
        script.ExpectStreamsInflate();
    }
}

}  // namespace window_bmp_content_replication_test
