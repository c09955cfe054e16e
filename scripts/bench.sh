#!/usr/bin/env bash
# Builds velk in Release (build-bench), runs the benchmarks and prints one
# Markdown table: one check against the protocol floor, the line reader
# against memchr, and headless velk over 1,000 checks (memory, descriptors,
# system calls between checks), and velk on the desktop screen beside a
# minimal FLTK program (start to mapped, memory, idle wake-ups). Google Benchmark's own report goes to
# build-bench/bench.log. Extra arguments go to velk_bench.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVELK_WERROR=ON -DVELK_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target velk velk_bench velk_program >/dev/null
# The desktop rows, where the desktop screen is built.
desktop=0
cmake --build build-bench -j"$(nproc)" --target velk-x11 velk_x11 fltk_minimal >/dev/null 2>&1 && desktop=1

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)
echo "Machine: $(nproc) CPUs, ${cpu:-unknown CPU}, Linux $(uname -r); $(date -u +%Y-%m-%d)"
echo
build-bench/bench/velk_bench "$@" 2>build-bench/bench.log
build-bench/bench/velk_program --no-header build-bench/velk
if [ "$desktop" = 1 ] && command -v Xvfb >/dev/null; then
  build-bench/bench/velk_x11 --no-header build-bench/velk build-bench/bench/fltk_minimal
fi
