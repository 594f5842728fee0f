#include "bitmap_compression/JpegDecoderEx.h"

#include <algorithm>

#include <jerror.h>

namespace service_layer::bmp_processing {

void JpegDecoderEx::Attach(jpeg_decompress_struct& dinfo)
{
    mManager.init_source = JpegInitSource;
    mManager.fill_input_buffer = JpegFillInputBuffer;
    mManager.skip_input_data = JpegSkipInputData;
    mManager.resync_to_restart = jpeg_resync_to_restart;
    mManager.term_source = JpegTermSource;
    dinfo.src = &mManager;
    dinfo.client_data = this;
}

void JpegDecoderEx::RanOut(j_decompress_ptr dinfo)
{
    mStatus = hx::dl_JPEG_Error;
    dinfo->err->msg_code = JERR_INPUT_EOF;
    (*dinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(dinfo));
    __builtin_unreachable();
}

void JpegDecoderEx::HandOver(j_decompress_ptr dinfo)
{
    mPosition.normalize();  // past used-up and empty pieces
    if (mNotHanded == 0 || mPosition.available() == 0) {
        RanOut(dinfo);
    }
    const uint32_t n = std::min(mPosition.available(), mNotHanded);
    mManager.next_input_byte = mPosition.data();
    mManager.bytes_in_buffer = n;
    mPosition += n;
    mNotHanded -= n;
}

void JpegDecoderEx::JpegInitSource(j_decompress_ptr dinfo)
{
    JpegDecoderEx& self = Of(dinfo);
    self.mStatus = hx::NoError;
    self.mPosition = self.mInput.begin();
    self.mNotHanded = self.mInput.size();
    self.mManager.next_input_byte = nullptr;
    self.mManager.bytes_in_buffer = 0;
    self.HandOver(dinfo);
}

boolean JpegDecoderEx::JpegFillInputBuffer(j_decompress_ptr dinfo)
{
    Of(dinfo).HandOver(dinfo);
    return TRUE;
}

void JpegDecoderEx::JpegSkipInputData(j_decompress_ptr dinfo, long count)
{
    if (count <= 0) {
        return;
    }
    JpegDecoderEx& self = Of(dinfo);
    const uint64_t n = static_cast<uint64_t>(count);
    if (n <= self.mManager.bytes_in_buffer) {
        self.mManager.next_input_byte += n;
        self.mManager.bytes_in_buffer -= n;
        return;
    }
    const uint64_t rest = n - self.mManager.bytes_in_buffer;
    self.mManager.bytes_in_buffer = 0;
    if (rest > self.mNotHanded) {
        self.RanOut(dinfo);
    }
    self.mPosition += static_cast<uint32_t>(rest);
    self.mNotHanded -= static_cast<uint32_t>(rest);
}

void JpegDecoderEx::JpegTermSource(j_decompress_ptr dinfo)
{
    JpegDecoderEx& self = Of(dinfo);
    const uint32_t consumed =
        self.mInput.size() - self.mNotHanded - static_cast<uint32_t>(self.mManager.bytes_in_buffer);
    self.mInput.pop_front(consumed);
    self.mNotHanded = 0;
    self.mManager.bytes_in_buffer = 0;
}

}  // namespace service_layer::bmp_processing
