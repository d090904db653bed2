#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: once as a plain build, once
# under AddressSanitizer and UndefinedBehaviorSanitizer, then a short run of
# every fuzz target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)

"$root/scripts/build.sh" "$root/build"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs"

# Optimised a little (-O1, with asserts): the emulator runs many tapes, at every phase of the
# frame, and at -O0 under the sanitizers it takes several times as long.
"$root/scripts/build.sh" "$root/build-asan" -DLOOM_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_C_FLAGS_DEBUG="-g -O1"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs"

# A short fuzz run of every target; the README tells how to run longer.
"$root/scripts/fuzz.sh" "${LOOM_FUZZ_SECONDS:-15}"
