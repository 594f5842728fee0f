// Loading a settings document and reading its values, through the wrapper
// and through plain pugixml.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>
#include <string>

#include "BenchRatio.h"
#include "xml/XmlDom_PugXml.h"

namespace {

constexpr int kKeys = 50;

std::string SettingsText()
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<settings>\n";
    for (int i = 0; i < kKeys; ++i) {
        text += "\t<Key" + std::to_string(i) + ">value &amp; " + std::to_string(i) + "</Key" + std::to_string(i) +
                ">\n";
    }
    return text + "</settings>\n";
}

std::string KeyPath(int i)
{
    return "/settings/Key" + std::to_string(i);
}

void BM_LoadQuery_ours(benchmark::State& state)
{
    const std::string text = SettingsText();
    auto parser = hx::xml::GetDomXmlParser();
    for (auto _ : state) {
        auto doc = parser->GetXMLFromString(text.c_str());
        for (int i = 0; i < kKeys; i += 5) {
            benchmark::DoNotOptimize(doc->Get(KeyPath(i).c_str(), ""));
        }
    }
}

void BM_LoadQuery_anchor(benchmark::State& state)
{
    const std::string text = SettingsText();
    for (auto _ : state) {
        pugi::xml_document doc;
        doc.load_string(text.c_str());
        for (int i = 0; i < kKeys; i += 5) {
            benchmark::DoNotOptimize(std::string(doc.select_node(KeyPath(i).c_str()).node().child_value()));
        }
    }
}

void BM_Query_ours(benchmark::State& state)
{
    auto doc = hx::xml::GetDomXmlParser()->GetXMLFromString(SettingsText().c_str());
    for (auto _ : state) {
        benchmark::DoNotOptimize(doc->Get("/settings/Key25", ""));
    }
}

void BM_Query_anchor(benchmark::State& state)
{
    pugi::xml_document doc;
    doc.load_string(SettingsText().c_str());
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::string(doc.select_node("/settings/Key25").node().child_value()));
    }
}

}  // namespace

BENCHMARK(BM_LoadQuery_ours)->Name("LoadQueryOurs");
BENCHMARK(BM_LoadQuery_anchor)->Name("LoadQueryPugixml");
BENCHMARK(BM_Query_ours)->Name("QueryOurs");
BENCHMARK(BM_Query_anchor)->Name("QueryPugixml");

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"LoadQueryOurs", "LoadQueryPugixml"}, {"QueryOurs", "QueryPugixml"}});
}
