#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite.
# NUVREL_BUILD_DIR and NUVREL_CMAKE_ARGS (space-separated) choose another build, e.g. the sanitizer one.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
build="${NUVREL_BUILD_DIR:-build}"
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${NUVREL_CMAKE_ARGS:-} >/dev/null
cmake --build "$build"
cd "$build" && ctest --output-on-failure -j "$(nproc)"
