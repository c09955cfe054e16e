#!/usr/bin/env bash
# The desktop screen, driven as a person would: each case gets its own Xvfb
# display (and, for the "wm_" cases, openbox), velk runs in its own network
# namespace with a scripted POP3 peer when it polls, xdotool types and
# clicks, and the settings file is checked byte by byte.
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
# velk runs in a network of its own, made in a user namespace (unshare -rn).
NS_ERR=$(unshare -rn true 2>&1) || {
    echo "no user namespace for velk's own network (unshare -rn: ${NS_ERR#unshare: })$( [ "$(id -u)" = 0 ] &&
        unshare -n true 2>/dev/null && echo "; a plain network namespace (unshare -n) would work as root")"
    exit 77
}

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
FAILED=0
fail() { echo "FAIL ($CASE): $*"; FAILED=1; }

# Waits (at most $2 s, default 20) until the command in $1 succeeds.
until_ok() {
    local limit=$(( ${2:-20} * 20 )) i
    for ((i = 0; i < limit; i++)); do
        eval "$1" >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    return 1
}

start_x() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -noreset -nolisten tcp 3>"$DIR/display" 2>"$DIR/xvfb.log" &
    XPID=$!
    until_ok '[ -s "$DIR/display" ]' || { echo "Xvfb did not start"; cat "$DIR/xvfb.log"; exit 77; }
    export DISPLAY=":$(head -n1 "$DIR/display")"
    until_ok 'xwininfo -root' || { echo "Xvfb does not answer"; exit 77; }
}

start_wm() {
    command -v openbox >/dev/null || { echo "no openbox"; exit 77; }
    openbox --sm-disable >/dev/null 2>&1 &
    WMPID=$!
    until_ok 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail "openbox did not start"
}

hex() { od -An -tx1 -v | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }
record() { { printf '%s|%s|%s|' "$1" "$2" "$3"; printf "\\x$4\\x$5||"; } | hex; }
write_ini() { { printf '%s|%s|%s|' "$1" "$2" "$3"; printf "\\x$4\\x$5||"; } > "$DIR/velk.ini"; }
expect_ini() {
    WANT=$1
    until_ok '[ "$(hex < "$DIR/velk.ini")" = "$WANT" ]' 10 ||
        fail "velk.ini is '$(hex < "$DIR/velk.ini" 2>/dev/null)', not '$WANT'"
}

# Starts velk in the background; $PEER (a STAT line) starts a POP3 peer
# beside it. velk's own pid is $VPID; its status goes to $DIR/status.
start_velk() {
    rm -f "$DIR/velk.pid" "$DIR/status"
    (cd "$DIR" && unshare -rn sh -c '
        ip link set lo up
        if [ -n "$PEER" ]; then
            python3 "$0/../tty/pop3_peer.py" peer.ready "$PEER" &
            for i in $(seq 100); do [ -e peer.ready ] && break; sleep 0.1; done
        fi
        echo $$ > velk.pid
        exec env ALSA_CONFIG_PATH=/dev/null "$@"' "$HERE" "$VELK" "$@" >"$DIR/out" 2>"$DIR/err"
     echo $? > "$DIR/status") &
    HELPERS+=($!)
    until_ok '[ -s "$DIR/velk.pid" ]' || { fail "velk did not start"; return 1; }
    VPID=$(cat "$DIR/velk.pid")
}
PEER=${PEER:-}
export PEER
expect_exit() {
    until_ok '[ -s "$DIR/status" ]' 20 || { fail "velk did not end"; return; }
    local got
    got=$(cat "$DIR/status")
    [ "$got" = "$1" ] || fail "status $got, not $1; stderr: $(cat "$DIR/err")"
    VPID=
}

# The window of velk with that title whose size is (or is not) the dialog's.
dialog_win() { xdotool search --onlyvisible --name '^Ondrel v1\.2$' 2>/dev/null | while read -r w; do
    [ "$(geom "$w" w)" -gt 400 ] && echo "$w"; done | head -n1; }
box_win() { xdotool search --onlyvisible --name '^Ondrel v1\.[02]$' 2>/dev/null | while read -r w; do
    [ "$(geom "$w" w)" -le 400 ] && echo "$w"; done | head -n1; }
