#!/usr/bin/env bash
# Installs the Debian packages velk builds, runs and tests with.
# Usage: scripts/deps.sh [run|test]   (run: only what building and running need)
set -euo pipefail  # (no cd: it uses no folder of the checkout)

run_pkgs=(cmake g++ make pkgconf libasound2-dev libncurses-dev)
# Host names that are not ASCII: libidn2, opened only when such a name is met.
run_pkgs+=(libidn2-dev)
test_pkgs=(libgtest-dev libbenchmark-dev clang libclang-rt-14-dev faketime dovecot-pop3d tmux
           util-linux iproute2 python3 procps strace)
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
desktop_pkgs=(libfltk1.3-dev libx11-dev libxfixes-dev libxext-dev)
run_pkgs+=("${desktop_pkgs[@]}")
desktop_test_pkgs=(xvfb xdotool openbox x11-apps x11-utils imagemagick)
test_pkgs+=("${desktop_test_pkgs[@]}")

pkgs=("${run_pkgs[@]}")
[ "${1:-run}" = test ] && pkgs+=("${test_pkgs[@]}")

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
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
# Dovecot's package would start a system-wide POP3 server; velk's tests start
# their own in a private network, so keep the package's server stopped.
fresh_dovecot=0
if printf '%s\n' "${missing[@]}" | grep -qx dovecot-pop3d && [ ! -e /usr/sbin/policy-rc.d ]; then
  fresh_dovecot=1
  "${sudo[@]}" sh -c 'printf "#!/bin/sh\nexit 101\n" > /usr/sbin/policy-rc.d && chmod +x /usr/sbin/policy-rc.d'
  trap '"${sudo[@]}" rm -f /usr/sbin/policy-rc.d' EXIT
fi
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
if [ "$fresh_dovecot" = 1 ] && command -v systemctl >/dev/null; then
  "${sudo[@]}" systemctl disable dovecot.service dovecot.socket >/dev/null 2>&1 || true
fi
