#pragma once

#include <string>

#include "command_line/CommandLineInterface.h"
#include "configuration/PropertyStoreInterface.h"

namespace varno {

// Reads the connect string, in which the connection server describes the
// session and itself, into the component's property store, and keeps the
// last text. It has no lock: its owner makes every call of Converse and
// InitToDefaults under one lock of its own, so two texts are never parsed
// at once.
class ConnectStringConverter {
public:
    ConnectStringConverter();

    // The values a create or enter request starts from.
    void InitToDefaults(hx::configuration::PropertyStoreInterface& store);
    // Parses text and writes what it holds into store; the text is an
    // option string, so it names no option file. Returns true.
    bool Converse(const std::string& text, hx::configuration::PropertyStoreInterface& store);
    std::string GetSessionId() const;
    // The last text given to Converse, unchanged.
    std::string GetConnectionString() const;

    void InitParser();
    void ExtractFromConnectString(hx::configuration::PropertyStoreInterface& store);

protected:
    std::string mSessionId;
    hx::commandLineInterface mParser;
    std::string mConnectString;
};

}  // namespace varno
