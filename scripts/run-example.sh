#!/usr/bin/env bash
# Builds the library in release mode and runs the main example, the OPC UA
# server examples/core_server, on opc.tcp://<this machine>:4840 until Ctrl-C.
#
# Without arguments it serves as a demo: anonymous sessions and the user
# "demo" with password "demo", every client certificate trusted, its PKI
# folder in build/core_server_pki. With arguments it serves on port 4840
# with that PKI folder and the given options, which come last and so win
# (for example: --port 4841 --seconds 30 --users operator:secret; the
# server's --help lists them all).
#
# OSTRIK_JOBS sets the build's parallel jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${OSTRIK_JOBS:-$(nproc)}"
case "$jobs" in
  ''|*[!0-9]*|0) echo "run-example.sh: OSTRIK_JOBS must be a whole number above 0, not '$jobs'" >&2; exit 2 ;;
esac
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRIK_BUILD_EXAMPLES=ON
cmake --build build -j "$jobs" --target core_server
base=(./build/examples/core_server --port 4840 --pki build/core_server_pki)
if [ "$#" -gt 0 ]; then
  exec "${base[@]}" "$@"
fi
exec "${base[@]}" --accept-all --users demo:demo
