#pragma once

#include <cstdint>
#include <string>

#include "SettingsBackend.h"
#include "SmartPtr.h"
#include "xml/IQvlDomXMLNode.h"

// The settings file, "settings.xml": a root element "settings" with one
// child element per key, in the order the keys were first stored. The file
// changes only through Save and SaveAs. No lock: one thread at a time.
class XMLSettingsBackend : public SettingsBackend {
public:
    // Larger files are refused unread.
    static constexpr uint64_t kMaxFileSize = 1048576;

    XMLSettingsBackend();

    // An empty document; the file name stays.
    void Clear();
    // Replaces the document by the file's when the file is XML; otherwise
    // document and name stay as they were. A session password found in the
    // file moves to the keychain and the file is written again without it.
    bool Load(const std::string& name);
    // False when no file was loaded or saved yet.
    bool Save();
    // On success name becomes the file name.
    bool SaveAs(const std::string& name);
    std::string XPath(const std::string& key) const;

    bool IsSet(const std::string& key) const override;
    bool Fetch(const std::string& key, std::string& value) const override;
    bool Store(const std::string& key, const std::string& value) override;

    const std::string& FileName() const { return m_filename; }
    // Why the last Load refused a file that is there, in the user's words
    // ("it is no well-formed XML: ..."); empty after a Load that took its
    // file, or of a file that is not there.
    const std::string& LoadProblem() const { return mLoadProblem; }

private:
    // Moves a "SessionPassword" element of the document to the keychain.
    void MovePasswordToKeychain();
    // Records the problem; false, for Load to return.
    bool Refuse(std::string problem);

    std::string m_filename;
    std::string m_rootName;
    hx::smart_ptr::Ptr<hx::xml::IQvlDomXMLNode> m_rootNode;
    std::string mLoadProblem;
};
