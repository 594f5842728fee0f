// Writing and reading a small binary remote call (a handle, three numbers
// and a flag: 21 bytes) through a pooled package, against copying the same
// values into a buffer of one fresh allocation and back.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "../tests/support/LoopbackDomain.h"
#include "BenchRatio.h"
#include "reflection/Handle.h"
#include "replication/SerialRemoteCall.h"

namespace {

class Service : public sl::test::LoopbackDomain {
public:
    Service() : mKeyboard(this, &Service::HandleKeyboard) {}

    void HandleKeyboard(varno::Handle& user, unsigned& key, bool& down, unsigned& flags, unsigned& time)
    {
        mSum += user.mWord0 + key + down + flags + time;
    }

    SerialRemoteCall_5<Service, varno::Handle, unsigned, bool, unsigned, unsigned> mKeyboard;
    uint64_t mSum = 0;
};

void BM_SerialRemoteCall(benchmark::State& state)
{
    Service sender;
    Service receiver;
    const varno::Handle user(7, 8);
    const unsigned key = 65, flags = 3, time = 1000;
    const bool down = true;
    for (auto _ : state) {
        hx::smart_ptr::Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather(&sender, false, false));
        sender.mKeyboard.mArgs = {&user, &key, &down, &flags, &time};
        sender.mSendCallArguments = true;
        sender.mKeyboard.Serialize(*package);
        package->mDomain = &receiver;
        receiver.mReceiveCallArguments = true;
        receiver.mKeyboard.Deserialize(*package);
    }
    benchmark::DoNotOptimize(receiver.mSum);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 21);
}

void BM_MemcpyCall(benchmark::State& state)
{
    const varno::Handle user(7, 8);
    const unsigned key = 65, flags = 3, time = 1000;
    const bool down = true;
    uint64_t sum = 0;
    for (auto _ : state) {
        auto* buffer = static_cast<uint8_t*>(::operator new(64));
        benchmark::DoNotOptimize(buffer);
        uint8_t* out = buffer;
        std::memcpy(out, &user, 8);
        std::memcpy(out + 8, &key, 4);
        std::memcpy(out + 12, &down, 1);
        std::memcpy(out + 13, &flags, 4);
        std::memcpy(out + 17, &time, 4);
        benchmark::ClobberMemory();
        varno::Handle readUser;
        unsigned readKey, readFlags, readTime;
        bool readDown;
        std::memcpy(&readUser, buffer, 8);
        std::memcpy(&readKey, buffer + 8, 4);
        std::memcpy(&readDown, buffer + 12, 1);
        std::memcpy(&readFlags, buffer + 13, 4);
        std::memcpy(&readTime, buffer + 17, 4);
        sum += readUser.mWord0 + readKey + readDown + readFlags + readTime;
        ::operator delete(buffer);
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 21);
}

BENCHMARK(BM_SerialRemoteCall);
BENCHMARK(BM_MemcpyCall);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"BM_SerialRemoteCall", "BM_MemcpyCall"}});
}
