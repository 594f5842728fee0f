#!/usr/bin/env bash
# Sets up the machine, builds the client and starts it with its headless
# front: what it would show is printed, and what you type is the user's part
# (docs/client-front.md). Type quit: to end it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target client

cat <<'MSG'
Starting the client with its headless front. Each line it prints is a
change the user would see (status image, menus, windows, participants,
alerts). Type commands, one a line, for example:

    showConnect:
    type sessionIdField 48213977
    connect:
    quit:

MSG
cd build/release/client_mac_tray
exec ./client --headless "$@"
