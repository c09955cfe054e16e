#!/usr/bin/env bash
# The installed tree and the Debian package, one check per call:
#   install_test.sh CHECK BUILD_DIR VERSION
# CHECK: a branch of the case below (each one is the ctest install.CHECK).
# Exit 0 passed, 1 failed, 77 skipped (with the reason printed).
set -euo pipefail

check=$1 build=$2 version=$3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/velk-install-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }
. "$(dirname "$(readlink -f "$0")")/../lib/settings_file.sh"
need() { command -v "$1" >/dev/null || skip "$1 is not installed (scripts/deps.sh test installs it)"; }

need_png_icons() {
  [ -f "$build/dist/icons/32/velk.png" ] ||
    skip "the build has no PNG icons: netpbm was missing when it was configured (scripts/deps.sh installs it)"
}

prefix=$tmp/prefix
install_tree() {
  cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; fail "cmake --install failed"; }
}

# Builds the package into $tmp/pkg; sets deb.
build_package() {
  need_png_icons
  need dpkg-deb
  need dpkg-shlibdeps
  mkdir -p "$tmp/pkg"
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log"; fail "cpack -G DEB failed"; }
  deb=$tmp/pkg/velk_${version}_amd64.deb
  [ -f "$deb" ] || { ls "$tmp/pkg"; fail "no velk_${version}_amd64.deb"; }
}

case $check in
tree)
  need_png_icons
  install_tree
  # Every file, and nothing else but velk's loadable modules in lib/velk.
  expected="bin/velk
