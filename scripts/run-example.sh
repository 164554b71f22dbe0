#!/usr/bin/env bash
# Builds the library in release mode and runs the main example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTRIK_BUILD_EXAMPLES=ON
cmake --build build -j "$(nproc)" --target ostrik_example
./build/examples/ostrik_example "$@"
