#!/usr/bin/env bash
# The whole analyze_logs call through the command harness, as the window makes it: a generated log (plain and
# gzip) with a generated mods folder of 300 jars, each timed with its peak resident memory.
#
#   bench/analyze_logs.sh [build folder = build-release] [MiB = 200]
set -euo pipefail
build=${1:-build-release}
mib=${2:-200}
cd "$(dirname "$0")/.."
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target nuvrel_invoke nuvrel_gen_log nuvrel_gen_mods >/dev/null

data="$build/bench-data/analyze"
mkdir -p "$data"
[ -f "$data/latest.log" ] || "$build/bench/nuvrel_gen_log" "$data/latest.log" "$mib"
[ -f "$data/latest.log.gz" ] || gzip -k -6 "$data/latest.log"
[ -d "$data/mods" ] || "$build/bench/mods/nuvrel_gen_mods" "$data/mods" 300
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

size=$(stat -c %s "$data/latest.log")
start=$(date +%s.%N)
LC_ALL=C grep -c '' "$data/latest.log" >/dev/null
end=$(date +%s.%N)
echo "log: $((size >> 20)) MiB; newline count (floor): $(awk "BEGIN { printf \"%.3f\", $end - $start }") s"

for file in latest.log latest.log.gz; do
  args="{\"paths\":[\"$PWD/$data/$file\"],\"modsDir\":\"$PWD/$data/mods\"}"
  XDG_DATA_HOME="$scratch" /usr/bin/time -f "%e %M" -o "$scratch/time" \
    "$build/nuvrel_invoke" analyze_logs "$args" >/dev/null 2>"$scratch/events"
  read -r seconds kib < "$scratch/time"
  awk -v f="$file" -v s="$seconds" -v k="$kib" -v b="$size" 'BEGIN {
    printf "%s: %.2f s, %.1f MiB/s of log, peak RSS %d MiB (%.2f x the log)\n", f, s, b / 1048576 / s, k / 1024, k * 1024 / b }'
done
