#include "bitmap_compression/JpegCoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "FullLog.h"
#include "bitmap_compression/JpegDecoderEx.h"
#include "bitmap_compression/JpegEncoderEx.h"
#include "mem/MemoryAtomList.h"

// The entropy coder's and decoder's method tables, where TransformStrip and
// RenderStrip put their own steps; the library's helper macros stay out of
// the other sources.
#include <jpegint.h>
#undef MAX
#undef MIN
#undef LEFT_SHIFT
#undef RIGHT_SHIFT
#undef SHIFT_TEMPS

static_assert(std::endian::native == std::endian::little, "the work buffer's words are read as blue, green, red bytes");

namespace service_layer::bmp_processing {

constinit LayeredBitmapEx::JpegCoder LayeredBitmapEx::gSharedCoder;

namespace {

constexpr int kQuality = 40;
// The largest magnitudes that the baseline tables code: AC values of 10
// bits, DC differences of 11.
constexpr int kLargestAc = 1023;
constexpr int kLargestDcDifference = 2047;
constexpr auto kLargestMagnitude = [] {
    std::array<int32_t, DCTSIZE2> largest{};
    largest.fill(kLargestAc);
    largest[0] = INT32_MAX;
    return largest;
}();

// Blocks of a component along one side, rounded up as the library does.
JDIMENSION BlocksFor(JDIMENSION pixels, int sampling, int maxSampling)
{
    const uint64_t numerator = uint64_t{pixels} * static_cast<uint64_t>(sampling);
    const uint64_t denominator = static_cast<uint64_t>(maxSampling) * DCTSIZE;
    return static_cast<JDIMENSION>((numerator + denominator - 1) / denominator);
}

// SOI; a sequential frame 16 rows high (width at offsets 9 and 10) of Y
// sampled 2x2 with table 0 and Cb, Cr with table 1; its one scan; EOI. Its
// entropy decoder is never used; the arithmetic one, unlike the Huffman
// one, costs nothing to set up.
constexpr uint8_t kStripHeader[] = {0xFF, 0xD8, 0xFF, 0xC9, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x00, 0x03, 0x01,
                                    0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xDA, 0x00, 0x0C, 0x03,
                                    0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00, 0xFF, 0xD9};

hx::mem::MemoryAtomList ListOf(const std::vector<uint8_t>& bytes)
{
    hx::mem::MemoryAtomList list;
    list.push_back(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return list;
}

}  // namespace

// Everything an operation hands its step lives in the operation's frame,
// above the jump target; the steps themselves hold plain values only.
struct LayeredBitmapEx::JpegCoder::WriteJob {
    JpegEncoderEx* encoder;
    int across;
    int down;
    bool withTables;
    FillUnits fill;
    void* context;
};

struct LayeredBitmapEx::JpegCoder::UnitJob {
    JpegEncoderEx* encoder;
    JpegDecoderEx* decoder;
    int tiles;
    int next;
    TakeUnit take;
    GiveUnit give;
    void* context;
    // The library's own entropy decoder, which ReadUnits wraps.
    boolean (*decode)(j_decompress_ptr, JBLOCKROW*);