geom() {
    xwininfo -id "$1" | awk -v k="$2" '
        /Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
        /Width:/ { w = $NF } /Height:/ { h = $NF }
        END { print (k == "x" ? x : k == "y" ? y : k == "w" ? w : h) }'
}
wait_dialog() {
    until_ok '[ -n "$(dialog_win)" ]' || { fail "no dialog window"; cat "$DIR/err"; return 1; }
    DLG=$(dialog_win)
    until_ok '[ "$(xdotool getwindowfocus)" = "$DLG" ]' 5 || xdotool windowfocus --sync "$DLG"
    DX=$(geom "$DLG" x) DY=$(geom "$DLG" y) DW=$(geom "$DLG" w) DH=$(geom "$DLG" h)
}
wait_box() {
    until_ok '[ -n "$(box_win)" ]' || { fail "no box window"; cat "$DIR/err"; return 1; }
    BOX=$(box_win)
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
    xdotool mousemove --sync $((x + 90)) $((y + 20)) click 1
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
    [ "$(hex < "$DIR/velk.ini")" = "$(record mail.test me pw 87 00)" ] || fail "velk.ini changed on Cancel"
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
    write_ini mail.test me pw 87 00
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
    write_ini mail.test me pw 87 00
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
    expect_ini "$(record srv me new 78 0b)"
}

