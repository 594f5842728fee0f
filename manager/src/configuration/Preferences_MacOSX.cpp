#include "configuration/Preferences_MacOSX.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "FullLog.h"
#include "command_line/CommandLineArgument.h"

namespace hx {

namespace {

using platform::PreferenceLevel;
using platform::PreferenceValue;

// Ends a fragment under test: a value that swallows it (open quote or
// comment) would swallow the preferences after it too.
constexpr const char* kEndMark = "--hx-end-of-fragment";

// The first Init of the process also gives the process-wide option set its
// words.
std::atomic<bool> gFirstInit{true};

bool IsOptionWord(const std::string& word)
{
    return word.size() > 1 && word[0] == '-';
}

// A word such as "-7" would read back as options; quoted it stays a value.
std::string QuoteIfOptionWord(const std::string& word)
{
    return IsOptionWord(word) ? '"' + word + '"' : word;
}

// One program argument as a word of the option text. A value is quoted, so
// that blanks, '#', comment marks, quotes and separators in it neither cut
// it nor swallow the arguments after it; option words stay as written, so
// that "--level=4" still reads as the option and its value.
std::string ProgramArgumentWord(const std::string& argument)
{
    return argument.empty() || IsOptionWord(argument) ? argument : QuotedValue(argument);
}

const commandLineInterface& WordSplitter()
{
    static const commandLineInterface parser(0, nullptr, nullptr, true);
    return parser;
}

// "--key value " when it reads back as the one option key with values only;
// empty otherwise.
std::string OptionFragment(const std::string& key, const std::string& valueText)
{
    const std::string fragment = "--" + key + " " + valueText + " ";
    if (fragment.find('\0') != std::string::npos) {
        return std::string();
    }
    std::vector<std::string> words;
    const std::string probe = fragment + kEndMark;
    if (WordSplitter().parseLine(words, probe.c_str(), commandLineInterface::BETWEEN_WORDS) !=
            commandLineInterface::BETWEEN_WORDS ||
        words.size() < 2 || words.front() != "--" + key || words.back() != kEndMark) {
        return std::string();
    }
    for (size_t i = 1; i + 1 < words.size(); ++i) {
        if (IsOptionWord(words[i])) {
            return std::string();
        }
    }
    return fragment;
}

// The description text of a stored number, checked to be one.
bool NumberText(const std::string& text, std::string& out)
{
    if (text.empty() || text.size() > 64 || std::isspace(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value)) {
        return false;
    }
    out = QuoteIfOptionWord(text);
    return true;
}

bool IsPassPhrasePrefix(const PreferenceValue& value)
{
    if (value.type != PreferenceValue::String || value.text.empty() ||
        value.text.size() > Preferences_MacOSX::kMaxPassPhrasePrefixLength) {
        return false;
    }
    for (char c : value.text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=' && c != '_') {
            return false;
        }
    }
    return true;
}

ErrorID FirstError(ErrorID first, ErrorID next)
{
    return first != NoError ? first : next;
}

}  // namespace

Preferences_MacOSX::Preferences_MacOSX(std::shared_ptr<platform::PreferencesStore> store)
    : mStore(std::move(store)), mAnyUserArguments(0, nullptr, nullptr, true),
      mCurrentUserArguments(0, nullptr, nullptr, true), mCommandLineArguments(0, nullptr, nullptr, true)
{
}

bool Preferences_MacOSX::IsUsableKey(const std::string& name)
{
    return !name.empty() && !OptionFragment(name, std::string()).empty();
}

std::string Preferences_MacOSX::Domain() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mApplicationId;
}

configuration::PrivateSettingsCipher Preferences_MacOSX::Cipher() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mCipher;
}

commandLineInterface* Preferences_MacOSX::SetOf(int level)
{
    switch (level) {
    case CURRENT_USER: return &mCurrentUserArguments;
    case ANY_USER: return &mAnyUserArguments;
    case COMMAND_LINE: return &mCommandLineArguments;
    default: return nullptr;
    }
}

// ---- filling the sets