    // The next unit to take or give; none beyond the strip.
    void HandOver(JBLOCKROW* blocks)
    {
        if (next < tiles) {
            take ? take(context, next, blocks) : give(context, next, blocks);
            ++next;
        }
    }
    static UnitJob& Of(j_common_ptr info) { return *reinterpret_cast<ErrorManager*>(info->err)->coder->mUnits; }
};

struct LayeredBitmapEx::JpegCoder::ReadJob {
    JpegDecoderEx* decoder;
    int tiles;
    UseUnits use;
    void* context;
};

LayeredBitmapEx::JpegCoder::~JpegCoder()
{
    if (mCompressorMade) {
        jpeg_destroy_compress(&mCompressor);
    }
    if (mDecompressorMade) {
        jpeg_destroy_decompress(&mDecompressor);
    }
}

void LayeredBitmapEx::JpegCoder::Init()
{
    std::call_once(mInitOnce, [this] { SetUp(); });
}

// Runs once, before any operation goes on (they all call Init first);
// without the coder's lock, so that a holder of the lock may call Init.
void LayeredBitmapEx::JpegCoder::SetUp()
{
    jpeg_std_error(&mErrors.pub);
    mErrors.pub.error_exit = error_exit;
    mErrors.pub.output_message = output_message;
    mErrors.pub.emit_message = EmitMessage;
    mErrors.coder = this;
    mCompressor.err = &mErrors.pub;
    mDecompressor.err = &mErrors.pub;

    hx::mem::MemoryAtomList written;
    if (!Guarded(CreateCompressor, &written)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "JPEG compressor could not be set up";
        return;
    }
    mTables.resize(written.size());
    written.copy(mTables.data());
    hx::mem::MemoryAtomList tables = ListOf(mTables);
    if (!Guarded(CreateDecompressor, &tables)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "JPEG decompressor could not be set up";
        return;
    }
    SnapshotTables();
    mWorkBuffer = std::make_unique<uint32_t[]>(kWorkBufferPixels);
    mReady = true;
}

void LayeredBitmapEx::JpegCoder::CreateCompressor(JpegCoder& coder, void* tables)
{
    jpeg_compress_struct& c = coder.mCompressor;
    jpeg_create_compress(&c);
    coder.mCompressorMade = true;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, kQuality, TRUE);
    JpegEncoderEx encoder(*static_cast<hx::mem::MemoryAtomList*>(tables));
    encoder.Attach(c);
    // Also marks the tables as written, so that no image repeats them.
    jpeg_write_tables(&c);
}

void LayeredBitmapEx::JpegCoder::CreateDecompressor(JpegCoder& coder, void* tables)
{
    jpeg_decompress_struct& d = coder.mDecompressor;
    jpeg_create_decompress(&d);
    coder.mDecompressorMade = true;
    JpegDecoderEx decoder(*static_cast<hx::mem::MemoryAtomList*>(tables));
    decoder.Attach(d);
    if (jpeg_read_header(&d, FALSE) != JPEG_HEADER_TABLES_ONLY) {
        coder.Fail("the agreed tables did not read back as tables", nullptr);
    }
}

bool LayeredBitmapEx::JpegCoder::Guarded(Step step, void* context)
{
    std::jmp_buf jump;
    std::jmp_buf* const outer = mJump;
    mJump = &jump;
    if (setjmp(jump) != 0) {
        mJump = outer;
        return false;
    }
    step(*this, context);
    mJump = outer;
    return true;
}

void LayeredBitmapEx::JpegCoder::Fail(const char* reason, const jpeg_decompress_struct* dinfo)
{
    {
        hx::FullLog log(hx::LogError);
        log << HX_LOG_POS << "JPEG image refused: " << reason;
        if (dinfo) {
            log << " (" << dinfo->image_width << " x " << dinfo->image_height << " pixels, "
                << dinfo->num_components << " components)";
        }
    }
    std::longjmp(*mJump, 1);
}

void LayeredBitmapEx::JpegCoder::error_exit(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    JpegCoder* coder = reinterpret_cast<ErrorManager*>(cinfo->err)->coder;
    if (!coder->mJump) {
        // Unreachable: every call into the library runs under Guarded, and
        // returning into the library after an error is not an option.
        std::abort();
    }
    std::longjmp(*coder->mJump, 1);
}

void LayeredBitmapEx::JpegCoder::output_message(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, text);
    hx::FullLog(hx::LogError) << HX_LOG_POS << text;
}

// Warnings mean damaged data, which the library would decode into garbage:
// they end the image like errors. Trace messages are not wanted.
void LayeredBitmapEx::JpegCoder::EmitMessage(j_common_ptr cinfo, int level)
{
    if (level < 0) {
        (*cinfo->err->error_exit)(cinfo);
    }
}

bool LayeredBitmapEx::JpegCoder::Usable()
{
    if (!mReady) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "JPEG coder is not set up";
    }
    return mReady;
}

