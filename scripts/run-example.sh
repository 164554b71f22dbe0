#!/usr/bin/env bash
# Builds the library in release mode and runs the main example: the full
# OPC UA server examples/core_server for 30 seconds (anonymous and the user
# "demo" with password "demo", any client certificate trusted). With
# arguments, runs the server with them instead (for example:
# --port 4840 --pki /tmp/pki --users operator:secret --seconds 0).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRIK_BUILD_EXAMPLES=ON
cmake --build build -j "$(nproc)" --target core_server
if [ "$#" -gt 0 ]; then
  exec ./build/examples/core_server "$@"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "core_server serves for 30 s; connect any OPC UA client to the URL below (Demo object under Objects)."
./build/examples/core_server --port 0 --pki "$work/pki" --accept-all --users demo:demo --seconds 30