ErrorID Preferences_MacOSX::Init(int argc, char** argv, const char* applicationId, int lookupFlags,
                                 const char* anyUserDefaults, const char* currentUserDefaults,
                                 const char* extraArguments)
{
    {
        std::lock_guard<std::mutex> guard(mLock);
        mLookupFlags = lookupFlags;
        mApplicationId = applicationId ? applicationId : kMainBundleIdentifier;
    }
    std::string text;
    for (int i = 0; argv && i < argc && argv[i]; ++i) {
        text += ProgramArgumentWord(argv[i]);
        text += ' ';
    }
    if (extraArguments) {
        text += ' ';
        text += extraArguments;
    }
    mCommandLineArguments.init(text.c_str(), commandLineInterface::PROCESS_COMMAND_LINE);
    if (gFirstInit.exchange(false)) {
        commandLineInterface::GlobalInstance(text.c_str(), 0, nullptr);
    }
    ErrorID result = ReadPassPhrasePrefix();
    result = FirstError(result, FillFromLevel(PreferenceLevel::AnyUser, anyUserDefaults, true));
    return FirstError(result, FillFromLevel(PreferenceLevel::CurrentUser, currentUserDefaults, true));
}

ErrorID Preferences_MacOSX::Reinit()
{
    ErrorID result = ReadPassPhrasePrefix();
    result = FirstError(result, FillFromLevel(PreferenceLevel::AnyUser, nullptr, false));
    return FirstError(result, FillFromLevel(PreferenceLevel::CurrentUser, nullptr, false));
}

ErrorID Preferences_MacOSX::FillFromLevel(PreferenceLevel level, const char* defaults, bool fallBackToDefaults)
{
    commandLineInterface& set =
        level == PreferenceLevel::AnyUser ? mAnyUserArguments : mCurrentUserArguments;
    std::vector<std::string> keys;
    if (!mStore->CopyKeyList(Domain(), level, keys)) {
        set.init(fallBackToDefaults && defaults ? defaults : "");
        return NoError;
    }
    std::string text;
    const ErrorID result = ReadPreferences(level, text);
    set.init(text.c_str());
    return result;
}

ErrorID Preferences_MacOSX::ReadPreferences(PreferenceLevel level, std::string& text)
{
    text.clear();
    // Taken at once: a store that reads a file would read it once per key.
    platform::PreferenceEntries entries;
    if (!mStore->CopyEntries(Domain(), level, entries)) {
        return NoError;
    }
    ErrorID result = NoError;
    for (const auto& [key, value] : entries) {
        if (key == kPassPhrasePrefixKey) {
            continue;
        }
        if (value.type != PreferenceValue::String && value.type != PreferenceValue::Number) {
            FullLog(LogError) << HX_LOG_POS << "Preference for " << key << " is of unknown type";
            result = sl_DataContentError;
            continue;
        }
        std::string valueText = value.text;
        const std::string fragment = value.type == PreferenceValue::String || NumberText(value.text, valueText)
                                         ? OptionFragment(key, valueText)
                                         : std::string();
        if (fragment.empty()) {
            // The value is not logged: it may be a private setting.
            FullLog(LogError) << HX_LOG_POS << "Preference for " << key << " is not usable and is ignored";
            result = sl_DataContentError;
            continue;
        }
        text += fragment;
    }
    return result;
}

ErrorID Preferences_MacOSX::ReadPassPhrasePrefix()
{
    PreferenceValue value;
    if (!mStore->CopyValue(kPassPhrasePrefixKey, Domain(), PreferenceLevel::AnyUser, value)) {
        std::lock_guard<std::mutex> guard(mLock);
        mCipher.SetPassPhrasePrefix(configuration::PrivateSettingsCipher::kDefaultPassPhrasePrefix);
        return NoError;
    }
    if (!IsPassPhrasePrefix(value)) {
        FullLog(LogError) << HX_LOG_POS << "Preference for " << kPassPhrasePrefixKey
                          << " is not usable; the pass-phrase prefix stays as it was";
        return sl_DataContentError;
    }
    std::lock_guard<std::mutex> guard(mLock);
    mCipher.SetPassPhrasePrefix(value.text);
    return NoError;
}

// ---- declaring and looking up

