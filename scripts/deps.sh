#!/usr/bin/env bash
# Installs the Debian packages velk builds, runs and tests with.
# Usage: scripts/deps.sh [run|test|pictures]   (run: only what building and running need;
# pictures: the test packages and what scripts/desktop-shots.sh draws with)
set -euo pipefail  # (no cd: it uses no folder of the checkout)

run_pkgs=(cmake g++ make pkgconf libasound2-dev libncurses-dev)
# Host names that are not ASCII: libidn2, opened only when such a name is met.
run_pkgs+=(libidn2-dev)
test_pkgs=(libgtest-dev libbenchmark-dev clang libclang-rt-14-dev faketime dovecot-pop3d dovecot-imapd tmux
           util-linux iproute2 nftables python3 procps strace)
# velk --check: a JSON parser for its tests; fetchmail and curl to measure it against.
check_pkgs=(nlohmann-json3-dev fetchmail curl)
test_pkgs+=("${check_pkgs[@]}")
# The icons are converted to PNG at build time; the install tests render the
# manual page, check the user unit, build the Debian package and run lintian.
icon_pkgs=(netpbm)
run_pkgs+=("${icon_pkgs[@]}")
install_pkgs=(groff-base mandoc systemd desktop-file-utils dpkg-dev file lintian)
test_pkgs+=("${install_pkgs[@]}")
# TLS: OpenSSL 3, the system's trust store, and the tool the TLS tests make certificates with.
tls_pkgs=(libssl-dev ca-certificates openssl)
run_pkgs+=("${tls_pkgs[@]}")
# The desktop screen (FLTK, Xlib) and its tests (Xvfb, xdotool, a window manager, screenshots).
desktop_pkgs=(libfltk1.3-dev libx11-dev libxfixes-dev libxext-dev libxrandr-dev libxrender-dev libxft-dev)
run_pkgs+=("${desktop_pkgs[@]}")
desktop_test_pkgs=(xvfb xdotool openbox x11-apps x11-utils imagemagick)
# Boxes and focus on a second window manager (xfwm4, on a private session
# bus); the dialog under XWayland (weston); Xft.dpi set with xrdb.
desktop_test_pkgs+=(xfwm4 dbus-daemon weston xwayland x11-xserver-utils)
test_pkgs+=("${desktop_test_pkgs[@]}")
# OAuth2's requests (libcurl with OpenSSL), in a part opened only when OAuth2 is used.
run_pkgs+=(libcurl4-openssl-dev)
# The session bus part (sd-bus) and its tests: a private bus daemon, a status
# notifier watcher and menu client in Python, a mock notification server.
run_pkgs+=(libsystemd-dev)
test_pkgs+=(dbus-daemon python3-dbus python3-dbusmock)
# The password in the keyring: a Secret Service on the tests' private bus, and the tool another program stores it with.
test_pkgs+=(gnome-keyring libsecret-tools)
# The status item's icons: their PNGs compared with what the SVGs render to (scripts/panel-icons.py).
test_pkgs+=(librsvg2-bin)
# The pictures in docs/ (scripts/desktop-shots.sh, scripts/item-shots.py): a real
# panel, two notification servers, the drawing of the item's pixmaps. No test needs
# them: "deps.sh pictures" installs them with the test packages.
picture_pkgs=(xfce4-panel dunst xfce4-notifyd python3-pil python3-gi)
# The icon in an old-style system tray: a real one, and the test's own in python3-xlib.
test_pkgs+=(trayer python3-xlib)

pkgs=("${run_pkgs[@]}")
case ${1:-run} in
  test) pkgs+=("${test_pkgs[@]}") ;;
  pictures) pkgs+=("${test_pkgs[@]}" "${picture_pkgs[@]}") ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "deps.sh: these packages are missing: ${missing[*]}" >&2
    echo "deps.sh: installing them needs root: run this as root, or install sudo" >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "deps.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
# Dovecot's packages would start a system-wide POP3 and IMAP server; velk's
# tests start their own in a private network, so keep the package's server stopped.
fresh_dovecot=0
if printf '%s\n' "${missing[@]}" | grep -qxE 'dovecot-(pop3d|imapd)' && [ ! -e /usr/sbin/policy-rc.d ]; then
  fresh_dovecot=1
  "${sudo[@]}" sh -c 'printf "#!/bin/sh\nexit 101\n" > /usr/sbin/policy-rc.d && chmod +x /usr/sbin/policy-rc.d'
  trap '"${sudo[@]}" rm -f /usr/sbin/policy-rc.d' EXIT
fi
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
if [ "$fresh_dovecot" = 1 ] && command -v systemctl >/dev/null; then
  "${sudo[@]}" systemctl disable dovecot.service dovecot.socket >/dev/null 2>&1 || true
fi
