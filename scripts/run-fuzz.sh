#!/usr/bin/env bash
# Builds the libFuzzer targets with clang + ASan/UBSan and runs one of them,
# or each of a group in turn.
# Usage: scripts/run-fuzz.sh <target|group> [seconds]
#   groups: "transports" = the UA TCP, HTTPS and secure channel targets and
#   the whole-session target (uatcp_chunks https_messages secure_chunks
#   uatcp_session), each for the given seconds; "reaches" = the targets that
#   reach what the others do not (certificate_chain client_responses
#   https_listener xml_after_import server_request_CreateSession
#   nodeset2_export_temp).
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: run-fuzz.sh <target|group> [seconds]}
secs=${2:-60}
case "$target" in
  transports) targets=(uatcp_chunks https_messages secure_chunks uatcp_session) ;;
  reaches) targets=(certificate_chain client_responses https_listener xml_after_import server_request_CreateSession
                   nodeset2_export_temp) ;;
  *) targets=("$target") ;;
esac
bash scripts/install-deps.sh clang libclang-rt-dev
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOSTRIK_BUILD_FUZZ=ON -DOSTRIK_SANITIZE=ON -DOSTRIK_BUILD_EXAMPLES=OFF
cmake --build build-fuzz --target "${targets[@]}"
for t in "${targets[@]}"; do
  mkdir -p "fuzz/corpus-run/$t"
  seeds=()
  [ -d "fuzz/corpus/$t" ] && seeds+=("fuzz/corpus/$t")
  extra=()
  # Its server's threads run beside each input: the per-input leak check would take their memory for lost.
  [ "$t" = client_responses ] && extra+=(-detect_leaks=0)
  ./build-fuzz/fuzz/"$t" -max_total_time="$secs" "${extra[@]}" "fuzz/corpus-run/$t" "${seeds[@]}"
done
