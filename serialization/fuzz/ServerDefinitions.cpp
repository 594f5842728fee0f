// A deployment's server definitions are read from outside the program.
// Reading them must end on every input, take at most one entry per element,
// and a source given them either refuses them or builds its list from them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FullLog.h"
#include "transport/ServerList.h"

namespace {

void Drop(int, const std::string&) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const hx::LogSink quiet = hx::SetLogSink(&Drop);
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    sl::ServerListMap list;
    const size_t defined = sl::ParseServerDefinitions(text, list);
    if (list.size() > defined) {
        __builtin_trap();
    }
    sl::ServerListSource source;
    const bool taken = source.SetDefinitions(text) == hx::NoError;
    const sl::ServerListMap* built = source.Get();
    if (taken ? built->size() != list.size() : built->size() != 23) {
        __builtin_trap();
    }
    return 0;
}
