// How option texts and option files become words, and words become commands.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "FullLog.h"
#include "command_line/CommandLineInterface.h"
#include "io/File.h"

namespace hx {

namespace {

using TRANS_MODE = commandLineInterface::TRANS_MODE;

// Characters that only make option texts easier to read.
bool IsSeparator(char c)
{
    return c != '\0' && std::strchr(",;()+|=\t", c) != nullptr;
}

void AppendToLastWord(std::vector<std::string>& out, std::string_view text)
{
    if (out.empty()) {
        out.emplace_back();
    }
    out.back().append(text);
}

// One scan over a text; position and word start are indices into it. With
// spans, the place in the text of every word that begins in it is recorded
// too, as [begin, end). A text that does not end its line (a piece of a long
// line) gives a quoted word that runs through it no line end.
class Tokenizer {
public:
    using Spans = std::vector<std::pair<size_t, size_t>>;

    Tokenizer(std::vector<std::string>& out, std::string_view text, TRANS_MODE mode, Spans* spans = nullptr,
              bool endsLine = true)
        : mOut(out),
          mText(text),
          mMode(mode == commandLineInterface::IN_WORD ? commandLineInterface::BETWEEN_WORDS : mode),
          mSpans(spans),
          mEndsLine(endsLine)
    {
    }

    TRANS_MODE run()
    {
        while (mPos < mText.size()) {
            bool goOn = true;
            switch (mMode) {
            case commandLineInterface::IN_BLOCK_COMMENT: inComment(); break;
            case commandLineInterface::IN_QUOTED_WORD: inQuotedWord(); break;
            default: goOn = betweenOrInWord(); break;
            }
            if (!goOn) {
                return commandLineInterface::BETWEEN_WORDS;
            }
        }
        if (mMode == commandLineInterface::IN_QUOTED_WORD) {
            if (mQuoteBeganHere) {
                addWord(mWordStart, mText.size());
            } else {
                AppendToLastWord(mOut, mText);
                if (mEndsLine) {
                    AppendToLastWord(mOut, "\n");
                }
            }
        }
        return mMode == commandLineInterface::IN_WORD ? commandLineInterface::BETWEEN_WORDS : mMode;
    }

private:
    char at(size_t i) const { return i < mText.size() ? mText[i] : '\0'; }

    void inComment()
    {
        if (at(mPos) == '*' && at(mPos + 1) == '/') {
            mPos += 2;
            mMode = commandLineInterface::BETWEEN_WORDS;
        } else {
            ++mPos;
        }
    }

    // A backslash keeps a following quote or backslash inside the word, so
    // escaped values never end their word early.
    void inQuotedWord()
    {
        char c = at(mPos);
        if (c == '\\' && (at(mPos + 1) == '"' || at(mPos + 1) == '\\')) {
            mPos += 2;
            return;
        }
        if (c != '"') {
            ++mPos;
            return;
        }
        if (mQuoteBeganHere) {
            addWord(mWordStart, mPos + 1);
        } else {
            AppendToLastWord(mOut, mText.substr(0, mPos + 1));
        }
        mQuoteBeganHere = false;
        mMode = commandLineInterface::BETWEEN_WORDS;
        ++mPos;
    }

    void addWord(size_t begin, size_t end)
    {
        mOut.emplace_back(mText.substr(begin, end - begin));
        if (mSpans) {
            mSpans->emplace_back(begin, end);
        }
    }

    void endWordAt(size_t end)
    {
        if (mMode == commandLineInterface::IN_WORD) {
            addWord(mWordStart, end);
        }
        mMode = commandLineInterface::BETWEEN_WORDS;
    }

    // False when a line comment ends the scan.
    bool betweenOrInWord()
    {
        char c = at(mPos);
        if (IsSeparator(c)) {
            c = ' ';
        }
        if (c == '#' || (c == '/' && at(mPos + 1) == '/')) {
            endWordAt(mPos);
            return false;
        }
        if (c == '/' && at(mPos + 1) == '*') {
            mPos += 2;
            mMode = commandLineInterface::IN_BLOCK_COMMENT;
            return true;
        }
        if (c == '"') {
            mWordStart = mPos++;
            mQuoteBeganHere = true;
            mMode = commandLineInterface::IN_QUOTED_WORD;
            return true;
        }
        if (c == ' ' || c == '\n') {
            endWordAt(mPos++);
            return true;
        }
        if (mMode == commandLineInterface::BETWEEN_WORDS) {
            mWordStart = mPos;
            mMode = commandLineInterface::IN_WORD;
        }
        ++mPos;
        if (mPos == mText.size()) {
            endWordAt(mPos);
        }
        return true;
    }