lib/systemd/user/velk-graphical.service
lib/systemd/user/velk.service
lib/systemd/user/velk@.service
share/applications/velk.desktop
share/doc/velk/changelog
share/doc/velk/copyright
share/doc/velk/examples/velk-autostart.desktop
share/icons/hicolor/16x16/apps/velk.png
share/icons/hicolor/32x32/apps/velk.png
share/man/man1/velk.1"
  # The status item's icons: each state, in colour and in one colour, as SVG and at every size.
  status_icons=()
  for name in velk-no-mail velk-mail velk-new-mail velk-failed velk-offline velk-signin; do
    for variant in $name $name-symbolic; do
      status_icons+=("share/icons/hicolor/scalable/status/$variant.svg")
      for size in 16 22 24 32 48 64; do
        status_icons+=("share/icons/hicolor/${size}x${size}/status/$variant.png")
      done
    done
  done
  expected=$(printf '%s\n' "$expected" "${status_icons[@]}" | LC_ALL=C sort)
  actual=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | grep -v '^lib/velk/' | LC_ALL=C sort)
  [ "$actual" = "$expected" ] || { diff <(echo "$expected") <(echo "$actual") >&2 || true; fail "installed files differ (< expected, > installed)"; }
  [ -x "$prefix/bin/velk" ] || fail "bin/velk is not executable"
  # The held pointer's program, where velk looks for it, when the build has the desktop screen.
  [ ! -e "$build/velk-pointer" ] || [ -x "$prefix/lib/velk/velk-pointer" ] || fail "lib/velk/velk-pointer is not installed"
  # The program's icon, and the status item's for its states.
  for icon in share/icons/hicolor/16x16/apps/velk.png share/icons/hicolor/32x32/apps/velk.png "${status_icons[@]}"; do
    case $icon in
    *.svg) file "$prefix/$icon" | grep -q "SVG" || fail "icon $icon: $(file "$prefix/$icon")" ;;
    *) size=${icon#share/icons/hicolor/}; size=${size%%x*}
       file "$prefix/$icon" | grep -q "PNG image data, $size x $size" || fail "icon $icon: $(file "$prefix/$icon")" ;;
    esac
  done
  out=$("$prefix/bin/velk" --version) || fail "installed velk --version failed"
  [ "$out" = "velk $version" ] || fail "installed velk --version says '$out'"
  unit=$prefix/lib/systemd/user/velk.service
  for line in "ExecStart=$prefix/bin/velk /n" "Environment=VELK_UI=log" \
              "WorkingDirectory=%h/.config/velk" "Restart=on-failure"; do
    grep -qxF "$line" "$unit" || fail "the unit lacks the line $line"
  done
  grep -q '^RestartSec=[1-9]' "$unit" || fail "the unit restarts without a pause"
  grep -q '^WantedBy=default.target' "$unit" || fail "the unit is not wanted by the session"
  # One instance per mailbox: velk@NAME watches ~/.config/velk/NAME.
  template=$prefix/lib/systemd/user/velk@.service
  for line in "ExecStart=$prefix/bin/velk /n" "Environment=VELK_UI=log" "WorkingDirectory=%h/.config/velk/%i" \
              "ConditionPathExists=%h/.config/velk/%i/velk.ini" "Restart=on-failure"; do
    grep -qxF "$line" "$template" || fail "the template unit lacks the line $line"
  done
  # The unit of the desktop session: the screen chosen as by hand (the
  # desktop's with DISPLAY), notifications, started and stopped with the session.
  graphical=$prefix/lib/systemd/user/velk-graphical.service
  for line in "ExecStart=$prefix/bin/velk /n" "Environment=VELK_NOTIFY=1" "WorkingDirectory=%h/.config/velk" \
              "PartOf=graphical-session.target" "After=graphical-session.target" \
              "WantedBy=graphical-session.target" "Conflicts=velk.service" "Restart=on-failure"; do
    grep -qxF "$line" "$graphical" || fail "the graphical unit lacks the line $line"
  done
  ! grep -q '^Environment=VELK_UI' "$graphical" || fail "the graphical unit names a screen"
  grep -q '^Exec=.*velk' "$prefix/share/applications/velk.desktop" || fail "the desktop entry starts no velk"
  # The status item's menu as the entry's actions, for panels that show no items.
  entry=$prefix/share/applications/velk.desktop
  grep -qxF 'Actions=check;settings;quit;' "$entry" || fail "the desktop entry has not the menu's actions"
  for action in "check:velk --check-now" "quit:velk --quit" "settings:exec velk\""; do
    sed -n "/^\[Desktop Action ${action%%:*}\]/,/^\[/p" "$entry" | grep -q "^Exec=.*${action#*:}" ||
      fail "the desktop entry's action ${action%%:*} does not run ${action#*:}"
  done
  grep -q '^Exec=.*velk /n --notify' "$prefix/share/doc/velk/examples/velk-autostart.desktop" ||
    fail "the autostart entry does not notify"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$prefix/share/applications/velk.desktop" "$prefix/share/doc/velk/examples/velk-autostart.desktop" ||
      fail "desktop-file-validate"
  else
    echo "note: desktop-file-validate is not installed; the desktop entries were not validated"
  fi
  ;;
run)
  # The unit's command line, as systemd would start it: its environment, in
  # its working folder, in a network of its own where one can be made.
  install_tree
  unit=$prefix/lib/systemd/user/velk.service
  home=$tmp/home
  work=$(sed -n 's/^WorkingDirectory=//p' "$unit")
  work=${work//%h/$home}
  mkdir -p "$work"
  # An address nobody answers on: the first failed check flashes the no-mail
  # pointer (QueryCursor), which the log screen writes; 128 minutes to the
  # next check.
  settings_bytes 127.0.0.2 user pass "MSGBOX|AUTOEXIT|QUERYCURSOR" 127 >"$work/velk.ini"
  read -r -a cmd <<<"$(sed -n 's/^ExecStart=//p' "$unit")"
  env_line=$(sed -n 's/^Environment=//p' "$unit")
  net=()
  if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then net=(unshare -n); fi
  (cd "$work" && exec env -i HOME="$home" PATH=/usr/bin:/bin ALSA_CONFIG_PATH=/dev/null $env_line \
     "${net[@]}" "${cmd[@]}" </dev/null >"$tmp/out" 2>"$tmp/err") &
  pid=$!
  for _ in $(seq 600); do
    grep -q '^velk: pointer' "$tmp/err" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  grep -q '^velk: pointer 203 500 ms$' "$tmp/err" || { cat "$tmp/err" >&2; fail "no pointer on the log screen"; }
  [ "$(stat -c %a "$work/velk.ini")" = 600 ] || fail "the settings file was not saved 0600"
  ;;
template)
  # Two instances of the template unit, as systemd would start them: each in
  # its own folder of ~/.config/velk, both watching at once (one watcher per
  # settings file, not per user).
  install_tree
  unit=$prefix/lib/systemd/user/velk@.service
  home=$tmp/home
  mkdir -m 700 "$tmp/runtime"
  read -r -a cmd <<<"$(sed -n 's/^ExecStart=//p' "$unit")"
  env_line=$(sed -n 's/^Environment=//p' "$unit")
  net=()
  if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then net=(unshare -n); fi
  pids=()
  for name in work home; do
    work=$(sed -n 's/^WorkingDirectory=//p' "$unit")
    work=${work//%h/$home}
    work=${work//%i/$name}
    mkdir -p "$work"
    settings_bytes 127.0.0.2 "$name" pass "MSGBOX|AUTOEXIT|QUERYCURSOR" 127 >"$work/velk.ini"
    (cd "$work" && exec env -i HOME="$home" PATH=/usr/bin:/bin ALSA_CONFIG_PATH=/dev/null \
       XDG_RUNTIME_DIR="$tmp/runtime" $env_line "${net[@]}" "${cmd[@]}" </dev/null >"$tmp/out-$name" 2>"$tmp/err-$name") &
    pids+=($!)
  done
  for name in work home; do
    for _ in $(seq 600); do
      grep -q '^velk: pointer' "$tmp/err-$name" 2>/dev/null && break
      sleep 0.05
    done
  done
  for pid in "${pids[@]}"; do
    kill -0 "$pid" 2>/dev/null || fail "an instance ended: $(cat "$tmp"/err-*)"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
  done
  for name in work home; do
    grep -q '^velk: pointer 203 500 ms$' "$tmp/err-$name" || { cat "$tmp/err-$name" >&2; fail "instance $name: no pointer"; }
  done
  ;;
unit)
  need systemd-analyze
  install_tree
  mkdir -m 700 "$tmp/runtime"
  # A warning (an unknown key, a missing program or manual page) is a failure.
  XDG_RUNTIME_DIR=$tmp/runtime MANPATH=$prefix/share/man \
    systemd-analyze --user verify "$prefix/lib/systemd/user/velk.service" \
      "$prefix/lib/systemd/user/velk@.service:velk@work.service" \
      "$prefix/lib/systemd/user/velk-graphical.service" >"$tmp/verify" 2>&1 ||
    { cat "$tmp/verify"; fail "systemd-analyze verify failed"; }
  [ ! -s "$tmp/verify" ] || { cat "$tmp/verify"; fail "systemd-analyze verify warns"; }
  ;;
man-groff)
  need groff
  install_tree
  groff -ww -man -Tutf8 "$prefix/share/man/man1/velk.1" >"$tmp/page" 2>"$tmp/warn" || fail "groff failed"
  [ ! -s "$tmp/warn" ] || { cat "$tmp/warn"; fail "groff warns"; }
  sed -i 's/.\x08//g' "$tmp/page"  # bold and underline by overstriking
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" SCREENS "SETTINGS FILE" SERVER FILES ENVIRONMENT EXAMPLES; do
    grep -qx "$section" "$tmp/page" || fail "the page has no $section section"
  done
  ;;
