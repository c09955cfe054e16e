#!/usr/bin/env bash
# Makes the README's pictures of velk in a desktop session: its status item
# in xfce4-panel's tray (docs/tray.png) and a notification shown by dunst
# (docs/notification.png), on Xvfb with a session bus of their own and a POP3
# peer that says two messages wait. Needs xfce4-panel, dunst, Xvfb,
# imagemagick (scripts/deps.sh test installs them); builds velk in build/.
set -euo pipefail
unset CDPATH
root=$(cd -- "$(dirname -- "$(readlink -f -- "$0")")/.." && pwd)
cd -- "$root"
scripts/deps.sh test
# The preset scripts/test.sh gives build/, so the two never undo each other.
cmake -S . -B build --preset test >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
for tool in xdotool Xvfb openbox xfce4-panel dunst import dbus-daemon xdpyinfo busctl; do
  command -v "$tool" >/dev/null || { echo "desktop-shots.sh: $tool is not installed" >&2; exit 1; }
done
tmp=$(mktemp -d /tmp/velk-shots-XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; [ -n "${KEEP:-}" ] || rm -rf "$tmp"; }
trap cleanup EXIT
until_ok() { for _ in $(seq 400); do "$@" && return 0; sleep 0.05; done; echo "desktop-shots.sh: gave up on $*" >&2; exit 1; }

# The icons as the package installs them, for the panel's icon theme.
cmake --install build --prefix "$tmp/prefix" >/dev/null
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_RUNTIME_DIR=$tmp/run
export XDG_DATA_DIRS=$tmp/prefix/share:/usr/share DISPLAY=:93 LANG=C.UTF-8 ALSA_CONFIG_PATH=/dev/null
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml" "$HOME/box"
chmod 700 "$XDG_RUNTIME_DIR"
Xvfb :93 -noreset -screen 0 640x200x24 >/dev/null 2>&1 & pids+=($!)
# An Xvfb that ended (the display is taken, it cannot start) is said at once.
display_up() { xdpyinfo -display :93 >/dev/null 2>&1 && return 0
  kill -0 "${pids[0]}" 2>/dev/null || { echo "desktop-shots.sh: Xvfb ended before :93 opened" >&2; exit 1; }; return 1; }
until_ok display_up
# A session bus that starts xfconfd (the panel's settings) when asked.
dbus-daemon --session --address="unix:path=$XDG_RUNTIME_DIR/bus" --nofork --nopidfile >/dev/null 2>&1 & pids+=($!)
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
      <property name="icon-size" type="uint" value="32"/>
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
openbox >/dev/null 2>&1 & pids+=($!)
xfce4-panel >"$tmp/panel.log" 2>&1 & pids+=($!)
watcher_up() { busctl --user list --no-pager 2>/dev/null | grep -q '^org.kde.StatusNotifierWatcher '; }
until_ok watcher_up
dunst -config /dev/null >"$tmp/dunst.log" 2>&1 & pids+=($!)
notifications_up() { busctl --user list --no-pager 2>/dev/null | grep -q '^org.freedesktop.Notifications .*dunst'; }
until_ok notifications_up

port=2110
python3 - "$port" <<'PY' & pids+=($!)
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(4)
while True:
    c, _ = s.accept(); f = c.makefile('rb'); c.sendall(b'+OK ready\r\n')
    for line in f:
        cmd = line.split(b' ')[0].strip().upper()
        c.sendall(b'+OK 2 320\r\n' if cmd == b'STAT' else b'+OK\r\n')
        if cmd == b'QUIT': break
    c.close()
PY
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
until_ok listening
printf '127.0.0.1:%s|alice|secret|\x01\x04||' "$port" >"$HOME/box/velk.ini"
(cd "$HOME/box" && exec env VELK_UI=log "$root/build/velk" /n --notify 2>"$tmp/velk.log") & pids+=($!)
item_up() { busctl --user list --no-pager 2>/dev/null | grep -q '^org.kde.StatusNotifierItem-'; }
until_ok item_up
until_ok grep -q 'pointer 204' "$tmp/velk.log"
sleep 2  # the panel and dunst draw
mkdir -p docs
import -display :93 -window root "$tmp/root.png"
convert "$tmp/root.png" -crop 640x166+0+34 +repage -trim +repage docs/notification.png
# The item's tooltip: the pointer rests on it.
xdotool mousemove 16 16
sleep 3
import -display :93 -window root "$tmp/tip.png"
convert "$tmp/tip.png" -crop 290x110+0+0 +repage docs/tray.png
ls -l docs/tray.png docs/notification.png
