#!/usr/bin/env bash
# The desktop screen, driven as a person would: each case runs in
# namespaces of its own (a user namespace, a network, a mount and a process
# namespace) with its own Xvfb display (and, for the "wm_" cases, openbox);
# velk polls a scripted POP3 peer on the case's own loopback, xdotool types
# and clicks, and the settings file is checked byte by byte.
# Usage: x11_test.sh VELK XTOOL CASE [ARG...]   (exit 77: cannot run here)
# Each case_NAME() below is the ctest x11.NAME (CMakeLists.txt reads them);
# many_pointers takes a screen and runs once per screen.
set -u
unset CDPATH
VELK=$(readlink -f "$1")
XTOOL=$(readlink -f "$2")
CASE=$3
HERE=$(dirname "$(readlink -f "$0")")
SRC=$(dirname "$(dirname "$HERE")")

for tool in Xvfb xdotool xwininfo xprop convert python3; do
    command -v "$tool" >/dev/null || { echo "no $tool"; exit 77; }
done
[ -e "$(dirname "$VELK")/velk-x11.so" ] || { echo "velk was built without its desktop screen"; exit 77; }

# A display's socket is a file in /tmp/.X11-unix, shared by every network
# namespace on the machine, while Xvfb -displayfd only checks the socket of
# its own network namespace before it takes a number (and replaces the file).
# An Xvfb in another namespace (another test's, another user's) could so
# take the file of this case's display, and velk would open that server
# instead. Each case therefore gets a /tmp/.X11-unix of its own (a mount
# namespace), a network of its own (for velk's POP3 peer and for the
# display's abstract socket), and a process namespace whose end ends every
# process the case started, also when ctest kills it.
if [ -z "${X11_TEST_PRIVATE:-}" ]; then
    NS=(unshare -rnm --propagation unchanged --pid --fork --kill-child --mount-proc)
    NS_ERR=$("${NS[@]}" true 2>&1) || {
        echo "no user namespace for the case's own network and display (unshare -rnm --pid: ${NS_ERR#unshare: })$(
            [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null && echo "; a plain network namespace (unshare -n) would work as root")"
        exit 77
    }
    # The folder every X server makes (mode 1777) when it is not there; here
    # it is only the mount point of the case's own.
    [ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix 2>/dev/null || [ -d /tmp/.X11-unix ] ||
        { echo "no /tmp/.X11-unix and cannot make it"; exit 77; }
    X11_TEST_PRIVATE=1 exec "${NS[@]}" "$BASH" "$0" "$@"
fi
MOUNT_ERR=$(mount -t tmpfs -o mode=1777 x11-test /tmp/.X11-unix 2>&1) ||
    { echo "cannot give the case its own /tmp/.X11-unix (mount: ${MOUNT_ERR#mount: })"; exit 77; }
# As root of its namespace, Xvfb compiles its keymap into /var/lib/xkb: a
# folder of the case's own, writable, shared with no other Xvfb.
if [ -d /var/lib/xkb ]; then
    MOUNT_ERR=$(mount -t tmpfs x11-test-xkb /var/lib/xkb 2>&1) ||
        { echo "cannot give the case its own /var/lib/xkb (mount: ${MOUNT_ERR#mount: })"; exit 77; }
fi
ip link set lo up || { echo "cannot bring up the case's loopback"; exit 77; }

# Under the sanitizers: the font library's caches are not velk's leaks.
export LSAN_OPTIONS="suppressions=$HERE/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

DIR=$(mktemp -d)
XPID= WMPID= VPID= HELPERS=()
cleanup() {
    for p in $VPID "${HELPERS[@]}" $WMPID $XPID; do kill -9 "$p" 2>/dev/null; done
    wait 2>/dev/null
    [ -n "${KEEP:-}" ] && cp -r "$DIR" /tmp/x11-keep; rm -rf "$DIR"
}
trap cleanup EXIT
WAIT=20  # seconds: the longest wait for what a case expects, unless it says
. "$HERE/../lib/screen_cases.sh"

start_x() {
    Xvfb -displayfd 3 -screen 0 "${1:-1024x768}x24" -noreset -nolisten tcp 3>"$DIR/display" 2>"$DIR/xvfb.log" &
    XPID=$!
    # Xvfb writes its display number once it takes connections.
    until_ok '[ -s "$DIR/display" ] || ! kill -0 $XPID' 60
    if [ ! -s "$DIR/display" ]; then
        kill -0 $XPID 2>/dev/null && { fail "Xvfb gave no display number in 60 s"; exit 1; }
        echo "Xvfb did not start:"; cat "$DIR/xvfb.log"; exit 77
    fi
    export DISPLAY=":$(head -n1 "$DIR/display")"
    until_ok 'xwininfo -root' || { fail "Xvfb does not answer on $DISPLAY"; exit 1; }
}

# A window manager: openbox unless named (fluxbox, xfwm4), with its settings
# in $DIR; ready once it has taken on a window.
start_wm() {
    local wm=${1:-openbox}
    command -v "$wm" >/dev/null || { echo "no $wm"; exit 77; }
    case $wm in
    openbox) HOME=$DIR openbox --sm-disable >/dev/null 2>&1 & ;;
    fluxbox) HOME=$DIR fluxbox -no-slit -no-toolbar >/dev/null 2>&1 & ;;
    xfwm4)
        # Its settings come through a session bus: a private one.
        command -v dbus-daemon >/dev/null || { echo "no dbus-daemon for xfwm4"; exit 77; }
        dbus-daemon --session --fork --print-address=1 --print-pid=3 >"$DIR/bus" 3>"$DIR/bus.pid" ||
            { echo "no session bus for xfwm4"; exit 77; }
        HELPERS+=("$(cat "$DIR/bus.pid")")
        HOME=$DIR XDG_CONFIG_HOME=$DIR/config NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS=$(cat "$DIR/bus") \
            xfwm4 --compositor=off --sm-client-disable >/dev/null 2>&1 & ;;
    *) echo "no such window manager in the tests: $wm"; exit 77 ;;
    esac
    WMPID=$!
    "$XTOOL" managed | grep -q ready || fail "$wm did not start"
}

# Starts velk in the background; $PEER (a STAT line) starts a POP3 peer
# beside it. velk's own pid is $VPID; its status goes to $DIR/status.
# Each velk of a case gets a peer of its own, or none: one an earlier velk
# of the case had is ended first (they share the case's network).
PEERPID=
start_velk() {
    rm -f "$DIR/velk.pid" "$DIR/status" "$DIR/peer.ready"
    if [ -n "$PEERPID" ]; then
        kill -9 "$PEERPID" 2>/dev/null
        wait "$PEERPID" 2>/dev/null
        PEERPID=
    fi
    if [ -n "$PEER" ]; then
        (cd "$DIR" && exec python3 "$HERE/../tty/pop3_peer.py" peer.ready "$PEER") >"$DIR/peer.log" 2>&1 &
        PEERPID=$!
        HELPERS+=($!)
        until_ok '[ -e "$DIR/peer.ready" ]' || { fail "the POP3 peer did not start: $(cat "$DIR/peer.log")"; return 1; }
    fi
    (cd "$DIR" && sh -c 'echo $$ > velk.pid; exec env ALSA_CONFIG_PATH=/dev/null "$@"' sh "$VELK" "$@" \
        >"$DIR/out" 2>"$DIR/err"
     echo $? > "$DIR/status") &
    HELPERS+=($!)
    until_ok '[ -s "$DIR/velk.pid" ]' || { fail "velk did not start"; return 1; }
    VPID=$(cat "$DIR/velk.pid")
}
PEER=${PEER:-}
export PEER
FAKETIME_LIB=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
expect_exit() {
    until_ok '[ -s "$DIR/status" ]' 20 || { fail "velk did not end"; return; }
    local got
    got=$(cat "$DIR/status")
    [ "$got" = "$1" ] || fail "status $got, not $1; stderr: $(cat "$DIR/err")"
    rm -f "$DIR/status"  # the next velk of the case writes its own
    VPID=
}

