// The whole tile codec on 1920 x 1080 screen frames against established
// screen encoders: per frame our classifier, the JPEG transcoding, the layer
// stream writers and zlib level 4 through a domain's compressor cache;
// beside it tight (JPEG quality level 2, about 41) and ZRLE of libvncserver,
// writing to a client over a socket pair that a thread drains, and
// TurboJPEG at quality 40, 4:2:0. Counters give the bytes per frame and,
// for ours, the milliseconds per frame of each stage.
//
// The frames come from make_screen_frames.sh; the folder is
// $HX_SCREEN_FRAMES, by default screen_frames.

#include <benchmark/benchmark.h>
#include <rfb/rfb.h>
#include <sys/socket.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/bitmap_compression/CodecSenderSupport.h"
#include "BenchRatio.h"
#include "bitmap_compression/ClassifyTile.h"
#include "graphic/Bitmap.h"
#include "graphic/Rect.h"

namespace {

using namespace service_layer::bmp_processing;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
const hx::Rect kWhole(0, 0, kWidth, kHeight);
const hx::Rect kVideo(1300, 600, 1620, 840);
const hx::Rect kText(160, 90, 1760, 1000);

// Reads a binary PPM of kWidth x kHeight; none when missing.
std::unique_ptr<hx::Bitmap> ReadFrame(const std::string& name)
{
    const char* folder = std::getenv("HX_SCREEN_FRAMES");
    std::ifstream in(std::string(folder ? folder : "screen_frames") + "/" + name + ".ppm", std::ios::binary);
    std::string magic;
    int width = 0;
    int height = 0;
    int maximum = 0;
    if (!(in >> magic >> width >> height >> maximum) || magic != "P6" || width != kWidth || height != kHeight) {
        return nullptr;
    }
    in.get();
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
    if (!in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()))) {
        return nullptr;
    }
    auto frame = std::make_unique<hx::Bitmap>(width, height, false);
    for (size_t n = 0; n < static_cast<size_t>(width) * height; ++n) {
        frame->Pixels()[n] = uint32_t{rgb[3 * n]} << 16 | uint32_t{rgb[3 * n + 1]} << 8 | rgb[3 * n + 2];
    }
    return frame;
}

const hx::Bitmap* Frame(const std::string& name)
{
    static std::map<std::string, std::unique_ptr<hx::Bitmap>> frames;
    auto it = frames.find(name);
    if (it == frames.end()) {
        it = frames.emplace(name, ReadFrame(name)).first;
    }
    return it->second.get();
}

// The sending side of one window: what the window contents do per frame.
class OurEncoder {
public:
    // Seconds spent per stage of Encode, summed over the calls.
    struct Stages {
        double classify = 0;
        double clustering = 0;  // of it, the pixels' assignment to colour clouds
        double layers = 0;  // JPEG transcoding and the layer stream writers
        double zlib = 0;
    };

    OurEncoder() : mSender(hx::Point(kWidth / 16, kHeight / 16)) {}

    void Restart() { mSender.Restart(); }

    // The bytes that leave for the viewers.
    size_t Encode(const hx::Bitmap& frame, const hx::Rect& changed, Stages* stages = nullptr)
    {
        using Clock = std::chrono::steady_clock;
        const uint64_t clusteredBefore = mSender.Classifier().PhaseCounter(1).total;
        const Clock::time_point start = Clock::now();
        const ClassifyTile::Result result = mSender.Classify(frame, changed);
        const Clock::time_point classified = Clock::now();
        service_layer::bmp_processing::test::CodecSender::Streams streams;
        mSender.Write(result, streams);
        const Clock::time_point written = Clock::now();
        mSender.Compress(streams.data);
        if (stages) {
            stages->classify += std::chrono::duration<double>(classified - start).count();
            stages->clustering +=
                static_cast<double>(mSender.Classifier().PhaseCounter(1).total - clusteredBefore) * 1e-6;
            stages->layers += std::chrono::duration<double>(written - classified).count();
            stages->zlib += std::chrono::duration<double>(Clock::now() - written).count();
        }
        return streams.Size();
    }

private:
    service_layer::bmp_processing::test::CodecSender mSender;
};

// A libvncserver client whose socket a thread drains.
class VncClient {
public:
    VncClient()
    {
        int argc = 0;
        mScreen = rfbGetScreen(&argc, nullptr, kWidth, kHeight, 8, 3, 4);
        mScreen->serverFormat.redShift = 16;
        mScreen->serverFormat.greenShift = 8;
        mScreen->serverFormat.blueShift = 0;
        mBlack.assign(static_cast<size_t>(kWidth) * kHeight, 0);
        mScreen->frameBuffer = reinterpret_cast<char*>(mBlack.data());
        socketpair(AF_UNIX, SOCK_STREAM, 0, mSockets);
        mReader = std::thread([fd = mSockets[1]] {
            char buffer[1 << 16];
            while (read(fd, buffer, sizeof buffer) > 0) {
            }
        });
        mClient = rfbNewClient(mScreen, mSockets[0]);
        // As a viewer negotiates it: 24-bit depth, so that tight sends three
        // bytes a pixel, and LastRect, so that it may end an update early.
        mClient->format.depth = 24;
        mClient->enableLastRectEncoding = TRUE;
        mClient->tightQualityLevel = 2;
        mClient->turboQualityLevel = 40;
        mClient->turboSubsampLevel = 1;
    }
    ~VncClient()
    {
        shutdown(mSockets[0], SHUT_RDWR);
        mReader.join();
        close(mSockets[1]);
    }

