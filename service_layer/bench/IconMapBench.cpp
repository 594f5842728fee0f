// An icon map of four images (16, 32, 48 and 128 pixels square, 4 bytes a
// pixel) written as a call message's value, taken as a packet and read back
// into a fresh map, against pugixml building the same document, saving and
// parsing it, plus a memcpy of the image bytes each way.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "filesystem/IconRMI.h"
#include "reflection/RpcProperty.h"
#include "reflection/XmlMessage.h"
#include "replication/SerialScatterGather.h"

namespace {

using IconMap = service::filesystem::IconRMI::IconDescription;

constexpr int kSizes[] = {16, 32, 48, 128};

IconMap MakeIcons()
{
    IconMap icons;
    for (int size : kSizes) {
        std::vector<uint8_t> pixels(static_cast<size_t>(size) * size * 4);
        for (size_t i = 0; i < pixels.size(); ++i) {
            pixels[i] = static_cast<uint8_t>(i * 7 + size);
        }
        icons[hx::Point(size, size)].push_back(pixels.data(), static_cast<uint32_t>(pixels.size()));
    }
    return icons;
}

void BM_IconMapMessage(benchmark::State& state)
{
    IconMap icons = MakeIcons();
    hx::smart_ptr::Ptr<sl::XmlMessage> writer(new sl::XmlMessage());
    hx::smart_ptr::Ptr<sl::XmlMessage> reader(new sl::XmlMessage());
    size_t sum = 0;
    for (auto _ : state) {
        writer->Clear();
        sl::RpcProperty<IconMap>::Serialize(*writer, &icons);
        const hx::smart_ptr::Ptr<sl::SerialScatterGather> packet = writer->GetBinaryPackage();
        reader->Initialize(*packet);
        IconMap read;
        sl::RpcProperty<IconMap>::Deserialize(&read, *reader);
        sum += read.size() + read.rbegin()->second.size();
    }
    benchmark::DoNotOptimize(sum);
}

struct StringWriter : pugi::xml_writer {
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
    std::string text;
};

void BM_PugixmlIconDocument(benchmark::State& state)
{
    const IconMap icons = MakeIcons();
    std::vector<std::vector<uint8_t>> images;
    size_t total = 0;
    for (const auto& [size, bytes] : icons) {
        images.emplace_back(bytes.size());
        bytes.copy(images.back().data());
        total += bytes.size();
    }
    std::vector<uint8_t> appendix(total);
    std::vector<std::vector<uint8_t>> readImages(images.size());
    pugi::xml_document document;
    pugi::xml_document parsed;
    StringWriter out;
    for (auto _ : state) {
        document.reset();
        pugi::xml_node message = document.append_child("Msg");
        pugi::xml_node dict = message.append_child("Val");
        dict.append_attribute("type") = "sl:dict[sl:Point,sl:byteArray]";
        dict.append_attribute("arraySize") = static_cast<unsigned>(icons.size());
        dict.append_attribute("isComplex") = "true";
        size_t at = 0;
        size_t index = 0;
        for (const auto& [size, bytes] : icons) {
            pugi::xml_node point = dict.append_child("Val");
            point.append_attribute("type") = "sl:Point";
            point.append_attribute("isComplex") = "true";
            pugi::xml_node coordinates = point.append_child("Val");
            coordinates.append_attribute("type") = "sl:array[xs:int]";
            coordinates.append_attribute("arraySize") = 2;
            const std::string text = std::to_string(size.x) + "," + std::to_string(size.y);
            coordinates.append_child(pugi::node_pcdata).set_value(text.c_str());
            pugi::xml_node image = dict.append_child("Val");
            image.append_attribute("type") = "sl:byteArray";
            image.append_attribute("val") = static_cast<unsigned>(bytes.size());
            std::memcpy(appendix.data() + at, images[index].data(), images[index].size());
            at += images[index++].size();
        }
        out.text.clear();
        document.save(out, "\t", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
        parsed.load_buffer(out.text.data(), out.text.size(), pugi::parse_minimal, pugi::encoding_utf8);
        at = 0;
        index = 0;
        for (pugi::xml_node value : parsed.child("Msg").child("Val").children("Val")) {
            if (std::strcmp(value.attribute("type").value(), "sl:byteArray") == 0) {
                const size_t count = value.attribute("val").as_uint();
                readImages[index].resize(count);
                std::memcpy(readImages[index++].data(), appendix.data() + at, count);
                at += count;
            }
        }
        benchmark::DoNotOptimize(readImages.back().data());
    }
    state.counters["text_bytes"] = static_cast<double>(out.text.size());
    state.counters["image_bytes"] = static_cast<double>(total);
}

BENCHMARK(BM_IconMapMessage);
BENCHMARK(BM_PugixmlIconDocument);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"BM_IconMapMessage", "BM_PugixmlIconDocument"}});
}
