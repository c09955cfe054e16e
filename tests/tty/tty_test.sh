#!/usr/bin/env bash
# The terminal screen, driven as a person would: velk runs in a private tmux
# server (80x24), keys go in with send-keys, the screen comes back with
# capture-pane, and the settings file is checked byte by byte. velk runs in
# its own network namespace, so nothing it looks up leaves this machine.
# Every check waits for what it expects (at most TTY_WAIT seconds, default
# 20) rather than sleeping a fixed time, so a busy machine only makes it slower.
# Usage: tty_test.sh VELK CASE        (exit 77: cannot run here)
# Each case_NAME() below is the ctest tty.NAME (CMakeLists.txt reads them).
set -u
unset CDPATH
export LC_ALL=C.UTF-8  # character counts, not bytes
VELK=$(readlink -f "$1")
CASE=$2
HERE=$(dirname "$(readlink -f "$0")")

WAIT=${TTY_WAIT:-20}

command -v tmux >/dev/null || { echo "no tmux (Debian package tmux)"; exit 77; }
# As root a network namespace is enough; otherwise a user namespace maps us
# to root in it. VELK_TEST_NO_NETNS=1 acts as if neither could be made.
NETNS="unshare -rn"
[ "$(id -u)" = 0 ] && NETNS="unshare -n"
if [ -n "${VELK_TEST_NO_NETNS:-}" ] && [ "$VELK_TEST_NO_NETNS" != 0 ] || ! $NETNS true 2>/dev/null; then
    echo "no private network ($NETNS is refused${VELK_TEST_NO_NETNS:+, as VELK_TEST_NO_NETNS asks}):" \
        "velk would look names up outside this machine"
    exit 77
fi

DIR=$(mktemp -d)
T=(tmux -L "velk-tty-$CASE-$$" -f /dev/null)
trap '"${T[@]}" kill-server 2>/dev/null; rm -rf "$DIR"' EXIT
. "$HERE/../lib/screen_cases.sh"

screen() { "${T[@]}" capture-pane -p -t v 2>/dev/null; }
keys() { "${T[@]}" send-keys -t v "$@"; }
type_text() { "${T[@]}" send-keys -t v -l "$1"; }
# A wait that ran out: says so, with the screen as it is.
failed_on() { fail "$1"; screen; return 1; }

on_screen() { screen | grep -qF -- "$1"; }
off_screen() { ! screen | grep -qF -- "$1"; }
wait_for() { local text=$1; until_ok 'on_screen "$text"' || failed_on "never showed '$text'"; }
shows() { wait_for "$1"; }
hides() { local text=$1; until_ok 'off_screen "$text"' || failed_on "still shows '$text'"; }
# Label 103, the minutes between checks: the first word two lines under "Time".
minutes() { screen | grep -A2 'Time' | sed -n 3p | sed 's/^ *│ *\([0-9]*\).*/\1/'; }
shows_minutes() { local n=$1; until_ok '[ "$(minutes)" = "$n" ]' || failed_on "minutes label is not $n"; }
pane_is() { [ "$("${T[@]}" display -p -t v "$1")" = "$2" ]; }

# Starts velk in the pane; the pane then reports "velk-status N" and keeps the
# terminal's settings in stty.txt. $PEER (a STAT line) starts a POP3 peer.
start() {
    local cols=${COLS_:-80} rows=${ROWS_:-24}
    cat > "$DIR/run.sh" <<EOF
#!/bin/bash
cd "$DIR"
trap ':' INT QUIT
sh -c 'echo \$\$ > velk.pid; exec "\$@"' sh $NETNS sh -c '
    ip link set lo up
    if [ -n "\$PEER" ]; then
        python3 "$HERE/pop3_peer.py" peer.ready "\$PEER" &
        for i in \$(seq $((WAIT * 20))); do [ -e peer.ready ] && break; sleep 0.05; done
    fi
    exec env -u DISPLAY LANG=C.UTF-8 ALSA_CONFIG_PATH=/dev/null \${VTERM:+TERM=\$VTERM} "\$@"' sh "$VELK" "\$@"
echo "velk-status \$?"
stty -a > stty.txt
sleep 60
EOF
    "${T[@]}" new-session -d -s v -x "$cols" -y "$rows" -e "PEER=${PEER:-}" -e "VTERM=${VTERM:-}" \
        "bash $DIR/run.sh $*"
}
velk_pid() { cat "$DIR/velk.pid"; }
open_dialog() { start "$@"; wait_for "Ondrel v1.2"; wait_for "QueryCursor"; }
finish() { keys C-c; wait_for "velk-status 130"; }

# --- the cases: each case_NAME() is the ctest tty.NAME ---

case_controls_visible() {
    open_dialog
    local t
    for t in "POP Server" "POP UserID" "PassWord" "pop.example.com" "myid" "********" "Time" \
        "velk 1.2 - POP3 mail watcher" "checks your mail" "1             12" "Ok" "Cancel" \
        "[x] MsgBox Notification" "[x] AutoExit" "[x] Notify New Only" "[ ] Error Notification" \
        "[ ] Quiet" "[ ] Port 109" "[ ] Alt Pointers" "[x] QueryCursor" "Default" "Alternate"; do
        shows "$t"
    done
    shows_minutes 1
    hides "password"
    finish
}

