#include "xml/XmlDom_PugXml.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <utility>
#include <vector>

#include "AtomicFile.h"
#include "FullLog.h"
#include "io/File.h"
#include "xml/XmlPrinter.h"

namespace hx::xml {

namespace {

// The tree holds text exactly as written: no entity resolution and no
// whitespace conversion of attribute values; escaping is the wrapper's.
constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_eol;

// Larger files are refused rather than read whole.
constexpr int32_t kMaxFileSize = 64 * 1024 * 1024;

// The log positions of each operation's failures, as the log has always
// named them.
enum FailureLine {
    kGetNodesLine = 83,
    kGetNodeLine = 105,
    kGetLine = 119,
    kSetLine = 134,
    kSetNodeLine = 164,
    kAddNodeLine = 186,
    kXMLToStringLine = 236,
    kXMLToFileLine = 258,
};

void LogErrorText(int line, const std::string& text)
{
    hx::FullLog(hx::LogError) << hx::LogPosition{__FILE__, line} << "pugxml::BString Exception/Error=\"" << text
                              << "\"";
}

void LogTooDeep(int line)
{
    LogErrorText(line, "elements nested deeper than " + std::to_string(cMaxXmlDepth) + " levels");
}

// Runs body and turns whatever it throws into one log line and fallback.
template <class R, class Body>
R Guarded(int line, R fallback, Body&& body)
{
    try {
        return body();
    } catch (const pugi::xpath_exception& e) {
        LogErrorText(line, e.what());
    } catch (const std::exception&) {
        hx::FullLog(hx::LogError) << hx::LogPosition{__FILE__, line}
                                  << "pugxml::XmlException Exception/Error=\"XmlException\"";
    } catch (...) {
        hx::FullLog(hx::LogError) << hx::LogPosition{__FILE__, line} << "pugxml::Exception GPF caught!";
    }
    return fallback;
}

// XPath with this node as root: a leading "/" starts at the context node.
std::string Rooted(const char* path)
{
    if (!path) {
        return std::string();
    }
    std::string rooted;
    if (path[0] == '/') {
        rooted = ".";
        if (path[1] == '\0') {
            return rooted;
        }
    }
    rooted.append(path);
    return rooted;
}

void SetText(pugi::xml_node node, const std::string& escaped)
{
    for (pugi::xml_node child = node.first_child(); child;) {
        pugi::xml_node next = child.next_sibling();
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            node.remove_child(child);
        }
        child = next;
    }
    if (!escaped.empty()) {
        node.prepend_child(pugi::node_pcdata).set_value(escaped.c_str());
    }
}

void SetAttribute(pugi::xml_node element, const char* name, const std::string& escaped)
{
    // A rewritten attribute goes after the others.
    element.remove_attribute(name);
    element.append_attribute(name).set_value(escaped.c_str());
}

// Comments and processing instructions are not kept, but the text around
// one still arrives in two pieces; join them, as the text reads without it.
void JoinSplitText(pugi::xml_node top)
{
    pugi::xml_node node = top.first_child();
    while (node) {
        if (node.type() == pugi::node_pcdata && node.next_sibling().type() == pugi::node_pcdata) {
            // Gathered first and set once: joined piece by piece, a text cut
            // n times costs time in n squared.
            std::string joined = node.value();
            for (pugi::xml_node next = node.next_sibling(); next.type() == pugi::node_pcdata;
                 next = node.next_sibling()) {
                joined += next.value();
                node.parent().remove_child(next);
            }
            node.set_value(joined.c_str());
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node != top && !node.next_sibling()) {
            node = node.parent();
        }
        if (node == top) {
            break;
        }
        node = node.next_sibling();
    }
}

// A CDATA section cannot carry characters that XML does not allow, not even
// as references: one that holds such bytes is taken as the character data
// it stands for, joined with the text beside it, as it reads once written.
void TakeUnwritableSectionsAsText(pugi::xml_node top)
{
    struct Finder : pugi::xml_tree_walker {
        bool for_each(pugi::xml_node& node) override
        {
            if (node.type() == pugi::node_cdata && !IsXmlText(node.value())) {
                found.push_back(node);
            }
            return true;
        }
        std::vector<pugi::xml_node> found;
    } finder;
    top.traverse(finder);
    for (pugi::xml_node section : finder.found) {
        const std::string escaped = IQvlDomXMLParser::EncodeXMLQuoting(section.value());
        section.parent().insert_child_before(pugi::node_pcdata, section).set_value(escaped.c_str());
        section.parent().remove_child(section);
    }
    if (!finder.found.empty()) {
        JoinSplitText(top);
    }
}

// Stops at the first element more than cMaxXmlDepth levels below the node
// it walks; the library's walk is iterative.
class DepthCheck : public pugi::xml_tree_walker {
public:
    bool for_each(pugi::xml_node& node) override
    {
        return node.type() != pugi::node_element || depth() < cMaxXmlDepth;
    }
};

// Gives target the name, attributes and children of source, in place.
bool ReplaceElement(pugi::xml_node target, pugi::xml_node source)
{
    // The source may be the target or lie inside it: take what is to be
    // copied before the target changes.
    std::vector<std::pair<std::string, std::string>> attributes;
    for (pugi::xml_attribute attribute : source.attributes()) {
        attributes.emplace_back(attribute.name(), attribute.value());
    }
    const std::vector<pugi::xml_node> children(source.begin(), source.end());
    const std::string name = source.name();
    const auto oldChildren = std::distance(target.begin(), target.end());
    const auto oldAttributes = std::distance(target.attributes_begin(), target.attributes_end());
    for (const auto& [attributeName, value] : attributes) {
        target.append_attribute(attributeName.c_str()).set_value(value.c_str());
    }
    for (const pugi::xml_node& child : children) {
        target.append_copy(child);
    }
    target.set_name(name.c_str());
    for (auto i = oldChildren; i > 0; --i) {
        target.remove_child(target.first_child());
    }
    for (auto i = oldAttributes; i > 0; --i) {
        target.remove_attribute(target.first_attribute());
    }
    return true;
}

bool ReadWholeFile(const char* fileName, std::string& text)
{
    hx::io::File file;
    if (!file.Open(fileName, "rb")) {
        return false;
    }
    const int32_t length = file.Length();
    if (length > kMaxFileSize) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "XML file " << fileName << " is larger than " << kMaxFileSize
                                  << " bytes";
        return false;
    }
    if (length <= 0) {
        return false;
    }
    text.resize(static_cast<size_t>(length));
    return file.Read(text.data(), text.size()) == text.size();
}

}  // namespace

