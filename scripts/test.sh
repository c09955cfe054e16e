#!/usr/bin/env bash
# Installs what the tests need, builds velk twice (plain in build/, with
# ASan+UBSan in build-san/), runs every test on both, then runs each fuzz
# harness of scripts/fuzz.sh (the line reader, the settings loader, the
# server-field parser, the IMAP response reader and velk.conf's parser). One line per step, like scripts/run.sh; the tools'
# own output goes to build/test.log. A step that fails shows the end of its
# output (a test run: each failed test's output) and the run goes on.
# First it says which tests cannot run as this user here, and why; last comes
# the summary: each skipped test and why, each failure, and the closing line
# "velk: N passed, M failed, K skipped".
# A failed build, a failed test, a fuzz finding, or a build that ran no test
# at all fails the run; the summary is printed all the same.
# FUZZ_SECONDS (scripts/fuzz.sh's default unless set) sets how long each fuzz
# harness runs; 0 skips them.
set -uo pipefail  # not -e: a failed step is noted and the run goes on to the summary
unset CDPATH  # cd would print the folder, or find another one of the same name
# The checkout this script is in, also when it is started through a link.
root=$(cd -- "$(dirname -- "$(readlink -f -- "$0")")/.." && pwd) || exit 1
cd -- "$root" || exit 1
# No tool waits for a key (CI starts this with no standard input; a terminal
# nobody types into is the same); sudo asks on the terminal itself.
exec </dev/null
mkdir -p build || exit 1
log=build/test.log
: >"$log" || exit 1
jobs=$(nproc)
notes=()
reports=()

# step WHAT COMMAND...: one line, the command's output into the log; on
# failure the end of that output. Returns the command's status.
step() {
  local what=$1 start status
  shift
  echo "test.sh: $what"
  start=$(wc -l <"$log")
  "$@" >>"$log" 2>&1
  status=$?
  if [ $status != 0 ]; then
    echo "test.sh: that failed (status $status); the end of its output in $log:"
    tail -n +"$((start + 1))" "$log" | tail -n 25 | sed 's/^/  /'
  fi
  return $status
}

# What cannot run here, and why: the same questions the tests ask.
skip_line() {
  local why=() ns err
  ns="unshare -rn"
  [ "$(id -u)" = 0 ] && ns="unshare -n"
  if [ "$(id -u)" != 0 ]; then
    why+=("not root: the real Dovecot, the tests that run velk as another user, the host-loopback rows")
  fi
  if ! err=$($ns true 2>&1); then
    why+=("no private network ($ns: ${err#unshare: }): the terminal tests, and the network tests that cannot use the host's loopback")
  fi
  if ! command -v Xvfb >/dev/null; then
    why+=("no display server (no Xvfb): the desktop tests")
  elif ! err=$(unshare -rnm --propagation unchanged --pid --fork --kill-child --mount-proc true 2>&1); then
    why+=("no user namespace with its own mounts and processes (${err#unshare: }): the desktop tests")
  fi
  if [ ${#why[@]} = 0 ]; then
    echo "test.sh: as this user here every test can run"
  else
    local IFS=';'
    echo "test.sh: will skip here: ${why[*]}" | sed 's/;/; /g'
  fi
}

step "checking packages (installing any that are missing)..." scripts/deps.sh test ||
  { echo "test.sh: installing the test packages failed" >&2; exit 1; }
skip_line

for variant in build build-san; do
  preset=test
  [ "$variant" = build-san ] && preset=test-san
  # The preset gives every option, whatever an earlier configure
  # (scripts/run.sh, a developer) left in the cache.
  if ! step "configuring $variant/..." cmake -S . -B "$variant" --preset "$preset"; then
    notes+=("$variant: configuring failed")
    continue
  fi
  if ! step "building $variant/..." cmake --build "$variant" -j"$jobs"; then
    notes+=("$variant: the build failed")
    continue
  fi
  report=$PWD/$variant/Testing/velk-report.xml
  rm -f "$report"
  reports+=("$variant=$report")
  echo "test.sh: testing $variant/ (ctest -j$jobs)..."
  if ! (cd "$variant" && ctest -j"$jobs" --output-on-failure --timeout 300 --no-tests=error --output-junit "$report") \
      >>"$log" 2>&1; then
    notes+=("$variant: ctest failed")
    # Each failed test's own output; without a report, the end of ctest's.
    python3 scripts/test_summary.py --show-failures "$variant=$report" ||
      { echo "test.sh: ctest failed; the end of its output in $log:"; tail -n 25 "$log" | sed 's/^/  /'; }
  fi
done

# How long: scripts/fuzz.sh reads FUZZ_SECONDS, and has the default.
if [ "${FUZZ_SECONDS:-}" != 0 ] && [ -x scripts/fuzz.sh ]; then
  step "fuzzing the line reader, the settings loader, the server field, the IMAP reader, velk.conf's parser and the mail headers..." \
    scripts/fuzz.sh || notes+=("fuzz: a finding (see above)")
fi

echo "test.sh: summing up (the tools' output is in $log)"
args=()
for n in "${notes[@]}"; do args+=(--note "$n"); done
python3 scripts/test_summary.py "${args[@]}" "${reports[@]}"
