#!/bin/sh
# Runs the update end-to-end suite under Xvfb on a fresh data folder. Usage: update_e2e.sh <update_e2e binary>
set -eu
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
export XDG_DATA_HOME="$data/share" HOME="$data/home"
mkdir -p "$HOME"
# As root in a container the web process sandbox cannot start and there is no GPU; in this test only.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
export NO_AT_BRIDGE=1
# The updater's failures go to standard error only: nobody is there to close a dialog.
export NUVREL_NO_ERROR_DIALOG=1
xvfb-run -a -s "-screen 0 1280x900x24" "$1"
