#!/usr/bin/env bash
# Sets up the machine, builds the client and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

cat <<'MSG'
The client application does not exist yet. What is built so far is the base
library (manager/), the Mac stand-ins (platform/), serialisation
(serialization/), the first services (service_layer/) and the first part of
the session engine (application/): their tests run with scripts/test.sh, and
their benchmarks are in build/release/<library> (for example
build/release/manager/Crc16Bench or
build/release/application/ServicePointInformationBench).
MSG