void LayeredBitmapEx::JpegCoder::SnapshotTables()
{
    const jpeg_decompress_struct& d = mDecompressor;
    for (int i = 0; i < NUM_QUANT_TBLS; ++i) {
        mAgreed.quantDefined[i] = d.quant_tbl_ptrs[i] != nullptr;
        if (d.quant_tbl_ptrs[i]) {
            mAgreed.quant[i] = *d.quant_tbl_ptrs[i];
        }
    }
    for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
        mAgreed.dcDefined[i] = d.dc_huff_tbl_ptrs[i] != nullptr;
        if (d.dc_huff_tbl_ptrs[i]) {
            mAgreed.dc[i] = *d.dc_huff_tbl_ptrs[i];
        }
        mAgreed.acDefined[i] = d.ac_huff_tbl_ptrs[i] != nullptr;
        if (d.ac_huff_tbl_ptrs[i]) {
            mAgreed.ac[i] = *d.ac_huff_tbl_ptrs[i];
        }
    }
}

namespace {

bool SameQuant(const JQUANT_TBL* table, bool defined, const JQUANT_TBL& agreed)
{
    return (table != nullptr) == defined &&
           (!table || std::memcmp(table->quantval, agreed.quantval, sizeof agreed.quantval) == 0);
}

bool SameHuff(const JHUFF_TBL* table, bool defined, const JHUFF_TBL& agreed)
{
    return (table != nullptr) == defined &&
           (!table || (std::memcmp(table->bits, agreed.bits, sizeof agreed.bits) == 0 &&
                       std::memcmp(table->huffval, agreed.huffval, sizeof agreed.huffval) == 0));
}

}  // namespace

bool LayeredBitmapEx::JpegCoder::TablesIntact() const
{
    const jpeg_decompress_struct& d = mDecompressor;
    for (int i = 0; i < NUM_QUANT_TBLS; ++i) {
        if (!SameQuant(d.quant_tbl_ptrs[i], mAgreed.quantDefined[i], mAgreed.quant[i])) {
            return false;
        }
    }
    for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
        if (!SameHuff(d.dc_huff_tbl_ptrs[i], mAgreed.dcDefined[i], mAgreed.dc[i]) ||
            !SameHuff(d.ac_huff_tbl_ptrs[i], mAgreed.acDefined[i], mAgreed.ac[i])) {
            return false;
        }
    }
    return true;
}

// A datastream may define tables, and the library keeps them for the images
// after it; a decompressor made afresh from the agreed tables undoes that.
void LayeredBitmapEx::JpegCoder::KeepAgreedTables()
{
    if (TablesIntact()) {
        return;
    }
    jpeg_destroy_decompress(&mDecompressor);
    mDecompressorMade = false;
    mDecompressor.err = &mErrors.pub;
    hx::mem::MemoryAtomList tables = ListOf(mTables);
    if (!Guarded(CreateDecompressor, &tables) || !TablesIntact()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "JPEG decompressor could not be made again";
        mReady = false;
    }
}

void LayeredBitmapEx::JpegCoder::CheckStrip(const jpeg_decompress_struct& dinfo, int tiles)
{
    const jpeg_component_info* comp = dinfo.comp_info;
    const bool sampling = dinfo.num_components == 3 && comp[0].h_samp_factor == 2 && comp[0].v_samp_factor == 2 &&
                          comp[1].h_samp_factor == 1 && comp[1].v_samp_factor == 1 &&
                          comp[2].h_samp_factor == 1 && comp[2].v_samp_factor == 1;
    if (!sampling) {
        Fail("not three components sampled 4:2:0", &dinfo);
    }
    if (dinfo.progressive_mode || dinfo.arith_code || dinfo.data_precision != 8) {
        Fail("not baseline", &dinfo);
    }
    // The agreed tables serve every image; one that brings others is not
    // read with them.
    if (!TablesIntact()) {
        Fail("tables of its own", &dinfo);
    }
    if (dinfo.image_height != 16 || dinfo.image_width != 16u * static_cast<unsigned>(tiles)) {
        Fail("not the size of the strip expected", &dinfo);
    }
}

