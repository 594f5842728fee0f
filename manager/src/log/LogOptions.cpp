// Logging's options on the process-wide option parser.
#include <memory>

#include "FullLog.h"
#include "command_line/CommandLineInterface.h"

namespace hx {

namespace {

constexpr const char* kSuppressAssertHelp =
    "If this is given, asserts are redirected into current logging destinations. \n"
    "If not, its using the standard assert schema.";

constexpr const char* kEnableLogHelp =
    "Specifys the logging behaviour of this application. The first\n"
    "parameter gives the destinations, the sum of: 2Debug = 1, 2File = 2, 2Console = 4,\n"
    "Compress = 8, AllowHooks = 16. The second parameter gives the level: LogException = 0,\n"
    "LogError = 1, LogWarning = 2, LogProfile = 4, LogInfo = 8, LogVerbose = 16.\n"
    "The third parameter optionally names a log file; the fourth to sixth optionally\n"
    "give the user name and credentials to open it with.";

enum EnableLogSlot : size_t {
    kDestinations,
    kLevel,
    kFileName,
    kUserName,
    kCredential2,
    kCredential3,
    kSlots,
};

}  // namespace

bool FullLog::init(commandLineInterface* options, char*, const char*)
{
    LogSettings settings;
    if (!ReadSettings(options, settings) || !Configure(settings)) {
        return false;
    }
    WriteEarlyLines();
    return true;
}

void FullLog::DeclareOptions(commandLineInterface& options)
{
    // Declared once per parser; a second start finds them declared.
    options.addArgument("suppressAssert", kSuppressAssertHelp, 0);
    options.addArgument("enableLog", kEnableLogHelp, 0, cLArgInteger(), cLArgInteger(), cLArgString(""),
                        cLArgString(""), Secret(cLArgString("")), Secret(cLArgString("")));
}

bool FullLog::ReadSettings(commandLineInterface* options, LogSettings& settings)
{
    if (!options) {
        return false;
    }
    DeclareOptions(*options);
    // Read from a copy: the statement that configures can be a report of a
    // parse of this parser, which must not parse its words again underneath
    // (its occurrences would be doubled). The parser parses anew at its
    // next query, as the declarations changed.
    commandLineInterface parsed(*options);
    settings.suppressAssert = parsed.getArgumentList("suppressAssert") != nullptr;
    std::unique_ptr<CL_CLUSTER> enableLog = parsed.getArgumentList("enableLog");
    if (enableLog && enableLog->values.size() == kSlots) {
        const auto& values = enableLog->values;
        settings.enabled = true;
        settings.destinations = values[kDestinations]->longValue;
        settings.level = values[kLevel]->longValue;
        settings.fileName = values[kFileName]->textValue;
        settings.userName = values[kUserName]->textValue;
        settings.credential2 = values[kCredential2]->textValue;
        settings.credential3 = values[kCredential3]->textValue;
    }
    settings.secrets = parsed.getSecretValues();
    return true;
}

}  // namespace hx