case_ok_placeholders() {
    open_dialog
    keys Enter
    expect_ini "$(record pop.example.com myid password DEFAULTS 0)"
    wait_for "velk: watching myid@pop.example.com every 1 min"
    finish
}

case_slider_end() {
    open_dialog
    keys End
    shows_minutes 12
    keys Left
    shows_minutes 11
    keys Right Enter
    expect_ini "$(record pop.example.com myid password DEFAULTS 11)"
    finish
}

case_server_typed() {
    open_dialog
    keys Tab Tab
    type_text "mail.test"
    shows "POP Server  mail.test "
    hides "pop.example.com"
    keys Enter
    expect_ini "$(record mail.test myid password DEFAULTS 0)"
    finish
}

case_entry_editing() {
    # Home, Delete, typing, End, Backspace in the user field; Shift+Tab back to it.
    open_dialog
    keys Tab Tab Tab Tab BTab
    keys Home Delete
    type_text "n"
    keys End BSpace
    type_text "X"
    shows "POP UserID  nyiX "
    keys Enter
    expect_ini "$(record pop.example.com nyiX password DEFAULTS 0)"
    finish
}

case_quiet_port109() {
    open_dialog
    keys Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Space Tab Space
    shows "[x] Quiet"
    shows "[x] Port 109"
    keys Enter
    expect_ini "$(record pop.example.com myid password "DEFAULTS|QUIET|PORT109" 0)"
    finish
}

case_port109_unchecked() {
    write_ini mail.test me pw "DEFAULTS|PORT109" 3
    open_dialog
    shows "[x] Port 109"
    keys Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Space
    shows "[ ] Port 109"
    keys Enter
    expect_ini "$(record mail.test me pw DEFAULTS 3)"
    finish
}

case_password_hidden() {
    write_ini mail.test me hunter2 DEFAULTS 0
    open_dialog
    shows "PassWord  ******* "
    hides "hunter2"
    keys Tab Tab Tab Tab
    type_text "s3cret"
    shows "PassWord  ****** "
    hides "s3cret"
    keys Enter
    expect_ini "$(record mail.test me s3cret DEFAULTS 0)"
    finish
}

case_escape_exits() {
    write_ini mail.test me pw DEFAULTS 5
    local before
    before=$(hex < "$DIR/velk.ini")
    open_dialog
    keys Tab Tab
    type_text "changed"
    keys Escape
    wait_for "Exiting..."
    keys Enter
    wait_for "velk-status 0"
    until_ok '[ -s "$DIR/stty.txt" ]' || failed_on "no stty.txt"
    [ "$(hex < "$DIR/velk.ini")" = "$before" ] || fail "velk.ini changed"
    [ "$(ls "$DIR")" = "$(printf 'run.sh\nstty.txt\nvelk.ini\nvelk.pid')" ] || fail "left files: $(ls "$DIR")"
}

case_alt_c_cancels() {
    open_dialog
    keys M-c
    wait_for "Exiting..."
    keys Space
    wait_for "velk-status 0"
    [ ! -e "$DIR/velk.ini" ] || fail "velk.ini written"
}

case_new_mail_box() {
    write_ini 127.0.0.1 me pw DEFAULTS 0
    PEER='+OK 2 320' start /n
    wait_for "You have New Mail!!"
    shows "+OK 2 320"
    sleep 1.5  # the box waits for a key: still there a while later
    shows "You have New Mail!!"
    keys Enter
    wait_for "velk: watching me@127.0.0.1 every 1 min - Ctrl-C to stop"
    hides "You have New Mail!!"
    # Polling is on the normal screen; the pointer's image goes after its 5 s.
    until_ok "pane_is '#{alternate_on}' 0" || failed_on "alternate screen while polling"
    hides "▀"
    hides "▄"
    finish
}

case_no_server_status() {
    # No server set: the terminal's quiet line says so (the checks go on and
    # fail as for a name that does not resolve).
    write_ini "" me pw DEFAULTS 0
    start /n
    # (the query pointer may stand over the end of the line a moment)
    wait_for "velk: no server set: start velk without /n to set one - Ctrl-C"
    finish
}

case_server_text_visible() {
    # A STAT line with escape sequences (title, clear screen) and a C1 CSI; velk keeps
    # 29 characters of it.
    write_ini 127.0.0.1 me pw DEFAULTS 0
    PEER='+OK 2 320 \x1b]2;owned\x07\x1b[2J\xc2\x9b1m' start /n
    wait_for "You have New Mail!!"
    shows '+OK 2 320 \x1b]2;owned\x07\x1b[2J\xc2\x9b1m'
    [ "$("${T[@]}" display -p -t v '#{pane_title}')" != owned ] || fail "the server set the title"
    keys Enter
    finish
}

