#pragma once

#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

namespace hx::mem {
class MemoryAtomList;
}

namespace service_layer::bmp_processing {

// libjpeg's destination over a byte chain: the datastream is collected in
// blocks of kBufferSize and appended to the output. One per image, on the
// stack of the thread that writes it.
class JpegEncoderEx {
public:
    static constexpr size_t kBufferSize = 16384;

    explicit JpegEncoderEx(hx::mem::MemoryAtomList& out) : mOutput(out) {}
    JpegEncoderEx(const JpegEncoderEx&) = delete;
    JpegEncoderEx& operator=(const JpegEncoderEx&) = delete;

    // Makes this the compressor's destination until the next Attach.
    void Attach(jpeg_compress_struct& cinfo);

    static void JpegInitDestination(j_compress_ptr cinfo);
    static boolean JpegEmptyOutputBuffer(j_compress_ptr cinfo);
    static void JpegTermDestination(j_compress_ptr cinfo);

private:
    static JpegEncoderEx& Of(j_compress_ptr cinfo) { return *static_cast<JpegEncoderEx*>(cinfo->client_data); }

    jpeg_destination_mgr mManager{};
    hx::mem::MemoryAtomList& mOutput;
    JOCTET mBuffer[kBufferSize];
};

}  // namespace service_layer::bmp_processing
