#pragma once

// Shared pieces of the SWF writer tests: a root stream in memory, byte
// views, zlib's inflate of a movie body and the SWF tag walk.

#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <random>

#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/PaletteBasedTile.h"
#include "bitmap_compression/TrueColorTile.h"
#include "ExternalTool.h"
#include "flash/SwfActionEncoder.h"
#include "flash/SwfBinaryData.h"
#include "flash/SwfMovieClip.h"
#include "flash/SwfStreamInterface.h"
#include "flash/SwfTileShape.h"
#include "mem/BitArray.h"
#include "mem/ByteVector.h"
#include "mem/MemoryAtomList.h"

namespace flash::test {

using Bytes = std::vector<uint8_t>;

using hx::mem::test::BytesOf;

inline hx::mem::MemoryAtomList ListOf(const Bytes& bytes)
{
    hx::mem::MemoryAtomList list;
    list.push_back(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return list;
}

// The root of a stream chain in memory: what the movie hands on stays in
// the output list.
class MemoryRoot : public SwfStreamInterface {
public:
    MemoryRoot() { Create(-1); }
    Bytes Written() const
    {
        hx::mem::MemoryAtomList all;
        CopyCollected(all);
        return BytesOf(all);
    }
};

inline uint32_t U32At(const Bytes& bytes, size_t at)
{
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

inline uint16_t U16At(const Bytes& bytes, size_t at)
{
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// zlib's inflate of a complete stream, trailer checked; nothing when the
// stream is damaged or does not end.
inline std::optional<Bytes> Inflate(const uint8_t* data, size_t n)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        return std::nullopt;
    }
    Bytes out;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(n);
    int result = Z_OK;
    uint8_t chunk[65536];
    while (result == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        result = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        if (result == Z_BUF_ERROR && z.avail_in == 0) {
            break;
        }
    }
    inflateEnd(&z);
    if (result != Z_STREAM_END) {
        return std::nullopt;
    }
    return out;
}

// An uncompressed movie: the header bytes as they are, a compressed one
// with its body inflated; nothing when it does not inflate.
inline std::optional<Bytes> Uncompressed(const Bytes& movie)
{
    if (movie.size() < 8) {
        return std::nullopt;
    }
    if (movie[0] == 'F') {
        return movie;
    }
    std::optional<Bytes> body = Inflate(movie.data() + 8, movie.size() - 8);
    if (!body) {
        return std::nullopt;
    }
    Bytes out(movie.begin(), movie.begin() + 8);
    out.insert(out.end(), body->begin(), body->end());
    return out;
}

struct Tag {
    int code;
    size_t headerAt;  // offset of the record header
    size_t bodyAt;
    uint32_t length;
    bool longForm;
};

// The tags of an uncompressed movie, after its frame header; empty when a
// tag runs past the end.
inline std::vector<Tag> Tags(const Bytes& movie)
{
    std::vector<Tag> tags;
    if (movie.size() < 9) {
        return tags;
    }
    const int nbits = movie[8] >> 3;
    size_t at = 8 + static_cast<size_t>((5 + 4 * nbits + 7) / 8) + 4;
    while (at + 2 <= movie.size()) {
        const uint16_t word = U16At(movie, at);
        Tag tag{word >> 6, at, at + 2, word & 63u, false};
        if (tag.length == 63) {
            if (at + 6 > movie.size()) {
                return {};
            }
            tag.length = U32At(movie, at + 2);
            tag.bodyAt = at + 6;
            tag.longForm = true;
        }
        if (tag.bodyAt + tag.length > movie.size()) {
            return {};
        }
        tags.push_back(tag);
        at = tag.bodyAt + tag.length;
        if (tag.code == 0) {
            break;
        }
    }
    return tags;
}

namespace bmp = service_layer::bmp_processing;

// A palette layer of random tiles of up to 16 colours, with the pixel
// indices and colours the bitmap should show.
struct PaletteModel {
    explicit PaletteModel(const hx::Point& tiles) : size(tiles), bitmap(tiles), palette(255)
    {
        indices.resize(static_cast<size_t>(tiles.x) * 16 * static_cast<size_t>(tiles.y) * 16);
        for (uint32_t i = 0; i < 255; ++i) {
            palette[i] = (i * 0x9E3779B1u) & 0x00FFFFFFu;
        }
    }
    // Fills tile (x, y) with indices below limit; empty leaves no tile.
    void Fill(int x, int y, std::mt19937& rng, int limit, bool empty = false)
    {
        if (empty) {
            return;
        }
        std::vector<uint8_t> choices;
        const int distinct = 1 + static_cast<int>(rng() % 16);
        while (static_cast<int>(choices.size()) < distinct) {
            choices.push_back(static_cast<uint8_t>(rng() % static_cast<uint32_t>(limit)));
        }
        std::vector<uint8_t> pixels(256);
        // runs, as screen text and drawings have them
        for (size_t n = 0; n < 256;) {
            const uint8_t index = choices[rng() % choices.size()];
            for (size_t run = 1 + rng() % 20; run > 0 && n < 256; --run, ++n) {
                pixels[n] = index;
            }
        }
        bmp::TilePtr tile(bmp::MicroTile::Create(bmp::SIXTEEN_COLOR_GROUP));
        hx::mem::MemoryAtomList wire;
        wire.push_back(pixels.data(), 256);
        EXPECT_EQ(static_cast<bmp::PaletteBasedTile&>(*tile).Deserialize(wire, palette), hx::NoError);
        bitmap.SetTile(hx::Point(x, y), bmp::PALETTE_LAYER, std::move(tile));
        for (int n = 0; n < 256; ++n) {
            indices[Pixel(x * 16 + n % 16, y * 16 + n / 16)] = pixels[static_cast<size_t>(n)];
        }
        present.push_back(hx::Point(x, y));
    }
    size_t Pixel(int px, int py) const
    {
        return static_cast<size_t>(py) * static_cast<size_t>(size.x) * 16 + static_cast<size_t>(px);
    }
    bool Present(int x, int y) const
    {
        for (const hx::Point& p : present) {
            if (p.x == x && p.y == y) {
                return true;
            }
        }
        return false;
    }
    static bool InMask(const hx::BitArray& mask, int x, int y)
    {
        return x < mask.width() && y < mask.height() && mask.Test(x, y);
    }
    // The index rows of rect as the writer must produce them.
    Bytes Rows(const hx::Rect& rect, const hx::BitArray& mask) const
    {
        Bytes rows;
        for (int py = rect.top * 16; py < rect.bottom * 16; ++py) {
            for (int px = rect.left * 16; px < rect.right * 16; ++px) {
                const int x = px / 16;
                const int y = py / 16;
                rows.push_back(!InMask(mask, x, y) ? 254 : Present(x, y) ? indices[Pixel(px, py)] : 253);
            }
        }
        return rows;
    }
    // The colour table in SWF order (red, green, blue, alpha), entries 0 to
    // the highest index the rows use; the pixels of the markers' entries
    // show as black, the playable movies' background.
    Bytes Table(const hx::Rect& rect, const hx::BitArray& mask) const
    {
        std::vector<uint32_t> table(255, 0);
        table[253] = 0xFF55FF;
        table[254] = 0xFF56FF;
        int highest = 0;
        for (const uint8_t index : Rows(rect, mask)) {
            highest = std::max<int>(highest, index);
            if (index < 253) {
                table[index] = palette[index];
            }
        }
        Bytes out;
        for (int i = 0; i <= highest; ++i) {
            const uint32_t c = table[static_cast<size_t>(i)];
            // the markers' entries are transparent
            out.insert(out.end(), i >= 253 ? std::initializer_list<uint8_t>{0, 0, 0, 0}
                                           : std::initializer_list<uint8_t>{static_cast<uint8_t>(c >> 16),
                                                                            static_cast<uint8_t>(c >> 8),
                                                                            static_cast<uint8_t>(c),
                                                                            static_cast<uint8_t>(255 - (c >> 24))});
        }
        return out;
    }
    // The rectangle's pixels as 24-bit rows.
    Bytes Rgb(const hx::Rect& rect, const hx::BitArray& mask) const
    {
        const Bytes table = Table(rect, mask);
        Bytes rgb;
        for (const uint8_t index : Rows(rect, mask)) {
            rgb.insert(rgb.end(), table.begin() + index * 4, table.begin() + index * 4 + 3);
        }
        return rgb;
    }

    hx::Point size;
    bmp::LayeredBitmapEx bitmap;
    std::vector<uint32_t> palette;
    std::vector<uint8_t> indices;
    std::vector<hx::Point> present;
};

// A mask of the given size with every bit set, or none.
inline hx::BitArray MaskOf(const hx::Point& size, bool set)
{
    hx::BitArray mask;
    mask.Resize(size, false, nullptr);
    if (set) {
        mask.Set(hx::Rect(0, 0, size.x, size.y));
    }
    return mask;
}

// Smooth random true-colour tiles over rect, moved into the DCT layer.
inline void FillDct(bmp::LayeredBitmapEx& bitmap, const hx::Rect& rect, std::mt19937& rng)
{
    for (int y = rect.top; y < rect.bottom; ++y) {
        for (int x = rect.left; x < rect.right; ++x) {
            uint32_t pixels[256];
            const uint32_t base = rng();
            for (int n = 0; n < 256; ++n) {
                const uint32_t px = static_cast<uint32_t>(x * 16 + n % 16);
                const uint32_t py = static_cast<uint32_t>(y * 16 + n / 16);
                pixels[n] = ((base + px * 3) & 0xFF) << 16 | (((base >> 8) + py * 5) & 0xFF) << 8 |
                            (((base >> 16) + px + py) & 0xFF);
            }
            bmp::TilePtr tile(bmp::MicroTile::Create(bmp::TRUE_COLOR_GROUP));
            tile->CopyIn(pixels, 16, bmp::MicroTile::Mask::g_allSet);
            bitmap.SetTile(hx::Point(x, y), bmp::TRUE_COLOR_LAYER, std::move(tile));
        }
    }
    EXPECT_TRUE(bitmap.TranscodeTrueColor2Jpeg(rect, false));
    for (int y = rect.top; y < rect.bottom; ++y) {
        for (int x = rect.left; x < rect.right; ++x) {
            bitmap.SetTile(hx::Point(x, y), bmp::TRUE_COLOR_LAYER, nullptr);
        }
    }
}

// The oracles' folder (scripts/setup.sh installs its npm packages).
inline std::string OracleDir()
{
    return std::string(HX_TEST_DATA_DIR) + "/flash_oracle";
}

inline bool FileExists(const std::string& path)
{
    return ::access(path.c_str(), R_OK) == 0;
}

// Output and exit status of a shell command, standard error included.
inline std::pair<int, std::string> RunShell(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        return {-1, out};
    }
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
        out.append(chunk, n);
    }
    return {::pclose(pipe), out};
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

inline void AppendShowFrame(SwfStreamInterface& stream)
{
    PutTagHeader(stream.TagScratch(), kTagShowFrame, 0);
    stream.AppendTag();
}

// The outer movie of a recording as the recorder builds it: a compressed
// movie with a streamed binary (a sub-movie inside), buffered binaries, the
// setup code and the symbol classes. Lengths of the bound binaries by the
// index of their RawBytes class.
struct OuterMovie {
    Bytes movie;
    std::map<int, uint32_t> lengths;
};

inline OuterMovie BuildOuterMovie(std::mt19937& rng)
{
    MemoryRoot root;
    SwfMovieClip outer;
    outer.Create(root, 9, 12, 6, true, true, false, true, true, hx::Point(320, 240), 0x91A7B2, true);
    SwfActionEncoder encoder;
    OuterMovie out;
    SwfBinaryData movieData;
    movieData.Create(outer, -1, true);
    SwfBinaryData xml;
    xml.Create(outer, -1, false);
    const std::string text = "<recording><frame n=\"1\"/></recording>";
    xml.AppendContent(text.data(), static_cast<int>(text.size()));
    {
        SwfMovieClip sub;
        sub.Create(movieData, 9, 12, -1, false, true, false, true, true, hx::Point(320, 240), 0x91A7B2, false);
        PaletteModel model(hx::Point(4, 3));
        for (int n = 0; n < 12; ++n) {
            model.Fill(n % 4, n / 4, rng, 200);
        }
        std::string name;
        PlaceTileBitmap(sub, model.bitmap, hx::Rect(0, 0, 4, 3), bmp::PALETTE_LAYER, MaskOf(model.size, true), name);
        AppendShowFrame(sub);
        sub.Close();
    }
    encoder.LinkByteArray("flash_player_bootcamp_RawBytes1", movieData.GetCharacterId());
    movieData.Close();
    out.lengths[1] = movieData.GetRunningTotal() - SwfBinaryData::kHeaderSize;
    for (const int index : {2, 4}) {
        SwfBinaryData blob;
        blob.Create(outer, -1, false);
        Bytes data(index == 2 ? 70000 : 300);
        for (uint8_t& b : data) {
            b = static_cast<uint8_t>(rng());
        }
        blob.AppendContent(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()));
        encoder.LinkByteArray("flash_player_bootcamp_RawBytes" + std::to_string(index), blob.GetCharacterId());
        blob.Close();
        out.lengths[index] = static_cast<uint32_t>(data.size());
    }
    xml.Close();
    encoder.LinkByteArray("flash_player_bootcamp_RawBytes0", xml.GetCharacterId());
    out.lengths[0] = static_cast<uint32_t>(text.size());
    out.lengths[3] = 0;  // no metadata: its class stays unbound
    encoder.EncodeSetupCommand(outer);
    encoder.EncodeSymbolLinks(outer);
    AppendShowFrame(outer);
    EXPECT_EQ(outer.Close(), hx::NoError);
    out.movie = root.Written();
    return out;
}

// A movie of the frame size that runs the setup code and shows what the
// caller places on it.
template <class Place>
Bytes BuildPlayableMovie(const hx::Point& frame, int level, Place place)
{
    MemoryRoot root;
    SwfMovieClip clip;
    clip.Create(root, 10, 12, level, false, true, false, true, true, frame, 0x000000, true);
    SwfActionEncoder encoder;
    encoder.EncodeSetupCommand(clip);
    encoder.EncodeSymbolLinks(clip);
    place(clip);
    AppendShowFrame(clip);
    EXPECT_EQ(clip.Close(), hx::NoError);
    return root.Written();
}

}  // namespace flash::test
