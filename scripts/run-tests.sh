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
# OSTRIK_INCLUDE_CHECKS=1 also runs the checks that each test file compiles
# alone (left out by default).
# With both stages, the ThreadSanitizer build runs from the start beside the
# ASan/UBSan stage at idle priority (it takes only processor time that stage
# leaves unused); its output is shown when its stage comes. OSTRIK_OVERLAP=0
# builds it after the ASan/UBSan tests instead.
set -euo pipefail
cd "$(dirname "$0")/.."

asan=0 tsan=0
for arg in "$@"; do
  case "$arg" in
    --asan) asan=1 ;;
    --tsan) tsan=1 ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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

# A full build tree takes about 6 GB (ASan/UBSan with the benchmarks) and 3 GB
# (ThreadSanitizer); a disk that fills up part way ends the run in a linker's
# "No space left on device" or a bus error, which says nothing about the code.
need_gb=$(( (asan ? 6 : 0) + (tsan ? 3 : 0) + 1 ))
free_gb=$(df -P -B1G . | awk 'NR == 2 { print $4 }')
if [ -n "$free_gb" ] && [ "$free_gb" -lt "$need_gb" ]; then
  echo "run-tests.sh: warning: $free_gb GB free here, a clean build needs about $need_gb GB" >&2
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

configure_and_build() { # build-dir sanitize [extra cmake options]
  local dir=$1 sanitize=$2
  shift 2
  # Line tables (-g1) are all a sanitizer report needs, and they compile and
  # link in about half the time of full debug information.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOSTRIK_BUILD_TESTS=ON \
    -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
    -DOSTRIK_SANITIZE="$sanitize" -DOSTRIK_WERROR=ON -DOSTRIK_BUILD_EXAMPLES=ON \
    -DOSTRIK_LINKER="$linker" -DOSTRIK_TEST_UNITY=ON "${launcher[@]}" "$@"
  cmake --build "$dir" -j "$jobs"
}

# The checks that each test file and each batched library source compiles
# alone (label "includes", a few CPU minutes) guard the unbatched build, which
# the batches stand in for here; the two-stage run leaves them out to stay
# within its time budget.
# OSTRIK_INCLUDE_CHECKS=1 runs them too; `ctest --test-dir build-test -L
# includes` runs them alone.
label_filter=(-LE includes)
[ "${OSTRIK_INCLUDE_CHECKS:-0}" = 1 ] && label_filter=()

run_tests() { # name build-dir start-seconds
  echo "=== $1 stage: tests (built in $(($SECONDS - $3)) s)"
  ctest --test-dir "$2" --output-on-failure -j "$test_jobs" --timeout 600 "${label_filter[@]}"
  echo "=== $1 stage: done in $(($SECONDS - $3)) s"
}

# Both stages compile the library sixteen sources a unit (OSTRIK_LIBRARY_UNITY):
# a third less processor time for it. A source that leaves out an include it
# needs is found by the check library_files_compile_alone (label includes,
# with the tests' own checks) and by any default build, which compiles one
# file at a time.
tsan_build=(build-tsan thread -DOSTRIK_LIBRARY_UNITY=ON)

# Both test phases leave part of the processors unused (cases waiting for a
# peer, a timer or a child process; the last entries of a phase running on
# fewer cores than there are), and the builds a little (configuring, links
# waiting for their objects). The ThreadSanitizer build fills that time: it
# starts with the ASan/UBSan build under the idle scheduling class
# (SCHED_IDLE, else nice 19), so the ASan/UBSan build and tests keep the
# processors whenever they want them, and it has the processors to itself
# once the ASan/UBSan tests are done. The stages still report in their order,
# and a failing ASan/UBSan stage stops the run (and the background build).
background=0
if [ $asan -eq 1 ] && [ $tsan -eq 1 ] && [ "${OSTRIK_OVERLAP:-1}" != 0 ]; then
  background=1
  mkdir -p build-tsan
  set -m # the background build gets a process group of its own, stopped as one
  (
    chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1 || renice -n 19 -p "$BASHPID" >/dev/null 2>&1 || true
    configure_and_build "${tsan_build[@]}"
  ) >build-tsan/background-build.log 2>&1 &
  background_pid=$!
  set +m
  trap 'kill -TERM -- -$background_pid 2>/dev/null || true' EXIT
fi

if [ $asan -eq 1 ]; then
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  start=$SECONDS
  echo "=== ASan/UBSan stage: build (build-test)"
  # The benchmark programs are built here too (they run in release builds
  # only, scripts/run-bench.sh): a change that breaks one fails the stage.
  configure_and_build build-test ON -DOSTRIK_BUILD_BENCH=ON -DOSTRIK_LIBRARY_UNITY=ON
  run_tests "ASan/UBSan" build-test $start
fi
if [ $tsan -eq 1 ]; then
  # Lock-order inversions count as failures like data races. Suppressions are
  # only for reports proven false; each carries its reason in the file.
  export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp}"
  if [ $background -eq 1 ]; then
    waited=$SECONDS
    echo "=== ThreadSanitizer stage: build (build-tsan, begun beside the ASan/UBSan stage at idle priority)"
    status=0
    wait $background_pid || status=$?
    trap - EXIT
    cat build-tsan/background-build.log
    echo "=== ThreadSanitizer stage: build done $((SECONDS - waited)) s after the ASan/UBSan stage"
    [ $status -eq 0 ] || exit $status
    run_tests "ThreadSanitizer" build-tsan $waited
  else
    start=$SECONDS
    echo "=== ThreadSanitizer stage: build (build-tsan)"
    configure_and_build "${tsan_build[@]}"
    run_tests "ThreadSanitizer" build-tsan $start
  fi
fi
