#include "command_line/CommandLineInterface.h"

#include <algorithm>
#include <set>

#include "FullLog.h"
#include "io/Path.h"

// Reports of the parser name its source as one unit.
#define HX_CL_LOG_POS (::hx::LogPosition{"manager/src/command_line", __LINE__})

namespace hx {

const cLArgInteger commandLineInterface::gDefaultArg;
std::atomic<int32_t> commandLineInterface::positionOfArgs{0};

namespace {

using threading::BasicLock;

constexpr uint32_t kWordsAndDeclarations =
    commandLineInterface::WORDS_CHANGED | commandLineInterface::DECLARATIONS_CHANGED;

const char* const kIncludeHelp =
    "Specify a file containing more options/files.                       \n"
    "In contrast to the standard command line, allows this file also                       \n"
    "comments in a C known manner, additional characters for a better \t\t\t\t\t  \n"
    "reading of the file and again include commands (I), until a \t\t\t\t\t  \n"
    "nested deep of 32.\t\t\t\t\t  \n"
    "Additional allowed characters, without any meaning then better reading are:\t\t\t\t\t  \n"
    " = ; | + , thus, you have various possibilities to describe \t\t\t\t\t  \n"
    "the same command in any input file";

const char* const kEchoHelp =
    "This shows the parsed arguments in the order of their.                     \n"
    "occuration. The content of included files appears indented.";

// Value i of an occurrence of the declared option is a secret. A surplus
// value may be a secret that slipped out of place.
bool IsSecretValue(const CL_CLUSTER& declaration, size_t i)
{
    const auto& slots = declaration.arguments;
    if (i < slots.size()) {
        return slots[i]->secret;
    }
    return std::any_of(slots.begin(), slots.end(), [](const clPtr& slot) { return slot->secret; });
}

// Text slots remove one double quote from each end of what they are given;
// command values are final, so a value that begins or ends with one stays
// whole between the two that the slot removes.
std::string SlotInput(const commandLineArgument& slot, const std::string& value)
{
    return slot.getType() == 3 ? '"' + value + '"' : value;
}

std::string IndentedHelp(const char* help)
{
    std::string out = "    ";
    for (const char* p = help; p && *p; ++p) {
        out += *p;
        if (*p == '\n') {
            out += "    ";
        }
    }
    return out;
}

}  // namespace

// ---- construction

commandLineInterface::commandLineInterface(int argc, const char* const* argv, commandLineInterface* parent, bool flag)
{
    Init(parent, flag);
    if (argv && argc > 1) {
        words.assign(argv + 1, argv + argc);
        wordsChanged(parent ? wordSource : PROCESS_COMMAND_LINE);
    }
}

commandLineInterface::commandLineInterface(const std::vector<std::string>& wordList, commandLineInterface* parent,
                                           bool flag)
{
    Init(parent, flag);
    if (wordList.size() > 1) {
        words.assign(wordList.begin() + 1, wordList.end());
        // A child of a parsed parent must still parse its own words.
        wordsChanged(wordSource);
    }
}

commandLineInterface::commandLineInterface(const commandLineInterface& other) : threading::Lockable(other)
{
    BasicLock<> guard(other);
    declaredOptions = other.declaredOptions;
    parsedOptions = other.parsedOptions;
    parsedCount = other.parsedCount;
    includeDepth = other.includeDepth;
    constructionFlag = other.constructionFlag;
    words = other.words;
    commands = other.commands;
    unreadOptionFiles = other.unreadOptionFiles;
    parserState = other.parserState;
    wordSource = other.wordSource;
    valid = other.valid;
}

void commandLineInterface::Init(commandLineInterface* parent, bool flag)
{
    if (!parent) {
        includeDepth = 0;
        constructionFlag = flag;
        parserState = WORDS_CHANGED;
        declareBuiltIns();
        return;
    }
    BasicLock<> guard(parent);
    includeDepth = parent->includeDepth + 1;
    constructionFlag = parent->constructionFlag;
    parserState = parent->parserState;
    wordSource = parent->wordSource;
    if (includeDepth > kMaxIncludeDepth || !parent->valid) {
        // The caller gets an interface that fails instead of a dead process.
        valid = false;
        FullLog(LogError) << HX_CL_LOG_POS << "cmd parser error: there is a nested include structure, higher than "
                          << kMaxIncludeDepth << "\n";
        return;
    }
    declaredOptions = parent->declaredOptions;
}

void commandLineInterface::declareBuiltIns()
{
    addArgument("I", kIncludeHelp, CL_BUILT_IN, cLArgFile(FILE_ACCESS_ANY));
    addArgument("H", "display this text then exit.", CL_BUILT_IN);
    addArgument("V", "shows the version of this interface and tavik.", CL_BUILT_IN);
    addArgument("echo", kEchoHelp, CL_BUILT_IN | CL_AFTER_PARSE);
}

bool commandLineInterface::isValid() const
{
    BasicLock<> guard(this);
    return valid;
}

// ---- declaring and feeding

bool commandLineInterface::addArgument(const char* name, const char* help, CL_OPTIONS options,
                                       const commandLineArgument& a1, const commandLineArgument& a2,
                                       const commandLineArgument& a3, const commandLineArgument& a4,
                                       const commandLineArgument& a5, const commandLineArgument& a6,
                                       const commandLineArgument& a7, const commandLineArgument& a8,
                                       const commandLineArgument& a9, const commandLineArgument& a10,
                                       const commandLineArgument& a11, const commandLineArgument& a12,
                                       const commandLineArgument& a13, const commandLineArgument& a14,
                                       const commandLineArgument& a15, const commandLineArgument& a16)
{
    BasicLock<> guard(this);
    parserState = (parserState | DECLARATIONS_CHANGED) & ~PARSED;
    if (!valid || !name) {
        return false;
    }
    CL_CLUSTER declaration;
    declaration.name = name;
    declaration.help = IndentedHelp(help);
    declaration.options = options;
    for (const commandLineArgument* slot : {&a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8, &a9, &a10, &a11, &a12, &a13,
                                            &a14, &a15, &a16}) {
        if (slot != &gDefaultArg) {
            declaration.arguments.emplace_back(slot->getCopy());
        }
    }
    if (findDeclaration(declaration.name)) {
        return false;
    }
    declaredOptions.push_back(std::move(declaration));
    return true;
}

void commandLineInterface::wordsChanged(WORD_SOURCE source)
{
    wordSource = source;
    parserState = (parserState | WORDS_CHANGED) & ~PARSED;
}

void commandLineInterface::init(int argc, const char* const* argv)
{
    BasicLock<> guard(this);
    words.clear();
    if (argv && argc > 1) {
        words.assign(argv + 1, argv + argc);
    }
    wordsChanged(PROCESS_COMMAND_LINE);
}

void commandLineInterface::init(const std::vector<std::string>& wordList, WORD_SOURCE source)
{
    BasicLock<> guard(this);
    if (wordList.empty()) {
        wordsChanged(wordSource);
        return;
    }
    words.assign(wordList.begin() + 1, wordList.end());
    wordsChanged(source);
}

void commandLineInterface::init(const char* text, WORD_SOURCE source)
{
    BasicLock<> guard(this);
    words.clear();
    parseLine(words, text, BETWEEN_WORDS);
    wordsChanged(source);
}

void commandLineInterface::push_back(const std::string& word)
{
    BasicLock<> guard(this);
    words.push_back(word);
    wordsChanged(wordSource);
}

void commandLineInterface::clear()
{
    BasicLock<> guard(this);
    words.clear();
    wordsChanged(OPTION_STRING);
}

void commandLineInterface::SetState(uint32_t state)
{
    BasicLock<> guard(this);
    parserState = (state & PARSED) ? state : (parserState | state) & ~PARSED;
}

uint32_t commandLineInterface::GetState() const
{
    BasicLock<> guard(this);
    return parserState;
}

const CL_CLUSTER* commandLineInterface::findDeclaration(const std::string& name) const
{
    auto it = std::find_if(declaredOptions.rbegin(), declaredOptions.rend(),
                           [&](const CL_CLUSTER& declaration) { return declaration.name == name; });
    return it == declaredOptions.rend() ? nullptr : &*it;
}

// ---- option files

bool commandLineInterface::BuildCommands(CL_COMMANDS& out, const std::vector<std::string>& wordList)
{
    BasicLock<> guard(this);
    std::vector<CL_COMMANDS> levels(1);
    ExtractToCommands(levels[0], wordList);
    std::set<std::string> seen;
    size_t taken = 0;
    unreadOptionFiles.clear();
    // Levels appended during the walk are walked too; index access because
    // appending may move them.
    for (size_t l = 0; l < levels.size(); ++l) {
        for (size_t c = 0; c < levels[l].size(); ++c) {
            const auto& [name, values] = levels[l][c];
            if ((name != "I" && !name.empty()) || values.empty()) {
                continue;
            }
            std::string file = StripQuotations(values[0]);
            if (file.empty() || !seen.insert(file).second) {
                continue;
            }
            CL_COMMANDS level;
            if (!takeInOptionFile(file, name == "I", taken, level)) {
                if (name == "I") {
                    unreadOptionFiles.insert(file);
                }
                break;
            }
            if (!level.empty()) {
                levels.push_back(std::move(level));
            }
        }
    }
    out.clear();
    for (CL_COMMANDS& level : levels) {
        std::move(level.begin(), level.end(), std::back_inserter(out));
    }
    return true;
}

// False only when the file cannot be opened, which ends the walk of its level.
bool commandLineInterface::takeInOptionFile(const std::string& name, bool asked, size_t& taken, CL_COMMANDS& level)
{
    const uint32_t flags = io::Path(name, true).GetFileAttributeFlags();
    const bool usable = (flags & io::PATH_EXISTS) && (flags & io::PATH_IS_FILE) && !(flags & io::PATH_EXECUTABLE);
    if (wordSource != PROCESS_COMMAND_LINE) {
        // A leading value only asks for a file when it names a usable one.
        if (asked || usable) {
            FullLog(LogError) << HX_CL_LOG_POS << "cmd parser error: the option file \"" << name
                              << "\" is not read, option files are taken in only from the process command line!\n";
        }
        return true;
    }
    if (!usable) {
        // A program is never read as options; whatever was asked for and
        // not read, a program too, fails a strict parse.
        if (asked) {
            unreadOptionFiles.insert(name);
        }
        return true;
    }
    if (taken == kMaxIncludedFiles) {
        FullLog(LogError) << HX_CL_LOG_POS << "cmd parser error: more than " << kMaxIncludedFiles
                          << " option files, \"" << name << "\" is not read!\n";
        if (asked) {
            unreadOptionFiles.insert(name);
        }
        return true;
    }
    std::vector<std::string> fileWords;
    TRANS_MODE mode = BETWEEN_WORDS;
    ErrorID error = readOptionFile(name, fileWords, mode);
    if (error == hx_CouldNotOpenFile) {
        return false;
    }
    ++taken;
    if (error != NoError || mode != BETWEEN_WORDS) {
        if (asked) {
            unreadOptionFiles.insert(name);
        }
        return true;
    }
    commandLineInterface child(fileWords, this, constructionFlag);
    if (child.isValid()) {
        ExtractToCommands(level, child.words);
    }
    return true;
}

bool commandLineInterface::executeInclude(const std::string& path, bool strict)
{
    BasicLock<> guard(this);
    std::vector<std::string> fileWords;
    TRANS_MODE mode = BETWEEN_WORDS;
    ErrorID error = readOptionFile(path, fileWords, mode);
    if (error == hx_CouldNotOpenFile) {
        return !strict;
    }
    if (error != NoError) {
        return false;
    }
    if (mode != BETWEEN_WORDS) {
        if (strict) {
            FullLog(LogError) << HX_CL_LOG_POS << "cmd parser error: unexpected end of file in while including \""
                              << path << "\"!\n";
        }
        return !strict;
    }
    commandLineInterface child(fileWords, this, constructionFlag);
    bool result = child.parseArguments(strict);
    if (!strict || result) {
        for (const CL_CLUSTER& occurrence : child.parsedOptions) {
            // An included occurrence is a new one, as if it stood here.
            if (occurrence.options & CL_SINGLE_OCCURRENCE) {
                removeFirstOccurrence(occurrence.name);
            }
            appendOccurrence(occurrence);
        }
    }
    return result;
}

// ---- parsing

bool commandLineInterface::parseArguments(bool strict)
{
    BasicLock<> guard(this);
    if (parserState & WORDS_CHANGED) {
        BuildCommands(commands, words);
    }
    parsedOptions.clear();
    parsedCount.clear();
    parserState = PARSED;
    if (!valid) {
        return false;
    }
    bool result = true;
    for (const auto& [name, values] : commands) {
        if (strict && !result) {
            break;
        }
        if (!name.empty()) {
            result = parseArg(name, values, strict);
        }
    }
    auto last = std::find_if(parsedOptions.rbegin(), parsedOptions.rend(), [](const CL_CLUSTER& occurrence) {
        return (occurrence.options & (CL_BUILT_IN | CL_AFTER_PARSE)) == (CL_BUILT_IN | CL_AFTER_PARSE);
    });
    if (last != parsedOptions.rend()) {
        CL_CLUSTER occurrence = *last;
        const bool acted = executeBuiltInArguments(occurrence, strict);
        // A strict parse that stopped at a failure stays failed behind it.
        result = strict ? result && acted : acted;
    }
    return result;
}

bool commandLineInterface::checkValueCount(const CL_CLUSTER& declaration, const std::vector<std::string>& values,
                                           bool strict)
{
    size_t n = declaration.arguments.size();
    size_t k = values.size();
    if (k > n) {
        if (strict) {
            FullLog log(LogError);
            log << HX_CL_LOG_POS << "cmd parser error:"
                << " you overhanded to much parameters into the call to --" << declaration.name << "!\n     (";
            for (size_t i = 0; i < k; ++i) {
                log << (i ? ", " : "") << (IsSecretValue(declaration, i) ? "***" : values[i]);
            }
            log << ")\n";
        }
        return false;
    }
    for (size_t j = n; j > k; --j) {
        if (declaration.arguments[j - 1]->hasDefault) {
            continue;
        }
        if (strict) {
            FullLog(LogError) << HX_CL_LOG_POS << "cmd parser error: you overhanded to few parameters for option \""
                              << (declaration.name.size() < 2 ? "-" : "--") << declaration.name << "\"!\n";
            FullLog(LogError) << HX_CL_LOG_POS << "        review the syntax of the command:\n";
            FullLog log(LogError);
            printHelp(log, declaration.name);
        }
        return false;
    }
    return true;
}

bool commandLineInterface::parseArg(const std::string& name, const std::vector<std::string>& values, bool strict)
{
    BasicLock<> guard(this);
    const CL_CLUSTER* declaration = findDeclaration(name);
    if (!declaration) {
        if (strict) {
            FullLog(LogError) << HX_CL_LOG_POS << "cmd parser error: a command named \"" << name
                              << "\" is unknown!\n";
        }
        return !strict;
    }
    // A report can be the process's first statement, which declares
    // logging's options here and so may move the declarations.
    CL_CLUSTER occurrence = *declaration;
    if (!checkValueCount(occurrence, values, strict)) {
        return false;
    }
    occurrence.values = occurrence.arguments;
    occurrence.depth = static_cast<uint32_t>(includeDepth);
    for (size_t j = values.size(); j > 0; --j) {
        commandLineArgument& slot = *occurrence.values[j - 1];
        if (!slot.parseArgument(SlotInput(slot, values[j - 1]).c_str(), positionOfArgs.fetch_add(1))) {
            FullLog(LogError) << HX_CL_LOG_POS << "cmd parser error: in the parameters of \"" << name << "\"!\n";
            FullLog(LogError) << HX_CL_LOG_POS << "        " << slot.getErrorText() << "\n";
            FullLog(LogError) << HX_CL_LOG_POS << "        review the syntax of the command:\n";
            FullLog log(LogError);
            printHelp(log, name);
            return false;
        }
    }
    if (occurrence.options & CL_SINGLE_OCCURRENCE) {
        removeFirstOccurrence(name);
    }
    bool actNow = (occurrence.options & (CL_BUILT_IN | CL_AFTER_PARSE)) == CL_BUILT_IN;
    appendOccurrence(std::move(occurrence));
    if (actNow) {
        CL_CLUSTER added = parsedOptions.back();
        return executeBuiltInArguments(added, strict);
    }
    return true;
}

void commandLineInterface::appendOccurrence(CL_CLUSTER occurrence)
{
    ++parsedCount[occurrence.name];
    parsedOptions.push_back(std::move(occurrence));
}

void commandLineInterface::removeFirstOccurrence(const std::string& name)
{
    auto count = parsedCount.find(name);
    if (count == parsedCount.end() || count->second == 0) {
        return;
    }
    // The only occurrence is usually a recent one: searching from the back
    // keeps a long option string linear.
    auto matches = [&](const CL_CLUSTER& parsed) { return parsed.name == name; };
    auto earlier = count->second == 1
                       ? std::find_if(parsedOptions.rbegin(), parsedOptions.rend(), matches).base() - 1
                       : std::find_if(parsedOptions.begin(), parsedOptions.end(), matches);
    parsedOptions.erase(earlier);
    --count->second;
}

bool commandLineInterface::executeBuiltInArguments(const CL_CLUSTER& occurrence, bool strict)
{
    BasicLock<> guard(this);
    if (occurrence.name == "H") {
        // A strict help request fails the parse; the caller decides whether
        // the process ends.
        if (strict) {
            EmptyLog log;
            executeHelp(log);
        }
        return false;
    }
    if (occurrence.name == "I") {
        if (occurrence.values.empty() || wordSource != PROCESS_COMMAND_LINE) {
            return false;
        }
        const std::string file = StripQuotations(occurrence.values[0]->toStr());
        if (strict && unreadOptionFiles.count(file) != 0) {
            FullLog(LogError) << HX_CL_LOG_POS << "cmd parser error: the option file \"" << file << "\" is not read!\n";
            return false;
        }
        return true;
    }
    if (occurrence.name == "echo") {
        if (strict) {
            EmptyLog log;
            executeEcho(log);
        }
        return true;
    }
    if (occurrence.name == "V") {
        return true;
    }
    if (strict) {
        FullLog(LogError) << HX_CL_LOG_POS << "cmd parser error: a built-in command named \"" << occurrence.name
                          << "\" is unknown!\n";
    }
    return false;
}

// ---- queries

std::unique_ptr<CL_CLUSTER> commandLineInterface::getArgumentList(const char* name, int n, int* index)
{
    BasicLock<> guard(this);
    if (parserState & kWordsAndDeclarations) {
        parseArguments(false);
    }
    if (!name || n < 0) {
        return nullptr;
    }
    int found = 0;
    for (size_t i = 0; i < parsedOptions.size(); ++i) {
        if (parsedOptions[i].name == name && found++ == n) {
            if (index) {
                *index = static_cast<int>(i);
            }
            return std::make_unique<CL_CLUSTER>(parsedOptions[i]);
        }
    }
    return nullptr;
}

void commandLineInterface::ExtractToCommands(CL_COMMANDS& out)
{
    BasicLock<> guard(this);
    if (parserState & WORDS_CHANGED) {
        parseArguments(false);
    }
    out = commands;
}

std::unique_ptr<CL_CLUSTER> commandLineInterface::pushBackDefaultArgumentList(const char* name)
{
    BasicLock<> guard(this);
    const CL_CLUSTER* declaration = name ? findDeclaration(name) : nullptr;
    if (!declaration) {
        return nullptr;
    }
    CL_CLUSTER occurrence = *declaration;
    occurrence.values = occurrence.arguments;
    occurrence.depth = 0;
    appendOccurrence(std::move(occurrence));
    return std::make_unique<CL_CLUSTER>(parsedOptions.back());
}

std::vector<std::string> commandLineInterface::getSecretValues()
{
    BasicLock<> guard(this);
    if (parserState & kWordsAndDeclarations) {
        parseArguments(false);
    }
    std::vector<std::string> secrets;
    for (const auto& [name, values] : commands) {
        const CL_CLUSTER* declaration = findDeclaration(name);
        for (size_t i = 0; declaration && i < values.size(); ++i) {
            if (!IsSecretValue(*declaration, i) || values[i].empty()) {
                continue;
            }
            secrets.push_back(values[i]);
            std::string quoted = QuotedValue(values[i]);
            if (quoted.size() != values[i].size() + 2) {
                secrets.push_back(std::move(quoted));
            }
        }
    }
    return secrets;
}

commandLineInterface* commandLineInterface::GlobalInstance(const char* text, int argc, char** argv)
{
    static commandLineInterface globalCommandLine(0, nullptr, nullptr, true);
    // Logging's options are known from the start: a strict parse can come
    // before the first statement, which would declare them only then.
    [[maybe_unused]] static const bool loggingDeclared = (FullLog::DeclareOptions(globalCommandLine), true);
    static std::atomic<bool> wasInitialized{false};
    if (text) {
        globalCommandLine.init(text);
        wasInitialized = true;
    }
    if (argc != 0 && argv) {
        globalCommandLine.init(argc, argv);
        wasInitialized = true;
    }
    return wasInitialized ? &globalCommandLine : nullptr;
}

}  // namespace hx
