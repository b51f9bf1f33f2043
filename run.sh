#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs the program's main job
# as far as it exists: for now a demonstration on the shipped sample workspace.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh" "$build"
exec "$build/bin/solvane_demo" "$root/data/workspace.qsf" "$@"
