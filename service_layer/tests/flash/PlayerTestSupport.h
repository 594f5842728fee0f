#pragma once

// Playing recordings in a real Flash player: npm's Ruffle in Debian's
// headless Chromium, driven by tests/data/flash_oracle/player.mjs, and
// ImageMagick's measures of its screenshots against expected pictures.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "FlashTestSupport.h"
#include "TextPattern.h"
#include "bitmap_compression/JpegTestSupport.h"
#include "graphic/Bitmap.h"
#include "graphic/Rect.h"
#include "support/OutsideService.h"

namespace flash::test {

using service_layer::bmp_processing::test::Ppm;
using service_layer::bmp_processing::test::PpmPixels;

// A temporary folder, removed with what it holds.
class TempDir {
public:
    TempDir()
    {
        char name[] = "/tmp/hx_swf_player_XXXXXX";
        if (::mkdtemp(name)) {
            mPath = name;
        }
    }
    ~TempDir()
    {
        if (!mPath.empty()) {
            RunShell("rm -rf '" + mPath + "'");
        }
    }
    const std::string& path() const { return mPath; }
    void Write(const std::string& name, const Bytes& bytes) const
    {
        std::ofstream(mPath + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

private:
    std::string mPath;
};

struct Played {
    bool ready = false;
    int shows = -1;  // the frame the replay said it shows
    std::map<int, uint32_t> lengths;
    std::string errors;  // the JSON list, "[]" when there were none
    std::string raw;
};

inline bool PlayerInstalled()
{
    return FileExists(OracleDir() + "/node_modules/@ruffle-rs/ruffle/ruffle.js") &&
           FileExists(OracleDir() + "/node_modules/puppeteer-core/package.json") && FileExists("/usr/bin/chromium");
}

#define REQUIRE_PLAYER()                                                                                 \
    if (!::flash::test::PlayerInstalled()) {                                                             \
        SL_WITHOUT_SERVICE("chromium or the npm packages of tests/data/flash_oracle are not installed"); \
        return;                                                                                          \
    }

// What one play's JSON line says; raw is the player's whole output.
inline Played ParsePlayed(const std::string& json, const std::string& raw)
{
    Played played;
    played.raw = raw;
    played.ready = json.find("\"ready\":true") != std::string::npos;
    std::vector<std::string> match;
    if (hx::test::TextPattern("\"lengths\":\\{([^}]*)\\}").Find(json, match)) {
        const hx::test::TextPattern pair("\"(\\d+)\":(\\d+)");
        for (const std::vector<std::string>& found : pair.FindAll(match[1])) {
            played.lengths[std::stoi(found[1])] = static_cast<uint32_t>(std::stoul(found[2]));
        }
    }
    if (hx::test::TextPattern("\"shows\":(\\d+)").Find(json, match)) {
        played.shows = std::stoi(match[1]);
    }
    if (hx::test::TextPattern("\"errors\":(\\[.*\\])").Find(json, match)) {
        played.errors = match[1];
    }
    return played;
}

// Runs the player over dir/movie.swf; shot is the screenshot's name in dir.
inline std::pair<int, std::string> RunPlayer(const TempDir& dir, const Bytes& movie, int width, int height,
                                             const std::string& shot, const std::string& parameters)
{
    dir.Write("movie.swf", movie);
    return RunShell("timeout -k 10 120 node " + OracleDir() + "/player.mjs " + dir.path() + "/movie.swf " +
                    std::to_string(width) + " " + std::to_string(height) + " " + dir.path() + "/" + shot +
                    " 40000" + parameters);
}

// Plays dir/movie.swf at width x height and writes dir/shot.png; with a
// frame, the replay runs up to it (g_frame) and the shot waits for its
// report. The player bounds its own waits; timeout bounds the whole run.
inline Played Play(const TempDir& dir, const Bytes& movie, int width, int height, int frame = -1)
{
    const std::string parameters = frame < 0 ? std::string() : " g_frame=" + std::to_string(frame);
    const auto [status, text] = RunPlayer(dir, movie, width, height, "shot.png", parameters);
    EXPECT_EQ(status, 0) << text;
    const std::vector<std::string> lines = Lines(text);
    return ParsePlayed(lines.empty() ? std::string() : lines.back(), text);
}

// The name of the shot of frame n that PlayFrames writes.
inline std::string ShotOf(int frame)
{
    return "shot" + std::to_string(frame) + ".png";
}

// What Play(dir, movie, width, height, n) sees of each of frames, in one
// browser run: the page is loaded afresh for each frame, and the shot of
// frame n is dir/ShotOf(n).
inline std::map<int, Played> PlayFrames(const TempDir& dir, const Bytes& movie, int width, int height,
                                        const std::vector<int>& frames)
{
    std::string parameters;
    for (const int frame : frames) {
        parameters += " g_frame=" + std::to_string(frame);
    }
    // the player names play i's shot after i; it is renamed after its frame
    const auto [status, text] = RunPlayer(dir, movie, width, height, "play{}.png", parameters);
    EXPECT_EQ(status, 0) << text;
    std::map<int, Played> plays;
    const hx::test::TextPattern head("^\\{\"play\":(\\d+),");
    for (const std::string& line : Lines(text)) {
        std::vector<std::string> match;
        if (!head.Find(line, match)) {
            continue;
        }
        const size_t index = std::stoul(match[1]);
        if (index < frames.size() && plays.count(frames[index]) == 0) {
            plays[frames[index]] = ParsePlayed(line, text);
            std::rename((dir.path() + "/play" + std::to_string(index) + ".png").c_str(),
                        (dir.path() + "/" + ShotOf(frames[index])).c_str());
        }
    }
    for (const int frame : frames) {
        if (plays.count(frame) == 0) {
            plays[frame].raw = text;
        }
    }
    return plays;
}

// ImageMagick's measure of the crop of the screenshot (shot in dir) against
// the crop of the expected picture, both cropped as compare reads them.
inline double Compare(const TempDir& dir, const std::string& expected, const std::string& crop,
                      const std::string& metric, const std::string& shot = "shot.png")
{
    const std::string p = dir.path() + "/";
    const auto [status, text] = RunShell("compare -metric " + metric + " '" + p + shot + "[" + crop + "]' '" + p +
                                         expected + "[" + crop + "]' null:");
    (void)status;  // compare answers 1 when the pictures differ at all
    if (text.rfind("inf", 0) == 0) {
        return 1e9;
    }
    try {
        return std::stod(text);
    } catch (...) {
        ADD_FAILURE() << "compare said: " << text;
        return metric == "PSNR" ? 0 : 1e9;
    }
}

// The expected picture of a replayed frame, 24-bit rows.
struct Canvas {
    Canvas(int w, int h, uint32_t colour) : width(w), height(h), rgb(static_cast<size_t>(w * h) * 3)
    {
        Fill(hx::Rect(0, 0, w, h), colour);
    }
    void Fill(const hx::Rect& r, uint32_t colour)
    {
        for (int y = r.top; y < r.bottom; ++y) {
            for (int x = r.left; x < r.right; ++x) {
                Set(x, y, static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 8),
                    static_cast<uint8_t>(colour));
            }
        }
    }
    // Rows of a w-pixel-wide picture placed at (x, y), only within clip.
    void Put(const Bytes& picture, int w, int x, int y, const hx::Rect& clip)
    {
        const int h = static_cast<int>(picture.size() / 3) / w;
        for (int py = 0; py < h; ++py) {
            for (int px = 0; px < w; ++px) {
                if (px >= clip.left && px < clip.right && py >= clip.top && py < clip.bottom) {
                    const size_t at = (static_cast<size_t>(py) * static_cast<size_t>(w) + static_cast<size_t>(px)) * 3;
                    Set(x + px, y + py, picture[at], picture[at + 1], picture[at + 2]);
                }
            }
        }
    }
    void Set(int x, int y, uint8_t r, uint8_t g, uint8_t b)
    {
        const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
        rgb[at] = r;
        rgb[at + 1] = g;
        rgb[at + 2] = b;
    }
    int width;
    int height;
    Bytes rgb;
};

// The bitmap's pixels as 24-bit rows, the form Ppm takes. Written in place:
// the tests keep a picture of a whole display for every frame.
inline Bytes RgbOf(const hx::Bitmap& bitmap)
{
    const size_t width = static_cast<size_t>(bitmap.Width());
    const size_t height = static_cast<size_t>(bitmap.Height());
    Bytes rgb(width * height * 3);
    uint8_t* out = rgb.data();
    for (size_t y = 0; y < height; ++y) {
        const uint32_t* row = bitmap.Pixels() + y * static_cast<size_t>(bitmap.Stride());
        for (size_t x = 0; x < width; ++x, out += 3) {
            out[0] = static_cast<uint8_t>(row[x] >> 16);
            out[1] = static_cast<uint8_t>(row[x] >> 8);
            out[2] = static_cast<uint8_t>(row[x]);
        }
    }
    return rgb;
}

inline std::string Crop(const hx::Rect& r)
{
    return std::to_string(r.Width()) + "x" + std::to_string(r.Height()) + "+" + std::to_string(r.left) + "+" +
           std::to_string(r.top);
}

// The replay of frame n (the shot in dir) against the expected picture
// of that frame: palette areas with at most 0.5 % of their pixels more than
// 2 % off, JPEG areas at a PSNR of 30 dB or more.
inline void ExpectShot(const TempDir& dir, const std::string& expected, int n, const std::vector<hx::Rect>& palette,
                       const std::vector<hx::Rect>& jpeg, const std::string& shot = "shot.png")
{
    for (const hx::Rect& area : palette) {
        EXPECT_LE(Compare(dir, expected, Crop(area), "AE -fuzz 2%", shot), 0.005 * area.Width() * area.Height())
            << "frame " << n << ", palette area " << Crop(area);
    }
    for (const hx::Rect& area : jpeg) {
        EXPECT_GE(Compare(dir, expected, Crop(area), "PSNR", shot), 30.0)
            << "frame " << n << ", JPEG area " << Crop(area);
    }
}

}  // namespace flash::test
