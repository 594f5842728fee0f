#!/usr/bin/env bash
# Sets up the machine, builds the client and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

cat <<'MSG'
The client application does not exist yet. What is built so far is the base
library (manager/), the Mac stand-ins (platform/), serialisation with the
client's protocol stack (serialization/), the first services (service_layer/),
the first part of the session engine (application/) and the first state
accessors (shared_app_elements/): their tests run
with scripts/test.sh, and their benchmarks are in build/release/<library>
(for example build/release/manager/Crc16Bench or
build/release/application/ServicePointInformationBench).

What runs now: the client's whole protocol stack against the test connection
server on loopback (serialization/tools/StackDemo.cpp):

MSG
timeout 120 build/release/serialization/sl_stack_demo
