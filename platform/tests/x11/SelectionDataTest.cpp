#include "x11/SelectionData.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using platform::x11::SelectionDataType;
using platform::x11::SelectionText;
using State = SelectionText::State;

constexpr SelectionDataType kUtf8 = SelectionDataType::Utf8Text;
constexpr SelectionDataType kLatin1 = SelectionDataType::Latin1Text;
constexpr SelectionDataType kOther = SelectionDataType::Other;

struct Piece {
    SelectionDataType type;
    int format;
    std::string bytes;
};

State Feed(SelectionText& text, const Piece& piece, bool incremental)
{
    const auto* data = reinterpret_cast<const uint8_t*>(piece.bytes.data());
    return incremental ? text.Piece(piece.type, piece.format, data, piece.bytes.size())
                       : text.Answer(piece.type, piece.format, data, piece.bytes.size());
}

TEST(SelectionTextTest, AnAnswerInOnePropertyIsTheTextLatin1AsUtf8)
{
    struct Case {
        const char* name;
        Piece answer;
        State state;
        std::string text;
    };
    const Case cases[] = {
        {"UTF-8 as it is", {kUtf8, 8, "gr\xC3\xBC\xC3\x9F"}, State::Done, "gr\xC3\xBC\xC3\x9F"},
        {"Latin-1 converted", {kLatin1, 8, "gr\xFC\xDF"}, State::Done, "gr\xC3\xBC\xC3\x9F"},
        {"empty", {kUtf8, 8, ""}, State::Done, ""},
        {"at the limit", {kUtf8, 8, std::string(16, 'a')}, State::Done, std::string(16, 'a')},
        {"beyond the limit", {kUtf8, 8, std::string(17, 'a')}, State::Refused, ""},
        {"Latin-1 that grows beyond the limit", {kLatin1, 8, std::string(9, '\xE9')}, State::Refused, ""},
        {"not text", {kOther, 8, "x"}, State::Refused, ""},
        {"text of 32-bit items", {kUtf8, 32, "abcd"}, State::Refused, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionText text(16);
        EXPECT_EQ(Feed(text, c.answer, false), c.state);
        EXPECT_EQ(text.TakeUtf8(), c.text);
        EXPECT_EQ(std::string(text.Refusal()).empty(), c.state != State::Refused);
    }
}

TEST(SelectionTextTest, AnIncrementalTransferEndsWithAnEmptyPiece)
{
    struct Case {
        const char* name;
        uint64_t announced;
        std::vector<Piece> pieces;
        State state;
        std::string text;
    };
    const Case cases[] = {
        {"pieces joined", 5, {{kUtf8, 8, "ab"}, {kUtf8, 8, "cde"}, {kUtf8, 8, ""}}, State::Done, "abcde"},
        {"Latin-1 pieces", 2, {{kLatin1, 8, "\xE9"}, {kLatin1, 8, "\xE8"}, {kLatin1, 8, ""}}, State::Done,
         "\xC3\xA9\xC3\xA8"},
        {"more than announced", 1, {{kUtf8, 8, "abc"}, {kUtf8, 8, ""}}, State::Done, "abc"},
        {"waiting for the end", 1, {{kUtf8, 8, "abc"}}, State::Incremental, ""},
        {"announced beyond the limit", 9, {}, State::Refused, ""},
        {"pieces beyond the limit", 1, {{kUtf8, 8, "abcde"}, {kUtf8, 8, "fghi"}}, State::Refused, ""},
        {"a type change", 1, {{kUtf8, 8, "a"}, {kLatin1, 8, "b"}}, State::Refused, ""},
        {"a piece that is not text", 1, {{kOther, 32, "abcd"}}, State::Refused, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionText text(8);
        State state = text.BeginIncremental(c.announced);
        for (const Piece& piece : c.pieces) {
            state = Feed(text, piece, true);
        }
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(text.Current(), c.state);
        EXPECT_EQ(text.TakeUtf8(), c.text);
    }
}

TEST(SelectionTextTest, APieceOrAnswerOutOfTurnIsRefused)
{
    SelectionText waiting(8);
    EXPECT_EQ(Feed(waiting, {kUtf8, 8, "a"}, true), State::Refused);
    SelectionText answered(8);
    ASSERT_EQ(Feed(answered, {kUtf8, 8, "a"}, false), State::Done);
    EXPECT_EQ(Feed(answered, {kUtf8, 8, "b"}, false), State::Refused);
    SelectionText incremental(8);
    ASSERT_EQ(incremental.BeginIncremental(1), State::Incremental);
    EXPECT_EQ(incremental.BeginIncremental(1), State::Refused);
}

TEST(Utf8ToLatin1Test, CharactersBeyondLatin1AndBrokenBytesAreQuestionMarks)
{
    struct Case {
        std::string utf8;
        std::string latin1;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"gr\xC3\xBC\xC3\x9F", "gr\xFC\xDF"},
        {"\xE2\x82\xAC 5", "? 5"},
        {"\xF0\x9D\x84\x9E", "?"},
        {"\xC3", "?"},
        {"\xC3(", "?("},
        {"\xC0\xAF", "??"},          // overlong
        {"\xED\xA0\x80", "???"},     // a surrogate
        {"\xF4\x90\x80\x80", "????"},  // beyond U+10FFFF
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(platform::x11::Utf8ToLatin1(c.utf8), c.latin1);
    }
}

}  // namespace