void LayeredBitmapEx::JpegCoder::WriteImage(JpegCoder& coder, void* context)
{
    const WriteJob& job = *static_cast<WriteJob*>(context);
    jpeg_compress_struct& c = coder.mCompressor;
    job.encoder->Attach(c);
    c.image_width = static_cast<JDIMENSION>(16 * job.across);
    c.image_height = static_cast<JDIMENSION>(16 * job.down);
    int maxH = 1;
    int maxV = 1;
    for (int ci = 0; ci < c.num_components; ++ci) {
        maxH = std::max(maxH, c.comp_info[ci].h_samp_factor);
        maxV = std::max(maxV, c.comp_info[ci].v_samp_factor);
    }
    // The component sizes in blocks that the library derives from the image
    // size; the arrays must have them before it lays the image out.
    jvirt_barray_ptr arrays[MAX_COMPONENTS] = {};
    JDIMENSION rows[MAX_COMPONENTS] = {};
    for (int ci = 0; ci < c.num_components; ++ci) {
        const jpeg_component_info& comp = c.comp_info[ci];
        const JDIMENSION across = BlocksFor(c.image_width, comp.h_samp_factor, maxH);
        rows[ci] = BlocksFor(c.image_height, comp.v_samp_factor, maxV);
        arrays[ci] = (*c.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, TRUE, across,
                                                    rows[ci], static_cast<JDIMENSION>(comp.v_samp_factor));
    }
    jpeg_write_coefficients(&c, arrays);
    if (!job.withTables) {
        jpeg_suppress_tables(&c, TRUE);
    }
    // The library lets a writer reach an array's rows only in order, and
    // fill sets just the units it has: every row is zeroed first, top down.
    for (int ci = 0; ci < c.num_components; ++ci) {
        const auto step = static_cast<JDIMENSION>(c.comp_info[ci].v_samp_factor);
        for (JDIMENSION row = 0; row < rows[ci]; row += step) {
            (*c.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&c), arrays[ci], row,
                                         std::min(step, rows[ci] - row), TRUE);
        }
    }
    job.fill(job.context, arrays, &c);
    coder.mCompressData = c.coef->compress_data;
    c.coef->compress_data = CheckedCoefficients;
    jpeg_finish_compress(&c);
}

// The entropy coder is set up only once a pass has started, just before
// the coefficient stage's first call of the pass.
boolean LayeredBitmapEx::JpegCoder::CheckedCoefficients(j_compress_ptr cinfo, JSAMPIMAGE input)
{
    JpegCoder& coder = *reinterpret_cast<ErrorManager*>(cinfo->err)->coder;
    if (cinfo->entropy->encode_mcu != CheckedMcu) {
        coder.mEncodeMcu = cinfo->entropy->encode_mcu;
        cinfo->entropy->encode_mcu = CheckedMcu;
        std::fill(std::begin(coder.mLastDc), std::end(coder.mLastDc), 0);
    }
    return coder.mCompressData(cinfo, input);
}

boolean LayeredBitmapEx::JpegCoder::CheckedMcu(j_compress_ptr cinfo, JBLOCKROW* blocks)
{
    JpegCoder& coder = *reinterpret_cast<ErrorManager*>(cinfo->err)->coder;
    coder.CheckUnit(*cinfo, blocks);
    return coder.mEncodeMcu(cinfo, blocks);
}

// libjpeg-turbo codes larger values without a word, into bytes that read
// back as other coefficients or not at all. The DC values are coded as
// differences along the one scan, per component.
void LayeredBitmapEx::JpegCoder::CheckUnit(const jpeg_compress_struct& cinfo, const JBLOCKROW* blocks)
{
    for (int b = 0; b < cinfo.blocks_in_MCU; ++b) {
        const JCOEF* block = blocks[b][0];
        int& last = mLastDc[cinfo.MCU_membership[b]];
        int outside = std::abs(block[0] - last) > kLargestDcDifference;
        last = block[0];
        // All positions, without an early exit: the loop runs in vector
        // registers. The DC value itself was checked as a difference.
        for (int k = 0; k < DCTSIZE2; ++k) {
            outside |= std::abs(int{block[k]}) > kLargestMagnitude[k];
        }
        if (outside) {
            Fail("a unit holds a coefficient that baseline tables cannot code", nullptr);
        }
    }
}

