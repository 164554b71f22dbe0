#!/usr/bin/env bash
# Builds the libFuzzer targets with clang + ASan/UBSan and runs one of them.
# Usage: scripts/run-fuzz.sh <target> [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: run-fuzz.sh <target> [seconds]}
secs=${2:-60}
bash scripts/install-deps.sh clang libclang-rt-dev
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOSTRIK_BUILD_FUZZ=ON -DOSTRIK_SANITIZE=ON -DOSTRIK_BUILD_EXAMPLES=OFF
cmake --build build-fuzz --target "$target"
mkdir -p "fuzz/corpus-run/$target"
seeds=()
[ -d "fuzz/corpus/$target" ] && seeds+=("fuzz/corpus/$target")
./build-fuzz/fuzz/"$target" -max_total_time="$secs" "fuzz/corpus-run/$target" "${seeds[@]}"
