#pragma once

#include <pugixml.hpp>
#include <string>

namespace hx::xml {

// The most levels of elements a document may nest, on reading and on
// writing; the indentation of the pretty form grows with the depth.
constexpr int cMaxXmlDepth = 256;

// Writes a node and its subtree as XML text, names, values and text as held
// in the tree. Pretty: one node per line, indented by one tab per level,
// an element with a single text child on one line. Compact: the same
// without indentation and line feeds. Held text that would not be
// well-formed (a stray "&", a reference to a character XML 1.0 forbids) is
// written in a form that reads back to the same value, and so are bytes
// that are not UTF-8 characters. False, with out incomplete, for a subtree
// nested deeper than cMaxXmlDepth.
bool PrintXml(std::string& out, pugi::xml_node node, bool pretty);

// Appends held character data or an attribute value in well-formed form.
void AppendHeldText(std::string& out, const char* held, bool attribute);

}  // namespace hx::xml
