#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them (all, or those given).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh libbenchmark-dev
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTRIK_BUILD_BENCH=ON -DOSTRIK_BUILD_EXAMPLES=ON
cmake --build build-bench
for b in ${@:-$(ls build-bench/bench | grep -v -e '\.' -e CMakeFiles)}; do ./build-bench/bench/"$b"; done
