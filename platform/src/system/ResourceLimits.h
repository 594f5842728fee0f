#pragma once

#include <sys/resource.h>

#include <optional>

namespace platform {

// The process's limit of open files, through the system's calls unless a
// test put limits of its own in their place. Any thread.
int GetOpenFileLimit(struct rlimit* limit);
int SetOpenFileLimit(const struct rlimit* limit);

// Test hooks. With limits given, the calls read and write those instead of
// the process's own; nullopt goes back to the process's.
void SimulateOpenFileLimit(std::optional<struct rlimit> limits);
// While set, SetOpenFileLimit fails with EPERM and changes nothing.
void SetOpenFileLimitFails(bool fails);

}  // namespace platform
