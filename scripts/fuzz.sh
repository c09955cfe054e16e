#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang into build-fuzz and runs each one
# for the given seconds, else $FUZZ_SECONDS, else 20 (0: build only). Exits
# non-zero on any finding; the input that caused it is kept in
# build-fuzz/findings/<harness>/.
# Needs clang and libclang-rt-14-dev (scripts/deps.sh test).
set -euo pipefail
unset CDPATH  # cd would print the folder, or find another one of the same name
# The checkout this script is in, also when it is started through a link.
root=$(cd -- "$(dirname -- "$(readlink -f -- "$0")")/.." && pwd)
cd -- "$root"
seconds=${1:-${FUZZ_SECONDS:-20}}
case $seconds in
''|*[!0-9]*) echo "fuzz.sh: seconds must be a number: $seconds" >&2; exit 2 ;;
esac

# The preset gives every option, whatever an earlier configure left in the
# cache; the harnesses sit among the tests.
cmake -S . -B build-fuzz --preset fuzz >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_sockgets fuzz_settings fuzz_server fuzz_imapread fuzz_conf fuzz_preview >/dev/null
# libFuzzer reads 0 seconds as no limit.
[ "$seconds" != 0 ] || exit 0

export ALSA_CONFIG_PATH=/dev/null  # never a sound
status=0
for h in sockgets settings server imapread conf preview; do
  # Absolute: the settings harness works in a directory of its own.
  corpus=$PWD/build-fuzz/corpus/$h  # grows here; the seeds in tests/fuzz/corpus stay as they are
  findings=$PWD/build-fuzz/findings/$h
  mkdir -p "$corpus" "$findings"
  echo "== fuzz_$h: $seconds s"
  # A single input running 20 s counts as a hang.
  if ! build-fuzz/tests/fuzz/fuzz_$h -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$corpus" "$PWD/tests/fuzz/corpus/$h"; then
    echo "fuzz_$h: finding kept in $findings/" >&2
    status=1
  fi
done
exit $status
