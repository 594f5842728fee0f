#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ErrorID.h"
#include "Lockable.h"
#include "command_line/CommandLineArgument.h"

namespace hx {

// Option flags of a declaration.
using CL_OPTIONS = uint32_t;
constexpr CL_OPTIONS CL_KEPT = 0x01;                // kept, no meaning to the parser
constexpr CL_OPTIONS CL_SINGLE_OCCURRENCE = 0x02;   // a new occurrence replaces the earlier one
constexpr CL_OPTIONS CL_REMOTE_EXECUTABLE = 0x04;   // help adds the remote note
constexpr CL_OPTIONS CL_HELP_LAST = 0x08;           // help lists it in the last group
constexpr CL_OPTIONS CL_BUILT_IN = 0x10;            // acted on as soon as it is parsed
constexpr CL_OPTIONS CL_AFTER_PARSE = 0x20;         // with CL_BUILT_IN: once, after the whole parse

// One option: a declaration, or a parsed occurrence with its values.
struct CL_CLUSTER {
    uint32_t depth = 0;
    std::string name;
    std::string help;
    CL_OPTIONS options = 0;
    std::vector<clPtr> arguments;  // declared slots holding the defaults
    std::vector<clPtr> values;     // converted values, one per declared slot
};

// Option names with their value words, in word order.
using CL_COMMANDS = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The text form of a slot's value as help and echo show it.
inline std::string ShownValue(const commandLineArgument& slot)
{
    return slot.secret ? "***" : slot.toStr();
}

// The option parser: options are declared, words are fed in, and queries
// parse lazily and hand out copies of the parsed occurrences.
// Any thread: every operation holds the interface's recursive lock, which
// guards all fields; positionOfArgs is atomic.
class commandLineInterface : public threading::Lockable {
public:
    enum TRANS_MODE : int {
        BETWEEN_WORDS = 0,
        IN_WORD = 1,
        IN_BLOCK_COMMENT = 2,
        IN_QUOTED_WORD = 3,
    };
    enum PARSER_STATE : uint32_t {
        WORDS_CHANGED = 1,
        DECLARATIONS_CHANGED = 2,
        PARSED = 4,
    };
    // Option files are taken in only for words of the process command line;
    // option strings from connect strings, peers, stacks or preferences may
    // not name files to read.
    enum WORD_SOURCE {
        OPTION_STRING = 0,
        PROCESS_COMMAND_LINE = 1,
    };

    static constexpr int32_t kMaxIncludeDepth = 32;
    static constexpr size_t kMaxIncludedFiles = 256;
    static constexpr size_t kLinePieceBytes = 1023;
    // Option files are short; anything larger is refused unread.
    static constexpr size_t kMaxOptionFileBytes = 1 << 20;

    // Stands for "no slot" in the slot parameters of addArgument.
    static const cLArgInteger gDefaultArg;

    // argv[0] is skipped. Words of an argument vector count as the process
    // command line.
    commandLineInterface(int argc, const char* const* argv, commandLineInterface* parent, bool flag);
    // words[0] is skipped. A child takes its parent's declarations, state
    // and word source.
    commandLineInterface(const std::vector<std::string>& words, commandLineInterface* parent, bool flag);
    // Copies everything but the command list, which starts empty.
    commandLineInterface(const commandLineInterface& other);
    commandLineInterface& operator=(const commandLineInterface&) = delete;
    virtual ~commandLineInterface() = default;

    // False for a child nested deeper than kMaxIncludeDepth; such an
    // interface declares nothing and every parse fails.
    bool isValid() const;

