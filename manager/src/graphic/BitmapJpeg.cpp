#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "FullLog.h"
#include "graphic/Bitmap.h"
#include "graphic/BitmapFileHeader.h"
#include "graphic/JpegFileAdapters.h"

namespace hx {

namespace {

// Coefficient buffers of progressive images: enough for 8192 x 8192 pixels
// with subsampled colour (a 4K screen needs a fifth); larger ones are refused
// instead of allocated.
constexpr long kMaxDecoderMemory = 256L << 20;
// Decoded straight into the pixels: blue, green, red, then a fourth byte, in
// memory order.
constexpr J_COLOR_SPACE kPixelOrder = std::endian::native == std::endian::little ? JCS_EXT_BGRX : JCS_EXT_XRGB;
// Progressive files with more scans only cost time.
constexpr int kMaxScans = 500;
// The work a file may cause is bounded by its size. Pictures of one colour,
// the densest that common encoders make, hold up to about 340 pixels per
// byte; files that claim more are refused before anything is allocated.
constexpr uint64_t kMaxPixelsPerByte = 512;
// Files of several scans are taken in scan by scan, each scan passing over
// every block of its components; common encoders pass over the blocks about
// six times.
constexpr uint64_t kMaxScanPasses = 16;

// libjpeg's own error manager ends the process on corrupt data; this one
// returns to the call that set the jump.
struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    // The jump came from a warning about the data.
    bool damaged;
};

[[noreturn]] void OnFatalError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

// libjpeg goes on past damaged or missing data with pixels of its own
// making, after as much work as the frame header claims: its warnings end
// the load instead, and the load logs once at its end. Notes on unknown
// header versions are no damage.
void OnMessage(j_common_ptr cinfo, int level)
{
    const int code = cinfo->err->msg_code;
    if (level < 0 && code != JWRN_JFIF_MAJOR && code != JWRN_ADOBE_XFORM) {
        reinterpret_cast<JpegErrorManager*>(cinfo->err)->damaged = true;
        (*cinfo->err->error_exit)(cinfo);
    }
}

void InstallErrorManager(j_common_ptr cinfo, JpegErrorManager& err)
{
    cinfo->err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnFatalError;
    err.pub.emit_message = OnMessage;
}

std::string LibraryMessage(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX] = {0};
    (*cinfo->err->format_message)(cinfo, text);
    return text;
}

struct JpegLoad;

// The progress record through which the decoder reports each pass.
struct ScanLimit {
    jpeg_progress_mgr manager;
    JpegLoad* load;
};

// Everything a load keeps across libjpeg's jump lives here, in the frame
// of the caller of DecodeJpeg.
struct JpegLoad {
    jpeg_decompress_struct cinfo{};
    JpegErrorManager err{};
    ScanLimit progress{};
    HxIFileAdapter source{};
    bool created = false;
    const char* fault = nullptr;
    // Blocks that the scans of a multi-scan file may still pass over;
    // counted while jpeg_start_decompress takes them in.
    bool takingScans = false;
    uint64_t blockVisitsLeft = 0;
    std::unique_ptr<uint32_t[]> pixels;
    size_t capacityRows = 0;
};

// Blocks of the image, all components.
uint64_t Blocks(const jpeg_decompress_struct& c)
{
    uint64_t blocks = 0;
    for (int i = 0; i < c.num_components; ++i) {
        blocks += uint64_t{c.comp_info[i].width_in_blocks} * c.comp_info[i].height_in_blocks;
    }
    return blocks;
}

// Called before each step of the decoder. While a multi-scan file is taken
// in, a step decodes one row of blocks of the current scan's components.
void CheckProgress(j_common_ptr cinfo)
{
    JpegLoad* load = reinterpret_cast<ScanLimit*>(cinfo->progress)->load;
    const jpeg_decompress_struct& c = load->cinfo;
    if (c.input_scan_number > kMaxScans) {
        load->fault = "too many scans";
        (*cinfo->err->error_exit)(cinfo);
    }
    if (!load->takingScans) {
        return;
    }
    uint64_t visits = 0;
    for (int i = 0; i < c.comps_in_scan; ++i) {
        visits += uint64_t{c.cur_comp_info[i]->width_in_blocks} * c.cur_comp_info[i]->v_samp_factor;
    }
    if (visits > load->blockVisitsLeft) {
        load->fault = "scans pass over the image too often";
        (*cinfo->err->error_exit)(cinfo);
    }
    load->blockVisitsLeft -= visits;
}

// Grows the pixel buffer to hold rows, doubling, so that a file which ends
// early never costs the memory of the size it announced. Images of up to
// 4M pixels take their buffer in one piece.
void Reserve(JpegLoad& d, size_t width, size_t height, size_t rows)
{
    if (rows <= d.capacityRows) {
        return;
    }
    size_t capacity = std::max<size_t>(d.capacityRows * 2, std::max<size_t>(1, (1u << 22) / width));
    capacity = std::min(std::max(capacity, rows), height);
    std::unique_ptr<uint32_t[]> grown(new uint32_t[capacity * width]);
    if (d.pixels) {
        std::memcpy(grown.get(), d.pixels.get(), d.capacityRows * width * 4);
    }
    d.pixels = std::move(grown);
    d.capacityRows = capacity;
}

