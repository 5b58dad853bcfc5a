#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, in build-fuzz) and runs each for a bounded time on a copy
# of its seed corpus, so the repository is never changed. Usage:
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]   (targets: parse_log zip ...; default all)
# NUVREL_FUZZ_JOBS sets how many targets run at once (default: half the cores).
# A crash, a failed property, a leak, a time-out or a memory blow-up fails the run (non-zero exit) and leaves
# the reproducer, whose path is printed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
seconds="${1:-60}"
shift || true
build=build-fuzz
CC=clang-19 CXX=clang++-19 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUVREL_FUZZ=ON \
  >/dev/null
cmake --build "$build"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in fuzz/*_fuzzer.cc; do
    name="${source##*/}"
    targets+=("${name%_fuzzer.cc}")
  done
fi
jobs="${NUVREL_FUZZ_JOBS:-$(($(nproc) / 2))}"
((jobs >= 1)) || jobs=1

run_one() {
  local target="$1" work="$build/fuzz-run/$1"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp -r "fuzz/corpus/$target/." "$work/corpus/"
  # Room for events longer than a template sample and for the default rule book; the normaliser reads 4 KiB.
  local max_len=32768
  [ "$target" != normalize ] || max_len=4096
  "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1
}

declare -A pid_of
for target in "${targets[@]}"; do
  [ -f "fuzz/${target}_fuzzer.cc" ] || { echo "fuzz: no target '$target'" >&2; exit 2; }
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  run_one "$target" &
  pid_of[$target]=$!
done

failed=0
for target in "${targets[@]}"; do
  work="$build/fuzz-run/$target"
  if wait "${pid_of[$target]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
    rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$work/log" | tail -1)
    echo "fuzz $target: ok, ${runs:-?} executions in ${seconds} s, peak RSS ${rss:-?} MB"
  else
    failed=1
    echo "fuzz $target: FAILED (log: $work/log)"
    grep -E "^==[0-9]+==ERROR|property failed|SUMMARY" "$work/log" | head -5 || true
    reproducer=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$work/log" | tail -1)
    echo "fuzz $target: reproducer ${reproducer:-not written}"
  fi
done
exit "$failed"
