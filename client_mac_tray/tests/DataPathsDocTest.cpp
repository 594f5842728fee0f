#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// docs/paths.md draws the four data paths hop by hop; each row names a file
// and a function of it. A rename or move that the page does not follow
// fails here, so the page stays a map a newcomer can walk.

namespace data_paths_doc {

struct Hop {
    int path = 0;
    std::string row;
    std::string file;
    std::string function;
};

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The text between backticks, or "" when the cell holds none.
std::string Quoted(const std::string& cell)
{
    const std::string text = Trimmed(cell);
    if (text.size() < 2 || text.front() != '`' || text.back() != '`') {
        return std::string();
    }
    return text.substr(1, text.size() - 2);
}

std::vector<std::string> Cells(const std::string& line)
{
    std::vector<std::string> cells;
    size_t start = 1;
    for (size_t bar = line.find('|', start); bar != std::string::npos; bar = line.find('|', start)) {
        cells.push_back(line.substr(start, bar - start));
        start = bar + 1;
    }
    return cells;
}

// The hop rows ("| n | `file` | `function` | ...") under each "## n." heading.
std::vector<Hop> ReadHops(const std::string& page)
{
    std::vector<Hop> hops;
    std::istringstream lines(page);
    int path = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("## ", 0) == 0) {
            path = std::isdigit(static_cast<unsigned char>(line[3])) ? line[3] - '0' : 0;
            continue;
        }
        if (line.rfind("| ", 0) != 0) {
            continue;
        }
        const std::vector<std::string> cells = Cells(line);
        const std::string number = Trimmed(cells.empty() ? std::string() : cells[0]);
        if (cells.size() < 5 || number.empty() || !std::isdigit(static_cast<unsigned char>(number[0]))) {
            continue;
        }
        hops.push_back(Hop{path, line, Quoted(cells[1]), Quoted(cells[2])});
    }
    return hops;
}

bool IsNameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A qualified name in a .cpp must appear as its definition's head
// ("Class::Function("); in a header, and for a free function, the last
// name followed by an argument list.
bool Defines(const std::string& source, const std::string& file, const std::string& function)
{
    const bool qualifiedDefinition =
        file.size() > 4 && file.compare(file.size() - 4, 4, ".cpp") == 0 && function.find("::") != std::string::npos;
    const std::string name =
        qualifiedDefinition ? function : function.substr(function.rfind("::") == std::string::npos
                                                             ? 0
                                                             : function.rfind("::") + 2);
    for (size_t at = source.find(name); at != std::string::npos; at = source.find(name, at + 1)) {
        if (at > 0 && IsNameCharacter(source[at - 1])) {
            continue;
        }
        size_t after = at + name.size();
        while (after < source.size() && source[after] == ' ') {
            ++after;
        }
        if (after < source.size() && source[after] == '(') {
            return true;
        }
    }
    return false;
}

const std::string kRoot = HX_SOURCE_ROOT;

TEST(DataPathsDocTest, EachOfTheFourPathsListsItsHops)
{
    const std::vector<Hop> hops = ReadHops(ReadWhole(kRoot + "/docs/paths.md"));
    for (int path = 1; path <= 4; ++path) {
        int count = 0;
        for (const Hop& hop : hops) {
            count += hop.path == path ? 1 : 0;
        }
        EXPECT_GE(count, 10) << "path " << path << " of docs/paths.md";
    }
}

TEST(DataPathsDocTest, EveryHopNamesAFunctionOfItsFile)
{
    const std::vector<Hop> hops = ReadHops(ReadWhole(kRoot + "/docs/paths.md"));
    ASSERT_FALSE(hops.empty());
    for (const Hop& hop : hops) {
        ASSERT_FALSE(hop.file.empty() || hop.function.empty()) << "a row without a `file` or `function`: " << hop.row;
        const std::string source = ReadWhole(kRoot + "/" + hop.file);
        EXPECT_FALSE(source.empty()) << hop.file << " is gone: " << hop.row;
        EXPECT_TRUE(source.empty() || Defines(source, hop.file, hop.function))
            << hop.file << " no longer defines " << hop.function << ": " << hop.row;
    }
}

TEST(DataPathsDocTest, AFunctionIsFoundOnlyAsAFunction)
{
    const std::string source = "void Screen::PostDamage(Display* d)\n{ int lastSendKey = 0; SendKeys (1); }\n";
    EXPECT_TRUE(Defines(source, "a/X.cpp", "Screen::PostDamage"));
    EXPECT_FALSE(Defines(source, "a/X.cpp", "Other::PostDamage"));
    EXPECT_TRUE(Defines(source, "a/X.h", "Other::PostDamage"));
    EXPECT_TRUE(Defines(source, "a/X.h", "SendKeys"));
    EXPECT_FALSE(Defines(source, "a/X.h", "SendKey"));
    EXPECT_FALSE(Defines(source, "a/X.h", "lastSendKey"));
}

}  // namespace data_paths_doc
