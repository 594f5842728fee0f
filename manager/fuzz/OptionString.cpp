// Option strings as they arrive from connect strings, peers, stacks and
// stored preferences: split, parsed against every slot type, printed; string
// values written back must read as themselves, and secret values never
// appear in a command line shown for the log.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "FullLog.h"
#include "command_line/CommandLineInterface.h"
#include "log/LogFile.h"

namespace {

void Discard(int, const std::string&) {}

void Declare(hx::commandLineInterface& cli)
{
    cli.addArgument("i", "an integer", hx::CL_SINGLE_OCCURRENCE, hx::cLArgInteger(0, 100, -100));
    cli.addArgument("f", "a float", 0, hx::cLArgFloat(1.0f, 2.0f, 0.0f), hx::cLArgFloat(-1.0f, 0, 0));
    cli.addArgument("e", "an enum", hx::CL_REMOTE_EXECUTABLE, hx::cLArgEnum(1, "low", 1, "high", 2));
    cli.addArgument("s", "texts", hx::CL_HELP_LAST, hx::cLArgString(), hx::cLArgString("d"));
    cli.addArgument("path", "a path", 0, hx::cLArgPath("/tmp"), hx::cLArgFile(hx::FILE_ACCESS_READ));
    cli.addArgument("b", "built in", hx::CL_BUILT_IN);
    cli.addArgument("k", "a login", 0, hx::cLArgString(), hx::Secret(hx::cLArgString("")),
                    hx::Secret(hx::cLArgInteger(0)));
}

// The text's words as an argument vector, shown with the parser's secrets.
void CheckSecretsAreHidden(hx::commandLineInterface& cli, const std::string& text)
{
    std::vector<std::string> words;
    cli.parseLine(words, text.c_str(), hx::commandLineInterface::BETWEEN_WORDS);
    std::vector<const char*> argv;
    for (const std::string& word : words) {
        argv.push_back(word.c_str());
    }
    const std::vector<std::string> secrets = cli.getSecretValues();
    const std::string line = hx::RedactedCommandLine(static_cast<int>(argv.size()), argv.data(), secrets);
    for (const std::string& secret : secrets) {
        // "***" itself may spell a secret made of stars.
        if (secret.empty() || (secret.find('*') == std::string::npos && line.find(secret) != std::string::npos)) {
            __builtin_trap();
        }
    }
}

// A string value written as option text must come back unchanged.
void CheckWrittenValueReadsBack(const std::string& value)
{
    if (value.find('\0') != std::string::npos) {
        return;
    }
    hx::cLArgString stored;
    stored.textValue = value;
    hx::commandLineInterface reader(0, nullptr, nullptr, true);
    reader.addArgument("s", nullptr, 0, hx::cLArgString());
    reader.init(("--s " + stored.toStr()).c_str());
    auto occurrence = reader.getArgumentList("s");
    if (!occurrence || occurrence->values[0]->textValue != value || reader.getArgumentList("s", 1)) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    hx::SetLogSink(&Discard);
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();

    hx::commandLineInterface cli(0, nullptr, nullptr, true);
    Declare(cli);
    cli.init(text.c_str());
    for (const char* name : {"i", "f", "e", "s", "path", "b", "k", "I", "H", "V", "echo"}) {
        for (int n = 0; n < 4; ++n) {
            auto occurrence = cli.getArgumentList(name, n, nullptr);
            if (!occurrence) {
                break;
            }
            for (const hx::clPtr& value : occurrence->values) {
                if (value->getType() == 3) {
                    CheckWrittenValueReadsBack(value->textValue);
                }
            }
        }
    }
    CheckSecretsAreHidden(cli, text);
    hx::CL_COMMANDS commands;
    cli.ExtractToCommands(commands);
    cli.parseArguments(true);
    std::ostringstream out;
    cli.executeEcho(out);
    cli.executeHelp(out);

    hx::commandLineInterface copy(cli);
    copy.addArgument("late", nullptr, 0, hx::cLArgInteger());
    copy.getArgumentList("late");

    CheckWrittenValueReadsBack(text.substr(0, 256));
    hx::cLArgEnum level("low", 1, "high", 2);
    level.parseArgument(text.c_str(), 0);
    level.toStr();
    hx::cLArgFloat real(0.0f, 0.0f);
    real.parseArgument(text.c_str(), 0);
    real.toStr();
    hx::SetLogSink(nullptr);
    return 0;
}
