#include "log/LogManipulators.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <vector>

#include "FullLog.h"
#include "TextHelpers.h"
#include "time/Time.h"
#include "unix/BasicService.h"

namespace hx {

namespace {

constexpr int kFieldWidth = 12;
const std::string kSummaryRule(58, '=');

bool IsLineBreak(char c)
{
    return c == '\n' || c == '\a';
}

}  // namespace

LogIdent::LogIdent()
{
    FullLog::incTab(1.0f);
}

LogIdent::~LogIdent()
{
    FullLog::incTab(-1.0f);
}

std::string addPrefix(const std::string& text, const std::string& prefix)
{
    if (text.empty()) {
        return text;
    }
    std::string out = prefix;
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (IsLineBreak(text[i]) && i + 1 < text.size() && !IsLineBreak(text[i + 1])) {
            out += prefix;
        }
    }
    return out;
}

std::string addCurrentTabs(const std::string& text)
{
    std::ostringstream tabs;
    tab(tabs);
    return addPrefix(text, tabs.str());
}

std::string EscapeLogText(std::string_view text, size_t maxLength)
{
    static constexpr char kHex[] = "0123456789abcdef";
    static constexpr std::string_view kCut = "...";
    std::string out;
    // The lengths of the escapes written, so that a cut never splits one.
    std::vector<uint8_t> units;
    for (const char c : text) {
        char escaped[4] = {c, 0, 0, 0};
        uint8_t length = 1;
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '\n' || c == '\r' || c == '\t') {
            escaped[0] = '\\';
            escaped[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : '\\';
            length = 2;
        } else if (byte < 0x20 || byte == 0x7F) {
            escaped[0] = '\\';
            escaped[1] = 'x';
            escaped[2] = kHex[byte >> 4];
            escaped[3] = kHex[byte & 0xF];
            length = 4;
        }
        if (out.size() + length > maxLength) {
            while (!units.empty() && out.size() + kCut.size() > maxLength) {
                out.resize(out.size() - units.back());
                units.pop_back();
            }
            out.append(kCut.substr(0, std::min(kCut.size(), maxLength - out.size())));
            return out;
        }
        out.append(escaped, length);
        units.push_back(length);
    }
    return out;
}

std::ostream& lastError(std::ostream& os)
{
    const int error = errno;
    os << "\n" << inct << tab << "os error: " << std::dec << error << ", no description available." << dect;
    return os;
}

std::ostream& lastSockError(std::ostream& os)
{
    return lastError(os);
}

std::ostream& numberProzessors(std::ostream& os)
{
    return os << "existing processors: " << std::dec << ::sysconf(_SC_NPROCESSORS_CONF)
              << ", active processors: " << ::sysconf(_SC_NPROCESSORS_ONLN);
}

std::ostream& currentModules(std::ostream& os)
{
    return os;
}

std::ostream& sessionStartTime(std::ostream& os)
{
    static const std::string text = [] {
        const time_t start = time::GetProcessStartTime();
        struct tm local {};
        char buffer[80] = {};
        if (::localtime_r(&start, &local)) {
            std::strftime(buffer, sizeof buffer, "%y_%b_%d_%H_%M_%S", &local);
        }
        return std::string(buffer);
    }();
    return os << text;
}

std::ostream& moduleVersion(std::ostream& os)
{
    std::string name;
    int numbers[4] = {};
    basic_service::LoadVersionInformation(name, numbers[0], numbers[1], numbers[2], numbers[3], 0);
    return os << std::dec << numbers[0] << "." << numbers[1] << "." << numbers[2] << "." << numbers[3] << " ("
              << name << ")";
}

std::ostream& summarizeLogging(std::ostream& os)
{
    if (!FullLog::IsInitialized()) {
        return os << "FullLog object is not initialzed!\n";
    }
    const time_t duration = ::time(nullptr) - pLogStartTime.load();
    os << std::dec << "\n" << kSummaryRule << "\n"
       << "  log duration: " << duration << " seconds\n"
       << "  exceptions  : " << FullLog::NumberExceptions() << "\n"
       << "  errors      : " << FullLog::NumberErrors() << "\n"
       << "  warnings    : " << FullLog::NumberWarnings() << "\n"
       << "  profiles    : " << FullLog::NumberProfiles() << "\n"
       << "  infos       : " << FullLog::NumberInfos() << "\n"
       << kSummaryRule << "\n\n";
    return os;
}

std::ostream& dumpFormatedInt(std::ostream& os, uint32_t value)
{
    const auto group = [&os](uint32_t digits) -> std::ostream& {
        const char fill = os.fill('0');
        os << std::setw(3) << digits;
        os.fill(fill);
        return os;
    };
    os << std::dec;
    if (value < 1000) {
        os << std::setw(kFieldWidth) << value;
    } else if (value < 1000000) {
        os << std::setw(8) << value / 1000 << ".";
        group(value % 1000);
    } else {
        os << std::setw(4) << value / 1000000 << ".";
        group(value % 1000000 / 1000) << ".";
        group(value % 1000);
    }
    return os;
}

std::string MakeMSVCLikeFuncAndLine(const std::string& prettyFunction, int line)
{
    // clang writes an anonymous namespace as "(anonymous namespace)", GCC as
    // "{anonymous}": in GCC's form its parenthesis and blank do not cut the
    // name, and the names read the same whichever compiler built the program.
    static const std::string kClangAnonymous = "(anonymous namespace)";
    std::string signature = prettyFunction;
    for (size_t at = signature.find(kClangAnonymous); at != std::string::npos;
         at = signature.find(kClangAnonymous, at)) {
        signature.replace(at, kClangAnonymous.size(), "{anonymous}");
    }
    const size_t open = signature.find('(');
    const size_t end = open == std::string::npos ? signature.size() : open;
    // The walk back stops at the first character: a leading blank stays.
    const size_t blank = end > 1 ? signature.rfind(' ', end - 1) : std::string::npos;
    const size_t begin = blank == std::string::npos || blank == 0 ? 0 : blank + 1;
    return signature.substr(begin, end - begin) + " (Line " + std::to_string(line) + ")";
}

}  // namespace hx
