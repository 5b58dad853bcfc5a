#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: does nothing when all are present.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  # tests and tools
  libgtest-dev libgmock-dev libbenchmark-dev python3 openssl minisign time
  # engine, history, commands
  libsqlite3-dev zlib1g-dev libyaml-dev libtomlplusplus-dev nlohmann-json3-dev libicu-dev
  libcurl4-openssl-dev libsodium-dev libbrotli-dev
  # fuzzing (scripts/fuzz.sh): clang with C++23 library support, and its libFuzzer runtime
  clang-19 libclang-rt-19-dev
  # interface: browser tests
  chromium
  # desktop shell, and its smoke test under a virtual display
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth
)
# The interface's build needs Node.js and npm; take Debian's only where none is installed.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