hx::smart_ptr::Ptr<IQvlDomXMLParser> GetDomXmlParser()
{
    return hx::smart_ptr::Ptr<IQvlDomXMLParser>(new CQvlDomXMLParser_PugXML());
}

// ---- parser

IQvlDomXMLParser::NodePtr CQvlDomXMLParser_PugXML::GetXMLFromString(const char* text)
{
    hx::smart_ptr::Ptr<CQvlPugxml> document(new CQvlPugxml());
    const size_t length = text ? std::strlen(text) : 0;
    if (length > 0) {
        const pugi::xml_parse_result result =
            document->load_buffer(text, length, kParseOptions, pugi::encoding_utf8);
        if (!result) {
            // Nothing of a damaged text is taken.
            hx::FullLog(hx::LogError) << HX_LOG_POS << "XML text is not well-formed: " << result.description()
                                      << " at offset " << result.offset;
            document->reset();
        } else if (DepthCheck check; !document->traverse(check)) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "XML text nests elements deeper than " << cMaxXmlDepth
                                      << " levels";
            document->reset();
        }
        // Only a comment or an instruction after the declaration splits text.
        if (std::strstr(text, "<!--") || std::strstr(text + 1, "<?")) {
            JoinSplitText(document->root());
        }
        if (std::strstr(text, "<![CDATA[")) {
            TakeUnwritableSectionsAsText(document->root());
        }
    }
    return NodePtr(new CQvlDomXMLNode_PugXML(this, document, document->root()));
}

IQvlDomXMLParser::NodePtr CQvlDomXMLParser_PugXML::GetXMLFromScratch(const char* rootName)
{
    const char* name = rootName ? rootName : "root";
    NodePtr node = GetXMLFromString(nullptr);
    if (!IsXmlName(name)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "\"" << name << "\" is no XML element name";
        return node;
    }
    static_cast<CQvlDomXMLNode_PugXML*>(node.get())->GetPugiNode().append_child(name);
    return node;
}

IQvlDomXMLParser::NodePtr CQvlDomXMLParser_PugXML::GetXMLFromFile(const char* fileName)
{
    std::string text;
    if (!fileName || !ReadWholeFile(fileName, text)) {
        return NodePtr();
    }
    return GetXMLFromString(text.c_str());
}

