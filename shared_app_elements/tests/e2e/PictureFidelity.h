#pragma once

// The pictures of the whole-session test's screen checks: what it paints on
// A's display through paint-image (text-like glyphs, photo-like shades),
// colours of one grey level, and the comparison, tile by tile, of a picture
// that B or a recording shows with A's display, ImageMagick's PSNR being
// the outside measure of the tiles that only a lossy coding explains.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "JpegLayerOracle.h"
#include "support/TestClientProtocol.h"

namespace two_client_session_test {

using Picture = shared_test::PpmImage;

// A rectangle of display pixels, right and bottom outside it.
struct Area {
    int left;
    int top;
    int right;
    int bottom;
};

inline bool ReadPicture(const std::string& path, Picture& picture, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return shared_test::ReadPpmImage(bytes, picture, error);
}

inline bool WritePicture(const std::string& path, const Picture& picture)
{
    return shared_test::WritePpmImage(path, picture);
}

// Dark ink strokes on light paper in cells of 8 x 12, as text shows.
inline Picture GlyphPicture(uint32_t seed, int width, int height)
{
    std::mt19937 rng(seed);
    const uint32_t paper = 0xF0F0F0u - (rng() % 4) * 0x101010u;
    const uint32_t ink = 0x101010u + (rng() % 4) * 0x200000u;
    Picture picture{width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height, paper)};
    for (int cellY = 0; cellY + 12 <= height; cellY += 12) {
        for (int cellX = 0; cellX + 8 <= width; cellX += 8) {
            if (rng() % 5 == 0) {
                continue;  // a blank between words
            }
            for (int stroke = 0; stroke < 3; ++stroke) {
                const bool across = rng() % 2 == 0;
                const int x = cellX + 1 + static_cast<int>(rng() % 6);
                const int y = cellY + 2 + static_cast<int>(rng() % 8);
                const int length = 2 + static_cast<int>(rng() % 5);
                for (int i = 0; i < length; ++i) {
                    const int px = std::min(cellX + 6, across ? x + i : x);
                    const int py = std::min(cellY + 10, across ? y : y + i);
                    picture.pixels[static_cast<size_t>(py) * width + px] = ink;
                }
            }
        }
    }
    return picture;
}

// Smooth shades and waves with a fine grain, as a photo shows.
inline Picture PhotoPicture(uint32_t seed, int width, int height)
{
    std::mt19937 rng(seed);
    int from[3];
    int slope[3];
    double phase[3];
    for (int c = 0; c < 3; ++c) {
        from[c] = static_cast<int>(rng() % 256);
        slope[c] = static_cast<int>(rng() % 256) - 128;
        phase[c] = static_cast<double>(rng() % 628) / 100.0;
    }
    Picture picture{width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t rgb = 0;
            for (int c = 0; c < 3; ++c) {
                const int grain = static_cast<int>(rng() % 5) - 2;
                const int wave = static_cast<int>(24.0 * std::sin(x / 23.0 + phase[c]) * std::cos(y / 17.0));
                const int value = from[c] + slope[c] * (x + y) / (width + height) + wave + grain;
                rgb = rgb << 8 | static_cast<uint32_t>(std::clamp(value, 0, 255));
            }
            picture.pixels[static_cast<size_t>(y) * width + x] = rgb;
        }
    }
    return picture;
}

inline uint32_t GreyLevel(uint32_t rgb)
{
    return (2 * (rgb >> 16 & 0xFF) + 4 * (rgb >> 8 & 0xFF) + (rgb & 0xFF)) >> 3;
}

