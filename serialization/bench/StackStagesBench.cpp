// What each stage of the client's stack costs a 64 KiB package in CPU time,
// apart from any tick: the multiplexer's deflate (level and stream as on the
// wire) and inflate, the encryption layer's Blowfish-CBC frame and its
// reading, against a memcpy of the same bytes. Argument: 0 random bytes,
// 1 screen-like bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "LoopbackBenchSupport.h"
#include "MuxBenchSupport.h"
#include "ScreenLikeBytes.h"
#include "presentation/EncryptionFrame.h"
#include "presentation/EncryptionHelper.h"
#include "replication/SerialScatterGather.h"
#include "session/MuxFrame.h"

namespace {

constexpr uint32_t kPackage = 65536;

std::string Payload(const benchmark::State& state)
{
    return state.range(0) == 0 ? sl::bench::RandomBytes(kPackage, 5) : sl::bench::ScreenLikeBytes(kPackage, 7);
}

void BM_Deflate(benchmark::State& state)
{
    const std::string payload = Payload(state);
    sl::MuxFrame frame;
    for (auto _ : state) {
        sl::SerialScatterGather package;
        package.WriteBytes(payload.data(), kPackage);
        if (frame.Frame(package, sl::PriorityLevel{2}) != hx::NoError) {
            state.SkipWithError("frame failed");
        }
        benchmark::DoNotOptimize(package.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPackage);
}

void BM_Inflate(benchmark::State& state)
{
    sl::bench::TimeUnframing(state, Payload(state), 64);
}

const unsigned char kKey[sl::EncryptionHelper::kKeyBytes] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const unsigned char kIv[sl::EncryptionHelper::kBlockBytes] = {8, 7, 6, 5, 4, 3, 2, 1};

void BM_Encrypt(benchmark::State& state)
{
    const std::string payload = Payload(state);
    sl::EncryptionHelper cipher;
    cipher.setKey(kKey, sizeof(kKey));
    cipher.initCipherEncrypt_cbc(kIv, sizeof(kIv));
    std::vector<unsigned char> frame;
    for (auto _ : state) {
        if (!sl::EncryptionFrame::Write(cipher, reinterpret_cast<const unsigned char*>(payload.data()), kPackage,
                                        frame)) {
            state.SkipWithError("encryption failed");
        }
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPackage);
}

void BM_Decrypt(benchmark::State& state)
{
    const std::string payload = Payload(state);
    sl::EncryptionHelper writer;
    writer.setKey(kKey, sizeof(kKey));
    writer.initCipherEncrypt_cbc(kIv, sizeof(kIv));
    sl::EncryptionHelper reader;
    reader.setKey(kKey, sizeof(kKey));
    reader.initCipherDecrypt_cbc(kIv, sizeof(kIv));
    std::vector<unsigned char> frame;
    std::vector<unsigned char> body;
    for (auto _ : state) {
        state.PauseTiming();
        sl::EncryptionFrame::Write(writer, reinterpret_cast<const unsigned char*>(payload.data()), kPackage, frame);
        state.ResumeTiming();
        uint32_t length = 0;
        if (sl::EncryptionFrame::ReadLength(reader, frame.data(), length) != hx::NoError ||
            sl::EncryptionFrame::ReadBody(reader, frame.data() + sl::EncryptionFrame::kEncryptedLengthBlockBytes,
                                          length, body) != hx::NoError) {
            state.SkipWithError("decryption failed");
        }
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPackage);
}

void BM_Memcpy(benchmark::State& state)
{
    const std::string payload = Payload(state);
    std::vector<char> copy(kPackage);
    for (auto _ : state) {
        std::memcpy(copy.data(), payload.data(), kPackage);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPackage);
}

BENCHMARK(BM_Deflate)->ArgName("screen")->Arg(0)->Arg(1);
BENCHMARK(BM_Inflate)->ArgName("screen")->Arg(0)->Arg(1);
BENCHMARK(BM_Encrypt)->ArgName("screen")->Arg(0)->Arg(1);
BENCHMARK(BM_Decrypt)->ArgName("screen")->Arg(0)->Arg(1);
BENCHMARK(BM_Memcpy)->ArgName("screen")->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv,
                                    {{"BM_Deflate", "BM_Memcpy"},
                                     {"BM_Inflate", "BM_Memcpy"},
                                     {"BM_Encrypt", "BM_Memcpy"},
                                     {"BM_Decrypt", "BM_Memcpy"}});
}