// Only plain values live in this frame: libjpeg leaves it by longjmp.
bool DecodeJpeg(JpegLoad& d, io::File& file, uint64_t fileBytes)
{
    InstallErrorManager(reinterpret_cast<j_common_ptr>(&d.cinfo), d.err);
    if (setjmp(d.err.jump)) {
        return false;
    }
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    d.cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
    d.progress.manager.progress_monitor = CheckProgress;
    d.progress.load = &d;
    d.cinfo.progress = &d.progress.manager;
    d.source.Attach(d.cinfo, file);
    jpeg_read_header(&d.cinfo, TRUE);
    if (d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK) {
        d.fault = "CMYK images are not supported";
        return false;
    }
    if (d.cinfo.image_width > kMaxDimension || d.cinfo.image_height > kMaxDimension) {
        d.fault = "dimensions out of range";
        return false;
    }
    if (uint64_t{d.cinfo.image_width} * d.cinfo.image_height > kMaxPixelsPerByte * fileBytes) {
        d.fault = "more pixels than the file's size can hold";
        return false;
    }
    d.cinfo.out_color_space = kPixelOrder;
    d.blockVisitsLeft = kMaxScanPasses * Blocks(d.cinfo);
    d.takingScans = true;
    jpeg_start_decompress(&d.cinfo);
    d.takingScans = false;
    if (d.cinfo.output_components != 4) {
        d.fault = "not four bytes per pixel";
        return false;
    }
    const size_t width = d.cinfo.output_width;
    const size_t height = d.cinfo.output_height;
    while (d.cinfo.output_scanline < height) {
        const size_t y = d.cinfo.output_scanline;
        Reserve(d, width, height, y + 1);
        uint32_t* row = d.pixels.get() + y * width;
        JSAMPROW rows[1] = {reinterpret_cast<JSAMPLE*>(row)};
        if (jpeg_read_scanlines(&d.cinfo, rows, 1) != 1) {
            d.fault = "decoder stopped";
            return false;
        }
        // libjpeg fills the fourth byte with 255; ours is transparency.
        for (size_t x = 0; x < width; ++x) {
            row[x] &= 0x00FFFFFFu;
        }
    }
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

struct JpegSave {
    jpeg_compress_struct cinfo{};
    JpegErrorManager err{};
    HxOFileAdapter destination{};
    bool created = false;
    std::vector<JSAMPLE> row;
};

bool EncodeJpeg(JpegSave& d, io::File& file, const Bitmap& bitmap)
{
    InstallErrorManager(reinterpret_cast<j_common_ptr>(&d.cinfo), d.err);
    if (setjmp(d.err.jump)) {
        return false;
    }
    jpeg_create_compress(&d.cinfo);
    d.created = true;
    d.destination.Attach(d.cinfo, file);
    const size_t width = bitmap.IsEmpty() ? 0 : static_cast<size_t>(bitmap.Width());
    const size_t height = bitmap.IsEmpty() ? 0 : static_cast<size_t>(bitmap.Height());
    d.cinfo.image_width = static_cast<JDIMENSION>(width);
    d.cinfo.image_height = static_cast<JDIMENSION>(height);
    d.cinfo.input_components = 3;
    d.cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&d.cinfo);
    jpeg_start_compress(&d.cinfo, TRUE);
    d.row.resize(width * 3);
    for (size_t y = 0; y < height; ++y) {
        const uint32_t* from = bitmap.m_pixels + y * width;
        for (size_t x = 0; x < width; ++x) {
            d.row[3 * x] = static_cast<JSAMPLE>(from[x] >> 16);
            d.row[3 * x + 1] = static_cast<JSAMPLE>(from[x] >> 8);
            d.row[3 * x + 2] = static_cast<JSAMPLE>(from[x]);
        }
        JSAMPROW row = d.row.data();
        jpeg_write_scanlines(&d.cinfo, &row, 1);
        if (d.destination.error) {
            return false;
        }
    }
    jpeg_finish_compress(&d.cinfo);
    return true;
}

}  // namespace

void HxIFileAdapter::Attach(jpeg_decompress_struct& cinfo, io::File& f)
{
    manager.init_source = loader_init_source;
    manager.fill_input_buffer = loader_fill_input_buffer;
    manager.skip_input_data = loader_skip_input_data;
    manager.resync_to_restart = loader_resync_to_restart;
    manager.term_source = loader_term_source;
    manager.next_input_byte = nullptr;
    manager.bytes_in_buffer = 0;
    buffer = storage;
    file = &f;
    cinfo.src = &manager;
}

void HxIFileAdapter::loader_init_source(jpeg_decompress_struct* cinfo)
{
    auto* self = reinterpret_cast<HxIFileAdapter*>(cinfo->src);
    self->manager.next_input_byte = self->buffer;
    self->manager.bytes_in_buffer = 0;
}

