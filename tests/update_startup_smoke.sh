#!/bin/sh
# The real program under Xvfb, twice: started by the updater (the three --update-* arguments) its page
# confirms the start, and the confirmation file holds "session:version"; started plainly it confirms
# nothing. Neither start contacts the update channel: every HTTPS request of the program would go through
# the proxy named in the environment, which records what it is asked for.
# Usage: update_startup_smoke.sh <nuvrel_log_analyzer.exe> <update host>
set -eu
program=$1
host=$2
data=$(mktemp -d)
pids=""
# Each start runs in a process group of its own (setsid), so its end takes Xvfb and the web processes along.
cleanup() {
  for pid in $pids; do /bin/kill -TERM -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; done
  rm -rf "$data"
}
trap cleanup EXIT
export XDG_DATA_HOME="$data/share" HOME="$data/home"
mkdir -p "$HOME"
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
export NO_AT_BRIDGE=1

# A proxy that answers nothing and writes each request line it gets.
python3 - "$data" <<'PY' &
import socket, sys, os
folder = sys.argv[1]
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(16)
open(folder + "/proxy.port.tmp", "w").write(str(s.getsockname()[1]))
os.rename(folder + "/proxy.port.tmp", folder + "/proxy.port")
while True:
    c, _ = s.accept()
    line = c.recv(4096).split(b"\r\n")[0]
    with open(folder + "/proxy.log", "ab") as log: log.write(line + b"\n")
    c.close()
PY
pids="$pids $!"
for _ in $(seq 100); do [ -f "$data/proxy.port" ] && break; sleep 0.1; done
proxy="http://127.0.0.1:$(cat "$data/proxy.port")"
export https_proxy="$proxy" HTTPS_PROXY="$proxy" http_proxy="$proxy" all_proxy="$proxy" no_proxy="" NO_PROXY=""

staging="$data/share/nuvrel.log-analyzer/updates/4242-1765960000000"
mkdir -p "$staging"
confirmation="$staging/startup-confirmed.txt"

# Started by the updater: the page confirms once it is up.
setsid xvfb-run -a -s "-screen 0 1400x1000x24" "$program" --update-session 4242-1765960000000 --update-version 0.1.2 \
  --update-confirmation "$confirmation" &
pids="$pids $!"
for _ in $(seq 600); do [ -s "$confirmation" ] && break; sleep 0.1; done
if [ "$(cat "$confirmation" 2>/dev/null)" != "4242-1765960000000:0.1.2" ]; then
  echo "update start not confirmed: '$(cat "$confirmation" 2>/dev/null)'" >&2
  exit 1
fi

# Started plainly: a while with the window up, and nothing is confirmed or written for an update.
XDG_DATA_HOME="$data/plain" setsid xvfb-run -a -s "-screen 0 1400x1000x24" "$program" &
pids="$pids $!"
sleep 8
if [ -e "$data/plain/nuvrel.log-analyzer/updates" ]; then
  echo "a plain start wrote an update folder" >&2
  exit 1
fi
if grep -q "$host" "$data/proxy.log" 2>/dev/null; then
  echo "the update channel was contacted:" >&2
  cat "$data/proxy.log" >&2
  exit 1
fi
echo "update start confirmed; no start contacted $host"
