#!/usr/bin/env bash
# Installs the build under a temporary prefix and starts the installed program
# headless on its own workspace: usage install_test.sh BUILD_DIR
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
DESTDIR="$tmp/dest" cmake --install "$build" --prefix /opt/solvane > "$tmp/install.log"
top="$tmp/dest/opt/solvane"
root="$top/lib/solvane"
for f in "$top/bin/solvane" "$root/Solvane" "$root/libzarn_dx.so" "$root/libbedrock.so" "$root/libkuxml.so" \
         "$root/libplugrack.so" "$root/libpartloom.so" "$root/modules/libscenepane.so" \
         "$root/modules/libLayerModule.so" "$root/modules/libNavigateModule.so" "$root/qsf/workspace.qsf" "$root/res/solvane.png" "$root/res/check.png" "$root/releasenotes.txt" \
         "$top/share/applications/solvane.desktop" "$top/share/icons/hicolor/256x256/apps/solvane.png"; do
  [ -e "$f" ] || { echo "missing after install: $f"; exit 1; }
done
[ -d "$root/modules" ] || { echo "no modules folder"; exit 1; }
grep -qx 'Exec=/opt/solvane/bin/solvane %f' "$top/share/applications/solvane.desktop" || { echo "bad Exec line"; exit 1; }
mkdir -p "$tmp/config" "$tmp/runtime" && chmod 700 "$tmp/runtime"
# No library path: the installed program finds its libraries and its root itself.
set +e
env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$tmp/config" XDG_CONFIG_DIRS="$tmp/none" \
  XDG_RUNTIME_DIR="$tmp/runtime" SOLVANE_EXIT_AFTER_START=1 "$top/bin/solvane" 2> "$tmp/err"
code=$?
set -e
cat "$tmp/err"
[ $code = 0 ] || { echo "installed program ended with $code"; exit 1; }
# The sample workspace's modules load and make their windows.
grep -q "no login: the login dialog needs a display" "$tmp/err" || { echo "the sample workspace was not read"; exit 1; }
if grep -q "cannot load module library" "$tmp/err"; then echo "a module of the sample workspace did not load"; exit 1; fi
if grep -q "cannot bind the engine" "$tmp/err"; then echo "engine not bound"; exit 1; fi
echo "installed and started"
