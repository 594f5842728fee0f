#include "TextPattern.h"

#include <regex>

namespace hx::test {

struct TextPattern::Compiled {
    explicit Compiled(const std::string& pattern) : regex(pattern) {}
    std::regex regex;
};

namespace {

std::vector<std::string> GroupsOf(const std::smatch& match)
{
    std::vector<std::string> groups;
    groups.reserve(match.size());
    for (const std::ssub_match& group : match) {
        groups.push_back(group.str());
    }
    return groups;
}

}  // namespace

TextPattern::TextPattern(const std::string& pattern) : mCompiled(std::make_unique<const Compiled>(pattern)) {}

TextPattern::~TextPattern() = default;

bool TextPattern::Matches(const std::string& text) const
{
    return std::regex_match(text, mCompiled->regex);
}

bool TextPattern::Matches(const std::string& text, std::vector<std::string>& groups) const
{
    std::smatch match;
    if (!std::regex_match(text, match, mCompiled->regex)) {
        return false;
    }
    groups = GroupsOf(match);
    return true;
}

bool TextPattern::Find(const std::string& text) const
{
    return std::regex_search(text, mCompiled->regex);
}

bool TextPattern::Find(const std::string& text, std::vector<std::string>& groups, size_t* position) const
{
    std::smatch match;
    if (!std::regex_search(text, match, mCompiled->regex)) {
        return false;
    }
    groups = GroupsOf(match);
    if (position) {
        *position = static_cast<size_t>(match.position(0));
    }
    return true;
}

std::vector<std::vector<std::string>> TextPattern::FindAll(const std::string& text) const
{
    std::vector<std::vector<std::string>> all;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), mCompiled->regex); it != std::sregex_iterator();
         ++it) {
        all.push_back(GroupsOf(*it));
    }
    return all;
}

std::string TextPattern::Replace(const std::string& text, const std::string& format, bool firstOnly) const
{
    const auto flags = firstOnly ? std::regex_constants::format_first_only : std::regex_constants::format_default;
    return std::regex_replace(text, mCompiled->regex, format, flags);
}

}  // namespace hx::test
