# What the screen tests (tty/tty_test.sh, x11/x11_test.sh) share: failing a
# case, waiting for what a case expects, and the settings file they write
# and compare (settings_file.sh). Sourced once CASE, DIR and WAIT are set.

FAILED=0
fail() { echo "FAIL ($CASE): $*"; FAILED=1; }

# Evaluates the command line $1 (so it may set the caller's variables) until
# it succeeds, sleeping at most $2 seconds in all (default $WAIT) before
# giving up with 1; the caller says what failed. Its output is dropped.
until_ok() {
    local _ok_tries=$(( ${2:-$WAIT} * 20 )) _ok_i
    for ((_ok_i = 0; _ok_i < _ok_tries; _ok_i++)); do
        eval "$1" >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    return 1
}

. "$(dirname "${BASH_SOURCE[0]}")/settings_file.sh"
write_ini() { settings_bytes "$@" > "$DIR/velk.ini"; }

ini_is() { [ -s "$DIR/velk.ini" ] && [ "$(hex < "$DIR/velk.ini")" = "$1" ]; }
# Waits for the settings file to hold these bytes (record's hex).
expect_ini() {
    local want=$1
    until_ok 'ini_is "$want"' || fail "velk.ini is '$(hex < "$DIR/velk.ini" 2>/dev/null)', not '$want'"
}
