// Persistence of the properties a filter lists, as options of one level.
#include <memory>
#include <utility>
#include <vector>

#include "FullLog.h"
#include "configuration/Preferences_MacOSX.h"
#include "configuration/PropertyFilter.h"

namespace hx {

namespace {

using configuration::PrivateSettingsCipher;
using configuration::PropertyFilter;
using FilteredProperty = PropertyFilter::FilteredProperty;

constexpr const char* kFilterHelp = "property filter-generated.";
constexpr CL_OPTIONS kFilterOptions = CL_KEPT | CL_SINGLE_OCCURRENCE;

enum class EntryRead { Absent, Taken, Failed };

bool IsSingleLevel(int level)
{
    return level == RegistryManager::CURRENT_USER || level == RegistryManager::ANY_USER ||
           level == RegistryManager::COMMAND_LINE;
}

// One occurrence of the stored name holding one value.
std::unique_ptr<CL_CLUSTER> Occurrence(const std::string& storedName, const commandLineArgument& declared,
                                       const commandLineArgument& value)
{
    auto occurrence = std::make_unique<CL_CLUSTER>();
    occurrence->name = storedName;
    occurrence->help = kFilterHelp;
    occurrence->options = kFilterOptions;
    occurrence->arguments.emplace_back(declared.getCopy());
    occurrence->values.emplace_back(value.getCopy());
    return occurrence;
}

// The stored form of a text or integer entry; null when the store refuses or
// lacks the property, or encryption fails.
std::unique_ptr<CL_CLUSTER> ValueOccurrence(const FilteredProperty& entry, const std::string& storedName,
                                            bool encrypted, const PrivateSettingsCipher& cipher)
{
    std::string text;
    int32_t number = 0;
    const bool read = entry.IsIntProperty() ? entry.GetPropertyAsInt(number) : entry.GetPropertyAsString(text);
    if (!read) {
        FullLog(LogWarning) << HX_LOG_POS << "property " << entry.GetPropertyName()
                            << " cannot be read from its store and is not written";
        return nullptr;
    }
    if (entry.IsIntProperty() && !encrypted) {
        return Occurrence(storedName, cLArgInteger(-1), cLArgInteger(number));
    }
    if (encrypted) {
        text = entry.IsIntProperty() ? cipher.EncryptInt(storedName, number) : cipher.EncryptString(storedName, text);
        if (text.empty()) {
            return nullptr;
        }
    }
    return Occurrence(storedName, cLArgString(""), cLArgString(text.c_str()));
}

// A complex entry is stored through the option its owner declared with
// AddArgument; its callback fills the occurrence. It is never stored in the
// clear when it asks for encryption.
std::unique_ptr<CL_CLUSTER> ComplexOccurrence(const FilteredProperty& entry, const std::string& storedName,
                                              bool encrypted, commandLineInterface& set)
{
    if (encrypted) {
        FullLog(LogError) << HX_LOG_POS << "complex property " << entry.GetPropertyName()
                          << " cannot be encrypted and is not written";
        return nullptr;
    }
    auto copy = std::make_unique<commandLineInterface>(set);
    auto occurrence = copy->getArgumentList(storedName.c_str(), 0);
    if (!occurrence) {
        occurrence = copy->pushBackDefaultArgumentList(storedName.c_str());
    }
    if (!occurrence) {
        FullLog(LogError) << HX_LOG_POS << "complex property " << entry.GetPropertyName()
                          << " has no declared option and is not written";
        return nullptr;
    }
    return entry.GetPropertyAsComplex(occurrence.get(), 0) ? std::move(occurrence) : nullptr;
}

bool HasCommand(commandLineInterface& set, const std::string& name)
{
    CL_COMMANDS commands;
    set.ExtractToCommands(commands);
    for (const auto& command : commands) {
        if (command.first == name) {
            return true;
        }
    }
    return false;
}

std::string SlotText(const commandLineArgument& slot)
{
    return slot.getType() == 3 ? slot.textValue : slot.toStr();
}

bool PlainInt(const std::string& storedName, const std::string& text, int32_t& value)
{
    cLArgInteger slot;
    if (!slot.parseArgument(text.c_str(), 0)) {
        FullLog(LogError) << HX_LOG_POS << "the stored value of " << storedName << " is no number";
        return false;
    }
    value = slot.longValue;
    return true;
}

EntryRead ReadEntry(const FilteredProperty& entry, commandLineInterface& set, bool encrypted,
                    const PrivateSettingsCipher& cipher)
{
    const std::string storedName = entry.GetTransformatedName();
    const auto occurrence = set.getArgumentList(storedName.c_str(), 0);
    if (!occurrence || occurrence->values.empty()) {
        if (!HasCommand(set, storedName)) {
            return EntryRead::Absent;
        }
        FullLog(LogError) << HX_LOG_POS << "the stored value of " << storedName << " is not usable";
        return EntryRead::Failed;
    }
    if (entry.IsComplexProperty()) {
        if (encrypted) {
            FullLog(LogError) << HX_LOG_POS << "complex property " << entry.GetPropertyName()
                              << " cannot be encrypted and is not read";
            return EntryRead::Failed;
        }
        return entry.SetPropertyAsComplex(occurrence.get(), 0) ? EntryRead::Taken : EntryRead::Failed;
    }
    const std::string text = SlotText(*occurrence->values[0]);
    bool written = false;
    if (entry.IsIntProperty()) {
        int32_t value = 0;
        written = (encrypted ? cipher.DecryptInt(storedName, text, value) : PlainInt(storedName, text, value)) &&
                  entry.SetPropertyAsInt(value);
    } else {
        std::string plain = text;
        written = (!encrypted || cipher.DecryptString(storedName, text, plain)) && entry.SetPropertyAsString(plain);
    }
    return written ? EntryRead::Taken : EntryRead::Failed;
}

}  // namespace

bool Preferences_MacOSX::WriteOutFilteredProperties(PropertyFilter& filter, int target)
{
    if (!IsSingleLevel(target)) {
        FullLog(LogError) << HX_LOG_POS << "filtered properties cannot be written to the levels " << target;
        return false;
    }
    commandLineInterface& set = *SetOf(target);
    const PrivateSettingsCipher cipher = Cipher();
    bool result = true;
    for (const FilteredProperty& entry : filter.Entries()) {
        const std::string storedName = entry.GetTransformatedName();
        const bool encrypted = target != COMMAND_LINE && entry.IsEncrypted();
        const auto occurrence = entry.IsComplexProperty() ? ComplexOccurrence(entry, storedName, encrypted, set)
                                                          : ValueOccurrence(entry, storedName, encrypted, cipher);
        result = occurrence && SetArgumentList(storedName.c_str(), occurrence.get(), target, false) && result;
    }
    return result;
}

bool Preferences_MacOSX::ReadInFilteredProperties(PropertyFilter& filter, int sources)
{
    if (sources & ~(CURRENT_USER | ANY_USER | COMMAND_LINE)) {
        FullLog(LogError) << HX_LOG_POS << "filtered properties cannot be read from the levels " << sources;
        return false;
    }
    // Later levels overwrite what earlier ones set.
    struct Source {
        std::unique_ptr<commandLineInterface> set;
        bool decrypt;
    };
    std::vector<Source> levels;
    for (int level : {COMMAND_LINE, CURRENT_USER, ANY_USER}) {
        if (!(sources & level)) {
            continue;
        }
        auto copy = std::make_unique<commandLineInterface>(*SetOf(level));
        for (const FilteredProperty& entry : filter.Entries()) {
            if (!entry.IsComplexProperty()) {
                copy->addArgument(entry.GetTransformatedName().c_str(), kFilterHelp, kFilterOptions, cLArgString(""));
            }
        }
        levels.push_back({std::move(copy), level != COMMAND_LINE});
    }
    const PrivateSettingsCipher cipher = Cipher();
    bool result = true;
    for (const FilteredProperty& entry : filter.Entries()) {
        bool present = false;
        for (Source& source : levels) {
            const EntryRead read = ReadEntry(entry, *source.set, source.decrypt && entry.IsEncrypted(), cipher);
            present = present || read != EntryRead::Absent;
            result = read != EntryRead::Failed && result;
        }
        // A default only stands in for a value that no level holds; a level
        // without the value leaves what another level gave.
        if (!present) {
            entry.TrySetPropertyToDefault();
        }
    }
    return result;
}

}  // namespace hx