    // Bytes of the rectangle in the encoding. The encoders read the frame
    // in place, as a server reads its own framebuffer: no copy is timed.
    size_t Send(const hx::Bitmap& frame, const hx::Rect& r, bool tight)
    {
        mScreen->frameBuffer = reinterpret_cast<char*>(frame.Pixels());
        const uint32_t encoding = tight ? rfbEncodingTight : rfbEncodingZRLE;
        const int before = rfbStatGetEncodingSent(encoding);
        if (tight) {
            rfbSendRectEncodingTight(mClient, r.left, r.top, static_cast<int>(r.Width()), static_cast<int>(r.Height()));
        } else {
            rfbSendRectEncodingZRLE(mClient, r.left, r.top, static_cast<int>(r.Width()), static_cast<int>(r.Height()));
        }
        rfbSendUpdateBuf(mClient);
        return static_cast<size_t>(rfbStatGetEncodingSent(encoding) - before);
    }

private:
    int rfbStatGetEncodingSent(uint32_t encoding)
    {
        rfbStatList* stats = rfbStatLookupEncoding(mClient, encoding);
        return stats ? stats->bytesSent : 0;
    }

    rfbScreenInfoPtr mScreen;
    std::vector<uint32_t> mBlack;  // until the first frame
    int mSockets[2] = {-1, -1};
    std::thread mReader;
    rfbClientPtr mClient;
};

VncClient& SharedVncClient()
{
    static VncClient client;
    return client;
}

// A frame case: the frame before (none: a first encoding), the frame and
// the rectangle the capture reports changed.
struct Case {
    const char* name;
    const char* before;
    const char* frame;
    hx::Rect changed;
};

const Case kCases[] = {
    {"editor", nullptr, "editor", kWhole},
    {"wallpaper", nullptr, "wallpaper", kWhole},
    {"scrolled", "editor", "scrolled", kText},
    {"video", "editor", "video", kVideo},
    {"unchanged", "editor", "editor", kWhole},
};

void Ours(benchmark::State& state, const Case& c)
{
    const hx::Bitmap* frame = Frame(c.frame);
    const hx::Bitmap* before = c.before ? Frame(c.before) : nullptr;
    if (!frame || (c.before && !before)) {
        state.SkipWithError("frames missing: run make_screen_frames.sh and set HX_SCREEN_FRAMES");
        return;
    }
    OurEncoder encoder;
    OurEncoder::Stages stages;
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        encoder.Restart();
        if (before) {
            encoder.Encode(*before, kWhole);
        }
        state.ResumeTiming();
        bytes = encoder.Encode(*frame, c.changed, &stages);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    // Where a frame's time goes, in milliseconds per frame.
    const double perFrame = 1e3 / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["classify_ms"] = stages.classify * perFrame;
    state.counters["clustering_ms"] = stages.clustering * perFrame;
    state.counters["layers_ms"] = stages.layers * perFrame;
    state.counters["zlib_ms"] = stages.zlib * perFrame;
}

void VncEncoder(benchmark::State& state, const Case& c, bool tight)
{
    const hx::Bitmap* frame = Frame(c.frame);
    if (!frame) {
        state.SkipWithError("frames missing: run make_screen_frames.sh and set HX_SCREEN_FRAMES");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = SharedVncClient().Send(*frame, c.changed, tight);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void TurboJpeg(benchmark::State& state, const Case& c)
{
    const hx::Bitmap* frame = Frame(c.frame);
    if (!frame) {
        state.SkipWithError("frames missing: run make_screen_frames.sh and set HX_SCREEN_FRAMES");
        return;
    }
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const auto* first = reinterpret_cast<const unsigned char*>(frame->Pixels() + c.changed.top * kWidth + c.changed.left);
    for (auto _ : state) {
        tjCompress2(handle, first, static_cast<int>(c.changed.Width()), kWidth * 4, static_cast<int>(c.changed.Height()),
                    TJPF_BGRX, &out, &size, TJSAMP_420, 40, 0);
    }
    state.counters["bytes"] = static_cast<double>(size);
    tjFree(out);
    tjDestroy(handle);
}

int Register()
{
    for (const Case& c : kCases) {
        const std::string arg = std::string("/") + c.name;
        benchmark::RegisterBenchmark(("Ours" + arg).c_str(), Ours, c)->Unit(benchmark::kMillisecond);
        if (std::string(c.name) == "unchanged") {
            continue;
        }
        benchmark::RegisterBenchmark(("Tight" + arg).c_str(), VncEncoder, c, true)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Zrle" + arg).c_str(), VncEncoder, c, false)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("TurboJpeg" + arg).c_str(), TurboJpeg, c)->Unit(benchmark::kMillisecond);
    }
    return 0;
}

const int kRegistered = Register();

}  // namespace

int main(int argc, char** argv)
{
    (void)kRegistered;
    rfbLogEnable(0);
    return hx::bench::RunWithRatios(argc, argv, {{"Ours", "Tight"}, {"Ours", "Zrle"}, {"Ours", "TurboJpeg"}});
}
