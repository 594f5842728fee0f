#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: the Debug
# build under AddressSanitizer and UBSan, then the tests that start threads
# under ThreadSanitizer, both with clang. The fuzz targets are built with
# clang too, and every unit is compiled once more by GCC for its warnings.
# Prints how long each phase takes.
set -euo pipefail
cd "$(dirname "$0")/.."
# The outside programs the tests call are the Debian packages that setup.sh
# installs: the system's folders come first, before a version manager's
# shims (pyenv's python3 is a script that is slow to start, which a
# suite calling Python a hundred times waits for, and lacks the Debian
# modules).
export PATH="/usr/bin:/bin:$PATH"
bash scripts/setup.sh

jobs=$(nproc)
start=$SECONDS
phase_start=$SECONDS
phase() {
  echo "test.sh: $1 took $((SECONDS - phase_start)) s"
  phase_start=$SECONDS
}

cmake --preset debug >/dev/null
phase "configure (debug)"
cmake --build --preset debug -j "$jobs"
phase "debug build"
ctest --preset debug -j "$jobs"
phase "tests under AddressSanitizer and UBSan"

# the fuzz targets' libFuzzer programs, linked against the debug build's
# libraries: that they build is what CI checks (the fuzz preset is for
# fuzzing runs)
cmake --build --preset debug -j "$jobs" --target hx_fuzz_targets
phase "fuzz targets (clang)"

# Every unit again through GCC, the system's compiler, for its warnings
# alone (no code is made and nothing is linked): the tree a newcomer builds
# with a plain cmake then builds without a warning too.
cmake --preset gcc-check >/dev/null
phase "configure (gcc-check)"
cmake --build --preset gcc-check -j "$jobs"
phase "GCC compile check"

cmake --preset tsan >/dev/null
phase "configure (tsan)"
# the test programs and what they run, not the tools
cmake --build --preset tsan -j "$jobs" --target hx_tests
phase "tsan build"
echo "test.sh: $((SECONDS - start)) s so far; ctest's total test time below is the last phase"
# ctest's summary stays the last line of the output
ctest --preset tsan -j "$jobs"
