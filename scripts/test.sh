#!/usr/bin/env bash
# Installs what the tests need, builds velk twice (plain in build/, with
# ASan+UBSan in build-san/), runs every test on both, then runs each fuzz
# harness of scripts/fuzz.sh (the line reader, the settings loader and the
# server-field parser). Ends with a summary: each skipped test and why, each
# failure, and the closing line "velk: N passed, M failed, K skipped".
# A failed build, a failed test, a fuzz finding, or a build that ran no test
# at all fails the run; the summary is printed all the same.
# FUZZ_SECONDS (default 20) sets how long each fuzz harness runs; 0 skips them.
set -uo pipefail  # not -e: a failed step is noted and the run goes on to the summary
unset CDPATH  # cd would print the folder, or find another one of the same name
# The checkout this script is in, also when it is started through a link.
root=$(cd -- "$(dirname -- "$(readlink -f -- "$0")")/.." && pwd) || exit 1
cd -- "$root" || exit 1
scripts/deps.sh test || { echo "test.sh: installing the test packages failed" >&2; exit 1; }
jobs=$(nproc)
notes=()
reports=()

for variant in build build-san; do
  san=OFF
  [ "$variant" = build-san ] && san=ON
  # Every option is given, whatever an earlier configure (scripts/run.sh, a
  # developer) left in the cache.
  echo "== configure ($variant)"
  if ! cmake -S . -B "$variant" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELK_WERROR=ON -DVELK_SANITIZE="$san" \
      -DVELK_TESTS=ON -DVELK_BENCH=ON -DVELK_FUZZ=OFF -DVELK_X11=ON >/dev/null; then
    notes+=("$variant: configuring failed")
    continue
  fi
  echo "== build ($variant)"
  if ! cmake --build "$variant" -j"$jobs"; then
    notes+=("$variant: the build failed")
    continue
  fi
  echo "== tests ($variant)"
  report=$PWD/$variant/Testing/velk-report.xml
  rm -f "$report"
  reports+=("$variant=$report")
  (cd "$variant" && ctest -j"$jobs" --output-on-failure --timeout 300 --no-tests=error --output-junit "$report") ||
    notes+=("$variant: ctest failed")
done

if [ "${FUZZ_SECONDS:-20}" != 0 ] && [ -x scripts/fuzz.sh ]; then
  echo "== fuzz"
  scripts/fuzz.sh "${FUZZ_SECONDS:-20}" || notes+=("fuzz: a finding (see above)")
fi

echo "== summary"
args=()
for n in "${notes[@]}"; do args+=(--note "$n"); done
python3 scripts/test_summary.py "${args[@]}" "${reports[@]}"
