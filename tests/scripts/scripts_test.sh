#!/usr/bin/env bash
# The scripts in scripts/ as a newcomer runs them, with cmake, ctest and
# scripts/deps.sh replaced by stubs that record how they were called (and
# ctest by one that writes a given JUnit report): what each script
# configures (every option, through a preset of CMakePresets.json, on its
# own checkout, also through a link or with CDPATH set), where velk runs, what the user reads (a line per step, the
# tools' output in a log, shown when a step fails; test.sh's line of what
# will skip here), test.sh with no standard input, and test.sh's summary:
# its counts and exit status. Nothing is installed or built.
# Usage: scripts_test.sh SOURCE_DIR CASE   (each case_NAME() below is the
# ctest scripts.NAME; exit 77: cannot run here)
set -u
unset CDPATH
SRC=$(readlink -f "$1")
CASE=$2
command -v python3 >/dev/null || { echo "no python3 (Debian package python3)"; exit 77; }
# The real cmake reads the presets for the stub.
REAL_CMAKE=$(command -v cmake) || { echo "no cmake (Debian package cmake)"; exit 77; }
export REAL_CMAKE

T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
FAILED=0
fail() { echo "FAIL ($CASE): $*"; FAILED=1; }

# A checkout with the real scripts and a stub deps.sh; stubs first in PATH.
# Its path holds a space, as a user's folder may.
REPO="$T/my checkout"
mkdir -p "$REPO/scripts" "$REPO/tests/x11" "$T/bin" "$T/reports" "$T/caller"
cp "$SRC"/scripts/* "$REPO/scripts/"
cp "$SRC/CMakePresets.json" "$REPO/"
export CALLS=$T/calls STUB_REPORTS=$T/reports
# It reads a line as a tool asking a question would: from a terminal or a
# pipe nobody writes to, it would wait for ever.
cat > "$REPO/scripts/deps.sh" <<'STUB'
#!/bin/sh
echo "deps $*" >> "$CALLS"
echo "Reading package lists... (apt's chatter)"
read -r answer && echo "deps read '$answer'" >> "$CALLS"
[ -z "${STUB_DEPS_FAIL:-}" ] || { echo "E: Unable to locate package it"; exit 100; }
exit 0
STUB
# What test.sh asks about this user and machine before it starts: who it is
# (STUB_UID), whether namespaces are refused (STUB_UNSHARE=refused); an Xvfb
# is there.
cat > "$T/bin/id" <<'STUB'
#!/bin/sh
[ "$1" = -u ] && [ -n "${STUB_UID:-}" ] && { echo "$STUB_UID"; exit 0; }
exec /usr/bin/id "$@"
STUB
cat > "$T/bin/unshare" <<'STUB'
#!/bin/sh
echo "unshare $*" >> "$CALLS"
[ "${STUB_UNSHARE:-}" = refused ] && { echo "unshare: unshare failed: Operation not permitted" >&2; exit 1; }
exit 0
STUB
printf '#!/bin/sh\nexit 1\n' > "$T/bin/Xvfb"
# The desktop tests screenshots.sh runs.
cat > "$REPO/tests/x11/x11_test.sh" <<'STUB'
#!/bin/sh
echo "x11_test $*" >> "$CALLS"
STUB
# A configure also records the folder it configures, made absolute:
# "configured FOLDER". One through a preset is recorded with the variables
# the preset sets, as the real cmake reads them from the checkout's
# CMakePresets.json (-N: it configures nothing), after the arguments given:
# "cmake -S . -B build --preset test -DCMAKE_BUILD_TYPE=... -DVELK_...".
cat > "$T/bin/cmake" <<'STUB'
#!/bin/bash
unset CDPATH
preset= src=
args=("$@")
while [ $# -gt 0 ]; do
    case $1 in
    --preset) preset=$2; shift ;;
    --preset=*) preset=${1#--preset=} ;;
    -S) src=$2; shift ;;
    esac
    shift
done
set -- "${args[@]}"
vars=
if [ -n "$preset" ]; then
    out=$("$REAL_CMAKE" -N -S "$src" -B "$(mktemp -u "${TMPDIR:-/tmp}/velk-preset-XXXXXX")" --preset "$preset" 2>&1) ||
        { echo "cmake: $out"; echo "cmake $* (the preset failed: $out)" >> "$CALLS"; exit 1; }
    vars=$(printf '%s\n' "$out" | sed -n 's/^  \([A-Za-z0-9_]*\)\(:[A-Z]*\)\{0,1\}="\(.*\)"$/ -D\1=\3/p' | tr -d '\n')
fi
echo "cmake $*$vars" >> "$CALLS"
echo "-- The CXX compiler identification is GNU (cmake's chatter)"
if [ "$1" = --build ]; then
    [ "$(basename "$2")" = "${STUB_BUILD_FAIL:-}" ] && { echo "error: it broke"; exit 2; }
    mkdir -p "$2"
    printf '#!/bin/sh\necho "velk ran in $PWD with $*" >> "$CALLS"\n: > velk.ini\n' > "$2/velk"
    chmod +x "$2/velk"
else
    while [ $# -gt 0 ]; do
        case $1 in
        -S) echo "configured $(cd -- "$2" && pwd)" >> "$CALLS" ;;
        -B) mkdir -p "$2" ;;
        esac
        shift
    done
fi
STUB
cat > "$T/bin/ctest" <<'STUB'
#!/bin/bash
echo "ctest $* in $(basename "$PWD")" >> "$CALLS"
report= noTests=ok
while [ $# -gt 0 ]; do
    case $1 in --output-junit) report=$2; shift ;; --no-tests=error) noTests=error ;; esac
    shift
done
src=$STUB_REPORTS/$(basename "$PWD").xml
if [ ! -e "$src" ]; then
    echo "No tests were found!!!"
    [ -n "$report" ] && mkdir -p "$(dirname "$report")" && echo '<testsuite tests="0"/>' > "$report"
    [ "$noTests" = error ] && exit 8
    exit 0
fi
[ -n "$report" ] && mkdir -p "$(dirname "$report")" && cp "$src" "$report"
grep -q 'status="fail"' "$src" && exit 8
exit 0
STUB
chmod +x "$REPO/scripts/deps.sh" "$REPO/tests/x11/x11_test.sh" "$T/bin/cmake" "$T/bin/ctest" "$T/bin/id" \
    "$T/bin/unshare" "$T/bin/Xvfb"
export PATH=$T/bin:$PATH FUZZ_SECONDS=0

passed() { echo "<testcase name=\"$1\" status=\"run\"><system-out>[  PASSED  ] 1 test.</system-out></testcase>"; }
failed() { echo "<testcase name=\"$1\" status=\"fail\"><failure message=\"Failed\"/><system-out>${2:-x}</system-out></testcase>"; }
gtest_skip() {
    echo "<testcase name=\"$1\" status=\"notrun\"><skipped message=\"SKIP_REGULAR_EXPRESSION_MATCHED\"/>"
    echo "<system-out>[ RUN      ] $1"
    echo "/src/x_test.cpp:12: Skipped"
    echo "$2"
    echo "[  SKIPPED ] $1 (0 ms)</system-out></testcase>"
}
shell_skip() {
    echo "<testcase name=\"$1\" status=\"notrun\"><skipped message=\"SKIP_RETURN_CODE=77\"/>"
    echo "<system-out>$2</system-out></testcase>"
}
# report VARIANT CASES...: the JUnit report ctest writes in VARIANT.
report() { local v=$1; shift; { echo '<testsuite>'; "$@"; echo '</testsuite>'; } > "$T/reports/$v.xml"; }
typical() {
    passed unit.One
    passed "Scenarios/ScenarioTest.Runs/new_mail  # GetParam() = &quot;/x/new-mail.scn&quot;"
    gtest_skip Dovecot.Login "not root: Dovecot needs real root"
    shell_skip tty.mouse "no tmux (Debian package tmux)"
}
with_failure() { typical; failed tty.sighup "$(printf 'velk: watching\nFAIL (sighup): velk did not end\nFAIL (sighup): later')"; }
# A GoogleTest failure: its first failing assertion is the reason.
with_gtest_failure() {
    typical
    failed Rows/CheckOnce.Line/New_mail "$(printf '%s\n' '[ RUN      ] Rows/CheckOnce.Line/New_mail' \
        '/src/tests/check_once_test.cpp:250: Failure' 'Expected equality of these values:' '  r.status' \
        '    Which is: 2' '' '/src/tests/check_once_test.cpp:251: Failure' 'later')"
}
only_skips() { gtest_skip Dovecot.Login "not root"; }

run_test_sh() { (cd "$T/caller" && timeout 60 bash "$REPO/scripts/test.sh") </dev/null > "$T/out" 2>&1; status=$?; }
last_line() { tail -n 1 "$T/out"; }
says() { grep -qxF -- "$1" "$T/out" || fail "output lacks the line '$1'"; }

# Every script that configures a build: all of scripts/*.sh but deps.sh.
configuring_scripts() {
    local s
    for s in "$SRC"/scripts/*.sh; do
        [ "$(basename "$s")" = deps.sh ] || basename "$s"
    done
}

# --- the cases: each case_NAME() is the ctest scripts.NAME ---

case_run_in_callers_directory() {
    (cd "$T/caller" && bash "$REPO/scripts/run.sh" /n) > "$T/out" 2>&1 || fail "run.sh failed"
    grep -qxF "velk ran in $T/caller with /n" "$CALLS" || fail "velk did not run in the caller's directory"
    [ ! -e "$REPO/velk.ini" ] || fail "velk.ini written into the checkout"
    [ -e "$T/caller/velk.ini" ] || fail "no velk.ini in the caller's directory"
    grep -q "^cmake -S $REPO -B $REPO/build .*-DVELK_TESTS=OFF" "$CALLS" || fail "run.sh leaves VELK_TESTS to the cache"
}

case_run_one_line_per_step() {
    (cd "$T/caller" && bash "$REPO/scripts/run.sh" /n) > "$T/out" 2>&1 || fail "run.sh failed"
    grep -q "chatter" "$T/out" && fail "the tools' own output reached the user"
    grep -q "packages" "$T/out" || fail "no line about packages"
    grep -q "configuring" "$T/out" || fail "no line about configuring"
    grep -q "building" "$T/out" || fail "no line about building"
    [ "$(wc -l < "$T/out")" -le 5 ] || fail "more than 5 lines"
    awk 'length > 80 { exit 1 }' "$T/out" || fail "a line longer than 80 characters"
    [ $FAILED = 0 ] || cat "$T/out"
}

case_run_build_fails() {
    (cd "$T/caller" && STUB_BUILD_FAIL=build bash "$REPO/scripts/run.sh" /n) > "$T/out" 2>&1 && fail "run.sh succeeded"
    grep -q "error: it broke" "$T/out" || fail "the build's error was not shown"
    grep -q "velk ran" "$CALLS" && fail "velk ran after a failed build"
}

case_test_configures_tests_on() {
    report build typical
    report build-san typical
    run_test_sh
    local v
    for v in build build-san; do
        grep -q "^cmake -S \. -B $v .*-DVELK_TESTS=ON" "$CALLS" || fail "$v is not configured with VELK_TESTS=ON"
    done
    grep -q -- "-B build-san .*-DVELK_SANITIZE=ON" "$CALLS" || fail "build-san is not sanitized"
    grep -q -- "-B build .*-DVELK_SANITIZE=OFF" "$CALLS" || fail "build may be left sanitized"
}

case_test_summary_counts_skips() {
    report build typical
    report build-san typical
    run_test_sh
    [ "$status" = 0 ] || fail "test.sh failed"
    [ "$(last_line)" = "velk: 4 passed, 0 failed, 4 skipped" ] || fail "closing line: $(last_line)"
    says "skipped (build, build-san): Dovecot.Login: not root: Dovecot needs real root"
    says "skipped (build, build-san): tty.mouse: no tmux (Debian package tmux)"
    says "build: 2 passed, 0 failed, 2 skipped"
    [ $FAILED = 0 ] || cat "$T/out"
}

case_test_no_tests_fails() {
    run_test_sh
    [ "$status" != 0 ] || fail "test.sh succeeded though no test ran"
    [ "$(last_line)" = "velk: 0 passed, 0 failed, 0 skipped" ] || fail "closing line: $(last_line)"
    says "build: no test ran"
}

case_test_only_skips_fails() {
    report build only_skips
    report build-san typical
    run_test_sh
    [ "$status" != 0 ] || fail "test.sh succeeded though the plain build ran no test"
    [ "$(last_line)" = "velk: 2 passed, 0 failed, 3 skipped" ] || fail "closing line: $(last_line)"
    says "build: no test ran"
}

case_test_failure_still_sums_up() {
    report build with_failure
    report build-san with_gtest_failure
    run_test_sh
    [ "$status" != 0 ] || fail "test.sh succeeded though a test failed"
    [ "$(last_line)" = "velk: 4 passed, 2 failed, 4 skipped" ] || fail "closing line: $(last_line)"
    says "FAILED: tty.sighup (build): FAIL (sighup): velk did not end"
    says "FAILED: Rows/CheckOnce.Line/New_mail (build-san): check_once_test.cpp:250: Expected equality of these values: r.status Which is: 2"
    grep -q "ctest.* in build-san" "$CALLS" || fail "the sanitized build was not tested after a failure"
}

# One line per step, as run.sh: the tools' chatter goes to build/test.log,
# and everything before the summary is test.sh's own.
case_test_one_line_per_step() {
    report build typical
    report build-san typical
    run_test_sh
    [ "$status" = 0 ] || fail "test.sh failed"
    grep -q "chatter" "$T/out" && fail "the tools' own output reached the user"
    grep -q "apt's chatter" "$REPO/build/test.log" || fail "deps.sh's output is not in build/test.log"
    grep -q "cmake's chatter" "$REPO/build/test.log" || fail "cmake's output is not in build/test.log"
    local v
    for v in build build-san; do
        says "test.sh: configuring $v/..."
        says "test.sh: building $v/..."
        grep -qx "test.sh: testing $v/ (ctest -j[0-9]*)\.\.\." "$T/out" || fail "no line about testing $v/"
    done
    # Up to the summary, only test.sh's lines; then only the summary's.
    awk '/^test.sh: summing up/ { done = 1; next } !done && !/^test.sh: / { exit 1 } done && /^test.sh: / { exit 1 }' \
        "$T/out" || fail "lines of another's among test.sh's own"
    [ "$(grep -c '^test.sh: ' "$T/out")" -le 10 ] || fail "more than 10 lines of steps"
    [ "$(last_line)" = "velk: 4 passed, 0 failed, 4 skipped" ] || fail "closing line: $(last_line)"
}

# A failed step shows what went wrong, before the summary: the end of a
# tool's output, or the failed tests' own output (more than their first
# reason). Rows: environment | reports | a line the user must see | status.
case_test_failure_shows_output() {
    local row env reports want st
    while IFS='|' read -r env reports want st; do
        rm -rf "$T/reports"/* "$REPO/build" "$REPO/build-san"
        report build "$reports"
        report build-san typical
        (cd "$T/caller" && env $env timeout 60 bash "$REPO/scripts/test.sh") </dev/null > "$T/out" 2>&1
        status=$?
        [ "$status" = "$st" ] || fail "$env $reports: status $status, not $st"
        grep -qxF -- "$want" "$T/out" || fail "$env $reports: the output lacks '$want'"
        if [ "$st" = 1 ] && [ "$env" != STUB_DEPS_FAIL=1 ]; then
            [ "$(grep -nxF -- "$want" "$T/out" | head -n1 | cut -d: -f1)" -lt \
              "$(grep -n '^test.sh: summing up' "$T/out" | cut -d: -f1)" ] || fail "$env $reports: '$want' not before the summary"
        fi
        [ $FAILED = 0 ] || cat "$T/out"
    done <<'ROWS'
STUB_BUILD_FAIL=build-san|typical|  error: it broke|1
STUB_DEPS_FAIL=1|typical|  E: Unable to locate package it|1
X=1|with_failure|  FAIL (sighup): later|1
X=1|with_failure|--- tty.sighup (build)|1
ROWS
}

# CI starts test.sh with no standard input; a terminal or pipe nobody
# writes to must not hold a tool waiting for an answer either.
case_test_without_stdin() {
    report build typical
    report build-san typical
    (cd "$T/caller" && timeout 60 bash "$REPO/scripts/test.sh" <&-) > "$T/out" 2>&1
    status=$?
    [ "$status" = 0 ] || fail "with standard input closed: status $status"
    [ "$(last_line)" = "velk: 4 passed, 0 failed, 4 skipped" ] || fail "closed: closing line: $(last_line)"
    mkfifo "$T/fifo"
    exec 5<>"$T/fifo"
    (cd "$T/caller" && timeout 60 bash "$REPO/scripts/test.sh" <&5) > "$T/out" 2>&1
    status=$?
    exec 5>&-
    [ "$status" = 0 ] || fail "with a pipe nobody writes to: status $status (124: it waited for input)"
    grep -q "^deps read" "$CALLS" && fail "deps.sh read the caller's input"
}

# The first line after the packages says what will skip here and why.
# Rows: uid | unshare | the line.
case_test_says_what_skips() {
    local uid ns want
    while IFS='|' read -r uid ns want; do
        report build typical
        report build-san typical
        STUB_UID=$uid STUB_UNSHARE=$ns run_test_sh
        [ "$(grep '^test.sh: ' "$T/out" | sed -n 2p)" = "$want" ] ||
            fail "uid $uid, unshare $ns: the second line is '$(grep '^test.sh: ' "$T/out" | sed -n 2p)'"
    done <<'ROWS'
0|ok|test.sh: as this user here every test can run
1000|ok|test.sh: will skip here: not root: the real Dovecot, the tests that run velk as another user, the host-loopback rows
0|refused|test.sh: will skip here: no private network (unshare -n: unshare failed: Operation not permitted): the terminal tests, and the network tests that cannot use the host's loopback; no user namespace with its own mounts and processes (unshare failed: Operation not permitted): the desktop tests
1000|refused|test.sh: will skip here: not root: the real Dovecot, the tests that run velk as another user, the host-loopback rows; no private network (unshare -rn: unshare failed: Operation not permitted): the terminal tests, and the network tests that cannot use the host's loopback; no user namespace with its own mounts and processes (unshare failed: Operation not permitted): the desktop tests
ROWS
}

case_test_build_failure_still_sums_up() {
    report build typical
    report build-san typical
    STUB_BUILD_FAIL=build-san run_test_sh
    [ "$status" != 0 ] || fail "test.sh succeeded though a build failed"
    [ "$(last_line)" = "velk: 2 passed, 0 failed, 2 skipped" ] || fail "closing line: $(last_line)"
    says "build-san: the build failed"
}

# CDPATH makes cd print the folder it went to, and may send it elsewhere.
case_run_with_cdpath() {
    mkdir -p "$T/decoy/scripts"
    (cd "$REPO" && CDPATH=".:$T/decoy" bash scripts/run.sh /n) > "$T/out" 2>&1 || fail "run.sh failed"
    grep -qxF "velk ran in $REPO with /n" "$CALLS" || fail "velk did not run in the checkout it was called from"
    grep -q "^cmake -S $REPO -B $REPO/build " "$CALLS" || fail "run.sh configured another folder"
}

case_test_with_cdpath() {
    mkdir -p "$T/decoy/scripts"
    report build typical
    report build-san typical
    (cd "$REPO" && CDPATH="$T/decoy" bash scripts/test.sh) > "$T/out" 2>&1
    status=$?
    [ "$status" = 0 ] || fail "test.sh failed"
    grep -q "^deps test" "$CALLS" || fail "test.sh did not run its own scripts/deps.sh"
}

# Started through a link elsewhere (a ~/bin entry): the scripts still work
# on their own checkout.
case_run_through_link() {
    mkdir -p "$T/bin2"
    ln -s "$REPO/scripts/run.sh" "$T/bin2/velk-run"
    (cd "$T/caller" && bash "$T/bin2/velk-run" /n) > "$T/out" 2>&1 || fail "run.sh failed"
    grep -qxF "velk ran in $T/caller with /n" "$CALLS" || fail "velk did not run in the caller's directory"
    grep -q "^cmake -S $REPO -B $REPO/build " "$CALLS" || fail "run.sh configured another folder"
}

case_test_through_link() {
    mkdir -p "$T/bin2"
    ln -s "$REPO/scripts/test.sh" "$T/bin2/velk-test"
    report build typical
    report build-san typical
    (cd "$T/caller" && bash "$T/bin2/velk-test") > "$T/out" 2>&1 || fail "test.sh failed"
    grep -q "^deps test" "$CALLS" || fail "test.sh did not run its own scripts/deps.sh"
}

# The real deps.sh as a user without root and without sudo: one clear word,
# not "sudo: command not found".
case_deps_without_sudo() {
    mkdir -p "$T/nosudo"
    printf '#!%s\necho 1000\n' "$BASH" > "$T/nosudo/id"
    printf '#!%s\nexit 1\n' "$BASH" > "$T/nosudo/dpkg-query"
    chmod +x "$T/nosudo/id" "$T/nosudo/dpkg-query"
    ln -s "$(command -v grep)" "$T/nosudo/grep"
    PATH=$T/nosudo "$BASH" "$SRC/scripts/deps.sh" run > "$T/out" 2>&1 && fail "deps.sh succeeded"
    grep -q "needs root: run this as root, or install sudo" "$T/out" || fail "no word about root and sudo"
    grep -q "missing: cmake" "$T/out" || fail "the missing packages are not named"
    grep -q "not found" "$T/out" && fail "a command was not found"
}

# Each script gives cmake every option of CMakeLists.txt and the build type,
# through a preset (the one place they are written), so that what an earlier
# configure (another script, a developer) left in the cache never decides
# its build.
case_every_script_gives_every_option() {
    local options script line o
    options=$(sed -n 's/^ *option(\(VELK_[A-Z0-9_]*\) .*/\1/p' "$SRC/CMakeLists.txt")
    [ -n "$options" ] || { fail "no option() found in CMakeLists.txt"; return; }
    for script in $(configuring_scripts); do
        : > "$CALLS"
        (cd "$T/caller" && bash "$REPO/scripts/$script") > "$T/out" 2>&1
        grep -q '^cmake -S ' "$CALLS" || { fail "$script configured nothing"; continue; }
        while read -r line; do
            [[ " $line " == *" --preset "* ]] || fail "$script configures without a preset: $line"
            for o in CMAKE_BUILD_TYPE $options; do
                [[ " $line " == *" -D$o="* ]] || fail "$script leaves $o to the cache: $line"
            done
        done < <(grep '^cmake -S ' "$CALLS")
    done
}

