#!/usr/bin/env bash
# Builds the library and every test under AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs them all through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
extra=()
# The interop peer needs Node.js with npm; a machine may have them from elsewhere than Debian.
if [ -f tests/interop/package.json ] && ! { command -v node && command -v npm; } >/dev/null 2>&1; then
  extra+=(nodejs npm)
fi
bash scripts/install-deps.sh "${extra[@]}"
if [ -f tests/interop/package.json ]; then
  (cd tests/interop && { [ -d node_modules ] && npm ls --silent >/dev/null 2>&1 || npm ci --no-audit --no-fund --loglevel=error; })
fi
jobs=$(nproc)
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DOSTRIK_BUILD_TESTS=ON -DOSTRIK_SANITIZE=ON -DOSTRIK_WERROR=ON -DOSTRIK_BUILD_EXAMPLES=ON
cmake --build build-test -j "$jobs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir build-test --output-on-failure -j "$jobs" --timeout 600
