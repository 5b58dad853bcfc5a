#!/bin/sh
# Builds the application again from the same sources with other build settings (the update end-to-end
# test's newer version). Usage: update_e2e_build.sh <source folder> <build folder> <cmake -D settings...>
set -eu
source=$1
build=$2
shift 2
cmake -S "$source" -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" --target nuvrel_log_analyzer
