#pragma once

#include <memory>

#include "ErrorID.h"
#include "command_line/CommandLineInterface.h"

namespace hx {

namespace configuration {
class PropertyFilter;
}

// The stored-preferences backend as the rest of the system sees it: option
// sets of all users, the current user and the command line, and the
// persistence of filtered properties.
class RegistryManager {
public:
    // Write targets and read sources of stored values.
    enum Level : int {
        CURRENT_USER = 1,
        ANY_USER = 2,
        COMMAND_LINE = 4,
    };
    // Declaration targets of AddArgument.
    enum DeclarationTarget : int {
        DECLARE_COMMAND_LINE = 1,
        DECLARE_PREFERENCES = 2,
    };

    RegistryManager() = default;
    RegistryManager(const RegistryManager&) = delete;
    RegistryManager& operator=(const RegistryManager&) = delete;
    virtual ~RegistryManager() = default;

    virtual ErrorID Init(int argc, char** argv, const char* applicationId, int lookupFlags,
                         const char* anyUserDefaults, const char* currentUserDefaults,
                         const char* extraArguments) = 0;
    virtual ErrorID Reinit() = 0;
    virtual void Flush() = 0;
    virtual ErrorID AddArgument(const char* name, const char* help, int targets, CL_OPTIONS options,
                                const commandLineArgument& a1 = commandLineInterface::gDefaultArg,
                                const commandLineArgument& a2 = commandLineInterface::gDefaultArg,
                                const commandLineArgument& a3 = commandLineInterface::gDefaultArg,
                                const commandLineArgument& a4 = commandLineInterface::gDefaultArg,
                                const commandLineArgument& a5 = commandLineInterface::gDefaultArg,
                                const commandLineArgument& a6 = commandLineInterface::gDefaultArg,
                                const commandLineArgument& a7 = commandLineInterface::gDefaultArg,
                                const commandLineArgument& a8 = commandLineInterface::gDefaultArg,
                                const commandLineArgument& a9 = commandLineInterface::gDefaultArg,
                                const commandLineArgument& a10 = commandLineInterface::gDefaultArg,
                                const commandLineArgument& a11 = commandLineInterface::gDefaultArg) = 0;
    virtual commandLineInterface* GetCommandLineInterface() = 0;
    // The index-th occurrence (from 0) as a copy the caller owns, or null.
    virtual std::unique_ptr<CL_CLUSTER> GetArgumentList(const char* name, bool createDefault, int index) = 0;
    // False when a target level could not store the value.
    virtual bool SetArgumentList(const char* name, const CL_CLUSTER* cluster, int targets, bool reload) = 0;
    virtual bool WriteOutFilteredProperties(configuration::PropertyFilter& filter, int target) = 0;
    virtual bool ReadInFilteredProperties(configuration::PropertyFilter& filter, int sources) = 0;
};

}  // namespace hx
