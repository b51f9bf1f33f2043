#!/usr/bin/env bash
# Sets up a fresh machine, builds everything, makes the sample database once,
# starts the local data service on a free loopback port and runs the program
# on the sample workspace, logged in with the sample account. With a display
# the program's window opens; without one the start view is drawn off screen
# and written to build/view.jpg. The data service ends with the program.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh" "$build"
# The sample database for the local data service, built into the build folder
# once, and again when the data service that builds it has changed.
if [ ! -f "$build/sampledb/dbRoot.v4" ] || [ "$build/bin/dataserver" -nt "$build/sampledb/dbRoot.v4" ]; then
  rm -rf "$build/sampledb"
  rm -rf "$build/sampledb.part"
  "$build/bin/dataserver" build --image /usr/share/xplanet/images/earth.jpg --out "$build/sampledb.part"
  mv "$build/sampledb.part" "$build/sampledb"
fi

run=$(mktemp -d "$build/run.XXXXXX")
service=""
cleanup() {
  if [ -n "$service" ]; then
    kill "$service" 2>/dev/null || true
    wait "$service" 2>/dev/null || true
  fi
  rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The port of the last run when it is free (the disk cache keeps each
# service's tiles by host and port), else a free one: port 0 makes the
# service pick one and name it on its first line.
start_service() {
  : >"$run/service.out"
  "$build/bin/dataserver" serve --db "$build/sampledb" --port "$1" >"$run/service.out" 2>"$run/service.err" &
  service=$!
  port=""
  for _ in $(seq 1 100); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$run/service.out" 2>/dev/null || true)
    [ -n "$port" ] && return 0
    kill -0 "$service" 2>/dev/null || break
    sleep 0.05
  done
  wait "$service" 2>/dev/null || true
  service=""
  return 1
}
last=$(cat "$build/dataserver.port" 2>/dev/null || true)
if ! { [[ $last =~ ^[0-9]+$ ]] && start_service "$last"; } && ! start_service 0; then
  echo "run.sh: the data service did not start:" >&2
  cat "$run/service.err" >&2
  exit 1
fi
echo "$port" >"$build/dataserver.port"

# The run's own credentials file: only this user may read it.
(umask 077 && printf 'server=127.0.0.1:%s\nuser=demo\npassword=demo\n' "$port" >"$run/login")
export SOLVANE_LOGIN_FILE="$run/login"
export SOLVANE_SERVICE_KEY="$build/sampledb/service.pub"

status=0
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$build/lib/Solvane" "$root/data/workspace.qsf" "$@" || status=$?
else
  QT_QPA_PLATFORM=offscreen SOLVANE_VIEW_IMAGE="$build/view.jpg" \
    "$build/lib/Solvane" "$root/data/workspace.qsf" "$@" || status=$?
fi
# A second start hands its file to the program already running and ends with
# 1: the port file goes back to the port of the run that serves.
if [ "$status" = 1 ] && [[ $last =~ ^[0-9]+$ ]] && [ "$last" != "$port" ]; then
  echo "$last" >"$build/dataserver.port"
fi
exit "$status"