man-mandoc)
  need mandoc
  install_tree
  mandoc -Tlint -Wall "$prefix/share/man/man1/velk.1" >"$tmp/lint" 2>&1 || true
  [ ! -s "$tmp/lint" ] || { cat "$tmp/lint"; fail "mandoc -Tlint"; }
  ;;
package)
  build_package
  dpkg-deb -I "$deb" >"$tmp/info"
  for field in "Package: velk" "Version: $version" "Architecture: amd64" "Section: mail"; do
    grep -qxF " $field" "$tmp/info" || { cat "$tmp/info"; fail "control lacks $field"; }
  done
  # velk needs no maintainer scripts (none that calls ldconfig for its modules).
  ! grep -E ' (preinst|postinst|prerm|postrm) ' "$tmp/info" || fail "the package has maintainer scripts"
  # Dependencies come from the binaries.
  grep -q '^ Depends:.*libc6 (>= ' "$tmp/info" || { cat "$tmp/info"; fail "no computed dependency on libc6"; }
  # TLS checks need the trust store, tones the sound library; velk runs without either.
  for p in ca-certificates libasound2; do
    grep -q "^ Recommends:.*\b$p\b" "$tmp/info" || { cat "$tmp/info"; fail "the package does not recommend $p"; }
  done
  dpkg-deb -c "$deb" >"$tmp/contents"
  for path in ./usr/bin/velk ./usr/share/man/man1/velk.1.gz ./usr/share/doc/velk/copyright \
              ./usr/share/doc/velk/changelog.gz ./usr/lib/systemd/user/velk.service \
              ./usr/lib/systemd/user/velk@.service ./usr/lib/systemd/user/velk-graphical.service \
              ./usr/share/icons/hicolor/22x22/status/velk-new-mail.png \
              ./usr/share/applications/velk.desktop ./usr/share/icons/hicolor/32x32/apps/velk.png \
              ./usr/share/icons/hicolor/16x16/apps/velk.png ./usr/share/doc/velk/examples/velk-autostart.desktop; do
    grep -q " $path\$" "$tmp/contents" || { cat "$tmp/contents"; fail "the package lacks $path"; }
  done
  ! grep -v ' root/root ' "$tmp/contents" || fail "files not owned by root"
  [ ! -e "$build/velk-pointer" ] || grep -q '^-rwxr-xr-x .* \./usr/lib/velk/velk-pointer$' "$tmp/contents" ||
    { cat "$tmp/contents"; fail "the package lacks an executable /usr/lib/velk/velk-pointer"; }
  mkdir "$tmp/x"
  dpkg-deb -x "$deb" "$tmp/x"
  grep -qxF 'ExecStart=/usr/bin/velk /n' "$tmp/x/usr/lib/systemd/user/velk.service" || fail "the packaged unit does not start /usr/bin/velk"
  file "$tmp/x/usr/bin/velk" | grep -q ', stripped' || fail "the packaged program is not stripped"
  ;;
lintian)
  need lintian
  build_package
  lintian --pedantic --info "$deb" >"$tmp/lintian" 2>&1 || true
  cat "$tmp/lintian"
  # Errors and warnings fail; info and pedantic notes are shown.
  ! grep -E '^[EW]: ' "$tmp/lintian" || fail "lintian reports errors or warnings"
  ;;
*)
  fail "unknown check $check"
  ;;
esac
echo "ok: $check"