    // Declares an option with up to sixteen slots (copied; gDefaultArg adds
    // none). False when the name is declared already.
    bool addArgument(const char* name, const char* help, CL_OPTIONS options,
                     const commandLineArgument& a1 = gDefaultArg, const commandLineArgument& a2 = gDefaultArg,
                     const commandLineArgument& a3 = gDefaultArg, const commandLineArgument& a4 = gDefaultArg,
                     const commandLineArgument& a5 = gDefaultArg, const commandLineArgument& a6 = gDefaultArg,
                     const commandLineArgument& a7 = gDefaultArg, const commandLineArgument& a8 = gDefaultArg,
                     const commandLineArgument& a9 = gDefaultArg, const commandLineArgument& a10 = gDefaultArg,
                     const commandLineArgument& a11 = gDefaultArg, const commandLineArgument& a12 = gDefaultArg,
                     const commandLineArgument& a13 = gDefaultArg, const commandLineArgument& a14 = gDefaultArg,
                     const commandLineArgument& a15 = gDefaultArg, const commandLineArgument& a16 = gDefaultArg);

    // Feeding words; each marks the words changed.
    void init(int argc, const char* const* argv);
    // An empty vector keeps the words; words[0] is skipped.
    void init(const std::vector<std::string>& words, WORD_SOURCE source = OPTION_STRING);
    void init(const char* text, WORD_SOURCE source = OPTION_STRING);
    void push_back(const std::string& word);
    // Drops the words; the declarations stay.
    void clear();
    // A value with PARSED replaces the state; any other is added to it.
    void SetState(uint32_t state);
    uint32_t GetState() const;

    // Appends the words of one text, starting in mode; returns the mode at
    // its end (never IN_WORD). The text is not changed.
    TRANS_MODE parseLine(std::vector<std::string>& out, const char* text, TRANS_MODE mode) const;
    // out = the commands of the words.
    void ExtractToCommands(CL_COMMANDS& out, const std::vector<std::string>& words) const;
    // The text as the parser reads it (up to a NUL) without the named
    // options and their values, each with what separated it from the word
    // before it (a text that began with them begins with the first word
    // kept, and one blank stands where a dropped word was directly followed
    // by more text); the rest stays as it was written. For texts that pass
    // on to others with options that must not, such as key material.
    static std::string withoutOptions(std::string_view text, std::initializer_list<std::string_view> names);
    // The words of option-file text, after one empty placeholder word; lines
    // end at LF, CR or CR LF and are cut into pieces of kLinePieceBytes.
    // Returns the mode at the end: BETWEEN_WORDS when the text ended cleanly.
    TRANS_MODE readOptionText(const char* data, size_t size, std::vector<std::string>& words) const;
    // The same for a file: hx_CouldNotOpenFile when it cannot be opened,
    // another code (logged) when it is no regular file, is larger than
    // kMaxOptionFileBytes or cannot be read.
    ErrorID readOptionFile(const std::string& name, std::vector<std::string>& words, TRANS_MODE& mode) const;

    // The commands of the words with option files expanded.
    bool BuildCommands(CL_COMMANDS& out, const std::vector<std::string>& words);
    // Strict parses report and stop at the first failure; lenient ones go on.
    bool parseArguments(bool strict);
    bool parseArg(const std::string& name, const std::vector<std::string>& values, bool strict);
    bool executeBuiltInArguments(const CL_CLUSTER& occurrence, bool strict);
    // Parses one option file through a child and takes over its occurrences.
    bool executeInclude(const std::string& path, bool strict);

    // Queries parse leniently when something changed. The n-th occurrence
    // (from 0) as a copy that the caller owns, or null; index receives its
    // position among the parsed occurrences.
    std::unique_ptr<CL_CLUSTER> getArgumentList(const char* name, int n = 0, int* index = nullptr);
    void ExtractToCommands(CL_COMMANDS& out);
    // Appends an occurrence holding the declared defaults and returns a copy
    // of it; null for an undeclared name. The next parse drops it again.
    std::unique_ptr<CL_CLUSTER> pushBackDefaultArgumentList(const char* name);
    // The non-empty values given for slots declared Secret, each also in the
    // quoted form when that differs, so that whoever shows the words this
    // parser read can hide them. Surplus values of an option that carries a
    // secret count as secrets too.
    std::vector<std::string> getSecretValues();

