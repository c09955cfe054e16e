#!/usr/bin/env bash
# Builds velk in Release (build-bench), runs the benchmarks and prints one
# Markdown table: one check against the protocol floor (plain, and pop3s
# against a minimal OpenSSL client), the line reader against memchr, and
# headless velk over 1,000 checks (memory, descriptors, system calls between
# checks), plain and watching a pop3s server. Google Benchmark's own report goes to
# build-bench/bench.log. Extra arguments go to velk_bench.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVELK_WERROR=ON -DVELK_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target velk velk-tls velk_bench velk_program velk_tls_floor >/dev/null

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)
echo "Machine: $(nproc) CPUs, ${cpu:-unknown CPU}, Linux $(uname -r); $(date -u +%Y-%m-%d)"
echo
# Every part prints its rows, even after one that failed; the status says so.
status=0
build-bench/bench/velk_bench "$@" 2>build-bench/bench.log || status=1
build-bench/bench/velk_program --no-header build-bench/velk || status=1
build-bench/bench/velk_program --no-header --tls build-bench/velk || status=1
exit $status
