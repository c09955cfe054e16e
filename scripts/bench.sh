#!/usr/bin/env bash
# Builds velk in Release (build-bench), runs the benchmarks and prints one
# Markdown table: one check against the protocol floor (plain, and pop3s
# against a minimal OpenSSL client), the line reader against memchr, headless
# velk over 1,000 checks (memory, descriptors, system calls between checks),
# plain and watching a pop3s server, and one whole `velk --check` process
# against a loopback Dovecot beside a minimal C client, fetchmail and curl
# (needs root; skipped, saying why, without it), velk watching a loopback
# Dovecot IMAP with IDLE (time to tell beside a minimal IDLE client, idle
# wake-ups, memory over 1,000 events on imaps://, one IMAP --check beside the
# floor, fetchmail and curl; needs root too), and velk on the desktop
# screen beside a minimal FLTK program (start to mapped, memory, idle
# wake-ups). Google Benchmark's own report goes to
# build-bench/bench.log. Extra arguments go to velk_bench.
set -euo pipefail
unset CDPATH  # cd would print the folder, or find another one of the same name
# The checkout this script is in, also when it is started through a link.
root=$(cd -- "$(dirname -- "$(readlink -f -- "$0")")/.." && pwd)
cd -- "$root"
scripts/deps.sh test
# The preset gives every option, whatever an earlier configure left in the
# cache (a sanitized build's figures are not velk's).
cmake -S . -B build-bench --preset bench >/dev/null
cmake --build build-bench -j"$(nproc)" --target velk velk-tls velk-bus velk_bench velk_program velk_tls_floor \
  pop3_floor pop3_floor_curses velk_spawn velk_check_bench imap_floor velk_imap_bench >/dev/null
# The desktop rows, where the desktop screen is built.
desktop=0
cmake --build build-bench -j"$(nproc)" --target velk-x11 velk_x11 fltk_minimal >/dev/null 2>&1 && desktop=1

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)
echo "Machine: $(nproc) CPUs, ${cpu:-unknown CPU}, Linux $(uname -r); $(date -u +%Y-%m-%d)"
echo
# Every part prints its rows, even after one that failed; the status says so.
status=0
build-bench/bench/velk_bench "$@" 2>build-bench/bench.log || status=1
build-bench/bench/velk_program --no-header build-bench/velk || status=1
build-bench/bench/velk_program --no-header --tls build-bench/velk || status=1
s=0
build-bench/bench/velk_check_bench --no-header --curses-floor build-bench/bench/pop3_floor_curses \
  build-bench/velk build-bench/bench/pop3_floor build-bench/bench/velk_spawn || s=$?
[ "$s" -eq 0 ] || [ "$s" -eq 77 ] || status=1
s=0
build-bench/bench/velk_imap_bench --no-header build-bench/velk build-bench/bench/imap_floor \
  build-bench/bench/velk_spawn tests/integration/tls/make_certs.sh || s=$?
[ "$s" -eq 0 ] || [ "$s" -eq 77 ] || status=1
if [ "$desktop" = 1 ] && command -v Xvfb >/dev/null; then
  build-bench/bench/velk_x11 --no-header build-bench/velk build-bench/bench/fltk_minimal || status=1
fi
# The session bus part: the status item and a notification, on a bus of its own.
s=0
/usr/bin/python3 bench/bus.py --no-header build-bench/velk || s=$?
[ "$s" -eq 0 ] || [ "$s" -eq 77 ] || status=1
# OAuth2's --check: token requests per token's life, CPU beside a password check, what it maps.
s=0
/usr/bin/python3 bench/oauth.py --no-header --strict build-bench/velk . || s=$?
[ "$s" -eq 0 ] || [ "$s" -eq 77 ] || status=1
exit $status
