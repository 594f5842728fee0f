#pragma once

#include <pugixml.hpp>

#include "SmartPtr.h"
#include "xml/IQvlDomXMLNode.h"
#include "xml/IQvlDomXMLParser.h"

namespace hx::xml {

// A document tree made reference counted; it owns its nodes and text.
class CQvlPugxml : public pugi::xml_document, public hx::smart_ptr::Obj {
};

class CQvlDomXMLParser_PugXML : public IQvlDomXMLParser {
public:
    NodePtr GetXMLFromScratch(const char* rootName) override;
    NodePtr GetXMLFromFile(const char* fileName) override;
    NodePtr GetXMLFromString(const char* text) override;
    NodePtr CloneXML(const NodePtr& node) override;
};

class CQvlDomXMLNode_PugXML : public IQvlDomXMLNode {
public:
    CQvlDomXMLNode_PugXML(hx::smart_ptr::Ptr<CQvlDomXMLParser_PugXML> parser,
                          hx::smart_ptr::Ptr<CQvlPugxml> document, pugi::xml_node node);
    ~CQvlDomXMLNode_PugXML() override;

    hx::smart_ptr::Ptr<IQvlDomXMLParser> GetParser() const override;
    Ptr GetRootNode() const override;
    int GetElementCount(const char* path) const override;
    std::string Get(const char* path, const char* defaultValue) const override;
    Ptr GetNode(const char* path) const override;
    std::list<Ptr> GetNodes(const char* path) const override;
    bool Set(const char* path, const char* value) override;
    bool SetNode(const char* path, const Ptr& node) override;
    bool AddNode(const char* path, const Ptr& node) override;
    bool MoveNodeToTop() override;
    std::string XMLToString(bool withDeclaration, bool pretty) const override;
    bool XMLToFile(const char* fileName, bool pretty) const override;

    pugi::xml_node GetPugiNode() const { return mNode; }

private:
    bool Usable() const { return mDocument && mNode; }
    Ptr Wrap(pugi::xml_node node) const;
    pugi::xpath_node SelectFirst(const std::string& path) const;
    bool SetValue(const std::string& path, const std::string& escaped);
    // The element node of a usable node object of this implementation.
    static pugi::xml_node SourceElement(const Ptr& node);
    // Runs change(target, source) when path selects an element and node is
    // one; its failures are logged at failureLine.
    template <class Change>
    bool ChangeElement(int failureLine, const char* path, const Ptr& node, Change&& change);
    // False when the subtree is nested too deep to be written.
    bool Write(std::string& out, bool withDeclaration, bool pretty) const;

    hx::smart_ptr::Ptr<CQvlDomXMLParser_PugXML> mParser;
    hx::smart_ptr::Ptr<CQvlPugxml> mDocument;
    pugi::xml_node mNode;
};

// A new parser; parsers hold no state.
hx::smart_ptr::Ptr<IQvlDomXMLParser> GetDomXmlParser();

}  // namespace hx::xml
