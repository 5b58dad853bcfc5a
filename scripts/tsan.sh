#!/usr/bin/env bash
# Builds the suites whose code runs on several threads under ThreadSanitizer (in build-tsan) and runs them:
# the executor and the event sink, the analysis driver with its helper jobs, the chunks of a streamed log,
# the commands answered from a worker pool, the store's writers waiting on each other, and the harness (its
# worker pool) run twenty times at once. Only these targets are built, so the step stays short.
#
# The shell smoke test is left out: GTK, GLib and WebKitGTK are not built for the sanitizer, and GLib's own
# locks (futexes) are invisible to it, so every event and reply handed to the main loop would be reported as
# a race. What the shell hands across threads is covered by the event sink and dispatcher suites here.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
build="${NUVREL_TSAN_BUILD_DIR:-build-tsan}"
suites=(executor_test event_sink_test analyze_test log_stream_test dispatcher_test store_test nuvrel_invoke_test)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNUVREL_TSAN=ON >/dev/null
cmake --build "$build" --target "${suites[@]}"
# A report fails the suite at once (exit code 66) instead of being printed and passed over.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
for suite in "${suites[@]}"; do
  echo "tsan: $suite"
  "$build/$suite" --gtest_brief=1
done
echo "tsan: every threaded suite passed"
