#!/usr/bin/env bash
# Builds the library in release mode and runs the main example: a stack-level
# OPC UA server and our client talking to it over loopback under
# Basic256Sha256 SignAndEncrypt. With arguments, runs only the server with
# them (for example: --port 4840 --pki /tmp/pki --accept-all --seconds 0).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRIK_BUILD_EXAMPLES=ON
cmake --build build -j "$(nproc)" --target stack_server stack_client
if [ "$#" -gt 0 ]; then
  exec ./build/examples/stack_server "$@"
fi
work=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  [ -n "$server" ] && wait "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
./build/examples/stack_server --port 0 --pki "$work/server" --accept-all --seconds 60 >"$work/server.out" 2>&1 &
server=$!
url=""
for _ in $(seq 100); do
  url=$(head -n 1 "$work/server.out" 2>/dev/null || true)
  case "$url" in opc.tcp://*) break ;; esac
  url=""
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "the example server did not start:" >&2
  cat "$work/server.out" >&2
  exit 1
fi
echo "server: $url"
./build/examples/stack_client --url "$url" --policy Basic256Sha256 --mode SignAndEncrypt \
  --pki "$work/client" --accept-all
