#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one: scripts/fuzz.sh <name> [seconds] [corpus dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
fuzz_args=(-DFUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
if [ $# -eq 0 ]; then
  # The targets the fuzz build defines: configured (not built) when it is new.
  if [ ! -f "$build/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja "${fuzz_args[@]}" >/dev/null
  fi
  echo "Usage: scripts/fuzz.sh <name> [seconds] [corpus dir]; the targets:"
  cmake --build "$build" --target help | sed -n 's/^fuzz_\([A-Za-z0-9_]*\): phony$/  \1/p' | sort
  exit 0
fi
name=$1; secs=${2:-60}
CC=clang CXX=clang++ "$root/scripts/setup.sh" "$build" "${fuzz_args[@]}"
corpus=${3:-$build/corpus/$name}
mkdir -p "$corpus"
seeds=$root/fuzz/seeds/$name
[ -d "$seeds" ] && set -- "$corpus" "$seeds" || set -- "$corpus"
# Known leaks inside outside libraries are listed beside the target.
supp=$root/fuzz/$name/lsan.supp
if [ -f "$supp" ]; then
  export LSAN_OPTIONS=suppressions=$supp
  export ASAN_OPTIONS=fast_unwind_on_malloc=0
fi
# Findings (crash-*, leak-*, ...) go under the build folder, never into the tree.
artifacts=$build/artifacts/$name
mkdir -p "$artifacts"
"$build/bin/fuzz_$name" -max_total_time="$secs" -rss_limit_mb=4096 -artifact_prefix="$artifacts/" "$@"