    template <class OS>
    OS& printHelp(OS& out, const std::string& name) const;
    template <class OS>
    OS& executeHelp(OS& out) const;
    template <class OS>
    OS& executeEcho(OS& out) const;

    // The process-wide instance; null until a text or an argument vector
    // was given to it. Only the words of an argument vector count as the
    // process command line and may name option files; a text is an option
    // string.
    static commandLineInterface* GlobalInstance(const char* text, int argc, char** argv);

private:
    void Init(commandLineInterface* parent, bool flag);
    void declareBuiltIns();
    void wordsChanged(WORD_SOURCE source);
    const CL_CLUSTER* findDeclaration(const std::string& name) const;
    bool takeInOptionFile(const std::string& name, bool asked, size_t& taken, CL_COMMANDS& level);
    void appendOccurrence(CL_CLUSTER occurrence);
    void removeFirstOccurrence(const std::string& name);
    bool checkValueCount(const CL_CLUSTER& declaration, const std::vector<std::string>& values, bool strict);
    template <class OS>
    void writeUsage(OS& out, const CL_CLUSTER& declaration) const;

    std::vector<CL_CLUSTER> declaredOptions;
    std::vector<CL_CLUSTER> parsedOptions;
    std::map<std::string, size_t> parsedCount;  // occurrences in parsedOptions by name
    int32_t includeDepth = 0;
    bool constructionFlag = true;
    std::vector<std::string> words;
    CL_COMMANDS commands;
    // Option files that -I asked for and that could not be taken in: a
    // strict parse fails for them.
    std::set<std::string> unreadOptionFiles;
    uint32_t parserState = 0;
    WORD_SOURCE wordSource = OPTION_STRING;
    bool valid = true;

    static std::atomic<int32_t> positionOfArgs;
};

// ---- output

template <class OS>
void commandLineInterface::writeUsage(OS& out, const CL_CLUSTER& declaration) const
{
    out << (declaration.name.size() == 1 ? "-" : "--") << declaration.name << " ";
    for (const clPtr& slot : declaration.arguments) {
        if (slot->hasDefault) {
            out << "[";
        }
        out << "<" << slot->getHelpText() << ">";
        if (slot->hasDefault) {
            out << " = \"" << ShownValue(*slot) << "\"]";
        }
    }
    out << "\n";
}

template <class OS>
OS& commandLineInterface::printHelp(OS& out, const std::string& name) const
{
    threading::BasicLock<> guard(this);
    out << "\n";
    const CL_CLUSTER* declaration = findDeclaration(name);
    if (!declaration) {
        return out;
    }
    writeUsage(out, *declaration);
    if (declaration->options & CL_REMOTE_EXECUTABLE) {
        out << "    Note: This command is remote executable.\n";
    }
    out << declaration->help << "\n";
    return out;
}

template <class OS>
OS& commandLineInterface::executeHelp(OS& out) const
{
    threading::BasicLock<> guard(this);
    auto inGroup = [](int group, CL_OPTIONS options) {
        switch (group) {
        case 0: return (options & CL_BUILT_IN) != 0;
        case 1: return (options & (CL_BUILT_IN | CL_HELP_LAST)) == 0;
        default: return (options & CL_HELP_LAST) != 0;
        }
    };
    for (int group = 0; group < 3; ++group) {
        for (auto it = declaredOptions.rbegin(); it != declaredOptions.rend(); ++it) {
            if (inGroup(group, it->options)) {
                printHelp(out, it->name);
            }
        }
    }
    return out;
}

template <class OS>
OS& commandLineInterface::executeEcho(OS& out) const
{
    threading::BasicLock<> guard(this);
    for (const CL_CLUSTER& occurrence : parsedOptions) {
        for (const clPtr& value : occurrence.values) {
            for (uint32_t i = 0; i < occurrence.depth; ++i) {
                out << "    ";
            }
            out << value->getHelpText() << ": " << ShownValue(*value) << "\n";
        }
    }
    return out;
}

}  // namespace hx
