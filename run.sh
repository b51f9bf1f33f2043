#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs the program's main job
# as far as it exists: for now a demonstration on the shipped sample workspace.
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
exec "$build/bin/solvane_demo" "$root/data/workspace.qsf" "$@"
