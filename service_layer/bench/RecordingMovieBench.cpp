// One recording frame of 50 commands and 10 palette bitmaps, added by a
// frame slot and carried through the movie to the file worker, against the
// SWF writers called directly (the same bitmaps into a sub-movie of the
// same byte limit, streamed through the movie data and the outer movie to
// the file stream) plus std::string appends of the same commands.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "Delegate.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/PaletteBasedTile.h"
#include "flash/SWF_Movie.h"
#include "flash/SwfBinaryData.h"
#include "flash/SwfFileOutStream.h"
#include "flash/SwfMovieClip.h"
#include "flash/SwfTileShape.h"
#include "mem/BitArray.h"
#include "time/LayerTimer.h"

namespace {

using service_layer::SWF_Movie;
namespace bmp = service_layer::bmp_processing;

constexpr int kCommands = 50;
constexpr int kBitmaps = 10;

// The timer never ticks: the benchmark ends the frames itself.
struct StillTicks : hx::LayerTimer::TickSource {
    uint64_t Now() override { return 0; }
};

// Text-like palette tiles over 4 x 4 tiles, and the frame's commands.
struct Pictures {
    Pictures() : bitmap(hx::Point(4, 4))
    {
        std::mt19937 rng(22111);
        std::vector<uint32_t> palette(255);
        for (uint32_t i = 0; i < palette.size(); ++i) {
            palette[i] = (i * 0x00010307u) & 0x00FFFFFFu;
        }
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                std::vector<uint8_t> tile(256);
                const uint8_t first = static_cast<uint8_t>(rng() % 200);
                for (size_t n = 0; n < 256;) {
                    const uint8_t index = static_cast<uint8_t>(first + rng() % 4);
                    for (size_t run = 1 + rng() % 12; run > 0 && n < 256; --run, ++n) {
                        tile[n] = index;
                    }
                }
                bmp::TilePtr made(bmp::MicroTile::Create(bmp::FOUR_COLOR_GROUP));
                hx::mem::MemoryAtomList in;
                in.push_back(tile.data(), 256);
                static_cast<bmp::PaletteBasedTile&>(*made).Deserialize(in, palette);
                bitmap.SetTile(hx::Point(x, y), bmp::PALETTE_LAYER, std::move(made));
            }
        }
        mask.Resize(hx::Point(4, 4), false, nullptr);
        mask.Set(hx::Rect(0, 0, 4, 4));
        for (int i = 0; i < kCommands; ++i) {
            commands.push_back("<call ref=\"w" + std::to_string(i) + "\" foo=\"SetPosFS\"><arg string=\"" +
                               std::to_string(i * 7) + "," + std::to_string(i * 3) + "\"/></call>");
        }
    }
    bmp::LayeredBitmapEx bitmap;
    hx::BitArray mask;
    std::vector<std::string> commands;
};

std::string BenchFile(const char* name)
{
    return "/tmp/hx_bench_" + std::to_string(::getpid()) + "_" + name + ".swf";
}

class FrameSlot : public hx::delegate::comfort::CallBack {
public:
    explicit FrameSlot(const Pictures& pictures) : mPictures(pictures) {}
    void OnEvent(SWF_Movie* movie, SWF_Movie::MovieEventType)
    {
        for (const std::string& command : mPictures.commands) {
            movie->AddXMLCommandToFrame(command);
        }
        SWF_Movie::PlacedBitmaps placed;
        for (int i = 0; i < kBitmaps; ++i) {
            movie->AddBitmapToFrame(mPictures.bitmap, hx::Rect(0, 0, 4, 4), bmp::PALETTE_LAYER,
                                    mPictures.mask, placed);
        }
    }

private:
    const Pictures& mPictures;
};

void Ours(benchmark::State& state)
{
    StillTicks ticks;
    hx::LayerTimer timer(16, ticks);
    const Pictures pictures;
    {
        hx::smart_ptr::Ptr<SWF_Movie> movie(new SWF_Movie(5, 4, 10, SWF_Movie::kRecorderByteLimit, hx::io::Path()));
        FrameSlot slot(pictures);
        movie->mOnEndFrame.connect(&slot, &FrameSlot::OnEvent);
        movie->mOnVeryFirstFrame.connect(&slot, &FrameSlot::OnEvent);
        const std::string file = BenchFile("ours");
        movie->Start(hx::io::Path(file, true), hx::Point(1920, 1080));
        for (auto _ : state) {
            movie->NextFrame(false, false);
        }
        movie->mOnEndFrame.disconnect(&slot);
        movie->mOnVeryFirstFrame.disconnect(&slot);
        movie->Stop();
        ::unlink(file.c_str());
    }
    hx::LayerTimer::ReleaseSingleton();
}

void Writers(benchmark::State& state)
{
    const Pictures pictures;
    const std::string file = BenchFile("writers");
    flash::SwfFileOutStream out;
    out.Create(file, -1);
    flash::SwfMovieClip outer;
    outer.Create(out, 9, 5, 4, true, true, false, true, true, hx::Point(1920, 1080), SWF_Movie::kBackground, true);
    flash::SwfBinaryData movieData;
    movieData.Create(outer, -1, true);
    flash::SwfMovieClip sub;
    const auto newSub = [&] {
        sub.Create(movieData, 9, 5, -1, false, true, false, true, true, hx::Point(1920, 1080), SWF_Movie::kBackground,
                   false);
    };
    newSub();
    std::string xml;
    int frame = 0;
    for (auto _ : state) {
        xml += "<Frame  Frame=\"" + std::to_string(frame++) + "\">";
        for (const std::string& command : pictures.commands) {
            xml += command;
        }
        xml += "</Frame>\n";
        std::string name;
        for (int i = 0; i < kBitmaps; ++i) {
            flash::PlaceTileBitmap(sub, pictures.bitmap, hx::Rect(0, 0, 4, 4), bmp::PALETTE_LAYER,
                                   pictures.mask, name);
        }
        if (sub.GetRunningTotal() >= static_cast<uint32_t>(SWF_Movie::kRecorderByteLimit)) {
            flash::PutTagHeader(sub.TagScratch(), flash::kTagShowFrame, 0);
            sub.AppendTag();
            sub.Close();
            newSub();
        }
        movieData.Flush(false);
        benchmark::DoNotOptimize(xml.data());
    }
    sub.Close();
    movieData.Close();
    outer.Close();
    out.Close();
    ::unlink(file.c_str());
}

BENCHMARK(Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(Writers)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"Ours", "Writers"}});
}
