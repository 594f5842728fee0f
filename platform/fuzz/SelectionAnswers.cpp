// What another X client answers a selection request with is outside input.
// A transfer fed any answers and pieces must end refused or with text
// within its limit; Latin-1 comes back as UTF-8 that turns into the same
// Latin-1 again. The first byte chooses the limit; then each step is a
// kind (answer, INCR, piece), a type, a format and a length byte before
// its bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "x11/SelectionData.h"

using platform::x11::SelectionDataType;
using platform::x11::SelectionText;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const size_t limit = data[0];
    SelectionText text(limit);
    std::string latin1;
    bool onlyLatin1 = true;
    size_t at = 1;
    while (at + 4 <= size) {
        const uint8_t kind = data[at] % 3;
        const auto type = static_cast<SelectionDataType>(data[at + 1] % 3);
        const int format = data[at + 2] % 2 ? 8 : 32;
        const size_t length = std::min<size_t>(data[at + 3], size - at - 4);
        const uint8_t* bytes = data + at + 4;
        at += 4 + length;
        const SelectionText::State before = text.Current();
        SelectionText::State state = before;
        if (kind == 0) {
            state = text.Answer(type, format, bytes, length);
        } else if (kind == 1) {
            state = text.BeginIncremental(length * 1000);
        } else {
            state = text.Piece(type, format, bytes, length);
        }
        // nothing follows the end of a transfer
        if (before == SelectionText::State::Done && state == SelectionText::State::Done) {
            __builtin_trap();
        }
        if (kind != 1 && state != SelectionText::State::Refused) {
            onlyLatin1 = onlyLatin1 && (length == 0 || type == SelectionDataType::Latin1Text);
            latin1.append(reinterpret_cast<const char*>(bytes), length);
        }
    }
    const bool done = text.Current() == SelectionText::State::Done;
    const std::string utf8 = text.TakeUtf8();
    if (utf8.size() > limit || (!done && !utf8.empty())) {
        __builtin_trap();
    }
    if (done && onlyLatin1 && platform::x11::Utf8ToLatin1(utf8) != latin1) {
        __builtin_trap();
    }
    return 0;
}
