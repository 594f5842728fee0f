#pragma once

// A regular expression for the tests' checks of written text, compiled once
// in a library of test code: std::regex instantiates its compiler and
// matcher in every unit that uses it, seconds of build time each.
//
// The syntax is ECMAScript, as std::regex's default. Groups come back as
// text, group 0 the whole match; a group that took no part is empty.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace hx::test {

class TextPattern {
public:
    // Throws std::regex_error (a std::runtime_error) for a malformed pattern,
    // as std::regex does.
    explicit TextPattern(const std::string& pattern);
    ~TextPattern();
    TextPattern(const TextPattern&) = delete;
    TextPattern& operator=(const TextPattern&) = delete;

    // Whether the whole text matches (std::regex_match).
    bool Matches(const std::string& text) const;
    bool Matches(const std::string& text, std::vector<std::string>& groups) const;
    // Whether some part of the text matches (std::regex_search); position
    // receives where the first match starts.
    bool Find(const std::string& text) const;
    bool Find(const std::string& text, std::vector<std::string>& groups, size_t* position = nullptr) const;
    // The groups of every match that does not overlap the one before, in
    // order (std::sregex_iterator).
    std::vector<std::vector<std::string>> FindAll(const std::string& text) const;
    // The text with each match, or only the first, replaced by format, in
    // which $1 and the like name the groups (std::regex_replace).
    std::string Replace(const std::string& text, const std::string& format, bool firstOnly = false) const;

private:
    struct Compiled;
    std::unique_ptr<const Compiled> mCompiled;
};

}  // namespace hx::test