# The window of velk with that title whose size is (or is not) the dialog's,
# once it carries its frame hints. (Boxes are narrower than 400 pixels at 96
# dpi, the dialog wider; $XDPI is the screen's Xft.dpi.)
XDPI=96
dialog_win() { xdotool search --onlyvisible --name '^Ondrel v1\.2$' 2>/dev/null | while read -r w; do
    [ "$(geom "$w" w)" -gt $((400 * XDPI / 96)) ] && framed "$w" && echo "$w"; done | head -n1; }
box_win() { xdotool search --onlyvisible --name '^Ondrel v1\.[02]$' 2>/dev/null | while read -r w; do
    [ "$(geom "$w" w)" -le $((400 * XDPI / 96)) ] && framed "$w" && echo "$w"; done | head -n1; }
framed() { xprop -id "$1" _MOTIF_WM_HINTS 2>/dev/null | grep -q =; }
geom() {
    xwininfo -id "$1" | awk -v k="$2" '
        /Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
        /Width:/ { w = $NF } /Height:/ { h = $NF }
        END { print (k == "x" ? x : k == "y" ? y : k == "w" ? w : h) }'
}
velk_ended() { [ -s "$DIR/status" ] && echo " (velk ended with status $(cat "$DIR/status"))"; }
# velk's windows as the server has them: id, map state, size, title.
velk_windows() {
    local w
    for w in $(xdotool search --name '^Ondrel' 2>/dev/null); do
        printf '%s %s; ' "$w" "$(xwininfo -id "$w" | awk '/Map State:|Width:|Height:/ { printf "%s ", $NF }
            /xwininfo: Window id:/ { sub(/.*id: [^ ]* /, ""); t = $0 } END { printf "%s", t }')"
    done
}
wait_dialog() {
    # The window found is the one used.
    until_ok 'DLG=$(dialog_win); [ -n "$DLG" ] || [ -s "$DIR/status" ]' 30
    [ -n "$DLG" ] || { fail "no dialog window$(velk_ended); windows: $(velk_windows)"; cat "$DIR/err"; return 1; }
    # A window manager gives it the focus; without one nothing does.
    if [ "${WM:-}" = 1 ]; then
        until_ok '[ "$(xdotool getwindowfocus)" = "$DLG" ]' 5 || xdotool windowfocus --sync "$DLG"
    else
        xdotool windowfocus --sync "$DLG"
    fi
    DX=$(geom "$DLG" x) DY=$(geom "$DLG" y) DW=$(geom "$DLG" w) DH=$(geom "$DLG" h)
}
wait_box() {
    until_ok 'BOX=$(box_win); [ -n "$BOX" ] || [ -s "$DIR/status" ]' 30
    [ -n "$BOX" ] || { fail "no box window$(velk_ended); windows: $(velk_windows)"; cat "$DIR/err"; return 1; }
}
keys() { xdotool key --delay 30 "$@"; }
type_text() { xdotool type --delay 30 -- "$1"; }
pixel() { convert "$DIR/dialog.png" -format "%[pixel:p{$1,$2}]" info:; }
# Clicks the centre of a template rectangle: x y cx cy in dialog units, origin lower left.
click_units() {
    local x=$(( DX + ($1 * 2 + $3) * DW / 588 )) y=$(( DY + ((182 - $2) * 2 - $4) * DH / 364 ))
    xdotool mousemove --sync "$x" "$y" click "${5:-1}"
}
# The text of box $BOX, selected and copied as a user would, read back.
box_text() {
    [ "${WM:-}" = 1 ] && until_ok 'xprop -id $BOX _NET_FRAME_EXTENTS | grep -q =' 5
    local x y
    x=$(geom "$BOX" x) y=$(geom "$BOX" y)
    xdotool mousemove --sync $((x + 90 * XDPI / 96)) $((y + 20 * XDPI / 96)) click 1
    keys ctrl+a ctrl+c
    WANT=$1
    until_ok '[ "$("$XTOOL" get CLIPBOARD)" = "$WANT" ]' 5 || fail "box text: '$("$XTOOL" get CLIPBOARD)', not '$WANT'"
}
# The "Exiting..." box after Cancel: dismissed with Enter; velk ends with 0 and saves nothing.
expect_cancelled() {
    wait_box || return
    box_text "Exiting..."
    keys Return
    expect_exit 0
    [ "$(hex < "$DIR/velk.ini")" = "$(record mail.test me pw DEFAULTS 0)" ] || fail "velk.ini changed on Cancel"
}
# With $SHOTS set (scripts/screenshots.sh), the window as it is now, frame
# included, goes to $SHOTS/NAME.png.
shot() {
    [ -n "${SHOTS:-}" ] || return 0
    local w=$2 parent root
    root=$(xwininfo -root | awk '/Window id:/ { print $4 }')
    for _ in 1 2 3 4; do  # up to the window manager's frame
        parent=$(xwininfo -tree -id "$w" | awk '/Parent window id:/ { print $4 }')
        [ -z "$parent" ] || [ "$((parent))" = "$((root))" ] && break
        w=$parent
    done
    sleep 0.5  # the frame's last paint: nothing to wait for
    until_ok "xwd -silent -id $w | convert xwd:- '$SHOTS/$1.png'" 5 || fail "no screenshot $1"
}
# The child of $1 that runs velk-pointer (beside velk), if any.
pointer_helper() {
    local c
    for c in $(pgrep -P "$1"); do
        [ "$(readlink "/proc/$c/exe")" = "$(dirname "$VELK")/velk-pointer" ] && { echo "$c"; return 0; }
    done
    return 1
}
pointer_win() { xwininfo -root -tree | awk '/"velk-pointer"/ { print $1 }' | head -n1; }

# --- the cases: each case_NAME() is the ctest x11.NAME ---

case_no_display() {
    (cd "$DIR" && env -u DISPLAY VELK_UI=x11 ALSA_CONFIG_PATH=/dev/null "$VELK" /n) >"$DIR/out" 2>"$DIR/err"
    local s=$?
    [ $s = 1 ] || fail "status $s"
    [ "$(cat "$DIR/err")" = "$(printf 'velk: cannot open display ""\nvelk: tone 60 Hz 100 ms')" ] ||
        fail "stderr: $(cat "$DIR/err")"
}

case_refused_display() {
    (cd "$DIR" && DISPLAY=$':97 \x1b' VELK_UI=x11 ALSA_CONFIG_PATH=/dev/null "$VELK" /n) >"$DIR/out" 2>"$DIR/err"
    local s=$?
    [ $s = 1 ] || fail "status $s"
    grep -qxF 'velk: cannot open display ":97 \x1b"' "$DIR/err" || fail "stderr: $(cat "$DIR/err")"
    grep -qxF 'velk: tone 60 Hz 100 ms' "$DIR/err" || fail "no 60 Hz tone"
}

