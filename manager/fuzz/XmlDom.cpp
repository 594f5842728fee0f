// Feeds outside XML to the document wrapper: the input's first line is a
// path, the rest the document. Whatever a lenient parse keeps must be
// written back as text that parses again with the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FullLog.h"
#include "xml/IQvlDomXMLParser.h"
#include "xml/XmlDom_PugXml.h"

namespace {

void Discard(int, const std::string&) {}

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    hx::SetLogSink(&Discard);
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string path = newline == std::string::npos ? "/a" : input.substr(0, newline);
    const std::string text = newline == std::string::npos ? input : input.substr(newline + 1);

    auto parser = hx::xml::GetDomXmlParser();
    auto doc = parser->GetXMLFromString(text.c_str());
    Check(static_cast<bool>(doc));
    for (const auto& node : doc->GetNodes(path.c_str())) {
        node->Get("/*", "");
        node->XMLToString(false, true);
        node->MoveNodeToTop();
    }
    const std::string value = doc->Get(path.c_str(), "default");
    const std::string compact = doc->XMLToString(true, false);
    auto again = parser->GetXMLFromString(compact.c_str());
    Check(again->XMLToString(true, false) == compact);
    Check(again->Get(path.c_str(), "default") == value);

    doc->Set(path.c_str(), text.c_str());
    doc->XMLToString(true, true);
    // Empty when the path made the document nest deeper than the writer
    // goes, which it refuses with a log line.
    const std::string written = doc->XMLToString(true, false);
    Check(written.empty() || parser->GetXMLFromString(written.c_str())->XMLToString(true, false) == written);

    const std::string decoded = hx::xml::IQvlDomXMLParser::DecodeXMLQuoting(text.c_str(), 0);
    Check(hx::xml::IQvlDomXMLParser::DecodeXMLQuoting(
              hx::xml::IQvlDomXMLParser::EncodeXMLQuoting(decoded.c_str()).c_str(), 0) == decoded);
    return 0;
}