# Each script works on the checkout it is in: started from it with CDPATH
# naming another folder that holds a scripts/ (cd would go there), and
# started through a link elsewhere (a ~/bin entry).
case_every_script_on_its_own_checkout() {
    local script
    mkdir -p "$T/decoy/scripts" "$T/bin2"
    for script in $(configuring_scripts); do
        : > "$CALLS"
        (cd "$REPO" && CDPATH="$T/decoy" bash "scripts/$script") > "$T/out" 2>&1
        grep -qxF "configured $REPO" "$CALLS" || fail "$script with CDPATH did not configure its checkout"
        grep -v "^configured $REPO\$" "$CALLS" | grep '^configured ' && fail "$script with CDPATH configured another folder"
        : > "$CALLS"
        ln -sf "$REPO/scripts/$script" "$T/bin2/velk-$script"
        (cd "$T/caller" && bash "$T/bin2/velk-$script") > "$T/out" 2>&1
        grep -qxF "configured $REPO" "$CALLS" || fail "$script through a link did not configure its checkout"
        grep -v "^configured $REPO\$" "$CALLS" | grep '^configured ' && fail "$script through a link configured another folder"
    done
}

"case_$CASE"
[ $FAILED = 0 ] || { echo "--- output:"; cat "$T/out" 2>/dev/null; echo "--- calls:"; cat "$CALLS" 2>/dev/null; }
exit $FAILED
