#!/usr/bin/env bash
# Installs what the tests need, builds velk twice (plain, and with ASan+UBSan),
# runs every test on both, then fuzzes the line reader and the settings loader.
# FUZZ_SECONDS (default 20) sets how long each fuzz harness runs; 0 skips them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)
log=$(mktemp)
trap 'rm -f "$log"' EXIT

for variant in build build-san; do
  san=OFF
  [ "$variant" = build-san ] && san=ON
  cmake -S . -B "$variant" -DVELK_WERROR=ON -DVELK_SANITIZE="$san" >/dev/null
  cmake --build "$variant" -j"$jobs"
  echo "== tests ($variant)"
  (cd "$variant" && ctest -j"$jobs" --output-on-failure --timeout 300) | tee -a "$log"
done

if [ "${FUZZ_SECONDS:-20}" != 0 ] && [ -x scripts/fuzz.sh ]; then
  echo "== fuzz"
  scripts/fuzz.sh "${FUZZ_SECONDS:-20}"
fi

passed=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2 \1/p' "$log" |
         awk '{ p += $1 - $2; f += $2 } END { printf "%d passed, %d failed\n", p, f }')
echo "velk: $passed"