ErrorID Preferences_MacOSX::AddArgument(const char* name, const char* help, int targets, CL_OPTIONS options,
                                        const commandLineArgument& a1, const commandLineArgument& a2,
                                        const commandLineArgument& a3, const commandLineArgument& a4,
                                        const commandLineArgument& a5, const commandLineArgument& a6,
                                        const commandLineArgument& a7, const commandLineArgument& a8,
                                        const commandLineArgument& a9, const commandLineArgument& a10,
                                        const commandLineArgument& a11)
{
    bool declared = true;
    auto declare = [&](commandLineInterface& set) {
        declared = set.addArgument(name, help, options, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11) && declared;
    };
    if (targets & DECLARE_COMMAND_LINE) {
        declare(mCommandLineArguments);
    }
    if (targets & DECLARE_PREFERENCES) {
        declare(mAnyUserArguments);
        declare(mCurrentUserArguments);
    }
    return declared ? NoError : hx_WrongParameter;
}

std::unique_ptr<CL_CLUSTER> Preferences_MacOSX::GetArgumentList(const char* name, bool createDefault, int index)
{
    int flags = 0;
    {
        std::lock_guard<std::mutex> guard(mLock);
        flags = mLookupFlags;
    }
    commandLineInterface* user[2] = {&mCurrentUserArguments, &mAnyUserArguments};
    if (flags & LOOKUP_ANY_USER_FIRST) {
        std::swap(user[0], user[1]);
    }
    commandLineInterface* order[3] = {&mCommandLineArguments, user[0], user[1]};
    if (flags & LOOKUP_PREFERENCES_FIRST) {
        order[0] = user[0];
        order[1] = user[1];
        order[2] = &mCommandLineArguments;
    }
    for (commandLineInterface* set : order) {
        if (auto found = set->getArgumentList(name, index)) {
            return found;
        }
    }
    if (!createDefault || !mAnyUserArguments.pushBackDefaultArgumentList(name)) {
        return nullptr;
    }
    if (auto created = mCurrentUserArguments.pushBackDefaultArgumentList(name)) {
        return created;
    }
    return mCommandLineArguments.pushBackDefaultArgumentList(name);
}

// ---- writing

bool Preferences_MacOSX::SetArgumentList(const char* name, const CL_CLUSTER* cluster, int targets, bool reload)
{
    if (targets & ~(CURRENT_USER | ANY_USER | COMMAND_LINE)) {
        FullLog(LogError) << HX_LOG_POS << "preferences cannot be written to the levels " << targets;
        return false;
    }
    std::string valueText;
    for (size_t i = 0; cluster && i < cluster->values.size(); ++i) {
        valueText += QuoteIfOptionWord(cluster->values[i]->toStr()) + " ";
    }
    const std::string key = name ? name : "";
    if (key.empty() || OptionFragment(key, valueText).empty()) {
        FullLog(LogError) << HX_LOG_POS << "preference \"" << key << "\" would not read back and is not stored";
        return false;
    }
    const PreferenceValue value{PreferenceValue::String, valueText};
    const std::string domain = Domain();
    bool stored = true;
    for (int level : {CURRENT_USER, ANY_USER}) {
        if (!(targets & level)) {
            continue;
        }
        const PreferenceLevel where = level == CURRENT_USER ? PreferenceLevel::CurrentUser : PreferenceLevel::AnyUser;
        if (!mStore->SetValue(key, &value, domain, where)) {
            FullLog(LogError) << HX_LOG_POS << "preference " << key << " could not be stored";
            stored = false;
        } else if (reload) {
            FillFromLevel(where, nullptr, false);
        }
    }
    return stored;
}

// ---- private settings

std::string Preferences_MacOSX::EncryptInt(const std::string& name, int32_t value) const
{
    return Cipher().EncryptInt(name, value);
}

std::string Preferences_MacOSX::EncryptString(const std::string& name, const std::string& text) const
{
    return Cipher().EncryptString(name, text);
}

bool Preferences_MacOSX::DecryptInt(const std::string& name, const std::string& text, int32_t& value) const
{
    return Cipher().DecryptInt(name, text, value);
}

bool Preferences_MacOSX::DecryptString(const std::string& name, const std::string& text, std::string& plain) const
{
    return Cipher().DecryptString(name, text, plain);
}

bool Preferences_MacOSX::EvpDoStringCrypto(bool encrypt, const std::string& name, const std::string& input,
                                           std::string& output) const
{
    return Cipher().EvpDoStringCrypto(encrypt, name, input, output);
}

}  // namespace hx