IQvlDomXMLParser::NodePtr CQvlDomXMLParser_PugXML::CloneXML(const NodePtr& node)
{
    NodePtr clone = GetXMLFromScratch("root");
    clone->SetNode("/root", node);
    return clone;
}

// ---- node

CQvlDomXMLNode_PugXML::CQvlDomXMLNode_PugXML(hx::smart_ptr::Ptr<CQvlDomXMLParser_PugXML> parser,
                                             hx::smart_ptr::Ptr<CQvlPugxml> document, pugi::xml_node node)
    : mParser(std::move(parser)), mDocument(std::move(document)), mNode(node)
{
}

CQvlDomXMLNode_PugXML::~CQvlDomXMLNode_PugXML() = default;

IQvlDomXMLNode::Ptr CQvlDomXMLNode_PugXML::Wrap(pugi::xml_node node) const
{
    return Ptr(new CQvlDomXMLNode_PugXML(mParser, mDocument, node));
}

pugi::xpath_node CQvlDomXMLNode_PugXML::SelectFirst(const std::string& path) const
{
    if (path.empty()) {
        return pugi::xpath_node();
    }
    return mNode.select_node(path.c_str());
}

pugi::xml_node CQvlDomXMLNode_PugXML::SourceElement(const Ptr& node)
{
    const auto* source = dynamic_cast<const CQvlDomXMLNode_PugXML*>(node.get());
    if (!source || !source->Usable() || source->mNode.type() != pugi::node_element) {
        return pugi::xml_node();
    }
    return source->mNode;
}

hx::smart_ptr::Ptr<IQvlDomXMLParser> CQvlDomXMLNode_PugXML::GetParser() const
{
    return mParser;
}

IQvlDomXMLNode::Ptr CQvlDomXMLNode_PugXML::GetRootNode() const
{
    if (!mDocument) {
        return Ptr();
    }
    return Wrap(mDocument->root());
}

int CQvlDomXMLNode_PugXML::GetElementCount(const char* path) const
{
    return static_cast<int>(GetNodes(path).size());
}

std::string CQvlDomXMLNode_PugXML::Get(const char* path, const char* defaultValue) const
{
    std::string held = defaultValue ? defaultValue : "";
    if (Usable()) {
        const std::string query = Rooted(path);
        held = Guarded(kGetLine, held, [&]() -> std::string {
            const pugi::xpath_node hit = SelectFirst(query);
            if (hit.attribute()) {
                return hit.attribute().value();
            }
            if (!hit.node()) {
                return held;
            }
            const pugi::xml_node first = hit.node().first_child();
            if (first.type() == pugi::node_cdata) {
                // A CDATA section holds its text unescaped.
                return IQvlDomXMLParser::EncodeXMLQuoting(first.value());
            }
            return first.type() == pugi::node_pcdata ? first.value() : "";
        });
    }
    return IQvlDomXMLParser::DecodeXMLQuoting(held.c_str(), 0);
}

IQvlDomXMLNode::Ptr CQvlDomXMLNode_PugXML::GetNode(const char* path) const
{
    if (!Usable()) {
        return Ptr();
    }
    const std::string query = Rooted(path);
    return Guarded(kGetNodeLine, Ptr(), [&] {
        const pugi::xpath_node hit = SelectFirst(query);
        return hit.node() ? Wrap(hit.node()) : Ptr();
    });
}

std::list<IQvlDomXMLNode::Ptr> CQvlDomXMLNode_PugXML::GetNodes(const char* path) const
{
    std::list<Ptr> nodes;
    if (!Usable()) {
        return nodes;
    }
    const std::string query = Rooted(path);
    Guarded(kGetNodesLine, 0, [&] {
        if (query.empty()) {
            return 0;
        }
        for (const pugi::xpath_node& hit : mNode.select_nodes(query.c_str())) {
            if (hit.node()) {
                nodes.push_back(Wrap(hit.node()));
            }
        }
        return 0;
    });
    return nodes;
}

bool CQvlDomXMLNode_PugXML::Set(const char* path, const char* value)
{
    if (!Usable()) {
        return false;
    }
    const std::string query = Rooted(path);
    const std::string escaped = IQvlDomXMLParser::EncodeXMLQuoting(value);
    return Guarded(kSetLine, false, [&] { return SetValue(query, escaped); });
}

