#!/usr/bin/env bash
# Installs what velk needs, builds it, and runs it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELK_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
exec build/velk "$@"
