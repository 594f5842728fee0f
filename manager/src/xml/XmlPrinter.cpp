#include "xml/XmlPrinter.h"

#include <cstdint>
#include <cstring>

#include "xml/IQvlDomXMLParser.h"

namespace hx::xml {

namespace {

bool IsTextNode(pugi::xml_node node)
{
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

void Indent(std::string& out, int depth, bool pretty)
{
    if (pretty) {
        out.append(static_cast<size_t>(depth), '\t');
    }
}

void EndLine(std::string& out, bool pretty)
{
    if (pretty) {
        out += '\n';
    }
}

void AppendReference(std::string& out, const char* at, const XmlReference& ref)
{
    if (ref.kind == XmlReference::Entity ||
        (ref.kind == XmlReference::Character && IsXmlChar(ref.value))) {
        out.append(at, ref.length);
        return;
    }
    const std::string decoded = DecodedReference(ref);
    if (!decoded.empty()) {
        // A control character in the one form XML 1.0 lets it travel.
        out += IQvlDomXMLParser::EncodeXMLQuoting(decoded.c_str());
    } else {
        out += "&amp;";
        out.append(at + 1, ref.length - 1);
    }
}

void AppendCData(std::string& out, const char* value)
{
    // "]]>" cannot stand inside a section; split it over two.
    out += "<![CDATA[";
    for (const char* p = value; *p; ++p) {
        if (p[0] == ']' && p[1] == ']' && p[2] == '>') {
            out += "]]]]><![CDATA[>";
            p += 2;
        } else {
            out += *p;
        }
    }
    out += "]]>";
}

void AppendLeaf(std::string& out, pugi::xml_node node)
{
    switch (node.type()) {
    case pugi::node_pcdata: AppendHeldText(out, node.value(), false); break;
    case pugi::node_cdata: AppendCData(out, node.value()); break;
    case pugi::node_comment: out.append("<!--").append(node.value()).append("-->"); break;
    case pugi::node_pi: out.append("<?").append(node.name()).append(" ").append(node.value()).append("?>"); break;
    default: break;
    }
}

void AppendStartTag(std::string& out, pugi::xml_node element)
{
    out += '<';
    out += element.name();
    for (pugi::xml_attribute attribute : element.attributes()) {
        out.append(" ").append(attribute.name()).append("=\"");
        AppendHeldText(out, attribute.value(), true);
        out += '"';
    }
}

void AppendEndTag(std::string& out, pugi::xml_node element)
{
    out.append("</").append(element.name()).append(">");
}

// Writes node at depth; true when its children are still to be written.
bool Open(std::string& out, pugi::xml_node node, int depth, bool pretty)
{
    Indent(out, depth, pretty);
    if (node.type() != pugi::node_element) {
        AppendLeaf(out, node);
        EndLine(out, pretty);
        return false;
    }
    AppendStartTag(out, node);
    pugi::xml_node first = node.first_child();
    if (!first) {
        out += "/>";
        EndLine(out, pretty);
        return false;
    }
    out += '>';
    if (IsTextNode(first) && !first.next_sibling()) {
        AppendLeaf(out, first);
        AppendEndTag(out, node);
        EndLine(out, pretty);
        return false;
    }
    EndLine(out, pretty);
    return true;
}

void Close(std::string& out, pugi::xml_node element, int depth, bool pretty)
{
    Indent(out, depth, pretty);
    AppendEndTag(out, element);
    EndLine(out, pretty);
}

}  // namespace

void AppendHeldText(std::string& out, const char* held, bool attribute)
{
    const char* end = held + std::strlen(held);
    for (const char* p = held; p < end; ++p) {
        const char c = *p;
        if (static_cast<unsigned char>(c) >= 0x80) {
            uint32_t cp = 0;
            const size_t length = ReadXmlChar(p, end, cp);
            if (length == 0) {
                const char raw[2] = {c, '\0'};
                out += IQvlDomXMLParser::EncodeXMLQuoting(raw);
            } else {
                out.append(p, length);
                p += length - 1;
            }
        } else if (c == '&') {
            const XmlReference ref = ReadXmlReference(p);
            if (ref.kind == XmlReference::None) {
                out += "&amp;";
            } else {
                AppendReference(out, p, ref);
                p += ref.length - 1;
            }
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '"' && attribute) {
            out += "&quot;";
        } else if (c == '>' && p - held >= 2 && p[-1] == ']' && p[-2] == ']') {
            out += "&gt;";
        } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            const char raw[2] = {c, '\0'};
            out += IQvlDomXMLParser::EncodeXMLQuoting(raw);
        } else {
            out += c;
        }
    }
}

bool PrintXml(std::string& out, pugi::xml_node top, bool pretty)
{
    // Iterative, so that deeply nested documents cannot exhaust the stack.
    pugi::xml_node node = top;
    int depth = 0;
    for (;;) {
        if (Open(out, node, depth, pretty)) {
            if (depth == cMaxXmlDepth - 1) {
                return false;
            }
            node = node.first_child();
            ++depth;
            continue;
        }
        while (node != top && !node.next_sibling()) {
            node = node.parent();
            --depth;
            Close(out, node, depth, pretty);
        }
        if (node == top) {
            return true;
        }
        node = node.next_sibling();
    }
}

}  // namespace hx::xml
