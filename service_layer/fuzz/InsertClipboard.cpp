// A format list and a content, as a peer's offer brings them, are written
// to the pasteboard stand-in: each known format must get exactly the bytes
// its place in the content gives it, on item 1, in list order, each flavour
// once; nothing else is written.
//
// Input: a format count byte, then per format a kind byte (1, 8, 15 with
// its name, 15 with another name, anything else) and a 2-byte size; the rest
// is the content.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "../tests/clipboard/ClipboardTestPeers.h"
#include "runloop/EventQueue.h"
#include "FullLog.h"
#include "appkit/Pasteboard.h"
#include "clipboard/mac_osx/Clipboard_MacOSX.h"

namespace {

using service_layer::ClipboardRMI;
using service_layer::mac_osx::Clipboard_MacOSX;
using service_layer::test::Bytes;
using service_layer::test::kClipboardName;
using service_layer::test::Participant;
using Record = ClipboardRMI::ClipboardFormatList;

ClipboardRMI::ClipboardContent FormatOf(uint8_t kind, int32_t size)
{
    switch (kind % 5) {
    case 0:
        return {1, "", size};
    case 1:
        return {8, "", size};
    case 2:
        return {15, "Rich Text Format", size};
    case 3:
        return {15, "Rich Text", size};
    default:
        return {kind, std::string(kind % 7, 'n'), size};
    }
}

const char* FlavorOf(const ClipboardRMI::ClipboardContent& format)
{
    if (format.id == 1) {
        return "public.utf8-plain-text";
    }
    if (format.id == 8) {
        return "com.microsoft.bmp";
    }
    return format.id == 15 && format.name == "Rich Text Format" ? "public.rtf" : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    if (size == 0) {
        return 0;
    }
    platform::pasteboard::Reset();
    {
        Participant client(1);
        auto& control = dynamic_cast<Clipboard_MacOSX&>(*client->m_clipboardControl);
        hx::smart_ptr::Ptr<Record> record(new Record(client.mClient.get()));
        size_t at = 1;
        for (uint8_t i = 0; i < data[0] && at + 3 <= size; ++i, at += 3) {
            record->m_formats.push_back(FormatOf(data[at], data[at + 1] | data[at + 2] << 8));
        }
        const Bytes content(data + at, data + size);
        hx::mem::MemoryAtomList list;
        list.push_back(content.data(), static_cast<uint32_t>(content.size()));
        control.InsertClipboard(record, list);

        // The model: bytes taken in list order, a flavour's second put refused.
        std::vector<std::pair<std::string, Bytes>> expected;
        std::set<std::string> put;
        size_t offset = 0;
        for (const auto& format : record->m_formats) {
            const size_t take = std::min<size_t>(static_cast<size_t>(format.size), content.size() - offset);
            const char* flavor = FlavorOf(format);
            if (flavor && put.insert(flavor).second) {
                expected.emplace_back(flavor, Bytes(content.begin() + offset, content.begin() + offset + take));
            }
            offset += take;
        }
        const auto pasted = platform::pasteboard::Contents(kClipboardName);
        if (pasted.size() != (expected.empty() ? 0u : 1u) || list.size() != content.size() - offset) {
            __builtin_trap();
        }
        for (size_t i = 0; i < expected.size(); ++i) {
            if (pasted[0].size() != expected.size() || pasted[0][i].type != expected[i].first ||
                pasted[0][i].data != expected[i].second) {
                __builtin_trap();
            }
        }
    }
    platform::EventQueue::Main().RunUntilIdle();
    return 0;
}
