// A typical XML remote call (ten ints, two strings, a region of 50
// rectangles and 1 KiB of binary data) written into a reused message,
// taken as a packet, loaded into a reused reading message and read back,
// against pugixml loading and saving the same text.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "reflection/AdressLabel.h"
#include "BenchRatio.h"
#include "reflection/Message.h"
#include "replication/SerialScatterGather.h"
#include "reflection/XmlMessage.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "mem/MemoryAtomList.h"

namespace {

struct Call {
    Call()
    {
        label.mObjectPath = "node/desktop/window_12";
        label.mMethodName = "OnContentChangedEvent";
        // Five bands of ten rectangles.
        for (int i = 0; i < 50; ++i) {
            const int x = (i % 10) * 40 + i;
            const int y = (i / 10) * 30;
            region.AddRect(hx::Rect(x, y, x + 20 + i % 7, y + 12));
        }
        std::vector<uint8_t> bytes(1024);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<uint8_t>(i * 31);
        }
        binary.push_back(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }

    void Write(sl::XmlMessage& message) const
    {
        sl::Message::WriteCommand command(message, label);
        for (int32_t i = 0; i < 10; ++i) {
            message.WriteSignedInt(i * 1000 - 3);
        }
        message.WriteString(title);
        message.WriteString(owner);
        message.WriteRegion(region);
        message.WriteBinary(binary);
    }

    sl::AdressLabel label;
    std::string title = "Untitled Document - Editor";
    std::string owner = "user@example <support>";
    hx::Region region;
    hx::mem::MemoryAtomList binary;
};

int64_t Read(sl::XmlMessage& message)
{
    int64_t sum = 0;
    sl::Message::ReadCommand command(message);
    for (int i = 0; i < 10; ++i) {
        int32_t value = 0;
        message.ReadSignedInt(value);
        sum += value;
    }
    std::string text;
    message.ReadString(text);
    sum += static_cast<int64_t>(text.size());
    message.ReadString(text);
    sum += static_cast<int64_t>(text.size());
    hx::Region region;
    message.ReadRegion(region);
    sum += region.NumRects();
    hx::mem::MemoryAtomList binary;
    message.ReadBinary(binary);
    return sum + binary.size();
}

void BM_XmlCallMessage(benchmark::State& state)
{
    const Call call;
    hx::smart_ptr::Ptr<sl::XmlMessage> writer(new sl::XmlMessage());
    hx::smart_ptr::Ptr<sl::XmlMessage> reader(new sl::XmlMessage());
    int64_t sum = 0;
    for (auto _ : state) {
        writer->Clear();
        call.Write(*writer);
        const hx::smart_ptr::Ptr<sl::SerialScatterGather> packet = writer->GetBinaryPackage();
        reader->Initialize(*packet);
        sum += Read(*reader);
    }
    benchmark::DoNotOptimize(sum);
}

struct StringWriter : pugi::xml_writer {
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
    std::string text;
};

void BM_PugixmlLoadSave(benchmark::State& state)
{
    const Call call;
    hx::smart_ptr::Ptr<sl::XmlMessage> writer(new sl::XmlMessage());
    call.Write(*writer);
    const hx::smart_ptr::Ptr<sl::SerialScatterGather> packet = writer->GetBinaryPackage();
    std::string text(packet->mSecondList.size(), '\0');
    packet->mSecondList.copy(text.data());
    pugi::xml_document document;
    StringWriter out;
    for (auto _ : state) {
        document.load_buffer(text.data(), text.size(), pugi::parse_minimal, pugi::encoding_utf8);
        out.text.clear();
        document.save(out, "\t", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
        benchmark::DoNotOptimize(out.text.data());
    }
    state.counters["text_bytes"] = static_cast<double>(text.size());
    state.counters["rectangles"] = call.region.NumRects();
}

// The two halves of BM_XmlCallMessage, to see where its time goes.
void BM_WriteAndPacket(benchmark::State& state)
{
    const Call call;
    hx::smart_ptr::Ptr<sl::XmlMessage> writer(new sl::XmlMessage());
    for (auto _ : state) {
        writer->Clear();
        call.Write(*writer);
        benchmark::DoNotOptimize(writer->GetBinaryPackage().get());
    }
}

void BM_LoadAndRead(benchmark::State& state)
{
    const Call call;
    hx::smart_ptr::Ptr<sl::XmlMessage> writer(new sl::XmlMessage());
    call.Write(*writer);
    const hx::smart_ptr::Ptr<sl::SerialScatterGather> packet = writer->GetBinaryPackage();
    hx::smart_ptr::Ptr<sl::XmlMessage> reader(new sl::XmlMessage());
    int64_t sum = 0;
    for (auto _ : state) {
        reader->Initialize(*packet);
        sum += Read(*reader);
    }
    benchmark::DoNotOptimize(sum);
}

BENCHMARK(BM_XmlCallMessage);
BENCHMARK(BM_PugixmlLoadSave);
BENCHMARK(BM_WriteAndPacket);
BENCHMARK(BM_LoadAndRead);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"BM_XmlCallMessage", "BM_PugixmlLoadSave"}});
}
