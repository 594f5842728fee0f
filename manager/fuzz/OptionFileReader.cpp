// Option-file text: cut into lines and pieces, tokenized with comments and
// quotes running across lines, and turned into commands.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "command_line/CommandLineInterface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    hx::commandLineInterface cli(0, nullptr, nullptr, true);
    std::vector<std::string> words;
    auto mode = cli.readOptionText(reinterpret_cast<const char*>(data), size, words);
    if (words.empty() || !words[0].empty() || mode == hx::commandLineInterface::IN_WORD) {
        __builtin_trap();
    }
    size_t total = 0;
    for (const std::string& word : words) {
        total += word.size();
    }
    // Words never hold more than the text plus one newline per line.
    if (total > 2 * size + 1) {
        __builtin_trap();
    }
    hx::CL_COMMANDS commands;
    cli.ExtractToCommands(commands, words);

    hx::commandLineInterface child(words, &cli, true);
    child.addArgument("x", nullptr, 0, hx::cLArgInteger(), hx::cLArgString("d"));
    child.getArgumentList("x");
    return 0;
}