hx::ErrorID LayeredBitmapEx::JpegCoder::WriteCoefficients(hx::mem::MemoryAtomList& out, int across, int down,
                                                          bool withTables, FillUnits fill, void* context)
{
    if (across < 1 || down < 1 || across > kMaxGridSide || down > kMaxGridSide) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "no JPEG image of " << across << " x " << down << " units";
        return hx::dl_JPEG_Error;
    }
    return Write(out, WriteImage, WriteJob{nullptr, across, down, withTables, fill, context});
}

jpeg_decompress_struct& LayeredBitmapEx::JpegCoder::ReadStripHeader(const ReadJob& job)
{
    jpeg_decompress_struct& d = mDecompressor;
    job.decoder->Attach(d);
    if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) {
        Fail("no image", &d);
    }
    CheckStrip(d, job.tiles);
    return d;
}

void LayeredBitmapEx::JpegCoder::ReadImage(JpegCoder& coder, void* context)
{
    const ReadJob& job = *static_cast<ReadJob*>(context);
    jpeg_decompress_struct& d = coder.ReadStripHeader(job);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d);
    if (!arrays) {
        coder.Fail("coefficients not delivered", &d);
    }
    if (!job.use(job.context, arrays, &d)) {
        coder.Fail("coefficients not taken", &d);
    }
    jpeg_finish_decompress(&d);
}

hx::ErrorID LayeredBitmapEx::JpegCoder::ReadCoefficients(hx::mem::MemoryAtomList& in, int tiles, UseUnits use,
                                                         void* context)
{
    return Read(in, ReadImage, ReadJob{nullptr, tiles, use, context});
}

boolean LayeredBitmapEx::JpegCoder::DecodeMcu(j_decompress_ptr dinfo, JBLOCKROW* blocks)
{
    UnitJob& job = UnitJob::Of(reinterpret_cast<j_common_ptr>(dinfo));
    if (!job.decode(dinfo, blocks)) {
        return FALSE;
    }
    job.HandOver(blocks);
    return TRUE;
}

namespace {

void SkipIdct(j_decompress_ptr, jpeg_component_info*, JCOEFPTR, JSAMPARRAY, JDIMENSION) {}

}  // namespace

// The library reads the image in its one-pass raw mode, so that each unit
// is taken straight from the entropy decoder: no whole-image coefficient
// arrays to fill and copy out, and no inverse transform of units nobody
// looks at (the rows land in the work buffer untouched).
void LayeredBitmapEx::JpegCoder::ReadUnitsImage(JpegCoder& coder, void* context)
{
    UnitJob& job = *static_cast<UnitJob*>(context);
    const ReadJob read{job.decoder, job.tiles, nullptr, nullptr};
    jpeg_decompress_struct& d = coder.ReadStripHeader(read);
    d.raw_data_out = TRUE;
    jpeg_start_decompress(&d);
    if (d.blocks_in_MCU != 6 || d.MCUs_per_row != static_cast<JDIMENSION>(job.tiles) ||
        d.max_v_samp_factor * DCTSIZE != 16) {
        coder.Fail("not one unit per tile", &d);
    }
    coder.mUnits = &job;
    job.decode = d.entropy->decode_mcu;
    d.entropy->decode_mcu = DecodeMcu;
    for (int ci = 0; ci < d.num_components; ++ci) {
        d.idct->inverse_DCT[ci] = SkipIdct;
    }
    auto* rows = reinterpret_cast<JSAMPLE*>(coder.mWorkBuffer.get());
    JSAMPROW luma[16];
    JSAMPROW cb[8];
    JSAMPROW cr[8];
    for (int r = 0; r < 16; ++r) {
        luma[r] = rows + r * kRowPixels;
    }
    for (int r = 0; r < 8; ++r) {
        cb[r] = rows + (16 + r) * kRowPixels;
        cr[r] = rows + (24 + r) * kRowPixels;
    }
    JSAMPARRAY planes[3] = {luma, cb, cr};
    if (jpeg_read_raw_data(&d, planes, 16) != 16) {
        coder.Fail("units not delivered", &d);
    }
    // An image of several scans was decoded whole when the decompression
    // started, past the entropy decoder's hook: it ends here, before
    // finishing takes its bytes from the input.
    if (job.next != job.tiles) {
        coder.Fail("units not decoded one by one", &d);
    }
    jpeg_finish_decompress(&d);
}

