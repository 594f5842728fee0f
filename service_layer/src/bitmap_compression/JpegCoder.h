#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include <jpeglib.h>

#include "ErrorID.h"
#include "Lockable.h"
#include "bitmap_compression/LayeredBitmapEx.h"

namespace hx::mem {
class MemoryAtomList;
}

namespace service_layer::bmp_processing {

// The process's one JPEG coder (LayeredBitmapEx::gSharedCoder): YCbCr 4:2:0
// at quality 40 with baseline tables. The tables are agreed once: Init
// writes them as a tables-only datastream and reads that back into the
// decompressor, and the images carry none of them.
//
// Every operation writes or reads one image and holds the coder's recursive
// lock (which callers may hold around several, after any bitmap lock). A
// library error, damaged data, input that runs out or a unit to write that
// the baseline tables cannot code (an AC value beyond 10 bits, a DC
// difference beyond 11) logs one line and ends that image: the operation
// returns dl_JPEG_Error, output and input stay as they were, and the coder
// is ready for the next image. An image read must be a baseline strip of
// the expected size without tables other than the agreed ones; whatever an
// image defines never reaches the next one.
//
// The fill and use callbacks run inside the library's error scope, which a
// library error leaves by a long jump: they must not hold objects with
// destructors while they call into the library (DctTile's coefficient
// copies are fine).
class LayeredBitmapEx::JpegCoder : public hx::threading::Lockable {
public:
    // A strip of up to 512 tiles as 32-bit pixels 0x00RRGGBB, the tiles' own
    // form, so that tiles copy in and out by rows: 16 rows, kRowPixels
    // apart; tile k occupies pixels 16k to 16k + 15 of each row. Encoding
    // ignores the top bytes; decoding leaves them undefined.
    static constexpr int kStripTiles = 512;
    static constexpr size_t kRowPixels = kStripTiles * 16;
    static constexpr size_t kWorkBufferPixels = 16 * kRowPixels;

    // Fills the units of an image being written through the compressor's
    // coefficient arrays, one per component (DctTile::CopyOutCoeff).
    using FillUnits = void (*)(void* context, jvirt_barray_ptr* arrays, jpeg_compress_struct* cinfo);
    // Takes the units of an image read (DctTile::CopyInCoeff); false refuses
    // the image.
    using UseUnits = bool (*)(void* context, jvirt_barray_ptr* arrays, jpeg_decompress_struct* dinfo);

    constexpr JpegCoder() = default;
    ~JpegCoder();
    JpegCoder(const JpegCoder&) = delete;
    JpegCoder& operator=(const JpegCoder&) = delete;

    // Sets the coder up once per process; every caller returns only after
    // the set-up is complete.
    void Init();
    // The tables-only datastream agreed at Init: SOI, DQT, DHT, EOI.
    const std::vector<uint8_t>& GetTables() const { return mTables; }
    // The strip work buffer, for the holder of the lock.
    uint32_t* GetWorkBuffer() { return mWorkBuffer.get(); }

    // One unit's six blocks of quantised coefficients in the tile's order:
    // four luminance blocks (top left, top right, bottom left, bottom
    // right), then Cb, then Cr.
    using TakeUnit = void (*)(void* context, int unit, const JBLOCKROW* blocks);
    using GiveUnit = void (*)(void* context, int unit, JBLOCKROW* blocks);

