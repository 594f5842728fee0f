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
cmake --build --preset release -j "$(nproc)" --target client conference_server state_observer
echo "run: build took $((SECONDS - start)) s"

exec bash scripts/session.sh --build build/release "$@"