hx::ErrorID LayeredBitmapEx::JpegCoder::ReadUnits(hx::mem::MemoryAtomList& in, int tiles, TakeUnit take,
                                                  void* context)
{
    JpegDecoderEx decoder(in);
    return Units(ReadUnitsImage, UnitJob{nullptr, &decoder, tiles, 0, take, nullptr, context, nullptr});
}

// One strip of units through step under the coder's lock; every unit must
// have been handed over.
hx::ErrorID LayeredBitmapEx::JpegCoder::Units(Step step, UnitJob job)
{
    if (!StripSize(job.tiles)) {
        return hx::dl_JPEG_Error;
    }
    Init();
    hx::threading::BasicLock<> lock(*this);
    if (!Usable()) {
        return hx::dl_JPEG_Error;
    }
    bool done = Guarded(step, &job);
    mUnits = nullptr;
    if (done && job.next != job.tiles) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "JPEG strip of " << job.tiles << " units handed over "
                                  << job.next;
        done = false;
    }
    if (job.encoder) {
        if (!done) {
            jpeg_abort_compress(&mCompressor);
        }
        return done ? hx::NoError : hx::dl_JPEG_Error;
    }
    if (!done) {
        jpeg_abort_decompress(&mDecompressor);
    }
    KeepAgreedTables();
    return done ? hx::NoError : hx::dl_JPEG_Error;
}

void LayeredBitmapEx::JpegCoder::EncodeImage(JpegCoder& coder, void* context)
{
    const WriteJob& job = *static_cast<WriteJob*>(context);
    jpeg_compress_struct& c = coder.mCompressor;
    job.encoder->Attach(c);
    // Writing coefficients leaves the input description changed. The
    // library reads 0x00RRGGBB words, in memory blue, green, red, unused,
    // with the same arithmetic as red, green, blue bytes.
    coder.StartStrip(c, job.across);
    jpeg_suppress_tables(&c, TRUE);
    JSAMPROW rows[16];
    for (int r = 0; r < 16; ++r) {
        rows[r] = reinterpret_cast<JSAMPROW>(coder.mWorkBuffer.get() + r * kRowPixels);
    }
    jpeg_write_scanlines(&c, rows, 16);
    jpeg_finish_compress(&c);
}

void LayeredBitmapEx::JpegCoder::StartStrip(jpeg_compress_struct& c, int tiles)
{
    c.input_components = 4;
    c.in_color_space = JCS_EXT_BGRX;
    c.image_width = static_cast<JDIMENSION>(16 * tiles);
    c.image_height = 16;
    jpeg_start_compress(&c, TRUE);
}

boolean LayeredBitmapEx::JpegCoder::TakeMcu(j_compress_ptr cinfo, JBLOCKROW* blocks)
{
    UnitJob::Of(reinterpret_cast<j_common_ptr>(cinfo)).HandOver(blocks);
    return TRUE;
}

// The headers and trailer that the library still writes go nowhere; the
// units go to the job instead of the entropy coder.
void LayeredBitmapEx::JpegCoder::TransformImage(JpegCoder& coder, void* context)
{
    UnitJob& job = *static_cast<UnitJob*>(context);
    jpeg_compress_struct& c = coder.mCompressor;
    job.encoder->Attach(c);
    coder.StartStrip(c, job.tiles);
    jpeg_suppress_tables(&c, TRUE);
    if (c.blocks_in_MCU != 6 || c.MCUs_per_row != static_cast<JDIMENSION>(job.tiles)) {
        (*c.err->error_exit)(reinterpret_cast<j_common_ptr>(&c));
    }
    coder.mUnits = &job;
    c.entropy->encode_mcu = TakeMcu;
    JSAMPROW rows[16];
    for (int r = 0; r < 16; ++r) {
        rows[r] = reinterpret_cast<JSAMPROW>(coder.mWorkBuffer.get() + r * kRowPixels);
    }
    jpeg_write_scanlines(&c, rows, 16);
    jpeg_finish_compress(&c);
}

