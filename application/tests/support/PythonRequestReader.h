#pragma once

// The conference requests as the reader of the payload table written with
// Python's struct alone (tests/data/conference_requests.py) prints them.

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ExternalTool.h"

namespace al::test {

// One line per package (each the bytes of one command-domain package);
// nothing when the reader could not be run.
inline std::optional<std::vector<std::string>> ReadWithPythonReader(const std::vector<std::vector<uint8_t>>& packages)
{
    std::vector<uint8_t> file;
    for (const std::vector<uint8_t>& bytes : packages) {
        const uint32_t length = static_cast<uint32_t>(bytes.size());
        file.insert(file.end(), reinterpret_cast<const uint8_t*>(&length),
                    reinterpret_cast<const uint8_t*>(&length) + 4);
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    hx::test::TempFile stored(file);
    if (!stored.ok()) {
        return std::nullopt;
    }
    const auto out = hx::test::RunCommand("/usr/bin/python3 " + std::string(HX_TEST_DATA_DIR) +
                                          "/conference_requests.py " + stored.path());
    if (!out) {
        return std::nullopt;
    }
    std::istringstream in(*out);
    std::vector<std::string> read;
    for (std::string line; std::getline(in, line);) {
        read.push_back(line);
    }
    return read;
}

}  // namespace al::test