boolean HxIFileAdapter::loader_fill_input_buffer(jpeg_decompress_struct* cinfo)
{
    auto* self = reinterpret_cast<HxIFileAdapter*>(cinfo->src);
    size_t n = self->file->Read(self->buffer, kBufferSize);
    if (n == 0) {
        // As libjpeg's own source: an end-of-image marker for the decoder,
        // which needs at least one byte, and a warning, which fails the load.
        self->buffer[0] = 0xFF;
        self->buffer[1] = JPEG_EOI;
        n = 2;
        WARNMS(cinfo, JWRN_JPEG_EOF);
    }
    self->manager.next_input_byte = self->buffer;
    self->manager.bytes_in_buffer = n;
    return TRUE;
}

void HxIFileAdapter::loader_skip_input_data(jpeg_decompress_struct* cinfo, long count)
{
    auto* self = reinterpret_cast<HxIFileAdapter*>(cinfo->src);
    if (count <= 0) {
        return;
    }
    size_t rest = static_cast<size_t>(count);
    while (rest > self->manager.bytes_in_buffer) {
        // at the end of the file the refill fails the load
        rest -= self->manager.bytes_in_buffer;
        loader_fill_input_buffer(cinfo);
    }
    self->manager.next_input_byte += rest;
    self->manager.bytes_in_buffer -= rest;
}

boolean HxIFileAdapter::loader_resync_to_restart(jpeg_decompress_struct* cinfo, int desired)
{
    // The decoder lost its place in the data: a warning, which fails the load.
    WARNMS2(cinfo, JWRN_MUST_RESYNC, cinfo->unread_marker, desired);
    return TRUE;
}

void HxIFileAdapter::loader_term_source(jpeg_decompress_struct*) {}

void HxOFileAdapter::Attach(jpeg_compress_struct& cinfo, io::File& f)
{
    manager.init_destination = saver_init_destination;
    manager.empty_output_buffer = saver_empty_output_buffer;
    manager.term_destination = saver_term_destination;
    buffer = storage;
    file = &f;
    error = false;
    cinfo.dest = &manager;
}

void HxOFileAdapter::saver_init_destination(jpeg_compress_struct* cinfo)
{
    auto* self = reinterpret_cast<HxOFileAdapter*>(cinfo->dest);
    self->manager.next_output_byte = self->buffer;
    self->manager.free_in_buffer = kBufferSize;
}

boolean HxOFileAdapter::saver_empty_output_buffer(jpeg_compress_struct* cinfo)
{
    auto* self = reinterpret_cast<HxOFileAdapter*>(cinfo->dest);
    if (self->file->Write(self->buffer, kBufferSize) == 0) {
        self->error = true;
    }
    self->manager.next_output_byte = self->buffer;
    self->manager.free_in_buffer = kBufferSize;
    return TRUE;
}

void HxOFileAdapter::saver_term_destination(jpeg_compress_struct* cinfo)
{
    auto* self = reinterpret_cast<HxOFileAdapter*>(cinfo->dest);
    const size_t n = kBufferSize - self->manager.free_in_buffer;
    // A short last write would otherwise pass as a complete file.
    if (self->file->Write(self->buffer, n) != n) {
        self->error = true;
    }
}

ErrorID Bitmap::LoadJPGFile(const std::string& path)
{
    io::File file;
    if (!file.Open(path, "rb")) {
        return hx_CouldNotOpenFile;
    }
    threading::BasicLock<> lock(*this);
    JpegLoad d;
    // A length the file cannot tell leaves no room for pixels.
    const bool ok = DecodeJpeg(d, file, static_cast<uint64_t>(std::max(file.Length(), 0)));
    if (!ok) {
        const std::string reason = d.fault ? d.fault : LibraryMessage(reinterpret_cast<j_common_ptr>(&d.cinfo));
        FullLog(LogError) << HX_LOG_POS << "jpg file '" << path
                          << (d.err.damaged ? "': Error during jpg loading, dying: " : "': ") << reason;
    }
    if (d.created) {
        jpeg_destroy_decompress(&d.cinfo);
    }
    if (!ok) {
        return hx_CouldNotReadFile;
    }
    InitWithPixels(d.pixels.release(), static_cast<int>(d.cinfo.output_width),
                   static_cast<int>(d.cinfo.output_height));
    m_hasTransparencyChannel = false;
    return NoError;
}

ErrorID Bitmap::SaveJPGFile(const std::string& path) const
{
    threading::BasicLock<> lock(*this);
    io::File file;
    if (!file.Open(path, "wb")) {
        return hx_CouldNotWriteFile;
    }
    JpegSave d;
    const bool ok = EncodeJpeg(d, file, *this);
    std::string reason;
    if (!ok && !d.destination.error) {
        reason = LibraryMessage(reinterpret_cast<j_common_ptr>(&d.cinfo));
    }
    if (d.created) {
        jpeg_destroy_compress(&d.cinfo);
    }
    const bool closed = file.Close();
    if (!ok || d.destination.error || !closed) {
        FullLog(LogError) << HX_LOG_POS << "Error during jpeg writing.. " << reason;
        return hx_CouldNotWriteFile;
    }
    return NoError;
}

}  // namespace hx