hx::ErrorID LayeredBitmapEx::JpegCoder::TransformStrip(int tiles, TakeUnit take, void* context)
{
    hx::mem::MemoryAtomList discarded;
    JpegEncoderEx encoder(discarded);
    return Units(TransformImage, UnitJob{&encoder, nullptr, tiles, 0, take, nullptr, context, nullptr});
}

// The library writes the headers and codes the units as for arrays it was
// given; its arrays stay unread, as the units come from the job instead.
void LayeredBitmapEx::JpegCoder::WriteStripImage(JpegCoder& coder, void* context)
{
    UnitJob& job = *static_cast<UnitJob*>(context);
    jpeg_compress_struct& c = coder.mCompressor;
    job.encoder->Attach(c);
    c.image_width = static_cast<JDIMENSION>(16 * job.tiles);
    c.image_height = 16;
    jvirt_barray_ptr arrays[MAX_COMPONENTS] = {};
    for (int ci = 0; ci < c.num_components; ++ci) {
        arrays[ci] = (*c.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, FALSE, 1, 1, 1);
    }
    jpeg_write_coefficients(&c, arrays);
    jpeg_suppress_tables(&c, TRUE);
    if (c.total_iMCU_rows != 1) {
        (*c.err->error_exit)(reinterpret_cast<j_common_ptr>(&c));
    }
    coder.mUnits = &job;
    c.coef->compress_data = GiveStripUnits;
    jpeg_finish_compress(&c);
}

// The strip's one row of units, as the library's coefficient stage would
// hand them to the entropy coder from its arrays.
boolean LayeredBitmapEx::JpegCoder::GiveStripUnits(j_compress_ptr cinfo, JSAMPIMAGE)
{
    UnitJob& job = UnitJob::Of(reinterpret_cast<j_common_ptr>(cinfo));
    if (cinfo->blocks_in_MCU != 6 || cinfo->MCUs_per_row != static_cast<JDIMENSION>(job.tiles)) {
        (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
    }
    JpegCoder& coder = *reinterpret_cast<ErrorManager*>(cinfo->err)->coder;
    std::fill(std::begin(coder.mLastDc), std::end(coder.mLastDc), 0);
    JBLOCKROW blocks[6];
    for (int k = 0; k < job.tiles; ++k) {
        job.HandOver(blocks);
        coder.CheckUnit(*cinfo, blocks);
        if (!(*cinfo->entropy->encode_mcu)(cinfo, blocks)) {
            return FALSE;
        }
    }
    return TRUE;
}

// A failed image is abandoned with nothing of it left in out.
hx::ErrorID LayeredBitmapEx::JpegCoder::WriteStrip(hx::mem::MemoryAtomList& out, int tiles, GiveUnit give,
                                                  void* context)
{
    const uint32_t before = out.size();
    JpegEncoderEx encoder(out);
    const hx::ErrorID result =
        Units(WriteStripImage, UnitJob{&encoder, nullptr, tiles, 0, nullptr, give, context, nullptr});
    if (result != hx::NoError) {
        out.pop_back(out.size() - before);
    }
    return result;
}

hx::ErrorID LayeredBitmapEx::JpegCoder::EncodeStrip(hx::mem::MemoryAtomList& out, int tiles)
{
    if (!StripSize(tiles)) {
        return hx::dl_JPEG_Error;
    }
    return Write(out, EncodeImage, WriteJob{nullptr, tiles, 1, false, nullptr, nullptr});
}

void LayeredBitmapEx::JpegCoder::DecodeImage(JpegCoder& coder, void* context)
{
    const ReadJob& job = *static_cast<ReadJob*>(context);
    jpeg_decompress_struct& d = coder.ReadStripHeader(job);
    d.out_color_space = JCS_EXT_BGRX;
    // The units of a strip are tiles from anywhere on the screen: smoothing
    // the chroma across a unit's edge would mix in the tile beside it.
    d.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&d);
    coder.FinishStrip(d);
}