    // Appends one image of across x down units (16 x 16 pixels each, 1 to
    // kMaxGridSide each way) whose coefficients fill sets; with tables a
    // complete datastream, else an abbreviated one.
    hx::ErrorID WriteCoefficients(hx::mem::MemoryAtomList& out, int across, int down, bool withTables,
                                  FillUnits fill, void* context);
    template <class Fill>
    hx::ErrorID WriteCoefficients(hx::mem::MemoryAtomList& out, int across, int down, bool withTables, Fill&& fill)
    {
        return WriteCoefficients(out, across, down, withTables, &CallFill<std::remove_reference_t<Fill>>,
                                 Erase(fill));
    }
    // Reads one image from the front of in, which must be a strip of the
    // given number of units (1 to kStripTiles), and hands its coefficients
    // to use; then the image's bytes leave in.
    hx::ErrorID ReadCoefficients(hx::mem::MemoryAtomList& in, int tiles, UseUnits use, void* context);
    template <class Use>
    hx::ErrorID ReadCoefficients(hx::mem::MemoryAtomList& in, int tiles, Use&& use)
    {
        return ReadCoefficients(in, tiles, &CallUse<std::remove_reference_t<Use>>, Erase(use));
    }
    // As ReadCoefficients, with each unit handed to take as the library
    // decodes it, instead of all of them at the end.
    hx::ErrorID ReadUnits(hx::mem::MemoryAtomList& in, int tiles, TakeUnit take, void* context);
    template <class Take>
    hx::ErrorID ReadUnits(hx::mem::MemoryAtomList& in, int tiles, Take&& take)
    {
        return ReadUnits(in, tiles, &CallUnit<std::remove_reference_t<Take>, const JBLOCKROW*>, Erase(take));
    }
    // Appends a strip of tiles units (1 to kStripTiles) as one abbreviated
    // image, the one WriteCoefficients makes of the same units: give points
    // the six blocks at each unit's coefficients, which go to the entropy
    // coder as they are, without a copy into the library's arrays. The
    // coder only reads them; they must stay until the next unit is asked.
    hx::ErrorID WriteStrip(hx::mem::MemoryAtomList& out, int tiles, GiveUnit give, void* context);
    template <class Give>
    hx::ErrorID WriteStrip(hx::mem::MemoryAtomList& out, int tiles, Give&& give)
    {
        return WriteStrip(out, tiles, &CallUnit<std::remove_reference_t<Give>, JBLOCKROW*>, Erase(give));
    }
    // Appends the first tiles units of the work buffer as one abbreviated
    // image.
    hx::ErrorID EncodeStrip(hx::mem::MemoryAtomList& out, int tiles);
    // Reads one strip image of the given number of units from the front of
    // in into the work buffer; then the image's bytes leave in.
    hx::ErrorID DecodeStrip(hx::mem::MemoryAtomList& in, int tiles);

    // The first tiles units of the work buffer transformed and quantised as
    // EncodeStrip does, handed to take unit by unit instead of being
    // entropy coded: the coefficients that reading EncodeStrip's image back
    // would give.
    hx::ErrorID TransformStrip(int tiles, TakeUnit take, void* context);
    template <class Take>
    hx::ErrorID TransformStrip(int tiles, Take&& take)
    {
        return TransformStrip(tiles, &CallUnit<std::remove_reference_t<Take>, const JBLOCKROW*>, Erase(take));
    }
    // The strip of tiles units that give fills, decoded into the work buffer
    // as DecodeStrip decodes an image of the same coefficients.
    hx::ErrorID RenderStrip(int tiles, GiveUnit give, void* context);
    template <class Give>
    hx::ErrorID RenderStrip(int tiles, Give&& give)
    {
        return RenderStrip(tiles, &CallUnit<std::remove_reference_t<Give>, JBLOCKROW*>, Erase(give));
    }

    // The library's hooks: an error is logged and leaves the library by a
    // long jump to the operation that called it; a message is logged as one
    // line.
    [[noreturn]] static void error_exit(j_common_ptr cinfo);
    static void output_message(j_common_ptr cinfo);

private:
    struct ErrorManager {
        jpeg_error_mgr pub;
        JpegCoder* coder;
    };
    // Copies of the decompressor's tables after Init, to see whether an
    // image changed them.
    struct AgreedTables {
        bool quantDefined[NUM_QUANT_TBLS];
        JQUANT_TBL quant[NUM_QUANT_TBLS];
        bool dcDefined[NUM_HUFF_TBLS];
        JHUFF_TBL dc[NUM_HUFF_TBLS];
        bool acDefined[NUM_HUFF_TBLS];
        JHUFF_TBL ac[NUM_HUFF_TBLS];
    };
    using Step = void (*)(JpegCoder& coder, void* context);
    struct WriteJob;
    struct ReadJob;
    struct UnitJob;

    template <class Fill>
    static void CallFill(void* fill, jvirt_barray_ptr* arrays, jpeg_compress_struct* cinfo)
    {
        (*static_cast<Fill*>(fill))(arrays, cinfo);
    }
    template <class Use>
    static bool CallUse(void* use, jvirt_barray_ptr* arrays, jpeg_decompress_struct* dinfo)
    {
        return (*static_cast<Use*>(use))(arrays, dinfo);
    }
    template <class Unit, class Blocks>
    static void CallUnit(void* unit, int k, Blocks blocks)
    {
        (*static_cast<Unit*>(unit))(k, blocks);
    }
    template <class T>
    static void* Erase(T& object)
    {
        return const_cast<void*>(static_cast<const void*>(std::addressof(object)));
    }

