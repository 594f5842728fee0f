// Escaping and unescaping against copying the same bytes with memcpy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "BenchRatio.h"
#include "xml/IQvlDomXMLParser.h"

namespace {

using hx::xml::IQvlDomXMLParser;

// Settings-like text: mostly plain, some markup characters and a tab.
std::string SampleText(size_t size)
{
    const std::string piece = "UserName=Ann & Bob <admin> \"quoted\"\tvalue caf\xc3\xa9 ";
    std::string text;
    while (text.size() < size) {
        text += piece;
    }
    text.resize(size);
    return text;
}

void Copy(benchmark::State& state, const std::string& text)
{
    std::string out(text.size(), '\0');
    for (auto _ : state) {
        std::memcpy(out.data(), text.data(), text.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Encode_ours(benchmark::State& state)
{
    const std::string text = SampleText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(IQvlDomXMLParser::EncodeXMLQuoting(text.c_str()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Encode_anchor(benchmark::State& state)
{
    Copy(state, SampleText(static_cast<size_t>(state.range(0))));
}

void BM_Decode_ours(benchmark::State& state)
{
    const std::string text =
        IQvlDomXMLParser::EncodeXMLQuoting(SampleText(static_cast<size_t>(state.range(0))).c_str());
    for (auto _ : state) {
        benchmark::DoNotOptimize(IQvlDomXMLParser::DecodeXMLQuoting(text.c_str(), 0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Decode_anchor(benchmark::State& state)
{
    Copy(state, IQvlDomXMLParser::EncodeXMLQuoting(SampleText(static_cast<size_t>(state.range(0))).c_str()));
}

}  // namespace

BENCHMARK(BM_Encode_ours)->Name("EscapeOurs")->Arg(64)->Arg(4096);
BENCHMARK(BM_Encode_anchor)->Name("EscapeMemcpy")->Arg(64)->Arg(4096);
BENCHMARK(BM_Decode_ours)->Name("UnescapeOurs")->Arg(64)->Arg(4096);
BENCHMARK(BM_Decode_anchor)->Name("UnescapeMemcpy")->Arg(64)->Arg(4096);

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"EscapeOurs", "EscapeMemcpy"}, {"UnescapeOurs", "UnescapeMemcpy"}});
}
