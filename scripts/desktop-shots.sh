#!/usr/bin/env bash
# Makes the pictures of velk in a desktop session, on Xvfb with a session bus
# of their own and a POP3 peer of their own:
#   docs/tray.png              the status item in xfce4-panel's tray, its tooltip shown
#   docs/note-DAEMON-new.png   a new-mail notification (with "Open mail": a mail program is set)
#   docs/note-DAEMON-pass.png  the refused password
#   docs/note-DAEMON-signin.png  OAuth2's sign-in needed (velk --authorize)
# for DAEMON dunst and xfce4-notifyd; then scripts/item-shots.py for the item
# at every size (docs/item-*.png). Installs what it draws with (scripts/deps.sh
# pictures: no test needs them) and builds velk in build/; NO_BUILD=1 takes
# build/ and the packages as they are.
set -euo pipefail
unset CDPATH
root=$(cd -- "$(dirname -- "$(readlink -f -- "$0")")/.." && pwd)
cd -- "$root"
if [ -z "${NO_BUILD:-}" ]; then
  # The test packages and the pictures' own (a real panel, two notification
  # servers, python3-pil for item-shots.py): scripts/deps.sh's "pictures" list.
  scripts/deps.sh pictures
  # The preset scripts/test.sh gives build/, so the two never undo each other.
  cmake -S . -B build --preset test >/dev/null
  cmake --build build -j"$(nproc)" >/dev/null
fi
notifyd=/usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd
for tool in xdotool Xvfb openbox xfce4-panel dunst "$notifyd" import convert dbus-daemon xdpyinfo xsetroot busctl; do
  command -v "$tool" >/dev/null || { echo "desktop-shots.sh: $tool is not installed" >&2; exit 1; }
done
tmp=$(mktemp -d /tmp/velk-shots-XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; [ -n "${KEEP:-}" ] || rm -rf "$tmp"; }
trap cleanup EXIT
until_ok() { for _ in $(seq 400); do "$@" && return 0; sleep 0.05; done; echo "desktop-shots.sh: gave up on $*" >&2; exit 1; }

# The icons as the package installs them, for the panel's icon theme.
cmake --install build --prefix "$tmp/prefix" >/dev/null
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_RUNTIME_DIR=$tmp/run XDG_CACHE_HOME=$tmp/home/.cache
export XDG_DATA_DIRS=$tmp/prefix/share:/usr/share DISPLAY=:93 LANG=C.UTF-8 ALSA_CONFIG_PATH=/dev/null
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml" "$HOME/box" "$HOME/signin" \
         "$HOME/.local/share/applications"
chmod 700 "$XDG_RUNTIME_DIR"
Xvfb :93 -noreset -screen 0 800x400x24 >/dev/null 2>&1 & pids+=($!)
# An Xvfb that ended (the display is taken, it cannot start) is said at once.
display_up() { xdpyinfo -display :93 >/dev/null 2>&1 && return 0
  kill -0 "${pids[0]}" 2>/dev/null || { echo "desktop-shots.sh: Xvfb ended before :93 opened" >&2; exit 1; }; return 1; }
until_ok display_up
xsetroot -solid '#5b6b7a'
# A session bus that starts xfconfd (the panel's and xfce4-notifyd's settings)
# when asked, and nothing else: no notification server but the one started here.
mkdir -p "$tmp/services"
cp /usr/share/dbus-1/services/org.xfce.Xfconf.service "$tmp/services/"
cat >"$tmp/bus.conf" <<XML
<busconfig><type>session</type><listen>unix:path=$XDG_RUNTIME_DIR/bus</listen><auth>EXTERNAL</auth>
<servicedir>$tmp/services</servicedir>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
XML
dbus-daemon --config-file="$tmp/bus.conf" --nofork --nopidfile >/dev/null 2>&1 & pids+=($!)
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
until_ok test -S "$XDG_RUNTIME_DIR/bus"
# One panel along the top with the status tray alone in it.
cat >"$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="icon-size" type="uint" value="24"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
XML
# A mail program for mailto: links, so that new mail offers "Open mail".
printf '[Desktop Entry]\nType=Application\nName=Mail\nExec=true %%u\nMimeType=x-scheme-handler/mailto;\n' \
  >"$HOME/.local/share/applications/mua.desktop"
printf '[Default Applications]\nx-scheme-handler/mailto=mua.desktop;\n' >"$XDG_CONFIG_HOME/mimeapps.list"
openbox >/dev/null 2>&1 & pids+=($!)
xfce4-panel >"$tmp/panel.log" 2>&1 & pids+=($!)
watcher_up() { busctl --user list --no-pager 2>/dev/null | grep -q '^org.kde.StatusNotifierWatcher '; }
until_ok watcher_up

port=2110
/usr/bin/python3 - "$port" "$tmp/peer" <<'PY' & pids+=($!)
# POP3: STAT and PASS answer what the file "peer" says (its two lines), else +OK.
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(4)
while True:
    c, _ = s.accept(); f = c.makefile('rb'); c.sendall(b'+OK ready\r\n')
    stat, pass_reply = open(sys.argv[2]).read().split('\n')[:2]
    try:
        for line in f:
            cmd = line.split(b' ')[0].strip().upper()
            reply = {b'STAT': stat, b'PASS': pass_reply}.get(cmd, '+OK')
            c.sendall(reply.encode() + b'\r\n')
            if cmd == b'QUIT' or reply.startswith('-'): break
    except OSError:
        pass  # the probe that it listens
    c.close()
