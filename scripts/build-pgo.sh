#!/usr/bin/env bash
# Builds the library optimized by a profile of its own server's work
# (OSTRIK_PGO, see CMakeLists.txt): an instrumented Release build, a run of
# the whole-server benchmarks against the example server (loopback only),
# then the Release build again with the counts that run wrote. Both builds
# are of one tree, as the counts name each object by its path there.
#
#   bash scripts/build-pgo.sh [build-dir]        (default build-pgo)
#   cmake --install build-pgo --prefix /opt/ostrikua
#
# Needs GCC and Google Benchmark (installed when missing). About twice a
# Release build's time, and a minute of benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(realpath -m "${1:-build-pgo}")
bash scripts/install-deps.sh libbenchmark-dev
profile="$dir/pgo-profile"
configure() {
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTRIK_BUILD_BENCH=ON -DOSTRIK_BUILD_EXAMPLES=ON \
        -DOSTRIK_PGO="$1" -DOSTRIK_PGO_DIR="$profile"
}
# The work whose code the profile lays out: pipelined one-node Reads, Reads of
# 1,000 nodes, Write, Browse, Publish, a secured session's set-up, monitored
# items made and sampled.
training=(core_server_pipeline_bench core_server_read_bench core_server_secure_session_bench
    core_server_items_bench)

configure generate
cmake --build "$dir" --target core_server "${training[@]}"
rm -rf "$profile"
OSTRIK_PIPELINE_ROUNDS=30 "$dir/bench/core_server_pipeline_bench"
"$dir/bench/core_server_read_bench" --benchmark_min_time=0.2
"$dir/bench/core_server_secure_session_bench" --benchmark_min_time=0.2
"$dir/bench/core_server_items_bench" --benchmark_filter='BM_CreateMonitoredItems/10000|BM_ItemsOnOneChangingNode'
if [ -z "$(find "$profile" -name '*.gcda' -print -quit 2>/dev/null)" ]; then
    echo "build-pgo: the training run wrote no counts to $profile" >&2
    exit 1
fi

configure use
cmake --build "$dir"
echo "build-pgo: $dir/libOstrikUA.so optimized with the counts in $profile"
