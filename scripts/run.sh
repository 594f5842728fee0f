#!/usr/bin/env bash
# Sets up the machine, builds the programs of a whole session in Release
# (the client, and the test tools the session runs beside it: the loopback
# conference server and the state observer) and runs the session of two
# clients on this machine (scripts/session.sh): on your X display, or
# under an Xvfb of its own with a screenshot in build/run/screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

start=$SECONDS
cmake --preset release >/dev/null
targets=(client conference_server)
# the state observer where the tree has it
if ninja -C build/release -t targets all 2>/dev/null | grep -q '^state_observer:'; then
  targets+=(state_observer)
fi
cmake --build --preset release -j "$(nproc)" --target "${targets[@]}"
echo "run: build took $((SECONDS - start)) s"

exec bash scripts/session.sh --build build/release "$@"
