#!/usr/bin/env bash
# Installs what is missing from scripts/deps.txt, then configures and builds.
# Usage: scripts/setup.sh [build-dir] [extra cmake arguments...]
# SETUP_TARGETS="target ..." builds only those targets (and what they need).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true

# One question to the package database for the whole list.
wanted=()
while read -r pkg; do
  pkg=${pkg%%#*}; pkg=${pkg//[[:space:]]/}
  [ -n "$pkg" ] && wanted+=("$pkg")
done < "$root/scripts/deps.txt"
missing=()
if [ ${#wanted[@]} -gt 0 ]; then
  installed=" $(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null |
    awk '$NF == "installed" && $(NF-1) == "ok" { print $1 }' | tr '\n' ' ' || true) "
  for pkg in "${wanted[@]}"; do
    [[ $installed == *" ${pkg%%:*} "* ]] || missing+=("$pkg")
  done
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""; [ "$(id -u)" = 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The compiler cache lives outside the clone so a fresh clone reuses it.
export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/solvane/ccache}
export CCACHE_BASEDIR=$root
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
mkdir -p "$CCACHE_DIR"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja "$@"
elif [ $# -gt 0 ]; then
  cmake -S "$root" -B "$build" "$@"
fi
jobs=${JOBS:-$(nproc)}
cmake --build "$build" -j "$jobs" ${SETUP_TARGETS:+--target $SETUP_TARGETS}
