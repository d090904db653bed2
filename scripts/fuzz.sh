#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz and runs each for the given
# number of seconds, all at the same time, starting from the generated seed
# corpus and the regression cases.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
#
# Prints per target the runs made, the coverage reached (cov: edges, ft:
# features) and the crashes, timeouts and out-of-memory cases found. Inputs
# that break a target are kept in build-fuzz/fuzz/runs/<target>/artifacts/
# until the next run;
# copy them into fuzz/regressions/<target>/ once the fault is fixed, so that
# the normal test suite replays them. Exits non-zero when any target failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
shift || true
all_targets=(template sev tilefold_pack packer_decode packer_roundtrip exoopt tzx z80_decompress picture
  quick_decode quick_roundtrip z80_quick_decompress)
targets=("$@")
((${#targets[@]})) || targets=("${all_targets[@]}")

"$root/scripts/setup.sh"
build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DLOOM_FUZZ=ON -DLOOM_SANITIZE=ON \
  -DLOOM_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_seed_corpus \
  $(printf 'fuzz_%s ' "${targets[@]}") >/dev/null

runs="$build/fuzz/runs"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for t in "${targets[@]}"; do
  dir="$runs/$t"
  # Artifacts of an earlier run are gone: each run reports only its own.
  rm -rf "$dir/artifacts" "$dir/log"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  # The corpus grows from run to run; seeds and regression cases join it.
  extra=()
  [[ -d "$root/fuzz/regressions/$t" ]] && extra+=("$root/fuzz/regressions/$t")
  (
    cd "$dir"
    "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 \
      -print_final_stats=1 -artifact_prefix="$dir/artifacts/" \
      "$dir/corpus" "$build/fuzz/seeds/$t" "${extra[@]}" >"$dir/log" 2>&1
  ) &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  rc=0
  wait "${pids[$i]}" || rc=$?
  log="$runs/$t/log"
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  line=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(grep -o 'cov: [0-9]*' <<<"$line" | grep -o '[0-9]*' || true)
  ft=$(grep -o 'ft: [0-9]*' <<<"$line" | grep -o '[0-9]*' || true)
  crashes=$(find "$runs/$t/artifacts" -name 'crash-*' | wc -l)
  timeouts=$(find "$runs/$t/artifacts" -name 'timeout-*' | wc -l)
  ooms=$(find "$runs/$t/artifacts" -name 'oom-*' | wc -l)
  printf '%-17s runs %-9s cov %-6s ft %-7s crashes %s, timeouts %s, out of memory %s\n' \
    "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$crashes" "$timeouts" "$ooms"
  if ((rc != 0 || crashes + timeouts + ooms > 0)); then
    status=1
    echo "  $t failed (status $rc); see $log and $runs/$t/artifacts/"
    grep -E -m3 'ERROR|SUMMARY|fuzz check failed' "$log" | sed 's/^/  /' || true
  fi
done
exit $status
