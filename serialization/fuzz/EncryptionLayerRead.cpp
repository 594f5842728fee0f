// The encryption layer reads frames from the peer's bytes and hands the
// layer above the byte counts it asks for. Whatever arrives, it must end,
// hand up no more bytes than the frames carried, and either deliver or
// close with sl_DataContentError.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../tests/presentation/PipeLayer.h"
#include "FullLog.h"
#include "presentation/EncryptionLayer.h"

namespace {

using Chain = sl::EncryptionLayer<sl::test::PipeLayer>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    if (size < 2) {
        return 0;
    }
    // The first two bytes are the counts the layer above asks for.
    const uint32_t counts[] = {data[0], static_cast<uint32_t>(data[1]) * 16u};
    sl::test::ChainEnd<Chain> end;
    sl::CONNECTION_SETTINGS settings;
    end.chain().Connect(settings);
    end.pipe().ReportProperties(" --netLayerCryptoKey \"00112233445566778899AABBCCDDEEFF\""
                                " --netLayerIV \"0102030405060708\"");
    end.pipe().ReportConnect(hx::NoError);
    end.pipe().Inject(std::vector<unsigned char>(data + 2, data + size));
    for (uint32_t count : counts) {
        sl::SerialScatterGather package;
        bool done = false;
        end.chain().Read(count, package, &done);
        end.pipe().Pump();
    }
    end.pipe().Pump();
    if (end.top().mBytes.size() > size) {
        __builtin_trap();
    }
    for (const std::string& event : end.top().mEvents) {
        if (event.rfind("close ", 0) == 0 && event != "close " + std::to_string(hx::sl_DataContentError)) {
            __builtin_trap();
        }
    }
    return 0;
}