case_default_without_display() {
    # No VELK_UI, a display that does not open, no terminal: the log screen.
    (cd "$DIR" && env -u VELK_UI DISPLAY=:97 ALSA_CONFIG_PATH=/dev/null "$VELK" </dev/null) >"$DIR/out" 2>"$DIR/err"
    local s=$?
    [ $s = 1 ] || fail "status $s"
    grep -qF 'velk: box "Ondrel v1.0" 0x4040: Unable to open Dialog resource' "$DIR/err" ||
        fail "stderr: $(cat "$DIR/err")"
}

case_silent_display() {
    # A display that takes the connection and never answers (a hung ssh
    # forwarding): velk gives up on it after a few seconds. Asked for, x11
    # ends with status 1 and the low tone; by default velk goes on without
    # it (here, with no terminal, on the log screen), for /? too.
    # Rows: VELK_UI|arguments|status|a line of stderr.
    local rows=(
        'x11||1|velk: the display "127.0.0.1:97" does not answer'
        '||1|velk: box "Ondrel v1.0" 0x4040: Unable to open Dialog resource'
        '|/?|0|velk: box "Ondrel v1.0" 0x4000: Usage: VELK [/n]\n  A Post Office Protocol mail checker that\n  will inform you of mail when it arrives.\n  /n suppresses the query box asking for\n  details about the POP server.\n'
    )
    local row ui args want_status want s
    for row in "${rows[@]}"; do
        IFS='|' read -r ui args want_status want <<<"$row"
        rm -f "$DIR/listening"
        # The listener accepts on display 97's port (6097) and never writes.
        (cd "$DIR" && timeout 25 unshare -rn sh -c '
            ip link set lo up
            setpriv --pdeathsig KILL python3 -c "
import socket
s = socket.socket(); s.bind((\"127.0.0.1\", 6097)); s.listen(8)
open(\"listening\", \"w\").close()
held = []
while True: held.append(s.accept()[0])" &
            for i in $(seq 200); do [ -e listening ] && break; sleep 0.05; done
            exec env -u VELK_UI ${0:+VELK_UI=$0} DISPLAY=127.0.0.1:97 ALSA_CONFIG_PATH=/dev/null "$@" </dev/null' \
            "$ui" "$VELK" ${args:+"$args"}) >"$DIR/out" 2>"$DIR/err"
        s=$?
        [ $s = 124 ] && { fail "$row: velk still waits for the display after 25 s"; continue; }
        [ "$s" = "$want_status" ] || fail "$row: status $s; stderr: $(cat "$DIR/err")"
        grep -qxF -- "$want" "$DIR/err" || fail "$row: stderr: $(cat "$DIR/err")"
        [ "$ui" != x11 ] || grep -qxF 'velk: tone 60 Hz 100 ms' "$DIR/err" || fail "$row: no 60 Hz tone"
    done
}

case_default_with_display() {
    start_x
    write_ini mail.test me pw DEFAULTS 0
    unset VELK_UI
    start_velk </dev/null
    wait_dialog || return
    keys Escape
    expect_cancelled
}

case_clicks() {
    # Every check box, the slider's right end and the entry fields, clicked
    # where the template puts them; then OK.
    start_x
    write_ini mail.test me pw DEFAULTS 0
    VELK_UI=x11 start_velk
    wait_dialog || return
    # The entry fields' white is inside their template rectangles, the
    # dialog's grey a few units above them.
    xwd -root -silent | convert xwd:- "$DIR/dialog.png"
    local field px
    for field in "91 166 110 8" "91 151 110 8" "91 136 110 8"; do
        read -r fx fy fcx fcy <<<"$field"
        px=$(pixel $((DX + (fx + 2) * DW / 294)) $((DY + (182 - fy - fcy + 1) * DH / 182)))
        [ "$px" = white ] || [ "$px" = "srgb(255,255,255)" ] || fail "field at $field: inside is $px"
        px=$(pixel $((DX + (fx + 2) * DW / 294)) $((DY + (182 - fy - fcy - 3) * DH / 182)))
        [ "$px" != white ] && [ "$px" != "srgb(255,255,255)" ] || fail "field at $field: white above it"
    done
    local box
    for box in "9 53 100 10" "9 38 76 10" "9 23 80 10" "9 8 86 10" "113 53 46 10" "113 38 50 10" \
        "113 23 64 10" "113 8 75 10"; do
        # shellcheck disable=SC2086
        click_units $box
    done
    xdotool mousemove --sync $(( DX + (78 + 63) * DW / 294 - 2 )) $(( DY + (182 - 87 - 6) * DH / 182 )) click 1
    click_units 91 166 110 8
    keys ctrl+a BackSpace
    type_text "srv"
    click_units 91 136 110 8
    keys ctrl+a BackSpace
    type_text "new"
    click_units 227 150 54 20
    expect_ini "$(record srv me new "ERRORS|QUIET|PORT109|ALTPOINT" 11)"
}

# Keyboard rows: the keys after the dialog opens, then the settings file.
kb_case() {
    start_x ${SCREEN:-}
    [ "$XDPI" = 96 ] || echo "Xft.dpi: $XDPI" | xrdb -merge
    [ "${WM:-}" = 1 ] && start_wm
    write_ini mail.test me pw DEFAULTS 0
    VELK_UI=x11 start_velk
    wait_dialog || return
    "$@"
}
case_tab_typing() { kb_case tab_typing; }
tab_typing() {
    keys Tab Tab
    type_text "pop.test"
    keys Tab
    type_text "ann"
    keys Tab
    type_text "p@ss w&rd"
    keys Return
    expect_ini "$(record pop.test ann 'p@ss w&rd' DEFAULTS 0)"
}
case_wm_tab_typing() { WM=1 kb_case tab_typing; }
case_shift_tab() {
    kb_case eval 'keys shift+Tab space Tab space; keys shift+Tab shift+Tab shift+Tab; keys Return
        expect_ini "$(record mail.test me pw "MSGBOX|AUTOEXIT|NEWONLY" 0)"'
}
case_space_toggles() {
    kb_case eval 'keys Tab Tab Tab Tab Tab Tab space Tab space Tab Tab Tab space Tab space; keys Return
        expect_ini "$(record mail.test me pw "NEWONLY|QUIET|PORT109|QUERYCURSOR" 0)"'
}
case_slider_keys() {
    kb_case eval 'keys End Left Left; keys Return; expect_ini "$(record mail.test me pw DEFAULTS 9)"'
}
case_separator_refused() {
    kb_case eval 'keys Tab Tab Tab Tab; type_text "a|b|"; keys Return; expect_ini "$(record mail.test me ab DEFAULTS 0)"'
}
case_paste() {
    # The server name pasted with the middle button; "|" does not come in.
    start_x
    write_ini mail.test me pw DEFAULTS 0
    "$XTOOL" own PRIMARY 'pa|ste.test' >"$DIR/own" &
    HELPERS+=($!)
    until_ok 'grep -q ready "$DIR/own"'
    VELK_UI=x11 start_velk
    wait_dialog || return
    click_units 91 166 110 8
    keys ctrl+a BackSpace
    click_units 91 166 110 8 2
    keys Return
    expect_ini "$(record paste.test me pw DEFAULTS 0)"
}
case_helper_forgets_entries() {
    # A password typed in part and pasted in part, then OK: the pointer
    # helper forked for the next check holds none of it anywhere in its
    # memory (every writable mapping, read through /proc/PID/mem). The
    # pointers program runs velk's dialog and then holds a pointer for a
    # minute, so the helper is there to be read.
    local prog
    prog=$(dirname "$VELK")/pointers
    [ -x "$prog" ] || { echo "no pointers program beside velk"; exit 77; }
    start_x
    "$XTOOL" own PRIMARY 'Pa5te-Qz81' >"$DIR/own" &
    HELPERS+=($!)
    until_ok 'grep -q ready "$DIR/own"'
    (cd "$DIR" && VELK_UI=x11 ALSA_CONFIG_PATH=/dev/null exec "$prog" dialog pass) \
        >"$DIR/out" 2>"$DIR/err" &
    VPID=$!
    wait_dialog || return
    click_units 91 136 110 8
    keys ctrl+a BackSpace
    type_text "Typ3d-Wx47"
    click_units 91 136 110 8 2
    keys Return
    until_ok 'grep -q held "$DIR/out"' || { fail "$(cat "$DIR/out" "$DIR/err")"; return; }
    [ "$(cat "$DIR/pass")" = Typ3d-Wx47Pa5te-Qz81 ] || fail "the password is '$(cat "$DIR/pass")'"
    # Once it runs velk-pointer: a fresh image, not a copy of the program.
    local helper=
    until_ok 'helper=$(pointer_helper "$VPID")' || { fail "no velk-pointer process: $(ps --ppid "$VPID" -o pid= -o args=)"; return; }
    HELPERS+=("$helper")
    local found
    # Read in pieces; the sanitizers' shadow (terabytes reserved, never
    # written by velk) is left out.
    found=$(python3 - "$helper" Typ3d-Wx47Pa5te-Qz81 Typ3d-Wx47 Pa5te-Qz81 <<'EOF'
import sys
pid, needles = sys.argv[1], [n.encode() for n in sys.argv[2:]]
PIECE, LARGEST = 1 << 20, 1 << 32
keep = max(len(n) for n in needles) - 1
read = 0
with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/mem", "rb", 0) as mem:
    for line in maps:
        f = line.split()
        lo, hi = (int(x, 16) for x in f[0].split("-"))
        if "w" not in f[1] or hi - lo > LARGEST:
            continue
        tail = b""
        for at in range(lo, hi, PIECE):
            try:
                mem.seek(at)
                piece = mem.read(min(PIECE, hi - at))
            except OSError:
                break
            read += len(piece)
            data = tail + piece
            for n in needles:
                i = data.find(n)
                while i >= 0:
                    print(f"{n.decode()} at {at - len(tail) + i:#x} in {line.strip()}")
                    i = data.find(n, i + 1)
            tail = data[-keep:]
if read == 0:
    print("nothing of its memory could be read")
EOF
) || fail "its memory could not be searched"
    [ -z "$found" ] || fail "the helper holds the entries: $found"
}

case_space_on_ok() { kb_case eval 'keys Tab space; expect_ini "$(record mail.test me pw DEFAULTS 0)"'; }
case_alt_o() { kb_case eval 'keys Tab Tab; type_text "x"; keys alt+o; expect_ini "$(record x me pw DEFAULTS 0)"'; }
case_enter_on_ok_slider() { kb_case eval 'keys Right Tab Return; expect_ini "$(record mail.test me pw DEFAULTS 1)"'; }
case_escape() { kb_case eval 'keys Right Tab Tab; type_text "x"; keys Escape; expect_cancelled'; }
case_alt_c() { kb_case eval 'keys alt+c; expect_cancelled'; }
case_enter_on_cancel() { kb_case eval 'keys Tab Tab Tab Tab Tab; keys Return; expect_cancelled'; }
case_wm_exiting_focused() {
    # A box that answers the user (Cancel) has the keyboard at once.
    WM=1 kb_case eval 'keys Escape; wait_box || return
    until_ok "[ \"\$(xdotool getwindowfocus)\" = $BOX ]" 5 || fail "the Exiting box has no focus"
    keys Return; expect_exit 0'
}
case_wm_close() { WM=1 kb_case eval '"$XTOOL" close "$DLG"; expect_cancelled'; }
case_wm_frame() {
    # openbox reads the hints: a title bar, no resizing, no maximising (it
    # keeps minimising as a policy of its own: its button goes, the action
    # stays); the window is centred on the screen and named velk.
    WM=1 kb_case eval '
    until_ok "xprop -id $DLG _NET_FRAME_EXTENTS | grep -q =" || fail "no frame"
    local ext; ext=$(xprop -id "$DLG" _NET_FRAME_EXTENTS | sed "s/.*= //; s/,//g")
    read -r left right top bottom <<<"$ext"
    [ "$top" -gt "$bottom" ] || fail "no title bar: $ext"
    local acts; acts=$(xprop -id "$DLG" _NET_WM_ALLOWED_ACTIONS)
    for a in RESIZE MAXIMIZE_HORZ MAXIMIZE_VERT; do ! grep -q "_NET_WM_ACTION_$a" <<<"$acts" || fail "allows $a: $acts"; done
    grep -q _NET_WM_ACTION_CLOSE <<<"$acts" || fail "cannot close: $acts"
    xprop -id "$DLG" _MOTIF_WM_HINTS | grep -qF "= 0x3, 0x24, 0xa," || fail "hints: $(xprop -id "$DLG" _MOTIF_WM_HINTS)"
    xprop -id "$DLG" WM_CLASS | grep -qF "\"velk\"" || fail "class: $(xprop -id "$DLG" WM_CLASS)"
    xprop -id "$DLG" _NET_WM_ICON | grep -q "Icon (32 x 32)" || fail "no 32x32 icon"
    shot dialog "$DLG"
    local cx=$((DX + DW / 2)) cy=$((DY + DH / 2))
    [ $((cx - 512)) -le 2 ] && [ $((512 - cx)) -le 2 ] || fail "not centred across: $cx"
    [ $((cy - 384 - top / 2)) -le 4 ] && [ $((384 - cy)) -le 4 ] || fail "not centred down: $cy"
    keys alt+c; expect_cancelled'
}

case_wm_dialog_192dpi() {
    # The dialog at Xft.dpi 192 under openbox (the README's picture).
    XDPI=192 SCREEN=2048x1536 WM=1 kb_case eval '
    until_ok "xprop -id $DLG _NET_FRAME_EXTENTS | grep -q =" || fail "no frame"
    [ "$DW" -gt 1000 ] || fail "the dialog is ${DW}x$DH"
    shot dialog-192dpi "$DLG"
    keys alt+c; expect_cancelled'
}

new_mail_box() {
    start_x
    [ "${WM:-}" = 1 ] && start_wm
    write_ini 127.0.0.1 me pw "MSGBOX|AUTOEXIT|NEWONLY" 0  # message box, auto-exit, new only
    xdotool mousemove --sync 40 40  # the held pointer stays clear of the box
    PEER='+OK 2 320 \x1b[2J\x07' VELK_UI=x11 start_velk /n
    wait_box || return
    if [ "${WM:-}" = 1 ]; then
        until_ok 'xprop -id $BOX _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE' 5 || fail "not kept above"
        local top
        top=$(xprop -root _NET_CLIENT_LIST_STACKING | awk '{ print $NF }')
        [ "$((top))" = "$((BOX))" ] || fail "not on top of the stack"
    else
        local last
        # Top first: the held pointer's window may be over it.
        last=$(xwininfo -root -children | awk '/^     0x/ && !/velk-pointer/ { print $1; exit }')
        [ "$((last))" = "$((BOX))" ] || fail "not the topmost window"
    fi
    [ "$("$XTOOL" urgent "$BOX")" = 1 ] || fail "not urgent"
    [ "${WM:-}" = 1 ] && shot new-mail "$BOX"
    box_text "$(printf 'You have New Mail!!\n  +OK 2 320 \\x1b[2J\\x07')"
    keys Return
    until_ok '[ -z "$(box_win)" ]' 5 || fail "OK did not close the box"
    kill -0 "$VPID" 2>/dev/null || fail "velk did not go on polling"
}
case_new_mail_box() { new_mail_box; }
case_wm_new_mail_box() { WM=1 new_mail_box; }

# Typing into another program while a box comes up: every key reaches it,
# and the box stays up until it is clicked and Enter is pressed.
box_focus() {
    start_x
    [ "$1" = none ] || start_wm "$1"
    "$XTOOL" keys 40 40 300 200 >"$DIR/keys" &
    HELPERS+=($!)
    until_ok 'grep -q ready "$DIR/keys"' || { fail "no typing window: $(cat "$DIR/keys")"; return; }
    local kw
    kw=$(xdotool search --onlyvisible --name '^keys$' | head -n1)
    xdotool mousemove --sync 190 140
    if [ "$1" != none ]; then
        # A window manager still starting up takes the window on without
        # focusing it (the focus stays with the pointer, PointerRoot); the
        # focus given here then leaves the window's pointer focus ("focus
        # out") before it comes ("focus in"), all before velk starts.
        until_ok '[ "$(xdotool getwindowfocus)" = "$kw" ]' 5 || xdotool windowfocus --sync "$kw"
        until_ok '[ "$(xdotool getwindowfocus)" = "$kw" ] && [ "$(grep "^focus" "$DIR/keys" | tail -n1)" = "focus in" ]' 5 ||
            fail "the typing window has no focus"
    fi
    # Only what the typing window is told after this is the box's doing.
    local before
    before=$(wc -l <"$DIR/keys")
    write_ini 127.0.0.1 me pw "$2" 0
    VELK_UI=x11 start_velk /n
    # One letter at a time until the box is up, then a word more.
    local text="hello world " typed=() i=0 k
    while [ -z "$(box_win)" ] && [ $i -lt 2000 ]; do
        k=${text:$((i % ${#text})):1}
        [ "$k" = " " ] && k=space
        xdotool key "$k"
        typed+=("$k")
        i=$((i + 1))
    done
    wait_box || return
    [ "$1" = none ] || until_ok 'xprop -id $BOX _NET_FRAME_EXTENTS | grep -q =' 5 || fail "the box has no frame"
    for k in w o r l d; do xdotool key "$k"; typed+=("$k"); done
    local want got
    want=$(printf 'key %s\n' "${typed[@]}")
    until_ok '[ "$(grep "^key" "$DIR/keys")" = "$want" ]' 10 ||
        fail "typed ${#typed[@]} keys, the typing window got $(grep -c "^key" "$DIR/keys"): $(grep "^key" "$DIR/keys" | tr '\n' ' ')"
    tail -n +$((before + 1)) "$DIR/keys" | grep -q "focus out" && fail "the typing window lost the focus"
    [ -n "$(box_win)" ] || fail "the box closed"
    # A click gives the box the focus; Enter closes it.
    local x y
    x=$(geom "$BOX" x) y=$(geom "$BOX" y)
    xdotool mousemove --sync $((x + $(geom "$BOX" w) / 2)) $((y + 10)) click 1
    [ "$1" = none ] || until_ok '[ "$(xdotool getwindowfocus)" = "$BOX" ]' 5 || fail "a click did not give the box the focus"
    keys Return
    until_ok '[ -z "$(box_win)" ]' 5 || fail "Enter did not close the box"
    kill -0 "$VPID" 2>/dev/null || fail "velk did not go on polling"
}
# $1: the window manager (or none), $2: the box, new mail (kept above) or
# an error (STAT refused).
case_box_focus() {
    case $2 in
    mail) PEER='+OK 2 320' box_focus "$1" "MSGBOX|NEWONLY" ;;
    error) PEER='-ERR busy' box_focus "$1" ERRORS ;;
    esac
}

case_held_pointer() {
    # At 96 dpi the image as it is; at 192 each pixel a 2x2 square, the hot
    # spot on the first.
    start_x
    "$XTOOL" clicks 450 350 100 100 >"$DIR/clicks" &
    HELPERS+=($!)
    until_ok 'grep -q ready "$DIR/clicks"'
    local row dpi k presses=0
    for row in "96 1" "192 2"; do
        read -r dpi k <<<"$row"
        echo "Xft.dpi: $dpi" | xrdb -merge
        xdotool mousemove --sync 500 400
        write_ini 127.0.0.1 me pw "AUTOEXIT|NEWONLY" 0  # no box: only the pointer
        PEER='+OK 2 320' VELK_UI=x11 start_velk /n
        until_ok '[ -n "$(pointer_win)" ]' || { fail "$dpi: no pointer"; return; }
        local p side=$((32 * k)) hx=$((3 * k)) hy=$((6 * k))
        p=$(pointer_win)
        # The new-mail pointer's hot spot (3, 25 from the lower left) on the pointer.
        until_ok '[ "$(geom $p x),$(geom $p y)" = "$((500 - hx)),$((400 - hy))" ]' 2 ||
            fail "$dpi: pointer at $(geom "$p" x),$(geom "$p" y)"
        [ "$(geom "$p" w)x$(geom "$p" h)" = "${side}x$side" ] || fail "$dpi: pointer $(geom "$p" w)x$(geom "$p" h)"
        xwd -root -silent | convert xwd:- -crop "${side}x$side+$((500 - hx))+$((400 - hy))" +repage "$DIR/shot.png"
        convert "$SRC/resources/pointer204.xpm" -scale "$((100 * k))%" "$DIR/want.png"
        "$HERE/same_image.py" "$DIR/want.png" "$DIR/shot.png" || fail "$dpi: not the new-mail image"
        # It follows, and clicks go through to the window under it.
        xdotool mousemove --sync 520 420
        until_ok '[ "$(geom $p x),$(geom $p y)" = "$((520 - hx)),$((420 - hy))" ]' 2 ||
            fail "$dpi: did not follow: $(geom "$p" x),$(geom "$p" y)"
        xdotool click 1
        presses=$((presses + 1))
        until_ok '[ "$(grep -c "press 520 420" "$DIR/clicks")" = $presses ]' 5 ||
            fail "$dpi: the click did not reach the window under the pointer"
        # Gone after its five seconds.
        until_ok '[ -z "$(pointer_win)" ]' 15 || fail "$dpi: the pointer stayed"
        kill -9 "$VPID"
        expect_exit 137
    done
}

case_pointer_reaped_under_box() {
    # The new-mail box stays up past the pointer's five seconds: the helper
    # that showed the pointer is reaped when it ends, not left a zombie
    # until the box is dismissed.
    start_x
    write_ini 127.0.0.1 me pw "MSGBOX|AUTOEXIT|NEWONLY" 0
    PEER='+OK 2 320' VELK_UI=x11 start_velk /n
    wait_box || return
    until_ok '[ -n "$(pointer_win)" ]' 5
    until_ok '[ -z "$(pointer_win)" ]' 20 || { fail "the pointer stayed"; return; }
    until_ok '[ -z "$(ps --ppid "$VPID" -o pid= -o stat= | grep " Z")" ]' 10 ||
        fail "a zombie child under the box: $(ps --ppid "$VPID" -o pid= -o stat= -o comm=)"
    [ -n "$(box_win)" ] || fail "the box went"
}

case_bell_without_sound() {
    # No sound device (ALSA has no configuration): each tone rings the X
    # bell at its pitch and length. The end tone comes when auto-exit ends
    # velk after two connections refused (the minute between them passes
    # sixty times as fast).
    start_x
    local row what flags peer want
    for row in "mail;AUTOEXIT|NEWONLY;+OK 2 320;bell 420 200" "end;AUTOEXIT;;bell 600 100"; do
        IFS=';' read -r what flags peer want <<<"$row"
        "$XTOOL" bells >"$DIR/bells" &
        local bells=$!
        HELPERS+=($bells)
        until_ok 'grep -q ready "$DIR/bells"'
        write_ini 127.0.0.1 me pw "$flags" 0
        if [ "$what" = end ]; then
            [ -e "$FAKETIME_LIB" ] || { echo "no $FAKETIME_LIB"; exit 77; }
            LD_PRELOAD=$FAKETIME_LIB FAKETIME="+0 x60" ASAN_OPTIONS="verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
                PEER=$peer VELK_UI=x11 start_velk /n
            expect_exit 0
        else
            PEER=$peer VELK_UI=x11 start_velk /n
        fi
        until_ok 'grep -q "^bell" "$DIR/bells"' || { fail "$what: no bell"; continue; }
        [ "$(grep "^bell" "$DIR/bells")" = "$want" ] || fail "$what: bells: $(grep bell "$DIR/bells" | tr '\n' ' ')"
        kill "$bells"
        [ -z "$VPID" ] || { kill -9 "$VPID"; expect_exit 137; }
    done
}

case_slider_drag() {
    # The arm dragged from the first position to the last: label 103 keeps
    # "1" while the arm is held and shows "12" after the release.
    start_x
    write_ini mail.test me pw DEFAULTS 0
    VELK_UI=x11 start_velk
    wait_dialog || return
    local lx=$((DX + 46 * DW / 294)) ly=$((DY + (182 - 81) * DH / 182)) lw=$((20 * DW / 294)) lh=$((8 * DH / 182))
    shot_label() { xwd -root -silent | convert xwd:- -crop "${lw}x${lh}+${lx}+${ly}" +repage "rgb:$DIR/$1.rgb"; }
    shot_label before
    local y=$((DY + (182 - 87 - 6) * DH / 182))
    xdotool mousemove --sync $((DX + 80 * DW / 294)) "$y" mousedown 1
    xdotool mousemove --sync $((DX + 110 * DW / 294)) "$y" mousemove --sync $((DX + 141 * DW / 294)) "$y"
    sleep 0.3  # nothing to wait for: the label must not change
    shot_label held
    xdotool mouseup 1
    until_ok 'shot_label after; ! cmp -s "$DIR/before.rgb" "$DIR/after.rgb"' 5 || fail "label 103 did not change on release"
    cmp -s "$DIR/before.rgb" "$DIR/held.rgb" || fail "label 103 changed while the arm was held"
    keys Return
    expect_ini "$(record mail.test me pw DEFAULTS 11)"
}

# The interval label's place on the screen, and a picture of it in $DIR/$1.rgb.
label_place() {
    lx=$((DX + 46 * DW / 294)) ly=$((DY + (182 - 81) * DH / 182)) lw=$((20 * DW / 294)) lh=$((8 * DH / 182))
}
shot_label() { xwd -root -silent | convert xwd:- -crop "${lw}x${lh}+${lx}+${ly}" +repage "rgb:$DIR/$1.rgb"; }
# Settled: drawn (more than one colour) and the same twice in a row.
label_drawn() {
    shot_label "$1" && cp "$DIR/$1.rgb" "$DIR/$1.prev" && shot_label "$1" && cmp -s "$DIR/$1.rgb" "$DIR/$1.prev" &&
        [ "$(convert -size "${lw}x${lh}" -depth 8 "rgb:$DIR/$1.rgb" -format %k info:)" -gt 1 ]
}

case_minutes_label() {
    # After keys or a drag, the interval label is the picture a dialog
    # starting with that interval draws: no number left under the new one.
    start_x
    xdotool mousemove --sync 10 10
    local row moves time
    for row in "Right|1" "End|11" "End Left Left|9" "End Home|0" "drag|11"; do
        IFS='|' read -r moves time <<<"$row"
        if [ ! -e "$DIR/fresh$time.rgb" ]; then
            write_ini mail.test me pw DEFAULTS "$time"
            VELK_UI=x11 start_velk
            wait_dialog || return
            label_place
            until_ok 'label_drawn fresh$time' 10 || fail "$row: the label of a fresh dialog does not settle"
            kill -9 "$VPID"
            expect_exit 137
        fi
        write_ini mail.test me pw DEFAULTS 0
        VELK_UI=x11 start_velk
        wait_dialog || return
        label_place
        until_ok 'label_drawn before' 10 || fail "$row: the label does not settle"
        if [ "$moves" = drag ]; then
            local y=$((DY + (182 - 87 - 6) * DH / 182))
            xdotool mousemove --sync $((DX + 80 * DW / 294)) "$y" mousedown 1
            xdotool mousemove --sync $((DX + 110 * DW / 294)) "$y" mousemove --sync $((DX + 141 * DW / 294)) "$y" mouseup 1
            xdotool mousemove --sync 10 10
        else
            # shellcheck disable=SC2086
            keys $moves
        fi
        until_ok 'shot_label after; cmp -s "$DIR/after.rgb" "$DIR/fresh$time.rgb"' 5 ||
            fail "$row: the label is not drawn as in a fresh dialog"
        keys Return
        expect_ini "$(record mail.test me pw DEFAULTS "$time")"
        kill -9 "$VPID"  # polling now
        expect_exit 137
    done
}

case_xwayland_centred() {
    # weston on the X server with two monitors side by side, and XWayland
    # on weston; the pointer on the first monitor, over none of XWayland's
    # windows (XWayland then keeps its pointer where it last saw it, at its
    # middle, on the second monitor's edge): the dialog is centred on the
    # first monitor.
    command -v weston >/dev/null && command -v Xwayland >/dev/null || { echo "no weston or Xwayland"; exit 77; }
    start_x 2200x800
    local host=$DISPLAY
    mkdir -m 700 "$DIR/run"
    XDG_RUNTIME_DIR=$DIR/run HOME=$DIR weston --no-config --backend=x11-backend.so --use-pixman --output-count=2 \
        --width=1024 --height=768 --xwayland --socket=velk-test --idle-time=0 >"$DIR/weston.log" 2>&1 &
    WMPID=$!
    until_ok 'grep -q "xserver listening on display" "$DIR/weston.log"' ||
        { echo "weston did not start here: $(tail -n3 "$DIR/weston.log")"; exit 77; }
    local out0 out1
    read -r out0 out1 <<<"$(grep -o "x11 output .*, window id [0-9]*" "$DIR/weston.log" | awk '{ printf "%s ", $NF }')"
    [ -n "$out1" ] || { fail "no second monitor: $(grep output "$DIR/weston.log")"; return; }
    xdotool windowmove --sync "$out1" 1100 0
    xdotool mousemove --sync 300 300
    export DISPLAY
    DISPLAY=$(grep -o "xserver listening on display :[0-9]*" "$DIR/weston.log" | grep -o ":[0-9]*")
    until_ok 'xwininfo -root' || { fail "XWayland does not answer"; return; }
    write_ini mail.test me pw DEFAULTS 0
    VELK_UI=x11 start_velk
    until_ok '[ -n "$(dialog_win)" ]' || { fail "no dialog"; return; }
    DLG=$(dialog_win)
    # The dialog's own grey, as velk drew it, found on the monitors.
    local grey box
    until_ok 'xwd -silent -id $DLG | convert xwd:- -crop 1x1+4+4 -depth 8 -format "%[pixel:p{0,0}]" info: >"$DIR/grey"' ||
        { fail "no picture of the dialog"; return; }
    grey=$(cat "$DIR/grey")
    # Where most pixels have it (some of the desktop's pattern does too),
    # in blocks of 8 by 8 pixels: "WxH+X+Y", or "0x0+0+0" where none is.
    on_monitor() {
        DISPLAY=$host xwd -silent -id "$1" | convert xwd:- -fill black +opaque "$grey" -fill white -opaque "$grey" \
            -scale 12.5% -threshold 50% "$DIR/mask.png"
        if [ "$(convert "$DIR/mask.png" -format '%[fx:maxima]' info:)" = 0 ]; then
            echo 0x0+0+0
        else
            convert "$DIR/mask.png" -format %@ info: | awk -F'[x+]' '{ printf "%dx%d+%d+%d\n", $1 * 8, $2 * 8, $3 * 8, $4 * 8 }'
        fi
    }
    # The compositor shows the dialog a frame later: wait for it.
    if until_ok 'box=$(on_monitor $out0); [ "${box%%x*}" -gt 400 ]' 10; then
        local w h x y
        IFS='x+' read -r w h x y <<<"$box"
        local cx=$((x + w / 2)) cy=$((y + h / 2))
        # Within the window manager's frame of the middle (it places the
        # frame where the window asked to be).
        [ $((cx - 512)) -le 40 ] && [ $((512 - cx)) -le 40 ] && [ $((cy - 384)) -le 40 ] && [ $((384 - cy)) -le 40 ] ||
            fail "not centred on the first monitor: $box"
    else
        fail "not on the first monitor: $box"
    fi
    box=$(on_monitor "$out1")
    [ "$box" = 0x0+0+0 ] || fail "on the second monitor too: $box"
    shot xwayland-dialog "$out0"
    kill -9 "$VPID"
    expect_exit 137
}

# A picture of window $1 in $2 once it is drawn: the same twice in a row.
settled_shot() {
    xwd -silent -id "$1" | convert xwd:- "$2.prev.png" &&
        xwd -silent -id "$1" | convert xwd:- "$2" && compare -metric AE "$2" "$2.prev.png" null: 2>/dev/null
}

case_dpi() {
    # The desktop's Xft.dpi: unset and 96 give today's dialog (544x341, the
    # same pixels); at 192 it is about twice as large, with every control at
    # its template place in the larger units, and so is the usage box.
    start_x 2048x1536
    xdotool mousemove --sync 10 10
    local dpi boxw0=
    for dpi in unset 96 192; do
        if [ "$dpi" = unset ]; then xrdb -remove; XDPI=96; else echo "Xft.dpi: $dpi" | xrdb -merge; XDPI=$dpi; fi
        write_ini mail.test me pw DEFAULTS 0
        VELK_UI=x11 start_velk
        wait_dialog || return
        until_ok 'settled_shot $DLG "$DIR/dialog$dpi.png"' 10 || fail "$dpi: the dialog does not settle"
        if [ "$dpi" = 192 ]; then
            [ "$DW" -ge 1000 ] && [ "$DW" -le 1180 ] && [ "$DH" -ge 620 ] && [ "$DH" -le 740 ] ||
                fail "$dpi: the dialog is ${DW}x$DH"
        else
            [ "${DW}x$DH" = 544x341 ] || fail "$dpi: the dialog is ${DW}x$DH, not 544x341"
        fi
        # The entry fields' white inside their template rectangles, the
        # dialog's grey a few units above them.
        xwd -root -silent | convert xwd:- "$DIR/dialog.png"
        local field px
        for field in "91 166 110 8" "91 151 110 8" "91 136 110 8"; do
            read -r fx fy fcx fcy <<<"$field"
            px=$(pixel $((DX + (fx + 2) * DW / 294)) $((DY + (182 - fy - fcy + 1) * DH / 182)))
            [ "$px" = white ] || [ "$px" = "srgb(255,255,255)" ] || fail "$dpi: field at $field: inside is $px"
            px=$(pixel $((DX + (fx + 2) * DW / 294)) $((DY + (182 - fy - fcy - 3) * DH / 182)))
            [ "$px" != white ] && [ "$px" != "srgb(255,255,255)" ] || fail "$dpi: field at $field: white above it"
        done
        # "Quiet" and OK, clicked where the template puts them.
        click_units 113 53 46 10
        click_units 227 150 54 20
        expect_ini "$(record mail.test me pw "DEFAULTS|QUIET" 0)"
        kill -9 "$VPID"  # polling now
        expect_exit 137
        (cd "$DIR" && VELK_UI=x11 ALSA_CONFIG_PATH=/dev/null "$VELK" /?) >"$DIR/out" 2>"$DIR/err" &
        HELPERS+=($!)
        wait_box || return
        local boxw
        boxw=$(geom "$BOX" w)
        if [ -z "$boxw0" ]; then
            boxw0=$boxw
        elif [ "$dpi" = 192 ]; then
            [ "$boxw" -ge $((boxw0 * 18 / 10)) ] && [ "$boxw" -le $((boxw0 * 22 / 10)) ] ||
                fail "$dpi: the usage box is $boxw wide, at 96 dpi $boxw0"
        else
            [ "$boxw" = "$boxw0" ] || fail "$dpi: the usage box is $boxw wide, not $boxw0"
        fi
        xdotool mousemove --sync $(($(geom "$BOX" x) + boxw / 2)) $(($(geom "$BOX" y) + 10)) click 1
        keys Return
        until_ok '[ -z "$(box_win)" ]' 5 || fail "$dpi: the usage box stayed"
        xdotool mousemove --sync 10 10
    done
    compare -metric AE "$DIR/dialogunset.png" "$DIR/dialog96.png" null: 2>"$DIR/ae" ||
        fail "96 dpi draws another dialog than none: $(cat "$DIR/ae") pixels differ"
}

case_dpi_follows() {
    # A running watcher follows the desktop's Xft.dpi: its first dialog at
    # 96; after xrdb set 192, the settings dialog a second start asks it for
    # (over a session bus of the case's own) is drawn at 192.
    command -v dbus-daemon >/dev/null && command -v dbus-send >/dev/null || { echo "no dbus-daemon or dbus-send"; exit 77; }
    start_x 2048x1536
    xdotool mousemove --sync 10 10
    dbus-daemon --session --fork --print-address=1 --print-pid=3 >"$DIR/bus" 3>"$DIR/bus.pid" ||
        { echo "no session bus"; exit 77; }
    HELPERS+=("$(cat "$DIR/bus.pid")")
    mkdir -m 700 "$DIR/run"
    export DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR=$DIR/run
    DBUS_SESSION_BUS_ADDRESS=$(cat "$DIR/bus")
    write_ini mail.test me pw DEFAULTS 0
    VELK_UI=x11 start_velk
    wait_dialog || return
    [ "${DW}x$DH" = 544x341 ] || fail "at 96 dpi the dialog is ${DW}x$DH, not 544x341"
    click_units 227 150 54 20  # OK
    until_ok '[ -z "$(dialog_win)" ]' || { fail "OK did not close the dialog"; return; }
    # Polling now, with its name on the bus for a second start to find.
    until_ok 'dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.ListNames | grep -q org.velk.Watcher' || { fail "the watcher took no name"; return; }
    echo "Xft.dpi: 192" | xrdb -merge
    XDPI=192
    (cd "$DIR" && VELK_UI=x11 ALSA_CONFIG_PATH=/dev/null "$VELK" >"$DIR/out2" 2>"$DIR/err2") ||
        fail "the second start: status $?: $(cat "$DIR/err2")"
    wait_dialog || return
    [ "$DW" -ge 1000 ] && [ "$DW" -le 1180 ] && [ "$DH" -ge 620 ] && [ "$DH" -le 740 ] ||
        fail "after the move to 192 dpi the dialog is ${DW}x$DH"
    shot dialog-dpi-follows "$DLG"
    kill -9 "$VPID"
    expect_exit 137
}

case_slider_release_with_moves() {
    # The last moves and the release of a drag read together (velk stopped
    # meanwhile, as a busy machine may leave it): the arm stops where the
    # button was let go.
    start_x
    write_ini mail.test me pw DEFAULTS 0
    VELK_UI=x11 start_velk
    wait_dialog || return
    local y=$((DY + (182 - 87 - 6) * DH / 182))
    xdotool mousemove --sync $((DX + 80 * DW / 294)) "$y" mousedown 1
    kill -STOP "$VPID"
    xdotool mousemove --sync $((DX + 110 * DW / 294)) "$y" mousemove --sync $((DX + 141 * DW / 294)) "$y" mouseup 1
    kill -CONT "$VPID"
    keys Return
    expect_ini "$(record mail.test me pw DEFAULTS 11)"
}

case_pointer_program_missing() {
    # Without a velk-pointer beside it that it can start, velk goes on
    # without the pointer: the new-mail box still comes, no child is left.
    start_x
    local row how want s
    for row in "missing|velk: no held pointer: velk-pointer not found beside the program" "not executable|"; do
        IFS='|' read -r how want <<<"$row"
        rm -rf "$DIR/copy"
        mkdir "$DIR/copy"
        cp "$VELK" "$(dirname "$VELK")"/velk-*.so "$DIR/copy/"
        [ "$how" = missing ] || install -m 644 "$(dirname "$VELK")/velk-pointer" "$DIR/copy/"
        write_ini 127.0.0.1 me pw "MSGBOX|AUTOEXIT|NEWONLY" 0
        VELK=$DIR/copy/velk PEER='+OK 2 320' VELK_UI=x11 start_velk /n
        wait_box || return
        [ -z "$(pointer_win)" ] || fail "$how: a pointer is shown"
        until_ok '[ -z "$(pgrep -P "$VPID")" ]' 10 || fail "$how: children left: $(ps --ppid "$VPID" -o pid= -o stat= -o args=)"
        [ "$(cat "$DIR/err")" = "$want" ] || fail "$how: stderr: $(cat "$DIR/err")"
        keys Return
        until_ok '[ -z "$(box_win)" ]' 10 || fail "$how: the box stayed"
        kill -0 "$VPID" 2>/dev/null || fail "$how: velk ended: $(cat "$DIR/err")"
        kill -9 "$VPID"
        expect_exit 137
    done
}

case_sigkill_pointer() {
    start_x
    write_ini 127.0.0.1 me pw "AUTOEXIT|NEWONLY" 0
    PEER='+OK 2 320' VELK_UI=x11 start_velk /n
    until_ok '[ -n "$(pointer_win)" ]' || { fail "no pointer"; return; }
    local helper=
    until_ok 'helper=$(pointer_helper "$VPID")' || { fail "no velk-pointer process"; return; }
    kill -9 "$VPID"
    until_ok '[ -z "$(pointer_win)" ]' 3 || fail "the pointer outlived velk"
    until_ok '! grep -qv "^[^)]*) Z" "/proc/$helper/stat"' 3 || fail "the helper outlived velk"
    VPID=
}

case_module_paths() {
    # Where the screen modules come from: beside the program as it really is
    # (a symlink to it elsewhere, any working folder, a bad module in the
    # working folder changes nothing); a broken module beside it is said.
    mkdir -p "$DIR/links" "$DIR/cwd" "$DIR/copy"
    ln -s "$VELK" "$DIR/links/velk"
    printf 'not a module' > "$DIR/cwd/velk-x11.so"
    cp "$VELK" "$DIR/copy/velk"
    printf 'not a module' > "$DIR/copy/velk-x11.so"
    local row prog where want
    for row in "links/velk|cwd|velk: cannot open display \"\"" \
               "copy/velk|cwd|velk: no x11 screen here: " \
               "copy/velk|/|velk: no x11 screen here: "; do
        IFS='|' read -r prog where want <<< "$row"
        [ "$where" = / ] || where=$DIR/$where
        (cd "$where" && env -u DISPLAY VELK_UI=x11 ALSA_CONFIG_PATH=/dev/null "$DIR/$prog" /n) >"$DIR/out" 2>"$DIR/err"
        local s=$?
        [ $s = 1 ] || fail "$row: status $s"
        [ "$(head -n1 "$DIR/err" | cut -c1-${#want})" = "$want" ] || fail "$row: stderr: $(cat "$DIR/err")"
        grep -qxF 'velk: tone 60 Hz 100 ms' "$DIR/err" || fail "$row: no 60 Hz tone"
    done
}

case_many_pointers() {
    # A hundred held pointers, one after another, on the screen $4 names:
    # at most one helper at a time, none left, none holding a socket of velk's.
    start_x
    (cd "$DIR" && VELK_UI=$1 ALSA_CONFIG_PATH=/dev/null "$2" 100) >"$DIR/out" 2>"$DIR/err"
    local s=$?
    [ $s = 0 ] || fail "status $s: $(cat "$DIR/out" "$DIR/err")"
    [ "$1" = x11 ] || [ ! -s "$DIR/err" ] || grep -qx 'velk: pointer 204 [0-9]* ms' "$DIR/err" || fail "stderr: $(cat "$DIR/err")"
}

case_headless_maps_no_screen_libraries() {
    # Polling on the log screen, with a display there: neither FLTK nor Xlib
    # nor ncurses is mapped.
    start_x
    write_ini 127.0.0.1 me pw "AUTOEXIT|NEWONLY|QUERYCURSOR" 0  # query pointer on: a line when the check is done
    PEER='+OK 0 0' VELK_UI=log start_velk /n
    until_ok 'grep -q "pointer 202" "$DIR/err"' || { fail "no check: $(cat "$DIR/err")"; return; }
    grep -q 'libc\.so' "/proc/$VPID/maps" || fail "cannot read velk's maps"
    ! grep -E 'fltk|libX11|ncurses|tinfo|velk-(x11|tty)|libasound' "/proc/$VPID/maps" || fail "a screen's library is mapped"
}

case_server_killed_idle() {
    start_x
    write_ini 127.0.0.1 me pw DEFAULTS 0  # query pointer on, new mail not: the check ends at STAT
    PEER='+OK 0 0' VELK_UI=x11 start_velk /n
    until_ok '[ -n "$(pointer_win)" ]' || { fail "no query pointer"; return; }
    until_ok '[ -z "$(pointer_win)" ]' 5
    kill -9 "$XPID"
    XPID=
    expect_exit 1
    [ "$(cat "$DIR/err")" = "velk: lost the display \"$DISPLAY\"" ] || fail "stderr: $(cat "$DIR/err")"
}

case_server_killed_dialog() {
    start_x
    write_ini mail.test me pw DEFAULTS 0
    VELK_UI=x11 start_velk
    wait_dialog || return
    kill -9 "$XPID"
    XPID=
    expect_exit 1
    [ "$(wc -l < "$DIR/err")" = 1 ] || fail "stderr: $(cat "$DIR/err")"
    [ "$(hex < "$DIR/velk.ini")" = "$(record mail.test me pw DEFAULTS 0)" ] || fail "velk.ini changed"
}

"case_$CASE" "${@:4}"
exit $FAILED
