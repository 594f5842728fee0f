#include "bitmap_compression/JpegEncoderEx.h"

#include "mem/MemoryAtomList.h"

namespace service_layer::bmp_processing {

void JpegEncoderEx::Attach(jpeg_compress_struct& cinfo)
{
    mManager.init_destination = JpegInitDestination;
    mManager.empty_output_buffer = JpegEmptyOutputBuffer;
    mManager.term_destination = JpegTermDestination;
    cinfo.dest = &mManager;
    cinfo.client_data = this;
}

void JpegEncoderEx::JpegInitDestination(j_compress_ptr cinfo)
{
    JpegEncoderEx& self = Of(cinfo);
    self.mManager.next_output_byte = self.mBuffer;
    self.mManager.free_in_buffer = kBufferSize;
}

boolean JpegEncoderEx::JpegEmptyOutputBuffer(j_compress_ptr cinfo)
{
    JpegEncoderEx& self = Of(cinfo);
    self.mOutput.push_back(self.mBuffer, kBufferSize);
    self.mManager.next_output_byte = self.mBuffer;
    self.mManager.free_in_buffer = kBufferSize;
    return TRUE;
}

void JpegEncoderEx::JpegTermDestination(j_compress_ptr cinfo)
{
    JpegEncoderEx& self = Of(cinfo);
    self.mOutput.push_back(self.mBuffer, static_cast<uint32_t>(kBufferSize - self.mManager.free_in_buffer));
    self.mManager.next_output_byte = self.mBuffer;
    self.mManager.free_in_buffer = kBufferSize;
}

}  // namespace service_layer::bmp_processing
