#!/usr/bin/env bash
# Installs what is missing, builds and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
if [ ! -x build/nuvrel_log_analyzer.exe ]; then
  echo "run: build/nuvrel_log_analyzer.exe was not built (the window needs GTK 3, WebKitGTK 4.1 and the interface build)" >&2
  exit 1
fi
exec build/nuvrel_log_analyzer.exe "$@"
