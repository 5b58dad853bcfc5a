#!/usr/bin/env sh
# Installs the interface's npm packages exactly as package-lock.json pins them, once: a later call
# with the same lock file does nothing. Build trees that share this folder take turns through a lock.
set -eu
cd "$(dirname "$0")/.."

stamp=node_modules/.nuvrel-lock.sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)

exec 9>.npm-ci.lock
flock 9
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
echo "$want" > "$stamp"
