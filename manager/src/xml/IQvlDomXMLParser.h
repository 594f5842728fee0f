#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "SmartPtr.h"

namespace hx::xml {

class IQvlDomXMLNode;

// Makes XML documents. Every document is reached through node objects that
// share it; the document lives as long as any of them.
class IQvlDomXMLParser : public hx::smart_ptr::Obj {
public:
    using NodePtr = hx::smart_ptr::Ptr<IQvlDomXMLNode>;

    // A new document holding only the empty element rootName (null: "root").
    virtual NodePtr GetXMLFromScratch(const char* rootName) = 0;
    // The document of a file, or null when it cannot be read or is empty.
    virtual NodePtr GetXMLFromFile(const char* fileName) = 0;
    // The document of a text; never null. Text that is not well-formed gives
    // a document without elements.
    virtual NodePtr GetXMLFromString(const char* text) = 0;
    // A new document whose root element is a copy of the given element.
    virtual NodePtr CloneXML(const NodePtr& node) = 0;

    // Escapes text for XML character data and attribute values.
    static std::string EncodeXMLQuoting(const char* text);
    // Resolves the escapes of one level of XML text; depth is kept for the
    // callers' spelling and has no effect.
    static std::string DecodeXMLQuoting(const char* text, int depth = 0);
    // The same two, appending to out: writers and readers of messages keep
    // their buffers and make no temporary strings. The decoded text ends
    // with a NUL, as a reference is read up to its ';'.
    static void AppendEncodedXMLQuoting(std::string& out, std::string_view text);
    static void AppendDecodedXMLQuoting(std::string& out, const char* text);
};

// What a character or entity reference at the start of a text stands for.
struct XmlReference {
    enum Kind {
        None,       // not a complete reference
        Entity,     // one of the five predefined entities
        Character,  // a numeric reference to a code point
    };
    Kind kind = None;
    uint32_t value = 0;  // the character (entities give their character too)
    size_t length = 0;   // bytes from "&" to ";" inclusive
};

// Reads the reference that text (beginning with "&") starts with.
XmlReference ReadXmlReference(const char* text);

// True when the code point may stand in an XML 1.0 document.
bool IsXmlChar(uint32_t codePoint);

// The length of the UTF-8 sequence at text (ending before end) when it
// encodes a character that may stand in an XML 1.0 document, with that
// character in codePoint; 0 when it encodes none.
size_t ReadXmlChar(const char* text, const char* end, uint32_t& codePoint);

// True when every character of the text may stand in an XML 1.0 document.
bool IsXmlText(const char* text);

// The bytes a reference decodes to: control characters come back as the
// single byte they were escaped from, others as UTF-8. Empty when the
// reference stands for nothing this system writes or reads.
std::string DecodedReference(const XmlReference& reference);

// True when name is an XML name, in UTF-8, that the wrapper may create.
bool IsXmlName(const char* name);

}  // namespace hx::xml
