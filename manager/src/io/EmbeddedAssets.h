#pragma once

namespace hx::io {

// One file built into the program image.
struct EmbeddedAsset {
    const char* name;
    const unsigned char* data;
    unsigned long size;
};

// The table generated from manager/assets at build time.
extern const EmbeddedAsset gEmbeddedAssets[];
extern const int gEmbeddedAssetCount;

}  // namespace hx::io

// The platform's enumeration of the embedded files. list_embedded gives the
// count and the name table (read-only) and returns 0; get_embedded gives start
// and size of one file and returns 0, or 2 for an index outside the table.
extern "C" int list_embedded(int* count, char*** names);
extern "C" int get_embedded(int index, void** start, unsigned long* size);
