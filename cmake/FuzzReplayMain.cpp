// Runs one fuzz target of the library once over every file of the given
// files and folders, so the seed corpus is replayed by the ordinary test
// build: <program> <target> <files or folders...>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "FuzzReplay.h"

namespace {

using TestOneInput = int (*)(const uint8_t* data, size_t size);

int RunFile(TestOneInput target, const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    target(bytes.data(), bytes.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    TestOneInput target = nullptr;
    for (const hx::fuzz::Target* t = hx::fuzz::kTargets; argc > 1 && t->name; ++t) {
        if (std::strcmp(t->name, argv[1]) == 0) {
            target = t->testOneInput;
        }
    }
    if (!target) {
        std::fprintf(stderr, "usage: %s <target> <files or folders...>; targets:", argv[0]);
        for (const hx::fuzz::Target* t = hx::fuzz::kTargets; t->name; ++t) {
            std::fprintf(stderr, " %s", t->name);
        }
        std::fprintf(stderr, "\n");
        return 2;
    }
    int failures = 0;
    int runs = 0;
    for (int i = 2; i < argc; ++i) {
        std::filesystem::path root(argv[i]);
        if (std::filesystem::is_directory(root)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
                if (entry.is_regular_file()) {
                    failures += RunFile(target, entry.path());
                    ++runs;
                }
            }
        } else {
            failures += RunFile(target, root);
            ++runs;
        }
    }
    std::printf("replayed %d inputs\n", runs);
    return failures == 0 && runs > 0 ? 0 : 1;
}