    void SetUp();
    // Runs step with library errors landing here; false after one.
    bool Guarded(Step step, void* context);
    // Ends the current step with a logged reason.
    [[noreturn]] void Fail(const char* reason, const jpeg_decompress_struct* dinfo);
    bool Usable();
    // Gives the decompressor the agreed tables back when an image changed
    // them.
    void KeepAgreedTables();
    bool TablesIntact() const;
    void SnapshotTables();

    static void EmitMessage(j_common_ptr cinfo, int level);
    static void CreateCompressor(JpegCoder& coder, void* tables);
    static void CreateDecompressor(JpegCoder& coder, void* tables);
    static void WriteImage(JpegCoder& coder, void* job);
    static void ReadImage(JpegCoder& coder, void* job);
    static void EncodeImage(JpegCoder& coder, void* job);
    static void DecodeImage(JpegCoder& coder, void* job);
    static void TransformImage(JpegCoder& coder, void* job);
    static void WriteStripImage(JpegCoder& coder, void* job);
    static void RenderImage(JpegCoder& coder, void* job);
    // Stand in for the library's entropy coder and decoder: units go to and
    // come from the coder's current job.
    static boolean TakeMcu(j_compress_ptr cinfo, JBLOCKROW* blocks);
    // Stands in for the library's coefficient stage of a written strip.
    static boolean GiveStripUnits(j_compress_ptr cinfo, JSAMPIMAGE);
    static boolean GiveMcu(j_decompress_ptr cinfo, JBLOCKROW* blocks);
    // Wraps the library's coefficient stage of a written image so that
    // CheckedMcu sees each unit before the entropy coder.
    static boolean CheckedCoefficients(j_compress_ptr cinfo, JSAMPIMAGE input);
    static boolean CheckedMcu(j_compress_ptr cinfo, JBLOCKROW* blocks);
    // Ends the image when a unit holds a value that the baseline tables
    // cannot code.
    void CheckUnit(const jpeg_compress_struct& cinfo, const JBLOCKROW* blocks);
    static boolean DecodeMcu(j_decompress_ptr cinfo, JBLOCKROW* blocks);
    static void ReadUnitsImage(JpegCoder& coder, void* job);
    // Lays the work buffer's strip rows out for the compressor.
    void StartStrip(jpeg_compress_struct& c, int tiles);
    // Reads the decompressor's rows into the work buffer.
    void FinishStrip(jpeg_decompress_struct& d);
    void CheckStrip(const jpeg_decompress_struct& dinfo, int tiles);
    // The decompressor on the job's input, past a header of a strip of the
    // job's size; fails the step otherwise.
    jpeg_decompress_struct& ReadStripHeader(const ReadJob& job);
    // 1 to kStripTiles tiles; logs any other number.
    static bool StripSize(int tiles);
    // One image written or read by step under the coder's lock.
    hx::ErrorID Write(hx::mem::MemoryAtomList& out, Step step, WriteJob job);
    hx::ErrorID Read(hx::mem::MemoryAtomList& in, Step step, ReadJob job);
    hx::ErrorID Units(Step step, UnitJob job);

    std::once_flag mInitOnce;
    bool mReady = false;
    ErrorManager mErrors{};
    jpeg_compress_struct mCompressor{};
    jpeg_decompress_struct mDecompressor{};
    bool mCompressorMade = false;
    bool mDecompressorMade = false;
    std::jmp_buf* mJump = nullptr;
    std::vector<uint8_t> mTables;
    AgreedTables mAgreed{};
    std::unique_ptr<uint32_t[]> mWorkBuffer;
    // The unit operation under way, for the library's entropy stage.
    UnitJob* mUnits = nullptr;
    // The written image under way: the library's steps that the checks
    // wrap, and each component's last DC value in the pass.
    boolean (*mCompressData)(j_compress_ptr, JSAMPIMAGE) = nullptr;
    boolean (*mEncodeMcu)(j_compress_ptr, JBLOCKROW*) = nullptr;
    int mLastDc[MAX_COMPONENTS] = {};
};

}  // namespace service_layer::bmp_processing
