#!/usr/bin/env bash
# The whole analyze_logs call through the command harness, as the window makes it: generated logs of every
# shape (and the log4j one gzip-compressed) with a generated mods folder of 300 jars, each with one worker
# and with all of them, timed with its peak resident memory beside the newline-count floor; and lnav's
# parse and index of the log4j log when lnav is installed.
#
#   bench/analyze_logs.sh [build folder = build-release] [MiB = 200] [shape ...]
#
# Shapes: log4j one-per-line short-lines blank-lines long-traces (default: all). Each figure is the median
# of three runs. Set NUVREL_BENCH_WORKERS to the worker count of "all" (default 8).
set -euo pipefail
build=${1:-build-release}
mib=${2:-200}
shift $(($# < 2 ? $# : 2))
shapes=("$@")
((${#shapes[@]} > 0)) || shapes=(log4j one-per-line short-lines blank-lines long-traces)
all_workers=${NUVREL_BENCH_WORKERS:-8}
cd "$(dirname "$0")/.."
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target nuvrel_invoke nuvrel_gen_log nuvrel_gen_mods >/dev/null

data="$build/bench-data/analyze"
mkdir -p "$data"
[ -d "$data/mods" ] || "$build/bench/mods/nuvrel_gen_mods" "$data/mods" 300
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Median of three runs of a command: "<seconds> <peak KiB>".
measure() {
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$scratch/time" "$@" >/dev/null 2>"$scratch/err" || {
      cat "$scratch/err" >&2
      return 1
    }
    cat "$scratch/time"
  done | sort -n | sed -n 2p
}

report() {  # label seconds kib bytes
  awk -v l="$1" -v s="$2" -v k="$3" -v b="$4" 'BEGIN {
    printf "  %-28s %7.2f s %8.0f MB/s   peak %6d MiB (%.2f x the log)\n", l, s, b / 1e6 / (s > 0 ? s : 0.01), k / 1024, k * 1024 / b }'
}

analyze() {  # file workers
  rm -rf "$scratch/data"
  mkdir "$scratch/data"
  XDG_DATA_HOME="$scratch/data" NUVREL_WORKERS="$2" measure "$build/nuvrel_invoke" analyze_logs \
    "{\"paths\":[\"$PWD/$1\"],\"modsDir\":\"$PWD/$data/mods\"}"
}

for shape in "${shapes[@]}"; do
  log="$data/$shape.log"
  [ -f "$log" ] || "$build/bench/nuvrel_gen_log" "$log" "$mib" 1 "$shape"
  size=$(stat -c %s "$log")
  echo "$shape: $((size >> 20)) MiB"
  read -r seconds kib < <(measure env LC_ALL=C grep -c '' "$log")
  report "newline count (floor)" "$seconds" "$kib" "$size"
  files=("$log")
  if [ "$shape" = log4j ]; then
    [ -f "$log.gz" ] || gzip -k -6 "$log"
    files+=("$log.gz")
  fi
  for file in "${files[@]}"; do
    for workers in 1 "$all_workers"; do
      read -r seconds kib < <(analyze "$file" "$workers")
      report "${file##*/}, $workers worker(s)" "$seconds" "$kib" "$size"
    done
  done
  if [ "$shape" = log4j ] && command -v lnav >/dev/null; then
    # lnav's own log4j format; -n: no interface, -q: nothing printed; parse and index only.
    read -r seconds kib < <(measure lnav -n -q "$log")
    report "lnav -n (parse + index)" "$seconds" "$kib" "$size"
  fi
done
