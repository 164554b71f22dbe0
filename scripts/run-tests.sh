#!/usr/bin/env bash
# Builds the library and every test, then runs them all through CTest in two
# stages: AddressSanitizer with UndefinedBehaviorSanitizer (build-test/), then
# ThreadSanitizer (build-tsan/). Installs what is missing first.
#
#   bash scripts/run-tests.sh           both stages
#   bash scripts/run-tests.sh --asan    the ASan/UBSan stage alone
#   bash scripts/run-tests.sh --tsan    the ThreadSanitizer stage alone
#
# OSTRIK_JOBS sets the build's parallel jobs (default: the core count).
set -euo pipefail
cd "$(dirname "$0")/.."

asan=0 tsan=0
for arg in "$@"; do
  case "$arg" in
    --asan) asan=1 ;;
    --tsan) tsan=1 ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-tests.sh: unknown option '$arg' (try --help)" >&2; exit 2 ;;
  esac
done
if [ $asan -eq 0 ] && [ $tsan -eq 0 ]; then asan=1 tsan=1; fi

extra=()
# The interop peer needs Node.js with npm; a machine may have them from elsewhere than Debian.
if [ -f tests/interop/package.json ] && ! { command -v node && command -v npm; } >/dev/null 2>&1; then
  extra+=(nodejs npm)
fi
# The benchmarks are built (not run) in the ASan stage, so that they keep building.
extra+=(libbenchmark-dev)
bash scripts/install-deps.sh "${extra[@]}"
if [ -f tests/interop/package.json ]; then
  (cd tests/interop && { [ -d node_modules ] && npm ls --silent >/dev/null 2>&1 || npm ci --no-audit --no-fund --loglevel=error; })
fi

cores=$(nproc)
jobs=${OSTRIK_JOBS:-$cores}
# Interop cases mostly wait for their peer: run more of them than there are cores.
test_jobs=$(( cores < 4 ? cores + 2 : cores + cores / 2 ))
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# A faster linker when one is installed: linking the sanitizer test programs
# takes a large share of the build with the default one.
linker=""
if command -v ld.lld >/dev/null 2>&1; then
  linker=lld
elif command -v ld.gold >/dev/null 2>&1; then
  linker=gold
fi

stage() { # name build-dir sanitize [extra cmake options]
  local name=$1 dir=$2 sanitize=$3 start=$SECONDS
  shift 3
  echo "=== $name stage: build ($dir)"
  # Line tables (-g1) are all a sanitizer report needs, and they compile and
  # link in about half the time of full debug information.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOSTRIK_BUILD_TESTS=ON \
    -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
    -DOSTRIK_SANITIZE="$sanitize" -DOSTRIK_WERROR=ON -DOSTRIK_BUILD_EXAMPLES=ON \
    -DOSTRIK_LINKER="$linker" -DOSTRIK_TEST_UNITY=ON "${launcher[@]}" "$@"
  cmake --build "$dir" -j "$jobs"
  echo "=== $name stage: tests (built in $((SECONDS - start)) s)"
  ctest --test-dir "$dir" --output-on-failure -j "$test_jobs" --timeout 600
  echo "=== $name stage: done in $((SECONDS - start)) s"
}

if [ $asan -eq 1 ]; then
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  # The benchmark programs are built here too (they run in release builds
  # only, scripts/run-bench.sh): a change that breaks one fails the stage.
  stage "ASan/UBSan" build-test ON -DOSTRIK_BUILD_BENCH=ON
fi
if [ $tsan -eq 1 ]; then
  # Lock-order inversions count as failures like data races. Suppressions are
  # only for reports proven false; each carries its reason in the file.
  export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp}"
  # Its library is compiled sixteen sources a unit (OSTRIK_LIBRARY_UNITY); the
  # ASan/UBSan stage compiles it one file at a time, which finds a source that
  # leaves out an include it needs.
  stage "ThreadSanitizer" build-tsan thread -DOSTRIK_LIBRARY_UNITY=ON
fi