bool CQvlDomXMLNode_PugXML::SetValue(const std::string& path, const std::string& escaped)
{
    const pugi::xpath_node hit = SelectFirst(path);
    if (hit.attribute()) {
        const std::string name = hit.attribute().name();
        SetAttribute(hit.parent(), name.c_str(), escaped);
        return true;
    }
    if (hit.node()) {
        const pugi::xml_node_type type = hit.node().type();
        if (type != pugi::node_element && type != pugi::node_document) {
            LogErrorText(kSetLine, "cannot set text of a non-element at " + path);
            return false;
        }
        SetText(hit.node(), escaped);
        return true;
    }
    // Create the last step below its parent, the parent likewise.
    const size_t slash = path.rfind('/');
    const std::string parentPath = slash == std::string::npos ? std::string() : path.substr(0, slash);
    const std::string last = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    const bool isAttribute = !last.empty() && last[0] == '@';
    const std::string name = isAttribute ? last.substr(1) : last;
    if (parentPath.empty() || parentPath == "." || !IsXmlName(name.c_str())) {
        LogErrorText(kSetLine, "cannot create " + path);
        return false;
    }
    pugi::xml_node parent = SelectFirst(parentPath).node();
    if (!parent) {
        if (!SetValue(parentPath, std::string())) {
            return false;
        }
        parent = SelectFirst(parentPath).node();
    }
    if (parent.type() != pugi::node_element) {
        LogErrorText(kSetLine, "no element to create " + path + " in");
        return false;
    }
    if (isAttribute) {
        SetAttribute(parent, name.c_str(), escaped);
    } else {
        SetText(parent.append_child(name.c_str()), escaped);
    }
    return true;
}

template <class Change>
bool CQvlDomXMLNode_PugXML::ChangeElement(int failureLine, const char* path, const Ptr& node, Change&& change)
{
    if (!Usable()) {
        return false;
    }
    const std::string query = Rooted(path);
    return Guarded(failureLine, false, [&] {
        const pugi::xml_node target = SelectFirst(query).node();
        const pugi::xml_node source = SourceElement(node);
        return target.type() == pugi::node_element && source && change(target, source);
    });
}

bool CQvlDomXMLNode_PugXML::SetNode(const char* path, const Ptr& node)
{
    return ChangeElement(kSetNodeLine, path, node, &ReplaceElement);
}

bool CQvlDomXMLNode_PugXML::AddNode(const char* path, const Ptr& node)
{
    return ChangeElement(kAddNodeLine, path, node, [](pugi::xml_node target, pugi::xml_node source) {
        return static_cast<bool>(target.append_copy(source));
    });
}

bool CQvlDomXMLNode_PugXML::MoveNodeToTop()
{
    if (!Usable() || mNode.type() == pugi::node_document) {
        return false;
    }
    pugi::xml_node parent = mNode.parent();
    return parent && parent.prepend_move(mNode);
}

bool CQvlDomXMLNode_PugXML::Write(std::string& out, bool withDeclaration, bool pretty) const
{
    if (withDeclaration) {
        out += kXmlDeclaration;
        if (pretty) {
            out += '\n';
        }
    }
    if (mNode.type() != pugi::node_document) {
        return PrintXml(out, mNode, pretty);
    }
    for (pugi::xml_node child : mNode.children()) {
        if (child.type() == pugi::node_element && !PrintXml(out, child, pretty)) {
            return false;
        }
    }
    return true;
}

std::string CQvlDomXMLNode_PugXML::XMLToString(bool withDeclaration, bool pretty) const
{
    if (!Usable()) {
        return std::string();
    }
    return Guarded(kXMLToStringLine, std::string(), [&] {
        std::string out;
        if (!Write(out, withDeclaration, pretty)) {
            LogTooDeep(kXMLToStringLine);
            out.clear();
        }
        return out;
    });
}

bool CQvlDomXMLNode_PugXML::XMLToFile(const char* fileName, bool pretty) const
{
    if (!Usable() || !fileName) {
        return false;
    }
    return Guarded(kXMLToFileLine, false, [&] {
        std::string text;
        if (!Write(text, true, pretty)) {
            LogTooDeep(kXMLToFileLine);
            return false;
        }
        std::string error;
        if (!WriteFileAtomically(fileName, text, error)) {
            LogErrorText(kXMLToFileLine, std::string(fileName) + ": " + error);
            return false;
        }
        return true;
    });
}

}  // namespace hx::xml
