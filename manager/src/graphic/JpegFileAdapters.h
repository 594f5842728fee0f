#pragma once

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include "io/File.h"

namespace hx {

// libjpeg's source manager over an open file. The manager record comes first
// so that the decompressor's source pointer is the adapter. Local to one load.
struct HxIFileAdapter {
    static constexpr size_t kBufferSize = 4096;

    jpeg_source_mgr manager;
    JOCTET* buffer;
    io::File* file;
    JOCTET storage[kBufferSize];

    // Installs the callbacks for file in cinfo. The end of the file and a
    // lost place in the data are libjpeg warnings, which fail the load.
    void Attach(jpeg_decompress_struct& cinfo, io::File& f);

    static void loader_init_source(jpeg_decompress_struct* cinfo);
    static boolean loader_fill_input_buffer(jpeg_decompress_struct* cinfo);
    static void loader_skip_input_data(jpeg_decompress_struct* cinfo, long count);
    static boolean loader_resync_to_restart(jpeg_decompress_struct* cinfo, int desired);
    static void loader_term_source(jpeg_decompress_struct* cinfo);
};

// libjpeg's destination manager over an open file. Local to one save.
struct HxOFileAdapter {
    static constexpr size_t kBufferSize = 4096;

    jpeg_destination_mgr manager;
    JOCTET* buffer;
    io::File* file;
    // A write fell short: the save fails.
    bool error;
    JOCTET storage[kBufferSize];

    void Attach(jpeg_compress_struct& cinfo, io::File& f);

    static void saver_init_destination(jpeg_compress_struct* cinfo);
    static boolean saver_empty_output_buffer(jpeg_compress_struct* cinfo);
    static void saver_term_destination(jpeg_compress_struct* cinfo);
};

}  // namespace hx
