#!/usr/bin/env bash
# Builds and tests under a sanitizer: scripts/sanitize.sh address|thread [ctest arguments...]
# SANITIZE_TESTS="area ..." builds and runs only those test programs (test_<area>).
# Known reports from outside libraries are suppressed by scripts/lsan.supp and
# scripts/tsan.supp; the programs drawing with OpenGL (label "gl") run under
# ThreadSanitizer without its lock order checks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:?address or thread}; shift
tests=${SANITIZE_TESTS:-}
if [ -n "$tests" ]; then
  targets=""
  for t in $tests; do targets+=" test_$t"; done
  SETUP_TARGETS=$targets "$root/scripts/setup.sh" "$root/build-$kind" -DSANITIZE="$kind"
  set -- -R "^($(echo $tests | tr ' ' '|'))\$" "$@"
else
  "$root/scripts/setup.sh" "$root/build-$kind" -DSANITIZE="$kind"
fi
cd "$root/build-$kind"
# GCC 12's runtime takes some dynamic TLS blocks for a glibc 2.19 header and
# reads a length from the words before them: the leak check's tracer then
# dies at exit ("Tracer caught signal 11"). glibc keeps dynamic TLS in heap
# blocks, which the leak check reaches without the interceptor.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:suppressions=$root/scripts/tsan.supp}
ctest --output-on-failure -j "${JOBS:-$(nproc)}" "$@"
