#pragma once

#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "ErrorID.h"
#include "mem/MemoryAtomList.h"

namespace service_layer::bmp_processing {

// libjpeg's source over a byte chain: the library reads the chain's pieces
// where they lie, one after the other, and when the image is finished its
// bytes leave the front of the chain. Input that runs out is a library
// error (the image ends, the status says dl_JPEG_Error), never a
// suspension. One per image, on the stack of the thread that reads it;
// the chain must not change while the library reads it.
class JpegDecoderEx {
public:
    explicit JpegDecoderEx(hx::mem::MemoryAtomList& in) : mInput(in) {}
    JpegDecoderEx(const JpegDecoderEx&) = delete;
    JpegDecoderEx& operator=(const JpegDecoderEx&) = delete;

    // Makes this the decompressor's source until the next Attach.
    void Attach(jpeg_decompress_struct& dinfo);
    hx::ErrorID GetStatus() const { return mStatus; }

    static void JpegInitSource(j_decompress_ptr dinfo);
    static boolean JpegFillInputBuffer(j_decompress_ptr dinfo);
    static void JpegSkipInputData(j_decompress_ptr dinfo, long count);
    static void JpegTermSource(j_decompress_ptr dinfo);

private:
    static JpegDecoderEx& Of(j_decompress_ptr dinfo) { return *static_cast<JpegDecoderEx*>(dinfo->client_data); }
    // Hands the library the rest of the current piece; ends the image when
    // there is none.
    void HandOver(j_decompress_ptr dinfo);
    [[noreturn]] void RanOut(j_decompress_ptr dinfo);

    hx::ErrorID mStatus = hx::NoError;
    hx::mem::MemoryAtomList& mInput;
    hx::mem::MemoryAtomList::iterator mPosition;
    jpeg_source_mgr mManager{};
    // Bytes from mPosition to the end, not yet handed to the library.
    uint32_t mNotHanded = 0;
};

}  // namespace service_layer::bmp_processing