// Another colour of rgb's grey level, some way off it.
inline uint32_t EqualGreyPartner(uint32_t rgb, std::mt19937& rng)
{
    const int grey = static_cast<int>(GreyLevel(rgb));
    for (int tries = 0; tries < 100000; ++tries) {
        const int red = static_cast<int>(rng() % 256);
        const int blue = static_cast<int>(rng() % 256);
        const int rest = 8 * grey - 2 * red - blue;
        const int green = (rest + 3) / 4;
        if (rest < 0 || green > 255 || green * 4 > rest + 7 || green * 4 < rest) {
            continue;
        }
        const uint32_t partner = static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 |
                                 static_cast<uint32_t>(blue);
        const int distance = std::abs(red - static_cast<int>(rgb >> 16 & 0xFF)) +
                             std::abs(green - static_cast<int>(rgb >> 8 & 0xFF)) +
                             std::abs(blue - static_cast<int>(rgb & 0xFF));
        if (GreyLevel(partner) == static_cast<uint32_t>(grey) && distance >= 96) {
            return partner;
        }
    }
    // Only near black and white has a grey level so few colours.
    return rgb;
}

// What a tile of B's picture may differ by from A's display.
struct TileRule {
    // A tile of at most this many colours is shown exactly.
    size_t exactColours;
    // The largest per-channel difference the adaptive palette's merging of
    // near colours makes.
    int mergeDistance;
    // What a tile of photo content sent through the JPEG layer alone must
    // reach.
    double lowestDb;
    // The largest per-channel difference of a pixel of a tile with a JPEG
    // part from the JPEG layer's coding of A's current tile, and of B's
    // picture from what A holds as sent.
    int jpegTolerance;
};

// What the sharing side holds as sent (dump-sent): the picture it believes
// the viewers have and the colours it coded each tile from. An empty path:
// a comparison without it.
struct SentPictures {
    std::string picture;
    std::string reference;
};

// How the tiles of one comparison fared.
struct TileTally {
    int tiles = 0;
    int exact = 0;
    int merged = 0;
    int lossy = 0;
    // Tiles with a JPEG part that the JPEG layer cannot bring to the
    // bound, shown as it codes A's current tile.
    int jpegLoss = 0;
    // Tiles with a JPEG part that the oracle's guess of the split does not
    // explain, shown as A sent them, A having coded its current tile.
    int sentCoding = 0;
    double lowestDb = 99.0;
    // The faults by kind: a palette tile beyond the merge distance, a tile
    // with a JPEG part unlike the JPEG layer of A's current tile, a photo
    // tile under the bound.
    int paletteBad = 0;
    int jpegBad = 0;
    int photoBad = 0;
    // A tile that B shows otherwise than A sent it (a fault on the way or in
    // the viewer), and one that A sent from an earlier state of its screen
    // (stale).
    int transportBad = 0;
    int staleBad = 0;
    // "x,y: why" of each tile that fails, at most a few.
    std::vector<std::string> bad;
    int badCount = 0;

    void Add(const TileTally& other)
    {
        tiles += other.tiles;
        exact += other.exact;
        merged += other.merged;
        lossy += other.lossy;
        jpegLoss += other.jpegLoss;
        sentCoding += other.sentCoding;
        transportBad += other.transportBad;
        staleBad += other.staleBad;
        paletteBad += other.paletteBad;
        jpegBad += other.jpegBad;
        photoBad += other.photoBad;
        lowestDb = std::min(lowestDb, other.lowestDb);
        badCount += other.badCount;
        for (const std::string& line : other.bad) {
            if (bad.size() < 8) {
                bad.push_back(line);
            }
        }
    }
    std::string Summary() const
    {
        char text[400];
        std::snprintf(text, sizeof(text),
                      "%d tiles: %d exact, %d within the merge distance, %d lossy (lowest %.1f dB), %d as the JPEG layer "
                      "codes A's tile, %d as A coded and sent its current tile, %d bad (%d palette, %d unlike the JPEG "
                      "layer, %d photo under the bound, %d unlike what A sent, %d stale)",
                      tiles, exact, merged, lossy, lossy ? lowestDb : 0.0, jpegLoss, sentCoding, badCount, paletteBad,
                      jpegBad, photoBad, transportBad, staleBad);
        return text;
    }
};

