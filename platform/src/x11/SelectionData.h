#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The text of an X selection as its owner, another X client, hands it
// over: in the property of the owner's answer, or in pieces after an INCR
// answer. Everything is checked before use: a property of another type or
// format than text, a piece whose type differs from the first, and more
// than the limit in all end the transfer refused, with the reason for a
// log line. STRING (Latin-1) text is handed on as UTF-8.
// One thread: the one that reads the answers.

namespace platform::x11 {

// A property's type as the transfer knows it.
enum class SelectionDataType : uint8_t {
    Utf8Text,    // UTF8_STRING
    Latin1Text,  // STRING
    Other,
};

class SelectionText {
public:
    enum class State : uint8_t { Waiting, Incremental, Done, Refused };

    // limit: the most bytes of UTF-8 it holds.
    explicit SelectionText(size_t limit) : mLimit(limit) {}

    // The answer's property holds the whole text.
    State Answer(SelectionDataType type, int format, const uint8_t* data, size_t bytes);
    // The answer is INCR: pieces follow, at least lowerBound bytes in all.
    State BeginIncremental(uint64_t lowerBound);
    // One piece of an incremental transfer; an empty one ends it.
    State Piece(SelectionDataType type, int format, const uint8_t* data, size_t bytes);

    State Current() const { return mState; }
    // Why the transfer was refused; "" while it was not.
    const char* Refusal() const { return mRefusal; }
    // The text, once Done; empty otherwise.
    std::string TakeUtf8();

private:
    State Refuse(const char* reason);
    bool Append(SelectionDataType type, int format, const uint8_t* data, size_t bytes);

    const size_t mLimit;
    State mState = State::Waiting;
    SelectionDataType mPieceType = SelectionDataType::Other;
    bool mTypeKnown = false;
    const char* mRefusal = "";
    std::string mText;
};

// UTF-8 as Latin-1, for an owner's STRING answer: a character beyond
// U+00FF, and a byte that is no part of a well-formed character, become
// '?'.
std::string Utf8ToLatin1(std::string_view utf8);

}  // namespace platform::x11
