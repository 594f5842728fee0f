#include "SelectionData.h"

namespace platform::x11 {

namespace {

// The length of the well-formed UTF-8 character at the front, 0 for none.
size_t CharacterLength(std::string_view text, uint32_t& character)
{
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(0);
    if (lead < 0x80) {
        character = lead;
        return 1;
    }
    size_t length = 0;
    uint32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        minimum = 0x80;
        character = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        minimum = 0x800;
        character = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        minimum = 0x10000;
        character = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        character = character << 6 | (byte(i) & 0x3F);
    }
    const bool surrogate = character >= 0xD800 && character <= 0xDFFF;
    return character < minimum || character > 0x10FFFF || surrogate ? 0 : length;
}

}  // namespace

SelectionText::State SelectionText::Refuse(const char* reason)
{
    mState = State::Refused;
    mRefusal = reason;
    mText.clear();
    mText.shrink_to_fit();
    return mState;
}

bool SelectionText::Append(SelectionDataType type, int format, const uint8_t* data, size_t bytes)
{
    if (type == SelectionDataType::Other || format != 8 || (bytes > 0 && !data)) {
        Refuse("the owner answered with data that is not text");
        return false;
    }
    if (mTypeKnown && type != mPieceType) {
        Refuse("the owner changed the text's type between pieces");
        return false;
    }
    mTypeKnown = true;
    mPieceType = type;
    if (type == SelectionDataType::Utf8Text) {
        if (bytes > mLimit - mText.size()) {
            Refuse("the owner's text is larger than the clipboard's limit");
            return false;
        }
        mText.append(reinterpret_cast<const char*>(data), bytes);
        return true;
    }
    for (size_t i = 0; i < bytes; ++i) {
        const uint8_t c = data[i];
        const size_t grows = c < 0x80 ? 1 : 2;
        if (grows > mLimit - mText.size()) {
            Refuse("the owner's text is larger than the clipboard's limit");
            return false;
        }
        if (c < 0x80) {
            mText.push_back(static_cast<char>(c));
        } else {
            mText.push_back(static_cast<char>(0xC0 | c >> 6));
            mText.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

SelectionText::State SelectionText::Answer(SelectionDataType type, int format, const uint8_t* data, size_t bytes)
{
    if (mState != State::Waiting) {
        return Refuse("the owner answered twice");
    }
    if (Append(type, format, data, bytes)) {
        mState = State::Done;
    }
    return mState;
}

SelectionText::State SelectionText::BeginIncremental(uint64_t lowerBound)
{
    if (mState != State::Waiting) {
        return Refuse("the owner answered twice");
    }
    if (lowerBound > mLimit) {
        return Refuse("the owner announces more text than the clipboard's limit");
    }
    mState = State::Incremental;
    return mState;
}

SelectionText::State SelectionText::Piece(SelectionDataType type, int format, const uint8_t* data, size_t bytes)
{
    if (mState != State::Incremental) {
        return Refuse("the owner sent a piece no transfer waits for");
    }
    if (bytes == 0) {
        mState = State::Done;
        return mState;
    }
    Append(type, format, data, bytes);
    return mState;
}

std::string SelectionText::TakeUtf8()
{
    if (mState != State::Done) {
        return {};
    }
    return std::move(mText);
}

std::string Utf8ToLatin1(std::string_view utf8)
{
    std::string latin1;
    latin1.reserve(utf8.size());
    while (!utf8.empty()) {
        uint32_t character = 0;
        const size_t length = CharacterLength(utf8, character);
        latin1.push_back(length > 0 && character <= 0xFF ? static_cast<char>(character) : '?');
        utf8.remove_prefix(length > 0 ? length : 1);
    }
    return latin1;
}

}  // namespace platform::x11