// The tiles of the 16-pixel grid that meet area, of seen (a picture file)
// against expected (A's display dump, of the same size). ImageMagick's
// compare measures the PSNR of every tile beyond the merge distance. With
// what A holds as sent, every tile of seen is also held to it, and A's
// reference of it to A's display.
inline TileTally CompareTiles(const std::string& expectedPath, const std::string& seenPath, const Area& area,
                              const TileRule& rule, std::string& error, const SentPictures& sentPaths = {})
{
    TileTally tally;
    Picture expected;
    Picture seen;
    Picture sent;
    Picture reference;
    const bool withSent = !sentPaths.picture.empty();
    const bool withReference = !sentPaths.reference.empty();
    if (!ReadPicture(expectedPath, expected, error) || !ReadPicture(seenPath, seen, error) ||
        (withSent && !ReadPicture(sentPaths.picture, sent, error)) ||
        (withReference && !ReadPicture(sentPaths.reference, reference, error))) {
        tally.badCount = 1;
        return tally;
    }
    for (const Picture* other : {&seen, withSent ? &sent : &seen, withReference ? &reference : &seen}) {
        if (expected.width != other->width || expected.height != other->height) {
            error = "the pictures are " + std::to_string(expected.width) + "x" + std::to_string(expected.height) +
                    " and " + std::to_string(other->width) + "x" + std::to_string(other->height);
            tally.badCount = 1;
            return tally;
        }
    }
    struct Lossy {
        int x;
        int y;
        int w;
        int h;
    };
    std::vector<Lossy> lossy;
    const auto note = [&tally](int x, int y, const std::string& why) {
        ++tally.badCount;
        if (tally.bad.size() < 8) {
            tally.bad.push_back(std::to_string(x) + "," + std::to_string(y) + ": " + why);
        }
    };
    for (int y = area.top / 16 * 16; y < std::min(area.bottom, expected.height); y += 16) {
        for (int x = area.left / 16 * 16; x < std::min(area.right, expected.width); x += 16) {
            const int w = std::min(16, expected.width - x);
            const int h = std::min(16, expected.height - y);
            std::set<uint32_t> colours;
            int largest = 0;
            double squares = 0;
            int offSent = 0;
            bool stale = false;
            for (int j = y; j < y + h; ++j) {
                for (int i = x; i < x + w; ++i) {
                    const size_t at = static_cast<size_t>(j) * expected.width + i;
                    const uint32_t a = expected.pixels[at];
                    const uint32_t b = seen.pixels[at];
                    colours.insert(a);
                    stale = stale || (withReference && reference.pixels[at] != a);
                    if (withSent) {
                        for (int shift : {16, 8, 0}) {
                            offSent = std::max(offSent, std::abs(static_cast<int>(sent.pixels[at] >> shift & 0xFF) -
                                                                 static_cast<int>(b >> shift & 0xFF)));
                        }
                    }
                    for (int shift : {16, 8, 0}) {
                        const int difference =
                            std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF));
                        largest = std::max(largest, difference);
                        squares += static_cast<double>(difference) * difference;
                    }
                }
            }
            // Far below the bound by our own count: no need to ask
            // ImageMagick, which settles the tiles near or above it.
            const double ownDb = 10.0 * std::log10(255.0 * 255.0 * 3 * w * h / std::max(squares, 1e-9));
            ++tally.tiles;
            if (offSent > rule.jpegTolerance) {
                ++tally.transportBad;
                note(x, y, "B shows other than A sent, off by up to " + std::to_string(offSent));
                continue;
            }
            if (stale) {
                ++tally.staleBad;
                note(x, y, "A sent an earlier state of the tile (off A's display by up to " + std::to_string(largest) +
                               ")");
                continue;
            }
            if (largest == 0) {
                ++tally.exact;
                continue;
            }
            if (colours.size() <= rule.exactColours) {
                ++tally.paletteBad;
                note(x, y, std::to_string(colours.size()) + " colours, off by up to " + std::to_string(largest));
                continue;
            }
            if (largest <= rule.mergeDistance) {
                ++tally.merged;
                continue;
            }
            // Beyond the merge distance: only the JPEG layer's loss on A's
            // current tile explains that.
            const uint32_t* tileA = &expected.pixels[static_cast<size_t>(y) * expected.width + x];
            const uint32_t* tileB = &seen.pixels[static_cast<size_t>(y) * seen.width + x];
            const std::vector<uint32_t> oracle =
                JpegLayerOracle(tileA, expected.width, tileB, seen.width, rule.mergeDistance, w, h);
            if (oracle.empty()) {
                ++tally.paletteBad;
                note(x, y, std::to_string(colours.size()) + " colours without a JPEG part, off by up to " +
                               std::to_string(largest));
                continue;
            }
            int unlike = 0;
            double oracleSquares = 0;
            for (int n = 0; n < 256; ++n) {
                if (n % 16 >= w || n / 16 >= h) {
                    continue;
                }
                const uint32_t a = tileA[static_cast<size_t>(n / 16) * expected.width + n % 16];
                const uint32_t b = tileB[static_cast<size_t>(n / 16) * seen.width + n % 16];
                const uint32_t f = oracle[static_cast<size_t>(n)];
                for (int shift : {16, 8, 0}) {
                    const int loss = std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(f >> shift & 0xFF));
                    oracleSquares += static_cast<double>(loss) * loss;
                    unlike = std::max(unlike, std::abs(static_cast<int>(f >> shift & 0xFF) -
                                                       static_cast<int>(b >> shift & 0xFF)));
                }
            }
            if (unlike > rule.jpegTolerance && withSent) {
                // B shows what A sent, coded from A's current tile: the
                // oracle only guessed the classifier's split wrongly.
                ++tally.sentCoding;
                continue;
            }
            if (unlike > rule.jpegTolerance) {
                ++tally.jpegBad;
                note(x, y, "PSNR " + std::to_string(ownDb) + " dB by the test's own count, off the JPEG layer's loss by " +
                               std::to_string(unlike));
                continue;
            }
            // What the JPEG layer itself makes of the tile: at or above the
            // bound the tile is photo content, which ImageMagick measures.
            const double oracleDb = 10.0 * std::log10(255.0 * 255.0 * 3 * w * h / std::max(oracleSquares, 1e-9));
            if (oracleDb < rule.lowestDb) {
                ++tally.jpegLoss;
            } else if (ownDb < rule.lowestDb - 1.0) {
                ++tally.photoBad;
                note(x, y, "PSNR " + std::to_string(ownDb) + " dB by the test's own count");
            } else {
                lossy.push_back({x, y, w, h});
            }
        }
    }
    if (lossy.empty()) {
        return tally;
    }
    std::string script;
    for (const Lossy& tile : lossy) {
        const std::string crop = "[" + std::to_string(tile.w) + "x" + std::to_string(tile.h) + "+" +
                                 std::to_string(tile.x) + "+" + std::to_string(tile.y) + "]";
        script += "compare -metric PSNR '" + expectedPath + crop + "' '" + seenPath + crop + "' null: 2>&1; echo; ";
    }
    FILE* pipe = ::popen(("timeout 120 sh -c \"" + script + "\"").c_str(), "r");
    std::string output;
    if (pipe) {
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
            output.append(chunk, n);
        }
        ::pclose(pipe);
    }
    std::istringstream lines(output);
    for (const Lossy& tile : lossy) {
        std::string line;
        std::getline(lines, line);
        char* end = nullptr;
        const double db = std::strtod(line.c_str(), &end);
        if (end == line.c_str()) {
            note(tile.x, tile.y, "compare said: " + line);
        } else if (db < rule.lowestDb) {
            ++tally.photoBad;
            note(tile.x, tile.y, "PSNR " + line + " dB");
        } else {
            ++tally.lossy;
            tally.lowestDb = std::min(tally.lowestDb, db);
        }
    }
    return tally;
}

}  // namespace two_client_session_test
