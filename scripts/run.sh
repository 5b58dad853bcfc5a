#!/usr/bin/env bash
# Installs what is missing, builds and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
if [ ! -x build/nuvrel_log_analyzer.exe ]; then
  echo "The desktop window is not built yet; only the engine and its tests exist so far." >&2
  exit 0
fi
exec build/nuvrel_log_analyzer.exe "$@"
