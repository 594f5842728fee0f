// Paths arrive from partners in file-transfer records. The wire reader must
// stay within the buffer and leave it whole on refusal; whatever it accepts
// must fold into a canonical form free of "." and ".." steps.
#include <cstddef>
#include <cstdint>
#include <string>

#include "io/Path.h"
#include "mem/MemoryAtomList.h"

namespace {

void Check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

void CheckCanonical(const hx::io::Path& path)
{
    std::string canonical = path.GetCanonicalPath();
    if (canonical.empty() || canonical[0] != '/') {
        return;  // no working directory to start from
    }
    std::string padded = canonical.back() == '/' ? canonical : canonical + "/";
    Check(padded.find("//") == std::string::npos || canonical == "/");
    Check(padded.find("/./") == std::string::npos);
    Check(padded.find("/../") == std::string::npos);
    Check(hx::io::Path(canonical, path.IsFile()).GetCanonicalPath() == canonical);
    std::string relative;
    Check(hx::io::Path("/a/b/", false).GetRelativePathTo(path, relative) == hx::NoError);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1u << 16) {
        return 0;
    }
    hx::mem::MemoryAtomList list;
    list.push_back(data, static_cast<uint32_t>(size));
    for (;;) {
        uint32_t before = list.size();
        hx::io::Path path("/kept", true);
        if (path.Deserialize(list) != hx::NoError) {
            Check(list.size() == before && path.GetPath() == "/kept");
            break;
        }
        Check(list.size() < before);
        CheckCanonical(path);
        // What was read writes back to the same path.
        hx::mem::MemoryAtomList again;
        path.Serialize(again);
        hx::io::Path copy;
        Check(copy.Deserialize(again) == hx::NoError && again.size() == 0);
        Check(copy.GetPath() == path.GetPath() && copy.IsFile() == path.IsFile());
    }
    // The same bytes as a path text.
    std::string text(reinterpret_cast<const char*>(data), size);
    hx::io::Path parsed(text, size % 2 == 1);
    Check(parsed.CheckPathFormat() || parsed.GetComponents().empty() || parsed.IsFile());
    CheckCanonical(parsed);
    return 0;
}
