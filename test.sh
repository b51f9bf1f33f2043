#!/usr/bin/env bash
# Sets up a fresh machine, builds incrementally and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh" "$build"
cd "$build"
ctest --output-on-failure -j "${JOBS:-$(nproc)}" "$@"