# Keyboard rows: the keys after the dialog opens, then the settings file.
kb_case() {
    start_x
    [ "${WM:-}" = 1 ] && start_wm
    write_ini mail.test me pw 87 00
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
    expect_ini "$(record pop.test ann 'p@ss w&rd' 87 00)"
}
case_wm_tab_typing() { WM=1 kb_case tab_typing; }
case_shift_tab() {
    kb_case eval 'keys shift+Tab space Tab space; keys shift+Tab shift+Tab shift+Tab; keys Return
        expect_ini "$(record mail.test me pw 07 00)"'
}
case_space_toggles() {
    kb_case eval 'keys Tab Tab Tab Tab Tab Tab space Tab space Tab Tab Tab space Tab space; keys Return
        expect_ini "$(record mail.test me pw b4 00)"'
}
case_slider_keys() {
    kb_case eval 'keys End Left Left; keys Return; expect_ini "$(record mail.test me pw 87 09)"'
}
case_separator_refused() {
    kb_case eval 'keys Tab Tab Tab Tab; type_text "a|b|"; keys Return; expect_ini "$(record mail.test me ab 87 00)"'
}
case_paste() {
    # The server name pasted with the middle button; "|" does not come in.
    start_x
    write_ini mail.test me pw 87 00
    "$XTOOL" own PRIMARY 'pa|ste.test' >"$DIR/own" &
    HELPERS+=($!)
    until_ok 'grep -q ready "$DIR/own"'
    VELK_UI=x11 start_velk
    wait_dialog || return
    click_units 91 166 110 8
    keys ctrl+a BackSpace
    click_units 91 166 110 8 2
    keys Return
    expect_ini "$(record paste.test me pw 87 00)"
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
    local c helper=
    for c in $(pgrep -P "$VPID"); do [ "$(readlink "/proc/$c/exe")" = "$prog" ] && helper=$c; done
    [ -n "$helper" ] || { fail "no helper process"; return; }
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

case_space_on_ok() { kb_case eval 'keys Tab space; expect_ini "$(record mail.test me pw 87 00)"'; }
case_alt_o() { kb_case eval 'keys Tab Tab; type_text "x"; keys alt+o; expect_ini "$(record x me pw 87 00)"'; }
case_enter_on_ok_slider() { kb_case eval 'keys Right Tab Return; expect_ini "$(record mail.test me pw 87 01)"'; }
case_escape() { kb_case eval 'keys Right Tab Tab; type_text "x"; keys Escape; expect_cancelled'; }
case_alt_c() { kb_case eval 'keys alt+c; expect_cancelled'; }
case_enter_on_cancel() { kb_case eval 'keys Tab Tab Tab Tab Tab; keys Return; expect_cancelled'; }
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

new_mail_box() {
    start_x
    [ "${WM:-}" = 1 ] && start_wm
    write_ini 127.0.0.1 me pw 07 00  # message box, auto-exit, new only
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

case_held_pointer() {
    start_x
    xdotool mousemove --sync 500 400
    "$XTOOL" clicks 450 350 100 100 >"$DIR/clicks" &
    HELPERS+=($!)
    until_ok 'grep -q ready "$DIR/clicks"'
    write_ini 127.0.0.1 me pw 06 00  # no box: only the pointer
    PEER='+OK 2 320' VELK_UI=x11 start_velk /n
    until_ok '[ -n "$(pointer_win)" ]' || { fail "no pointer"; return; }
    local p
    p=$(pointer_win)
    # The new-mail pointer's hot spot (3, 25 from the lower left) on the pointer.
    until_ok '[ "$(geom $p x),$(geom $p y)" = "497,394" ]' 2 || fail "pointer at $(geom "$p" x),$(geom "$p" y)"
    xwd -root -silent | convert xwd:- -crop 32x32+497+394 +repage "$DIR/shot.png"
    "$HERE/same_image.py" "$SRC/resources/pointer204.xpm" "$DIR/shot.png" || fail "not the new-mail image"
    # It follows, and clicks go through to the window under it.
    xdotool mousemove --sync 520 420
    until_ok '[ "$(geom $p x),$(geom $p y)" = "517,414" ]' 2 || fail "did not follow: $(geom "$p" x),$(geom "$p" y)"
    xdotool click 1
    until_ok 'grep -q "press 520 420" "$DIR/clicks"' 5 || fail "the click did not reach the window under the pointer"
    # Gone after its five seconds.
    until_ok '[ -z "$(pointer_win)" ]' 15 || fail "the pointer stayed"
}

case_pointer_reaped_under_box() {
    # The new-mail box stays up past the pointer's five seconds: the helper
    # that showed the pointer is reaped when it ends, not left a zombie
    # until the box is dismissed.
    start_x
    write_ini 127.0.0.1 me pw 07 00
    PEER='+OK 2 320' VELK_UI=x11 start_velk /n
    wait_box || return
    until_ok '[ -n "$(pointer_win)" ]' 5
    until_ok '[ -z "$(pointer_win)" ]' 20 || { fail "the pointer stayed"; return; }
    until_ok '[ -z "$(ps --ppid "$VPID" -o pid= -o stat= | grep " Z")" ]' 10 ||
        fail "a zombie child under the box: $(ps --ppid "$VPID" -o pid= -o stat= -o comm=)"
    [ -n "$(box_win)" ] || fail "the box went"
}

case_bell_without_sound() {
    # No sound device (ALSA has no configuration): the mail tone rings the X
    # bell at its pitch and length.
    start_x
    "$XTOOL" bells >"$DIR/bells" &
    HELPERS+=($!)
    until_ok 'grep -q ready "$DIR/bells"'
    write_ini 127.0.0.1 me pw 06 00
    PEER='+OK 2 320' VELK_UI=x11 start_velk /n
    until_ok 'grep -q "^bell" "$DIR/bells"' || { fail "no bell"; return; }
    grep -qx "bell 420 200" "$DIR/bells" || fail "bells: $(grep bell "$DIR/bells")"
}

case_slider_drag() {
    # The arm dragged from the first position to the last: label 103 keeps
    # "1" while the arm is held and shows "12" after the release.
    start_x
    write_ini mail.test me pw 87 00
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
    expect_ini "$(record mail.test me pw 87 0b)"
}

case_sigkill_pointer() {
    start_x
    write_ini 127.0.0.1 me pw 06 00
    PEER='+OK 2 320' VELK_UI=x11 start_velk /n
    until_ok '[ -n "$(pointer_win)" ]' || { fail "no pointer"; return; }
    local c helper=
    for c in $(pgrep -P "$VPID"); do [ "$(readlink "/proc/$c/exe")" = "$VELK" ] && helper=$c; done
    [ -n "$helper" ] || fail "no helper process"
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
    write_ini 127.0.0.1 me pw 86 00  # query pointer on: a line when the check is done
    PEER='+OK 0 0' VELK_UI=log start_velk /n
    until_ok 'grep -q "pointer 202" "$DIR/err"' || { fail "no check: $(cat "$DIR/err")"; return; }
    grep -q 'libc\.so' "/proc/$VPID/maps" || fail "cannot read velk's maps"
    ! grep -E 'fltk|libX11|ncurses|tinfo|velk-(x11|tty)|libasound' "/proc/$VPID/maps" || fail "a screen's library is mapped"
}

case_server_killed_idle() {
    start_x
    write_ini 127.0.0.1 me pw 87 00  # query pointer on, new mail not: the check ends at STAT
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
    write_ini mail.test me pw 87 00
    VELK_UI=x11 start_velk
    wait_dialog || return
    kill -9 "$XPID"
    XPID=
    expect_exit 1
    [ "$(wc -l < "$DIR/err")" = 1 ] || fail "stderr: $(cat "$DIR/err")"
    [ "$(hex < "$DIR/velk.ini")" = "$(record mail.test me pw 87 00)" ] || fail "velk.ini changed"
}

"case_$CASE" "${@:4}"
exit $FAILED
