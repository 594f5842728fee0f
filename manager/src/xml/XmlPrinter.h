#pragma once

#include <pugixml.hpp>
#include <string>

namespace hx::xml {

// Writes a node and its subtree as XML text, names, values and text as held
// in the tree. Pretty: one node per line, indented by one tab per level,
// an element with a single text child on one line. Compact: the same
// without indentation and line feeds. Held text that would not be
// well-formed (a stray "&", a reference to a character XML 1.0 forbids) is
// written in a form that reads back to the same value.
void PrintXml(std::string& out, pugi::xml_node node, bool pretty);

// Appends held character data or an attribute value in well-formed form.
void AppendHeldText(std::string& out, const char* held, bool attribute);

}  // namespace hx::xml
