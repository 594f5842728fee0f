// Reading a whole file into a message buffer through the file layer, against
// read() into one plain buffer allocated beforehand.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "BenchRatio.h"
#include "io/File.h"
#include "mem/MemoryAtomList.h"

namespace {

// A file of the given size in the temporary directory, removed at the end.
class Sample {
public:
    explicit Sample(size_t size)
    {
        std::string pattern = "/tmp/hxbench-XXXXXX";
        int fd = mkstemp(pattern.data());
        std::vector<char> bytes(size);
        for (size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<char>(i * 31 + (i >> 12));
        }
        mOk = fd >= 0 && write(fd, bytes.data(), size) == static_cast<ssize_t>(size);
        if (fd >= 0) {
            close(fd);
        }
        mName = pattern;
    }
    ~Sample() { unlink(mName.c_str()); }
    const std::string& name() const { return mName; }
    bool ok() const { return mOk; }

private:
    std::string mName;
    bool mOk = false;
};

void FileIntoBuffer(benchmark::State& state)
{
    size_t size = static_cast<size_t>(state.range(0));
    Sample sample(size);
    for (auto _ : state) {
        hx::io::File file(sample.name(), "rb");
        hx::mem::MemoryAtomList list;
        unsigned long got = file.Read(list, size);
        if (!sample.ok() || got != size) {
            state.SkipWithError("short read");
            break;
        }
        benchmark::DoNotOptimize(list.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void ReadIntoPlainBuffer(benchmark::State& state)
{
    size_t size = static_cast<size_t>(state.range(0));
    Sample sample(size);
    std::vector<char> buffer(size);
    for (auto _ : state) {
        int fd = open(sample.name().c_str(), O_RDONLY);
        size_t total = 0;
        ssize_t got;
        while (total < size && (got = read(fd, buffer.data() + total, size - total)) > 0) {
            total += static_cast<size_t>(got);
        }
        close(fd);
        if (!sample.ok() || total != size) {
            state.SkipWithError("short read");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(FileIntoBuffer)->Arg(64 << 10)->Arg(1 << 20)->Arg(32 << 20);
BENCHMARK(ReadIntoPlainBuffer)->Arg(64 << 10)->Arg(1 << 20)->Arg(32 << 20);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"FileIntoBuffer", "ReadIntoPlainBuffer"}});
}