    std::vector<std::string>& mOut;
    std::string_view mText;
    TRANS_MODE mMode;
    size_t mPos = 0;
    size_t mWordStart = 0;
    bool mQuoteBeganHere = false;
    Spans* mSpans;
    bool mEndsLine;
};

// A word in the quoted form that text values are written in reads back as
// that value; any other word keeps its backslashes and loses only its outer
// quotes.
std::string ValueOfWord(const std::string& word)
{
    std::string value;
    return ReadQuotedValue(word, value) ? value : StripQuotations(word);
}

// The whole text of an option file. The name is opened without blocking and
// checked on the opened descriptor, so that a FIFO or a device named as an
// option file cannot hold start-up, and a name swapped after the check still
// gives the file that was checked: the file layer reads that descriptor.
ErrorID ReadOptionFileText(const std::string& name, std::string& text)
{
    constexpr size_t kMaxBytes = commandLineInterface::kMaxOptionFileBytes;
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return hx_CouldNotOpenFile;
    }
    struct stat info {};
    const bool usable =
        ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) <= kMaxBytes;
    io::File file;
    const bool opened = usable && file.Open("/dev/fd/" + std::to_string(fd), "rb");
    ::close(fd);
    if (!usable) {
        FullLog(LogError) << HX_LOG_POS << "Option file '" << name << "' is no regular file of at most "
                          << kMaxBytes << " bytes" << std::endl;
        return hx_WrongParameter;
    }
    if (!opened) {
        return hx_CouldNotOpenFile;
    }
    text.clear();
    char buffer[4096];
    while (unsigned long n = file.Read(buffer, sizeof(buffer))) {
        if (text.size() + n > kMaxBytes) {
            FullLog(LogError) << HX_LOG_POS << "Option file '" << name << "' grew beyond " << kMaxBytes
                              << " bytes while it was read" << std::endl;
            return hx_WrongParameter;
        }
        text.append(buffer, n);
    }
    // The file layer logged the read error.
    return file.Error() ? hx_CouldNotReadFile : NoError;
}

}  // namespace

commandLineInterface::TRANS_MODE commandLineInterface::parseLine(std::vector<std::string>& out, const char* text,
                                                                  TRANS_MODE mode) const
{
    return Tokenizer(out, text ? std::string_view(text) : std::string_view(), mode).run();
}

std::string commandLineInterface::withoutOptions(std::string_view text, std::initializer_list<std::string_view> names)
{
    // The parser reads up to a NUL; what follows it is no option of anyone's.
    text = text.substr(0, text.find('\0'));
    const auto named = [&](std::string_view word) {
        return word.size() > 2 && word.starts_with("--") &&
               std::find(names.begin(), names.end(), word.substr(2)) != names.end();
    };
    if (std::none_of(names.begin(), names.end(), [&](std::string_view name) {
            return text.find(name) != std::string_view::npos;
        })) {
        return std::string(text);
    }
    std::vector<std::string> words;
    Tokenizer::Spans spans;
    Tokenizer(words, text, BETWEEN_WORDS, &spans).run();
    std::string kept;
    size_t copiedTo = 0;
    bool dropping = false;
    bool keptAWord = false;
    bool afterDropped = false;
    // What directly followed a dropped word (an option behind a quoted value,
    // a comment) would otherwise join the word kept before it.
    const auto copyUpTo = [&](size_t end) {
        if (afterDropped && !kept.empty() && copiedTo < end && text[copiedTo] != ' ' && text[copiedTo] != '\n' &&
            !IsSeparator(text[copiedTo])) {
            kept += ' ';
        }
        kept.append(text.substr(copiedTo, end - copiedTo));
    };
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word.size() > 1 && word[0] == '-') {
            dropping = named(word);
        }
        if (!dropping) {
            // A text that began with dropped words begins with this one.
            if (!keptAWord && copiedTo > 0) {
                copiedTo = spans[i].first;
            }
            keptAWord = true;
            continue;
        }
        // The word goes with what separates it from the word before it.
        const size_t from = i == 0 ? 0 : spans[i - 1].second;
        copyUpTo(from);
        copiedTo = spans[i].second;
        afterDropped = true;
    }
    copyUpTo(text.size());
    return kept;
}

void commandLineInterface::ExtractToCommands(CL_COMMANDS& out, const std::vector<std::string>& wordList) const
{
    out.clear();
    for (const std::string& word : wordList) {
        if (word.size() > 1 && word[0] == '-') {
            if (word[1] == '-') {
                out.emplace_back(word.substr(2), std::vector<std::string>());
            } else {
                for (size_t i = 1; i < word.size(); ++i) {
                    out.emplace_back(std::string(1, word[i]), std::vector<std::string>());
                }
            }
            continue;
        }
        if (out.empty()) {
            out.emplace_back(std::string(), std::vector<std::string>());
        }
        out.back().second.push_back(ValueOfWord(word));
    }
}

commandLineInterface::TRANS_MODE commandLineInterface::readOptionText(const char* data, size_t size,
                                                                       std::vector<std::string>& out) const
{
    out.assign(1, std::string());
    TRANS_MODE mode = BETWEEN_WORDS;
    size_t pos = 0;
    while (pos < size) {
        size_t window = std::min(kLinePieceBytes, size - pos);
        size_t length = window;
        size_t next = pos + window;
        bool endsLine = next == size;
        for (size_t i = pos; i < pos + window; ++i) {
            if (data[i] == '\n' || data[i] == '\r') {
                length = i - pos;
                next = i + 1;
                endsLine = true;
                // CR LF is one line end even when the LF lies beyond the piece.
                if (data[i] == '\r' && next < size && data[next] == '\n') {
                    ++next;
                }
                break;
            }
        }
        // The tokenizer reads up to a NUL, as the line buffer did.
        std::string line(data + pos, length);
        mode = Tokenizer(out, line.c_str(), mode, nullptr, endsLine).run();
        pos = next;
    }
    return mode;
}

ErrorID commandLineInterface::readOptionFile(const std::string& name, std::vector<std::string>& out,
                                             TRANS_MODE& mode) const
{
    std::string text;
    if (ErrorID error = ReadOptionFileText(name, text); error != NoError) {
        return error;
    }
    mode = readOptionText(text.data(), text.size(), out);
    return NoError;
}

}  // namespace hx
