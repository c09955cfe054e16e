#!/usr/bin/env bash
# Installs what velk needs, builds it in build/, and runs it with the given
# arguments in the directory this was called from, where velk keeps its
# velk.ini. One line per step; the steps' own output goes to build/run.log
# and is shown when a step fails.
set -euo pipefail
unset CDPATH  # cd would print the folder, or find another one of the same name
# The checkout this script is in, also when it is started through a link.
root=$(cd -- "$(dirname -- "$(readlink -f -- "$0")")/.." && pwd)
build=$root/build
mkdir -p "$build"
log=$build/run.log
: >"$log"

step() {
  local what=$1
  shift
  echo "run.sh: $what"
  if ! "$@" >>"$log" 2>&1; then
    echo "run.sh: that failed; the end of $log:" >&2
    tail -n 25 "$log" >&2
    exit 1
  fi
}

step "checking packages (installing any that are missing)..." "$root/scripts/deps.sh" run
# The preset gives every option, whatever an earlier configure (scripts/test.sh,
# a developer) left in the cache.
step "configuring build/..." cmake -S "$root" -B "$build" --preset run
step "building velk..." cmake --build "$build" -j"$(nproc)" --target velk
echo "run.sh: running build/velk $* in $PWD"
exec "$build/velk" "$@"
