#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "SmartPtr.h"

namespace hx::xml {

class IQvlDomXMLParser;

// One node of an XML document. Paths are XPath 1.0 evaluated with this node
// as their root: a leading "/" starts here, not at the document node.
// Values are held escaped in the tree; Set escapes, Get unescapes.
// A document and its node objects are used by one thread at a time.
class IQvlDomXMLNode : public hx::smart_ptr::Obj {
public:
    using Ptr = hx::smart_ptr::Ptr<IQvlDomXMLNode>;

    virtual hx::smart_ptr::Ptr<IQvlDomXMLParser> GetParser() const = 0;
    // The document node of this node's document.
    virtual Ptr GetRootNode() const = 0;
    virtual int GetElementCount(const char* path) const = 0;
    // The text of the first selected node's first child, or the selected
    // attribute's value; the default when nothing is selected.
    virtual std::string Get(const char* path, const char* defaultValue) const = 0;
    virtual Ptr GetNode(const char* path) const = 0;
    virtual std::list<Ptr> GetNodes(const char* path) const = 0;
    // Stores the value, creating the last steps of the path below an
    // existing first step.
    virtual bool Set(const char* path, const char* value) = 0;
    // Replaces the selected element's name and content by those of node.
    virtual bool SetNode(const char* path, const Ptr& node) = 0;
    // Appends a copy of node to the selected element.
    virtual bool AddNode(const char* path, const Ptr& node) = 0;
    virtual bool MoveNodeToTop() = 0;
    virtual std::string XMLToString(bool withDeclaration, bool pretty) const = 0;
    // Writes the declaration and this node; the file is replaced whole.
    virtual bool XMLToFile(const char* fileName, bool pretty) const = 0;

    // Bytes stored as base64 text on one line.
    std::vector<unsigned char> GetBinary(const char* path) const;
    bool SetBinary(const char* path, const void* data, uint32_t length);
    int32_t GetLong(const char* path, int32_t defaultValue) const;
    bool SetLong(const char* path, int32_t value);
};

// The declaration that heads every document text written.
extern const char* const kXmlDeclaration;

}  // namespace hx::xml
