#pragma once

#include <map>
#include <string>

#include "ErrorID.h"
#include "Singleton.h"
#include "StringTable.h"

// The user-visible texts by key and the texts of each error's dialog, built
// once from the compiled-in tables and only read afterwards, so lookups
// need no lock on any thread.
class StringResources : public hx::ISingleton<StringResources> {
public:
    struct ErrorDesc {
        std::string mCaption;
        std::string mMessage;
        std::string mDetails;
    };

    StringResources();
    // Over other tables, for tests.
    StringResources(const TranslatedStringRow* strings, const ErrorDescriptionRow* errors);
    ~StringResources() override = default;

    void Init();
    // "Unknown resource", with an error line, for a key not in the table.
    std::string GetString(const std::string& key) const;
    // False, the outputs untouched, for an id without a row.
    bool GetErrorMessage(hx::ErrorID id, std::string& caption, std::string& message, std::string& details) const;

private:
    std::string TextOf(const char* key) const;

    const TranslatedStringRow* mStringTable;
    const ErrorDescriptionRow* mErrorTable;
    std::map<std::string, std::string> mStrings;
    std::map<hx::ErrorID, ErrorDesc> mErrors;
};
