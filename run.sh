#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs the program's main job
# on the shipped sample workspace: the program itself where a display exists;
# otherwise the demonstration, then the program headless (it loads the
# workspace, binds the engine and ends with its exit code).
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh" "$build"
# The sample database for the local data service, built once into the build folder.
if [ ! -d "$build/sampledb" ]; then
  rm -rf "$build/sampledb.part"
  "$build/bin/dataserver" build --image /usr/share/xplanet/images/earth.jpg --out "$build/sampledb.part"
  mv "$build/sampledb.part" "$build/sampledb"
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/lib/Solvane" "$root/data/workspace.qsf" "$@"
fi
"$build/bin/solvane_demo" "$root/data/workspace.qsf"
QT_QPA_PLATFORM=offscreen SOLVANE_EXIT_AFTER_START=1 exec "$build/lib/Solvane" "$root/data/workspace.qsf" "$@"