void LayeredBitmapEx::JpegCoder::FinishStrip(jpeg_decompress_struct& d)
{
    if (d.output_components != 4 || d.output_width != d.image_width || d.output_height != 16) {
        Fail("not decoded to 32-bit pixels of its size", &d);
    }
    while (d.output_scanline < 16) {
        auto row = reinterpret_cast<JSAMPROW>(mWorkBuffer.get() + d.output_scanline * kRowPixels);
        if (jpeg_read_scanlines(&d, &row, 1) != 1) {
            Fail("rows not delivered", &d);
        }
    }
    jpeg_finish_decompress(&d);
}

boolean LayeredBitmapEx::JpegCoder::GiveMcu(j_decompress_ptr dinfo, JBLOCKROW* blocks)
{
    UnitJob::Of(reinterpret_cast<j_common_ptr>(dinfo)).HandOver(blocks);
    return TRUE;
}

// The library renders a header-only image whose units come from the job
// instead of its entropy decoder: the same rows as decoding an image of
// those coefficients, without coding and decoding them first.
void LayeredBitmapEx::JpegCoder::RenderImage(JpegCoder& coder, void* context)
{
    UnitJob& job = *static_cast<UnitJob*>(context);
    jpeg_decompress_struct& d = coder.mDecompressor;
    job.decoder->Attach(d);
    if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) {
        coder.Fail("no image", &d);
    }
    d.out_color_space = JCS_EXT_BGRX;
    // Each unit by itself, as DecodeImage.
    d.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&d);
    if (d.blocks_in_MCU != 6 || d.MCUs_per_row != static_cast<JDIMENSION>(job.tiles)) {
        coder.Fail("not one unit per tile", &d);
    }
    coder.mUnits = &job;
    d.entropy->decode_mcu = GiveMcu;
    coder.FinishStrip(d);
}

hx::ErrorID LayeredBitmapEx::JpegCoder::RenderStrip(int tiles, GiveUnit give, void* context)
{
    uint8_t header[sizeof kStripHeader];
    std::memcpy(header, kStripHeader, sizeof header);
    header[9] = static_cast<uint8_t>((16 * tiles) >> 8);
    header[10] = static_cast<uint8_t>(16 * tiles);
    hx::mem::MemoryAtomList in;
    in.push_back(header, sizeof header);
    JpegDecoderEx decoder(in);
    return Units(RenderImage, UnitJob{nullptr, &decoder, tiles, 0, nullptr, give, context, nullptr});
}

hx::ErrorID LayeredBitmapEx::JpegCoder::DecodeStrip(hx::mem::MemoryAtomList& in, int tiles)
{
    return Read(in, DecodeImage, ReadJob{nullptr, tiles, nullptr, nullptr});
}

bool LayeredBitmapEx::JpegCoder::StripSize(int tiles)
{
    if (tiles < 1 || tiles > kStripTiles) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "no JPEG strip of " << tiles << " tiles";
        return false;
    }
    return true;
}

// A failed image is abandoned with nothing of it left in out.
hx::ErrorID LayeredBitmapEx::JpegCoder::Write(hx::mem::MemoryAtomList& out, Step step, WriteJob job)
{
    Init();
    hx::threading::BasicLock<> lock(*this);
    if (!Usable()) {
        return hx::dl_JPEG_Error;
    }
    const uint32_t before = out.size();
    JpegEncoderEx encoder(out);
    job.encoder = &encoder;
    if (!Guarded(step, &job)) {
        jpeg_abort_compress(&mCompressor);
        out.pop_back(out.size() - before);
        return hx::dl_JPEG_Error;
    }
    return hx::NoError;
}

hx::ErrorID LayeredBitmapEx::JpegCoder::Read(hx::mem::MemoryAtomList& in, Step step, ReadJob job)
{
    if (!StripSize(job.tiles)) {
        return hx::dl_JPEG_Error;
    }
    Init();
    hx::threading::BasicLock<> lock(*this);
    if (!Usable()) {
        return hx::dl_JPEG_Error;
    }
    JpegDecoderEx decoder(in);
    job.decoder = &decoder;
    const bool read = Guarded(step, &job);
    if (!read) {
        jpeg_abort_decompress(&mDecompressor);
    }
    KeepAgreedTables();
    return read ? hx::NoError : hx::dl_JPEG_Error;
}

}  // namespace service_layer::bmp_processing