PY
peer() { printf '%s\n%s\n' "$1" "$2" >"$tmp/peer"; }
peer '+OK 3 4100' '+OK'
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
until_ok listening
# alice's mailbox: the box for mail and for errors (notified with --notify), a check every 128 minutes.
printf '127.0.0.1:%s|alice|secret|\x09\x7f||' "$port" >"$HOME/box/velk.ini"
# bob's: OAuth2 with no sign-in made.
printf 'imaps://127.0.0.1:1|bob@example.org||\x09\x7f||' >"$HOME/signin/velk.ini"
printf 'auth = xoauth2\noauth2_provider = microsoft\noauth2_client_id = 11111111-2222-3333-4444-555555555555\n' \
  >"$HOME/signin/velk.conf"
chmod 600 "$HOME/signin/velk.conf"

velk_pid=
start_velk() {  # FOLDER: velk watching it, its item on the bus
  (cd "$HOME/$1" && exec env VELK_UI=log "$root/build/velk" /n --notify 2>>"$tmp/velk-$1.log") & velk_pid=$!
  pids+=("$velk_pid")
  item_up() { busctl --user list --no-pager 2>/dev/null | grep -q "^org.kde.StatusNotifierItem-$velk_pid-1 "; }
  until_ok item_up
}
stop_velk() { kill "$velk_pid"; wait "$velk_pid" 2>/dev/null || true; }
check_now() { busctl --user call "org.kde.StatusNotifierItem-$velk_pid-1" /StatusNotifierItem \
                org.kde.StatusNotifierItem Activate ii 0 0; }
# The notification server's window, once it shows one (dunst's, xfce4-notifyd's).
note_window() { { xdotool search --onlyvisible --class "$1" 2>/dev/null || true; } | tail -n 1; }
# Waits for the window of class $1 to show something new and stay so, then keeps it as $2.
last=
shoot() {
  local class=$1 out=$2 win= a=$tmp/a.png b=$tmp/b.png
  for _ in $(seq 200); do
    win=$(note_window "$class")
    if [ -n "$win" ] && import -display :93 -window "$win" "$a" 2>/dev/null; then
      sleep 0.4
      if import -display :93 -window "$win" "$b" 2>/dev/null && [ "$(compare -metric AE "$a" "$b" null: 2>&1)" = 0 ] &&
         { [ -z "$last" ] || [ "$(compare -metric AE "$a" "$last" null: 2>&1 || true)" != 0 ]; }; then
        cp "$a" "$out"; cp "$a" "$tmp/last.png"; last=$tmp/last.png
        return 0
      fi
    fi
    sleep 0.1
  done
  echo "desktop-shots.sh: no new notification from $class for $out" >&2; exit 1
}

mkdir -p docs
# The item in the panel, its tooltip shown: the pointer rests on it (no
# notification server yet, so velk shows the box on the log screen instead).
start_velk box
until_ok grep -q 'pointer 204' "$tmp/velk-box.log"
sleep 2  # the panel draws the item
xdotool mousemove 12 14
sleep 3
import -display :93 -window root "$tmp/tip.png"
convert "$tmp/tip.png" -crop 460x120+0+0 +repage docs/tray.png
xdotool mousemove 400 300
stop_velk

# Each notification on a server started for it, so that none before it is in the picture.
daemon_pid=
start_daemon() {
  case $1 in
    dunst) dunst -config /etc/xdg/dunst/dunstrc >>"$tmp/dunst.log" 2>&1 & daemon_pid=$! class=Dunst ;;
    xfce4-notifyd) "$notifyd" >>"$tmp/notifyd.log" 2>&1 & daemon_pid=$! class=Xfce4-notifyd ;;
  esac
  pids+=("$daemon_pid")
  notifications_up() { busctl --user status org.freedesktop.Notifications 2>/dev/null | grep -q "^PID=$daemon_pid$"; }
  until_ok notifications_up
  last=
}
stop_daemon() { kill "$daemon_pid"; wait "$daemon_pid" 2>/dev/null || true; }
for daemon in dunst xfce4-notifyd; do
  start_daemon "$daemon"
  peer '+OK 3 4100' '+OK'
  start_velk box
  shoot "$class" "docs/note-$daemon-new.png"
  stop_daemon
  start_daemon "$daemon"
  peer '+OK 3 4100' '-ERR [AUTH] invalid password'
  check_now
  shoot "$class" "docs/note-$daemon-pass.png"
  stop_velk
  stop_daemon
  start_daemon "$daemon"
  start_velk signin
  shoot "$class" "docs/note-$daemon-signin.png"
  stop_velk
  stop_daemon
done
ls -l docs/tray.png docs/note-*.png
/usr/bin/python3 scripts/item-shots.py build/velk docs