signal_case() {
    local how=$1 status=$2
    open_dialog
    case $how in C-*) keys "$how" ;; *) kill "-$how" "$(velk_pid)" ;; esac
    wait_for "velk-status $status"
    hides "Ondrel v1.2"
    until_ok "pane_is '#{alternate_on} #{cursor_flag}' '0 1'" || failed_on "alternate screen or hidden cursor after $how"
    until_ok '[ -s "$DIR/stty.txt" ]' || failed_on "no stty.txt"
    grep -qE '(^| )echo( |$)' "$DIR/stty.txt" || fail "no echo after $how"
    grep -qE '(^| )icanon( |$)' "$DIR/stty.txt" || fail "no icanon after $how"
}
case_ctrl_c() { signal_case C-c 130; }
case_sigterm() { signal_case TERM 143; }
case_sighup() { signal_case HUP 129; }
case_ctrl_backslash() { signal_case 'C-\' 131; }
case_sigusr1() { signal_case USR1 138; }
case_sigusr2() { signal_case USR2 140; }
case_sigalrm() { signal_case ALRM 142; }

case_ctrl_c_in_box() {
    write_ini 127.0.0.1 me pw DEFAULTS 0
    PEER='+OK 1 10' start /n
    wait_for "You have New Mail!!"
    finish
    until_ok "pane_is '#{alternate_on}' 0" || failed_on "alternate screen after Ctrl-C"
    [ "$(hex < "$DIR/velk.ini")" = "$(record 127.0.0.1 me pw DEFAULTS 0)" ] || fail "velk.ini not whole"
}

case_small_terminal() {
    COLS_=60 ROWS_=20 start
    wait_for "need a terminal of 74x23; this one is 60x20"
    "${T[@]}" resize-window -t v -x 80 -y 24
    wait_for "Ondrel v1.2"
    wait_for "QueryCursor"
    finish
}

case_unknown_terminal() {
    VTERM=no-such-terminal start
    wait_for "velk-status 1"
}

# Row and column (1-based) where the screen first shows $1.
locate() {
    local line
    line=$(screen | grep -nF -- "$1" | head -1)
    row=${line%%:*}
    line=${line#*:}
    line=${line%%"$1"*}
    col=$(( ${#line} + 1 ))
}

# An xterm mouse report: ESC [ M, then button, column and row, each plus 32.
mouse_report() { printf '\033[M%b%b%b' "\\x$(printf %x $((32 + $1)))" "\\x$(printf %x $((32 + $3)))" \
    "\\x$(printf %x $((32 + $2)))"; }
click() {
    "${T[@]}" send-keys -t v -l "$(mouse_report 0 "$1" "$2")"
    "${T[@]}" send-keys -t v -l "$(mouse_report 3 "$1" "$2")"
}

case_mouse() {
    # Clicks on "Quiet", on the slider's right end, then on OK.
    open_dialog
    locate "Quiet"
    click "$row" "$col"
    shows "[x] Quiet"
    locate "Time"
    click "$row" $((col + 23))  # "Time" starts 23 columns before its end
    shows_minutes 12
    locate " Ok "
    click "$row" $((col + 2))
    expect_ini "$(record pop.example.com myid password "DEFAULTS|QUIET" 11)"
    finish
}

case_entry_refuses_separator() {
    # "|" separates the settings file's fields: typed into the password, it is refused.
    open_dialog
    keys Tab Tab Tab Tab
    type_text "pa|ss"
    keys Enter
    expect_ini "$(record pop.example.com myid pass DEFAULTS 0)"
    finish
}

# A signal while the new-mail pointer is drawn between checks: velk ends and
# the pointer's cells are blank. With BOX=1 the new-mail box is up too: the
# pointer was drawn on the normal screen before the box took the alternate
# one, and neither screen keeps it.
pointer_signal_case() {
    local how=$1 status=$2
    if [ "${BOX:-}" = 1 ]; then
        write_ini 127.0.0.1 me pw DEFAULTS 0
        PEER='+OK 2 320' start /n
        wait_for "You have New Mail!!"
    else
        write_ini 127.0.0.1 me pw "AUTOEXIT|NEWONLY|QUERYCURSOR" 0  # no box: the pointer is held on the normal screen
        PEER='+OK 2 320' start /n
        wait_for "velk: watching me@127.0.0.1"
        wait_for "▀"
    fi
    case $how in C-*) keys "$how" ;; *) kill "-$how" "$(velk_pid)" ;; esac
    wait_for "velk-status $status"
    until_ok "pane_is '#{alternate_on}' 0" || failed_on "alternate screen after $how"
    ! screen | grep -q '[▀▄]' || { fail "the pointer is left on the screen after $how"; screen; }
}
case_pointer_ctrl_c() { pointer_signal_case C-c 130; }
case_pointer_sigterm() { pointer_signal_case TERM 143; }
case_pointer_sighup() { pointer_signal_case HUP 129; }
case_pointer_ctrl_backslash() { pointer_signal_case 'C-\' 131; }
case_pointer_sigusr1() { pointer_signal_case USR1 138; }
case_pointer_ctrl_c_in_box() { BOX=1 pointer_signal_case C-c 130; }
case_pointer_sigterm_in_box() { BOX=1 pointer_signal_case TERM 143; }

"case_$CASE"
exit $FAILED
