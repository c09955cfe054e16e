#!/usr/bin/env bash
# Makes the README's screenshots (docs/dialog.png, docs/dialog-192dpi.png,
# docs/new-mail.png) from the desktop tests' own run: the settings dialog (at
# 96 and 192 dpi) and a new-mail box whose status line holds control bytes,
# on Xvfb with openbox.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
cmake -S . -B build -DVELK_TESTS=ON >/dev/null
cmake --build build -j"$(nproc)" --target velk velk-x11 xtool >/dev/null
mkdir -p docs
for c in wm_frame wm_dialog_192dpi wm_new_mail_box; do
  SHOTS=$PWD/docs tests/x11/x11_test.sh build/velk build/tests/x11/xtool "$c"
done
ls -l docs/dialog.png docs/dialog-192dpi.png docs/new-mail.png
