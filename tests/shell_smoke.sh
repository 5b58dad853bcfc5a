#!/bin/sh
# Runs the shell smoke test four times under Xvfb on a fresh data folder: the second run checks that local
# storage survived the first; the third closes the window in the middle of a long analysis; the fourth
# starts without a data folder. Usage: shell_smoke.sh <shell_smoke binary> <output folder>
set -eu
binary=$1
out=$2
mkdir -p "$out"
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
export XDG_DATA_HOME="$data/share"
# A recent log where the import dialog looks for one.
export HOME="$data/home"
unset APPDATA USERPROFILE
mkdir -p "$HOME/.minecraft/logs"
cat > "$HOME/.minecraft/logs/latest.log" <<'LOG'
[12:00:00] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.0
[12:00:01] [main/INFO]: Loaded 3 mods
[12:00:02] [main/ERROR]: Mixin apply failed examplemod.mixins.json:ExampleMixin -> net.minecraft.client.Main
[12:00:03] [main/WARN]: Something went wrong <img src=x onerror=alert(1)>
LOG
# A second log, chosen in the open dialog, to compare with the first in the History tab.
mkdir -p "$HOME/shared"
cat > "$HOME/shared/second-session.log" <<'LOG'
[13:00:00] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.0
[13:00:01] [main/INFO]: Loaded 3 mods
[13:00:02] [main/WARN]: Something went wrong <img src=x onerror=alert(1)>
[13:00:03] [main/WARN]: Something went wrong <img src=x onerror=alert(1)>
[13:00:04] [Render thread/ERROR]: Failed to load texture examplemod:textures/block/ore.png
LOG
# As root in a container the web process sandbox cannot start and there is no GPU; in this test only.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
export NO_AT_BRIDGE=1
xvfb-run -a -s "-screen 0 1400x1000x24" "$binary" first "$out/shell-first.png"
xvfb-run -a -s "-screen 0 1400x1000x24" "$binary" second "$out/shell-second.png"
xvfb-run -a -s "-screen 0 1400x1000x24" "$binary" close "$out/shell-close.png"
xvfb-run -a -s "-screen 0 1400x1000x24" env -u HOME -u XDG_DATA_HOME "$binary" nohome "$out/shell-nohome.png"
