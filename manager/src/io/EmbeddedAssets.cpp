#include "io/EmbeddedAssets.h"

#include <vector>

namespace {

// The C interface hands out mutable pointers; nobody writes through them.
char** NameTable()
{
    static std::vector<char*> names = [] {
        std::vector<char*> table;
        for (int i = 0; i < hx::io::gEmbeddedAssetCount; ++i) {
            table.push_back(const_cast<char*>(hx::io::gEmbeddedAssets[i].name));
        }
        return table;
    }();
    return names.data();
}

}  // namespace

extern "C" int list_embedded(int* count, char*** names)
{
    *count = hx::io::gEmbeddedAssetCount;
    *names = NameTable();
    return 0;
}

extern "C" int get_embedded(int index, void** start, unsigned long* size)
{
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(hx::io::gEmbeddedAssetCount)) {
        return 2;
    }
    *start = const_cast<unsigned char*>(hx::io::gEmbeddedAssets[index].data);
    *size = hx::io::gEmbeddedAssets[index].size;
    return 0;
}
